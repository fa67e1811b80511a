// A file of the game, as the game's library compiles it. Built with nothing
// more it must compile; given PROBE_HEADER it includes that header too.
#include "game/records.h"
#include "game/state.h"
#include "graphics/assets.h"
#include "link/serial.h"
#include "platform/platform.h"
#include "platform/port.h"

#ifdef PROBE_HEADER
#include PROBE_HEADER
#endif

int main() {
    return localPlayer;
}
