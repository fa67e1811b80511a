// The host's settings from the KELMO_* variables, and the secret taken out of the environment.
#include "platform/start/host_config.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "computer/decide.h"
#include "platform/meet/invitation.h"
#include "platform/platform.h"
#include "platform/start/handoff.h"
#include "platform/start/secret.h"
#include "platform/start/start.h"

HostConfig hostConfig;

namespace {

// KELMO_SECRET's key text until the cable takes it; written by ReadHostConfig, wiped by HostSecretTake.
char secretKey[kSecretKeySize];
bool secretGiven = false;  // whether secretKey holds a key
// KELMO_INVITATION as read, until the cable takes it; written by ReadHostConfig, wiped by HostInvitationTake.
JoinInvitation invitationGiven;
bool invitationIsGiven = false;  // whether invitationGiven holds one

// Overwritten in place: unsetenv leaves the text where it was, and /proc/PID/environ shows it there.
void WipeVariable(const char* name) {
    char* typed = std::getenv(name);
    if (!typed) return;
    explicit_bzero(typed, std::strlen(typed));
    unsetenv(name);
}

// The invitation leaves the environment at once, as the secret does; a damaged one stops before any dial.
void ReadInvitation() {
    InvitationWipe(invitationGiven);
    invitationIsGiven = false;
    const char* typed = std::getenv("KELMO_INVITATION");
    if (!typed) return;
    char problem[256];
    const bool read = InvitationRead(typed, invitationGiven, problem, sizeof problem);
    WipeVariable("KELMO_INVITATION");
    if (!read) StopWithError(1, "KELMO_INVITATION", problem);
    invitationIsGiven = true;
}

// The secret leaves the environment at once, so no program started from here and no report sees it.
void ReadSecret() {
    SecretWipe(secretKey);
    secretGiven = false;
    const char* typed = std::getenv("KELMO_SECRET");
    if (!typed) return;
    char problem[256];
    const bool read = *typed && SecretRead(typed, secretKey, problem, sizeof problem);
    if (!*typed) std::snprintf(problem, sizeof problem, "is empty: unset it, or give the invitation");
    WipeVariable("KELMO_SECRET");
    if (!read) StopWithError(1, "KELMO_SECRET", problem);
    secretGiven = true;
}

const char* Env(const char* name) {
    const char* v = std::getenv(name);
    return (v && *v) ? v : nullptr;
}

// Permissions do not stop root and a read-only mount passes access(), so a file is tried.
bool DirectoryTakesFiles(const char* dir) {
    char probe[4200];
    std::snprintf(probe, sizeof probe, "%s/.kelmo-probe-%ld", dir, static_cast<long>(getpid()));
    int file = open(probe, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (file < 0 && errno == EEXIST && unlink(probe) == 0) file = open(probe, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (file < 0) return false;
    close(file);
    unlink(probe);
    return true;
}

bool ParseFlag(const char* name, bool fallback) {
    const char* v = Env(name);
    if (!v) return fallback;
    if (!std::strcmp(v, "1") || !std::strcmp(v, "on") || !std::strcmp(v, "yes")) return true;
    if (!std::strcmp(v, "0") || !std::strcmp(v, "off") || !std::strcmp(v, "no")) return false;
    StopWithError(1, name, "must be 1/on/yes or 0/off/no");
}

// The value as one printable line of at most 60 characters, for a report.
const char* Shown(const char* text, size_t length, char (&out)[64]) {
    size_t n = 0;
    for (; n < length && n < 60; ++n) out[n] = text[n] >= 32 && text[n] <= 126 ? text[n] : '?';
    out[n] = '\0';
    return out;
}

[[noreturn]] void StopAtComputerWord(const char* value, const char* word, size_t length, const char* what) {
    char shownWord[64], shownValue[64], reason[256];
    std::snprintf(reason, sizeof reason, "'%s' in '%s' %s (levels easy, normal, perfect; option quiet)",
                  Shown(word, length, shownWord), Shown(value, std::strlen(value), shownValue), what);
    StopWithError(1, "KELMO_INPUT", reason);
}

bool WordIs(const char* word, size_t length, const char* name) {
    return std::strlen(name) == length && !std::memcmp(word, name, length);
}

// "computer", then any of ":easy", ":normal", ":perfect" (one at most) and ":quiet".
void ReadComputerWords(const char* value) {
    hostConfig.computer = true;
    hostConfig.computerLevel = Level::Normal;
    bool levelGiven = false;
    for (const char* colon = value + std::strlen("computer"); *colon == ':';) {
        const char* word = colon + 1;
        const char* end = std::strchr(word, ':');
        const size_t length = end ? static_cast<size_t>(end - word) : std::strlen(word);
        colon = word + length;
        if (length == 0) StopAtComputerWord(value, word, 0, "is an empty word");
        bool isLevel = true;
        Level level = Level::Normal;
        if (WordIs(word, length, "easy")) level = Level::Easy;
        else if (WordIs(word, length, "normal")) level = Level::Normal;
        else if (WordIs(word, length, "perfect")) level = Level::Perfect;
        else isLevel = false;
        if (isLevel) {
            if (levelGiven) StopAtComputerWord(value, word, length, "is a second level");
            levelGiven = true;
            hostConfig.computerLevel = level;
        } else if (WordIs(word, length, "quiet")) {
            if (hostConfig.computerQuiet) StopAtComputerWord(value, word, length, "is given twice");
            hostConfig.computerQuiet = true;
        } else {
            StopAtComputerWord(value, word, length, "is not a level or an option");
        }
    }
}

}  // namespace

void ReadHostConfig() {
    hostConfig = HostConfig{};
    hostConfig.video = VideoBinding::Window;
    if (const char* v = Env("KELMO_VIDEO")) {
        if (!std::strcmp(v, "window")) hostConfig.video = VideoBinding::Window;
        else if (!std::strcmp(v, "none")) hostConfig.video = VideoBinding::None;
        else StopWithError(1, "KELMO_VIDEO", "must be 'window' or 'none'");
    }
    hostConfig.inputPath = Env("KELMO_INPUT");
    // A script file of that name is given with a directory, as "./computer".
    if (const char* v = hostConfig.inputPath; v && (!std::strcmp(v, "computer") || !std::strncmp(v, "computer:", 9))) {
        hostConfig.inputPath = nullptr;
        ReadComputerWords(v);
    }
    hostConfig.framesDir = Env("KELMO_FRAMES");
    if (hostConfig.framesDir) {
        struct stat st;
        if (stat(hostConfig.framesDir, &st) != 0 || !S_ISDIR(st.st_mode))
            StopWithError(1, hostConfig.framesDir, "KELMO_FRAMES is not a directory");
        if (!DirectoryTakesFiles(hostConfig.framesDir))
            StopWithError(1, hostConfig.framesDir, "KELMO_FRAMES directory cannot be written");
    }
    hostConfig.com1 = Env("KELMO_COM1") ? Env("KELMO_COM1") : "/dev/ttyS0";
    hostConfig.com2 = Env("KELMO_COM2") ? Env("KELMO_COM2") : "/dev/ttyS1";

    hostConfig.windowScale = 3;
    if (const char* v = Env("KELMO_WINDOW_SCALE")) {
        char* end = nullptr;
        long n = std::strtol(v, &end, 10);
        if (*end != '\0' || n < 1 || n > 16) StopWithError(1, "KELMO_WINDOW_SCALE", "must be a whole number 1..16");
        hostConfig.windowScale = static_cast<int>(n);
    }
    hostConfig.aspectCorrection = ParseFlag("KELMO_ASPECT", true);
    hostConfig.startFullscreen = ParseFlag("KELMO_FULLSCREEN", false);
    hostConfig.gameDir = Env("KELMO_DIR");
    hostConfig.recordPath = Env("KELMO_RECORD");
    hostConfig.replayPath = Env("KELMO_REPLAY");
    if (hostConfig.recordPath && hostConfig.replayPath)
        StopWithError(1, "KELMO_RECORD", "cannot go with KELMO_REPLAY: a replay is checked against its recording");
    // The recording is all a replay takes in: its own mouse, keys and line.
    if (hostConfig.replayPath && Env("KELMO_INPUT"))
        StopWithError(1, "KELMO_REPLAY", "takes no KELMO_INPUT: the recording holds the mouse and the keys");

    if (const char* v = HandoffListeningFd()) {
        char* end = nullptr;
        const long fd = std::strtol(v, &end, 10);
        if (*end != '\0' || fd < 3 || fd > 65535 || fcntl(static_cast<int>(fd), F_GETFD) < 0)
            StopWithError(1, kHandoffListeningFd, "must be an open file descriptor above 2");
        hostConfig.listeningFd = static_cast<int>(fd);
        // The one who asked is told once: a program this one starts is not.
        fcntl(hostConfig.listeningFd, F_SETFD, FD_CLOEXEC);
    }
    if (const char* v = HandoffWindowSide()) {
        if (!std::strcmp(v, "left")) hostConfig.windowSide = WindowSide::Left;
        else if (!std::strcmp(v, "right")) hostConfig.windowSide = WindowSide::Right;
        else StopWithError(1, kHandoffWindowSide, "must be 'left' or 'right'");
    }
    if (const char* v = HandoffWindowAtGiven()) {
        char* end = nullptr;
        const long x = std::strtol(v, &end, 10);
        const bool comma = end != v && *end == ',';
        const char* second = comma ? end + 1 : end;
        const long y = comma ? std::strtol(second, &end, 10) : 0;
        if (!comma || *end != '\0' || end == second || x < -32768 || x > 32767 || y < -32768 || y > 32767)
            StopWithError(1, kHandoffWindowAt, "must be X,Y: whole numbers -32768..32767");
        hostConfig.windowPlaced = true;
        hostConfig.windowX = static_cast<int>(x);
        hostConfig.windowY = static_cast<int>(y);
        // A place for this run's window alone: what it starts (a launcher's copies) places its own.
        HandoffForgetWindowAt();
    }
    hostConfig.routerWay = ParseFlag("KELMO_ROUTER", true);
    hostConfig.onionWay = ParseFlag("KELMO_ONION", true);
    ReadSecret();
    ReadInvitation();
}

void WipeEnvironmentSecret() {
    WipeVariable("KELMO_SECRET");
    WipeVariable("KELMO_INVITATION");
}

bool HostInvitationTake(JoinInvitation& read) {
    InvitationWipe(read);
    if (!invitationIsGiven) return false;
    read = invitationGiven;
    InvitationWipe(invitationGiven);
    invitationIsGiven = false;
    return true;
}

bool HostSecretTake(char (&key)[kSecretKeySize]) {
    SecretWipe(key);
    if (!secretGiven) return false;
    std::memcpy(key, secretKey, sizeof key);
    SecretWipe(secretKey);
    secretGiven = false;
    return true;
}
