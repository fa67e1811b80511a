// Two real programs on one cable, headless, driven like two players: roles settle,
// a game is won, the next fills the board, and the wire carries exactly the protocol.
#include <gtest/gtest.h>
#include <termios.h>

#include "two_players.h"

namespace {

class TwoMachines : public TwoPlayers, public ::testing::WithParamInterface<Cable::Kind> {
protected:
    // The mover clicks the cell; the move on the wire is that cell's, and both boards agree.
    void Move(int mover, int column, int row) {
        ASSERT_NO_FATAL_FAILURE(Click(mover, column, row));
        const std::vector<WireMessage> m = Messages(mover);
        const WireMessage* last = nullptr;
        for (const WireMessage& w : m)
            if (w.type == 26) last = &w;
        ASSERT_NE(last, nullptr);
        EXPECT_EQ(last->payload, (std::vector<uint8_t>{static_cast<uint8_t>(32 + column), static_cast<uint8_t>(32 + row),
                                                       static_cast<uint8_t>(32 + playerOf[mover])}));
        ExpectSameBoards();
    }

    // The latest frames of both machines agree everywhere but under the two pointers.
    void ExpectSameBoards() {
        const IndexedImage a = players[0].Latest();
        const IndexedImage b = players[1].Latest();
        ASSERT_EQ(a.pixels.size(), 64000u);
        ASSERT_EQ(b.pixels.size(), 64000u);
        int differing = 0;
        for (int y = 0; y < 200; ++y)
            for (int x = 0; x < 320; ++x) {
                bool underPointer = false;
                for (const Player& m : players)
                    underPointer = underPointer || (x >= m.pointer.x && x < m.pointer.x + 72 && y >= m.pointer.y &&
                                                    y < m.pointer.y + 52);
                if (!underPointer && a.pixels[y * 320 + x] != b.pixels[y * 320 + x]) ++differing;
            }
        EXPECT_EQ(differing, 0);
    }
};

TEST_P(TwoMachines, SettleRolesWinAGameAndFillTheNextBoard) {
    ASSERT_NO_FATAL_FAILURE(StartBoth(GetParam(), {{10, 10}, {20, 20}}));
    ASSERT_NO_FATAL_FAILURE(TakeRoles());
    const int first = EndOf(1);
    const int second = 1 - first;

    // Game one: player 1 fills column 0.
    Move(first, 0, 0);
    Move(second, 1, 0);
    Move(first, 0, 1);
    Move(second, 1, 1);
    Move(first, 0, 2);
    // The loser opens game two, which ends with a full board and no line.
    Move(second, 0, 0);
    Move(first, 1, 0);
    Move(second, 2, 0);
    Move(first, 1, 1);
    Move(second, 0, 1);
    Move(first, 2, 1);
    Move(second, 1, 2);
    Move(first, 0, 2);
    Move(second, 2, 2);

    for (Player& m : players) m.Type(" 27");
    for (Player& m : players) {
        EXPECT_EQ(WaitGame(m.pid, 20), 0);
        m.pid = -1;
    }

    // Every byte on the wire is part of a message, and the messages are the protocol's.
    for (int end = 0; end < 2; ++end) {
        const std::vector<WireMessage> m = FinishedMessages(end);
        for (size_t i = 0; i < m.size(); ++i) {
            if (m[i].type == 20) {
                const int x = (m[i].payload[0] - 32) * 64 + (m[i].payload[1] - 32);
                const int y = (m[i].payload[2] - 32) * 64 + (m[i].payload[3] - 32);
                EXPECT_TRUE(x < 320 && y < 200) << x << "," << y;
            }
            if (m[i].type == 29) {
                EXPECT_GE(m[i].payload[0], 32);
                EXPECT_LE(m[i].payload[0], 95);
                EXPECT_GE(m[i].payload[1], 32);
                EXPECT_LE(m[i].payload[1], 95);
            }
            // A move is followed at once by the turn, with the win between when it won.
            if (m[i].type == 26) {
                ASSERT_LT(i + 1, m.size());
                const bool won = m[i + 1].type == 27;
                ASSERT_LT(i + 1 + won, m.size());
                EXPECT_EQ(m[i + 1 + won].type, 25);
            }
            if (m[i].type == 25 || m[i].type == 27) {
                EXPECT_TRUE(i > 0 && (m[i - 1].type == 26 || m[i - 1].type == 27));
            }
        }
        EXPECT_EQ(CountType(m, 21), 0);
    }
    EXPECT_EQ(Count(first, 26), 7);
    EXPECT_EQ(Count(second, 26), 7);
    EXPECT_EQ(Count(first, 27), 1);
    EXPECT_EQ(Count(second, 27), 0);

    // Both end on an empty board showing player 1's one win.
    ExpectSameBoards();
    const IndexedImage start = players[0].Frame(1);
    const IndexedImage end = players[0].Latest();
    bool scoreChanged = false;
    for (int y = 32; y < 41; ++y)
        for (int x = 304; x < 313; ++x) scoreChanged = scoreChanged || start.pixels[y * 320 + x] != end.pixels[y * 320 + x];
    EXPECT_TRUE(scoreChanged);

    if (GetParam() == Cable::Kind::Pty) {
        for (int e = 0; e < 2; ++e) {
            termios now;
            ASSERT_EQ(tcgetattr(cable->slaveFd[e], &now), 0);
            EXPECT_EQ(cfgetospeed(&now), cfgetospeed(&cable->initialSettings[e]));
            EXPECT_EQ(now.c_cflag, cable->initialSettings[e].c_cflag);
            EXPECT_EQ(now.c_iflag, cable->initialSettings[e].c_iflag);
            EXPECT_EQ(now.c_lflag, cable->initialSettings[e].c_lflag);
            EXPECT_EQ(now.c_oflag, cable->initialSettings[e].c_oflag);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cables, TwoMachines, ::testing::Values(Cable::Kind::Tcp, Cable::Kind::Pty),
                         [](const ::testing::TestParamInfo<Cable::Kind>& info) {
                             return std::string(info.param == Cable::Kind::Tcp ? "Tcp" : "Pty");
                         });

}  // namespace
