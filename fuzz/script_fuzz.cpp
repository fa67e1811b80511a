// Any scripted input, cut into lines as the reader cuts it, through the line parser.
// Every line is a sample, a skipped line or a reported error; a line holding a NUL is an
// error; a sample written back as text reads the same again.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/inputs/script_line.h"

namespace {

void Fail(const char* what, const char* line, size_t length) {
    std::fprintf(stderr, "script_fuzz: %s: \"", what);
    for (size_t i = 0; i < length; ++i) {
        const unsigned char c = static_cast<unsigned char>(line[i]);
        if (c >= 32 && c < 127 && c != '\\' && c != '"') std::fputc(c, stderr);
        else std::fprintf(stderr, "\\x%02x", c);
    }
    std::fprintf(stderr, "\"\n");
    std::abort();
}

// Blank or a comment, as a player reads it: one CR at the end is no text.
bool BlankOrComment(const char* line, size_t length) {
    if (length > 0 && line[length - 1] == '\r') --length;
    size_t i = 0;
    while (i < length && (line[i] == ' ' || line[i] == '\t')) ++i;
    return i == length || line[i] == '#';
}

void CheckLine(const char* line, size_t length) {
    static ScriptLine parsed;
    ParseScriptLine(line, length, parsed);
    const bool holdsNul = std::memchr(line, '\0', length) != nullptr;
    switch (parsed.kind) {
        case ScriptLineKind::Skip:
            if (holdsNul) Fail("skipped a line that holds a NUL", line, length);
            if (!BlankOrComment(line, length)) Fail("skipped a line that holds numbers", line, length);
            return;
        case ScriptLineKind::Malformed:
            if (!parsed.error || !*parsed.error) Fail("malformed without a reason", line, length);
            if (!holdsNul && BlankOrComment(line, length)) Fail("a blank or comment line called malformed", line, length);
            return;
        case ScriptLineKind::Sample: break;
    }
    if (holdsNul) Fail("took a line that holds a NUL as a sample", line, length);
    if (parsed.buttons > 7) Fail("buttons outside the mask", line, length);
    if (parsed.byteCount > kScriptBytesMax) Fail("more bytes than the record holds", line, length);

    std::string text = std::to_string(parsed.x) + " " + std::to_string(parsed.y) + "\t" +
                       std::to_string(parsed.buttons);
    for (size_t i = 0; i < parsed.byteCount; ++i) text += " " + std::to_string(parsed.bytes[i]);
    text += "\r";
    static ScriptLine again;
    ParseScriptLine(text.data(), text.size(), again);
    if (again.kind != ScriptLineKind::Sample || again.x != parsed.x || again.y != parsed.y ||
        again.buttons != parsed.buttons || again.byteCount != parsed.byteCount ||
        std::memcmp(again.bytes, parsed.bytes, parsed.byteCount) != 0)
        Fail("a sample written back reads differently", line, length);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Lines end at '\n'; the last one may end with the input. Each goes whole, NULs and all,
    // straight from the input, so a read past its end is the sanitizer's to see.
    const char* text = reinterpret_cast<const char*>(data);
    size_t start = 0;
    while (start < size) {
        const char* newline = static_cast<const char*>(std::memchr(text + start, '\n', size - start));
        const size_t end = newline ? static_cast<size_t>(newline - text) : size;
        CheckLine(text + start, end - start);
        start = end + 1;
    }
    return 0;
}
