/*
 * Checks the translation from SDL key events and typed UTF-8 text to the byte codes of a PC. A key
 * press takes one of two routes: KeyToPcBytes gives the bytes at once, or it gives none and sets
 * makesText, which leaves the character to the text route. The key table pins down that choice for
 * each combination of key and modifiers it lists. The text route is tested apart, first one code
 * point at a time through CodePointToCp437, then as whole strings through Utf8ToCp437 with a
 * bounded output buffer. The tests share no state, so their order does not matter.
 */
#include <SDL_keycode.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/screen/keymap.h"

namespace {

// The flags are given by position: Shift, Ctrl, Alt, right Alt, NumLock. Reordering the fields of
// KeyModifiers would still compile, yet change the meaning of these constants and of the braced
// modifiers in the table below.
constexpr KeyModifiers kPlain{};
constexpr KeyModifiers kShift{true, false, false, false, false};
constexpr KeyModifiers kCtrl{false, true, false, false, false};
constexpr KeyModifiers kAlt{false, false, true, false, false};
constexpr KeyModifiers kAltGr{false, false, false, true, false};
constexpr KeyModifiers kNumLock{false, false, false, false, true};

// One row of the key table. The name becomes part of the test's name, so it must be unique and
// hold only letters, digits and underscores.
struct KeyCase {
    const char* name;
    int32_t keycode;
    KeyModifiers mods;
    // A key without an ASCII code gives two bytes, 0 and then a scan code. An empty list means the
    // key press itself gives no byte.
    std::vector<uint8_t> bytes;
    // Tells two empty results apart: plain 0xE9 gives no bytes but is text to come, while Ctrl
    // with 0xE9 gives no bytes and no text either.
    bool makesText;
};

class KeymapKeyToPcBytes : public testing::TestWithParam<KeyCase> {};

TEST_P(KeymapKeyToPcBytes, GivesTheBiosBytes) {
    const KeyCase& c = GetParam();
    const KeyBytes out = KeyToPcBytes(c.keycode, c.mods);
    // Building a vector from count bytes checks length and content together, so a surplus or
    // missing byte fails as well as a wrong one.
    EXPECT_EQ(std::vector<uint8_t>(out.bytes, out.bytes + out.count), c.bytes);
    EXPECT_EQ(out.makesText, c.makesText);
}

// Ctrl with a letter gives its place in the alphabet, so Ctrl+M is 13, the same byte as Enter.
// Plain F1 to F10 run from 0x3B to 0x44, but F11 and F12 lie apart at 0x85 and 0x86, so they
// cannot be reached by counting on from F10. Each modifier has its own range: F1 is 0x54 with
// Shift and 0x68 with Alt. Shift+Home keeps the plain code 0x47.
INSTANTIATE_TEST_SUITE_P(
    Keys, KeymapKeyToPcBytes,
    testing::Values(KeyCase{"Enter", SDLK_RETURN, kPlain, {13}, false},
                    KeyCase{"KeypadEnter", SDLK_KP_ENTER, kPlain, {13}, false},
                    KeyCase{"Backspace", SDLK_BACKSPACE, kPlain, {8}, false},
                    KeyCase{"Esc", SDLK_ESCAPE, kPlain, {27}, false},
                    KeyCase{"Tab", SDLK_TAB, kPlain, {9}, false},
                    KeyCase{"ShiftTab", SDLK_TAB, kShift, {0, 0x0F}, false},
                    KeyCase{"CtrlA", SDLK_a, kCtrl, {1}, false},
                    KeyCase{"CtrlZ", SDLK_z, kCtrl, {26}, false},
                    KeyCase{"CtrlShiftedLetter", SDLK_m, {true, true, false, false, false}, {13}, false},
                    KeyCase{"Up", SDLK_UP, kPlain, {0, 0x48}, false},
                    KeyCase{"F1", SDLK_F1, kPlain, {0, 0x3B}, false},
                    KeyCase{"ShiftF1", SDLK_F1, kShift, {0, 0x54}, false},
                    KeyCase{"F12", SDLK_F12, kPlain, {0, 0x86}, false},
                    KeyCase{"CtrlLeft", SDLK_LEFT, kCtrl, {0, 0x73}, false},
                    KeyCase{"Delete", SDLK_DELETE, kPlain, {0, 0x53}, false},
                    KeyCase{"Down", SDLK_DOWN, kPlain, {0, 0x50}, false},
                    KeyCase{"Left", SDLK_LEFT, kPlain, {0, 0x4B}, false},
                    KeyCase{"Right", SDLK_RIGHT, kPlain, {0, 0x4D}, false},
                    KeyCase{"Home", SDLK_HOME, kPlain, {0, 0x47}, false},
                    KeyCase{"End", SDLK_END, kPlain, {0, 0x4F}, false},
                    KeyCase{"PageUp", SDLK_PAGEUP, kPlain, {0, 0x49}, false},
                    KeyCase{"PageDown", SDLK_PAGEDOWN, kPlain, {0, 0x51}, false},
                    KeyCase{"Insert", SDLK_INSERT, kPlain, {0, 0x52}, false},
                    KeyCase{"F10", SDLK_F10, kPlain, {0, 0x44}, false},
                    KeyCase{"F11", SDLK_F11, kPlain, {0, 0x85}, false},
                    KeyCase{"ShiftHome", SDLK_HOME, kShift, {0, 0x47}, false},
                    KeyCase{"CtrlF5", SDLK_F5, kCtrl, {0, 0x62}, false},
                    KeyCase{"CtrlPageUp", SDLK_PAGEUP, kCtrl, {0, 0x84}, false},
                    KeyCase{"AltUp", SDLK_UP, kAlt, {0, 0x98}, false},
                    KeyCase{"AltF12", SDLK_F12, kAlt, {0, 0x8C}, false},
                    KeyCase{"AltX", SDLK_x, kAlt, {0, 0x2D}, false},
                    KeyCase{"AltBeatsCtrl", SDLK_x, {false, true, true, false, false}, {0, 0x2D}, false},
                    KeyCase{"RightAltOnAKeyWithoutCharacter", SDLK_F1, kAltGr, {0, 0x68}, false},
                    // Keys with a character leave it to the typed text.
                    KeyCase{"LetterIsText", SDLK_a, kPlain, {}, true},
                    KeyCase{"ShiftedLetterIsText", SDLK_a, kShift, {}, true},
                    KeyCase{"AltGrLetterIsText", SDLK_q, kAltGr, {}, true},
                    KeyCase{"AltGrAsCtrlAltIsText", SDLK_q, {false, true, false, true, false}, {}, true},
                    KeyCase{"LayoutLetterIsText", 0xE9, kPlain, {}, true},
                    KeyCase{"CtrlLayoutLetterTypesNothing", 0xE9, kCtrl, {}, false},
                    KeyCase{"CtrlPunctuationWithoutCodeTypesNothing", SDLK_SEMICOLON, kCtrl, {}, false},
                    KeyCase{"Ctrl2IsNul", SDLK_2, kCtrl, {0, 0x03}, false},
                    // The keypad is a digit or a cursor key by NumLock, Shift turning it over.
                    KeyCase{"KeypadUp", SDLK_KP_8, kPlain, {0, 0x48}, false},
                    KeyCase{"KeypadDigit", SDLK_KP_8, kNumLock, {}, true},
                    KeyCase{"KeypadShiftedDigit", SDLK_KP_8, kShift, {}, true},
                    KeyCase{"ModifierAloneTypesNothing", SDLK_LSHIFT, kShift, {}, false}),
    [](const testing::TestParamInfo<KeyCase>& info) { return std::string(info.param.name); });

// Printable ASCII maps to itself and -1 means the set has no such character. Position 127 is
// reached only from U+2302, the house sign; the control code U+007F itself gives -1, as does
// U+0007.
TEST(KeymapCodePointToCp437, MapsThePcCharacterSet) {
    const struct {
        uint32_t codePoint;
        int pc;
    } cases[] = {
        {'a', 97}, {' ', 32}, {'~', 126}, {0x00E9, 130}, {0x00A3, 156}, {0x00FC, 129},
        {0x00C7, 128}, {0x00A0, 255}, {0x2302, 127},
        {0x20AC, -1},  // the euro sign came after the PC
        {0x0007, -1}, {0x007F, -1}, {0x00E3, -1},
    };
    // The failing code point is printed in hex to match the way the table writes it.
    for (const auto& c : cases) EXPECT_EQ(CodePointToCp437(c.codePoint), c.pc) << std::hex << c.codePoint;
}

// The euro sign in the middle must vanish without leaving a gap or a substitute and without
// disturbing the characters on either side.
TEST(KeymapUtf8ToCp437, ConvertsTypedTextAndDropsWhatThePcLacks) {
    uint8_t out[16];
    // The input is 9 bytes for 5 characters: a and z take one each, é and £ two, and the euro sign
    // three. With the euro sign dropped, n is 4.
    const size_t n = Utf8ToCp437("a\xC3\xA9\xE2\x82\xAC\xC2\xA3z", out, sizeof out);  // a é € £ z
    EXPECT_EQ(std::vector<uint8_t>(out, out + n), (std::vector<uint8_t>{97, 130, 156, 'z'}));
}

// The input literal is split into pieces because a hex escape takes in every hex digit that
// follows: written together, \xC3b would be read as one number.
TEST(KeymapUtf8ToCp437, SkipsBrokenSequencesAndStopsAtTheLimit) {
    // Three good characters, b, c and d, compete for two places. The b must survive although it
    // stands where the continuation of 0xC3 was expected, and d must not be written.
    uint8_t out[2];
    // A lead byte cut short by plain text, a stray continuation, then more than fits.
    const size_t n = Utf8ToCp437("\xC3" "b\x80" "cd", out, sizeof out);
    EXPECT_EQ(std::vector<uint8_t>(out, out + n), (std::vector<uint8_t>{'b', 'c'}));
}

}  // namespace
