// --two under a window manager: the two windows stand side by side and their titles say what their
// cables do, Esc in one ends both, and a busy port costs the next one; a private listener's title
// shows its invitation, and a joiner's title says when every way fails.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "loopback.h"
#include "platform/meet/invitation.h"
#include "x_display.h"

namespace {

std::string Text(const std::vector<uint8_t>& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

constexpr int kScreenWidth = 1600, kScreenHeight = 1000;

struct Window {
    std::string id, title;
    int x = 0, y = 0, width = 0, height = 0;
};

class TwoWindows : public ::testing::Test {
protected:
    void SetUp() override {
        SKIP_WITHOUT_X_TOOLS();
        std::string problem;
        ASSERT_TRUE(display.Start(dir.path, kScreenWidth, kScreenHeight, problem)) << problem;
    }
    void TearDown() override {
        if (launcher > 0) {
            kill(launcher, SIGTERM);
            WaitGame(launcher, 10);
        }
    }

    void StartTwo(const std::vector<std::string>& more = {}) {
        std::vector<std::string> env = {"PATH=/usr/bin:/bin", "HOME=" + dir.path, MarkFor(dir),
                                        std::string("DISPLAY=") + std::getenv("DISPLAY")};
        env.insert(env.end(), more.begin(), more.end());
        if (const char* xauthority = std::getenv("XAUTHORITY")) env.push_back(std::string("XAUTHORITY=") + xauthority);
        launcher = StartProgram(dir.path, {KELMO_BINARY, "--two", "--scale", "2"}, env, dir.File("out.txt"),
                                dir.File("err.txt"));
        ASSERT_GT(launcher, 0);
    }

    std::vector<Window> Windows() {
        std::string found;
        found = display.GameWindows("^kelmo( |:|$)");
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

// Each window's title says its colour from the start, before any click, and whose turn it is; a game
// won says so in both until the next mark.
TEST_F(TwoWindows, TitlesSayEachColourFromTheStartThenTheTurnAndTheWin) {
    StartTwo();
    std::vector<Window> windows;
    const auto find = [&](const char* words) -> const Window* {
        for (const Window& w : windows)
            if (w.title.find(words) != std::string::npos) return &w;
        return nullptr;
    };
    const bool settled = WaitUntil([&] {
        windows = Windows();
        return windows.size() == 2 && find("kelmo — you: red squares · your turn · 0:0 · connected") &&
               find("kelmo — you: blue circles · their turn · 0:0 · connected");
    });
    ASSERT_TRUE(settled) << (windows.empty() ? "" : windows[0].title) << " / "
                         << (windows.size() < 2 ? "" : windows[1].title) << "\n" << Text(dir.Read("err.txt"));
    const std::string red = find("red squares")->id, blue = find("blue circles")->id;
    const auto titleOf = [&](const std::string& id) {
        std::string title;
        display.Run("xdotool getwindowname " + id, &title);
        return title.substr(0, title.find('\n'));
    };
    // A click on a cell of the picture (320 x 200, shown at 640 x 480) once this window has the turn.
    const auto play = [&](const std::string& id, int column, int row) {
        ASSERT_TRUE(WaitUntil([&] { return titleOf(id).find("your turn") != std::string::npos; })) << titleOf(id);
        const Point cell = CellPoint(column, row);
        const std::string at = std::to_string(cell.x * 2) + " " + std::to_string(cell.y * 12 / 5);
        // The move waits for a whole pass of the peer: click again until the turn has passed.
        ASSERT_TRUE(WaitUntil([&] {
            display.Run("xdotool mousemove --window " + id + " " + at + " click 1");
            return WaitUntil([&] { return titleOf(id).find("your turn") == std::string::npos; }, 1);
        })) << titleOf(id);
    };
    play(red, 0, 0);
    EXPECT_NE(titleOf(red).find("their turn"), std::string::npos) << titleOf(red);
    play(blue, 1, 0);
    play(red, 0, 1);
    play(blue, 1, 1);
    play(red, 0, 2);
    EXPECT_TRUE(WaitUntil([&] {
        return titleOf(red).find("you won · 1:0") != std::string::npos &&
               titleOf(blue).find("they won · 0:1") != std::string::npos;
    })) << titleOf(red) << " / " << titleOf(blue);
}

// Started from the start screen, the two windows go back to it after Esc; a window closed ends it all.
TEST_F(TwoWindows, OneClosedFromTheStartScreensGameEndsBothAndOpensNoStartScreen) {
    StartTwo({"KELMO_FROM_MENU=1"});
    const std::vector<Window> windows = ConnectedWindows();
    ASSERT_EQ(windows.size(), 2u) << Text(dir.Read("err.txt"));
    bool sent = false;
    for (int attempt = 0; attempt < 5 && !sent; ++attempt) {
        sent = display.Run("xdotool windowactivate --sync " + windows[0].id) == 0 &&
               display.Run("xdotool key --window " + windows[0].id + " alt+F4") == 0;
        if (!sent) usleep(300000);
    }
    ASSERT_TRUE(sent);
    EXPECT_EQ(WaitGame(launcher, 10), 0) << Text(dir.Read("err.txt"));
    launcher = -1;
    EXPECT_TRUE(display.GameWindows("^kelmo").empty());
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

// A listener of the private cable shows its invitation on standard error, never in its title: a title is
// seen by anyone at the screen and kept by the desktop. The title says where to look instead.
TEST_F(TwoWindows, APrivateListenerKeepsItsSecretOutOfTheTitle) {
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
            if (w.title.find("invitation is on standard error") != std::string::npos) title = w.title;
        return !title.empty();
    })) << Text(dir.Read("err.txt"));
    const std::string errors = Text(dir.Read("err.txt"));
    EXPECT_NE(title.find("waiting on port " + std::to_string(port)), std::string::npos) << title;
    // The secret, and the invitation that carries it, are on standard error alone.
    const size_t at = errors.find("KELMO_SECRET=");
    ASSERT_NE(at, std::string::npos) << errors;
    const std::string secret = errors.substr(at + 13, errors.find(' ', at) - at - 13);
    ASSERT_GE(secret.size(), 10u) << errors;
    const size_t invited = errors.find("KELMO_INVITATION='");
    ASSERT_NE(invited, std::string::npos) << errors;
    const std::string invitation = errors.substr(invited + 18, errors.find('\'', invited + 18) - invited - 18);
    EXPECT_EQ(title.find(secret), std::string::npos) << title;
    EXPECT_EQ(title.find(invitation), std::string::npos) << title;
    EXPECT_EQ(title.find("KELMO_"), std::string::npos) << title;
}

// A joiner whose every way fails goes on trying, and its title says so.
TEST_F(TwoWindows, AJoinerWhoseEveryWayFailsSaysSoInItsTitle) {
    const uint16_t port = FreeLoopbackPort();
    ASSERT_NE(port, 0);
    Way way;
    way.kind = WayKind::Here;
    std::snprintf(way.host, sizeof way.host, "127.0.0.1");
    way.port = port;
    char invitation[kInvitationTextSize];
    ASSERT_TRUE(InvitationWrite("7K3M-Q9XA-2BFD-H4TR-WPQZ", &way, 1, invitation, sizeof invitation));
    std::vector<std::string> env = {"PATH=/usr/bin:/bin", "HOME=" + dir.path, std::string("KELMO_INVITATION=") + invitation,
                                    std::string("DISPLAY=") + std::getenv("DISPLAY")};
    if (const char* xauthority = std::getenv("XAUTHORITY")) env.push_back(std::string("XAUTHORITY=") + xauthority);
    launcher = StartProgram(dir.path, {KELMO_BINARY, "--join"}, env, dir.File("out.txt"), dir.File("err.txt"));
    ASSERT_GT(launcher, 0);
    std::string title;
    EXPECT_TRUE(WaitUntil([&] {
        for (const Window& w : Windows())
            if (w.title.find("every way in failed (1), trying again slowly") != std::string::npos) title = w.title;
        return !title.empty();
    })) << Text(dir.Read("err.txt"));
    EXPECT_NE(Text(dir.Read("err.txt")).find("kelmo: way 1, 127.0.0.1:" + std::to_string(port)), std::string::npos);
}

}  // namespace
