// The program's spine: start-up in its fixed order, the main loop, shutdown.
#include "game/board.h"
#include "game/chat.h"
#include "game/state.h"
#include "graphics/assets.h"
#include "graphics/frame.h"
#include "input/mouse.h"
#include "link/messages.h"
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
    PortPrepare(linkSettings.comPortChar);
    ClearTextScreen();
    LoadAssets();
    SetVideoMode(0x13);
    MakeStartToken();
    peerToken = 0;
    peerX = 160;
    peerY = 100;
    OpenLink(linkSettings);
    LoadPalette();
    ResetScene();
    turn = 1;
    localPlayer = 1;
    incomingLine = PascalString{};
    localScore = 0;
    peerScore = 0;
}

void RunMainLoop() {
    for (;;) {
        PollLink();
        ComposeFrame();
        TryLocalMove();
        HandleChatKey();
        // A signal or the window's close button leaves by the same door as Esc.
        if (lastKey == 27 || HostQuitRequested()) break;
    }
}

void ShutDown() {
    CloseLink();
    SetVideoMode(3);
}

}  // namespace

int main() {
    InitPlatform();
    StartUp();
    RunMainLoop();
    ShutDown();
    EndProgram(0);
}
