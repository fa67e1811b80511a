// Plays the games kept in tests/recordings on two real programs, headless over a TCP cable,
// both recording, and leaves the recordings in the directory named on the command line.
// Each recording is replayed once before the game counts as played, so a game that would
// not replay in step never becomes a fixture. scripts/record-fixtures runs this.
//
//   record_fixtures DIR [--gtest_filter=Fixtures.Win]
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "two_players.h"

namespace {

std::string outDir;  // absolute; set once by main

void Sleep(int milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

// Keyboard bytes for a scripted input line: each typed, then Enter.
std::string TypedLine(int first, int last) {
    std::string bytes;
    for (int c = first; c <= last; ++c) bytes += " " + std::to_string(c);
    return bytes + " 13";
}

class Fixtures : public TwoPlayers {
protected:
    std::string Path(const std::string& name) const { return outDir + "/" + name + ".rec"; }

    // Lays the cable and starts both programs recording into NAME-a.rec and NAME-b.rec
    // (or the names given), pointers at rest clear of the board; done once the roles are taken.
    void StartRecording(const std::string& a, const std::string& b) {
        cable = std::make_unique<Cable>(Cable::Kind::Tcp);
        files = {Path(a), Path(b)};
        for (int e = 0; e < 2; ++e) players[e].Start(cable->Setting(e), {"KELMO_RECORD=" + files[e]});
        for (int e = 0; e < 2; ++e) players[e].Say(kRest[e], 0);
        cable->Connect();
        ASSERT_TRUE(WaitUntil([this] { return RolesSettled(); })) << "roles never settled" << Describe();
        ASSERT_NO_FATAL_FAILURE(TakeRoles());
    }

    void Move(int player, int column, int row) {
        ASSERT_NO_FATAL_FAILURE(Click(EndOf(player), column, row));
        players[EndOf(player)].Say(kRest[EndOf(player)], 0);
    }

    void QuitBoth() {
        for (Player& p : players) p.Type(" 27");
        for (int e = 0; e < 2; ++e) {
            EXPECT_EQ(WaitGame(players[e].pid, 20), 0) << "machine " << e;
            players[e].pid = -1;
        }
    }

    // Every recording of the game replays headless through the program, in step to its end.
    void ExpectAllReplay() {
        for (const std::string& file : files) {
            GameDir dir;
            const RunResult r = RunGame(dir, {"KELMO_VIDEO=none", "KELMO_REPLAY=" + file}, 60);
            EXPECT_EQ(r.exitCode, 0) << file << ": " << r.errorText;
            EXPECT_EQ(r.errorText, "") << file;
        }
    }

    static constexpr Point kRest[2] = {{20, 120}, {220, 120}};
    std::vector<std::string> files;
};

TEST_F(Fixtures, Win) {
    ASSERT_NO_FATAL_FAILURE(StartRecording("win-a", "win-b"));
    // Player 1 fills column 0.
    ASSERT_NO_FATAL_FAILURE(Move(1, 0, 0));
    ASSERT_NO_FATAL_FAILURE(Move(2, 1, 0));
    ASSERT_NO_FATAL_FAILURE(Move(1, 0, 1));
    ASSERT_NO_FATAL_FAILURE(Move(2, 1, 1));
    ASSERT_NO_FATAL_FAILURE(Move(1, 0, 2));
    Sleep(500);
    QuitBoth();
    EXPECT_EQ(Count(EndOf(1), 27), 1);
    ExpectAllReplay();
}

TEST_F(Fixtures, FullBoard) {
    ASSERT_NO_FATAL_FAILURE(StartRecording("draw-a", "draw-b"));
    // Nine marks, no line of three.
    const int cells[9][2] = {{0, 0}, {1, 0}, {2, 0}, {1, 1}, {0, 1}, {2, 1}, {1, 2}, {0, 2}, {2, 2}};
    for (int i = 0; i < 9; ++i) ASSERT_NO_FATAL_FAILURE(Move(1 + i % 2, cells[i][0], cells[i][1]));
    Sleep(500);
    QuitBoth();
    EXPECT_EQ(Count(0, 27) + Count(1, 27), 0);
    ExpectAllReplay();
}

TEST_F(Fixtures, Chat) {
    ASSERT_NO_FATAL_FAILURE(StartRecording("chat-a", "chat-b"));
    // Between them every character from 128 to 255, one line each.
    players[0].Type(TypedLine(128, 191));
    players[1].Type(TypedLine(192, 255));
    ASSERT_TRUE(WaitUntil([&] { return Count(0, 21) == 1 && Count(1, 21) == 1; }, 30)) << Describe();
    // Each line reaches the other program's game, not only its socket.
    Sleep(1500);
    QuitBoth();
    ExpectAllReplay();
}

TEST_F(Fixtures, RestartedPeer) {
    // End 0 stays; end 1 ends on SIGTERM mid-game and starts again.
    ASSERT_NO_FATAL_FAILURE(StartRecording("restart-a", "restart-b1"));
    ASSERT_NO_FATAL_FAILURE(Move(1, 1, 1));
    ASSERT_NO_FATAL_FAILURE(Move(2, 0, 0));
    Player& gone = players[1];
    kill(gone.pid, SIGTERM);
    EXPECT_EQ(WaitGame(gone.pid, 20), 0) << "SIGTERM is the regular shutdown";
    gone.pid = -1;
    close(gone.input);
    gone.input = -1;
    cable->MarkBreak(1);
    const size_t from[2] = {cable->Sent(0).size(), cable->Sent(1).size()};
    Sleep(1000);

    files.push_back(Path("restart-b2"));
    gone.environment = {"KELMO_RECORD=" + files.back()};
    ASSERT_NO_FATAL_FAILURE(gone.Restart());
    gone.Say(kRest[1], 0);
    ASSERT_TRUE(WaitUntil([&] { return SettledSince(0, from[0]) && SettledSince(1, from[1]); })) << Describe();
    ASSERT_NO_FATAL_FAILURE(TakeRoles());
    ASSERT_NO_FATAL_FAILURE(Move(1, 2, 2));
    ASSERT_NO_FATAL_FAILURE(Move(2, 1, 0));
    Sleep(500);
    QuitBoth();
    ExpectAllReplay();
}

TEST_F(Fixtures, NoisyLine) {
    ASSERT_NO_FATAL_FAILURE(StartRecording("noisy-a", "noisy-b"));
    // Bytes lost and damaged both ways while both sweep the board, button held: whoever
    // has the turn moves. The cable's draws come from its own fixed seed.
    cable->SetLoss(0.02);
    cable->SetDamage(0.02);
    std::mt19937 pick(7);
    int movesSeen = 0;
    auto lastMove = std::chrono::steady_clock::now();
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(8);
    for (int step = 0; std::chrono::steady_clock::now() < end; ++step) {
        for (int e = 0; e < 2; ++e) {
            const int cell = (step + 4 * e) % 9;
            players[e].Say(CellPoint(cell / 3, cell % 3), 1);
        }
        Sleep(150);
        const int moves = Count(0, 26) + Count(1, 26);
        if (moves != movesSeen) {
            movesSeen = moves;
            lastMove = std::chrono::steady_clock::now();
        } else if (std::chrono::steady_clock::now() - lastMove > std::chrono::seconds(2)) {
            // A lost turn leaves both waiting; one is given back.
            cable->Inject(static_cast<int>(pick() % 2), {25});
            lastMove = std::chrono::steady_clock::now();
        }
    }
    cable->SetLoss(0);
    cable->SetDamage(0);
    for (int e = 0; e < 2; ++e) players[e].Say(kRest[e], 0);
    Sleep(1000);
    QuitBoth();
    EXPECT_GT(movesSeen, 0);
    const std::vector<uint8_t> sent = cable->Sent(0), delivered = cable->Delivered(0);
    EXPECT_NE(sent, delivered) << "the line changed nothing";
    ExpectAllReplay();
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: record_fixtures DIR [gtest options]\n");
        return 2;
    }
    char where[PATH_MAX];
    if (!realpath(argv[1], where)) {
        std::perror(argv[1]);
        return 2;
    }
    outDir = where;
    return RUN_ALL_TESTS();
}
