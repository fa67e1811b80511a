/*
 * Exercises frame composition by setting the game's globals, calling the drawing code and reading
 * single pixels back from the back buffer. The number and clock helpers are plain functions,
 * checked from tables. The pointer tests paint known values into the sprite memory first, so that
 * each screen pixel can be traced to one sprite pixel. The composition tests run ComposeFrame
 * whole and recognise text by comparing lit pixels with the font's own shapes. Since the globals
 * and the buffer outlive a table row, each row sets again what it depends on.
 */
#include "graphics/frame.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "graphics/font.h"
#include "graphics/text.h"
#include "image_fixture.h"

using namespace test_images;

namespace {

// Uses the stored length, so a character 0 inside the line would not cut the result short.
std::string Text(const PascalString& s) {
    return std::string(reinterpret_cast<const char*>(s.chars), s.length);
}

PascalString Line(const char* text) {
    PascalString s{};
    for (const char* p = text; *p; ++p) AppendChar(s, static_cast<uint8_t>(*p));
    return s;
}

// Only the lit pixels of the shape are compared, so the text may stand on any picture. A shape
// with no lit pixel gives false, or a blank character would match everywhere. Bit 7 is the
// leftmost pixel.
bool GlyphAt(int column, int row, uint8_t code, uint8_t colour) {
    int lit = 0;
    for (int i = 0; i < 8; ++i)
        for (int j = 0; j < 8; ++j)
            if ((fontShapes[8 * code + i] >> (7 - j)) & 1) {
                ++lit;
                if (At(backBuffer, 8 * column + j, 8 * row + i) != colour) return false;
            }
    return lit > 0;
}

TEST(FrameNumberToText, ShortestDecimal) {
    struct Case {
        int32_t value;
        const char* text;
    } cases[] = {{0, "0"}, {7, "7"}, {100, "100"}, {65535, "65535"}, {-1, "-1"},
                 {INT32_MAX, "2147483647"}, {INT32_MIN, "-2147483648"}};
    for (const Case& c : cases) {
        PascalString s{};
        // Text already in the string shows that NumberToText replaces it: a call that appended
        // would give "x0" for 0.
        AppendChar(s, 'x');
        NumberToText(c.value, s);
        EXPECT_EQ(Text(s), c.text);
    }
}

TEST(FrameElapsedSeconds, CountsAcrossTheMinute) {
    struct Case {
        uint16_t now, stamp, elapsed;
    } cases[] = {{2, 55, 7}, {3, 55, 8}, {17, 10, 7}, {18, 10, 8}, {0, 59, 1}, {59, 0, 59}, {5, 5, 0}};
    for (const Case& c : cases) EXPECT_EQ(ElapsedSeconds(c.now, c.stamp), c.elapsed) << c.now << " " << c.stamp;
}

class FramePointer : public ImageFixture {
protected:
    // Values run from 1 to 199, never the transparent 0. The row width is no multiple of 199, so a
    // sprite drawn one row or one column off gives different values.
    static uint8_t Pattern(int c, int r) { return static_cast<uint8_t>((r * kArrowWidth + c) % 199 + 1); }
    void SetUp() override {
        ImageFixture::SetUp();
        back.Fill(0);
        for (int r = 0; r < kArrowHeight; ++r)
            for (int c = 0; c < kArrowWidth; ++c) red[r * kArrowWidth + c] = Pattern(c, r);
    }
};

TEST_F(FramePointer, ClippedAtEveryEdge) {
    struct Case {
        int16_t x, y;
        // At x 249 there is room for 320 - 249 = 71 columns, so the last is 70; at x -10 the first
        // ten are cut off. The extreme positions would expose 16-bit overflow in the clipping
        // sums.
        int firstColumn, lastColumn, firstRow, lastRow;  // drawn part; last < first draws nothing
    } cases[] = {
        {248, 148, 0, 71, 0, 51}, {249, 148, 0, 70, 0, 51}, {319, 0, 0, 0, 0, 51},  {320, 0, 0, -1, 0, 51},
        {0, 149, 0, 71, 0, 50},   {0, 199, 0, 71, 0, 0},    {0, 200, 0, 71, 0, -1}, {-10, -5, 10, 71, 5, 51},
        {-71, 0, 71, 71, 0, 51},  {-72, 0, 72, 71, 0, 51},  {0, -52, 0, 71, 52, 51}, {-32768, -32768, 1, 0, 1, 0},
        {32767, 32767, 1, 0, 1, 0},
    };
    for (const Case& k : cases) {
        back.Fill(0);
        DrawPointerSprite(arrowRed, k.x, k.y);
        int mismatches = 0;
        for (int y = 0; y < kScreenHeight; ++y) {
            for (int x = 0; x < kScreenWidth; ++x) {
                const int c = x - k.x, r = y - k.y;
                const bool drawn = c >= k.firstColumn && c <= k.lastColumn && r >= k.firstRow && r <= k.lastRow;
                // Pixels outside the visible part must still be 0, so a row that runs over into
                // the next screen line counts as a mismatch too.
                if (At(backBuffer, x, y) != (drawn ? Pattern(c, r) : 0)) ++mismatches;
            }
        }
        EXPECT_EQ(mismatches, 0) << "pointer at " << k.x << "," << k.y;
        // Reading the screen area cannot show a write before or after the buffer; the guards can.
        EXPECT_TRUE(back.GuardsIntact()) << "pointer at " << k.x << "," << k.y;
    }
}

TEST_F(FramePointer, ZeroIsTransparent) {
    back.Fill(kBackground);
    // The hole at column 7, row 5 lands on (17, 25) with the pointer at (10, 20); its right
    // neighbour must still be drawn.
    red[5 * kArrowWidth + 7] = 0;
    DrawPointerSprite(arrowRed, 10, 20);
    EXPECT_EQ(At(backBuffer, 17, 25), kBackground);
    EXPECT_EQ(At(backBuffer, 18, 25), Pattern(8, 5));
}

// Red is 1 and blue 2 everywhere; the local pointer at (0, 0), the peer's at
// (36, 26), so each shows alone in one corner and the overlap shows the top one.
TEST_F(FramePointer, PlayerWhoMayMoveIsOnTop) {
    struct Case {
        uint8_t player;
        uint16_t turn;
        uint8_t local, peer, top;
    } cases[] = {{1, 1, 1, 2, 1}, {1, 2, 1, 2, 2}, {2, 1, 2, 1, 2}, {2, 2, 2, 1, 1}};
    std::memset(red, 1, sizeof red);
    std::memset(blue, 2, sizeof blue);
    peerX = 36;
    peerY = 26;
    for (const Case& c : cases) {
        back.Fill(0);
        localPlayer = c.player;
        turn = c.turn;
        DrawPointers(0, 0);
        EXPECT_EQ(At(backBuffer, 0, 0), c.local) << int(c.player) << "/" << c.turn;
        // The peer's last pixel is 36 + 71 across and 26 + 51 down, beyond the local pointer's end
        // at (71, 51).
        EXPECT_EQ(At(backBuffer, 107, 77), c.peer) << int(c.player) << "/" << c.turn;
        EXPECT_EQ(At(backBuffer, 50, 40), c.top) << int(c.player) << "/" << c.turn;
    }
}

class FrameCompose : public ImageFixture {};

TEST_F(FrameCompose, ColoursAndScoresFollowThePlayerNumber) {
    struct Case {
        uint8_t player;
        uint16_t localScore, peerScore;
        uint8_t typed, received;
    } cases[] = {{1, 100, 1000, 173, 211}, {2, 1000, 100, 211, 173}};
    // The scores swap along with the player number, so the picture must come out the same while
    // local and peer trade places.
    for (const Case& c : cases) {
        localPlayer = c.player;
        localScore = c.localScore;
        peerScore = c.peerScore;
        outgoingLine = Line("A");
        incomingLine = Line("B");
        // A fresh stamp keeps the received line from expiring within this frame.
        incomingStamp = CurrentSecond();
        scene.image()[5 * kScreenWidth + 150] = 42;
        ComposeFrame();
        EXPECT_EQ(At(backBuffer, 150, 5), 42) << "the scene is the picture below";
        EXPECT_TRUE(GlyphAt(0, 24, 'A', c.typed)) << int(c.player);
        EXPECT_TRUE(GlyphAt(0, 0, 'B', c.received)) << int(c.player);
        // Player 1's score is 100 either way: "10" ends row 4, the last "0" wraps.
        EXPECT_TRUE(GlyphAt(38, 4, '1', 173)) << int(c.player);
        EXPECT_TRUE(GlyphAt(39, 4, '0', 173)) << int(c.player);
        EXPECT_TRUE(GlyphAt(0, 5, '0', 173)) << int(c.player);
        // Had the 1000 been drawn here, its last zero would stand in this cell.
        EXPECT_FALSE(GlyphAt(1, 5, '0', 173)) << int(c.player);
        // Player 2's score 1000: "100" ends row 20, "0" wraps to row 21.
        EXPECT_TRUE(GlyphAt(37, 20, '1', 211)) << int(c.player);
        EXPECT_TRUE(GlyphAt(38, 20, '0', 211)) << int(c.player);
        EXPECT_TRUE(GlyphAt(39, 20, '0', 211)) << int(c.player);
        EXPECT_TRUE(GlyphAt(0, 21, '0', 211)) << int(c.player);
    }
    // The cursor rests just after the wrapped zero of player 2's score, which shows that this
    // score is the last text drawn, whichever side is local.
    EXPECT_EQ(textCursor.column, 1);
    EXPECT_EQ(textCursor.row, 21);
}

TEST_F(FrameCompose, WithoutMouseThePointerSitsAtTheCorner) {
    // Values other than zero make the reset visible; without them the checks below would pass even
    // if ComposeFrame left the position alone.
    localX = 50;
    localY = 60;
    buttonCode = 1;
    std::memset(red, 9, sizeof red);
    ComposeFrame();
    EXPECT_EQ(localX, 0);
    EXPECT_EQ(localY, 0);
    EXPECT_EQ(buttonCode, 0);
    EXPECT_EQ(At(backBuffer, 0, 0), 9);
    EXPECT_EQ(At(backBuffer, 71, 51), 9);
    EXPECT_EQ(At(backBuffer, 72, 0), kBackground);
}

// The received line is drawn in the frame where it expires and emptied after.
// The stamp is set relative to the clock; a tick during the frame retries.
TEST_F(FrameCompose, ReceivedLineExpiresAfterEightSeconds) {
    struct Case {
        uint16_t age;
        bool kept;
    } cases[] = {{0, true}, {7, true}, {8, false}, {59, false}};
    for (const Case& c : cases) {
        bool settled = false;
        for (int attempt = 0; attempt < 5 && !settled; ++attempt) {
            back.Fill(kBackground);
            // Filled again on each attempt, because the previous frame may already have emptied
            // it.
            incomingLine = Line("B");
            const uint16_t before = CurrentSecond();
            // Adding 60 before subtracting keeps the value from going negative: at second 3 an age
            // of 8 gives 55. An age of 59 is the largest a stamp can express.
            incomingStamp = static_cast<uint16_t>((before + 60 - c.age) % 60);
            ComposeFrame();
            // If the second changed, the frame may have seen an age one higher than intended,
            // turning 7 into 8, so its result is not used.
            settled = CurrentSecond() == before;
        }
        ASSERT_TRUE(settled);
        EXPECT_TRUE(GlyphAt(0, 0, 'B', 211)) << "age " << c.age;
        EXPECT_EQ(incomingLine.length, c.kept ? 1 : 0) << "age " << c.age;
    }
}

}  // namespace
