// Two real programs whose players hold the button over the board from the very start:
// one clicks before the cable is even plugged in, or both move in the first second the
// link is up. Whatever the random tokens, the game goes on: the two never both wait.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "cable.h"
#include "fault_support.h"

namespace {

constexpr int kTrials = 10;
constexpr int kMovesEach = 2;

// Each player sweeps the nine cells with the left button held, so a move is made in
// the first pass that allows one, on whatever cell is empty under the pointer.
Point Sweep(int end, int step) {
    const int cell = (step + 4 * end) % 9;
    return CellPoint(cell / 3, cell % 3);
}

TEST(EarlyMoves, NeverLeaveBothMachinesWaiting) {
    int stuck = 0;
    std::string stuckWires;
    for (int trial = 0; trial < kTrials; ++trial) {
        const bool clickBeforeTheCable = trial % 2 == 0;
        Cable cable(Cable::Kind::Tcp);
        Player players[2];
        for (int e = 0; e < 2; ++e) players[e].Start(cable.Setting(e));
        // End 1 listens: what it sends before the cable is plugged in reaches nobody.
        players[1].Say(Sweep(1, 0), 1);
        players[0].Say(Sweep(0, 0), clickBeforeTheCable ? 0 : 1);
        if (clickBeforeTheCable) std::this_thread::sleep_for(std::chrono::milliseconds(700));
        cable.Connect();

        std::string problem;
        // The listener's wire may begin in the middle of a frame (it was sending when the cable
        // was plugged in), so its moves are counted as they stand on the wire.
        auto moves = [&](int end) {
            const std::vector<uint8_t> wire = cable.Sent(end);
            int n = 0;
            for (size_t i = 0; i + 4 < wire.size(); ++i)
                n += wire[i] == 26 && wire[i + 1] >= 32 && wire[i + 1] <= 34 && wire[i + 2] >= 32 && wire[i + 2] <= 34 &&
                     wire[i + 3] >= 33 && wire[i + 3] <= 34 && wire[i + 4] == 13;
            return n;
        };
        int step = 1;
        const bool playedOn = WaitUntil(
            [&] {
                // After an early click, the other player waits until his side has the token,
                // as a careful player would: the move that went nowhere must not cost the game.
                const bool careful = clickBeforeTheCable && !StoppedAsking(MessagesSent(cable, 0, problem));
                players[0].Say(Sweep(0, step), careful ? 0 : 1);
                players[1].Say(Sweep(1, step), 1);
                ++step;
                return moves(0) >= kMovesEach && moves(1) >= kMovesEach;
            },
            20);
        if (!playedOn) {
            ++stuck;
            for (int e = 0; e < 2; ++e) {
                stuckWires += "\ntrial " + std::to_string(trial) + " end " + std::to_string(e) + ":";
                const std::vector<uint8_t> wire = cable.Sent(e);
                for (size_t i = wire.size() > 400 ? wire.size() - 400 : 0; i < wire.size(); ++i)
                    stuckWires += " " + std::to_string(wire[i]);
            }
        }
        EXPECT_EQ(problem, "") << "trial " << trial << ": the dialler's wire";
        for (Player& p : players) EXPECT_EQ(p.Quit(), 0);
    }
    EXPECT_EQ(stuck, 0) << stuckWires.substr(0, 4000);
    ReportFigure("early_moves", std::to_string(kTrials) + " trials with random tokens (half with a click before the "
                                                          "cable was plugged in), " +
                                    std::to_string(kTrials - stuck) + " played on, " + std::to_string(stuck) +
                                    " left both machines waiting");
}

}  // namespace
