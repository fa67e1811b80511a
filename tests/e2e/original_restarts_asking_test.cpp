// The real program against a peer that keeps the token rule alone, killed while it still asks
// (right after a request, or right after the pointer of its last asking pass) and started again
// 3 s later with a token on the other side of the program's, on a fast line and one of 300 ms each
// way. A dead peer sends no pointer to say it stopped asking; the new program must still be seen,
// or the program keeps its role against the old token while the new one takes its own by the rule:
// both player 1, or both waiting.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <ostream>
#include <string>
#include <thread>

#include "cable.h"
#include "fault_support.h"
#include "original_peer.h"

namespace {

using Death = OriginalPeer::Death;

constexpr Point kRest = {250, 180};

struct Case {
    const char* name;
    Death death;
    int latencyMs;
    uint16_t oldToken, newToken;  // the lowest and highest there are, so the program's lies between
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

uint16_t PortOf(const std::string& setting) {
    return static_cast<uint16_t>(std::stoi(setting.substr(setting.rfind(':') + 1)));
}

class OriginalRestartsAsking : public ::testing::TestWithParam<Case> {
protected:
    std::vector<WireMessage> ProgramSent(size_t from) {
        std::vector<uint8_t> wire = cable->Sent(0);
        wire.erase(wire.begin(), wire.begin() + static_cast<long>(std::min(from, wire.size())));
        std::vector<WireMessage> m;
        std::string problem;
        EXPECT_TRUE(ParseWire(wire, m, problem)) << problem;
        return m;
    }
    // The program has sent its token since `from`, and then three pointers without asking.
    bool ProgramQuiet(size_t from) {
        int pointers = 0;
        for (const WireMessage& w : ProgramSent(from)) {
            if (w.type == 28) pointers = 0;
            if (w.type == 20) ++pointers;
        }
        return pointers >= 3;
    }
    int MovesOf(size_t from, int player) {
        int n = 0;
        for (const WireMessage& w : ProgramSent(from)) n += w.type == 26 && w.payload[2] == 32 + player;
        return n;
    }

    // The first program with the old token, dead at its moment; false when it came by the program's
    // token before that moment came (then it would never ask again).
    bool FirstProgramDies(const Case& c) {
        cable = std::make_unique<Cable>(Cable::Kind::Tcp);
        cable->SetLatency(c.latencyMs, c.latencyMs);
        program = std::make_unique<Player>();
        program->Start(cable->Setting(0));
        program->Say(kRest, 0);
        peer = std::make_unique<OriginalPeer>(PortOf(cable->Setting(1)));
        // Plugged in after its first request, its answer goes out before the request the program hears.
        // Once the program runs and asks: the moment depends on what comes of it.
        peer->Start(c.oldToken, c.death, c.death == Death::AfterRequest, [&] { return program->FrameCount() >= 3; });
        cable->Connect();
        EXPECT_TRUE(WaitUntil([&] {
            const OriginalPeer::View v = peer->Now();
            return v.died || v.doneAsking;
        }));
        const bool died = peer->Now().died;
        if (!died) {
            peer->Kill();
            program->Kill();
        }
        return died;
    }

    // The program's player moves to that cell; the peer takes the move.
    void ProgramMoves(int player, int cell, size_t from) {
        const int moves = MovesOf(from, player);
        const int taken = peer->Now().movesTaken;
        program->Say(CellPoint(cell / 3, cell % 3), 1);
        ASSERT_TRUE(WaitUntil([&] { return MovesOf(from, player) > moves; }, 10))
            << "the program, player " << player << ", made no move";
        program->Say(kRest, 0);
        ASSERT_TRUE(WaitUntil([&] { return peer->Now().movesTaken > taken && peer->Now().turn == 1; }, 10))
            << "the peer never took the program's move and turn";
        EXPECT_EQ(peer->Now().board[cell], player);
    }
    void PeerMoves(int cell) {
        const int made = peer->Now().movesMade;
        peer->Click(cell / 3, cell % 3);
        ASSERT_TRUE(WaitUntil([&] { return peer->Now().movesMade > made; }, 10)) << "the peer made no move";
    }

    std::unique_ptr<Cable> cable;
    std::unique_ptr<Player> program;
    std::unique_ptr<OriginalPeer> peer;
};

TEST_P(OriginalRestartsAsking, TheNewProgramIsSeenAndBothTakeOppositeRolesAndMove) {
    const Case& c = GetParam();
    int tries = 1;
    while (!FirstProgramDies(c)) {
        ASSERT_LT(tries, 6) << "the peer came by the program's token before its moment, every time";
        ++tries;
    }
    ASSERT_EQ(peer->Now().tokenSent, true);
    const size_t from = cable->Sent(0).size();
    std::this_thread::sleep_for(std::chrono::seconds(3));

    peer->Start(c.newToken, Death::Never, false);
    ASSERT_TRUE(WaitUntil([&] { return peer->Now().peerToken != 0 && ProgramQuiet(from); }))
        << "the new program and this one never settled";
    const int peerPlayer = peer->Now().player;
    const int programPlayer = 3 - peerPlayer;
    // The program draws its own pointer in its player's colour.
    EXPECT_TRUE(WaitUntil([&] { return PointerPlayerAt(program->Latest(), kRest) == programPlayer; }, 5))
        << "the peer is player " << peerPlayer << " by the token rule, and so is the program";

    // Player 1 opens, player 2 answers, player 1 again: each move reaches the other with the turn.
    if (programPlayer == 1) {
        ASSERT_NO_FATAL_FAILURE(ProgramMoves(1, 4, from));
        ASSERT_NO_FATAL_FAILURE(PeerMoves(0));
        ASSERT_NO_FATAL_FAILURE(ProgramMoves(1, 8, from));
    } else {
        ASSERT_NO_FATAL_FAILURE(PeerMoves(0));
        ASSERT_NO_FATAL_FAILURE(ProgramMoves(2, 4, from));
        ASSERT_NO_FATAL_FAILURE(PeerMoves(8));
    }
    EXPECT_EQ(MovesOf(from, peerPlayer), 0) << "the program moved as the peer's player";
    EXPECT_EQ(program->Quit(), 0);
    peer->Kill();
    ReportFigure(std::string("original_restart_") + c.name,
                 std::string("killed ") + (c.death == Death::AfterRequest ? "right after a request" : "right after a pointer") +
                     " at " + std::to_string(c.latencyMs) + " ms each way, in try " + std::to_string(tries) +
                     "; started again 3 s later: the program player " + std::to_string(programPlayer) +
                     ", the peer player " + std::to_string(peerPlayer) + ", moves both ways");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OriginalRestartsAsking,
    ::testing::Values(Case{"AfterPointerFastUp", Death::AfterPointer, 0, 0x2020, 0x5F5F},
                      Case{"AfterPointerFastDown", Death::AfterPointer, 0, 0x5F5F, 0x2020},
                      Case{"AfterPointerSlowUp", Death::AfterPointer, 300, 0x2020, 0x5F5F},
                      Case{"AfterPointerSlowDown", Death::AfterPointer, 300, 0x5F5F, 0x2020},
                      Case{"AfterRequestFastUp", Death::AfterRequest, 0, 0x2020, 0x5F5F},
                      Case{"AfterRequestFastDown", Death::AfterRequest, 0, 0x5F5F, 0x2020},
                      Case{"AfterRequestSlowUp", Death::AfterRequest, 300, 0x2020, 0x5F5F},
                      Case{"AfterRequestSlowDown", Death::AfterRequest, 300, 0x5F5F, 0x2020}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
