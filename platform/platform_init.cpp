// Bringing up the host layer before the game's first step.
#include "platform/bindings.h"
#include "platform/host_config.h"

void InitPlatform() {
    InstallQuitSignals();
    ReadHostConfig();
    if (hostConfig.inputPath) ScriptOpen(hostConfig.inputPath);
}
