// --computer and --two: the program starts two copies of itself joined on loopback. Whichever ends,
// or whatever ends the launcher, no copy is left behind; under a window manager the two windows of
// --two stand side by side and their titles say what their cables do; a busy port costs the next one.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e_support.h"
#include "loopback.h"
#include "x_display.h"

namespace {

std::string Text(const std::vector<uint8_t>& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// The processes whose environment holds this mark: the launcher's copies inherit it.
std::vector<int> Marked(const std::string& mark) {
    std::vector<int> found;
    DIR* proc = opendir("/proc");
    if (!proc) return found;
    while (dirent* e = readdir(proc)) {
        const int pid = std::atoi(e->d_name);
        if (pid <= 0) continue;
        const std::vector<uint8_t> env = ReadWholeFile(std::string("/proc/") + e->d_name + "/environ");
        std::string text(env.begin(), env.end());
        for (char& c : text)
            if (c == '\0') c = '\n';
        if (("\n" + text).find("\n" + mark + "\n") != std::string::npos) found.push_back(pid);
    }
    closedir(proc);
    return found;
}

std::string MarkFor(const GameDir& dir) {
    return "KELMO_TEST_MARK=" + dir.path;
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

constexpr int kScreenWidth = 1600, kScreenHeight = 1000;

struct Window {
    std::string id, title;
    int x = 0, y = 0, width = 0, height = 0;
};

class TwoWindows : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string missing = XDisplay::MissingTools();
        if (!missing.empty()) GTEST_SKIP() << "not installed: " << missing << " (scripts/setup-deps --tests)";
        std::string problem;
        ASSERT_TRUE(display.Start(dir.path, kScreenWidth, kScreenHeight, problem)) << problem;
    }
    void TearDown() override {
        if (launcher > 0) {
            kill(launcher, SIGTERM);
            WaitGame(launcher, 10);
        }
    }

    void StartTwo() {
        std::vector<std::string> env = {"PATH=/usr/bin:/bin", "HOME=" + dir.path, MarkFor(dir),
                                        std::string("DISPLAY=") + std::getenv("DISPLAY")};
        if (const char* xauthority = std::getenv("XAUTHORITY")) env.push_back(std::string("XAUTHORITY=") + xauthority);
        launcher = StartProgram(dir.path, {KELMO_BINARY, "--two", "--scale", "2"}, env, dir.File("out.txt"),
                                dir.File("err.txt"));
        ASSERT_GT(launcher, 0);
    }

    std::vector<Window> Windows() {
        std::string found;
        display.Run("xdotool search --name '^kelmo(:|$)'", &found);
        std::vector<Window> windows;
        std::istringstream ids(found);
        for (std::string id; std::getline(ids, id);) {
            if (id.empty()) continue;
            Window w;
            w.id = id;
            display.Run("xdotool getwindowname " + id, &w.title);
            w.title = w.title.substr(0, w.title.find('\n'));
            std::string shell;
            display.Run("xdotool getwindowgeometry --shell " + id, &shell);
            std::istringstream lines(shell);
            for (std::string line; std::getline(lines, line);) {
                const size_t eq = line.find('=');
                if (eq == std::string::npos) continue;
                const std::string key = line.substr(0, eq);
                const int value = std::atoi(line.c_str() + eq + 1);
                if (key == "X") w.x = value;
                if (key == "Y") w.y = value;
                if (key == "WIDTH") w.width = value;
                if (key == "HEIGHT") w.height = value;
            }
            windows.push_back(w);
        }
        return windows;
    }

    // Both windows up and connected; they come back in that state.
    std::vector<Window> ConnectedWindows() {
        std::vector<Window> windows;
        WaitUntil([&] {
            windows = Windows();
            return windows.size() == 2 && windows[0].title.find("connected") != std::string::npos &&
                   windows[1].title.find("connected") != std::string::npos;
        });
        return windows;
    }

    GameDir dir;
    XDisplay display;
    int launcher = -1;
};

TEST_F(TwoWindows, StandSideBySideWithTitlesOfTheirOwnAndEscInOneEndsBoth) {
    StartTwo();
    const std::vector<Window> windows = ConnectedWindows();
    ASSERT_EQ(windows.size(), 2u) << Text(dir.Read("err.txt"));
    const Window& a = windows[0];
    const Window& b = windows[1];
    EXPECT_NE(a.title, b.title);
    EXPECT_EQ(a.width, 640);
    EXPECT_EQ(b.width, 640);
    const bool apart = a.x + a.width <= b.x || b.x + b.width <= a.x || a.y + a.height <= b.y || b.y + b.height <= a.y;
    EXPECT_TRUE(apart) << a.x << "," << a.y << " " << a.width << "x" << a.height << " and " << b.x << "," << b.y
                       << " " << b.width << "x" << b.height;
    for (const Window& w : windows) {
        EXPECT_GE(w.x, 0);
        EXPECT_LE(w.x + w.width, kScreenWidth);
    }

    // A busy X server can still be handing the window to the window manager: ask again then. Only the
    // key's press is sent: the program ends on it, and a release sent after it would find no window.
    std::string id = b.id;
    bool sent = false;
    for (int attempt = 0; attempt < 5 && !sent; ++attempt) {
        sent = display.Run("xdotool windowactivate --sync " + id) == 0 &&
               display.Run("xdotool keydown --window " + id + " Escape") == 0;
        if (!sent) {
            usleep(300000);
            for (const Window& w : Windows())
                if (w.title == b.title) id = w.id;
        }
    }
    ASSERT_TRUE(sent);
    EXPECT_EQ(WaitGame(launcher, 10), 0) << Text(dir.Read("err.txt"));
    launcher = -1;
    EXPECT_TRUE(WaitUntil([&] { return Marked(MarkFor(dir)).empty(); }, 10));
}

TEST_F(TwoWindows, ABusyPortMovesTheGameToTheNext) {
    // Held by the test, or by someone else already: busy either way.
    uint16_t held = 29600;
    const int holder = ListenOnLoopbackPort(held);
    StartTwo();
    const std::vector<Window> windows = ConnectedWindows();
    ASSERT_EQ(windows.size(), 2u) << Text(dir.Read("err.txt"));
    std::string ports[2];
    for (int i = 0; i < 2; ++i) {
        const std::string& title = windows[i].title;
        ports[i] = title.substr(title.find_last_of(": ") + 1);
    }
    EXPECT_EQ(ports[0], ports[1]) << windows[0].title << " / " << windows[1].title;
    EXPECT_NE(ports[0], "29600");
    const int taken = std::atoi(ports[0].c_str());
    EXPECT_GT(taken, 29600);
    EXPECT_LE(taken, 29619);
    // Nobody dialled the busy port.
    if (holder >= 0) {
        const int stray = AcceptWithin(holder, 100);
        EXPECT_LT(stray, 0);
        if (stray >= 0) close(stray);
        close(holder);
    }
}

// A listener of the private cable shows the invitation it made in its title as well as on
// standard error, so the player sees what the other one must run.
TEST_F(TwoWindows, APrivateListenerShowsItsInvitationInTheTitle) {
    const uint16_t port = FreeLoopbackPort();
    ASSERT_NE(port, 0);
    std::vector<std::string> env = {"PATH=/usr/bin:/bin", "HOME=" + dir.path,
                                    std::string("DISPLAY=") + std::getenv("DISPLAY")};
    if (const char* xauthority = std::getenv("XAUTHORITY")) env.push_back(std::string("XAUTHORITY=") + xauthority);
    launcher = StartProgram(dir.path, {KELMO_BINARY, "--listen", "127.0.0.1:" + std::to_string(port)}, env,
                            dir.File("out.txt"), dir.File("err.txt"));
    ASSERT_GT(launcher, 0);
    std::string title;
    ASSERT_TRUE(WaitUntil([&] {
        for (const Window& w : Windows())
            if (w.title.find("KELMO_SECRET=") != std::string::npos) title = w.title;
        return !title.empty();
    })) << Text(dir.Read("err.txt"));
    const std::string errors = Text(dir.Read("err.txt"));
    const size_t at = errors.find("KELMO_SECRET=");
    ASSERT_NE(at, std::string::npos) << errors;
    const std::string command = errors.substr(at, errors.find('\n', at) - at);
    EXPECT_NE(title.find("waiting on port " + std::to_string(port)), std::string::npos) << title;
    EXPECT_NE(title.find(command), std::string::npos) << title << " / " << command;
}

}  // namespace
