// The computer's choice of a cell, over the whole game tree and over boards no fair game reaches.
#include <gtest/gtest.h>

#include <string>

#include "computer/decide.h"

namespace {
std::string Show(const Board& board) {
    std::string text;
    for (int row = 0; row < 3; ++row) {
        for (int column = 0; column < 3; ++column) text += ".XO?"[std::min<int>(board.cells[column * 3 + row], 3)];
        text += row < 2 ? "/" : "";
    }
    return text;
}

// Walks every game in which perfect plays any of its best cells and the other side any free
// cell (or, with bothPerfect, any of its best cells too); the outcomes seen go to the counts.
struct Outcomes {
    long perfectWins = 0, draws = 0, perfectLosses = 0;
    std::string firstLoss;
};

void Walk(Board& board, uint8_t mover, uint8_t perfect, bool bothPerfect, Outcomes& seen) {
    uint16_t choices = 0;
    if (mover == perfect || bothPerfect) {
        choices = BestCells(board, mover);
    } else {
        for (int cell = 0; cell < 9; ++cell) choices |= static_cast<uint16_t>((board.cells[cell] == 0) << cell);
    }
    ASSERT_NE(choices, 0) << Show(board);
    for (int cell = 0; cell < 9; ++cell) {
        if (!((choices >> cell) & 1)) continue;
        ASSERT_EQ(board.cells[cell], 0) << Show(board) << " cell " << cell;
        board.cells[cell] = mover;
        bool full = true;
        for (uint8_t c : board.cells) full = full && c != 0;
        if (HasLine(board, mover)) {
            if (mover == perfect) ++seen.perfectWins;
            else if (++seen.perfectLosses == 1) seen.firstLoss = Show(board);
        } else if (full) {
            ++seen.draws;
        } else {
            Walk(board, static_cast<uint8_t>(3 - mover), perfect, bothPerfect, seen);
        }
        board.cells[cell] = 0;
    }
}

TEST(Decide, PerfectLosesToNoSequenceOfMovesFromEitherRole) {
    for (uint8_t perfect = 1; perfect <= 2; ++perfect) {
        Board board{};
        Outcomes seen;
        Walk(board, 1, perfect, false, seen);
        EXPECT_EQ(seen.perfectLosses, 0) << "player " << int(perfect) << " lost in " << seen.firstLoss;
        // The walk reached real games, won and drawn.
        EXPECT_GT(seen.perfectWins, 0);
        EXPECT_GT(seen.draws, 0);
    }
}

TEST(Decide, TwoPerfectPlayersAlwaysFillTheBoard) {
    Board board{};
    Outcomes seen;
    Walk(board, 1, 1, true, seen);
    EXPECT_EQ(seen.perfectWins, 0);
    EXPECT_EQ(seen.perfectLosses, 0) << seen.firstLoss;
    EXPECT_GT(seen.draws, 1);  // more than one way: games differ
}

TEST(Decide, PerfectTakesTheSoonestWinAndOtherwiseBlocks) {
    struct Case {
        const char* board;  // rows top to bottom, X player 1, O player 2
        uint8_t me;
        uint16_t best;  // bit column * 3 + row
    } const cases[] = {
        // X has two ways to win now and one slower fork; only the wins count.
        {"XX./OO./...", 1, 1 << 6},
        // O must stop X's column; any other cell loses at once.
        {"X.O/X../...", 2, 1 << 2},
        // O to move after X took a corner: only the centre holds the draw.
        {"X../.../...", 2, 1 << 4},
    };
    for (const Case& c : cases) {
        Board board{};
        for (int row = 0; row < 3; ++row) {
            for (int column = 0; column < 3; ++column) {
                const char mark = c.board[row * 4 + column];
                board.cells[column * 3 + row] = mark == 'X' ? 1 : mark == 'O' ? 2 : 0;
            }
        }
        EXPECT_EQ(BestCells(board, c.me), c.best) << c.board;
    }
}

// Boards a misbehaving peer can leave: any marks in any number, lines already made,
// bytes that are no player. Every level still gives a free cell, and -1 only when none is.
TEST(Decide, EveryLevelGivesAFreeCellOnAnyBoard) {
    Dice boards{99};
    for (int round = 0; round < 20000; ++round) {
        Board board{};
        for (uint8_t& cell : board.cells) {
            const uint32_t r = Roll(boards, 10);
            cell = r < 4 ? 0 : r < 7 ? 1 : r < 9 ? 2 : static_cast<uint8_t>(3 + Roll(boards, 250));
        }
        bool anyFree = false;
        for (uint8_t c : board.cells) anyFree = anyFree || c == 0;
        for (Level level : {Level::Easy, Level::Normal, Level::Perfect}) {
            for (uint8_t me : {uint8_t{1}, uint8_t{2}}) {
                Dice dice{static_cast<uint32_t>(round + 1)};
                const int8_t cell = ChooseCell(board, me, level, dice);
                if (!anyFree) {
                    EXPECT_EQ(cell, -1) << Show(board);
                    continue;
                }
                ASSERT_GE(cell, 0) << Show(board);
                ASSERT_LT(cell, 9);
                EXPECT_EQ(board.cells[cell], 0) << Show(board) << " level " << int(level);
            }
        }
    }
}

TEST(Decide, PerfectGamesDifferFromSeedToSeed) {
    std::string first;
    bool differ = false;
    for (uint32_t seed = 1; seed <= 20 && !differ; ++seed) {
        Dice dice{seed};
        Board board{};
        std::string moves;
        for (int move = 0; move < 9; ++move) {
            const uint8_t mover = static_cast<uint8_t>(move % 2 + 1);
            const int8_t cell = ChooseCell(board, mover, Level::Perfect, dice);
            board.cells[cell] = mover;
            moves += static_cast<char>('0' + cell);
        }
        if (seed == 1) first = moves;
        else differ = moves != first;
    }
    EXPECT_TRUE(differ);
}
}  // namespace
