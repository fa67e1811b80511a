// The scripted-input line parser: what a line gives, and the reason a bad line is refused.
#include "platform/inputs/script_line.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace std::string_literals;

struct Case {
    std::string line;
    ScriptLineKind kind;
    int x, y, buttons;
    std::vector<int> bytes;
    const char* error;
};

TEST(ScriptLine, ReadsSamplesSkipsBlanksAndNamesWhatIsWrong) {
    using K = ScriptLineKind;
    const Case cases[] = {
        {"10 20 1", K::Sample, 10, 20, 1, {}, nullptr},
        {"  -5\t300 7 27 0 255\r", K::Sample, -5, 300, 7, {27, 0, 255}, nullptr},
        {"32767 -32768 0", K::Sample, 32767, -32768, 0, {}, nullptr},
        {"", K::Skip, 0, 0, 0, {}, nullptr},
        {" \t\r", K::Skip, 0, 0, 0, {}, nullptr},
        {"  # 1 2 3", K::Skip, 0, 0, 0, {}, nullptr},
        {"1 2", K::Malformed, 0, 0, 0, {}, "too few numbers"},
        {"12 x 0", K::Malformed, 0, 0, 0, {}, "not a number"},
        {"1 2 3 0x10", K::Malformed, 0, 0, 0, {}, "not a number"},
        {"1 2 3 4 \r\r", K::Malformed, 0, 0, 0, {}, "not a number"},
        {"99999999999999999999 0 0", K::Malformed, 0, 0, 0, {}, "not a number"},
        {"32768 0 0", K::Malformed, 0, 0, 0, {}, "number out of range"},
        {"1 2 8", K::Malformed, 0, 0, 0, {}, "number out of range"},
        {"1 2 3 256", K::Malformed, 0, 0, 0, {}, "number out of range"},
        {"9223372036854775808 0 0", K::Malformed, 0, 0, 0, {}, "not a number"},
        {"9223372036854775807 0 0", K::Malformed, 0, 0, 0, {}, "number out of range"},
        {"+3 -0 +1", K::Sample, 3, 0, 1, {}, nullptr},
        // A NUL anywhere: what a text tool shows of the line is not what it holds.
        {"\0garbage"s, K::Malformed, 0, 0, 0, {}, "a NUL byte in the line"},
        {"160 100 0\0 xyz"s, K::Malformed, 0, 0, 0, {}, "a NUL byte in the line"},
        {"160 100 0\0"s, K::Malformed, 0, 0, 0, {}, "a NUL byte in the line"},
        {"1 2 3 4\0\r"s, K::Malformed, 0, 0, 0, {}, "a NUL byte in the line"},
        {"# a comment\0"s, K::Malformed, 0, 0, 0, {}, "a NUL byte in the line"},
        {"\0"s, K::Malformed, 0, 0, 0, {}, "a NUL byte in the line"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.line));
        static ScriptLine parsed;
        ParseScriptLine(c.line.data(), c.line.size(), parsed);
        ASSERT_EQ(parsed.kind, c.kind);
        if (c.error) {
            EXPECT_STREQ(parsed.error, c.error);
        }
        if (c.kind != K::Sample) continue;
        EXPECT_EQ(parsed.x, c.x);
        EXPECT_EQ(parsed.y, c.y);
        EXPECT_EQ(parsed.buttons, c.buttons);
        EXPECT_EQ(std::vector<int>(parsed.bytes, parsed.bytes + parsed.byteCount), c.bytes);
    }
}

// The line is its length, with nothing after it to stop a reading: not a byte past it is taken.
TEST(ScriptLine, ReadsNoFurtherThanItsLength) {
    static ScriptLine parsed;
    const std::string text = "10 20 1 99 7";
    ParseScriptLine(text.data(), 7, parsed);
    ASSERT_EQ(parsed.kind, ScriptLineKind::Sample);
    EXPECT_EQ(parsed.buttons, 1);
    EXPECT_EQ(parsed.byteCount, 0u);
    ParseScriptLine(text.data(), 10, parsed);
    ASSERT_EQ(parsed.kind, ScriptLineKind::Sample);
    EXPECT_EQ(std::vector<int>(parsed.bytes, parsed.bytes + parsed.byteCount), std::vector<int>{99});
    ParseScriptLine(text.data(), 4, parsed);
    EXPECT_EQ(parsed.kind, ScriptLineKind::Malformed);
    EXPECT_STREQ(parsed.error, "too few numbers");

    // Exactly as long as its text, on the heap: a read past the end is the sanitizer's to see.
    const std::string exact = "5 6 0 13";
    const std::unique_ptr<char[]> heap(new char[exact.size()]);
    std::memcpy(heap.get(), exact.data(), exact.size());
    ParseScriptLine(heap.get(), exact.size(), parsed);
    ASSERT_EQ(parsed.kind, ScriptLineKind::Sample);
    EXPECT_EQ(std::vector<int>(parsed.bytes, parsed.bytes + parsed.byteCount), std::vector<int>{13});
}

// The longest line the reader takes holds fewer bytes than the record; a longer one,
// which only another caller could hand over, is refused instead of overrunning it.
TEST(ScriptLine, MoreBytesThanTheRecordHoldsAreRefused) {
    std::string fits = "0 0 0";
    while (fits.size() + 2 <= kScriptLineMax) fits += " 1";
    static ScriptLine parsed;
    ParseScriptLine(fits.data(), fits.size(), parsed);
    ASSERT_EQ(parsed.kind, ScriptLineKind::Sample);
    EXPECT_EQ(parsed.byteCount, (kScriptLineMax - 5) / 2);

    std::string tooMany = "0 0 0";
    for (size_t i = 0; i <= kScriptBytesMax; ++i) tooMany += " 1";
    ParseScriptLine(tooMany.data(), tooMany.size(), parsed);
    EXPECT_EQ(parsed.kind, ScriptLineKind::Malformed);
    EXPECT_STREQ(parsed.error, "too many bytes");
}

}  // namespace
