// The way back to the start screen: a game it started knows so, and ends by running the start screen again.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/host.h"
#include "platform/menu/menu.h"
#include "platform/screen/screen.h"
#include "platform/start/handoff.h"

namespace {

// Every descriptor but the standard three goes: the program run again opens what it needs.
void CloseAboveStandard() {
    if (close_range(3, ~0U, 0) == 0) return;
    const long most = sysconf(_SC_OPEN_MAX);
    for (long fd = 3; fd < (most > 0 ? most : 1024); ++fd) close(static_cast<int>(fd));
}

// The start screen's answer at the program's exits (SetWayBack).
bool WayBack(Leaving leaving, const char* says) {
    switch (leaving) {
        case Leaving::Stopping: return MenuWaitScreenOpen();
        case Leaving::Stopped:
            // The host or join screen, while it waits for the friend, says it itself.
            if (MenuWaitScreenOpen()) {
                MenuWaitScreenSays(says);
                return false;
            }
            // A player who started from the desktop reads why on the start screen, not in a log.
            if (MenuStartedGame() && QuitReason() != QuitWhy::End) MenuReturn("main", says);
            return false;
        case Leaving::Ending: MenuAfterGame(); return false;
    }
    return false;
}

}  // namespace

void MenuTakeWayBack() {
    SetWayBack(WayBack);
}

bool MenuStartedGame() {
    return HandoffFromMenu();
}

void MenuReturn(const char* screen, const char* says) {
    // The start screen opens where the game's window was.
    if (int x, y; WindowPlace(x, y)) HandoffWindowAt(x, y);
    GiveBackHost();
    // The window's options stay in their variables; what marked a game of the start screen goes.
    HandoffToStartScreen(says);
    char option[32];
    std::snprintf(option, sizeof option, "--menu=%s", screen);
    const char* argv[] = {"kelmo", option, nullptr};
    MenuRunAgain(argv);
}

void MenuRunAgain(const char* const argv[]) {
    std::fflush(nullptr);
    CloseAboveStandard();
    execv("/proc/self/exe", const_cast<char* const*>(argv));
    std::fprintf(stderr, "kelmo: cannot run the program again: %s\n", std::strerror(errno));
    std::fflush(stderr);
    std::_Exit(1);
}

void MenuAfterGame() {
    const QuitWhy why = QuitReason();
    const bool copy = HandoffIsCopy();
    // A copy tells its launcher which end it was: the launcher ends the other copy and opens the start
    // screen itself, or, for a closed window, ends without it.
    if (copy && (why == QuitWhy::Menu || why == QuitWhy::End)) {
        GiveBackHost();
        std::fflush(nullptr);
        std::_Exit(why == QuitWhy::Menu ? kMenuStatus : kClosedStatus);
    }
    if (why == QuitWhy::End) return;
    if (why == QuitWhy::Menu) MenuReturn("main", nullptr);
    if (!MenuStartedGame()) return;
    MenuReturn("main", why == QuitWhy::PeerLeft ? "the other player left the game" : nullptr);
}

void MenuAskFromGame() {
    RequestQuitFor(QuitWhy::Menu);
}
