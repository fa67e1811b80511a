// Two real programs, and one of them goes: killed mid-game, mid-frame and mid-chat,
// or the TCP cable pulled out and plugged in again, or the pty's other side closed.
// The one left keeps drawing, and once the other is back the two settle their roles
// again and play on, losing nothing that was finished before.
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "fault_support.h"
#include "two_players.h"

namespace {

constexpr Point kRest[2] = {{20, 120}, {220, 120}};

int Failures() {
    return ::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count();
}

// The last byte below 32 opens a frame whose 13 has not come yet.
bool EndsInsideFrame(const std::vector<uint8_t>& wire, uint8_t type = 0) {
    for (size_t i = wire.size(); i-- > 0;) {
        if (wire[i] == 13) return false;
        if (wire[i] < 32) return type ? wire[i] == type : (wire[i] == 20 || wire[i] == 21 || wire[i] == 26 || wire[i] == 29);
    }
    return false;
}

void Sleep(int milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

class OnTheCable : public TwoPlayers {
protected:
    // Both programs up and settled; on TCP, when one end's connection ends, the other's ends too,
    // as on a direct one.
    void StartOnTheCable(Cable::Kind kind) {
        ASSERT_NO_FATAL_FAILURE(StartBoth(kind, kRest, true, [this] { return SettledSince(0, 0) && SettledSince(1, 0); }));
    }

    // Roles from the tokens on the wire, and each screen draws its own pointer in its colour.
    void TakeRolesFromTokens() {
        ASSERT_NO_FATAL_FAILURE(TakeRoles());
        for (int e = 0; e < 2; ++e)
            EXPECT_TRUE(WaitUntil([&] { return PointerPlayerAt(players[e].Latest(), players[e].pointer) == playerOf[e]; }, 5))
                << "machine " << e << " should be player " << playerOf[e];
    }

    void Rest() {
        for (int e = 0; e < 2; ++e) players[e].Say(kRest[e], 0);
    }

    // The mover clicks the cell; once the peer has taken the move, both boards agree.
    void Move(int mover, int column, int row) {
        ASSERT_NO_FATAL_FAILURE(Click(mover, column, row));
        ExpectSameBoards();
    }

    void ExpectSameBoards() {
        EXPECT_EQ(BoardDifference(players[0].Latest(), players[1].Latest(), {players[0].pointer, players[1].pointer}), 0);
    }

    // Frames keep coming on that end, at least `frames` of them in that time.
    void ExpectDrawing(int end, int milliseconds, int frames) {
        const int before = players[end].FrameCount();
        Sleep(milliseconds);
        EXPECT_GE(players[end].FrameCount() - before, frames) << "machine " << end << " stopped drawing";
    }

    // A line typed on one end shows at the top of the other.
    void Chat(int from, const std::string& line) {
        players[from].Type(TypeLine(line));
        EXPECT_TRUE(WaitUntil([&] { return ShowsTextInEitherColour(players[1 - from].Latest(), 0, line); }, 15))
            << "\"" << line << "\" never showed on machine " << 1 - from;
    }
};

class PeerKilled : public OnTheCable, public ::testing::WithParamInterface<Cable::Kind> {
protected:
    enum class Moment { MidGame, MidFrame, MidChat };

    // Kills one end at that moment and starts it again; true when the survivor drew on,
    // the roles settled again as one player 1 and one player 2, and nothing was lost.
    bool KillAndRestart(int victim, Moment moment) {
        const int failures = Failures();
        const int survivor = 1 - victim;
        // What the victim finished sending is on the survivor's screen.
        Rest();
        Sleep(600);
        ExpectSameBoards();
        const int survivorRole = playerOf[survivor];

        const std::string line = "cut off in the middle";
        if (moment == Moment::MidFrame) {
            // Right after a frame's first byte, so the kill lands well before its 13.
            const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            for (;;) {
                const std::vector<uint8_t> wire = cable->Sent(victim);
                if (!wire.empty() && wire.back() == 20) break;
                if (std::chrono::steady_clock::now() > giveUp) break;
                std::this_thread::sleep_for(std::chrono::microseconds(500));
            }
        } else if (moment == Moment::MidChat) {
            const size_t typed = cable->Sent(victim).size();
            players[victim].Type(TypeLine(line));
            EXPECT_TRUE(WaitUntil(
                [&] {
                    const std::vector<uint8_t> wire = cable->Sent(victim);
                    if (wire.size() <= typed || !EndsInsideFrame(wire, 21)) return false;
                    size_t open = wire.size();
                    while (open > typed && wire[open - 1] != 21) --open;
                    return wire.size() - open >= 4;
                },
                15));
        }
        const int survivorFramesAtKill = players[survivor].FrameCount();
        players[victim].Kill();
        Sleep(100);
        if (moment != Moment::MidGame) {
            EXPECT_TRUE(EndsInsideFrame(cable->Sent(victim))) << "not killed mid-frame";
        }
        cable->MarkBreak(victim);
        const size_t survivorFrom = cable->Sent(survivor).size();
        const size_t victimFrom = cable->Sent(victim).size();

        ExpectDrawing(survivor, 1500, 6);
        if (GetParam() == Cable::Kind::Pty) {
            // Left exclusive, the device could be opened again by root alone.
            int exclusive = -1;
            EXPECT_EQ(ioctl(cable->slaveFd[victim], TIOCGEXCL, &exclusive), 0);
            EXPECT_EQ(exclusive, 0);
        }

        players[victim].Restart();
        EXPECT_TRUE(WaitUntil([&] { return SettledSince(victim, victimFrom) && SettledSince(survivor, survivorFrom); }))
            << "roles never settled again";
        const uint16_t survivorToken = LastToken(survivor), victimToken = LastToken(victim);
        // By the token rule alone the survivor would keep its role while the new program takes its own.
        const int restartedByTheRule = survivorToken > victimToken ? 2 : 1;
        sameRoleByTheRuleAlone += restartedByTheRule == survivorRole;
        TakeRolesFromTokens();
        // A new game on both: the survivor's board is empty like the new program's.
        Sleep(300);
        ExpectSameBoards();
        if (moment == Moment::MidChat) {
            // The line never ended: it must not show as if it had.
            for (int n = survivorFramesAtKill; n <= players[survivor].FrameCount(); ++n)
                EXPECT_FALSE(ShowsTextInEitherColour(players[survivor].Frame(n), 0, line.substr(0, 4))) << "frame " << n;
        }
        Move(EndOf(1), 1, 1);
        Move(EndOf(2), 0, 0);
        return Failures() == failures;
    }

    int sameRoleByTheRuleAlone = 0;
};

TEST_P(PeerKilled, TheSurvivorDrawsOnAndTheRestartedPeerSettlesRolesAndPlaysOn) {
    // The survivor loses its connection as it would with the peer at the other end of it.
    ASSERT_NO_FATAL_FAILURE(StartOnTheCable(GetParam()));
    TakeRolesFromTokens();

    // Game one: player 1 fills column 0; then player 2 opens game two.
    Move(EndOf(1), 0, 0);
    Move(EndOf(2), 1, 0);
    Move(EndOf(1), 0, 1);
    Move(EndOf(2), 1, 1);
    Move(EndOf(1), 0, 2);
    Move(EndOf(2), 2, 2);
    Move(EndOf(1), 1, 1);
    for (const Player& p : players) EXPECT_TRUE(WaitUntil([&] { return ShownScore(p.Latest(), 1) == 1; }, 5));

    int survived = 0;
    survived += KillAndRestart(EndOf(2), Moment::MidGame);
    survived += KillAndRestart(EndOf(1), Moment::MidFrame);
    survived += KillAndRestart(0, Moment::MidChat);

    Rest();
    Chat(0, "back again");
    Chat(1, "welcome back");
    for (Player& p : players) EXPECT_EQ(p.Quit(), 0);
    for (int e = 0; e < 2; ++e) {
        for (const WireMessage& w : Messages(e)) {
            if (w.type != 26) continue;
            EXPECT_TRUE(w.payload[0] >= 32 && w.payload[0] <= 34 && w.payload[1] >= 32 && w.payload[1] <= 34 &&
                        (w.payload[2] == 33 || w.payload[2] == 34));
        }
    }
    const std::string kind = GetParam() == Cable::Kind::Tcp ? "tcp" : "pty";
    ReportFigure("peer_killed_" + kind,
                 "3 tried (mid-game, mid-frame, mid-chat), " + std::to_string(survived) +
                     " survived with nothing lost; the token rule alone would have left both machines the same player after " +
                     std::to_string(sameRoleByTheRuleAlone) + " of them");
}

INSTANTIATE_TEST_SUITE_P(Cables, PeerKilled, ::testing::Values(Cable::Kind::Tcp, Cable::Kind::Pty),
                         [](const ::testing::TestParamInfo<Cable::Kind>& info) {
                             return std::string(info.param == Cable::Kind::Tcp ? "Tcp" : "Pty");
                         });

class PeerKilledTcpCable : public OnTheCable {};

TEST_F(PeerKilledTcpCable, PulledOutAndPluggedInAgainThePlayGoesOnWithTheSameRoles) {
    ASSERT_NO_FATAL_FAILURE(StartOnTheCable(Cable::Kind::Tcp));
    TakeRolesFromTokens();
    const int asks[2] = {Count(0, 28), Count(1, 28)};

    int tried = 0, survived = 0;
    int mover = EndOf(1);
    const char* moments[] = {"idle", "mid-frame", "mid-chat"};
    for (const char* moment : moments) {
        const int failures = Failures();
        ++tried;
        if (std::string(moment) == "mid-frame") {
            EXPECT_TRUE(WaitUntil([&] { return EndsInsideFrame(cable->Sent(0)); }, 5));
        } else if (std::string(moment) == "mid-chat") {
            players[1].Type(TypeLine("lost with the cable"));
            EXPECT_TRUE(WaitUntil([&] { return EndsInsideFrame(cable->Sent(1), 21); }, 15));
            Sleep(60);
        }
        cable->Cut();
        // Both keep drawing while the dialler dials in vain and the listener waits.
        const int before[2] = {players[0].FrameCount(), players[1].FrameCount()};
        Sleep(1500);
        for (int e = 0; e < 2; ++e) EXPECT_GE(players[e].FrameCount() - before[e], 6) << "machine " << e;
        cable->Lay();
        EXPECT_TRUE(cable->WaitConnected(10)) << "not connected again after " << moment;
        // The play goes on: whoever has the turn moves, and the other sees it.
        Move(mover, tried - 1, 2);
        mover = 1 - mover;
        Rest();
        Sleep(600);
        // A line the cable cut is not shown whole, as if it had been finished.
        EXPECT_FALSE(ShowsTextInEitherColour(players[0].Latest(), 0, "lost with the cable"));
        survived += Failures() == failures;
    }
    Chat(0, "still here");
    Chat(1, "so am i");
    // Nobody started again, so nobody asked for a token again.
    EXPECT_EQ(Count(0, 28), asks[0]);
    EXPECT_EQ(Count(1, 28), asks[1]);
    TakeRolesFromTokens();
    for (Player& p : players) EXPECT_EQ(p.Quit(), 0);
    ReportFigure("tcp_reconnect", std::to_string(tried) + " cuts tried (idle, mid-frame, mid-chat), " +
                                      std::to_string(survived) + " survived with nothing lost");
}

TEST(PeerKilledPtyLine, WhoseOtherSideClosesKeepsTheProgramDrawingAtItsPaceWithoutSpinning) {
    Cable cable(Cable::Kind::Pty);
    Player player;
    player.Start(cable.Setting(0));
    player.Say({50, 50}, 0);
    ASSERT_TRUE(WaitUntil([&] { return player.FrameCount() >= 5; }));
    // The pace with the cable in, then without it.
    auto measure = [&](int milliseconds, int& frames, long& ticks) {
        const int f = player.FrameCount();
        const long t = CpuTicks(player.pid);
        Sleep(milliseconds);
        frames = player.FrameCount() - f;
        ticks = CpuTicks(player.pid) - t;
    };
    int framesIn = 0, framesOut = 0;
    long ticksIn = 0, ticksOut = 0;
    measure(2000, framesIn, ticksIn);
    cable.ClosePty(0);
    // It goes on sending into the dead line, and types a line into it too.
    player.Say({60, 60}, 0, TypeLine("anyone?"));
    measure(3000, framesOut, ticksOut);
    const double ticksPerSecond = static_cast<double>(sysconf(_SC_CLK_TCK));
    EXPECT_GE(framesOut * 2000, framesIn * 3000 * 8 / 10) << framesIn << " frames in 2 s before, " << framesOut << " in 3 s after";
    EXPECT_LE(framesOut, 3 * 9) << "faster than the line's pace";
    EXPECT_LT(ticksOut / ticksPerSecond, 3 * 0.5) << "spins";
    const auto asked = std::chrono::steady_clock::now();
    EXPECT_EQ(player.Quit(5), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(3));
    ReportFigure("pty_closed", std::to_string(framesIn) + " frames in 2 s with the line, " + std::to_string(framesOut) +
                                   " in 3 s without it, " + std::to_string(ticksOut) + " CPU ticks; ended cleanly");
}

}  // namespace
