#include "graphics/text.h"

#include <gtest/gtest.h>

#include "graphics/font.h"
#include "image_fixture.h"

using namespace test_images;

namespace {

constexpr uint8_t kInk = 173;
constexpr uint8_t kShade = 255;

bool Lit(uint8_t code, int i, int j) {
    return (fontShapes[8 * code + i] >> (7 - j)) & 1;
}

// True when every lit pixel of code, drawn at cell (column, row), has colour.
bool GlyphAt(const uint8_t* image, int column, int row, uint8_t code, uint8_t colour) {
    for (int i = 0; i < 8; ++i)
        for (int j = 0; j < 8; ++j)
            if (Lit(code, i, j) && At(image, 8 * column + j, 8 * row + i) != colour) return false;
    return true;
}

// The first code whose shape satisfies test.
template <typename Test>
int FindCode(Test test) {
    for (int code = 0; code < 128; ++code)
        if (test(static_cast<uint8_t>(code))) return code;
    return -1;
}

PascalString Repeat(uint8_t code, int count) {
    PascalString s{};
    for (int n = 0; n < count; ++n) AppendChar(s, code);
    return s;
}

class TextTest : public ImageFixture {
protected:
    void SetUp() override {
        ImageFixture::SetUp();
        textColour = kInk;
        shadowColour = kShade;
        ASSERT_NE(fontShapes[8 * 'A' + 1], 0);
        ASSERT_NE(fontShapes[8 * 'B' + 1], 0);
    }
};

TEST_F(TextTest, CursorAdvancesAndWraps) {
    struct Case {
        uint16_t column, row;
        int count;
        uint16_t endColumn, endRow;
    } cases[] = {
        {0, 3, 40, 0, 4},      // a full row
        {0, 24, 41, 1, 0},     // off the bottom row back to the top
        {39, 24, 2, 1, 0},     // the last cell, then the first
        {0, 0, 255, 15, 6},    // the longest string
        {5, 7, 0, 5, 7},       // nothing to draw
    };
    for (const Case& c : cases) {
        textCursor = TextCursor{c.column, c.row};
        DrawText(Repeat('A', c.count));
        EXPECT_EQ(textCursor.column, c.endColumn) << c.column << "," << c.row << " +" << c.count;
        EXPECT_EQ(textCursor.row, c.endRow) << c.column << "," << c.row << " +" << c.count;
    }
}

TEST_F(TextTest, WrappedCharactersLandInTheRightCells) {
    PascalString s = Repeat('A', 40);
    AppendChar(s, 'B');
    textCursor = TextCursor{0, 24};
    DrawText(s);
    EXPECT_TRUE(GlyphAt(backBuffer, 39, 24, 'A', kInk));
    EXPECT_TRUE(GlyphAt(backBuffer, 0, 0, 'B', kInk));

    back.Fill(kBackground);
    PascalString two{};
    AppendChar(two, 'A');
    AppendChar(two, 'B');
    textCursor = TextCursor{39, 24};
    DrawText(two);
    EXPECT_TRUE(GlyphAt(backBuffer, 39, 24, 'A', kInk));
    EXPECT_TRUE(GlyphAt(backBuffer, 0, 0, 'B', kInk));
}

TEST_F(TextTest, EmptyStringDrawsNothing) {
    textCursor = TextCursor{10, 10};
    DrawText(PascalString{});
    for (int i = 0; i < kImageBytes; ++i) ASSERT_EQ(backBuffer[i], kBackground);
}

TEST_F(TextTest, ControlCodesAreDrawnAsShapes) {
    bool shaped = false;
    for (int i = 0; i < 8; ++i) shaped = shaped || fontShapes[8 + i] != 0;
    ASSERT_TRUE(shaped) << "code 1 needs a shape";
    PascalString s{};
    AppendChar(s, 1);
    AppendChar(s, 13);
    AppendChar(s, 'A');
    textCursor = TextCursor{0, 2};
    DrawText(s);
    EXPECT_TRUE(GlyphAt(backBuffer, 0, 2, 1, kInk));
    EXPECT_TRUE(GlyphAt(backBuffer, 2, 2, 'A', kInk));
    EXPECT_EQ(textCursor.column, 3);
    EXPECT_EQ(textCursor.row, 2);
}

// Every pixel of the 9 x 9 area a glyph can touch: lit pixels in colour, the
// unlit ones right of, below or below-right of a lit pixel in the shadow, the
// rest left alone.
TEST_F(TextTest, ShadowNeverCoversTheGlyphsOwnPixels) {
    const int x = 100, y = 100;
    for (int code = 0; code < 256; ++code) {
        back.Fill(kBackground);
        DrawGlyph(x, y, kInk, static_cast<uint8_t>(code));
        auto lit = [&](int i, int j) { return i >= 0 && i < 8 && j >= 0 && j < 8 && Lit(code, i, j); };
        for (int i = -1; i <= 9; ++i) {
            for (int j = -1; j <= 9; ++j) {
                uint8_t expected = kBackground;
                if (lit(i, j)) expected = kInk;
                else if (lit(i, j - 1) || lit(i - 1, j) || lit(i - 1, j - 1)) expected = kShade;
                ASSERT_EQ(At(backBuffer, x + j, y + i), expected) << "code " << code << " at " << j << "," << i;
            }
        }
    }
}

TEST_F(TextTest, LaterGlyphWinsOverEarlierShadow) {
    const int bottomLit = FindCode([](uint8_t c) { return fontShapes[8 * c + 7] != 0; });
    const int topLit = FindCode([](uint8_t c) { return fontShapes[8 * c] != 0; });
    ASSERT_NE(bottomLit, -1);
    ASSERT_NE(topLit, -1);
    // The lower glyph first: the upper one's shadow row then covers its top row.
    DrawGlyph(0, 8, kInk, static_cast<uint8_t>(topLit));
    DrawGlyph(0, 0, kInk, static_cast<uint8_t>(bottomLit));
    for (int j = 0; j < 8; ++j) {
        if (Lit(bottomLit, 7, j) || (j > 0 && Lit(bottomLit, 7, j - 1))) {
            EXPECT_EQ(At(backBuffer, j, 8), kShade) << j;
        } else if (Lit(topLit, 0, j)) {
            EXPECT_EQ(At(backBuffer, j, 8), kInk) << j;
        }
    }
    // In the other order the lower glyph's lit pixels win.
    back.Fill(kBackground);
    DrawGlyph(0, 0, kInk, static_cast<uint8_t>(bottomLit));
    DrawGlyph(0, 8, kInk, static_cast<uint8_t>(topLit));
    EXPECT_TRUE(GlyphAt(backBuffer, 0, 1, static_cast<uint8_t>(topLit), kInk));
}

TEST_F(TextTest, ShadowsPastTheRightAndBottomEdgesAreDropped) {
    const int rightLit = FindCode([](uint8_t c) {
        for (int i = 0; i < 8; ++i)
            if (fontShapes[8 * c + i] & 1) return true;
        return false;
    });
    const int bottomLit = FindCode([](uint8_t c) { return fontShapes[8 * c + 7] != 0; });
    ASSERT_NE(rightLit, -1);
    ASSERT_NE(bottomLit, -1);

    // Column 39: a shadow at x = 320 would land at the start of the next row.
    DrawGlyph(312, 80, kInk, static_cast<uint8_t>(rightLit));
    EXPECT_TRUE(GlyphAt(backBuffer, 39, 10, static_cast<uint8_t>(rightLit), kInk));
    for (int y = 80; y <= 90; ++y) EXPECT_EQ(At(backBuffer, 0, y), kBackground) << y;

    // Row 24, and the corner cell: the shadow row y = 200 lies past the image.
    DrawGlyph(0, 192, kInk, static_cast<uint8_t>(bottomLit));
    DrawGlyph(312, 192, kInk, static_cast<uint8_t>(bottomLit));
    DrawGlyph(312, 192, kInk, static_cast<uint8_t>(rightLit));
    EXPECT_TRUE(GlyphAt(backBuffer, 39, 24, static_cast<uint8_t>(rightLit), kInk));
    PutPixel(320, 0, kInk);
    PutPixel(0, 200, kInk);
    PutPixel(65535, 65535, kInk);
    EXPECT_EQ(At(backBuffer, 0, 1), kBackground);
    // The fixture checks the guard bytes behind backBuffer.
}

}  // namespace
