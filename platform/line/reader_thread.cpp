// The reader thread a host line keeps, its start and its stop.
#include "platform/line/line.h"
#include "platform/line/reader_thread.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/platform.h"
#include "platform/record/recorder.h"

void ReaderStart(ReaderThread& reader, const char* subject, void (*loop)()) {
    if (pipe2(reader.wakePipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        const int code = errno;
        StopWithError(code, subject, std::strerror(code));
    }
    reader.stopping = false;
    reader.delivering = false;
    reader.thread = std::thread(loop);
}

bool ReaderDeliver(ReaderThread& reader, uint8_t value) {
    // Announce the delivery before looking at stopping; ReaderStop does the reverse.
    reader.delivering = true;
    if (reader.stopping) {
        reader.delivering = false;
        return false;
    }
    LineDeliver(value);
    reader.delivering = false;
    return true;
}

void ReaderStop(ReaderThread& reader) {
    if (reader.thread.joinable()) {
        reader.stopping = true;
        const uint8_t wake = 1;
        while (write(reader.wakePipe[1], &wake, 1) < 0 && errno == EINTR) {
        }
        // A reader that waits inside the receive interrupt for room in the ring
        // cannot be joined before the main loop reads again; the program is ending.
        if (reader.delivering) reader.thread.detach();
        else reader.thread.join();
    }
    for (int& fd : reader.wakePipe) {
        if (fd >= 0) close(fd);
        fd = -1;
    }
}
