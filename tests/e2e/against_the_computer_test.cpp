// --computer: the program starts the player's copy and the computer's, joined on loopback. Whichever
// ends, or whatever ends the launcher, no copy is left behind.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

#include "e2e_support.h"

namespace {

std::string Text(const std::vector<uint8_t>& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// The player's window headless against the computer, from a game directory of its own.
class AgainstTheComputer : public ::testing::Test {
protected:
    int Start(int passes, const std::vector<std::string>& extra = {}) {
        std::string script;
        for (int i = 0; i < passes; ++i) script += "0 0 0\n";
        dir.Write("input.txt", script + "0 0 0 27\n");
        std::vector<std::string> arguments = {KELMO_BINARY, "--computer=perfect", "--headless", "--input",
                                              dir.File("input.txt"), "--frames", dir.FramesDir()};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        return StartProgram(dir.path, arguments,
                            {"PATH=/usr/bin:/bin", "HOME=" + dir.path, MarkFor(dir)}, dir.File("out.txt"),
                            dir.File("err.txt"));
    }
    // The launcher and both copies, once the copies run.
    bool BothCopiesRun() {
        return WaitUntil([&] { return Marked(MarkFor(dir)).size() == 3; });
    }
    bool NoneLeft() {
        return WaitUntil([&] { return Marked(MarkFor(dir)).empty(); }, 10);
    }
    GameDir dir;
};

TEST_F(AgainstTheComputer, ThePlayersEndEndsTheComputerToo) {
    // The player's copy records, and the computer's does not write the same file.
    const int launcher = Start(40, {"--record", dir.File("game.rec")});
    ASSERT_GT(launcher, 0);
    EXPECT_EQ(WaitGame(launcher, 60), 0) << Text(dir.Read("err.txt"));
    EXPECT_TRUE(NoneLeft());
    // The computer was at the other end: its pointer left the place where a silent peer's stays.
    ASSERT_GT(dir.FrameCount(), 30);
    const IndexedImage first = dir.Frame(1), last = dir.Frame(dir.FrameCount());
    EXPECT_NE(first.pixels, last.pixels);
    EXPECT_EQ(Text(dir.Read("err.txt")), "");
    GameDir again;
    const RunResult replay = RunGame(again, {"KELMO_VIDEO=none", "KELMO_REPLAY=" + dir.File("game.rec"),
                                             "KELMO_FRAMES=" + again.FramesDir()});
    EXPECT_EQ(replay.exitCode, 0) << replay.errorText;
    ASSERT_EQ(again.FrameCount(), dir.FrameCount());
    EXPECT_EQ(again.Frame(again.FrameCount()).pixels, last.pixels);
}

TEST_F(AgainstTheComputer, ASignalToTheLauncherEndsBothCopies) {
    for (const int signal : {SIGTERM, SIGKILL}) {
        SCOPED_TRACE(signal);
        const int launcher = Start(2000);
        ASSERT_GT(launcher, 0);
        ASSERT_TRUE(BothCopiesRun()) << Text(dir.Read("err.txt"));
        kill(launcher, signal);
        const int code = WaitGame(launcher, 10);
        if (signal == SIGTERM) {
            EXPECT_EQ(code, 0) << Text(dir.Read("err.txt"));
        }
        EXPECT_TRUE(NoneLeft());
    }
}

// A copy that ends on its own takes the other with it: the computer ended, the window closes.
TEST_F(AgainstTheComputer, TheComputersEndClosesThePlayersWindow) {
    const int launcher = Start(2000);
    ASSERT_GT(launcher, 0);
    ASSERT_TRUE(BothCopiesRun());
    // The computer's copy is the one without scripted input from a file.
    int computer = -1;
    for (const int pid : Marked(MarkFor(dir))) {
        const std::vector<uint8_t> env = ReadWholeFile("/proc/" + std::to_string(pid) + "/environ");
        if (Text(env).find(std::string("KELMO_INPUT=computer:perfect") + '\0') != std::string::npos) computer = pid;
    }
    ASSERT_GT(computer, 0);
    kill(computer, SIGKILL);
    EXPECT_EQ(WaitGame(launcher, 10), 128 + SIGKILL);
    EXPECT_NE(Text(dir.Read("err.txt")).find("the computer player ended"), std::string::npos);
    EXPECT_TRUE(NoneLeft());
}

}  // namespace
