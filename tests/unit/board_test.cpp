/*
 * Checks the board's rules by setting the game state, calling TryLocalMove or PlaceMark, and
 * looking at the cells, the scene image and the bytes logged at the port. The click tests cover
 * who may move and where, and the messages a move sends. The direct PlaceMark tests cover marks of
 * either player: lines, scores, emptying and refusal. The cases of a table share one set of
 * globals, so each begins with Fresh.
 */
#include "game/board.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "image_fixture.h"
#include "link/serial.h"
#include "platform/testing.h"

using namespace test_images;

namespace {

using Bytes = std::vector<uint8_t>;

// COM1 with no host line behind it: what the rules send is recorded.
class BoardTest : public ImageFixture {
protected:
    void SetUp() override {
        Fresh();
        ResetPortSpace();
        OpenLink(LinkSettings{'1', "9600", 'N', '8', '1'});
        // Logging starts again after OpenLink, so Sent() begins with what the test itself causes.
        LogPortWrites(true);
    }
    // gtest calls only this override, so the base TearDown must be called here. Logging stops
    // before CloseLink, which keeps closing the line out of the log.
    void TearDown() override {
        LogPortWrites(false);
        CloseLink();
        ImageFixture::TearDown();
    }
    // Runs from SetUp and again before each table case. A case compares Sent() with its own bytes
    // alone, so the log restarts with the rest of the state.
    void Fresh() {
        ImageFixture::SetUp();
        // Different fills for the two sprites let one scene pixel tell which was drawn.
        std::memset(square, 7, sizeof square);
        std::memset(circle, 8, sizeof circle);
        // Settled with a peer that holds this machine's token: local moves are the rules' alone.
        roleState = RoleState::Settled;
        peerToken = 0x2121;
        quietPointers = 2;
        LogPortWrites(true);
    }
    static Bytes Sent() {
        return Bytes(LoggedLineBytes(), LoggedLineBytes() + LoggedLineByteCount());
    }
    // Changes the cells without drawing them, so SceneIsBoard() stays true until a mark is
    // painted.
    static void Set(const char* cells) {  // nine digits, index column * 3 + row
        for (int i = 0; i < 9; ++i) board.cells[i] = static_cast<uint8_t>(cells[i] - '0');
    }
    static bool SceneIsBoard() { return std::memcmp(sceneBuffer, boardImage, kImageBytes) == 0; }
    static int MarkedCells() {
        int n = 0;
        for (uint8_t cell : board.cells) n += cell != 0;
        return n;
    }
};

TEST_F(BoardTest, ClickPlacesOnlyInsideAHotArea) {
    // Columns repeat every 101 pixels and rows every 72; a hot area spans offsets 7..78 across and
    // 0..51 down. So 179,123 has offsets 78,51 in column 1, row 1, which is cell 1 * 3 + 1 = 4,
    // while 180 is one too far. At y = -10 the division truncates to row 0.
    struct Case {
        int16_t x, y;
        uint16_t button;
        int cell;  // -1: no move
    } cases[] = {
        {7, 0, 1, 0},     {78, 51, 1, 0},  {6, 0, 1, -1},    {79, 0, 1, -1},   {7, 52, 1, -1},
        {108, 72, 1, 4},  {107, 72, 1, -1}, {180, 72, 1, -1}, {179, 123, 1, 4}, {179, 124, 1, -1},
        {209, 144, 1, 8}, {280, 195, 1, 8}, {281, 195, 1, -1}, {40, 196, 1, -1},
        {310, 0, 1, -1},  {319, 51, 1, -1}, {300, 10, 1, -1},  // x 300..319: the fourth column does not exist
        {40, 20, 2, -1},  {40, 20, 0, -1},                     // right button (also with left), no button
        {40, 216, 1, -1}, {40, -80, 1, -1}, {-60, 20, 1, -1},  // outside the screen: never past the board
        {40, -10, 1, 0},                                       // a little above: still row 0, as the division has it
    };
    for (const Case& c : cases) {
        Fresh();
        localX = c.x;
        localY = c.y;
        buttonCode = c.button;
        TryLocalMove();
        const std::string where = std::to_string(c.x) + "," + std::to_string(c.y) + " b" + std::to_string(c.button);
        if (c.cell < 0) {
            EXPECT_EQ(MarkedCells(), 0) << where;
            EXPECT_EQ(turn, 1) << where;
            EXPECT_TRUE(SceneIsBoard()) << where;
            EXPECT_EQ(Sent(), Bytes{}) << where;
        } else {
            EXPECT_EQ(board.cells[c.cell], 1) << where;
            EXPECT_EQ(MarkedCells(), 1) << where;
            EXPECT_EQ(turn, 2) << where;
            // Column, row and player are each sent as 32 plus their value: cell 8 gives 34, 34,
            // and player 1 gives 33.
            const uint8_t column = static_cast<uint8_t>(32 + c.cell / 3), row = static_cast<uint8_t>(32 + c.cell % 3);
            EXPECT_EQ(Sent(), (Bytes{26, column, row, 33, 13, 25})) << where;
        }
    }
}

TEST_F(BoardTest, NoMoveOutOfTurnOrOnAnOccupiedCell) {
    localX = 108;
    localY = 72;
    buttonCode = 1;
    turn = 2;
    TryLocalMove();
    EXPECT_EQ(MarkedCells(), 0);

    // Now the turn is right but the cell is taken. The empty log at the end covers both attempts.
    turn = 1;
    board.cells[4] = 2;
    TryLocalMove();
    EXPECT_EQ(board.cells[4], 2);
    EXPECT_EQ(MarkedCells(), 1);
    EXPECT_EQ(turn, 1);
    EXPECT_EQ(Sent(), Bytes{});
}

// The peer hears of the move first, of the win next, of its turn last.
TEST_F(BoardTest, WinningClickSendsMoveWinTurn) {
    // Cells 1, 2, 4, 7 and 8 are set, and the click at 40,20 adds cell 0, completing a line.
    Set("011010011");
    localX = 40;
    localY = 20;
    buttonCode = 1;
    TryLocalMove();
    EXPECT_EQ(Sent(), (Bytes{26, 32, 32, 33, 13, 27, 25}));
    EXPECT_EQ(localScore, 1);
    EXPECT_EQ(turn, 2);
    EXPECT_EQ(MarkedCells(), 0);
    EXPECT_TRUE(SceneIsBoard());
}

TEST_F(BoardTest, LocalMoveAsPlayerTwoDrawsTheCircle) {
    // The turn stays at 1 from the fixture and the move is still allowed: 1 means this machine may
    // move, whichever player it is.
    localPlayer = 2;
    localX = 108;
    localY = 72;
    buttonCode = 1;
    TryLocalMove();
    EXPECT_EQ(board.cells[4], 2);
    EXPECT_EQ(At(sceneBuffer, 111, 71), 8);  // circle's top-left at full size
    // The square would have covered this pixel, so background here shows that only the circle was
    // painted.
    EXPECT_EQ(At(sceneBuffer, 108, 69), kBackground);
}

TEST_F(BoardTest, LinesAndFullBoards) {
    // In the first case cell 0 completes both 0, 1, 2 and 0, 4, 8, yet the score rises by one
    // only. A line by the peer's mark neither scores, empties the board nor sends 27. PlaceMark
    // also takes an occupied cell, unlike a click.
    struct Case {
        const char* name;
        uint8_t player;           // localPlayer
        const char* before;       // cells before the mark
        uint16_t column, row, mark;
        uint16_t scoreBefore, scoreAfter;
        bool emptied, won;
    } cases[] = {
        {"column and diagonal at once", 1, "011010011", 0, 0, 1, 3, 4, true, true},
        {"column", 2, "220000000", 0, 2, 2, 0, 1, true, true},
        {"anti-diagonal", 1, "000010100", 0, 2, 1, 0, 1, true, true},
        {"peer's line is scored on the peer", 1, "220000000", 0, 2, 2, 0, 0, false, false},
        {"score wraps", 1, "110000000", 0, 2, 1, 65535, 0, true, true},
        {"ninth mark with a line", 1, "112121022", 2, 0, 1, 0, 1, true, true},
        {"ninth mark without a line", 1, "112221120", 2, 2, 1, 0, 0, true, false},
        {"peer's mark overwrites", 1, "100000000", 0, 0, 2, 0, 0, false, false},
    };
    for (const Case& c : cases) {
        Fresh();
        localPlayer = c.player;
        localScore = c.scoreBefore;
        Set(c.before);
        PlaceMark(c.column, c.row, c.mark);
        EXPECT_EQ(localScore, c.scoreAfter) << c.name;
        EXPECT_EQ(peerScore, 0) << c.name;
        EXPECT_EQ(Sent(), c.won ? Bytes{27} : Bytes{}) << c.name;
        if (c.emptied) {
            EXPECT_EQ(MarkedCells(), 0) << c.name;
            EXPECT_TRUE(SceneIsBoard()) << c.name;
        } else {
            EXPECT_EQ(board.cells[c.column * 3 + c.row], c.mark) << c.name;
            EXPECT_FALSE(SceneIsBoard()) << c.name;
        }
    }
}

TEST_F(BoardTest, MovesOffTheBoardAreRefused) {
    // Column and row need their own checks: 0,3 would give index 3, a real cell. Player 257 must
    // be refused before narrowing, since its low byte is 1.
    struct Case {
        uint16_t column, row, player;
    } cases[] = {{3, 0, 1}, {0, 3, 2}, {65535, 0, 1}, {0, 65535, 1}, {1, 1, 0}, {1, 1, 3}, {1, 1, 257}};
    for (const Case& c : cases) {
        Fresh();
        Set("120000000");
        PlaceMark(c.column, c.row, c.player);
        EXPECT_EQ(board.cells[0], 1);
        EXPECT_EQ(board.cells[1], 2);
        EXPECT_EQ(MarkedCells(), 2) << c.column << "," << c.row << " p" << c.player;
        EXPECT_TRUE(SceneIsBoard()) << c.column << "," << c.row << " p" << c.player;
        EXPECT_EQ(Sent(), Bytes{});
    }
}

}  // namespace
