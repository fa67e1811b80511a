// The computer player's decision, at each level, over positions of every stage of a game.
#include <benchmark/benchmark.h>

#include "computer/decide.h"

namespace {
// Boards of 0..8 marks from games the perfect player played against itself.
struct Positions {
    Board boards[64];
    uint8_t movers[64];
};

Positions MakePositions() {
    Positions p{};
    Dice dice{12345};
    int n = 0;
    while (n < 64) {
        Board board{};
        for (int moves = 0; moves < 9 && n < 64; ++moves) {
            const uint8_t mover = static_cast<uint8_t>(moves % 2 + 1);
            p.boards[n] = board;
            p.movers[n] = mover;
            ++n;
            board.cells[ChooseCell(board, mover, Level::Perfect, dice)] = mover;
        }
    }
    return p;
}

void BM_ChooseCell(benchmark::State& state) {
    SolveAllPositions();
    static const Positions positions = MakePositions();
    const Level level = static_cast<Level>(state.range(0));
    Dice dice{777};
    int i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(ChooseCell(positions.boards[i], positions.movers[i], level, dice));
        i = (i + 1) % 64;
    }
}
BENCHMARK(BM_ChooseCell)->Arg(static_cast<int>(Level::Easy))->Arg(static_cast<int>(Level::Normal))
    ->Arg(static_cast<int>(Level::Perfect));
}  // namespace
