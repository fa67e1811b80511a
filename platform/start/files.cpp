// The game's files, with stop-on-error. They come from the current directory when it holds
// "kelmo.ini", as on the original; otherwise from the player's own game directory, made on the
// first start, where a picture the player put there replaces the one installed with the program.
// The installed ones are looked for beside the program first, so an install moved elsewhere works.
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "platform/platform.h"
#include "platform/record/host_answers.h"
#include "platform/record/recorder.h"
#include "platform/start/host_config.h"
#include "platform/start/players_place.h"
#include "platform/start/start.h"

#ifndef KELMO_DATA_DIR
#define KELMO_DATA_DIR "/usr/local/share/kelmo"
#endif

namespace {

constexpr size_t kPathSize = 4096;
constexpr const char* kSettingsName = "kelmo.ini";
// What stands for a "kelmo.ini" a replay does not find: the recording answers for it, so it is never
// read, and closing it does nothing. No descriptor has this number.
constexpr int kSettingsOfTheRecording = -2;
// The only names looked for outside the game's directory: what the game reads, nothing from outside.
constexpr const char* kPictureNames[] = {"pijlrd.raw", "pijlbl.raw", "vierk.raw", "rond.raw", "dapsel.raw", "dapsel.act"};

// Where the files come from, chosen once by ChooseGameFiles. With fromCurrentDirectory every name is
// opened as it is, relative to the current directory (also before ChooseGameFiles, as unit tests do);
// otherwise from gameDir, and the pictures then from the other directories in order.
bool fromCurrentDirectory = true;
char currentDir[kPathSize];  // the current directory at the choice, for the reports; may be empty
char gameDir[kPathSize];     // the player's (or KELMO_DIR's) directory, without a trailing slash
char buildRunDir[kPathSize];  // run/ beside the program when it runs from its build tree, else empty
char besideDir[kPathSize];    // share/kelmo beside the program's bin/ (or games/), else empty
char dataDir[kPathSize];      // the installed pictures, KELMO_DATA_DIR

[[noreturn]] void StopWithErrno(int code, const char* name) {
    StopWithError(code, name, std::strerror(errno));
}

bool Join(char* out, const char* dir, const char* name) {
    return static_cast<size_t>(std::snprintf(out, kPathSize, "%s/%s", dir, name)) < kPathSize;
}

bool IsDirectory(const char* path) {
    struct stat st;
    return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsPicture(const char* name) {
    for (const char* picture : kPictureNames)
        if (!std::strcmp(name, picture)) return true;
    return false;
}

// Makes each missing directory of path after its first `kept` characters, each for this user alone.
// What those characters name is the player's own place and must be a directory already: a home that
// is missing is a mistake to report, not a path to make.
void MakeDirectories(const char* path, size_t kept) {
    char partial[kPathSize];
    std::snprintf(partial, sizeof partial, "%s", path);
    if (kept > 0) {
        partial[kept] = '\0';
        struct stat st;
        const bool there = stat(partial, &st) == 0;
        if (!there || !S_ISDIR(st.st_mode)) {
            char reason[160];
            std::snprintf(reason, sizeof reason, "%s, so no game directory is made below it (--dir names one)",
                          there ? "is not a directory" : std::strerror(errno));
            StopWithError(1, partial, reason);
        }
        partial[kept] = path[kept];
    }
    for (char* slash = partial + kept + 1;; ++slash) {
        const bool end = *slash == '\0';
        if (!end && *slash != '/') continue;
        *slash = '\0';
        if (mkdir(partial, 0700) != 0 && errno != EEXIST) StopWithErrno(errno, partial);
        if (end) break;
        *slash = '/';
    }
    if (!IsDirectory(path)) StopWithError(ENOTDIR, path, "is not a directory");
}

// The player's own game directory, or the stop that says there is none.
size_t PlayersDirectory(char* out) {
    size_t kept = 0;
    if (!PlayersDirectoryFound(out, kPathSize, &kept))
        StopWithError(1, "HOME", "is not set, so there is no game directory (--dir names one)");
    return kept;
}

// The draft is the program's own business: the report names the directory that would not take it.
[[noreturn]] void StopWithoutSettings(int code, const char* dir) {
    char reason[200];
    std::snprintf(reason, sizeof reason, "cannot make \"%s\" in it: %s", kSettingsName, std::strerror(code));
    StopWithError(code, dir, reason);
}

// A new game directory selects COM1, as the installed "kelmo.ini" does. Written whole under another
// name and linked into place, so a second copy starting at once never reads half of it.
void MakeSettings(const char* dir) {
    char path[kPathSize], draft[kPathSize];
    if (!Join(path, dir, kSettingsName)) StopWithError(ENAMETOOLONG, dir, std::strerror(ENAMETOOLONG));
    struct stat st;
    if (lstat(path, &st) == 0) return;
    if (static_cast<size_t>(std::snprintf(draft, sizeof draft, "%s/.kelmo.ini.%ld", dir, static_cast<long>(getpid()))) >=
        sizeof draft)
        StopWithError(ENAMETOOLONG, dir, std::strerror(ENAMETOOLONG));
    const int file = open(draft, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (file < 0) StopWithoutSettings(errno, dir);
    static const char kSettings[] = "COM1\r\n";
    errno = 0;
    const bool written = write(file, kSettings, sizeof kSettings - 1) == static_cast<ssize_t>(sizeof kSettings - 1);
    const int code = written ? 0 : errno ? errno : ENOSPC;
    close(file);
    if (!written) {
        unlink(draft);
        StopWithoutSettings(code, dir);
    }
    const bool linked = link(draft, path) == 0 || errno == EEXIST;
    const int linkCode = errno;
    unlink(draft);
    if (!linked) StopWithError(linkCode, path, std::strerror(linkCode));
}

// Keeps dir in out when it is a directory that is looked in nowhere else.
void KeepIfNew(char* out, const char* dir) {
    out[0] = '\0';
    if (!IsDirectory(dir)) return;
    for (const char* other : {static_cast<const char*>(gameDir), static_cast<const char*>(buildRunDir),
                              static_cast<const char*>(dataDir)})
        if (out != other && !std::strcmp(dir, other)) return;
    std::snprintf(out, kPathSize, "%s", dir);
}

// Where the pictures are beside the program: run/, where the build puts them, so the build tree works
// from anywhere; and ../share/kelmo, where the install does, under whatever prefix and DESTDIR.
void FindBesideProgram() {
    buildRunDir[0] = besideDir[0] = '\0';
    char self[kPathSize];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return;
    self[n] = '\0';
    char* slash = std::strrchr(self, '/');
    if (!slash) return;
    *slash = '\0';
    char path[kPathSize];
    if (Join(path, self, "run")) KeepIfNew(buildRunDir, path);
    // The link is absolute and resolved, so its parent is the prefix ("" for a program in /).
    slash = std::strrchr(self, '/');
    if (!slash) return;
    *slash = '\0';
    if (Join(path, self, "share/kelmo")) KeepIfNew(besideDir, path);
}

int OpenOnce(const char* path) {
    int file;
    // Without O_NONBLOCK a FIFO in a file's place would hold the start for ever, waiting
    // for a writer; without one it now reads as empty.
    do {
        file = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    } while (file < 0 && errno == EINTR);
    if (file < 0) return -1;
    const int flags = fcntl(file, F_GETFL);
    if (flags >= 0) fcntl(file, F_SETFL, flags & ~O_NONBLOCK);
    return file;
}

// The OS code is the stop code, as on the original: 2 for a missing file.
[[noreturn]] void StopAtOpen(int code, const char* path, const char* elsewhere) {
    if (code != ENOENT) StopWithError(code, path, std::strerror(code));
    if (!*elsewhere) StopWithError(2, path, "file not found");
    char reason[3 * kPathSize];
    std::snprintf(reason, sizeof reason, "file not found, nor %s", elsewhere);
    StopWithError(2, path, reason);
}

int ReadOnce(int file, void* buffer, size_t count) {
    ssize_t got;
    do {
        got = read(file, buffer, count);
    } while (got < 0 && errno == EINTR);
    return static_cast<int>(got);
}
}  // namespace

// $XDG_DATA_HOME/kelmo, or ~/.local/share/kelmo; a relative XDG_DATA_HOME is ignored, as the rule says.
// How much of it is the player's own place, which the game never makes: the data home's parent, or the home.
bool PlayersDirectoryFound(char* out, size_t size, size_t* kept) {
    const char* data = std::getenv("XDG_DATA_HOME");
    if (data && data[0] == '/') {
        if (static_cast<size_t>(std::snprintf(out, size, "%s/kelmo", data)) >= size) return false;
        // The data home is made as the rule says, below a place that is there ("/" for one at the root).
        size_t parent = std::strlen(data);
        while (parent > 1 && data[parent - 1] == '/') --parent;
        while (parent > 1 && data[parent - 1] != '/') --parent;
        *kept = parent > 1 ? parent - 1 : 1;
        return true;
    }
    const char* home = std::getenv("HOME");
    if (!home || !*home) {
        const passwd* user = getpwuid(getuid());
        home = user && user->pw_dir ? user->pw_dir : nullptr;
    }
    if (!home || !*home) return false;
    if (static_cast<size_t>(std::snprintf(out, size, "%s/.local/share/kelmo", home)) >= size) return false;
    *kept = std::strlen(home);
    return true;
}

void ChooseGameFiles() {
    fromCurrentDirectory = true;
    gameDir[0] = buildRunDir[0] = besideDir[0] = '\0';
    if (!getcwd(currentDir, sizeof currentDir)) currentDir[0] = '\0';
    std::snprintf(dataDir, sizeof dataDir, "%s", KELMO_DATA_DIR);
    // A directory named on purpose wins over the current one.
    struct stat st;
    if (!hostConfig.gameDir && lstat(kSettingsName, &st) == 0) return;
    fromCurrentDirectory = false;
    size_t kept = 0;
    if (hostConfig.gameDir) std::snprintf(gameDir, sizeof gameDir, "%s", hostConfig.gameDir);
    else kept = PlayersDirectory(gameDir);
    size_t length = std::strlen(gameDir);
    while (length > 1 && gameDir[length - 1] == '/') gameDir[--length] = '\0';
    if (length + 32 >= sizeof gameDir) StopWithError(ENAMETOOLONG, gameDir, std::strerror(ENAMETOOLONG));
    FindBesideProgram();
    // A replay takes its settings from the recording and reads only pictures: it makes nothing.
    if (RecorderReplaying()) return;
    MakeDirectories(gameDir, kept);
    MakeSettings(gameDir);
}

int OpenFileForReading(const char* name) {
    if (fromCurrentDirectory) {
        const int file = OpenOnce(name);
        if (file >= 0) return file;
        const int code = errno;
        char path[kPathSize];
        if (name[0] == '/' || !currentDir[0] || !Join(path, currentDir, name)) StopAtOpen(code, name, "");
        StopAtOpen(code, path, "");
    }
    const bool picture = IsPicture(name);
    if (!picture && std::strcmp(name, kSettingsName) != 0) StopWithError(EINVAL, name, "is not one of the game's files");
    char first[kPathSize];
    if (!Join(first, gameDir, name)) StopWithError(ENAMETOOLONG, gameDir, std::strerror(ENAMETOOLONG));
    int file = OpenOnce(first);
    if (file >= 0) return file;
    if (errno == ENOENT && !picture && RecorderReplaying()) return kSettingsOfTheRecording;
    if (errno != ENOENT || !picture) StopAtOpen(errno, first, "");
    // Where else a picture may be: each that is missing too goes into the report.
    char elsewhere[3 * kPathSize] = "";
    for (const char* dir : {static_cast<const char*>(buildRunDir), static_cast<const char*>(besideDir),
                            static_cast<const char*>(dataDir)}) {
        if (!*dir) continue;
        char path[kPathSize];
        if (!Join(path, dir, name)) continue;
        file = OpenOnce(path);
        if (file >= 0) return file;
        if (errno != ENOENT) StopAtOpen(errno, path, "");
        const size_t used = std::strlen(elsewhere);
        std::snprintf(elsewhere + used, sizeof elsewhere - used, "%s%s", used ? " nor " : "", path);
    }
    StopAtOpen(ENOENT, first, elsewhere);
}

void ReadExactly(int file, const char* name, void* buffer, size_t count) {
    AskHost({.kind = Asked::File, .file = file, .name = name, .buffer = static_cast<uint8_t*>(buffer), .size = count});
}

void HostReadExactly(int file, const char* name, uint8_t* buffer, size_t count) {
    size_t done = 0;
    while (done < count) {
        const int got = ReadOnce(file, buffer + done, count - done);
        if (got < 0) StopWithErrno(100, name);
        if (got == 0) StopWithError(100, name, "file is too short");
        done += static_cast<size_t>(got);
    }
}

size_t ReadTextLine(int file, const char* name, uint8_t* buffer, size_t max) {
    // A replay answers with the settings the game was recorded with, whatever the file says now.
    return AskHost({.kind = Asked::Settings, .file = file, .name = name, .buffer = buffer, .size = max}).length;
}

size_t HostReadTextLine(int file, const char* name, uint8_t* buffer, size_t max) {
    size_t kept = 0;
    // Nothing past the kept characters is used, and a line may never end (a device).
    while (kept < max) {
        uint8_t c;
        const int got = ReadOnce(file, &c, 1);
        if (got < 0) StopWithErrno(100, name);
        if (got == 0 || c == 13 || c == 26) break;
        buffer[kept++] = c;
    }
    return kept;
}

void ReadGameFileForHost(const char* name, void* buffer, size_t size) {
    const int file = OpenFileForReading(name);
    HostReadExactly(file, name, static_cast<uint8_t*>(buffer), size);
    CloseFile(file, name);
}

void CloseFile(int file, const char* name) {
    if (file == kSettingsOfTheRecording) return;
    if (close(file) != 0 && errno != EINTR) StopWithErrno(errno, name);
}
