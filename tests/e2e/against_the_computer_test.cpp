// --computer: the program starts the player's copy and the computer's, joined on loopback. Whichever
// ends, or whatever ends the launcher, no copy is left behind.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "fault_support.h"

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

// The copies play over loopback and need no secret: the launcher takes it out of its environment, and
// overwrites its text first, since /proc/PID/environ shows the block the program was started with.
TEST_F(AgainstTheComputer, TheLaunchersEnvironmentKeepsNoSecret) {
    const std::string secret = "a-secret-the-launcher-must-not-keep-4f1c";
    for (const char* launch : {"--computer=perfect", "--two"}) {
        SCOPED_TRACE(launch);
        std::string script;
        for (int i = 0; i < 2000; ++i) script += "0 0 0\n";
        dir.Write("input.txt", script);
        const int launcher =
            StartProgram(dir.path, {KELMO_BINARY, launch, "--headless", "--input", dir.File("input.txt")},
                         {"PATH=/usr/bin:/bin", "HOME=" + dir.path, MarkFor(dir), "KELMO_SECRET=" + secret},
                         dir.File("out.txt"), dir.File("err.txt"));
        ASSERT_GT(launcher, 0);
        ASSERT_TRUE(BothCopiesRun()) << Text(dir.Read("err.txt"));
        const std::vector<int> processes = Marked(MarkFor(dir));
        ASSERT_NE(std::find(processes.begin(), processes.end(), launcher), processes.end());
        size_t leftIn = 0;
        for (const int pid : processes) {
            const std::string env = Text(ReadWholeFile("/proc/" + std::to_string(pid) + "/environ"));
            ASSERT_FALSE(env.empty());
            if (env.find(secret) != std::string::npos) {
                ++leftIn;
                ADD_FAILURE() << "the secret is in the environment of " << (pid == launcher ? "the launcher" : "a copy");
            }
        }
        ReportFigure(std::string("launcher_secret_") + (launch[2] == 'c' ? "computer" : "two"),
                     std::to_string(leftIn) + " of " + std::to_string(processes.size()) +
                         " processes show the secret in /proc/PID/environ");
        kill(launcher, SIGTERM);
        EXPECT_EQ(WaitGame(launcher, 10), 0) << Text(dir.Read("err.txt"));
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
