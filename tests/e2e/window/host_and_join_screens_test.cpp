// Hosting and joining from the start screen as two players on one desktop would: the host's invitation copied
// with its button and pasted on the other's join screen, the game then in the same windows with a move each way,
// the secret never on standard error, in a title or in the settings, the host reached remembered; and an
// invitation with a wrong secret said on the join screen with the next step; the kept recordings of both games
// replay in step; a game that cannot start says why on its host or join screen, with nobody invited and nothing dialled.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <dirent.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "loopback.h"
#include "platform/meet/invitation.h"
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
        const std::string before = display.GameWindows("^kelmo");
        ASSERT_TRUE(WaitUntil([&] {
            std::istringstream ids(display.GameWindows("^kelmo"));
            for (std::string id; std::getline(ids, id);)
                if (!id.empty() && before.find(id) == std::string::npos) side.window = id;
            return !side.window.empty();
        })) << side.Errors();
        // Side by side, the host's on the left, so a click meets the window it is meant for.
        display.Run("xdotool windowmove " + side.window + " " + (&side == &host ? "0" : "700") + " 0");
    }

    // The program's start screen, as the desktop entry starts it, with a home and settings of its own.
    void StartMenu(Side& side) {
        std::vector<std::string> env = {"KELMO_VIDEO=window", "KELMO_FRAMES=" + side.dir.FramesDir(),
                                        "XDG_CONFIG_HOME=" + side.dir.File("config"), "HOME=" + side.dir.path};
        side.pid = StartGame(side.dir, env, side.dir.File("stderr.txt"), {"--menu", "--scale", std::to_string(kScale)});
        ASSERT_GT(side.pid, 0);
        FindWindow(side);
        // Drawn: more than the window's ground shows.
        ASSERT_TRUE(WaitUntil([&] { return Colours(side) > 2; })) << side.Errors();
    }

    // The side's window as it is now, by its process: a run the start screen execs opens its own, with the pid it had.
    void FindWindow(Side& side) {
        side.window.clear();
        ASSERT_TRUE(WaitUntil([&] {
            std::string found;
            display.Run("xdotool search --onlyvisible --pid " + std::to_string(side.pid), &found);
            std::istringstream ids(found);
            for (std::string id; std::getline(ids, id);)
                if (!id.empty()) side.window = id;
            return !side.window.empty();
        })) << side.Errors();
        // Side by side, the host's on the left, so a click meets the window it is meant for.
        display.Run("xdotool windowmove --sync " + side.window + " " + (&side == &host ? "0" : "700") + " 0");
    }

    // How many colours the window shows in the rows from y to y + rows of the picture (all of it by default).
    int Colours(const Side& side, int y = 0, int rows = 200) {
        const Screenshot shot = display.Shot(side.window);
        if (shot.width < 320 || shot.height < 200) return 0;
        std::vector<uint32_t> seen;
        for (int py = y; py < y + rows; ++py)
            for (int px = 0; px < 320; px += 2) {
                const uint32_t c = shot.At(px * shot.width / 320, py * shot.height / 200);
                if (std::find(seen.begin(), seen.end(), c) == seen.end()) seen.push_back(c);
            }
        return static_cast<int>(seen.size());
    }

    // The host screen's COPY pressed until the clipboard holds an invitation, and that invitation read.
    void CopyInvitation(std::string& invitation, JoinInvitation& read) {
        ASSERT_TRUE(WaitUntil([&] {
            ClickPicture(host, 72, 184);  // COPY, at the bottom left
            display.Run("xclip -o -selection clipboard 2>/dev/null", &invitation);
            return invitation.rfind("kelmo1/", 0) == 0;
        }, 10)) << invitation;
        char problem[256];
        ASSERT_TRUE(InvitationRead(invitation.c_str(), read, problem, sizeof problem)) << problem;
    }

    // The host on loopback alone, as the start screen runs it, waiting on a free port, and its invitation copied.
    void HostOnLoopback(std::string& port, std::string& invitation, JoinInvitation& read) {
        port = std::to_string(FreeLoopbackPort());
        Start(host, {"--listen", "127.0.0.1:" + port});
        ASSERT_TRUE(ScreenSays(host, "stage: waiting for your friend")) << host.Errors();
        ASSERT_NO_FATAL_FAILURE(CopyInvitation(invitation, read));
    }

    // The join screen's box for the invitation stands left of where the main screen's buttons begin.
    bool OnJoinScreen(const Side& side) {
        const Screenshot shot = display.Shot(side.window);
        if (shot.width < 320 || shot.height < 200) return false;
        const auto at = [&](int x, int y) { return shot.At(x * shot.width / 320, y * shot.height / 200); };
        return at(20, 85) != at(4, 150);
    }

    std::string Title(const Side& side) {
        std::string title;
        display.Run("xdotool getwindowname " + side.window, &title);
        return title;
    }

    // What the program's environment holds once the start screen has exec'd the game it chose.
    static std::string ProcessFile(int pid, const char* name) {
        const std::vector<uint8_t> bytes = ReadWholeFile("/proc/" + std::to_string(pid) + "/" + name);
        std::string text(bytes.begin(), bytes.end());
        std::replace(text.begin(), text.end(), '\0', '\n');
        return "\n" + text;
    }

    // The join screen's clipboard gets text as another program puts it there; Ctrl+V pastes it, Join joins.
    void PasteAndJoin(Side& side, const std::string& text) {
        side.dir.Write("pasted.txt", text);
        // xclip stays behind to hold the clipboard: its output is let go of, or the run would wait for it.
        ASSERT_EQ(display.Run("xclip -i -selection clipboard < " + side.dir.File("pasted.txt") + " > /dev/null 2>&1"), 0);
        std::string pasted;
        display.Run("xclip -o -selection clipboard 2>/dev/null", &pasted);
        ASSERT_EQ(pasted, text);
        // The line under the buttons is empty until the paste is read, then says what it made of it.
        const int before = Colours(side, 138, 8);
        ASSERT_EQ(display.Run("xdotool windowfocus --sync " + side.window + " key ctrl+v"), 0);
        ASSERT_TRUE(WaitUntil([&] { return Colours(side, 138, 8) > before; }, 10)) << "the paste was not read";
        ClickPicture(side, 113, 121);  // Join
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

    // The one recording the side's game kept, in the player's own recordings directory; "" when not one.
    static std::string KeptRecording(const Side& side) {
        const std::string dir = side.dir.path + "/.local/share/kelmo/recordings";
        std::vector<std::string> found;
        if (DIR* d = opendir(dir.c_str())) {
            while (dirent* e = readdir(d))
                if (e->d_name[0] != '.') found.push_back(dir + "/" + e->d_name);
            closedir(d);
        }
        return found.size() == 1 ? found[0] : "";
    }

    XDisplay display;
    Side host, joiner;
};

// Where the main screen's buttons are, in picture pixels.
constexpr int kHostChoice[2] = {145, 82}, kJoinChoice[2] = {145, 98};

// The port the start screen's host choice listens on, every address of the machine.
constexpr uint16_t kHostPort = 29600;

bool PortFree(uint16_t port) {
    const int s = socket(AF_INET6, SOCK_STREAM, 0);
    sockaddr_in6 at{};
    at.sin6_family = AF_INET6;
    at.sin6_port = htons(port);
    const int yes = 1;
    // As the listener binds: a connection of an earlier game still closing does not hold the port.
    const bool free = s >= 0 && setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes) == 0 && bind(s, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0;
    if (s >= 0) close(s);
    return free;
}

TEST_F(HostAndJoinScreens, TheInvitationCopiedOnTheHostScreenJoinsTheOtherWindowAndAMoveGoesEachWay) {
    if (display.Run("xclip -version > /dev/null 2>&1") != 0) GTEST_SKIP() << "not installed: xclip (scripts/setup-deps --tests)";
    // Another test on this machine may be holding it a while.
    if (!WaitUntil([] { return PortFree(kHostPort); }, 60)) GTEST_SKIP() << "port " << kHostPort << " is taken: the host choice listens there";
    const std::string port = std::to_string(kHostPort);
    StartMenu(host);
    ClickPicture(host, kHostChoice[0], kHostChoice[1]);
    ASSERT_TRUE(ScreenSays(host, "stage: waiting for your friend")) << host.Screen() << host.Errors();
    EXPECT_NE(host.Screen().find("now: waiting for your friend on port " + port), std::string::npos) << host.Screen();
    // The host choice listens on every address: only with the router's door and the onion way shut, as the
    // test's program was started, and the game the start screen exec'd kept them so.
    const std::string environment = ProcessFile(host.pid, "environ");
    for (const char* kept : {"\nKELMO_ROUTER=off\n", "\nKELMO_ONION=off\n", "\nKELMO_FROM_MENU=1\n"})
        EXPECT_NE(environment.find(kept), std::string::npos) << kept;
    EXPECT_NE(ProcessFile(host.pid, "cmdline").find("\n--listen\n" + port + "\n"), std::string::npos);
    FindWindow(host);

    std::string invitation;
    JoinInvitation read;
    ASSERT_NO_FATAL_FAILURE(CopyInvitation(invitation, read));
    ASSERT_GE(read.wayCount, 1u);
    std::vector<std::string> ways;
    for (size_t i = 0; i < read.wayCount; ++i) {
        EXPECT_EQ(read.ways[i].port, kHostPort);
        ways.push_back(std::string(read.ways[i].host) + ":" + port);
    }
    const std::string symbols = invitation.substr(7, invitation.find('/', 7) - 7);
    InvitationWipe(read);

    // The other player's start screen, the same clipboard: what was copied is put there and pasted.
    StartMenu(joiner);
    ClickPicture(joiner, kJoinChoice[0], kJoinChoice[1]);
    ASSERT_TRUE(WaitUntil([&] { return OnJoinScreen(joiner); }, 10)) << joiner.Errors();
    PasteAndJoin(joiner, invitation);
    ASSERT_TRUE(ScreenSays(joiner, "stage: connected")) << joiner.Screen() << joiner.Errors();
    ASSERT_TRUE(ScreenSays(host, "stage: connected")) << host.Screen();
    // The joiner reached one of the invitation's ways, remembers it as its last host, and nothing of the secret.
    std::string reached;
    for (const std::string& way : ways)
        if (joiner.Screen().find("now: connected to your friend at " + way) != std::string::npos) reached = way;
    ASSERT_FALSE(reached.empty()) << joiner.Screen();
    std::string settings;
    EXPECT_TRUE(WaitUntil([&] {
        const std::vector<uint8_t> text = ReadWholeFile(joiner.dir.File("config") + "/kelmo/settings");
        settings.assign(text.begin(), text.end());
        return settings.find(reached) != std::string::npos;
    }, 5)) << settings;

    // The game in the same windows: whoever has the first turn, a move each way reaches both.
    ASSERT_TRUE(WaitUntil([&] { return host.dir.FrameCount() > 1 && joiner.dir.FrameCount() > 1; }));
    FindWindow(host);
    FindWindow(joiner);
    const std::string found = display.GameWindows("^kelmo", 0, true);
    EXPECT_EQ(std::count(found.begin(), found.end(), '\n'), 2) << "a window of its own for each game: " << found;
    Side* second = &joiner;
    if (!Move(host, 0, 0)) {
        second = &host;
        ASSERT_TRUE(Move(joiner, 0, 0)) << "neither side's click marked";
    }
    EXPECT_TRUE(Move(*second, 2, 2)) << "the second move did not show on both sides";

    // Standard error of a desktop start is a log; a title is seen by every window list: neither side wrote the
    // secret in them, nor in its settings.
    for (const Side* side : {&host, &joiner}) {
        const std::vector<uint8_t> file = ReadWholeFile(side->dir.File("config") + "/kelmo/settings");
        const std::string title = Title(*side);
        EXPECT_NE(title.find("kelmo"), std::string::npos) << title;
        for (const std::string& shown : {side->Errors(), title, std::string(file.begin(), file.end()), side->Screen()}) {
            EXPECT_EQ(shown.find(symbols), std::string::npos) << shown;
            EXPECT_EQ(shown.find("KELMO_SECRET="), std::string::npos) << shown;
            EXPECT_EQ(shown.find("kelmo1/"), std::string::npos) << shown;
        }
    }
    EXPECT_NE(host.Errors().find("the invitation is on the host screen"), std::string::npos) << host.Errors();
}

TEST_F(HostAndJoinScreens, AWrongSecretIsSaidOnTheJoinScreenWithTheNextStep) {
    if (display.Run("xclip -version > /dev/null 2>&1") != 0) GTEST_SKIP() << "not installed: xclip (scripts/setup-deps --tests)";
    // The host on loopback alone, as the start screen runs it; only the joiner's side is the player's here.
    std::string port, invitation;
    JoinInvitation read;
    ASSERT_NO_FATAL_FAILURE(HostOnLoopback(port, invitation, read));
    // The same ways with another secret, its checks made anew: an old invitation, from a game hosted before.
    char problem[256];
    char other[kInvitationTextSize];
    ASSERT_TRUE(InvitationWrite("7K3M-Q9XA-2BFD-H4TR-WPQZ", read.ways, read.wayCount, other, sizeof other));
    InvitationWipe(read);
    ASSERT_NE(invitation, other);
    ASSERT_TRUE(InvitationRead(other, read, problem, sizeof problem)) << "not an invitation that reads: " << problem;
    InvitationWipe(read);

    StartMenu(joiner);
    ClickPicture(joiner, kJoinChoice[0], kJoinChoice[1]);
    ASSERT_TRUE(WaitUntil([&] { return OnJoinScreen(joiner); }, 10)) << joiner.Errors();
    PasteAndJoin(joiner, other);
    ASSERT_TRUE(ScreenSays(joiner, "stage: failing")) << joiner.Screen() << joiner.Errors();
    const std::string said = joiner.Screen();
    EXPECT_NE(said.find("did not accept the secret"), std::string::npos) << said;
    EXPECT_NE(said.find("next: ask your friend to copy the invitation again"), std::string::npos) << said;
    EXPECT_NE(said.find("line: way 1, 127.0.0.1:" + port), std::string::npos) << said;
    EXPECT_NE(host.Screen().find("stage: waiting for your friend"), std::string::npos) << host.Screen();
    // Back, with Esc: the join screen gives way to the start screen, in a window again.
    FindWindow(joiner);
    ASSERT_EQ(display.Run("xdotool key --window " + joiner.window + " Escape"), 0);
    EXPECT_TRUE(WaitUntil([&] { return ProcessFile(joiner.pid, "cmdline").find("\n--menu") != std::string::npos; }, 10))
        << "the join screen stayed after Esc";
    FindWindow(joiner);
}

// Every game kept: the host's and the joiner's recordings of a game the start screen started hold the game alone,
// not the host and join screens before it, so each replays in step to its end.
TEST_F(HostAndJoinScreens, TheKeptRecordingsOfAHostedAndAJoinedGameReplayInStep) {
    if (display.Run("xclip -version > /dev/null 2>&1") != 0) GTEST_SKIP() << "not installed: xclip (scripts/setup-deps --tests)";
    for (const Side* side : {&host, &joiner}) {
        ASSERT_EQ(mkdir(side->dir.File("config").c_str(), 0700), 0);
        ASSERT_EQ(mkdir(side->dir.File("config/kelmo").c_str(), 0700), 0);
        side->dir.Write("config/kelmo/settings", "keep-recordings = yes\n");
    }
    std::string port, invitation;
    JoinInvitation read;
    ASSERT_NO_FATAL_FAILURE(HostOnLoopback(port, invitation, read));
    InvitationWipe(read);
    Start(joiner, {"--join"}, {"KELMO_INVITATION=" + invitation});
    ASSERT_TRUE(ScreenSays(joiner, "stage: connected")) << joiner.Screen() << joiner.Errors();
    ASSERT_TRUE(WaitUntil([&] { return host.dir.FrameCount() > 1 && joiner.dir.FrameCount() > 1; }));
    FindWindow(host);
    FindWindow(joiner);
    if (!Move(host, 0, 0)) {
        ASSERT_TRUE(Move(joiner, 0, 0)) << "neither side's click marked";
    }
    // Each game ends by its regular shutdown, on the signal or as its friend leaves (then execing the start screen,
    // which the signal may end before it takes signals): either way its recording is whole.
    for (Side* side : {&host, &joiner}) kill(side->pid, SIGTERM);
    for (Side* side : {&host, &joiner}) {
        WaitGame(side->pid, 10);
        side->pid = -1;
    }
    for (const Side* side : {&host, &joiner}) {
        SCOPED_TRACE(side == &host ? "the host's" : "the joiner's");
        const std::string recording = KeptRecording(*side);
        ASSERT_FALSE(recording.empty()) << "no recording kept, or more than one";
        const int pid = StartGame(side->dir, {"KELMO_VIDEO=none"}, side->dir.File("replay.txt"), {"--replay", recording});
        const std::vector<uint8_t> said = side->dir.Read("replay.txt");
        EXPECT_EQ(WaitGame(pid, 90), 0) << std::string(said.begin(), said.end());
    }
}

// What the game's start-up needs and does not find (a file taken away, a "kelmo.ini" that selects no port), or a
// port another program took after all.
struct StopCase {
    const char* name;
    bool hosting;
    const char* removed;    // a file taken out of the game's directory, or nullptr
    const char* settings;   // "kelmo.ini" written so, or nullptr
    bool portTaken;         // the host's port is held by another listener
    const char* says;       // the program's words, on the screen and standard error
};

void PrintTo(const StopCase& c, std::ostream* os) {
    *os << c.name;
}

class HostAndJoinScreensStop : public HostAndJoinScreens, public ::testing::WithParamInterface<StopCase> {};

// The start-up's check comes before the host screen invites anyone or the join screen dials: its words are on
// that screen and standard error, the port never listens or is dialled, and BACK goes to the start screen.
TEST_P(HostAndJoinScreensStop, WhatTheStartUpCannotFindIsSaidOnTheScreenBeforeAnyoneIsInvitedOrDialled) {
    const StopCase& c = GetParam();
    Side& side = c.hosting ? host : joiner;
    if (c.removed) {
        ASSERT_EQ(unlink(side.dir.File(c.removed).c_str()), 0);
    }
    if (c.settings) side.dir.Write("kelmo.ini", c.settings);
    uint16_t port = 0;
    int listener = -1;
    if (c.hosting) {
        if (c.portTaken) listener = ListenOnLoopbackPort(port);
        else port = FreeLoopbackPort();
        ASSERT_NE(port, 0);
        Start(side, {"--listen", "127.0.0.1:" + std::to_string(port)});
    } else {
        // The friend the invitation names listens all along: a dial would wait in its queue.
        listener = ListenOnLoopbackPort(port);
        ASSERT_GE(listener, 0);
        const Way way = WayMake(WayKind::Here, "127.0.0.1", port);
        char invitation[kInvitationTextSize];
        ASSERT_TRUE(InvitationWrite("7K3M-Q9XA-2BFD-H4TR-WPQZ", &way, 1, invitation, sizeof invitation));
        Start(side, {"--join"}, {std::string("KELMO_INVITATION=") + invitation});
    }
    ASSERT_TRUE(ScreenSays(side, "stage: failing")) << side.Screen() << side.Errors();
    const std::string screen = side.Screen();
    EXPECT_NE(screen.find(std::string("screen: ") + (c.hosting ? "host" : "join")), std::string::npos) << screen;
    EXPECT_NE(screen.find(c.says), std::string::npos) << screen;
    EXPECT_NE(screen.find("next: Mend that"), std::string::npos) << screen;
    const std::string errors = side.Errors();
    EXPECT_NE(errors.find(c.says), std::string::npos) << errors;
    if (c.hosting) {
        EXPECT_EQ(errors.find("the invitation is on the host screen"), std::string::npos) << "it listened: " << errors;
    }
    if (c.hosting && !c.portTaken) {
        const int dialled = DialLoopback(port, 0);
        EXPECT_LT(dialled, 0) << "something accepts on the host's port";
        if (dialled >= 0) close(dialled);
    }
    if (!c.hosting) {
        pollfd waiting{listener, POLLIN, 0};
        EXPECT_EQ(poll(&waiting, 1, 1000), 0) << "the join screen dialled";
    }
    if (listener >= 0) close(listener);
    // The screen stays until the player leaves it: BACK, with Esc.
    EXPECT_NE(ProcessFile(side.pid, "cmdline").find(c.hosting ? "\n--listen\n" : "\n--join\n"), std::string::npos);
    FindWindow(side);
    // xdotool now and then fails to send under load: the key is sent again while the screen stays.
    std::string said;
    bool back = false;
    for (int attempt = 0; attempt < 3 && !back; ++attempt) {
        display.Run("xdotool key --window " + side.window + " Escape 2>&1", &said);
        back = WaitUntil([&] { return ProcessFile(side.pid, "cmdline").find("\n--menu") != std::string::npos; }, 3);
    }
    EXPECT_TRUE(back) << "the screen stayed after Esc: " << said;
}

INSTANTIATE_TEST_SUITE_P(
    Stops, HostAndJoinScreensStop,
    ::testing::Values(StopCase{"HostWithoutAPicture", true, "pijlbl.raw", nullptr, false, "pijlbl.raw: file not found"},
                      StopCase{"JoinWithoutAPicture", false, "pijlbl.raw", nullptr, false, "pijlbl.raw: file not found"},
                      StopCase{"HostWithNoPortSelected", true, nullptr, "COM9\r\n", false,
                               "kelmo.ini: the first line ends in '9', which selects no port"},
                      StopCase{"HostOnAPortTaken", true, nullptr, nullptr, true, "Address already in use"}),
    [](const ::testing::TestParamInfo<StopCase>& info) { return std::string(info.param.name); });

}  // namespace
