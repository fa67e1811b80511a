// The player's remembered settings: their small text file, read and written whole, the variables they
// stand for where nothing else set them, and the recordings kept of every game.
#include "platform/start/player_settings.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "platform/start/handoff.h"
#include "platform/start/players_place.h"
#include "platform/start/start.h"

// Keeps the player's choices between runs in one small text file and turns them into this run's
// window settings, computer level and recording. Loading resets the shared playerSettings, parses
// the file into a separate copy and takes that over only when no line was bad; saving formats the
// struct into a draft that replaces the file. Applying reads playerSettings, so it has to come
// after loading, and it may remove old recordings before choosing a name for a new one. The text
// writer and the line parser must agree on keys and words, since one reads what the other wrote.
PlayerSettings playerSettings;

namespace {

constexpr int kPathSize = 4096;
// A settings file is a few hundred bytes: anything past this is no file of ours, and is not read.
constexpr int kMostRead = 16384;

// A variable set to nothing counts as unset, so callers test one pointer for both cases.
const char* Env(const char* name) {
    const char* v = std::getenv(name);
    return (v && *v) ? v : nullptr;
}

// snprintf returns the length it needed without the terminator, so written == size already means
// the text was cut: with size 8, seven characters fit and eight do not.
bool Fits(int written, int size) { return written >= 0 && written < size; }

// The home from HOME or the password file, or nullptr.
const char* Home() {
    const char* home = Env("HOME");
    if (home) return home;
    // The password entry is the fallback when HOME is unset or empty; the returned pointer then
    // lies in storage that a later getpwuid call may overwrite.
    const passwd* user = getpwuid(getuid());
    return user && user->pw_dir && *user->pw_dir ? user->pw_dir : nullptr;
}

// ~/.config, or an absolute XDG_CONFIG_HOME; how much of it is the player's own place (never made).
bool ConfigHome(char* out, int size, size_t* kept) {
    const char* config = Env("XDG_CONFIG_HOME");
    // A relative value is ignored and the home is used instead, so the settings do not move with
    // the working directory. With kept at 0, missing directories along the whole absolute path may
    // be made.
    if (config && config[0] == '/') {
        *kept = 0;
        return Fits(std::snprintf(out, static_cast<size_t>(size), "%s", config), size);
    }
    const char* home = Home();
    if (!home) return false;
    *kept = std::strlen(home);
    return Fits(std::snprintf(out, static_cast<size_t>(size), "%s/.config", home), size);
}

// Makes each missing directory of path after its first `kept` characters, for this user alone.
bool MakeDirectories(const char* path, size_t kept) {
    // Works on a copy because the walk cuts the path at each slash in turn and then restores it.
    char partial[kPathSize];
    if (!Fits(std::snprintf(partial, sizeof partial, "%s", path), kPathSize)) return false;
    // Starts just past the kept part and its slash. For /home/u/.config/kelmo with kept 7 it
    // begins at the dot, makes /home/u/.config, then /home/u/.config/kelmo. A missing /home/u is
    // not made: the first mkdir fails and so does the call.
    for (char* slash = partial + std::min(kept, std::strlen(partial)) + 1;; ++slash) {
        const bool end = *slash == '\0';
        if (!end && *slash != '/') continue;
        *slash = '\0';
        // EEXIST is the usual case and is passed over; the empty-string test skips a cut that
        // leaves nothing to make.
        if (partial[0] && mkdir(partial, 0700) != 0 && errno != EEXIST) return false;
        if (end) break;
        *slash = '/';
    }
    // EEXIST is also what mkdir gives when a plain file has the name, so the finished path is
    // checked to be a directory.
    struct stat st;
    return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

void Say(const char* path, const char* what) {
    std::fprintf(stderr, "kelmo: %s: %s\n", path, what);
    std::fflush(stderr);
}

// --- the file's text -----------------------------------------------------------------------------

bool ReadFlag(const char* value, bool& out) {
    // The comma sets out before true is returned. Words are matched whole and in lower case, and
    // out keeps its old value when none matches.
    for (const char* yes : {"yes", "on", "1", "true"})
        if (!std::strcmp(value, yes)) return out = true, true;
    for (const char* no : {"no", "off", "0", "false"})
        if (!std::strcmp(value, no)) return out = false, true;
    return false;
}

// Takes plain decimal digits alone: no sign, blank or trailing text. out is written only on
// success.
bool ReadNumber(const char* value, int least, int most, int& out) {
    if (!*value) return false;
    long n = 0;
    for (const char* p = value; *p; ++p) {
        if (*p < '0' || *p > '9') return false;
        n = n * 10 + (*p - '0');
        // Checked after each digit, so n stays near most and cannot overflow however long the text
        // is. With most 16, "170" is refused at its second digit, when n is 17.
        if (n > most) return false;
    }
    if (n < least) return false;
    out = static_cast<int>(n);
    return true;
}

// HOST:PORT or [ADDRESS]:PORT in the characters a host name or an address has: an invitation, with
// its secret, has a '/' and is refused.
bool ReadHost(const char* value, char (&out)[kSettingsHostSize]) {
    const size_t length = std::strlen(value);
    // An empty value is valid and means no game has been joined yet; PlayerSettingsWrite produces
    // exactly that for an empty lastHost.
    if (length == 0) {
        out[0] = '\0';
        return true;
    }
    if (length >= sizeof out) return false;
    for (const char* p = value; *p; ++p)
        if (!std::isalnum(static_cast<unsigned char>(*p)) && !std::strchr(".-_:[]%", *p)) return false;
    // The last colon is the one before the port, so the colons inside brackets stay with the
    // address: "[::1]:4000" gives port 4000. A text with no colon, or with nothing before it, is
    // refused.
    const char* colon = std::strrchr(value, ':');
    int port = 0;
    if (!colon || colon == value || !ReadNumber(colon + 1, 1, 65535, port)) return false;
    std::memcpy(out, value, length + 1);
    return true;
}

// The position in this table is the numeric value of Level, both when reading and when writing, so
// its order must follow the enum; kWords in PlayerSettingsApply relies on the same order.
const char* kLevelNames[] = {"easy", "normal", "perfect"};

// One "key = value" into out; 1 read, 0 an unknown key, -1 a bad value.
int ReadSetting(const char* key, const char* value, PlayerSettings& out) {
    if (!std::strcmp(key, "scale")) {
        // The word needs its own case because the default is stored as 0, which the range 1..16
        // refuses; "scale = 0" is therefore a bad value.
        if (!std::strcmp(value, "default")) return out.windowScale = kSettingsScaleDefault, 1;
        return ReadNumber(value, 1, 16, out.windowScale) ? 1 : -1;
    }
    if (!std::strcmp(key, "fullscreen")) return ReadFlag(value, out.fullscreen) ? 1 : -1;
    if (!std::strcmp(key, "square-pixels")) return ReadFlag(value, out.squarePixels) ? 1 : -1;
    if (!std::strcmp(key, "computer-level")) {
        for (int i = 0; i < 3; ++i)
            if (!std::strcmp(value, kLevelNames[i])) return out.computerLevel = static_cast<Level>(i), 1;
        return -1;
    }
    if (!std::strcmp(key, "computer-quiet")) return ReadFlag(value, out.computerQuiet) ? 1 : -1;
    if (!std::strcmp(key, "keep-recordings")) return ReadFlag(value, out.keepRecordings) ? 1 : -1;
    if (!std::strcmp(key, "keep-count")) return ReadNumber(value, 1, kSettingsKeepMost, out.keepCount) ? 1 : -1;
    if (!std::strcmp(key, "last-host")) return ReadHost(value, out.lastHost) ? 1 : -1;
    // An unknown key is told apart from a bad value so that the caller can skip it and keep the
    // rest of the file.
    return 0;
}

// Shown in a report: printable characters alone, at most 40 of them.
void Shown(const char* text, char (&out)[48]) {
    size_t n = 0;
    // Forty characters and the terminator fit the 48 bytes of out. Each byte outside printable
    // ASCII becomes one '?', so a two-byte UTF-8 letter shows as two.
    for (; text[n] && n < 40; ++n) out[n] = text[n] >= 32 && text[n] <= 126 ? text[n] : '?';
    out[n] = '\0';
}

// --- the recordings ------------------------------------------------------------------------------

// "game-YYYYMMDD-HHMMSS-PID.rec": the names this program gives, in the order they were given.
bool OursByName(const char* name) {
    // Stops at the first non-digit, the terminator included, so a name that is too short is not
    // read past its end.
    auto digits = [](const char* p, int count) {
        for (int i = 0; i < count; ++i)
            if (p[i] < '0' || p[i] > '9') return false;
        return true;
    };
    // The order of these tests matters: each offset is looked at only after everything before it
    // matched. The date fills 5 to 12, a dash is at 13, the time fills 14 to 19, a dash is at 20
    // and the process number starts at 21. Digits are checked, not whether they form a real date.
    if (std::strncmp(name, "game-", 5) || !digits(name + 5, 8) || name[13] != '-' || !digits(name + 14, 6) ||
        name[20] != '-')
        return false;
    const char* p = name + 21;
    const char* start = p;
    while (*p >= '0' && *p <= '9') ++p;
    // One to ten digits and then exactly ".rec", so a copy named with ".rec.bak" is not ours and
    // is not pruned.
    return p > start && p - start <= 10 && !std::strcmp(p, ".rec");
}

using Name = std::array<char, 256>;

// The regular files (links not followed) in dir, with their times; with ours, only names of our own.
void Entries(const char* dir, bool ours, std::vector<std::pair<int64_t, Name>>& found) {
    DIR* d = opendir(dir);
    // A directory that cannot be opened gives no entries, which the callers treat as an empty one.
    if (!d) return;
    while (const dirent* e = readdir(d)) {
        // The leading dot drops "." and ".." as well as hidden files; a name of 256 characters or
        // more would not fit Name with its terminator.
        if (e->d_name[0] == '.' || std::strlen(e->d_name) >= sizeof(Name)) continue;
        if (ours && !OursByName(e->d_name)) continue;
        struct stat st;
        // Asked relative to the open directory, so no path has to be built. A file that vanished
        // since readdir is skipped.
        if (fstatat(dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
        // Zero-filled, because PlayerRecordingsList copies all 256 bytes out, not just the text.
        Name name{};
        std::memcpy(name.data(), e->d_name, std::strlen(e->d_name) + 1);
        found.emplace_back(static_cast<int64_t>(st.st_mtime), name);
    }
    closedir(d);
}

// In the recordings directory, made if missing: a new name of our own for this run's recording.
bool NewRecording(char* out, int size) {
    char dir[kPathSize];
    if (!PlayerRecordingsDirectory(dir, sizeof dir)) return false;
    size_t kept = 0;
    char place[kPathSize];
    // With KELMO_DIR set, kept stays 0 and missing parts of that directory may be made. Otherwise
    // the length given back here marks the part MakeDirectories leaves alone.
    if (!Env("KELMO_DIR") && !PlayersDirectoryFound(place, sizeof place, &kept)) return false;
    if (!MakeDirectories(dir, kept)) {
        char what[160];
        std::snprintf(what, sizeof what, "cannot be made (%s): this game is not kept", std::strerror(errno));
        Say(dir, what);
        return false;
    }
    // Leaves one place free for the recording about to be made. With keepCount 20 and 23 files
    // there, four go, 19 stay and the new one is the twentieth; with keepCount 1 all earlier ones
    // go.
    PlayerRecordingsPrune(dir, playerSettings.keepCount - 1);
    const time_t now = std::time(nullptr);
    // UTC keeps the names in time order when local time is set back an hour, and
    // PlayerRecordingsPrune sorts by name. The process number separates two runs started in the
    // same second.
    tm utc{};
    gmtime_r(&now, &utc);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &utc);
    return Fits(std::snprintf(out, static_cast<size_t>(size), "%s/game-%s-%ld.rec", dir, stamp,
                              static_cast<long>(getpid())),
                size);
}

// A player's game: not a replay, not recorded on purpose, the mouse and keys a person's in a window,
// and not the listening copy a launcher started (the dialler is the player's window there).
bool PlayersGame(const LaunchPlan& plan) {
    if (plan.launch != Launch::One) return false;
    if (Env("KELMO_RECORD") || Env("KELMO_REPLAY") || Env("KELMO_INPUT") || HandoffListeningFd()) return false;
    const char* video = Env("KELMO_VIDEO");
    // An unset KELMO_VIDEO counts as a window; only the exact word "none" rules it out.
    return !video || std::strcmp(video, "none") != 0;
}

}  // namespace

bool PlayerSettingsPath(char* out, int size) {
    char config[kPathSize];
    size_t kept = 0;
    if (!ConfigHome(config, sizeof config, &kept)) return false;
    return Fits(std::snprintf(out, static_cast<size_t>(size), "%s/kelmo/settings", config), size);
}

// out is reset and then filled line by line, so after a false return it holds the settings read
// before the bad line and must not be used. A key given twice takes its last value. text needs no
// terminator, as length alone bounds it.
bool PlayerSettingsRead(const char* text, int length, PlayerSettings& out, char* problem, int problemSize) {
    out = PlayerSettings{};
    problem[0] = '\0';
    int unknown = 0;
    char firstUnknown[48] = "";
    int lineNumber = 0;
    for (int at = 0; at < length;) {
        ++lineNumber;
        int end = at;
        while (end < length && text[end] != '\n') ++end;
        char line[512];
        const int lineLength = end - at;
        // The longest line taken has 511 characters, leaving one byte for the terminator.
        if (lineLength >= static_cast<int>(sizeof line)) {
            std::snprintf(problem, static_cast<size_t>(problemSize), "line %d is too long", lineNumber);
            return false;
        }
        std::memcpy(line, text + at, static_cast<size_t>(lineLength));
        line[lineLength] = '\0';
        at = end + 1;
        // Without this the string functions below would stop at the zero byte and silently ignore
        // the rest of the line.
        if (std::memchr(line, '\0', static_cast<size_t>(lineLength))) {
            std::snprintf(problem, static_cast<size_t>(problemSize), "line %d is not text", lineNumber);
            return false;
        }
        // Blanks around, and a carriage return an editor left, are no part of the line.
        char* first = line;
        while (*first == ' ' || *first == '\t') ++first;
        char* last = first + std::strlen(first);
        while (last > first && (last[-1] == ' ' || last[-1] == '\t' || last[-1] == '\r')) *--last = '\0';
        // Tested after the trimming, so blank lines and indented comments are skipped too. A '#'
        // later in a line is part of the value.
        if (!*first || *first == '#') continue;
        // The first '=' divides the line, and any later one belongs to the value. "scale = 3"
        // becomes "scale" and "3" once the blanks on both sides of the sign are dropped.
        char* equals = std::strchr(first, '=');
        if (!equals) {
            char shown[48];
            Shown(first, shown);
            std::snprintf(problem, static_cast<size_t>(problemSize), "line %d ('%s') is not key = value", lineNumber,
                          shown);
            return false;
        }
        char* keyEnd = equals;
        while (keyEnd > first && (keyEnd[-1] == ' ' || keyEnd[-1] == '\t')) --keyEnd;
        *keyEnd = '\0';
        char* value = equals + 1;
        while (*value == ' ' || *value == '\t') ++value;
        const int read = ReadSetting(first, value, out);
        char shownKey[48], shownValue[48];
        Shown(first, shownKey);
        if (read < 0 && !std::strcmp(first, "last-host")) {
            // Not echoed: a secret or an invitation put there by mistake would show in the log.
            std::snprintf(problem, static_cast<size_t>(problemSize), "line %d: the last-host is not an address",
                          lineNumber);
            return false;
        }
        if (read < 0) {
            Shown(value, shownValue);
            std::snprintf(problem, static_cast<size_t>(problemSize), "line %d: '%s' is not a value for %s", lineNumber,
                          shownValue, shownKey);
            return false;
        }
        // Counts every unknown key but keeps only the first name, since problem has room for one
        // short report.
        if (read == 0 && unknown++ == 0) std::snprintf(firstUnknown, sizeof firstUnknown, "%s", shownKey);
    }
    // Set although the result is true, so a caller must look at the result first and then at
    // problem. Unknown keys a, b and c give "unknown keys 'a' and 2 more".
    if (unknown == 1) std::snprintf(problem, static_cast<size_t>(problemSize), "unknown key '%s'", firstUnknown);
    if (unknown > 1)
        std::snprintf(problem, static_cast<size_t>(problemSize), "unknown keys '%s' and %d more", firstUnknown,
                      unknown - 1);
    return true;
}

void PlayerSettingsLoad() {
    // Done before anything can fail, so each early return below leaves complete default settings.
    playerSettings = PlayerSettings{};
    char path[kPathSize];
    if (!PlayerSettingsPath(path, sizeof path)) return;
    int file;
    do {
        // Not held by a FIFO nobody writes to.
        file = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    } while (file < 0 && errno == EINTR);
    if (file < 0) {
        // No file, or a plain file where a directory of the path should be, is no cause for a
        // message: the defaults simply stand.
        if (errno == ENOENT || errno == ENOTDIR) return;
        char what[160];
        std::snprintf(what, sizeof what, "cannot be read (%s): playing with the default settings", std::strerror(errno));
        Say(path, what);
        return;
    }
    struct stat st;
    const char* refused = nullptr;
    // Looks at the open descriptor rather than the path, so what is checked is the very file that
    // is read.
    if (fstat(file, &st) != 0) refused = "cannot be looked at";
    else if (S_ISDIR(st.st_mode)) refused = "is a directory";
    else if (!S_ISREG(st.st_mode)) refused = "is not a regular file";
    // One byte more than the limit: a file of exactly 16384 bytes passes, and reading the 16385th
    // shows that it is too large without reading the rest.
    static char text[kMostRead + 1];
    int length = 0;
    while (!refused && length <= kMostRead) {
        // A read may return less than asked, so this repeats until the end of the file, an error
        // or a full buffer.
        const ssize_t got = read(file, text + length, static_cast<size_t>(kMostRead + 1 - length));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) refused = "cannot be read";
        if (got <= 0) break;
        length += static_cast<int>(got);
    }
    close(file);
    if (!refused && length > kMostRead) refused = "is too large for a settings file (16 KiB at most)";
    char problem[160], what[256];
    if (refused) {
        std::snprintf(what, sizeof what, "%s: playing with the default settings", refused);
        Say(path, what);
        return;
    }
    // Parsed apart from playerSettings, so a file that goes bad halfway does not leave a mixture
    // of its values and the defaults.
    PlayerSettings read;
    if (!PlayerSettingsRead(text, length, read, problem, sizeof problem)) {
        std::snprintf(what, sizeof what, "is damaged (%s): playing with the default settings", problem);
        Say(path, what);
        return;
    }
    playerSettings = read;
    if (problem[0]) {
        std::snprintf(what, sizeof what, "%s skipped", problem);
        Say(path, what);
    }
}

// Each key and word written here must be one that ReadSetting accepts, or the next load refuses or
// skips it. The result can exceed size, which means the text was cut; PlayerSettingsSave checks
// for that.
int PlayerSettingsWrite(const PlayerSettings& s, char* text, int size) {
    char scale[16];
    // The default is written as a word because the reader refuses 0 as a number.
    if (s.windowScale == kSettingsScaleDefault) std::snprintf(scale, sizeof scale, "default");
    else std::snprintf(scale, sizeof scale, "%d", s.windowScale);
    auto flag = [](bool on) { return on ? "yes" : "no"; };
    return std::snprintf(
        text, static_cast<size_t>(size),
        "# kelmo's remembered settings, one \"key = value\" a line; a line starting with # is a comment.\n"
        "# The command line and the KELMO_* variables win over what is written here.\n"
        "\n"
        "# The window at N times 320 x 240 (1..16), or default.\n"
        "scale = %s\n"
        "# Start in fullscreen: yes or no.\n"
        "fullscreen = %s\n"
        "# Show the picture 320 x 200 with square pixels instead of in the 4:3 shape: yes or no.\n"
        "square-pixels = %s\n"
        "# How well the computer plays when --computer names no level: easy, normal or perfect.\n"
        "computer-level = %s\n"
        "# The computer types nothing: yes or no.\n"
        "computer-quiet = %s\n"
        "# Keep a recording of every game played in the window: yes or no; and how many (1..%d).\n"
        "keep-recordings = %s\n"
        "keep-count = %d\n"
        "# The last game joined, HOST:PORT (never its secret).\n"
        "last-host = %s\n",
        scale, flag(s.fullscreen), flag(s.squarePixels), kLevelNames[static_cast<int>(s.computerLevel) % 3],
        flag(s.computerQuiet), kSettingsKeepMost, flag(s.keepRecordings), s.keepCount, s.lastHost);
}

bool PlayerSettingsSave() {
    char config[kPathSize], dir[kPathSize], path[kPathSize], draft[kPathSize];
    size_t kept = 0;
    // The draft lies in the same directory as the settings, so the final rename stays within one
    // file system and replaces the old file in a single step.
    if (!ConfigHome(config, sizeof config, &kept) || !Fits(std::snprintf(dir, sizeof dir, "%s/kelmo", config), kPathSize) ||
        !Fits(std::snprintf(path, sizeof path, "%s/settings", dir), kPathSize) ||
        !Fits(std::snprintf(draft, sizeof draft, "%s/.settings.XXXXXX", dir), kPathSize)) {
        Say("settings", "have no place (no home, or a path too long): not saved");
        return false;
    }
    char what[200];
    if (!MakeDirectories(dir, kept)) {
        std::snprintf(what, sizeof what, "cannot be made (%s): the settings are not saved", std::strerror(errno));
        Say(dir, what);
        return false;
    }
    struct stat st;
    // lstat looks at the name itself and not at what a link points to. A name that does not exist
    // yet passes, as on the first save.
    if (lstat(path, &st) == 0 && !S_ISREG(st.st_mode)) {
        Say(path, S_ISLNK(st.st_mode) ? "is a link: the settings are not saved through it"
                                       : "is not a regular file: the settings are not saved");
        return false;
    }
    char text[2048];
    const int length = PlayerSettingsWrite(playerSettings, text, sizeof text);
    // Replaces the X's in draft with a unique ending, so draft names the real file for the rename
    // and the unlink below.
    const int file = mkostemp(draft, O_CLOEXEC);
    if (file < 0) {
        std::snprintf(what, sizeof what, "takes no file (%s): the settings are not saved", std::strerror(errno));
        Say(dir, what);
        return false;
    }
    fchmod(file, 0600);
    // A text that did not fit the buffer is not written at all, so a cut file does not replace a
    // whole one.
    bool written = Fits(length, sizeof text);
    for (int done = 0; written && done < length;) {
        const ssize_t got = write(file, text + done, static_cast<size_t>(length - done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) written = false;
        else done += static_cast<int>(got);
    }
    // Taken before fsync and close, which may change errno. A write that stored nothing without
    // setting an error is reported as a full disk; zero means the text went out whole, and a later
    // failure is read from errno.
    const int code = written ? 0 : errno ? errno : ENOSPC;
    // The data is forced to disk before the rename, so a crash should not leave the settings name
    // on an empty or partial file.
    written = written && fsync(file) == 0;
    if (close(file) != 0) written = false;
    // After any failure the rename is not tried: the old settings stay as they were and only the
    // draft is removed.
    if (!written || rename(draft, path) != 0) {
        const int failure = code ? code : errno;
        unlink(draft);
        std::snprintf(what, sizeof what, "cannot be written (%s): the settings are not saved", std::strerror(failure));
        Say(path, what);
        return false;
    }
    return true;
}

void PlayerSettingsApply(LaunchPlan& plan) {
    // A kept recording's name a run before this one chose is not the player's: this run chooses its own.
    HandoffDropKeptRecording();
    const PlayerSettings& s = playerSettings;
    HandoffWindowSettings(s.windowScale, s.fullscreen, s.squarePixels);
    // A level on the command line sets the remembered quiet choice aside as well, because both
    // travel in this one word: quiet at level 2 gives "perfect:quiet".
    if (plan.launch == Launch::Computer && !plan.levelGiven) {
        static const char* const kWords[2][3] = {{"easy", "normal", "perfect"},
                                                 {"easy:quiet", "normal:quiet", "perfect:quiet"}};
        plan.computerLevel = kWords[s.computerQuiet ? 1 : 0][static_cast<int>(s.computerLevel) % 3];
    }
    // Both tests come before NewRecording because that call already makes directories and removes
    // old recordings. If it fails, the game starts without being recorded.
    if (!s.keepRecordings || !PlayersGame(plan)) return;
    char record[kPathSize];
    if (!NewRecording(record, sizeof record)) return;
    HandoffKeptRecording(record);
}

bool PlayerRecordingsDirectory(char* out, int size) {
    char place[kPathSize];
    size_t kept = 0;
    const char* dir = Env("KELMO_DIR");
    if (!dir) {
        if (!PlayersDirectoryFound(place, sizeof place, &kept)) return false;
        dir = place;
    }
    size_t length = std::strlen(dir);
    while (length > 1 && dir[length - 1] == '/') --length;
    return Fits(std::snprintf(out, static_cast<size_t>(size), "%.*s/recordings", static_cast<int>(length), dir), size);
}

int PlayerRecordingsList(RecordingFound* out, int most) {
    char dir[kPathSize];
    if (most <= 0 || !PlayerRecordingsDirectory(dir, sizeof dir)) return 0;
    std::vector<std::pair<int64_t, Name>> found;
    // Lists every regular file, not just names of our own, so a recording the player renamed still
    // appears here.
    Entries(dir, false, found);
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
        return a.first != b.first ? a.first > b.first : std::strcmp(a.second.data(), b.second.data()) > 0;
    });
    const int count = std::min(most, static_cast<int>(found.size()));
    for (int i = 0; i < count; ++i) {
        std::memcpy(out[i].name, found[static_cast<size_t>(i)].second.data(), sizeof out[i].name);
        out[i].modified = found[static_cast<size_t>(i)].first;
    }
    return count;
}

// Goes by name and not by modification time, so copying or touching a recording does not change
// its turn. Files with other names are neither counted nor removed.
int PlayerRecordingsPrune(const char* dir, int keep) {
    std::vector<std::pair<int64_t, Name>> found;
    Entries(dir, true, found);
    // Our names sort as they were given: the newest last.
    std::sort(found.begin(), found.end(),
              [](const auto& a, const auto& b) { return std::strcmp(a.second.data(), b.second.data()) < 0; });
    int removed = 0;
    // Five files with keep 3 give 2, so the first two in name order go. With no more files than
    // keep it is zero or negative and the loop does not run; a negative keep counts as 0.
    const int beyond = static_cast<int>(found.size()) - std::max(keep, 0);
    for (int i = 0; i < beyond; ++i) {
        char path[kPathSize];
        if (!Fits(std::snprintf(path, sizeof path, "%s/%s", dir, found[static_cast<size_t>(i)].second.data()), kPathSize))
            continue;
        // A file that cannot be removed is left out of the count, and the loop goes on with the
        // next.
        if (unlink(path) == 0) ++removed;
    }
    return removed;
}
