// Choosing the computer player with KELMO_INPUT in the real program: every malformed choice
// stops before the first frame with one line naming the bad word, a script that happens to be
// called "computer" is still a script, and each accepted form plays through the samples alone.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <string>
#include <vector>

#include "cable.h"
#include "e2e_support.h"

namespace {

std::string ReadText(const std::string& path) {
    const std::vector<uint8_t> bytes = ReadWholeFile(path);
    return std::string(bytes.begin(), bytes.end());
}

struct BadChoice {
    const char* name;
    const char* value;
    const char* named;  // how the report names the word it refuses
};

void PrintTo(const BadChoice& c, std::ostream* os) {
    *os << c.value;
}

class ComputerChoiceRefused : public ::testing::TestWithParam<BadChoice> {};

TEST_P(ComputerChoiceRefused, WithOneLineNamingTheWordBeforeAnyFrame) {
    const BadChoice& c = GetParam();
    GameDir dir;
    const RunResult run =
        RunGame(dir, {"KELMO_VIDEO=none", std::string("KELMO_INPUT=") + c.value, "KELMO_FRAMES=" + dir.FramesDir()});
    EXPECT_EQ(run.exitCode, 1) << run.errorText;
    EXPECT_EQ(std::count(run.errorText.begin(), run.errorText.end(), '\n'), 1) << run.errorText;
    EXPECT_NE(run.errorText.find("KELMO_INPUT"), std::string::npos) << run.errorText;
    EXPECT_NE(run.errorText.find(c.named), std::string::npos) << run.errorText;
    EXPECT_NE(run.errorText.find("easy, normal, perfect"), std::string::npos) << run.errorText;
    EXPECT_NE(run.errorText.find("quiet"), std::string::npos) << run.errorText;
    EXPECT_EQ(dir.FrameCount(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Choices, ComputerChoiceRefused,
    ::testing::Values(BadChoice{"NothingAfterTheColon", "computer:", "'' in 'computer:'"},
                      BadChoice{"UnknownLevel", "computer:hard", "'hard'"},
                      BadChoice{"LevelInCapitals", "computer:Easy", "'Easy'"},
                      BadChoice{"UnknownOption", "computer:easy:loud", "'loud'"},
                      BadChoice{"TwoLevels", "computer:easy:perfect", "'perfect'"},
                      BadChoice{"TheSameLevelTwice", "computer:normal:normal", "'normal'"},
                      BadChoice{"QuietTwice", "computer:quiet:quiet", "'quiet' in"},
                      BadChoice{"EmptyWordBetween", "computer::quiet", "'' in 'computer::quiet'"},
                      BadChoice{"EmptyWordAtTheEnd", "computer:easy:", "'' in 'computer:easy:'"},
                      // A control byte in the value must not break the report into two lines.
                      BadChoice{"NewlineInTheWord", "computer:ea\nsy", "'ea?sy'"}),
    [](const ::testing::TestParamInfo<BadChoice>& info) { return std::string(info.param.name); });

TEST(ComputerChoice, AScriptNamedComputerIsReadAsAScriptWhenGivenWithItsDirectory) {
    GameDir dir;
    dir.Write("computer", "0 0 0 27\n");
    const RunResult run = RunGame(dir, {"KELMO_VIDEO=none", "KELMO_INPUT=./computer", "KELMO_FRAMES=" + dir.FramesDir()});
    EXPECT_EQ(run.exitCode, 0) << run.errorText;
    EXPECT_EQ(run.errorText, "");
    EXPECT_EQ(dir.FrameCount(), 1);
}

struct GoodChoice {
    const char* value;
    bool talks;
};

void PrintTo(const GoodChoice& c, std::ostream* os) {
    *os << c.value;
}

class ComputerChoiceAccepted : public ::testing::TestWithParam<GoodChoice> {};

// The computer, once the roles settle, places its first mark and (unless quiet) greets,
// all through the mouse samples and keys the program reads; a pass draws nothing from the heap.
TEST_P(ComputerChoiceAccepted, PlaysAndTalksThroughTheSamplesAlone) {
    const GoodChoice& c = GetParam();
    GameDir dir;
    TcpPeer peer;
    std::vector<std::string> env = {"KELMO_VIDEO=none", std::string("KELMO_INPUT=") + c.value,
                                    "KELMO_FRAMES=" + dir.FramesDir(), "KELMO_COM1=" + peer.Setting()};
#ifdef KELMO_COUNT_SHIM
    env.push_back(std::string("LD_PRELOAD=") + KELMO_COUNT_SHIM);
    env.push_back("KELMO_COUNT_ALLOCATIONS_TO=" + dir.File("allocations.txt"));
#endif
    const int pid = StartGame(dir, env, dir.File("stderr.txt"));
    ASSERT_TRUE(peer.Accept(20));
    peer.Send(SettlingBytes());  // the lowest token: the program is player 1 with the first move
    std::vector<WireMessage> sent;
    auto count = [&](uint8_t type) {
        std::string problem;
        sent.clear();
        ParseWire(peer.Received(), sent, problem);
        return CountType(sent, type);
    };
    const int scale = RunningUnderSanitizer() ? 3 : 1;
    EXPECT_TRUE(WaitUntil([&] { return count(26) >= 1; }, 20 * scale)) << "no move";
    // A greeting comes a second or two after the peer, then is typed a key a frame; a quiet
    // computer has had the same time to say nothing.
    const bool chatted = WaitUntil([&] { return count(21) >= 1; }, 12 * scale);
    kill(pid, SIGTERM);
    EXPECT_EQ(WaitGame(pid, 20), 0);
    EXPECT_EQ(ReadText(dir.File("stderr.txt")), "");
    EXPECT_EQ(chatted, c.talks);

    std::string problem;
    sent.clear();
    ASSERT_TRUE(ParseWire(peer.Received(), sent, problem)) << problem;
    for (const WireMessage& m : sent) {
        if (m.type == 26) {
            ASSERT_EQ(m.payload.size(), 3u);
            EXPECT_LE(m.payload[0] - 32, 2);
            EXPECT_LE(m.payload[1] - 32, 2);
            EXPECT_EQ(m.payload[2] - 32, 1) << "a mark of player 1";
        }
        if (m.type == 21) {
            EXPECT_GE(m.payload.size(), 1u);
            for (uint8_t b : m.payload) EXPECT_TRUE(b >= 32 && b <= 126) << int(b);
        }
    }
#ifdef KELMO_COUNT_SHIM
    EXPECT_EQ(ReadText(dir.File("allocations.txt")), "0\n");
#endif
}

INSTANTIATE_TEST_SUITE_P(Forms, ComputerChoiceAccepted,
                         ::testing::Values(GoodChoice{"computer", true}, GoodChoice{"computer:easy", true},
                                           GoodChoice{"computer:perfect:quiet", false},
                                           GoodChoice{"computer:quiet", false}));

}  // namespace
