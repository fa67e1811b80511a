#include "graphics/font.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cstring>

namespace {

const uint8_t* Shape(int code) { return fontShapes + 8 * code; }

struct KnownShape {
    int code;
    std::array<uint8_t, 8> rows;
};

// A code shifted by one, a font of another set, or rows stored bottom first
// all break at least one of these.
TEST(FontTest, KnownShapes) {
    const KnownShape cases[] = {
        {1, {0x7e, 0x81, 0xa5, 0x81, 0xbd, 0x99, 0x81, 0x7e}},
        {65, {0x30, 0x78, 0xcc, 0xcc, 0xfc, 0xcc, 0xcc, 0x00}},   // A
        {98, {0xe0, 0x60, 0x60, 0x7c, 0x66, 0x66, 0xdc, 0x00}},   // b, with its serif
        {179, {0x18, 0x18, 0x18, 0x18, 0x18, 0x18, 0x18, 0x18}},  // vertical line
        {196, {0x00, 0x00, 0x00, 0x00, 0xff, 0x00, 0x00, 0x00}},  // horizontal line
        {219, {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}},  // full block
    };
    for (const KnownShape& c : cases) {
        EXPECT_EQ(0, std::memcmp(Shape(c.code), c.rows.data(), 8)) << "code " << c.code;
    }
}

TEST(FontTest, AccentedLetterIsItsLetterWithAnAccentAbove) {
    const uint8_t* e = Shape('e');
    const uint8_t* eAcute = Shape(130);
    int accentPixels = 0;
    for (int row = 0; row < 8; ++row) {
        if (e[row] != 0) {
            EXPECT_EQ(e[row], eAcute[row]) << "row " << row;
        } else if (row < 2) {
            accentPixels += std::popcount(eAcute[row]);
        } else {
            EXPECT_EQ(0, eAcute[row]) << "row " << row;
        }
    }
    EXPECT_GT(accentPixels, 0);
}

TEST(FontTest, UpperCodesHaveShapes) {
    const int codes[] = {128, 129, 142, 156, 164, 176, 177, 178, 201, 224, 227, 241, 254};
    for (int code : codes) {
        bool lit = false;
        for (int row = 0; row < 8; ++row) lit = lit || Shape(code)[row] != 0;
        EXPECT_TRUE(lit) << "code " << code;
    }
    // The three shades get denser in turn.
    int pixels[3] = {};
    for (int shade = 0; shade < 3; ++shade) {
        for (int row = 0; row < 8; ++row) pixels[shade] += std::popcount(Shape(176 + shade)[row]);
    }
    EXPECT_LT(pixels[0], pixels[1]);
    EXPECT_LT(pixels[1], pixels[2]);
}

}  // namespace
