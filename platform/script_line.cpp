/*
 * Turns one line of scripted input into a ScriptLine: blank lines and those starting with # are
 * skipped, the others must hold x, y and buttons in decimal, then up to kScriptBytesMax byte
 * values. One cursor walks the line, ParseNumber moving it past each number it accepts, and the
 * first failure ends the parse as Malformed with a fixed message. A carriage return at the end is
 * cut off in the caller's buffer.
 */
#include "platform/script_line.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {
enum class Number : uint8_t { Read, None, Bad, OutOfRange };

Number ParseNumber(const char*& p, long low, long high, long& value) {
    while (*p == ' ' || *p == '\t') ++p;
    if (*p == '\0') return Number::None;
    char* end = nullptr;
    errno = 0;
    value = std::strtol(p, &end, 10);
    // A number must end at a blank or at the line's end, so 12a is refused whole and not read as
    // 12.
    if (end == p || (*end != '\0' && *end != ' ' && *end != '\t') || errno == ERANGE) return Number::Bad;
    if (value < low || value > high) return Number::OutOfRange;
    p = end;
    return Number::Read;
}

void Fail(ScriptLine& result, Number why) {
    result.kind = ScriptLineKind::Malformed;
    result.error = why == Number::Bad ? "not a number" : "number out of range";
}
}  // namespace

void ParseScriptLine(char* line, ScriptLine& result) {
    result.kind = ScriptLineKind::Skip;
    result.byteCount = 0;
    result.error = nullptr;
    size_t length = std::strlen(line);
    if (length > 0 && line[length - 1] == '\r') line[--length] = '\0';
    const char* p = line;
    while (*p == ' ' || *p == '\t') ++p;
    if (*p == '\0' || *p == '#') return;

    long head[3];
    const long high[3] = {32767, 32767, 7};
    const long low[3] = {-32768, -32768, 0};
    for (int i = 0; i < 3; ++i) {
        const Number n = ParseNumber(p, low[i], high[i], head[i]);
        if (n == Number::None) {
            result.kind = ScriptLineKind::Malformed;
            result.error = "too few numbers";
            return;
        }
        if (n != Number::Read) return Fail(result, n);
    }
    for (;;) {
        long byte;
        const Number n = ParseNumber(p, 0, 255, byte);
        if (n == Number::None) break;
        if (n != Number::Read) return Fail(result, n);
        // Only a line longer than the reader takes could hold more.
        if (result.byteCount == kScriptBytesMax) {
            result.kind = ScriptLineKind::Malformed;
            result.error = "too many bytes";
            return;
        }
        result.bytes[result.byteCount++] = static_cast<uint8_t>(byte);
    }
    // x, y and buttons are written only here: a Skip or Malformed result leaves them as they were.
    result.kind = ScriptLineKind::Sample;
    result.x = static_cast<int16_t>(head[0]);
    result.y = static_cast<int16_t>(head[1]);
    result.buttons = static_cast<uint16_t>(head[2]);
}
