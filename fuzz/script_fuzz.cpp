// Any scripted input, cut into lines as the reader cuts it, through the line parser.
// Every line is a sample, a skipped line or a reported error; a sample written back
// as text reads the same again.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/script_line.h"

namespace {

void Fail(const char* what, const char* line) {
    std::fprintf(stderr, "script_fuzz: %s: \"%s\"\n", what, line);
    std::abort();
}

bool BlankOrComment(const char* line) {
    while (*line == ' ' || *line == '\t') ++line;
    return *line == '\0' || *line == '#';
}

void CheckLine(char* line) {
    const std::string before = line;
    static ScriptLine parsed;
    ParseScriptLine(line, parsed);
    switch (parsed.kind) {
        case ScriptLineKind::Skip:
            if (!BlankOrComment(line)) Fail("skipped a line that holds numbers", before.c_str());
            return;
        case ScriptLineKind::Malformed:
            if (!parsed.error || !*parsed.error) Fail("malformed without a reason", before.c_str());
            if (BlankOrComment(line)) Fail("a blank or comment line called malformed", before.c_str());
            return;
        case ScriptLineKind::Sample: break;
    }
    if (parsed.buttons > 7) Fail("buttons outside the mask", before.c_str());
    if (parsed.byteCount > kScriptBytesMax) Fail("more bytes than the record holds", before.c_str());

    std::string text = std::to_string(parsed.x) + " " + std::to_string(parsed.y) + "\t" +
                       std::to_string(parsed.buttons);
    for (size_t i = 0; i < parsed.byteCount; ++i) text += " " + std::to_string(parsed.bytes[i]);
    text += "\r";
    static ScriptLine again;
    ParseScriptLine(text.data(), again);
    if (again.kind != ScriptLineKind::Sample || again.x != parsed.x || again.y != parsed.y ||
        again.buttons != parsed.buttons || again.byteCount != parsed.byteCount ||
        std::memcmp(again.bytes, parsed.bytes, parsed.byteCount) != 0)
        Fail("a sample written back reads differently", before.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Lines end at '\n'; the last one may end with the input. A NUL ends a line's text early,
    // as it does in the reader.
    size_t start = 0;
    while (start < size) {
        const uint8_t* newline = static_cast<const uint8_t*>(std::memchr(data + start, '\n', size - start));
        const size_t end = newline ? static_cast<size_t>(newline - data) : size;
        std::string line(reinterpret_cast<const char*>(data + start), end - start);
        CheckLine(line.data());
        start = end + 1;
    }
    return 0;
}
