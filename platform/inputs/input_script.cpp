// Scripted mouse and keyboard input: one line a mouse sample.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/inputs/inputs.h"
#include "platform/inputs/pointers.h"
#include "platform/inputs/script_line.h"
#include "platform/platform.h"

namespace {
constexpr size_t kLineMax = kScriptLineMax;
// The script, opened by ScriptOpen; the rest is TakeSample's alone.
int scriptFile = -1;         // the file or FIFO, -1 before ScriptOpen
const char* scriptPath = "";  // its path, for the reports
char pending[kLineMax + 1];  // bytes read but not yet taken as lines
size_t pendingLength = 0;    // 0..kLineMax bytes of pending in use
bool atEnd = false;          // the file ended or the FIFO's writer went: no more lines come
bool escQueued = false;      // the Esc that ends the game at the script's end is in the keyboard buffer
unsigned lineNumber = 0;     // lines taken so far, for the reports
PointerSample sample{};  // the last sample taken: it holds while no line waits; TakeSample writes it

enum class Take { Line, NoneWaiting, End };

// Pulls what the file or FIFO has ready, without waiting for more.
void Fill() {
    if (atEnd || pendingLength >= kLineMax) return;
    pollfd p{scriptFile, POLLIN, 0};
    int ready;
    do {
        ready = poll(&p, 1, 0);
    } while (ready < 0 && errno == EINTR);
    if (ready <= 0) return;
    if (!(p.revents & POLLIN)) {
        // A FIFO whose writer came and went: the input is over.
        if (p.revents & (POLLHUP | POLLERR)) atEnd = true;
        return;
    }
    ssize_t got;
    do {
        got = read(scriptFile, pending + pendingLength, kLineMax - pendingLength);
    } while (got < 0 && errno == EINTR);
    if (got < 0 && errno == EAGAIN) return;
    if (got <= 0) {
        atEnd = true;
        return;
    }
    pendingLength += static_cast<size_t>(got);
}

// The line's bytes go to line, all of them, and their number to length.
Take TakeLine(char* line, size_t& length) {
    for (;;) {
        char* newline = static_cast<char*>(std::memchr(pending, '\n', pendingLength));
        if (newline || (atEnd && pendingLength > 0)) {
            length = newline ? static_cast<size_t>(newline - pending) : pendingLength;
            const size_t consumed = newline ? length + 1 : length;
            std::memcpy(line, pending, length);
            std::memmove(pending, pending + consumed, pendingLength - consumed);
            pendingLength -= consumed;
            ++lineNumber;
            return Take::Line;
        }
        if (atEnd) return Take::End;
        if (pendingLength >= kLineMax) {
            char where[64];
            std::snprintf(where, sizeof where, "line %u is too long", lineNumber + 1);
            StopWithError(1, scriptPath, where);
        }
        const size_t before = pendingLength;
        Fill();
        if (pendingLength == before && !atEnd) return Take::NoneWaiting;
    }
}

// Returns false for a line that takes no sample.
bool ApplyLine(const char* line, size_t length) {
    static ScriptLine parsed;
    ParseScriptLine(line, length, parsed);
    if (parsed.kind == ScriptLineKind::Skip) return false;
    if (parsed.kind == ScriptLineKind::Malformed) {
        char reason[128];
        std::snprintf(reason, sizeof reason, "line %u: %s (expected X Y BUTTONS [BYTE ...])", lineNumber,
                      parsed.error);
        StopWithError(1, scriptPath, reason);
    }
    // The whole line is read before any byte enters the buffer, so a bad line adds nothing.
    sample.buttons = parsed.buttons;
    sample.x = static_cast<uint16_t>(parsed.x);
    sample.y = static_cast<uint16_t>(parsed.y);
    for (size_t i = 0; i < parsed.byteCount; ++i) KeyboardPush(parsed.bytes[i]);
    return true;
}

void TakeSample() {
    static char line[kLineMax];
    size_t length = 0;
    for (;;) {
        switch (TakeLine(line, length)) {
            case Take::Line:
                if (ApplyLine(line, length)) return;
                break;
            case Take::NoneWaiting:
                return;
            case Take::End:
                if (!escQueued) {
                    KeyboardPush(27);
                    escQueued = true;
                }
                return;
        }
    }
}
}  // namespace

void ScriptOpen(const char* path) {
    scriptPath = path;
    // Non-blocking, so a FIFO nobody writes to yet does not hold up start-up.
    do {
        scriptFile = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    } while (scriptFile < 0 && errno == EINTR);
    if (scriptFile < 0) {
        if (errno == ENOENT) StopWithError(2, path, "scripted input not found");
        StopWithError(errno, path, std::strerror(errno));
    }
}

PointerSample ScriptPointer() {
    TakeSample();
    return sample;
}
