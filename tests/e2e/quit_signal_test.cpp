// The real program, headless with no cable: each signal that asks a program to quit ends it through
// its regular shutdown, with 0.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "e2e_support.h"

namespace {

class QuitSignal : public ::testing::TestWithParam<int> {};

TEST_P(QuitSignal, EndsThroughTheRegularShutdownWithZero) {
    GameDir dir;
    // A FIFO nobody writes to: the sample holds and the program runs until told to stop.
    ASSERT_EQ(mkfifo(dir.File("input.fifo").c_str(), 0644), 0);
    const int pid = StartGame(dir, {"KELMO_VIDEO=none", "KELMO_INPUT=" + dir.File("input.fifo"),
                                    "KELMO_FRAMES=" + dir.FramesDir()},
                              dir.File("stderr.txt"));
    for (int i = 0; i < 500 && dir.FrameCount() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_GE(dir.FrameCount(), 2);
    kill(pid, GetParam());
    EXPECT_EQ(WaitGame(pid, 20), 0);
}

INSTANTIATE_TEST_SUITE_P(Signals, QuitSignal,
                         ::testing::Values(SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM,
                                           SIGPROF, SIGXCPU, SIGIO, SIGPWR),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::string(sigabbrev_np(info.param));
                         });

}  // namespace
