// The settings file reader and the line parameters built from the built-in texts.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "e2e_support.h"
#include "link/settings.h"

namespace {

// Covers the path from file text to line settings: the port character read from the file, then the
// digit, upper-case and line-parameter helpers on strings built in place. The file cases are rows
// of this type, each run as a test of its own, and the outcome is read from the global
// linkSettings.
struct SettingsCase {
    const char* name;
    std::string content;
    char expected;
};

class SettingsFile : public ::testing::TestWithParam<SettingsCase> {};

// The reader finds the file through the current directory, so the test moves into a temporary one.
// It moves back before checking, so a wrong character cannot leave later tests there.
TEST_P(SettingsFile, LastCharacterOfTheFirstLineDecides) {
    GameDir dir;
    dir.Write("kelmo.ini", GetParam().content);
    char* previous = getcwd(nullptr, 0);
    ASSERT_EQ(chdir(dir.path.c_str()), 0);
    ReadLinkSettings();
    ASSERT_EQ(chdir(previous), 0);
    free(previous);
    EXPECT_EQ(linkSettings.comPortChar, GetParam().expected);
}

// A carriage return, Ctrl-Z or the end of the file ends the line, and reading stops after 30
// characters: 29 x's, then "21", give '2'. The Ctrl-Z literal is split because "\x1a1" would be
// read as one hex escape.
const SettingsCase kSettingsCases[] = {
    {"Com2", "COM2\r\n", '2'},
    {"JustOne", "1", '1'},
    {"FreeTextBefore", "port 1\r\n", '1'},
    {"TrailingBlank", "COM1 \r\n", ' '},
    {"OnlyFirstLineCounts", "COM1\r\nCOM2\r\n", '1'},
    {"EmptyFirstLine", "\r\nCOM2\r\n", '\0'},
    {"EmptyFile", "", '\0'},
    {"CtrlZEndsTheLine", std::string("COM2\x1a" "1"), '2'},
    {"LineFeedIsAnOrdinaryCharacter", "COM1\nCOM2\n", '\n'},
    {"LineFeedOnlyWithoutFinalNewline", "x\nCOM2", '2'},
    {"ThirtiethCharacterDecides", std::string(29, 'x') + "2" + "1\r\n", '2'},
    {"ExactlyThirty", std::string(29, 'x') + "1\r\n", '1'},
};

INSTANTIATE_TEST_SUITE_P(Cases, SettingsFile, ::testing::ValuesIn(kSettingsCases),
                         [](const ::testing::TestParamInfo<SettingsCase>& info) { return std::string(info.param.name); });

TEST(SettingsDigitsToNumber, ReadsTheDigitsAsOneNumberWhateverStandsBetween) {
    const std::pair<const char*, uint32_t> cases[] = {
        {"9600", 9600}, {"9,600", 9600}, {"12ab3", 123}, {"-7", 7}, {"", 0}, {"4294967295", 4294967295u}};
    for (const auto& [text, value] : cases) EXPECT_EQ(DigitsToNumber(MakeString(text)), value) << text;
}

TEST(SettingsUpperString, OnlyLowerCaseLettersChange) {
    // '{' directly follows 'z' in ASCII, so it catches a range check that reaches one too far.
    PascalString s = MakeString("com1 z{");
    AppendChar(s, 0xE9);
    const PascalString upper = UpperString(s);
    ASSERT_EQ(upper.length, s.length);
    EXPECT_EQ(std::string(upper.chars, upper.chars + 7), "COM1 Z{");
    EXPECT_EQ(upper.chars[7], 0xE9);
}

TEST(SettingsLineParameters, BuiltInSettingsAndOtherLetters) {
    LinkSettings s = {'1', "9600", 'N', '8', '1'};
    LineParameters p = DeriveLineParameters(s);
    EXPECT_EQ(p.baudRate, 9600);
    EXPECT_EQ(p.parityMode, ParityMode::None);
    EXPECT_EQ(p.dataBits, 8);
    EXPECT_EQ(p.stopBits, 1);

    const std::pair<char, ParityMode> parities[] = {
        {'o', ParityMode::Odd}, {'O', ParityMode::Odd}, {'e', ParityMode::Even}, {'E', ParityMode::Even},
        {'n', ParityMode::None}, {'x', ParityMode::None}};
    for (const auto& [letter, mode] : parities) {
        s.lineParityChar = letter;
        EXPECT_EQ(DeriveLineParameters(s).parityMode, mode) << letter;
    }
    s.lineBaudText = "115200";  // keeps its low 16 bits
    // 115200 - 65536 = 49664.
    EXPECT_EQ(DeriveLineParameters(s).baudRate, static_cast<uint16_t>(115200));
}

}  // namespace
