// Files of the current directory, with stop-on-error.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/platform.h"

namespace {
[[noreturn]] void StopWithErrno(int code, const char* name) {
    StopWithError(code, name, std::strerror(errno));
}

int ReadOnce(int file, void* buffer, size_t count) {
    ssize_t got;
    do {
        got = read(file, buffer, count);
    } while (got < 0 && errno == EINTR);
    return static_cast<int>(got);
}
}  // namespace

int OpenFileForReading(const char* name) {
    int file;
    // Without O_NONBLOCK a FIFO in a file's place would hold the start for ever, waiting
    // for a writer; without one it now reads as empty.
    do {
        file = open(name, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    } while (file < 0 && errno == EINTR);
    if (file < 0) {
        // The OS code is the stop code, as on the original: 2 for a missing file.
        const int code = errno;
        if (code == ENOENT) StopWithError(2, name, "file not found");
        StopWithErrno(code, name);
    }
    const int flags = fcntl(file, F_GETFL);
    if (flags >= 0) fcntl(file, F_SETFL, flags & ~O_NONBLOCK);
    return file;
}

void ReadExactly(int file, const char* name, void* buffer, size_t count) {
    size_t done = 0;
    while (done < count) {
        const int got = ReadOnce(file, static_cast<uint8_t*>(buffer) + done, count - done);
        if (got < 0) StopWithErrno(100, name);
        if (got == 0) StopWithError(100, name, "file is too short");
        done += static_cast<size_t>(got);
    }
}

size_t ReadTextLine(int file, const char* name, uint8_t* buffer, size_t max) {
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

void CloseFile(int file, const char* name) {
    if (close(file) != 0 && errno != EINTR) StopWithErrno(errno, name);
}
