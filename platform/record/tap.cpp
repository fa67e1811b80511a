// Recording and replaying at the one boundary where the game meets its host: every service's
// answer goes into the recording, or comes out of it. Received bytes reach the game only here,
// from the main thread at the start of a service, so a replay hands them over at the same
// point of the game's work as they came while it was recorded.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/host.h"
#include "platform/inputs/inputs.h"
#include "platform/line/line.h"
#include "platform/platform.h"
#include "platform/record/recorder.h"
#include "platform/screen/screen.h"
#include "platform/start/host_config.h"
#include "recorder/line_room.h"
#include "recorder/recording.h"

#ifndef KELMO_VERSION
#define KELMO_VERSION "unknown"
#endif

// Written once by InitPlatform (see bindings.h).
RecordMode recordMode = RecordMode::Off;

namespace {

// Both ways.
timespec startedAt;        // when RecorderOpen ran: frame times count from here
uint32_t passesDone = 0;   // keyboard polls taken so far, one at the end of each pass
uint32_t framesDone = 0;   // frames shown so far

// Recording. The writer's buffer goes into the file in each pause of the line (every 20 ms of
// a pass), so a program killed mid-game leaves all but the last few records.
RecordingWriter writer;         // encoded records not yet written
int recordFile = -1;            // the recording, open from RecorderOpen to TapEnd; -1 otherwise
bool recordBroken = false;      // a write failed: the game goes on unrecorded
uint64_t lastFrameAt = 0;       // milliseconds after startedAt of the last frame recorded

// Bytes the line's reader thread received, waiting for the main thread; one reader, one taker.
constexpr uint32_t kWaitingSize = 8192;
uint8_t waitingBytes[kWaitingSize];
std::atomic<uint32_t> waitingHead{0};  // bytes put in so far, written by the reader thread
std::atomic<uint32_t> waitingTail{0};  // bytes handed over so far, written by the main thread

// Replay.
uint8_t* replayBytes = nullptr;  // the whole recording, read at start-up
RecordingCursor cursor;          // the next record to answer with
const char* replayName = "";     // the recording's path, for reports
bool replayOver = false;         // the replay stopped on its own: the game's end is not checked
uint64_t frameDue = 0;           // milliseconds after startedAt at which the next frame shows, in a window

uint64_t MillisecondsSinceStart() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>((now.tv_sec - startedAt.tv_sec) * 1000L + (now.tv_nsec - startedAt.tv_nsec) / 1000000L);
}

uint32_t FrameCrc(const uint8_t* pixels, const uint8_t* colours) {
    return Crc32(Crc32(0, pixels, 64000), colours, 768);
}

// --- recording ---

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

void Answer(const Record& record) {
    HandOverWaiting();
    Put(record);
}

// --- replay ---

// What the game does at a service, as a report says it.
const char* Doing(RecordKind kind) {
    switch (kind) {
        case RecordKind::Time:
        case RecordKind::TimeStep: return "ask the time of day";
        case RecordKind::Random: return "draw a random number";
        case RecordKind::Mouse:
        case RecordKind::MouseSame: return "call the mouse driver";
        case RecordKind::NoKey:
        case RecordKind::KeyWaiting: return "ask the keyboard";
        case RecordKind::Key: return "read a key";
        case RecordKind::Stay:
        case RecordKind::Quit: return "ask whether to end";
        case RecordKind::Received: return "take a received byte";
        case RecordKind::Sent: return "send a byte";
        case RecordKind::Frame: return "show a frame";
        case RecordKind::Settings: return "read its settings";
        case RecordKind::File: return "read a file";
        case RecordKind::End: return "end";
    }
    return "do something unknown";
}

// The two answers of one question count as one service.
RecordKind Service(RecordKind kind) {
    switch (kind) {
        case RecordKind::KeyWaiting: return RecordKind::NoKey;
        case RecordKind::Quit: return RecordKind::Stay;
        default: return kind;
    }
}

[[noreturn]] void OutOfStep(const char* format, ...) __attribute__((format(printf, 1, 2)));

void OutOfStep(const char* format, ...) {
    replayOver = true;
    char what[300], reason[400];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(what, sizeof what, format, arguments);
    va_end(arguments);
    std::snprintf(reason, sizeof reason, "out of step in pass %u, after frame %u: %s", passesDone + 1, framesDone,
                  what);
    StopWithError(3, replayName, reason);
}

// The recording ends before the game: its program was cut off, or it stopped on an error of its host
// (a device gone, a bad line of script) that a replay, with no host of that kind, cannot meet.
[[noreturn]] void EndOfRecording(int code, const char* how, const char* after) {
    replayOver = true;
    char reason[300];
    std::snprintf(reason, sizeof reason, "the recording %s in pass %u, after frame %u%s; replayed up to that point",
                  how, passesDone + 1, framesDone, after);
    StopWithError(code, replayName, reason);
}

// The next record of the service the game calls; the bytes received before it go in first
// where the recording handed them over at a service's start.
Record Expect(RecordKind service, bool handOver) {
    for (;;) {
        Record r;
        char problem[160];
        switch (CursorNext(cursor, r, problem, sizeof problem)) {
            case ReadOutcome::Cut: EndOfRecording(1, "is cut short", " (its program was stopped there)");
            case ReadOutcome::Damaged: StopWithError(1, replayName, problem);  // checked at start-up: not seen
            case ReadOutcome::Record: break;
        }
        if (r.kind == RecordKind::Received && handOver) {
            if (!GameRingHasRoom()) OutOfStep("the game's receive ring is full where the recording hands it a byte");
            LineHandOver(r.byte);
            continue;
        }
        if (r.kind == RecordKind::End && service != RecordKind::End && r.byte != 0)
            EndOfRecording(r.byte, "ends", ", where its program stopped with an error");
        if (Service(r.kind) != service)
            OutOfStep("the game went to %s where the recording has it %s", Doing(service), Doing(r.kind));
        return r;
    }
}

// Esc, the close button or a signal ends a replay at once: there is nothing to shut down.
void EndIfAsked(bool escape) {
    if (!escape && !QuitSignalled()) return;
    replayOver = true;
    EndProgram(0);
}

}  // namespace

void RecorderOpen() {
    clock_gettime(CLOCK_MONOTONIC, &startedAt);
    if (recordMode == RecordMode::Record) {
        const char* path = hostConfig.recordPath;
        // The chat lines are in it: for the player alone until they send it.
        recordFile = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0600);
        if (recordFile < 0) StopWithError(1, path, std::strerror(errno));
        // An old file written over keeps its mode otherwise; a device or a pipe is left as it is.
        struct stat st;
        if (fstat(recordFile, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 077))
            fchmod(recordFile, 0600);
        WriterStart(writer, KELMO_VERSION);
        Flush();
        return;
    }
    if (recordMode != RecordMode::Replay) return;
    replayName = hostConfig.replayPath;
    const int file = open(replayName, O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (file < 0) StopWithError(1, replayName, std::strerror(errno));
    struct stat st;
    if (fstat(file, &st) != 0) StopWithError(1, replayName, std::strerror(errno));
    if (!S_ISREG(st.st_mode)) StopWithError(1, replayName, "is not a file");
    // Days of play stay far below this; more is not a recording.
    constexpr off_t kLargest = off_t{1} << 30;
    if (st.st_size > kLargest) StopWithError(1, replayName, "is larger than any recording (1 GiB)");
    const size_t size = static_cast<size_t>(st.st_size);
    replayBytes = static_cast<uint8_t*>(std::malloc(size ? size : 1));
    if (!replayBytes) StopWithError(203, replayName, "not enough memory for the recording");
    size_t done = 0;
    while (done < size) {
        const ssize_t n = read(file, replayBytes + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) StopWithError(1, replayName, std::strerror(errno));
        if (n == 0) break;
        done += static_cast<size_t>(n);
    }
    close(file);
    RecordingSummary summary;
    char problem[200];
    if (!RecordingCheck(replayBytes, done, summary, problem, sizeof problem) ||
        !CursorStart(cursor, replayBytes, done, problem, sizeof problem))
        StopWithError(1, replayName, problem);
}

void TapLineByte(uint8_t value) {
    const uint32_t head = waitingHead.load(std::memory_order_relaxed);
    // Full: the line holds back what follows, as the ring would make it.
    while (head - waitingTail.load(std::memory_order_acquire) >= kWaitingSize) {
        const timespec pause{0, 1000000};
        nanosleep(&pause, nullptr);
    }
    waitingBytes[head % kWaitingSize] = value;
    waitingHead.store(head + 1, std::memory_order_release);
}

void TapDelay() {
    Flush();
}

void TapTime(const TimeOfDay& t) {
    Record r = Of(RecordKind::Time);
    r.centiseconds = ((t.hours * 60u + t.minutes) * 60u + t.seconds) * 100u + t.hundredths;
    Answer(r);
}

void TapRandom(uint16_t below, uint16_t drawn) {
    Record r = Of(RecordKind::Random);
    r.below = below;
    r.drawn = drawn;
    Answer(r);
}

void TapMouse(uint16_t function, const MouseRegisters& answer) {
    Record r = Of(RecordKind::Mouse);
    r.function = function;
    r.answer[0] = answer.ax;
    r.answer[1] = answer.bx;
    r.answer[2] = answer.cx;
    r.answer[3] = answer.dx;
    Answer(r);
}

void TapKeyWaiting(bool waiting) {
    Answer(Of(waiting ? RecordKind::KeyWaiting : RecordKind::NoKey));
    ++passesDone;
}

void TapKey(uint8_t byte) {
    Record r = Of(RecordKind::Key);
    r.byte = byte;
    Answer(r);
}

void TapQuit(bool quit) {
    Answer(Of(quit ? RecordKind::Quit : RecordKind::Stay));
}

void TapFrame(const uint8_t* pixels, const uint8_t* colours) {
    const uint64_t now = MillisecondsSinceStart();
    Record r = Of(RecordKind::Frame);
    r.crc = FrameCrc(pixels, colours);
    r.milliseconds = static_cast<uint32_t>(now - lastFrameAt);
    lastFrameAt = now;
    Answer(r);
    ++framesDone;
}

void TapSettings(const uint8_t* text, size_t length) {
    Record r = Of(RecordKind::Settings);
    r.byte = static_cast<uint8_t>(length > 255 ? 255 : length);
    r.text = text;
    Answer(r);
}

void TapFile(const uint8_t* bytes, size_t count) {
    Record r = Of(RecordKind::File);
    r.count = static_cast<uint32_t>(count);
    r.crc = Crc32(0, bytes, count);
    Answer(r);
}

void TapSent(uint8_t byte) {
    Record r = Of(RecordKind::Sent);
    r.byte = byte;
    Put(r);
}

void TapEnd(int code) {
    if (recordFile < 0) return;
    Record r = Of(RecordKind::End);
    r.byte = static_cast<uint8_t>(code);
    Put(r);
    Flush();
    close(recordFile);
    recordFile = -1;
}

TimeOfDay ReplayTime() {
    const uint32_t cs = Expect(RecordKind::Time, true).centiseconds;
    const uint32_t seconds = cs / 100;
    return TimeOfDay{static_cast<uint8_t>(seconds / 3600), static_cast<uint8_t>(seconds / 60 % 60),
                     static_cast<uint8_t>(seconds % 60), static_cast<uint8_t>(cs % 100)};
}

uint16_t ReplayRandom(uint16_t below) {
    const Record r = Expect(RecordKind::Random, true);
    if (r.below != below)
        OutOfStep("the game drew a number below %u where the recording drew one below %u", below, r.below);
    return r.drawn;
}

void ReplayMouse(MouseRegisters& regs) {
    const Record r = Expect(RecordKind::Mouse, true);
    if (r.function != regs.ax)
        OutOfStep("the game called the mouse driver's function %u where the recording called %u", regs.ax,
                  r.function);
    regs = MouseRegisters{r.answer[0], r.answer[1], r.answer[2], r.answer[3]};
}

bool ReplayKeyWaiting() {
    const bool waiting = Expect(RecordKind::NoKey, true).kind == RecordKind::KeyWaiting;
    ++passesDone;
    return waiting;
}

uint8_t ReplayKey() {
    return Expect(RecordKind::Key, true).byte;
}

bool ReplayQuit() {
    return Expect(RecordKind::Stay, true).kind == RecordKind::Quit;
}

void ReplayFrame(const uint8_t* pixels, const uint8_t* colours) {
    const Record r = Expect(RecordKind::Frame, true);
    if (r.crc != FrameCrc(pixels, colours)) OutOfStep("frame %u differs from the recorded one", framesDone + 1);
    ++framesDone;
    frameDue += r.milliseconds;
    if (displayBinding != VideoBinding::Window) {
        EndIfAsked(false);
        return;
    }
    // The frame shows at its recorded moment; the window answers its events while it waits.
    for (;;) {
        EndIfAsked(KeyboardTakeEscape());
        const uint64_t now = MillisecondsSinceStart();
        if (now >= frameDue) return;
        const uint64_t wait = frameDue - now;
        WindowWaitEvents(static_cast<uint32_t>(wait < 20 ? wait : 20));
    }
}

size_t ReplaySettings(uint8_t* buffer, size_t max) {
    const Record r = Expect(RecordKind::Settings, true);
    if (r.byte > max) OutOfStep("the game read %zu characters of its settings where the recording read %u", max, r.byte);
    std::memcpy(buffer, r.text, r.byte);
    return r.byte;
}

void ReplayFile(const char* name, const uint8_t* bytes, size_t count) {
    const Record r = Expect(RecordKind::File, true);
    if (r.count != count || r.crc != Crc32(0, bytes, count))
        OutOfStep("%s is not the file the recording was made with", name);
}

void ReplaySent(uint8_t byte) {
    const Record r = Expect(RecordKind::Sent, false);
    if (r.byte != byte) OutOfStep("the game sent byte %u where the recording sent %u", byte, r.byte);
}

void ReplayEnd(int code) {
    if (replayOver) return;
    replayOver = true;
    const Record r = Expect(RecordKind::End, false);
    if (r.byte != static_cast<uint8_t>(code))
        OutOfStep("the game ended with code %d where the recording ended with %u", code, r.byte);
}

void ReplayDescribe(char* out, size_t size) {
    const char* slash = std::strrchr(replayName, '/');
    std::snprintf(out, size, "replay of %s", slash ? slash + 1 : replayName);
}
