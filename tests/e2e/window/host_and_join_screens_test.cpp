// The host and join screens of games the start screen started: the host's invitation copied with its button
// and pasted from the clipboard for the joiner, the game then in the same windows with a move each way, the
// secret never on standard error, the host reached remembered; and a wrong secret said on the join screen with the next step.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "loopback.h"
#include "platform/cable/invitation.h"
#include "x_display.h"

namespace {

constexpr int kScale = 2;  // the windows are 640 x 480: picture pixel (x, y) is window pixel (2x, 2.4y)

// One program as the start screen starts it: its directory, window and process.
struct Side {
    GameDir dir;
    int pid = -1;
    std::string window;

    std::string Screen() const {
        const std::vector<uint8_t> text = ReadWholeFile(dir.FramesDir() + "/screen.txt");
        return std::string(text.begin(), text.end());
    }
    std::string Errors() const {
        const std::vector<uint8_t> text = dir.Read("stderr.txt");
        return std::string(text.begin(), text.end());
    }
};

class HostAndJoinScreens : public ::testing::Test {
protected:
    void SetUp() override {
        SKIP_WITHOUT_X_TOOLS();
        std::string problem;
        ASSERT_TRUE(display.Start(host.dir.path, 1400, 600, problem)) << problem;
    }
    void TearDown() override {
        for (Side* side : {&host, &joiner})
            if (side->pid > 0) {
                kill(side->pid, SIGTERM);
                WaitGame(side->pid, 10);
            }
    }

    // Starts the program with these options and KELMO_FROM_MENU=1, as the start screen runs it, and finds its window.
    void Start(Side& side, const std::vector<std::string>& options, const std::vector<std::string>& extra = {}) {
        std::vector<std::string> env = {"KELMO_FROM_MENU=1", "KELMO_VIDEO=window", "KELMO_FRAMES=" + side.dir.FramesDir(),
                                        "XDG_CONFIG_HOME=" + side.dir.File("config"), "HOME=" + side.dir.path,
                                        std::string("DISPLAY=") + std::getenv("DISPLAY")};
        if (const char* xauthority = std::getenv("XAUTHORITY")) env.push_back(std::string("XAUTHORITY=") + xauthority);
        env.insert(env.end(), extra.begin(), extra.end());
        std::vector<std::string> arguments = options;
        arguments.insert(arguments.end(), {"--scale", std::to_string(kScale)});
        side.pid = StartGame(side.dir, env, side.dir.File("stderr.txt"), arguments);
        ASSERT_GT(side.pid, 0);
        std::string before;
        display.Run("xdotool search --name '^kelmo'", &before);
        ASSERT_TRUE(WaitUntil([&] {
            std::string found;
            display.Run("xdotool search --name '^kelmo'", &found);
            std::istringstream ids(found);
            for (std::string id; std::getline(ids, id);)
                if (!id.empty() && before.find(id) == std::string::npos) side.window = id;
            return !side.window.empty();
        })) << side.Errors();
        // Side by side, the host's on the left, so a click meets the window it is meant for.
        display.Run("xdotool windowmove " + side.window + " " + (&side == &host ? "0" : "700") + " 0");
    }

    bool ScreenSays(const Side& side, const std::string& words, int seconds = 20) {
        return WaitUntil([&] { return side.Screen().find(words) != std::string::npos; }, seconds);
    }

    void ClickPicture(const Side& side, int x, int y) {
        const std::string at = std::to_string(x * kScale) + " " + std::to_string(y * kScale * 12 / 10);
        ASSERT_EQ(display.Run("xdotool mousemove --window " + side.window + " " + at + " click 1"), 0);
    }

    // Whether the side's latest frame has a mark in that cell: many pixels there differ from the empty
    // board's first frame (the pointer is moved off the board first).
    bool MarkShown(const Side& side, int column, int row) {
        const int count = side.dir.FrameCount();
        if (count < 2) return false;
        const IndexedImage first = side.dir.Frame(1), last = side.dir.Frame(count);
        if (first.pixels.size() != 64000 || last.pixels.size() != 64000) return false;
        const Point centre = CellPoint(column, row);
        int changed = 0;
        for (int y = centre.y - 12; y <= centre.y + 12; ++y)
            for (int x = centre.x - 20; x <= centre.x + 20; ++x) changed += first.pixels[y * 320 + x] != last.pixels[y * 320 + x];
        return changed > 100;
    }

    // The mover clicks the cell, takes its pointer off the board, and both sides show the mark; a click while
    // the last mark still lands counts for nothing, so it is clicked again for a few seconds.
    bool Move(Side& mover, int column, int row) {
        const Point cell = CellPoint(column, row);
        for (int attempt = 0; attempt < 4; ++attempt) {
            ClickPicture(mover, cell.x, cell.y);
            ClickPicture(mover, 305, 190);
            if (WaitUntil([&] { return MarkShown(host, column, row) && MarkShown(joiner, column, row); }, 2)) return true;
        }
        return false;
    }

    XDisplay display;
    Side host, joiner;
};

TEST_F(HostAndJoinScreens, TheInvitationCopiedOnTheHostScreenJoinsTheOtherWindowAndAMoveGoesEachWay) {
    const std::string port = std::to_string(FreeLoopbackPort());
    Start(host, {"--listen", "127.0.0.1:" + port});
    ASSERT_TRUE(ScreenSays(host, "stage: waiting for your friend")) << host.Screen() << host.Errors();
    EXPECT_NE(host.Screen().find("now: waiting for your friend on port " + port), std::string::npos) << host.Screen();
    // The copy button, at the bottom left of the host screen.
    std::string invitation;
    ASSERT_TRUE(WaitUntil([&] {
        ClickPicture(host, 72, 184);
        display.Run("xclip -o -selection clipboard 2>/dev/null", &invitation);
        return invitation.rfind("kelmo1/", 0) == 0;
    }, 10)) << invitation;
    JoinInvitation read;
    char problem[256];
    ASSERT_TRUE(InvitationRead(invitation.c_str(), read, problem, sizeof problem)) << problem;
    ASSERT_EQ(read.wayCount, 1u);
    EXPECT_EQ(std::string(read.ways[0].host) + ":" + std::to_string(read.ways[0].port), "127.0.0.1:" + port);
    const std::string symbols = invitation.substr(7, invitation.find('/', 7) - 7);
    InvitationWipe(read);

    // The other player's clipboard holds what was pasted to them; their start screen hands it on.
    const std::string pasteFile = joiner.dir.File("pasted.txt");
    joiner.dir.Write("pasted.txt", invitation);
    ASSERT_EQ(display.Run("xclip -i -selection clipboard < " + pasteFile + " > /dev/null 2>&1"), 0);
    std::string pasted;
    display.Run("xclip -o -selection clipboard 2>/dev/null", &pasted);
    ASSERT_EQ(pasted, invitation);
    Start(joiner, {"--join"}, {"KELMO_INVITATION=" + pasted});
    ASSERT_TRUE(ScreenSays(joiner, "stage: connected")) << joiner.Screen() << joiner.Errors();
    EXPECT_NE(joiner.Screen().find("now: connected to your friend at 127.0.0.1:" + port), std::string::npos);
    ASSERT_TRUE(ScreenSays(host, "stage: connected")) << host.Screen();
    // The joiner remembers the host it reached, and nothing of the secret.
    std::string settings;
    EXPECT_TRUE(WaitUntil([&] {
        const std::vector<uint8_t> text = ReadWholeFile(joiner.dir.File("config") + "/kelmo/settings");
        settings.assign(text.begin(), text.end());
        return settings.find("127.0.0.1:" + port) != std::string::npos;
    }, 5)) << settings;
    EXPECT_EQ(settings.find(symbols), std::string::npos) << settings;

    // The game in the same windows: whoever has the first turn, a move each way reaches both.
    ASSERT_TRUE(WaitUntil([&] { return host.dir.FrameCount() > 1 && joiner.dir.FrameCount() > 1; }));
    std::string found;
    display.Run("xdotool search --name '^kelmo'", &found);
    EXPECT_EQ(std::count(found.begin(), found.end(), '\n'), 2) << "a window of its own for each game: " << found;
    Side* second = &joiner;
    if (!Move(host, 0, 0)) {
        second = &host;
        ASSERT_TRUE(Move(joiner, 0, 0)) << "neither side's click marked";
    }
    EXPECT_TRUE(Move(*second, 2, 2)) << "the second move did not show on both sides";

    // Standard error of a desktop start is a log: neither side wrote the secret there.
    for (const Side* side : {&host, &joiner}) {
        const std::string errors = side->Errors();
        EXPECT_EQ(errors.find(symbols), std::string::npos) << errors;
        EXPECT_EQ(errors.find("KELMO_SECRET="), std::string::npos) << errors;
        EXPECT_EQ(errors.find("kelmo1/"), std::string::npos) << errors;
        EXPECT_EQ(side->Screen().find(symbols), std::string::npos);
    }
    EXPECT_NE(host.Errors().find("the invitation is on the host screen"), std::string::npos) << host.Errors();
}

TEST_F(HostAndJoinScreens, AWrongSecretIsSaidOnTheJoinScreenWithTheNextStep) {
    const std::string port = std::to_string(FreeLoopbackPort());
    Start(host, {"--listen", "127.0.0.1:" + port});
    ASSERT_TRUE(ScreenSays(host, "stage: waiting for your friend")) << host.Errors();
    // An invitation to the same way with another secret: an old one, from a game hosted before.
    const Way way = WayMake(WayKind::Here, "127.0.0.1", static_cast<unsigned>(std::stoi(port)));
    char other[kInvitationTextSize];
    ASSERT_TRUE(InvitationWrite("7K3M-Q9XA-2BFD-H4TR-WPQZ", &way, 1, other, sizeof other));
    Start(joiner, {"--join"}, {std::string("KELMO_INVITATION=") + other});
    ASSERT_TRUE(ScreenSays(joiner, "stage: failing")) << joiner.Screen() << joiner.Errors();
    const std::string said = joiner.Screen();
    EXPECT_NE(said.find("did not accept the secret"), std::string::npos) << said;
    EXPECT_NE(said.find("next: ask your friend to copy the invitation again"), std::string::npos) << said;
    EXPECT_NE(said.find("line: way 1, 127.0.0.1:" + port), std::string::npos) << said;
    EXPECT_NE(host.Screen().find("stage: waiting for your friend"), std::string::npos) << host.Screen();
    // Back, with Esc: the join screen's window gives way to the start screen's.
    ASSERT_EQ(display.Run("xdotool key --window " + joiner.window + " Escape"), 0);
    EXPECT_TRUE(WaitUntil([&] {
        std::string found;
        display.Run("xdotool search --name '^kelmo'", &found);
        return found.find(joiner.window) == std::string::npos;
    }, 10)) << "the join screen stayed after Esc";
}

}  // namespace
