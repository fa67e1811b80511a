// The replay side: each service answered from the recording, and what the game gives checked
// against it. The received bytes go in where the recording handed them over, at a service's start.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/host.h"
#include "platform/inputs/inputs.h"
#include "platform/line/line.h"
#include "platform/moments.h"
#include "platform/record/sides.h"
#include "platform/screen/screen.h"
#include "platform/start/host_config.h"
#include "recorder/line_room.h"
#include "recorder/recording.h"

namespace {

uint8_t* replayBytes = nullptr;  // the whole recording, read by ReplayOpen
RecordingCursor cursor;          // the next record to answer with; ReplayOpen starts it, Expect moves it
const char* replayName = "";     // the recording's path, for reports; ReplayOpen writes it
bool replayOver = false;         // the replay stopped on its own: the game's end is not checked
timespec startedAt;              // when ReplayOpen ran: frame times count from here
uint64_t frameDue = 0;           // milliseconds after startedAt at which the next frame shows, in a window
uint32_t passesDone = 0;         // keyboard polls answered so far, one at the end of each pass
uint32_t framesDone = 0;         // frames checked so far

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

// The longest head a recording has: the magic, the version, and a version string of up to 255 characters.
constexpr size_t kLongestHead = sizeof kRecordingMagic + 2 + 1 + 255;

// Up to count bytes of the file, fewer only at its end; a failed read stops the replay.
size_t ReadUpTo(int file, uint8_t* buffer, size_t count) {
    size_t done = 0;
    while (done < count) {
        const ssize_t n = read(file, buffer + done, count - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) StopWithError(1, replayName, std::strerror(errno));
        if (n == 0) break;
        done += static_cast<size_t>(n);
    }
    return done;
}

// Esc, the close button or a signal ends a replay at once: there is nothing to shut down.
void EndIfAsked(bool escape) {
    if (!escape && !QuitSignalled()) return;
    replayOver = true;
    EndProgram(0);
}

void CheckFrame(const uint8_t* pixels, const uint8_t* colours) {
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
        const uint64_t now = static_cast<uint64_t>(MillisecondsBetween(startedAt, MonotonicNow()));
        if (now >= frameDue) return;
        const uint64_t wait = frameDue - now;
        WindowWaitEvents(static_cast<uint32_t>(wait < 20 ? wait : 20));
    }
}

}  // namespace

void ReplayOpen() {
    startedAt = MonotonicNow();
    replayName = hostConfig.replayPath;
    // Without O_NONBLOCK a FIFO would hold the open for ever, waiting for a writer; its type is
    // checked on what was opened, so nothing can be swapped in between.
    int file;
    do {
        file = open(replayName, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    } while (file < 0 && errno == EINTR);
    if (file < 0) StopWithError(1, replayName, std::strerror(errno));
    struct stat st;
    if (fstat(file, &st) != 0) StopWithError(1, replayName, std::strerror(errno));
    if (!S_ISREG(st.st_mode)) StopWithError(1, replayName, "is not a file");
    // The head first: a file that is no recording is refused before the rest is read, whatever its size.
    uint8_t head[kLongestHead];
    const size_t headRead = ReadUpTo(file, head, sizeof head);
    RecordingCursor headCursor;
    char problem[200];
    if (!CursorStart(headCursor, head, headRead, problem, sizeof problem)) StopWithError(1, replayName, problem);
    // Days of play stay far below this; more is not a recording.
    constexpr off_t kLargest = off_t{1} << 30;
    if (st.st_size > kLargest) StopWithError(1, replayName, "is larger than any recording (1 GiB)");
    const size_t size = static_cast<size_t>(st.st_size) > headRead ? static_cast<size_t>(st.st_size) : headRead;
    replayBytes = static_cast<uint8_t*>(std::malloc(size));
    if (!replayBytes) StopWithError(203, replayName, "not enough memory for the recording");
    std::memcpy(replayBytes, head, headRead);
    const size_t done = headRead + ReadUpTo(file, replayBytes + headRead, size - headRead);
    close(file);
    RecordingSummary summary;
    if (!RecordingCheck(replayBytes, done, summary, problem, sizeof problem) ||
        !CursorStart(cursor, replayBytes, done, problem, sizeof problem))
        StopWithError(1, replayName, problem);
}

Answer ReplayAnswer(const Question& question) {
    Answer a{};
    switch (question.kind) {
        case Asked::Time: {
            const uint32_t cs = Expect(RecordKind::Time, true).centiseconds;
            const uint32_t seconds = cs / 100;
            a.time = TimeOfDay{static_cast<uint8_t>(seconds / 3600), static_cast<uint8_t>(seconds / 60 % 60),
                               static_cast<uint8_t>(seconds % 60), static_cast<uint8_t>(cs % 100)};
            break;
        }
        case Asked::Random: {
            const Record r = Expect(RecordKind::Random, true);
            if (r.below != question.below)
                OutOfStep("the game drew a number below %u where the recording drew one below %u", question.below,
                          r.below);
            a.drawn = r.drawn;
            break;
        }
        case Asked::Mouse: {
            const Record r = Expect(RecordKind::Mouse, true);
            if (r.function != question.registers.ax)
                OutOfStep("the game called the mouse driver's function %u where the recording called %u",
                          question.registers.ax, r.function);
            a.registers = MouseRegisters{r.answer[0], r.answer[1], r.answer[2], r.answer[3]};
            break;
        }
        case Asked::KeyWaiting:
            a.yes = Expect(RecordKind::NoKey, true).kind == RecordKind::KeyWaiting;
            ++passesDone;
            break;
        case Asked::Key: a.key = Expect(RecordKind::Key, true).byte; break;
        case Asked::Quit: a.yes = Expect(RecordKind::Stay, true).kind == RecordKind::Quit; break;
        case Asked::Settings: {
            const Record r = Expect(RecordKind::Settings, true);
            if (r.byte > question.size)
                OutOfStep("the game read %zu characters of its settings where the recording read %u", question.size,
                          r.byte);
            std::memcpy(question.buffer, r.text, r.byte);
            a.length = r.byte;
            break;
        }
        case Asked::File: {
            const Record r = Expect(RecordKind::File, true);
            if (r.count != question.size || r.crc != Crc32(0, question.buffer, question.size))
                OutOfStep("%s is not the file the recording was made with", question.name);
            break;
        }
    }
    return a;
}

void ReplayTold(const Telling& told) {
    switch (told.kind) {
        case Told::Sent: {
            const Record r = Expect(RecordKind::Sent, false);
            if (r.byte != told.byte) OutOfStep("the game sent byte %u where the recording sent %u", told.byte, r.byte);
            return;
        }
        case Told::Frame: CheckFrame(told.pixels, told.colours); return;
        case Told::Pause: return;  // a replay makes none (SkipPauses)
        case Told::End: {
            if (replayOver) return;
            replayOver = true;
            const Record r = Expect(RecordKind::End, false);
            if (r.byte != static_cast<uint8_t>(told.code))
                OutOfStep("the game ended with code %d where the recording ended with %u", told.code, r.byte);
            return;
        }
        case Told::Stop: return;  // a replay that stops on an error has nothing to check
    }
}

void ReplayDescribe(char* out, size_t size) {
    const char* slash = std::strrchr(replayName, '/');
    std::snprintf(out, size, "replay of %s", slash ? slash + 1 : replayName);
}
