// The real program, headless: start-up, one pass, shutdown, and the ways start-up refuses.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>

#include "e2e_support.h"

namespace {

// Writes the script into the game directory as a side effect and returns the settings that point
// the program at it. A test that wants another input.txt has to write it after this call.
std::vector<std::string> Headless(const GameDir& dir, const std::string& script) {
    dir.Write("input.txt", script);
    return {"KELMO_VIDEO=none", "KELMO_INPUT=" + dir.File("input.txt"), "KELMO_FRAMES=" + dir.FramesDir()};
}

// Left and top edges belong to the rectangle, right and bottom do not: a width of 72 from 0 covers
// columns 0 to 71.
bool Inside(int x, int y, int left, int top, int width, int height) {
    return x >= left && x < left + width && y >= top && y < top + height;
}

TEST(StartUp, EscAsFirstKeyShowsOneFrameOfTheBoardAndEndsWithZero) {
    GameDir dir;
    // The one sample puts the pointer at (0, 0) with no button down, followed by byte 27, which is
    // Esc.
    const RunResult run = RunGame(dir, Headless(dir, "0 0 0 27\n"));
    ASSERT_EQ(run.exitCode, 0) << run.errorText;
    ASSERT_EQ(dir.FrameCount(), 1);

    const IndexedImage frame = dir.Frame(1);
    ASSERT_EQ(frame.width, 320);
    ASSERT_EQ(frame.height, 200);
    const std::vector<uint8_t> board = dir.Read("dapsel.raw");
    const std::vector<uint8_t> palette = dir.Read("dapsel.act");
    int compared = 0;
    for (int y = 0; y < 200; ++y) {
        for (int x = 0; x < 320; ++x) {
            // The local pointer at (0, 0), the peer's at (160, 100) and the two scores.
            if (Inside(x, y, 0, 0, 72, 52) || Inside(x, y, 160, 100, 72, 52) || Inside(x, y, 304, 32, 9, 9) ||
                Inside(x, y, 296, 160, 9, 9))
                continue;
            ASSERT_EQ(frame.pixels[y * 320 + x], board[y * 320 + x]) << "at " << x << "," << y;
            ++compared;
        }
    }
    // The four rectangles do not overlap and cover 2 * 72 * 52 + 2 * 81 = 7650 of 64000 pixels, so
    // 56350 are compared. The bound fails the test if the exclusions ever grow to hide most of the
    // board.
    EXPECT_GT(compared, 50000);

    ASSERT_EQ(frame.palette.size(), 768u);
    for (int i = 0; i < 768; ++i) {
        // Each colour component is cut to six bits and widened again by repeating its top two bits
        // below. A 200 becomes 50 and comes back as 203, while 255 comes back as 255.
        const int six = palette[i] >> 2;
        ASSERT_EQ(frame.palette[i], (six << 2) | (six >> 4)) << "component " << i;
    }
}

// One file grows by a single byte and the other by four, and the run must still end as it does
// with files of the exact length.
TEST(StartUp, LongerFilesAreAcceptedAndOnlyTheirFirstBytesUsed) {
    GameDir dir;
    std::vector<uint8_t> circle = dir.Read("rond.raw");
    circle.push_back(7);
    dir.Write("rond.raw", std::string(circle.begin(), circle.end()));
    std::vector<uint8_t> palette = dir.Read("dapsel.act");
    palette.insert(palette.end(), {255, 255, 255, 255});
    dir.Write("dapsel.act", std::string(palette.begin(), palette.end()));
    const RunResult run = RunGame(dir, Headless(dir, "0 0 0 27\n"));
    EXPECT_EQ(run.exitCode, 0) << run.errorText;
    EXPECT_EQ(dir.FrameCount(), 1);
}

TEST(StartUp, EndOfScriptedInputEndsTheProgramLikeEsc) {
    GameDir dir;
    // The script holds no 27, so the program can only end because the input ran out. The comment
    // and the blank line give no sample.
    const RunResult run = RunGame(dir, Headless(dir, "# nothing but a comment\n\n10 10 0\n"));
    EXPECT_EQ(run.exitCode, 0) << run.errorText;
    EXPECT_GE(dir.FrameCount(), 1);
}

// One way of spoiling a start. The name becomes part of the test's name, and prepare changes a
// fresh game directory just before the program runs.
struct Refusal {
    const char* name;
    std::function<void(const GameDir&)> prepare;
    // Goes ahead of the headless settings, so a case can replace one of them, as BadVideo does
    // with KELMO_VIDEO.
    std::vector<std::string> extraEnvironment;
    int code;
    const char* message;  // must appear on standard error
};

void Remove(const GameDir& dir, const char* name) {
    unlink(dir.File(name).c_str());
}

// Takes off the last byte, the smallest shortage there is. The file must not be empty, since
// pop_back needs an element.
void Shorten(const GameDir& dir, const char* name) {
    std::vector<uint8_t> bytes = dir.Read(name);
    bytes.pop_back();
    dir.Write(name, std::string(bytes.begin(), bytes.end()));
}

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Refusal.
// Failures then show the case's name instead of a dump of its bytes.
void PrintTo(const Refusal& r, std::ostream* os) {
    *os << r.name;
}

class StartUpRefuses : public ::testing::TestWithParam<Refusal> {};

TEST_P(StartUpRefuses, WithItsCodeAndMessageBeforeAnyFrame) {
    const Refusal& r = GetParam();
    GameDir dir;
    // The first of two settings of one variable wins, so the case's own go first.
    std::vector<std::string> env = r.extraEnvironment;
    // This script is good and has two samples, so a start that failed to refuse would leave frames
    // behind for the count below to catch.
    const std::vector<std::string> headless = Headless(dir, "0 0 0\n0 0 0 27\n");
    env.insert(env.end(), headless.begin(), headless.end());
    // Has to come after Headless, which writes input.txt: the script cases overwrite that file,
    // and in the other order their bad line would be lost.
    r.prepare(dir);
    const RunResult run = RunGame(dir, env);
    EXPECT_EQ(run.exitCode, r.code) << run.errorText;
    EXPECT_NE(run.errorText.find(r.message), std::string::npos) << run.errorText;
    // One newline means the refusal is a single line, with no second message from a later step.
    EXPECT_EQ(std::count(run.errorText.begin(), run.errorText.end(), '\n'), 1) << run.errorText;
    EXPECT_EQ(dir.FrameCount(), 0);
}

// The codes fall into three groups: 2 for a file that is gone, 100 for one that is there but too
// short or not a regular file, and 1 for settings, environment or script content that cannot be
// used.
const Refusal kRefusals[] = {
    {"MissingRedArrow", [](const GameDir& d) { Remove(d, "pijlrd.raw"); }, {}, 2, "pijlrd.raw"},
    {"MissingSquare", [](const GameDir& d) { Remove(d, "vierk.raw"); }, {}, 2, "vierk.raw"},
    {"MissingCircle", [](const GameDir& d) { Remove(d, "rond.raw"); }, {}, 2, "rond.raw"},
    {"MissingBoard", [](const GameDir& d) { Remove(d, "dapsel.raw"); }, {}, 2, "dapsel.raw"},
    {"MissingPalette", [](const GameDir& d) { Remove(d, "dapsel.act"); }, {}, 2, "dapsel.act"},
    {"MissingBlueArrow", [](const GameDir& d) { Remove(d, "pijlbl.raw"); }, {}, 2, "pijlbl.raw"},
    {"MissingSettings", [](const GameDir& d) { Remove(d, "kelmo.ini"); }, {}, 2, "kelmo.ini"},
    {"ShortCircle", [](const GameDir& d) { Shorten(d, "rond.raw"); }, {}, 100, "rond.raw"},
    {"ShortBoard", [](const GameDir& d) { Shorten(d, "dapsel.raw"); }, {}, 100, "dapsel.raw"},
    {"EmptyPalette", [](const GameDir& d) { d.Write("dapsel.act", ""); }, {}, 100, "dapsel.act"},
    {"AssetIsADirectory",
     [](const GameDir& d) {
         // The file must go first, because mkdir fails while the name is taken.
         Remove(d, "vierk.raw");
         mkdir(d.File("vierk.raw").c_str(), 0755);
     },
     {}, 100, "vierk.raw"},
    {"NoPortSelected", [](const GameDir& d) { d.Write("kelmo.ini", "COM3\r\n"); }, {}, 1, "kelmo.ini"},
    {"EmptySettings", [](const GameDir& d) { d.Write("kelmo.ini", ""); }, {}, 1, "kelmo.ini"},
    {"BadVideo", [](const GameDir&) {}, {"KELMO_VIDEO=tv"}, 1, "KELMO_VIDEO"},
    {"FramesNotADirectory", [](const GameDir& d) { d.Write("plain", "x"); }, {"KELMO_FRAMES=plain"}, 1, "KELMO_FRAMES"},
    {"MalformedScriptLine", [](const GameDir& d) { d.Write("input.txt", "12 x 0\n"); }, {}, 1, "line 1"},
    {"ButtonsOutOfRange", [](const GameDir& d) { d.Write("input.txt", "1 1 9\n"); }, {}, 1, "line 1"},
    {"ByteOutOfRange", [](const GameDir& d) { d.Write("input.txt", "1 1 0 256\n"); }, {}, 1, "line 1"},
};

// The name follows the suite's name in each test, so it has to be unique and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Cases, StartUpRefuses, ::testing::ValuesIn(kRefusals),
                         [](const ::testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });

}  // namespace

#ifdef KELMO_COUNT_SHIM
// Built only when the build names a shim library. The shim is preloaded into the program and
// leaves its count in allocations.txt, which must read 0 after a run with pointer moves and typed
// bytes.
TEST(StartUp, PassesAllocateNothingFromTheHeap) {
    GameDir dir;
    std::string script;
    // Twelve samples move the pointer from (0, 0) to (220, 165) in even steps, each with one
    // letter, A (65) to L (76).
    for (int i = 0; i < 12; ++i) script += std::to_string(20 * i) + " " + std::to_string(15 * i) + " 0 " +
                                          std::to_string(65 + i) + "\n";
    // A backspace (8) and then Esc (27) follow the letters. That makes 14 samples, the least
    // number of frames expected below.
    std::vector<std::string> env = Headless(dir, script + "5 5 0 8\n5 5 0 27\n");
    env.push_back(std::string("LD_PRELOAD=") + KELMO_COUNT_SHIM);
    env.push_back("KELMO_COUNT_ALLOCATIONS_TO=" + dir.File("allocations.txt"));
    const RunResult run = RunGame(dir, env);
    ASSERT_EQ(run.exitCode, 0) << run.errorText;
    ASSERT_GE(dir.FrameCount(), 14);
    const std::vector<uint8_t> report = dir.Read("allocations.txt");
    ASSERT_FALSE(report.empty());
    EXPECT_EQ(std::string(report.begin(), report.end()), "0\n");
}
#endif

class QuitSignal : public ::testing::TestWithParam<int> {};

// The parameter is the signal to send. A process killed by the signal's default action would not
// exit with 0, so the result shows that the program caught it and shut down itself.
TEST_P(QuitSignal, EndsThroughTheRegularShutdownWithZero) {
    GameDir dir;
    // A FIFO nobody writes to: the sample holds and the program runs until told to stop.
    ASSERT_EQ(mkfifo(dir.File("input.fifo").c_str(), 0644), 0);
    const int pid = StartGame(dir, {"KELMO_VIDEO=none", "KELMO_INPUT=" + dir.File("input.fifo"),
                                    "KELMO_FRAMES=" + dir.FramesDir()},
                              dir.File("stderr.txt"));
    // Waits up to 500 * 20 ms, or 10 seconds. A second frame shows that the program is past its
    // start and in its loop, so the signal does not arrive before it is ready.
    for (int i = 0; i < 500 && dir.FrameCount() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_GE(dir.FrameCount(), 2);
    kill(pid, GetParam());
    EXPECT_EQ(WaitGame(pid, 20), 0);
}

INSTANTIATE_TEST_SUITE_P(Signals, QuitSignal, ::testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const ::testing::TestParamInfo<int>& info) {
                             // A glibc extension that gives the name without its prefix, so SIGINT
                             // becomes INT, which is fit for a test name.
                             return std::string(sigabbrev_np(info.param));
                         });
