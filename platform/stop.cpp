// Ending the program: with an error code reported, or with the regular code.
#include <cstdio>
#include <cstdlib>

#include "platform/host.h"
#include "platform/menu/menu.h"
#include "platform/platform.h"
#include "platform/record/recorder.h"

void StopWithError(int code, const char* subject, const char* reason) {
    // A replay that stops on an error has nothing to check; a recording keeps how its program ended.
    TellHost({.kind = Told::Stop, .code = code});
    // The host or join screen, while it waits for the friend, says it itself: its window stays for that.
    const bool onScreen = MenuWaitScreenOpen();
    if (!onScreen) GiveBackHost();
    std::fprintf(stderr, "kelmo: %s: %s (error %d)\n", subject, reason, code);
    std::fflush(stderr);
    char says[320];
    std::snprintf(says, sizeof says, "%s: %s", subject, reason);
    if (onScreen) {
        MenuWaitScreenSays(says);
        GiveBackHost();
        std::_Exit(code);
    }
    // A player who started from the desktop reads why on the start screen, not in a log.
    if (MenuStartedGame() && QuitReason() != QuitWhy::End) MenuReturn("main", says);
    std::_Exit(code);
}

void EndProgram(int code) {
    TellHost({.kind = Told::End, .code = code});
    if (code == 0) MenuAfterGame();
    GiveBackHost();
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(code);
}
