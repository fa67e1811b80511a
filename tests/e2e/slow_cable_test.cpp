// Two real programs on a slow cable, every byte a few hundred ms late and unevenly so, as
// through tor: each asks for the other's token over several passes, and neither takes that
// asking for a restart, so once both stopped asking nobody asks again and player 1's click moves.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "two_players.h"

namespace {

class SlowCable : public TwoPlayers {};

TEST_F(SlowCable, OnceBothStoppedAskingNobodyAsksAgainAndTheFirstClickMoves) {
    latencyMs[0] = 50;
    latencyMs[1] = 1000;
    ASSERT_NO_FATAL_FAILURE(StartBoth(Cable::Kind::Tcp, {{10, 10}, {20, 20}}));
    const size_t settled[2] = {cable->Sent(0).size(), cable->Sent(1).size()};
    // Long enough for any request still on the line to arrive and be answered, and its answer too.
    std::this_thread::sleep_for(std::chrono::seconds(4));
    for (int end = 0; end < 2; ++end)
        EXPECT_EQ(Count(end, 28, settled[end]), 0) << "end " << end << " asked again" << Describe();
    ASSERT_NO_FATAL_FAILURE(TakeRoles());

    // A click held for one pass, as a quick player's: it is a move.
    const int first = EndOf(1);
    const int moves = Count(first, 26);
    players[first].Say(CellPoint(0, 0), 1);
    players[first].Say(CellPoint(0, 0), 0);
    EXPECT_TRUE(WaitUntil([&] { return Count(first, 26) > moves; }, 5)) << "the click was not taken" << Describe();
}

}  // namespace
