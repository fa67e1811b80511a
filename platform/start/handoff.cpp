// The hand-off between the program's runs: each variable that crosses an exec, written and read here alone.
#include "platform/start/handoff.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr const char kFromMenu[] = "KELMO_FROM_MENU";
constexpr const char kMenuSays[] = "KELMO_MENU_SAYS";
constexpr const char kInvitation[] = "KELMO_INVITATION";
constexpr const char kCopy[] = "KELMO_COPY";
constexpr const char kRecord[] = "KELMO_RECORD";
// Set beside KELMO_RECORD when the recording is the kept one of this run, so a run this one starts
// again (the start screen's game, a launcher's copy) knows the name is not the player's and chooses anew.
constexpr const char kKeptMark[] = "KELMO_KEPT_RECORD";
constexpr const char kWindowScale[] = "KELMO_WINDOW_SCALE";
constexpr const char kFullscreen[] = "KELMO_FULLSCREEN";
constexpr const char kAspect[] = "KELMO_ASPECT";

// What the options of a game chose, in the variables they stand for: the next game chooses afresh, and a
// cable, a replay, a script or a recording left over would take the place of its own.
constexpr const char* kGameChoices[] = {"KELMO_COM1", "KELMO_COM2", "KELMO_REPLAY", "KELMO_INPUT", kRecord};

const char* Env(const char* name) {
    const char* v = std::getenv(name);
    return (v && *v) ? v : nullptr;
}

// True when each is set; the copy's child ends on the first that cannot be.
bool Set(const char* variable, const char* value) {
    return setenv(variable, value, 1) == 0;
}

void ForgetGameChoices(bool keepRecording) {
    for (const char* variable : kGameChoices)
        if (!keepRecording || std::strcmp(variable, kRecord)) unsetenv(variable);
}

}  // namespace

bool HandoffFromMenu() {
    const char* fromMenu = std::getenv(kFromMenu);
    return fromMenu && std::strcmp(fromMenu, "1") == 0;
}

void HandoffToGame(bool replay) {
    // A replay takes no recording: it is checked against its own.
    ForgetGameChoices(!replay);
    setenv(kFromMenu, "1", 1);
}

void HandoffToStartScreen(const char* says) {
    unsetenv(kFromMenu);
    ForgetGameChoices(false);
    if (says) setenv(kMenuSays, says, 1);
    else unsetenv(kMenuSays);
}

void HandoffTakeMenuSays(char* out, int size) {
    if (size <= 0) return;
    out[0] = '\0';
    const char* message = std::getenv(kMenuSays);
    if (!message) return;
    std::snprintf(out, static_cast<size_t>(size), "%s", message);
    unsetenv(kMenuSays);
}

void HandoffInvitation(const char* text) {
    setenv(kInvitation, text, 1);
}

void HandoffWindowAt(int x, int y) {
    char at[32];
    std::snprintf(at, sizeof at, "%d,%d", x, y);
    setenv(kHandoffWindowAt, at, 1);
}

const char* HandoffWindowAtGiven() {
    return Env(kHandoffWindowAt);
}

void HandoffForgetWindowAt() {
    unsetenv(kHandoffWindowAt);
}

void HandoffWindowSettings(int scale, bool fullscreen, bool squarePixels) {
    char text[8];
    std::snprintf(text, sizeof text, "%d", scale);
    if (scale > 0 && !Env(kWindowScale)) setenv(kWindowScale, text, 1);
    if (fullscreen && !Env(kFullscreen)) setenv(kFullscreen, "1", 1);
    if (squarePixels && !Env(kAspect)) setenv(kAspect, "0", 1);
}

void HandoffForgetWindowSettings(int scale, bool fullscreen, bool squarePixels) {
    char text[8];
    std::snprintf(text, sizeof text, "%d", scale);
    // One the player gave with the same value goes too: it is the same choice.
    const char* given = std::getenv(kWindowScale);
    if (scale > 0 && given && !std::strcmp(given, text)) unsetenv(kWindowScale);
    given = std::getenv(kFullscreen);
    if (fullscreen && given && !std::strcmp(given, "1")) unsetenv(kFullscreen);
    given = std::getenv(kAspect);
    if (squarePixels && given && !std::strcmp(given, "0")) unsetenv(kAspect);
}

void HandoffKeptRecording(const char* path) {
    setenv(kRecord, path, 1);
    setenv(kKeptMark, path, 1);
}

void HandoffDropKeptRecording() {
    const char* mark = Env(kKeptMark);
    if (!mark) return;
    if (const char* record = Env(kRecord); record && !std::strcmp(record, mark)) unsetenv(kRecord);
    unsetenv(kKeptMark);
}

bool HandoffToCopy(const char* cable, int readyFd, const char* side, bool listener, const char* computerInput) {
    // Whichever port "kelmo.ini" selects.
    if (!Set("KELMO_COM1", cable) || !Set("KELMO_COM2", cable)) return false;
    // A copy ends plainly, whoever started the launcher: the launcher alone goes back to the start screen,
    // and a copy asked for it says so by its status.
    unsetenv(kFromMenu);
    if (!Set(kCopy, "1")) return false;
    unsetenv(kHandoffListeningFd);
    unsetenv(kHandoffWindowSide);
    if (readyFd >= 0) {
        char fd[16];
        std::snprintf(fd, sizeof fd, "%d", readyFd);
        if (!Set(kHandoffListeningFd, fd)) return false;
    }
    if (listener) {
        // The scripted input, the frame files and the recording are the player's window's, the dialler's.
        unsetenv("KELMO_FRAMES");
        unsetenv(kRecord);
        if (computerInput) {
            if (!Set("KELMO_VIDEO", "none") || !Set("KELMO_INPUT", computerInput)) return false;
        } else {
            unsetenv("KELMO_INPUT");
        }
    }
    return !side || Set(kHandoffWindowSide, side);
}

bool HandoffIsCopy() {
    return std::getenv(kCopy) != nullptr;
}

const char* HandoffListeningFd() {
    return Env(kHandoffListeningFd);
}

const char* HandoffWindowSide() {
    return Env(kHandoffWindowSide);
}
