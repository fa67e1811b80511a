// The real program, headless: start-up, one pass, shutdown, and the ways start-up refuses.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <functional>

#include "e2e_support.h"

namespace {

// Writes the script to input.txt in the game directory and returns the settings for a run without
// a window. A script line is x, y and buttons, then any key bytes: "0 0 0 27" is the pointer at
// the origin, no button, Esc. Because input.txt is written here, a case that wants a different one
// has to replace it after this call.
std::vector<std::string> Headless(const GameDir& dir, const std::string& script) {
    dir.Write("input.txt", script);
    return {"KELMO_VIDEO=none", "KELMO_INPUT=" + dir.File("input.txt"), "KELMO_FRAMES=" + dir.FramesDir()};
}

// The right and bottom edges are outside: a box at 304, 32 of 9 by 9 covers x 304 to 312 and y 32
// to 40.
bool Inside(int x, int y, int left, int top, int width, int height) {
    return x >= left && x < left + width && y >= top && y < top + height;
}

TEST(StartUp, EscAsFirstKeyShowsOneFrameOfTheBoardAndEndsWithZero) {
    GameDir dir;
    const RunResult run = RunGame(dir, Headless(dir, "0 0 0 27\n"));
    ASSERT_EQ(run.exitCode, 0) << run.errorText;
    ASSERT_EQ(dir.FrameCount(), 1);

    const IndexedImage frame = dir.Frame(1);
    ASSERT_EQ(frame.width, 320);
    ASSERT_EQ(frame.height, 200);
    const std::vector<uint8_t> board = dir.Read("dapsel.raw");
    const std::vector<uint8_t> palette = dir.Read("dapsel.act");
    // Guards against a loop that skips too much. The two pointer boxes take 2 * 72 * 52 = 7488
    // pixels and the two scores 2 * 81 = 162, none overlapping, so 64000 - 7650 = 56350 are
    // compared.
    int compared = 0;
    for (int y = 0; y < 200; ++y) {
        for (int x = 0; x < 320; ++x) {
            // The local pointer at (0, 0), the peer's at (160, 100) and the two scores.
            if (Inside(x, y, 0, 0, 72, 52) || Inside(x, y, 160, 100, 72, 52) || Inside(x, y, 304, 32, 9, 9) ||
                Inside(x, y, 296, 160, 9, 9))
                continue;
            // An ASSERT, so that a wrong picture stops at its first bad pixel and does not report
            // tens of thousands.
            ASSERT_EQ(frame.pixels[y * 320 + x], board[y * 320 + x]) << "at " << x << "," << y;
            ++compared;
        }
    }
    EXPECT_GT(compared, 50000);

    // 256 colours of three components; the size is settled first because the loop indexes by it.
    ASSERT_EQ(frame.palette.size(), 768u);
    for (int i = 0; i < 768; ++i) {
        // The program is expected to cut each component to six bits and widen it again by
        // repeating its top two bits at the bottom. So 255 becomes 63 and then 252 | 3 = 255,
        // while 100 becomes 25 and then 100 | 1 = 101: full white survives, other values may shift
        // a little.
        const int six = palette[i] >> 2;
        ASSERT_EQ(frame.palette[i], (six << 2) | (six >> 4)) << "component " << i;
    }
}

// One byte too many on the circle and four on the palette: the run must still end like an ordinary
// Esc run, with code 0 and one frame.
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
    // The script holds no 27, so only its running out can end the program. The number of frames
    // drawn by then is left open, hence the "at least one" below.
    const RunResult run = RunGame(dir, Headless(dir, "# nothing but a comment\n\n10 10 0\n"));
    EXPECT_EQ(run.exitCode, 0) << run.errorText;
    EXPECT_GE(dir.FrameCount(), 1);
}

// One way to make start-up fail and what must come of it. A row owns neither its name nor its
// message, so both strings must outlive the tests.
struct Refusal {
    const char* name;
    // Runs after the usual script has been written, so it may replace input.txt as well as the
    // game's own files.
    std::function<void(const GameDir&)> prepare;
    std::vector<std::string> extraEnvironment;
    // Not looked at when codeFromOpen is set; such rows put 0 here.
    int code;
    const char* message;  // must appear on standard error
    bool codeFromOpen = false;  // the code is the error the test itself gets opening `message`
};

// Takes away the name only, so a link goes and its target stays. The helpers below call it first
// because mkdir, mkfifo and symlink all fail on a name that exists.
void Remove(const GameDir& dir, const char* name) {
    unlink(dir.File(name).c_str());
}

// Cuts off the last byte. The file must not be empty, since pop_back on an empty vector is
// undefined.
void Shorten(const GameDir& dir, const char* name) {
    std::vector<uint8_t> bytes = dir.Read(name);
    bytes.pop_back();
    dir.Write(name, std::string(bytes.begin(), bytes.end()));
}

// No read permission; root reads anyway, so for root the name is a link to itself, whose
// open fails too. Either way the program stops with the system's error number.
void MakeUnreadable(const GameDir& dir, const char* name) {
    chmod(dir.File(name).c_str(), 0);
    // A trial open shows whether the missing permission has any effect on this user; if it fails,
    // the file is already as wanted.
    const int file = open(dir.File(name).c_str(), O_RDONLY);
    if (file < 0) return;
    close(file);
    Remove(dir, name);
    // The relative target is looked up in the link's own directory, so the link leads back to
    // itself and open gives up with ELOOP.
    symlink(name, dir.File(name).c_str());
}

// A FIFO nobody writes to, in the file's place.
void MakeFifo(const GameDir& dir, const char* name) {
    Remove(dir, name);
    mkfifo(dir.File(name).c_str(), 0644);
}

// googletest finds this by argument-dependent lookup, so it must stay in Refusal's namespace;
// without it a failure would show the parameter as raw bytes.
void PrintTo(const Refusal& r, std::ostream* os) {
    *os << r.name;
}

class StartUpRefuses : public ::testing::TestWithParam<Refusal> {};

TEST_P(StartUpRefuses, WithItsCodeAndMessageBeforeAnyFrame) {
    const Refusal& r = GetParam();
    GameDir dir;
    // The first of two settings of one variable wins, so the case's own go first.
    std::vector<std::string> env = r.extraEnvironment;
    // The script ends in Esc, so a program that wrongly starts draws its frames and quits, and the
    // checks below fail without waiting for a timeout.
    const std::vector<std::string> headless = Headless(dir, "0 0 0\n0 0 0 27\n");
    env.insert(env.end(), headless.begin(), headless.end());
    // Must come after Headless, which would otherwise write its good script over the bad one of a
    // case such as MalformedScriptLine.
    r.prepare(dir);
    int code = r.code;
    if (r.codeFromOpen) {
        // Asks the system for the expected number: EACCES for an ordinary user, ELOOP where the
        // name became a link to itself. O_NONBLOCK keeps the open from waiting for a writer should
        // the name be a FIFO.
        const int file = open(dir.File(r.message).c_str(), O_RDONLY | O_NONBLOCK);
        // If the open succeeds the case was not set up properly; -1 lies outside the exit statuses
        // 0 to 255, so no normal exit can match it.
        code = file < 0 ? errno : -1;
        if (file >= 0) close(file);
    }
    const RunResult run = RunGame(dir, env);
    EXPECT_EQ(run.exitCode, code) << run.errorText;
    EXPECT_NE(run.errorText.find(r.message), std::string::npos) << run.errorText;
    // Exactly one newline: the refusal is a single line, with no second complaint after it.
    EXPECT_EQ(std::count(run.errorText.begin(), run.errorText.end(), '\n'), 1) << run.errorText;
    EXPECT_EQ(dir.FrameCount(), 0);
}

// Each row gives the name, the preparation, extra settings, the exit code and the text expected on
// standard error. A missing file gives 2, which is ENOENT, and a short asset 100; a setting or
// script line that cannot be used gives 1, and a COM1 device that cannot be used gives the
// system's own error number.
const Refusal kRefusals[] = {
    {"MissingRedArrow", [](const GameDir& d) { Remove(d, "pijlrd.raw"); }, {}, 2, "pijlrd.raw"},
    {"MissingSquare", [](const GameDir& d) { Remove(d, "vierk.raw"); }, {}, 2, "vierk.raw"},
    {"MissingCircle", [](const GameDir& d) { Remove(d, "rond.raw"); }, {}, 2, "rond.raw"},
    {"MissingBoard", [](const GameDir& d) { Remove(d, "dapsel.raw"); }, {}, 2, "dapsel.raw"},
    {"MissingPalette", [](const GameDir& d) { Remove(d, "dapsel.act"); }, {}, 2, "dapsel.act"},
    {"MissingBlueArrow", [](const GameDir& d) { Remove(d, "pijlbl.raw"); }, {}, 2, "pijlbl.raw"},
    // A directory without "kelmo.ini" is no game directory: the name must be there and lead nowhere.
    {"MissingSettings",
     [](const GameDir& d) {
         Remove(d, "kelmo.ini");
         // The directory "nowhere" does not exist, so opening the link fails with ENOENT, the same
         // 2 as for a missing asset.
         symlink("nowhere/kelmo.ini", d.File("kelmo.ini").c_str());
     },
     {}, 2, "kelmo.ini"},
    {"ShortCircle", [](const GameDir& d) { Shorten(d, "rond.raw"); }, {}, 100, "rond.raw"},
    {"ShortBoard", [](const GameDir& d) { Shorten(d, "dapsel.raw"); }, {}, 100, "dapsel.raw"},
    {"EmptyPalette", [](const GameDir& d) { d.Write("dapsel.act", ""); }, {}, 100, "dapsel.act"},
    {"AssetIsADirectory",
     [](const GameDir& d) {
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
    // Shown by a text tool, the line ends at its NUL and looks like a good one.
    {"ScriptLineWithANul",
     [](const GameDir& d) { d.Write("input.txt", std::string("160 100 0\0 xyz\n", 15)); }, {}, 1,
     "line 1: a NUL byte in the line"},
    {"SettingsUnreadable", [](const GameDir& d) { MakeUnreadable(d, "kelmo.ini"); }, {}, 0, "kelmo.ini", true},
    {"SettingsIsADirectory",
     [](const GameDir& d) {
         Remove(d, "kelmo.ini");
         mkdir(d.File("kelmo.ini").c_str(), 0755);
     },
     {}, 100, "kelmo.ini"},
    {"SettingsIsAFifo", [](const GameDir& d) { MakeFifo(d, "kelmo.ini"); }, {}, 1, "kelmo.ini"},
    {"SettingsLineNeverEnds",
     [](const GameDir& d) {
         // /dev/zero gives NUL bytes without end and never a CR or LF, so the program has to give
         // up by itself; the message must name the byte that stopped it.
         Remove(d, "kelmo.ini");
         symlink("/dev/zero", d.File("kelmo.ini").c_str());
     },
     {}, 1, "byte 0"},
    {"SettingsLfOnly", [](const GameDir& d) { d.Write("kelmo.ini", "COM1\nCOM1\n"); }, {}, 1, "byte 10"},
    // The 30th character decides; the 31st would select COM1.
    {"SettingsThirtyOneCharacters", [](const GameDir& d) { d.Write("kelmo.ini", std::string(29, 'x') + "y1\r\n"); },
     {}, 1, "'y'"},
    {"SettingsEndingInABlank", [](const GameDir& d) { d.Write("kelmo.ini", "COM1 \r\n"); }, {}, 1, "' '"},
    {"Com1Malformed", [](const GameDir&) {}, {"KELMO_COM1=tcp:localhost"}, 1, "KELMO_COM1"},
    {"Com1PortOutOfRange", [](const GameDir&) {}, {"KELMO_COM1=tcp-listen:127.0.0.1:70000"}, 1, "KELMO_COM1"},
    {"Com1NoSuchDevice", [](const GameDir&) {}, {"KELMO_COM1=/nonexistent/ttyS9"}, ENOENT, "/nonexistent/ttyS9"},
    {"Com1NotASerialDevice", [](const GameDir&) {}, {"KELMO_COM1=/dev/null"}, ENOTTY, "not a serial device"},
    {"Com2Malformed", [](const GameDir& d) { d.Write("kelmo.ini", "COM2\r\n"); }, {"KELMO_COM2=tcp::"}, 1,
     "KELMO_COM2"},
    // The files are read before the line is bound, and a malformed line is refused before the files.
    {"MissingFileBeforeTheLine", [](const GameDir& d) { Remove(d, "rond.raw"); }, {"KELMO_COM1=/dev/null"}, 2,
     "rond.raw"},
    {"MalformedLineBeforeTheFiles", [](const GameDir& d) { Remove(d, "rond.raw"); }, {"KELMO_COM1=tcp:localhost"}, 1,
     "KELMO_COM1"},
    {"WindowScaleZero", [](const GameDir&) {}, {"KELMO_WINDOW_SCALE=0"}, 1, "KELMO_WINDOW_SCALE"},
    {"WindowScaleTooLarge", [](const GameDir&) {}, {"KELMO_WINDOW_SCALE=17"}, 1, "KELMO_WINDOW_SCALE"},
    {"WindowAtHalf", [](const GameDir&) {}, {"KELMO_WINDOW_AT=100"}, 1, "KELMO_WINDOW_AT"},
    {"WindowAtOffTheScale", [](const GameDir&) {}, {"KELMO_WINDOW_AT=100,99999"}, 1, "KELMO_WINDOW_AT"},
    {"WindowScaleNotANumber", [](const GameDir&) {}, {"KELMO_WINDOW_SCALE=3x"}, 1, "KELMO_WINDOW_SCALE"},
    {"AspectMalformed", [](const GameDir&) {}, {"KELMO_ASPECT=2"}, 1, "KELMO_ASPECT"},
    {"FullscreenMalformed", [](const GameDir&) {}, {"KELMO_FULLSCREEN=maybe"}, 1, "KELMO_FULLSCREEN"},
    {"VideoInCapitals", [](const GameDir&) {}, {"KELMO_VIDEO=NONE"}, 1, "KELMO_VIDEO"},
    {"FramesMissing", [](const GameDir&) {}, {"KELMO_FRAMES=nowhere"}, 1, "KELMO_FRAMES"},
    // Writable by its permissions for root, yet no file can be made in it.
    {"FramesNotWritable", [](const GameDir&) {}, {"KELMO_FRAMES=/proc"}, 1, "KELMO_FRAMES directory cannot be written"},
    {"InputMissing", [](const GameDir&) {}, {"KELMO_INPUT=nowhere.txt"}, 2, "nowhere.txt"},
};

// Every asset short by a byte, a directory, unreadable, and a FIFO with no writer (the
// cases above already have some of them).
std::vector<Refusal> BrokenAssets() {
    // The file is also the text expected in the message. The label becomes part of the test's
    // name, so it holds letters only.
    struct Asset {
        const char* file;
        const char* label;
    };
    static const Asset assets[] = {{"pijlrd.raw", "RedArrow"}, {"vierk.raw", "Square"},      {"rond.raw", "Circle"},
                                   {"dapsel.raw", "Board"},    {"dapsel.act", "Palette"}, {"pijlbl.raw", "BlueArrow"}};
    // A deque because push_back leaves its elements where they are; a vector would move them as it
    // grows, and the c_str() pointers in earlier rows would dangle. Static because the tests run
    // long after this function has returned.
    static std::deque<std::string> names;  // the rows keep pointers to them
    std::vector<Refusal> rows;
    for (const Asset& a : assets) {
        // A copy of the pointer for the lambdas to capture by value: they run after the loop
        // variable is gone.
        const char* file = a.file;
        const std::string label = a.label;
        // ShortCircle and ShortBoard are in kRefusals already. With the exception for the square
        // below, this makes 4 short, 5 directory, 6 unreadable and 6 FIFO rows, 21 in all.
        if (label != "Circle" && label != "Board") {
            names.push_back("Short" + label);
            rows.push_back({names.back().c_str(), [file](const GameDir& d) { Shorten(d, file); }, {}, 100, file});
        }
        if (label != "Square") {
            names.push_back("Directory" + label);
            rows.push_back({names.back().c_str(),
                            [file](const GameDir& d) {
                                Remove(d, file);
                                mkdir(d.File(file).c_str(), 0755);
                            },
                            {}, 100, file});
        }
        names.push_back("Unreadable" + label);
        // The 0 is only a filler: the final true makes the test open the file itself and expect
        // that error.
        rows.push_back({names.back().c_str(), [file](const GameDir& d) { MakeUnreadable(d, file); }, {}, 0, file, true});
        names.push_back("Fifo" + label);
        // An asset that is a FIFO gives 100, where kelmo.ini as a FIFO gives 1.
        rows.push_back({names.back().c_str(), [file](const GameDir& d) { MakeFifo(d, file); }, {}, 100, file});
    }
    return rows;
}

// The row's name ends the test's name, so it must be unique within its suite and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, StartUpRefuses, ::testing::ValuesIn(kRefusals),
                         [](const ::testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });
INSTANTIATE_TEST_SUITE_P(Assets, StartUpRefuses, ::testing::ValuesIn(BrokenAssets()),
                         [](const ::testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });

// First lines that still select a port, however odd they look.
TEST(StartUp, OddSettingsLinesThatStillSelectAPortStart) {
    // The 30th character decides a longer line; a Ctrl-Z ends the line like a CR.
    const std::string lines[] = {std::string(29, 'x') + "1x\r\n", "port 2\r\n", "COM1\r\nCOM2\r\n", "COM1\x1a" "2"};
    // In the first line the 30th character is the 1 and the x after it does not count; in the last
    // the 2 comes after the Ctrl-Z. That literal is split because "\x1a2" would be read as one hex
    // escape.
    for (const std::string& line : lines) {
        SCOPED_TRACE(line);
        // A new directory for each line, so that the frame count below starts from nothing.
        GameDir dir;
        dir.Write("kelmo.ini", line);
        std::vector<std::string> env = Headless(dir, "0 0 0 27\n");
        // Some of these lines select COM2, which therefore needs a setting too. Nothing here opens
        // a peer for it, and the run must still end with 0.
        env.push_back("KELMO_COM2=tcp:127.0.0.1:9");
        const RunResult run = RunGame(dir, env);
        EXPECT_EQ(run.exitCode, 0) << run.errorText;
        EXPECT_EQ(dir.FrameCount(), 1);
    }
}

}  // namespace

#ifdef KELMO_COUNT_SHIM
TEST(StartUp, PassesAllocateNothingFromTheHeap) {
    GameDir dir;
    std::string script;
    // Twelve passes that move the pointer from (0, 0) to (220, 165) and type the letters A to L,
    // one in each, so that drawing and typing are both at work while allocations are counted.
    for (int i = 0; i < 12; ++i) script += std::to_string(20 * i) + " " + std::to_string(15 * i) + " 0 " +
                                          std::to_string(65 + i) + "\n";
    std::vector<std::string> env = Headless(dir, script + "5 5 0 8\n5 5 0 27\n");
    // The macro is the path of a library that the loader puts ahead of the others; the next
    // setting tells it where to write its report.
    env.push_back(std::string("LD_PRELOAD=") + KELMO_COUNT_SHIM);
    env.push_back("KELMO_COUNT_ALLOCATIONS_TO=" + dir.File("allocations.txt"));
    const RunResult run = RunGame(dir, env);
    ASSERT_EQ(run.exitCode, 0) << run.errorText;
    // Twelve letters, the backspace and the Esc make 14 passes. A run that stopped early could
    // show a zero count without having done the work.
    ASSERT_GE(dir.FrameCount(), 14);
    const std::vector<uint8_t> report = dir.Read("allocations.txt");
    ASSERT_FALSE(report.empty());
    EXPECT_EQ(std::string(report.begin(), report.end()), "0\n");
}
#endif
