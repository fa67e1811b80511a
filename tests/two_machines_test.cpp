// Two real programs on one cable, headless, driven like two players: roles settle,
// a game is won, the next fills the board, and the wire carries exactly the protocol.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <thread>

#include "cable.h"
#include "e2e_support.h"

namespace {

struct Point {
    int x, y;
};

Point CellPoint(int column, int row) {
    return {101 * column + 40, 72 * row + 25};
}

bool WaitUntil(const std::function<bool()>& done, int seconds = 20) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return done();
}

// One program on its end of the cable, and where its pointer is.
struct Machine : ScriptedGame {
    Point pointer{0, 0};
    void Say(Point p, int buttons, const std::string& bytes = "") {
        pointer = p;
        SayLine(p.x, p.y, buttons, bytes);
    }
};

class TwoMachines : public ::testing::TestWithParam<Cable::Kind> {
protected:
    std::vector<WireMessage> Messages(int end, bool complete = false) {
        return MessagesSent(*cable, end, wireProblem, complete);
    }
    int Count(int end, uint8_t type) { return CountType(Messages(end), type); }
    std::string Describe(int end) {
        std::string text;
        for (const WireMessage& w : Messages(end)) text += std::to_string(w.type) + " ";
        return text.substr(0, 300);
    }

    // Both have their peer's token: neither asks any more.
    bool RolesSettled() { return StoppedAsking(Messages(0)) && StoppedAsking(Messages(1)); }
    uint16_t LastToken(int end) { return LastTokenSent(Messages(end)); }

    // The mover clicks the cell; done once the peer has had whole passes to take the move.
    void Move(int mover, int column, int row) {
        const int moves = Count(mover, 26), turns = Count(mover, 25);
        machines[mover].Say(CellPoint(column, row), 1);
        ASSERT_TRUE(WaitUntil([&] { return Count(mover, 26) > moves && Count(mover, 25) > turns; }))
            << "machine " << mover << " did not move to " << column << "," << row;
        machines[mover].Say(CellPoint(column, row), 0);
        const int peer = 1 - mover;
        const int peerPointers = Count(peer, 20);
        ASSERT_TRUE(WaitUntil([&] { return Count(peer, 20) >= peerPointers + 3; }));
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
        const IndexedImage a = machines[0].dir.Frame(machines[0].dir.FrameCount());
        const IndexedImage b = machines[1].dir.Frame(machines[1].dir.FrameCount());
        ASSERT_EQ(a.pixels.size(), 64000u);
        ASSERT_EQ(b.pixels.size(), 64000u);
        int differing = 0;
        for (int y = 0; y < 200; ++y)
            for (int x = 0; x < 320; ++x) {
                bool underPointer = false;
                for (const Machine& m : machines)
                    underPointer = underPointer || (x >= m.pointer.x && x < m.pointer.x + 72 && y >= m.pointer.y &&
                                                    y < m.pointer.y + 52);
                if (!underPointer && a.pixels[y * 320 + x] != b.pixels[y * 320 + x]) ++differing;
            }
        EXPECT_EQ(differing, 0);
    }

    void TearDown() override { EXPECT_EQ(wireProblem, ""); }

    std::string wireProblem;
    std::unique_ptr<Cable> cable;
    Machine machines[2];
    int playerOf[2] = {0, 0};
};

TEST_P(TwoMachines, SettleRolesWinAGameAndFillTheNextBoard) {
    cable = std::make_unique<Cable>(GetParam());
    machines[0].Start(cable->Setting(0));
    machines[1].Start(cable->Setting(1));
    machines[0].Say({10, 10}, 0);
    machines[1].Say({20, 20}, 0);
    cable->Connect();
    ASSERT_TRUE(WaitUntil([&] { return RolesSettled(); })) << "roles never settled: " << Describe(0) << " / " << Describe(1);
    const uint16_t tokens[2] = {LastToken(0), LastToken(1)};
    ASSERT_NE(tokens[0], tokens[1]);
    const int first = tokens[0] > tokens[1] ? 0 : 1;
    const int second = 1 - first;
    playerOf[first] = 1;
    playerOf[second] = 2;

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

    for (Machine& m : machines) m.Say(m.pointer, 0, " 27");
    for (Machine& m : machines) {
        EXPECT_EQ(WaitGame(m.pid, 20), 0);
        m.pid = -1;
    }

    // Every byte on the wire is part of a message, and the messages are the protocol's.
    for (int end = 0; end < 2; ++end) {
        const std::vector<WireMessage> m = Messages(end, true);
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
    const IndexedImage start = machines[0].dir.Frame(1);
    const IndexedImage end = machines[0].dir.Frame(machines[0].dir.FrameCount());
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
