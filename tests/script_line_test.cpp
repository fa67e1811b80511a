// The scripted-input line parser: what a line gives, and the reason a bad line is refused.
#include "platform/script_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// One row of the table. The coordinates, buttons and bytes count only for a Sample row, and a null
// error means there is no message to compare.
struct Case {
    const char* line;
    ScriptLineKind kind;
    int x, y, buttons;
    std::vector<int> bytes;
    const char* error;
};

TEST(ScriptLine, ReadsSamplesSkipsBlanksAndNamesWhatIsWrong) {
    using K = ScriptLineKind;
    // Several rows sit on either side of a limit: 32767 is read and 32768 refused, buttons 7 and 8
    // part the same way, and so do bytes 255 and 256. One closing carriage return is taken, two
    // are not.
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
    };
    for (const Case& c : cases) {
        std::string text = c.line;
        // Every row fills the same record, so a field the parser leaves alone still shows the row
        // before.
        static ScriptLine parsed;
        ParseScriptLine(text.data(), parsed);
        ASSERT_EQ(parsed.kind, c.kind) << c.line;
        if (c.error) {
            EXPECT_STREQ(parsed.error, c.error) << c.line;
        }
        if (c.kind != K::Sample) continue;
        EXPECT_EQ(parsed.x, c.x) << c.line;
        EXPECT_EQ(parsed.y, c.y) << c.line;
        EXPECT_EQ(parsed.buttons, c.buttons) << c.line;
        EXPECT_EQ(std::vector<int>(parsed.bytes, parsed.bytes + parsed.byteCount), c.bytes) << c.line;
    }
}

// The longest line the reader takes holds fewer bytes than the record; a longer one,
// which only another caller could hand over, is refused instead of overrunning it.
TEST(ScriptLine, MoreBytesThanTheRecordHoldsAreRefused) {
    // The three numbers take 5 characters and each further byte takes 2. With a limit of 16, five
    // pairs fit, and (16 - 5) / 2 is also 5.
    std::string fits = "0 0 0";
    while (fits.size() + 2 <= kScriptLineMax) fits += " 1";
    static ScriptLine parsed;
    ParseScriptLine(fits.data(), parsed);
    ASSERT_EQ(parsed.kind, ScriptLineKind::Sample);
    EXPECT_EQ(parsed.byteCount, (kScriptLineMax - 5) / 2);

    std::string tooMany = "0 0 0";
    // The loop includes its upper bound, so the line carries exactly one byte more than the record
    // holds.
    for (size_t i = 0; i <= kScriptBytesMax; ++i) tooMany += " 1";
    // The record still holds the good sample from above, so Malformed can only come from this
    // call.
    ParseScriptLine(tooMany.data(), parsed);
    EXPECT_EQ(parsed.kind, ScriptLineKind::Malformed);
    EXPECT_STREQ(parsed.error, "too many bytes");
}

}  // namespace
