// The hand-off between the program's runs: each variable that crosses an exec, written and read.
#include "platform/start/handoff.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

const char* Env(const char* name) {
    const char* v = std::getenv(name);
    return (v && *v) ? v : nullptr;
}

// True when it is set; the copy's child ends on the first that cannot be.
bool Set(const char* variable, const char* value) {
    return setenv(variable, value, 1) == 0;
}

void ForgetGameChoices(bool keepRecording) {
    for (const char* variable : kHandoffGameChoices)
        if (!keepRecording || std::strcmp(variable, kHandoffRecord)) unsetenv(variable);
}

}  // namespace

bool HandoffFromMenu() {
    const char* fromMenu = std::getenv(kHandoffFromMenu);
    return fromMenu && std::strcmp(fromMenu, "1") == 0;
}

void HandoffToGame(bool replay) {
    // A replay takes no recording: it is checked against its own.
    ForgetGameChoices(!replay);
    setenv(kHandoffFromMenu, "1", 1);
}

void HandoffToStartScreen(const char* says) {
    unsetenv(kHandoffFromMenu);
    ForgetGameChoices(false);
    if (says) setenv(kHandoffMenuSays, says, 1);
    else unsetenv(kHandoffMenuSays);
}

void HandoffTakeMenuSays(char* out, int size) {
    if (size <= 0) return;
    out[0] = '\0';
    const char* message = std::getenv(kHandoffMenuSays);
    if (!message) return;
    std::snprintf(out, static_cast<size_t>(size), "%s", message);
    unsetenv(kHandoffMenuSays);
}

void HandoffInvitation(const char* text) {
    setenv(kHandoffInvitation, text, 1);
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
    if (scale > 0 && !Env(kHandoffWindowScale)) setenv(kHandoffWindowScale, text, 1);
    if (fullscreen && !Env(kHandoffFullscreen)) setenv(kHandoffFullscreen, "1", 1);
    if (squarePixels && !Env(kHandoffAspect)) setenv(kHandoffAspect, "0", 1);
}

void HandoffForgetWindowSettings(int scale, bool fullscreen, bool squarePixels) {
    char text[8];
    std::snprintf(text, sizeof text, "%d", scale);
    // One the player gave with the same value goes too: it is the same choice.
    const char* given = std::getenv(kHandoffWindowScale);
    if (scale > 0 && given && !std::strcmp(given, text)) unsetenv(kHandoffWindowScale);
    given = std::getenv(kHandoffFullscreen);
    if (fullscreen && given && !std::strcmp(given, "1")) unsetenv(kHandoffFullscreen);
    given = std::getenv(kHandoffAspect);
    if (squarePixels && given && !std::strcmp(given, "0")) unsetenv(kHandoffAspect);
}

// The mark beside it lets a run this one starts again (the start screen's game, a launcher's copy) know the
// name is not the player's, and choose anew.
void HandoffKeptRecording(const char* path) {
    setenv(kHandoffRecord, path, 1);
    setenv(kHandoffKeptMark, path, 1);
}

void HandoffDropKeptRecording() {
    const char* mark = Env(kHandoffKeptMark);
    if (!mark) return;
    if (const char* record = Env(kHandoffRecord); record && !std::strcmp(record, mark)) unsetenv(kHandoffRecord);
    unsetenv(kHandoffKeptMark);
}

bool HandoffToCopy(const char* cable, int readyFd, const char* side, bool listener, const char* computerInput) {
    // Whichever port "kelmo.ini" selects.
    if (!Set(kHandoffCom1, cable) || !Set(kHandoffCom2, cable)) return false;
    // A copy ends plainly, whoever started the launcher: the launcher alone goes back to the start screen,
    // and a copy asked for it says so by its status.
    unsetenv(kHandoffFromMenu);
    if (!Set(kHandoffCopy, "1")) return false;
    unsetenv(kHandoffListeningFd);
    unsetenv(kHandoffWindowSide);
    if (readyFd >= 0) {
        char fd[16];
        std::snprintf(fd, sizeof fd, "%d", readyFd);
        if (!Set(kHandoffListeningFd, fd)) return false;
    }
    if (listener) {
        // The scripted input, the frame files and the recording are the player's window's, the dialler's.
        unsetenv(kHandoffFrames);
        unsetenv(kHandoffRecord);
        if (computerInput) {
            if (!Set(kHandoffVideo, "none") || !Set(kHandoffInput, computerInput)) return false;
        } else {
            unsetenv(kHandoffInput);
        }
    }
    return !side || Set(kHandoffWindowSide, side);
}

bool HandoffIsCopy() {
    return std::getenv(kHandoffCopy) != nullptr;
}

const char* HandoffListeningFd() {
    return Env(kHandoffListeningFd);
}

const char* HandoffWindowSide() {
    return Env(kHandoffWindowSide);
}
