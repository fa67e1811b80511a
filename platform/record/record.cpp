// The recording side: every answer and everything told goes into the file as a record. Received
// bytes reach the game only here, from the main thread at the start of a service, so the recording
// says at what point of the game's work each one went in.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "platform/line/line.h"
#include "platform/moments.h"
#include "platform/record/sides.h"
#include "platform/start/host_config.h"
#include "recorder/line_room.h"
#include "recorder/recording.h"

#ifndef KELMO_VERSION
#define KELMO_VERSION "unknown"
#endif

namespace {

// The writer's buffer goes into the file in each pause of the line (every 20 ms of a pass), so a
// program killed mid-game leaves all but the last few records.
RecordingWriter writer;     // encoded records not yet written; RecordOpen starts it, Put fills it, Flush empties it
int recordFile = -1;        // the recording, open from RecordOpen to the end; -1 otherwise
// The new file the recording goes into, beside its name, until the program has started and it takes the
// name (PutInPlace); empty from then on, and when none was made. RecordOpen writes it.
char draftPath[4200];
bool recordBroken = false;  // a write failed: the game goes on unrecorded; Flush sets it
timespec startedAt;         // when RecordOpen ran: frame times count from here
uint64_t lastFrameAt = 0;   // milliseconds after startedAt of the last frame recorded; the frames write it

// Bytes the line's reader thread received, waiting for the main thread; one reader, one taker.
constexpr uint32_t kWaitingSize = 8192;
uint8_t waitingBytes[kWaitingSize];    // a ring of them, indexed by head and tail modulo its size
std::atomic<uint32_t> waitingHead{0};  // bytes put in so far, written by the reader thread
std::atomic<uint32_t> waitingTail{0};  // bytes handed over so far, written by the main thread

void Flush() {
    if (recordFile < 0 || writer.used == 0) return;
    size_t done = 0;
    while (!recordBroken && done < writer.used) {
        const ssize_t n = write(recordFile, writer.buffer + done, writer.used - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
        } else if (n < 0 && errno != EINTR) {
            // The game matters more than its recording: say so once and play on.
            std::fprintf(stderr, "kelmo: %s: the recording stops here: %s\n", hostConfig.recordPath,
                         std::strerror(errno));
            recordBroken = true;
        }
    }
    writer.used = 0;
}

// The program has started: the recording takes its name. A file or a link there is replaced, never written
// through, and its owner and mode are left as they were; the new file is this user's, 0600 as made.
void PutInPlace() {
    if (!draftPath[0]) return;
    if (rename(draftPath, hostConfig.recordPath) != 0)
        std::fprintf(stderr, "kelmo: %s: the recording cannot take this name: %s; it goes on in %s\n",
                     hostConfig.recordPath, std::strerror(errno), draftPath);
    draftPath[0] = '\0';
}

// A program that ends before it has started had no game to keep: the old recording stays as it was.
void ThrowDraftAway() {
    if (!draftPath[0]) return;
    unlink(draftPath);
    draftPath[0] = '\0';
}

// A new file of this user's alone in the recording's directory, which no other program has open.
int MakeDraft(const char* path) {
    const char* slash = std::strrchr(path, '/');
    const int dirLength = slash ? static_cast<int>(slash - path) + 1 : 0;
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        const int length = std::snprintf(draftPath, sizeof draftPath, "%.*s.kelmo-record-%ld-%u", dirLength, path,
                                         static_cast<long>(getpid()), attempt);
        if (length < 0 || static_cast<size_t>(length) >= sizeof draftPath) break;
        const int file = open(draftPath, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
        if (file >= 0) return file;
        if (errno != EEXIST) {
            draftPath[0] = '\0';
            StopWithError(1, path, std::strerror(errno));
        }
    }
    draftPath[0] = '\0';
    StopWithError(1, path, "no new file can be named beside it");
}

void Put(const Record& record) {
    if (recordFile < 0) return;
    if (writer.used + kLongestRecord > kWriterBufferSize) Flush();
    WriteRecord(writer, record);
}

Record Of(RecordKind kind) {
    Record r{};
    r.kind = kind;
    return r;
}

// Each byte goes in while the game's ring can take it; the rest wait for a later service.
void HandOverWaiting() {
    for (;;) {
        const uint32_t tail = waitingTail.load(std::memory_order_relaxed);
        if (tail == waitingHead.load(std::memory_order_acquire) || !GameRingHasRoom()) return;
        const uint8_t b = waitingBytes[tail % kWaitingSize];
        waitingTail.store(tail + 1, std::memory_order_release);
        Record r = Of(RecordKind::Received);
        r.byte = b;
        Put(r);
        LineHandOver(b);
    }
}

// A service's record, after the bytes received before it.
void PutAtService(const Record& record) {
    HandOverWaiting();
    Put(record);
}

}  // namespace

void RecordOpen() {
    startedAt = MonotonicNow();
    const char* path = hostConfig.recordPath;
    // The name is taken over by rename, which only a file or a link lets go of.
    struct stat st;
    if (lstat(path, &st) == 0 && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode))
        StopWithError(1, path, "is not a file: a recording takes the place of a file or a link alone");
    // The chat lines are in it: for the player alone until they send it.
    recordFile = MakeDraft(path);
    WriterStart(writer, KELMO_VERSION);
    Flush();
}

void RecordReceived(uint8_t byte) {
    const uint32_t head = waitingHead.load(std::memory_order_relaxed);
    // Full: the line holds back what follows, as the ring would make it.
    while (head - waitingTail.load(std::memory_order_acquire) >= kWaitingSize) {
        const timespec pause{0, 1000000};
        nanosleep(&pause, nullptr);
    }
    waitingBytes[head % kWaitingSize] = byte;
    waitingHead.store(head + 1, std::memory_order_release);
}

void RecordAnswer(const Question& question, const Answer& answer) {
    Record r{};
    switch (question.kind) {
        case Asked::Time: {
            const TimeOfDay& t = answer.time;
            r.kind = RecordKind::Time;
            r.centiseconds = ((t.hours * 60u + t.minutes) * 60u + t.seconds) * 100u + t.hundredths;
            break;
        }
        case Asked::Random:
            r.kind = RecordKind::Random;
            r.below = question.below;
            r.drawn = answer.drawn;
            break;
        case Asked::Mouse:
            r.kind = RecordKind::Mouse;
            r.function = question.registers.ax;
            r.answer[0] = answer.registers.ax;
            r.answer[1] = answer.registers.bx;
            r.answer[2] = answer.registers.cx;
            r.answer[3] = answer.registers.dx;
            break;
        case Asked::KeyWaiting: r.kind = answer.yes ? RecordKind::KeyWaiting : RecordKind::NoKey; break;
        case Asked::Key:
            r.kind = RecordKind::Key;
            r.byte = answer.key;
            break;
        case Asked::Quit: r.kind = answer.yes ? RecordKind::Quit : RecordKind::Stay; break;
        case Asked::Settings:
            r.kind = RecordKind::Settings;
            r.byte = static_cast<uint8_t>(answer.length > 255 ? 255 : answer.length);
            r.text = question.buffer;
            break;
        case Asked::File:
            r.kind = RecordKind::File;
            r.count = static_cast<uint32_t>(question.size);
            r.crc = Crc32(0, question.buffer, question.size);
            break;
    }
    PutAtService(r);
}

void RecordTold(const Telling& told) {
    switch (told.kind) {
        case Told::Sent: {
            Record r = Of(RecordKind::Sent);
            r.byte = told.byte;
            Put(r);
            return;
        }
        case Told::Frame: {
            // The first frame comes after every step of the start that can fail: the files read, the
            // port bound, the window open.
            PutInPlace();
            const uint64_t now = static_cast<uint64_t>(MillisecondsBetween(startedAt, MonotonicNow()));
            Record r = Of(RecordKind::Frame);
            r.crc = FrameCrc(told.pixels, told.colours);
            r.milliseconds = static_cast<uint32_t>(now - lastFrameAt);
            lastFrameAt = now;
            PutAtService(r);
            return;
        }
        case Told::Pause: Flush(); return;
        case Told::End:
        case Told::Stop: {
            if (recordFile < 0) return;
            Record r = Of(RecordKind::End);
            r.byte = static_cast<uint8_t>(told.code);
            Put(r);
            Flush();
            close(recordFile);
            recordFile = -1;
            ThrowDraftAway();
            return;
        }
    }
}
