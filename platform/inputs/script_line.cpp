// The reading of one line of scripted input: X Y BUTTONS and the keyboard bytes after them.
#include "platform/inputs/script_line.h"

#include <climits>
#include <cstring>

namespace {
enum class Number : uint8_t { Read, None, Bad, OutOfRange };

bool Blank(char c) {
    return c == ' ' || c == '\t';
}

// What strtol takes before a number besides the blanks between numbers.
bool Space(char c) {
    return Blank(c) || c == '\r' || c == '\v' || c == '\f' || c == '\n';
}

// A decimal number as strtol reads it, but no further than end: the line need not end in a NUL.
Number ParseNumber(const char*& p, const char* end, long low, long high, long& value) {
    while (p < end && Blank(*p)) ++p;
    if (p == end) return Number::None;
    const char* q = p;
    while (q < end && Space(*q)) ++q;
    bool negative = false;
    if (q < end && (*q == '+' || *q == '-')) negative = *q++ == '-';
    if (q == end || *q < '0' || *q > '9') return Number::Bad;
    // Past what a long holds is refused as not a number, as strtol's overflow was.
    const unsigned long limit = negative ? 0UL - static_cast<unsigned long>(LONG_MIN) : LONG_MAX;
    unsigned long magnitude = 0;
    bool overflow = false;
    for (; q < end && *q >= '0' && *q <= '9'; ++q) {
        const unsigned long digit = static_cast<unsigned long>(*q - '0');
        overflow = overflow || magnitude > (limit - digit) / 10;
        if (!overflow) magnitude = 10 * magnitude + digit;
    }
    if (overflow || (q < end && !Blank(*q))) return Number::Bad;
    value = negative ? static_cast<long>(0UL - magnitude) : static_cast<long>(magnitude);
    if (value < low || value > high) return Number::OutOfRange;
    p = q;
    return Number::Read;
}

void Fail(ScriptLine& result, Number why) {
    result.kind = ScriptLineKind::Malformed;
    result.error = why == Number::Bad ? "not a number" : "number out of range";
}
}  // namespace

void ParseScriptLine(const char* line, size_t length, ScriptLine& result) {
    result.kind = ScriptLineKind::Skip;
    result.byteCount = 0;
    result.error = nullptr;
    // Text tools stop at a NUL and would show a different line than the one taken.
    if (std::memchr(line, '\0', length)) {
        result.kind = ScriptLineKind::Malformed;
        result.error = "a NUL byte in the line";
        return;
    }
    if (length > 0 && line[length - 1] == '\r') --length;
    const char* const end = line + length;
    const char* p = line;
    while (p < end && Blank(*p)) ++p;
    if (p == end || *p == '#') return;

    long head[3];
    const long high[3] = {32767, 32767, 7};
    const long low[3] = {-32768, -32768, 0};
    for (int i = 0; i < 3; ++i) {
        const Number n = ParseNumber(p, end, low[i], high[i], head[i]);
        if (n == Number::None) {
            result.kind = ScriptLineKind::Malformed;
            result.error = "too few numbers";
            return;
        }
        if (n != Number::Read) return Fail(result, n);
    }
    for (;;) {
        long byte;
        const Number n = ParseNumber(p, end, 0, 255, byte);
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
    result.kind = ScriptLineKind::Sample;
    result.x = static_cast<int16_t>(head[0]);
    result.y = static_cast<int16_t>(head[1]);
    result.buttons = static_cast<uint16_t>(head[2]);
}
