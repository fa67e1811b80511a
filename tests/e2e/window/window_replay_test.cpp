// A replay in the program's window keeps the recorded pace, under a title naming the recording,
// and ends early on Esc.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "e2e_support.h"
#include "recorder/recording.h"
#include "x_display.h"

namespace {

// Plays a scripted pointer walk once without a window to make a recording, then replays that file
// in a window and times it against the length the recording reports. SetUp makes and checks the
// recording before it starts the display. StartReplay sets the clock and the process id that
// WaitForEnd reads, so each start needs its wait before the next one overwrites them.
std::string Text(const std::vector<uint8_t>& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// A recording of a few seconds, made headless with a pointer that walks across the board.
class WindowReplay : public ::testing::Test {
protected:
    void SetUp() override {
        SKIP_WITHOUT_X_TOOLS();
        std::string script;
        // From (10,20) at i = 0 to (230,130) at i = 55, so the pointer moves on every line.
        for (int i = 0; i < 56; ++i) script += std::to_string(10 + 4 * i) + " " + std::to_string(20 + 2 * i) + " 0\n";
        dir.Write("walk.txt", script);
        const RunResult made = RunGame(dir, {"KELMO_VIDEO=none", "KELMO_INPUT=" + dir.File("walk.txt"),
                                             "KELMO_RECORD=" + recording},
                                       60);
        ASSERT_EQ(made.exitCode, 0) << made.errorText;
        const std::vector<uint8_t> bytes = ReadWholeFile(recording);
        char problem[200] = "";
        ASSERT_TRUE(RecordingCheck(bytes.data(), bytes.size(), summary, problem, sizeof problem)) << problem;
        ASSERT_TRUE(summary.ended);
        // The timing check allows 3 percent, which is over 120 ms only because the recording lasts
        // more than 4 seconds.
        ASSERT_GT(summary.milliseconds, 4000u);
        std::string trouble;
        ASSERT_TRUE(display.Start(dir.path, 1024, 768, trouble)) << trouble;
    }

    void TearDown() override {
        if (pid > 0) {
            kill(pid, SIGKILL);
            WaitGame(pid, 10);
        }
    }

    // Starts the replay in its window; the window's id once it has its title.
    std::string StartReplay(const std::string& errorFile) {
        // Taken before the launch, so the program's start-up counts in the measured time.
        started = std::chrono::steady_clock::now();
        pid = StartGame(dir, {"KELMO_VIDEO=window", "KELMO_REPLAY=" + recording}, dir.File(errorFile));
        const std::string found = display.GameWindows("^kelmo: replay of walk[.]kelmo$", 20);
        // A method that returns a value cannot use ASSERT; with no window the result is an empty
        // id, which the caller must check.
        EXPECT_FALSE(found.empty()) << Text(dir.Read(errorFile));
        return found.substr(0, found.find('\n'));
    }

    // Waits for the replay's end, closely; its exit code and how long it ran in seconds.
    int WaitForEnd(double& seconds) {
        int status = 0;
        const auto deadline = started + std::chrono::seconds(60);
        // Polling every 2 ms keeps the measuring error far below the tolerance. After 60 seconds
        // it gives up with -1 and keeps pid, so TearDown kills the program.
        while (waitpid(pid, &status, WNOHANG) != pid) {
            if (std::chrono::steady_clock::now() > deadline) return -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        // The process is already reaped here; clearing pid stops TearDown from signalling a number
        // that may belong to another process.
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    GameDir dir;
    // Initialised from dir, so it must stay declared after it.
    const std::string recording = dir.File("walk.kelmo");
    RecordingSummary summary{};
    XDisplay display;
    int pid = -1;
    std::chrono::steady_clock::time_point started;
};

TEST_F(WindowReplay, TakesTheRecordedTimeUnderItsTitleAndEndsEarlyOnEsc) {
    const double recorded = summary.milliseconds / 1000.0;
    const std::string window = StartReplay("replay1.txt");
    ASSERT_FALSE(window.empty());
    std::string title;
    ASSERT_EQ(display.Run("xdotool getwindowname " + window, &title), 0);
    EXPECT_EQ(title, "kelmo: replay of walk.kelmo\n");
    double took = 0;
    EXPECT_EQ(WaitForEnd(took), 0);
    EXPECT_NEAR(took, recorded, 0.03 * recorded);
    EXPECT_EQ(Text(dir.Read("replay1.txt")), "");

    const std::string second = StartReplay("replay2.txt");
    ASSERT_FALSE(second.empty());
    // Lets the replay get under way, yet leaves over a second before half the recorded time, the
    // limit checked below.
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    ASSERT_EQ(display.Run("xdotool windowactivate --sync " + second), 0);
    ASSERT_EQ(display.Run("xdotool key Escape"), 0);
    EXPECT_EQ(WaitForEnd(took), 0);
    EXPECT_LT(took, recorded / 2);
    EXPECT_EQ(Text(dir.Read("replay2.txt")), "");
}

}  // namespace
