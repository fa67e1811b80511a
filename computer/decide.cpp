#include "computer/decide.h"

namespace {
constexpr int kPositions = 19683;  // 3^9: each cell empty, 1 or 2
constexpr int8_t kUnknown = -128;

// The worth of each position to the player about to move (index 0 for player 1, 1 for
// player 2): 10 + the cells left free after his soonest win, the negative for the latest
// loss, 0 for a draw. kUnknown until worked out. Written by Worth alone.
int8_t worth[2][kPositions];
// Set once worth holds every position. Written by SolveAllPositions.
bool solved = false;

constexpr uint8_t kLines[8][3] = {{0, 3, 6}, {1, 4, 7}, {2, 5, 8}, {0, 1, 2},
                                  {3, 4, 5}, {6, 7, 8}, {0, 4, 8}, {6, 4, 2}};

int IndexOf(const Board& board) {
    int index = 0;
    for (int cell = 8; cell >= 0; --cell) index = index * 3 + (board.cells[cell] <= 2 ? board.cells[cell] : 0);
    return index;
}

int FreeCells(const Board& board) {
    int count = 0;
    for (uint8_t cell : board.cells) count += cell == 0;
    return count;
}

uint8_t Other(uint8_t player) {
    return player == 1 ? 2 : 1;
}

int8_t Worth(const Board& board, uint8_t mover);

// What putting mover's mark into the free cell is worth to him.
int8_t MoveWorth(Board board, int cell, uint8_t mover) {
    board.cells[cell] = mover;
    const int8_t left = static_cast<int8_t>(FreeCells(board));
    if (HasLine(board, mover)) return static_cast<int8_t>(10 + left);
    // A line the other player already had (a board no fair game reaches) counts as lost.
    if (HasLine(board, Other(mover))) return static_cast<int8_t>(-(10 + left));
    if (left == 0) return 0;
    return static_cast<int8_t>(-Worth(board, Other(mover)));
}

int8_t Worth(const Board& board, uint8_t mover) {
    int8_t& known = worth[mover - 1][IndexOf(board)];
    if (known != kUnknown) return known;
    int8_t best = kUnknown;
    for (int cell = 0; cell < 9; ++cell) {
        if (board.cells[cell] != 0) continue;
        const int8_t w = MoveWorth(board, cell, mover);
        if (w > best) best = w;
    }
    known = best == kUnknown ? 0 : best;
    return known;
}

uint8_t Normalised(uint8_t me) {
    return me == 2 ? 2 : 1;
}

// The free cells where mover's mark completes a line of his.
uint16_t WinningCells(const Board& board, uint8_t mover) {
    uint16_t cells = 0;
    for (int cell = 0; cell < 9; ++cell) {
        if (board.cells[cell] != 0) continue;
        Board after = board;
        after.cells[cell] = mover;
        if (HasLine(after, mover)) cells |= static_cast<uint16_t>(1u << cell);
    }
    return cells;
}

uint16_t FreeMask(const Board& board) {
    uint16_t cells = 0;
    for (int cell = 0; cell < 9; ++cell) {
        if (board.cells[cell] == 0) cells |= static_cast<uint16_t>(1u << cell);
    }
    return cells;
}

int8_t PickFrom(uint16_t cells, Dice& dice) {
    int count = 0;
    for (int cell = 0; cell < 9; ++cell) count += (cells >> cell) & 1;
    if (count == 0) return -1;
    uint32_t pick = Roll(dice, static_cast<uint32_t>(count));
    for (int cell = 0; cell < 9; ++cell) {
        if (!((cells >> cell) & 1)) continue;
        if (pick == 0) return static_cast<int8_t>(cell);
        --pick;
    }
    return -1;
}

// Chance out of 100 of each level's habits.
struct Habits {
    uint8_t takesWin;   // completes its own line when it can
    uint8_t blocks;     // stops the other player's line when it must
    uint8_t plansWell;  // otherwise plays the perfect move rather than any free cell
};

Habits HabitsOf(Level level) {
    switch (level) {
        case Level::Easy: return Habits{50, 20, 0};
        case Level::Normal: return Habits{100, 100, 60};
        case Level::Perfect: break;  // plays only perfect moves, never by habit
    }
    return Habits{100, 100, 100};
}
}  // namespace

bool HasLine(const Board& board, uint8_t player) {
    for (const auto& line : kLines) {
        if (board.cells[line[0]] == player && board.cells[line[1]] == player && board.cells[line[2]] == player)
            return true;
    }
    return false;
}

uint32_t Roll(Dice& dice, uint32_t n) {
    uint32_t x = dice.state ? dice.state : 0x9E3779B9u;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    dice.state = x;
    // The multiply-shift keeps the draw even enough for n <= 100 and needs no division.
    return static_cast<uint32_t>((static_cast<uint64_t>(x) * n) >> 32);
}

void SolveAllPositions() {
    if (solved) return;
    for (auto& side : worth) {
        for (int8_t& w : side) w = kUnknown;
    }
    Board board{};
    for (int index = 0; index < kPositions; ++index) {
        int rest = index;
        for (uint8_t& cell : board.cells) {
            cell = static_cast<uint8_t>(rest % 3);
            rest /= 3;
        }
        Worth(board, 1);
        Worth(board, 2);
    }
    solved = true;
}

uint16_t BestCells(const Board& board, uint8_t me) {
    SolveAllPositions();
    me = Normalised(me);
    Board clean = board;
    for (uint8_t& cell : clean.cells) cell = cell <= 2 ? cell : 0;
    int8_t best = kUnknown;
    uint16_t cells = 0;
    for (int cell = 0; cell < 9; ++cell) {
        if (board.cells[cell] != 0) continue;
        const int8_t w = MoveWorth(clean, cell, me);
        if (w > best) {
            best = w;
            cells = 0;
        }
        if (w == best) cells |= static_cast<uint16_t>(1u << cell);
    }
    return cells;
}

int8_t ChooseCell(const Board& board, uint8_t me, Level level, Dice& dice) {
    me = Normalised(me);
    const uint16_t free = FreeMask(board);
    if (free == 0) return -1;
    if (level == Level::Perfect) return PickFrom(BestCells(board, me), dice);
    const Habits habits = HabitsOf(level);
    const uint16_t wins = WinningCells(board, me);
    if (wins && Roll(dice, 100) < habits.takesWin) return PickFrom(wins, dice);
    const uint16_t threats = WinningCells(board, Other(me));
    if (threats && Roll(dice, 100) < habits.blocks) return PickFrom(threats, dice);
    if (Roll(dice, 100) < habits.plansWell) return PickFrom(BestCells(board, me), dice);
    return PickFrom(free, dice);
}
