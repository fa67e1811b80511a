// The program's spine: start-up in its fixed order, the main loop, shutdown.
#include "game/pass.h"
#include "game/roles.h"
#include "game/state.h"
#include "graphics/assets.h"
#include "input/mouse.h"
#include "link/serial.h"
#include "link/settings.h"
#include "platform/platform.h"
#include "platform/port.h"

namespace {

void MakeStartToken() {
    localToken = 0;
    SeedRandomFromClock();
    localToken = DrawToken();
}

void StartUp() {
    ClearGameState();
    InitMouse();
    ReadLinkSettings();
    // The port must be known before the screen changes, so a wrong one is reported in text.
    CheckPortSelected();
    PortChoose(linkSettings.comPortChar);
    ClearTextScreen();
    LoadAssets();
    // Bound only once every file is read, so a missing one stops before the line is touched;
    // a line that cannot be had still stops before the display changes.
    PortBind();
    SetVideoMode(0x13);
    MakeStartToken();
    ResetPeerView();
    OpenLink(linkSettings);
    LoadPalette();
    ResetScene();
    ResetRolesAndScores();
}

void ShutDown() {
    CloseLink();
    SetVideoMode(3);
}

}  // namespace

int main(int argc, char** argv) {
    InitPlatform(argc, argv);
    StartUp();
    while (RunPass()) {
    }
    ShutDown();
    EndProgram(0);
}
