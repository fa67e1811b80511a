// Plays each level of the computer against a player who picks any free cell and against
// the perfect player, many thousands of games from each side, and prints the record as
// the README's table: computer_levels [GAMES] [SEED].
#include <cstdio>
#include <cstdlib>

#include "computer/decide.h"

namespace {
// Tallies complete games for every pairing of level, opponent and side. main passes one Dice
// through all of them, so each row of the table carries on the random sequence where the previous
// row left it. PlayGame alternates the two sides on a fresh board and hands back the winner, which
// main counts from the computer's point of view. SolveAllPositions runs once, before the first
// ChooseCell.
enum class Opponent { Random, Perfect };

// Gathers the free cells first, so one roll serves as an index among them: with cells 0, 4 and 8
// free, count is 3 and index 1 gives cell 4. A full board gives -1, which PlayGame never meets
// because it stops after nine moves.
int8_t AnyFreeCell(const Board& board, Dice& dice) {
    int free[9];
    int count = 0;
    for (int cell = 0; cell < 9; ++cell) {
        if (board.cells[cell] == 0) free[count++] = cell;
    }
    return count ? static_cast<int8_t>(free[Roll(dice, static_cast<uint32_t>(count))]) : -1;
}

// The player (1 or 2) who made a line, or 0 for a full board.
int PlayGame(Level level, uint8_t computer, Opponent opponent, Dice& dice) {
    Board board{};
    for (int moves = 0; moves < 9; ++moves) {
        // Even moves belong to player 1, so player 1 opens.
        const uint8_t mover = static_cast<uint8_t>(moves % 2 + 1);
        int8_t cell;
        if (mover == computer) cell = ChooseCell(board, mover, level, dice);
        else if (opponent == Opponent::Perfect) cell = ChooseCell(board, mover, Level::Perfect, dice);
        else cell = AnyFreeCell(board, dice);
        board.cells[cell] = mover;
        // Only the side that just moved can have completed a line.
        if (HasLine(board, mover)) return mover;
    }
    return 0;
}

// Needs a non-zero whole, which main ensures; 1 of 3 gives "33.3 %".
const char* Percent(long part, long whole, char (&text)[16]) {
    std::snprintf(text, sizeof text, "%.1f %%", 100.0 * static_cast<double>(part) / static_cast<double>(whole));
    return text;
}
}  // namespace

int main(int argc, char** argv) {
    const long games = argc > 1 ? std::atol(argv[1]) : 100000;
    Dice dice{argc > 2 ? static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10)) : 20261223u};
    // atol yields 0 for text that is not a number, so that also ends here.
    if (games <= 0 || dice.state == 0) {
        std::fprintf(stderr, "usage: computer_levels [GAMES >= 1] [SEED >= 1]\n");
        return 1;
    }
    SolveAllPositions();
    struct {
        Level level;
        const char* name;
    } const levels[] = {{Level::Easy, "easy"}, {Level::Normal, "normal"}, {Level::Perfect, "perfect"}};
    struct {
        Opponent opponent;
        const char* name;
    } const opponents[] = {{Opponent::Random, "any free cell"}, {Opponent::Perfect, "perfect"}};
    std::printf("%ld games in each row; the computer's wins, draws and losses.\n\n", games);
    std::printf("| level | against | moves | wins | draws | losses |\n|---|---|---|---|---|---|\n");
    for (const auto& level : levels) {
        for (const auto& opponent : opponents) {
            for (uint8_t computer = 1; computer <= 2; ++computer) {
                long won = 0, drawn = 0, lost = 0;
                for (long game = 0; game < games; ++game) {
                    const int winner = PlayGame(level.level, computer, opponent.opponent, dice);
                    if (winner == computer) ++won;
                    else if (winner == 0) ++drawn;
                    else ++lost;
                }
                // One buffer per figure, since all three strings must exist together when printf
                // reads them.
                char w[16], d[16], l[16];
                std::printf("| %s | %s | %s | %s | %s | %s |\n", level.name, opponent.name,
                            computer == 1 ? "first" : "second", Percent(won, games, w), Percent(drawn, games, d),
                            Percent(lost, games, l));
            }
        }
    }
    return 0;
}
