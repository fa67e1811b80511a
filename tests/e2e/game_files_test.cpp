// Where the program finds its files when the current directory holds no "kelmo.ini": the player's own
// game directory, made on the first start with a "kelmo.ini" that selects COM1, the pictures from there
// where the player put them, else from the build's run/ directory or the installed ones.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "e2e_support.h"

namespace {

std::string Text(const std::vector<uint8_t>& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

bool Inside(int x, int y, int left, int top, int width, int height) {
    return x >= left && x < left + width && y >= top && y < top + height;
}

// Whether the frame shows this board picture, the pointers and the scores aside.
bool ShowsBoard(const IndexedImage& frame, const std::vector<uint8_t>& board) {
    if (frame.width != 320 || frame.height != 200 || board.size() < 64000) return false;
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 320; ++x) {
            if (Inside(x, y, 0, 0, 72, 52) || Inside(x, y, 160, 100, 72, 52) || Inside(x, y, 304, 32, 9, 9) ||
                Inside(x, y, 296, 160, 9, 9))
                continue;
            if (frame.pixels[y * 320 + x] != board[y * 320 + x]) return false;
        }
    return true;
}

// A scratch area (a GameDir, for its clean-up) holding an empty home and an empty working directory.
class GameFiles : public ::testing::Test {
protected:
    void SetUp() override {
        home = scratch.File("home");
        work = scratch.File("work");
        ASSERT_EQ(mkdir(home.c_str(), 0755), 0);
        ASSERT_EQ(mkdir(work.c_str(), 0755), 0);
        scratch.Write("input.txt", "0 0 0 27\n");
        board = ReadWholeFile(std::string(KELMO_RUN_DIR) + "/dapsel.raw");
        ASSERT_EQ(board.size(), 64000u);
    }

    // Runs the program headless from work, with the scripted Esc and these variables and arguments.
    int Run(const std::vector<std::string>& variables, const std::vector<std::string>& arguments = {},
            const std::string& binary = KELMO_BINARY) {
        std::vector<std::string> env = {"PATH=/usr/bin:/bin", "KELMO_VIDEO=none",
                                        "KELMO_INPUT=" + scratch.File("input.txt"),
                                        "KELMO_FRAMES=" + scratch.FramesDir(), "KELMO_COM1=tcp:127.0.0.1:9"};
        env.insert(env.end(), variables.begin(), variables.end());
        std::vector<std::string> argv = {binary};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        const int pid = StartProgram(work, argv, env, scratch.File("out.txt"), scratch.File("err.txt"));
        return WaitGame(pid, 30);
    }

    std::string ErrorText() const { return Text(scratch.Read("err.txt")); }

    GameDir scratch;
    std::string home, work;
    std::vector<uint8_t> board;
};

TEST_F(GameFiles, TheGameDirectoryIsMadeWhereTheVariablesSayAndThePicturesComeFromTheBuild) {
    struct Case {
        const char* name;
        std::vector<std::string> variables;  // %H is the home directory, %S the scratch area
        std::vector<std::string> arguments;
        std::string made;  // the game directory, under the scratch area; %H as above
    };
    const Case cases[] = {
        {"home", {"HOME=%H"}, {}, "%H/.local/share/kelmo"},
        {"data home", {"HOME=%H", "XDG_DATA_HOME=%S/data"}, {}, "data/kelmo"},
        {"relative data home is ignored", {"HOME=%H", "XDG_DATA_HOME=data"}, {}, "%H/.local/share/kelmo"},
        {"KELMO_DIR", {"HOME=%H", "KELMO_DIR=%S/mine/deeper"}, {}, "mine/deeper"},
        {"--dir", {"HOME=%H", "KELMO_DIR=%S/not-this"}, {"--dir", "%S/chosen/"}, "chosen"},
    };
    int number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case has an empty home of its own.
        const std::string caseHome = "home" + std::to_string(++number);
        ASSERT_EQ(mkdir(scratch.File(caseHome).c_str(), 0755), 0);
        const auto expand = [&](std::string text) {
            for (const auto& [mark, value] : {std::pair<std::string, std::string>{"%H", scratch.File(caseHome)}, {"%S", scratch.path}})
                for (size_t at; (at = text.find(mark)) != std::string::npos;) text.replace(at, 2, value);
            return text;
        };
        std::vector<std::string> variables, arguments;
        for (const std::string& v : c.variables) variables.push_back(expand(v));
        for (const std::string& a : c.arguments) arguments.push_back(expand(a));
        const std::string made = c.made[0] == '%' ? expand(c.made) : scratch.File(c.made);
        ASSERT_NE(access(made.c_str(), F_OK), 0);

        ASSERT_EQ(Run(variables, arguments), 0) << ErrorText();
        struct stat st;
        ASSERT_EQ(stat(made.c_str(), &st), 0) << made;
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        EXPECT_EQ(Text(ReadWholeFile(made + "/kelmo.ini")), "COM1\r\n");
        ASSERT_EQ(scratch.FrameCount(), 1);
        EXPECT_TRUE(ShowsBoard(scratch.Frame(1), board));
        EXPECT_NE(access(scratch.File("not-this").c_str(), F_OK), 0);
        // Nothing lands in the working directory.
        EXPECT_NE(access((work + "/kelmo.ini").c_str(), F_OK), 0);
        unlink((scratch.FramesDir() + "/000001.png").c_str());
    }
}

// The game makes its own directories alone: .local/share/kelmo under a home that exists, kelmo (and the data
// home itself) under a data home's parent that exists. Where there is no such place, or no file can be made
// in the directory (/proc), one line names the directory and nothing is made.
TEST_F(GameFiles, AGameDirectoryThatCannotBeMadeIsRefusedInOneLineNamingIt) {
    // What the system says to a file made in /proc, as the program's code.
    const int probe = open("/proc/kelmo-test-probe", O_WRONLY | O_CREAT | O_EXCL, 0600);
    const int procCode = probe < 0 ? errno : 0;
    if (probe >= 0) close(probe);
    ASSERT_NE(procCode, 0);
    struct Case {
        const char* name;
        std::vector<std::string> variables;  // %H is the home directory, %S the scratch area
        int code;
        std::string named;  // what the one line is about
    };
    const Case cases[] = {
        {"missing home", {"HOME=%S/gone/deep"}, 1, "%S/gone/deep"},
        {"missing data home's parent", {"HOME=%H", "XDG_DATA_HOME=%S/gone/data"}, 1, "%S/gone"},
        {"a home that is a file", {"HOME=%S/input.txt"}, 1, "%S/input.txt"},
        {"KELMO_DIR where no file can be made", {"HOME=%H", "KELMO_DIR=/proc"}, procCode, "/proc"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto expand = [&](std::string text) {
            for (const auto& [mark, value] : {std::pair<std::string, std::string>{"%H", home}, {"%S", scratch.path}})
                for (size_t at; (at = text.find(mark)) != std::string::npos;) text.replace(at, 2, value);
            return text;
        };
        std::vector<std::string> variables;
        for (const std::string& v : c.variables) variables.push_back(expand(v));
        EXPECT_EQ(Run(variables), c.code) << ErrorText();
        const std::string error = ErrorText();
        EXPECT_EQ(std::count(error.begin(), error.end(), '\n'), 1) << error;
        EXPECT_EQ(error.rfind("kelmo: " + expand(c.named) + ": ", 0), 0u) << error;
        EXPECT_EQ(scratch.FrameCount(), 0);
        EXPECT_NE(access(scratch.File("gone").c_str(), F_OK), 0) << "a missing place was made";
        EXPECT_NE(access((home + "/.local").c_str(), F_OK), 0);
    }
}

// The player's picture replaces the one that came with the program; a current directory holding
// "kelmo.ini" is the whole game directory, as it was on the original.
TEST_F(GameFiles, APictureInThePlayersDirectoryReplacesTheInstalledOne) {
    std::vector<uint8_t> own = board;
    for (size_t i = 0; i < own.size(); i += 7) own[i] = static_cast<uint8_t>(own[i] + 1);
    const std::string gameDir = home + "/.local/share/kelmo";
    ASSERT_EQ(Run({"HOME=" + home}), 0) << ErrorText();  // the first start makes the directory
    scratch.Write("home/.local/share/kelmo/dapsel.raw", std::string(own.begin(), own.end()));

    ASSERT_EQ(Run({"HOME=" + home}), 0) << ErrorText();
    ASSERT_EQ(scratch.FrameCount(), 1);
    EXPECT_TRUE(ShowsBoard(scratch.Frame(1), own));

    // The same, from a directory that holds the game's files itself.
    GameDir current;
    const int pid = StartProgram(current.path, {KELMO_BINARY},
                                 {"PATH=/usr/bin:/bin", "HOME=" + home, "KELMO_VIDEO=none",
                                  "KELMO_INPUT=" + scratch.File("input.txt"), "KELMO_FRAMES=" + current.FramesDir(),
                                  "KELMO_COM1=tcp:127.0.0.1:9"},
                                 current.File("out.txt"), current.File("err.txt"));
    ASSERT_EQ(WaitGame(pid, 30), 0) << Text(current.Read("err.txt"));
    ASSERT_EQ(current.FrameCount(), 1);
    EXPECT_TRUE(ShowsBoard(current.Frame(1), board));
}

// A copy of the program away from the build, with a run/ directory of its own that lacks a picture.
TEST_F(GameFiles, AMissingPicturesMessageNamesEveryPlaceItLooked) {
    const std::string bin = scratch.File("bin");
    ASSERT_EQ(mkdir(bin.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((bin + "/run").c_str(), 0755), 0);
    const std::vector<uint8_t> program = ReadWholeFile(KELMO_BINARY);
    scratch.Write("bin/kelmo", std::string(program.begin(), program.end()));
    ASSERT_EQ(chmod((bin + "/kelmo").c_str(), 0755), 0);
    for (const char* name : {"pijlrd.raw", "pijlbl.raw", "rond.raw", "dapsel.raw", "dapsel.act"}) {
        const std::vector<uint8_t> bytes = ReadWholeFile(std::string(KELMO_RUN_DIR) + "/" + name);
        scratch.Write(std::string("bin/run/") + name, std::string(bytes.begin(), bytes.end()));
    }

    EXPECT_EQ(Run({"HOME=" + home}, {}, bin + "/kelmo"), 2);
    const std::string error = ErrorText();
    EXPECT_NE(error.find(home + "/.local/share/kelmo/vierk.raw: file not found"), std::string::npos) << error;
    EXPECT_NE(error.find(bin + "/run/vierk.raw"), std::string::npos) << error;
    EXPECT_EQ(std::count(error.begin(), error.end(), '\n'), 1) << error;
    EXPECT_EQ(scratch.FrameCount(), 0);

    // Put where the program looks, it plays.
    const std::vector<uint8_t> square = ReadWholeFile(std::string(KELMO_RUN_DIR) + "/vierk.raw");
    scratch.Write("bin/run/vierk.raw", std::string(square.begin(), square.end()));
    EXPECT_EQ(Run({"HOME=" + home}, {}, bin + "/kelmo"), 0) << ErrorText();
}

}  // namespace
