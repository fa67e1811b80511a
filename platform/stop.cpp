// Ending the program: with an error code reported, or with the regular code.
#include <cstdio>
#include <cstdlib>

#include "platform/host.h"
#include "platform/platform.h"
#include "platform/record/recorder.h"

namespace {

// Where an exit may go instead of ending; set once at start-up, null in the tests' own processes.
WayBackHook wayBack = nullptr;

}  // namespace

void SetWayBack(WayBackHook hook) {
    wayBack = hook;
}

void StopWithError(int code, const char* subject, const char* reason) {
    // A replay that stops on an error has nothing to check; a recording keeps how its program ended.
    TellHost({.kind = Told::Stop, .code = code});
    // A screen that says the stop itself keeps its window for that.
    const bool onScreen = wayBack && wayBack(Leaving::Stopping, nullptr);
    if (!onScreen) GiveBackHost();
    std::fprintf(stderr, "kelmo: %s: %s (error %d)\n", subject, reason, code);
    std::fflush(stderr);
    char says[320];
    std::snprintf(says, sizeof says, "%s: %s", subject, reason);
    if (wayBack) wayBack(Leaving::Stopped, says);
    GiveBackHost();
    std::_Exit(code);
}

void EndProgram(int code) {
    TellHost({.kind = Told::End, .code = code});
    if (code == 0 && wayBack) wayBack(Leaving::Ending, nullptr);
    GiveBackHost();
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(code);
}
