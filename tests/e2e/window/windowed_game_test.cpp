// The real program in its desktop window on a private X server, played through
// xdotool as a hand would: the pointer lands on the pixel under it at every
// window size and in fullscreen, a click marks the cell, keys type the PC's
// bytes, and the window's close button ends the program with code 0. A game controller (SDL's virtual one,
// preloaded) aims the same pointer and clicks with its A, and when it goes the mouse takes over; its Start
// opens the start screen, whose keys its d-pad and A give.
#include <SDL_keycode.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "cable.h"
#include "e2e_support.h"
#include "graphics/font.h"
#include "platform/screen/keymap.h"
#include "x_display.h"

namespace {

constexpr int kScreenWidth = 1280, kScreenHeight = 1024;
constexpr int kArrowWidth = 72, kArrowHeight = 52;
constexpr uint8_t kPlayerOneText = 173;

struct Point {
    int x, y;
    bool operator==(const Point&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Point& p) {
    return out << "(" << p.x << "," << p.y << ")";
}

struct Rect {
    int x, y, w, h;
};

// The largest 4:3 rectangle centred in a drawable of this size.
Rect PictureIn(int width, int height) {
    Rect r{};
    if (width * 3 >= height * 4) {
        r.h = height;
        r.w = static_cast<int>(std::lround(height * 4 / 3.0));
    } else {
        r.w = width;
        r.h = static_cast<int>(std::lround(width * 3 / 4.0));
    }
    r.x = (width - r.w) / 2;
    r.y = (height - r.h) / 2;
    return r;
}

// The 320 x 200 pixel under the centre of a window pixel; outside the picture, the nearest edge pixel.
Point PixelUnder(const Rect& r, int wx, int wy) {
    const int x = static_cast<int>(std::floor((wx + 0.5 - r.x) * 320 / r.w));
    const int y = static_cast<int>(std::floor((wy + 0.5 - r.y) * 200 / r.h));
    return {std::clamp(x, 0, 319), std::clamp(y, 0, 199)};
}

// The first code whose glyph has these lit rows; equal shapes count as one character.
int GlyphCode(const uint8_t rows[8]) {
    for (int code = 0; code < 256; ++code)
        if (std::equal(rows, rows + 8, fontShapes + 8 * code)) return code;
    return -1;
}

class WindowedGame : public ::testing::Test {
protected:
    void SetUp() override {
        SKIP_WITHOUT_X_TOOLS();
        std::string problem;
        ASSERT_TRUE(display.Start(dir.path, kScreenWidth, kScreenHeight, problem)) << problem;
        // A layout with é and £ on keys of their own, so xdotool types them without
        // remapping keys behind the program's back.
        ASSERT_EQ(display.Run("setxkbmap -layout fr"), 0);
        arrow = dir.Read("pijlrd.raw");
        square = dir.Read("vierk.raw");
        ASSERT_EQ(arrow.size(), 3744u);
        ASSERT_EQ(square.size(), 3744u);
        for (int r = 0; r < kArrowHeight; ++r)
            for (int c = 0; c < kArrowWidth; ++c)
                if (arrow[r * kArrowWidth + c] != 0) arrowPixels.push_back({c, r});
    }

    void TearDown() override {
        if (pid > 0) {
            kill(pid, SIGTERM);
            WaitGame(pid, 10);
        }
    }

    // COM1 dials a port where nobody answers, unless the test gives it a peer.
    void StartGame(const std::vector<std::string>& settings, const std::string& com1 = "tcp:127.0.0.1:9") {
        std::vector<std::string> env = settings;
        env.push_back("KELMO_VIDEO=window");
        env.push_back("KELMO_FRAMES=" + dir.FramesDir());
        env.push_back("KELMO_COM1=" + com1);
        pid = ::StartGame(dir, env, dir.File("stderr.txt"));
        ASSERT_GT(pid, 0);
        const std::string found = display.GameWindows("^kelmo( |:|$)", 20);
        ASSERT_FALSE(found.empty()) << ErrorText();
        window = found.substr(0, found.find('\n'));
        ASSERT_FALSE(window.empty());
        ASSERT_TRUE(WaitForFrame([](const IndexedImage&) { return true; }, "a first frame"));
    }

    std::string ErrorText() const {
        const std::vector<uint8_t> text = dir.Read("stderr.txt");
        return std::string(text.begin(), text.end());
    }

    void Xdo(const std::string& arguments) {
        ASSERT_EQ(display.Run("xdotool " + arguments), 0) << "xdotool " << arguments;
    }

    // Two numbers of what an xdotool command prints with --shell; -1 for one it does not print.
    Point ShellPair(const std::string& command, const std::string& first, const std::string& second,
                    const std::string& of = "") {
        std::string shell;
        display.Run("xdotool " + command + " --shell " + of, &shell);
        Point pair{-1, -1};
        std::istringstream lines(shell);
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind(first + "=", 0) == 0) pair.x = std::stoi(line.substr(first.size() + 1));
            if (line.rfind(second + "=", 0) == 0) pair.y = std::stoi(line.substr(second.size() + 1));
        }
        return pair;
    }

    Point WindowSize() {
        return ShellPair("getwindowgeometry", "WIDTH", "HEIGHT", window);
    }

    // Where the host pointer is in the window, as the X server has it now. The window's corner comes from
    // xwininfo: xdotool's geometry counts the frame's border twice.
    Point HostPointer() {
        const Point at = ShellPair("getmouselocation", "X", "Y");
        std::string info;
        display.Run("xwininfo -id " + window, &info);
        Point corner{0, 0};
        std::istringstream lines(info);
        for (std::string line; std::getline(lines, line);) {
            const size_t colon = line.find(':');
            if (colon == std::string::npos) continue;
            if (line.find("Absolute upper-left X") != std::string::npos) corner.x = std::stoi(line.substr(colon + 1));
            if (line.find("Absolute upper-left Y") != std::string::npos) corner.y = std::stoi(line.substr(colon + 1));
        }
        return {at.x - corner.x, at.y - corner.y};
    }

    bool WaitForSize(Point size) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (WindowSize() != size) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return true;
    }

    // Waits for a frame shown from now on that passes the check; the last one seen stays in `latest`.
    bool WaitForFrame(const std::function<bool(const IndexedImage&)>& check, const std::string& what) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        int checked = dir.FrameCount();
        while (std::chrono::steady_clock::now() < deadline) {
            const int count = dir.FrameCount();
            if (count > checked) {
                checked = count;
                latest = dir.Frame(count);
                if (latest.pixels.size() == 64000 && check(latest)) return true;
            }
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) == pid) {
                pid = -1;
                ADD_FAILURE() << "the program ended while waiting for " << what << ": " << ErrorText();
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ADD_FAILURE() << "no frame showed " << what;
        return false;
    }

    // Every place where all of the red arrow's drawn pixels show, cut at the right and bottom
    // edges; a sliver of it cut down to a few pixels is too like other things to count.
    std::vector<Point> RedArrows(const IndexedImage& frame) const {
        std::vector<Point> found;
        for (int y = 0; y < 200; ++y)
            for (int x = 0; x < 320; ++x) {
                bool all = true;
                size_t compared = 0;
                for (const Point& p : arrowPixels) {
                    if (x + p.x >= 320 || y + p.y >= 200) continue;
                    ++compared;
                    if (frame.pixels[(y + p.y) * 320 + x + p.x] != arrow[p.y * kArrowWidth + p.x]) {
                        all = false;
                        break;
                    }
                }
                if (all && compared >= arrowPixels.size() / 4) found.push_back({x, y});
            }
        return found;
    }

    // Puts the host pointer on a window pixel and waits for the local pointer on the matching screen pixel.
    void PointAt(int wx, int wy, Point expected) {
        SCOPED_TRACE(testing::Message() << "window pixel " << (Point{wx, wy}));
        Xdo("mousemove --window " + window + " " + std::to_string(wx) + " " + std::to_string(wy));
        std::vector<Point> seen;
        const bool shown = WaitForFrame(
            [&](const IndexedImage& f) {
                seen = RedArrows(f);
                return seen == std::vector<Point>{expected};
            },
            "the pointer at " + testing::PrintToString(expected));
        if (!shown) ADD_FAILURE() << "the red arrow was found at " << testing::PrintToString(seen);
    }

    // Waits for the red arrow, alone, where wanted; `at` is where it was last seen alone.
    bool WaitForArrow(const std::function<bool(Point)>& wanted, const std::string& what, Point& at) {
        return WaitForFrame(
            [&](const IndexedImage& f) {
                const std::vector<Point> seen = RedArrows(f);
                if (seen.size() != 1) return false;
                at = seen[0];
                return wanted(at);
            },
            what);
    }

    // Where the arrow rests: the same in two frames a fifth of a second apart.
    Point ArrowAtRest() {
        Point before{-1, -1}, after{-2, -2};
        const auto any = [](Point) { return true; };
        for (int tries = 0; tries < 20 && !(before == after); ++tries) {
            WaitForArrow(any, "the pointer", before);
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            WaitForArrow(any, "the pointer", after);
        }
        EXPECT_EQ(before, after) << "the pointer does not come to rest";
        return after;
    }

    // The program against the peer with a virtual game controller that plays the script, to which Pad adds
    // lines as it goes; plugged in once the game runs and pushed to the rim up and left, it has put the
    // pointer in the picture's corner.
    void StartWithGamepadInTheCorner(TcpPeer& peer) {
        padScript = dir.File("gamepad.txt");
        dir.Write("gamepad.txt", "");
        StartGame({"KELMO_WINDOW_SCALE=2", std::string("LD_PRELOAD=") + KELMO_GAMEPAD_PRELOAD,
                   "KELMO_TEST_GAMEPAD=" + padScript},
                  peer.Setting());
        ASSERT_TRUE(peer.Accept(20));
        peer.Send(SettlingBytes());
        ASSERT_TRUE(WaitForSize({640, 480}));
        // SDL gives a controller's moves only to the window with the keyboard.
        Xdo("windowactivate --sync " + window);
        Pad("attach\naxis leftx -32768\naxis lefty -32768\n");
        Point at{-1, -1};
        ASSERT_TRUE(WaitForArrow([](Point p) { return p == Point{0, 0}; }, "the pointer in the corner", at));
    }

    // Alt+Enter into or out of fullscreen with the mouse at rest, which leaves the arrow under the host
    // pointer. The window manager gives the window its size before the program has taken it: SDL then puts
    // the host pointer back where it was in the window, a tenth of a second later, and undoes a move made
    // meanwhile. The switch is over once a frame shows the arrow under the host pointer as it is then.
    void SwitchFullscreen(Point size) {
        Xdo("key alt+Return");
        ASSERT_TRUE(WaitForSize(size));
        const Rect r = PictureIn(size.x, size.y);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        Point host{-1, -1};
        std::vector<Point> seen;
        do {
            host = HostPointer();
            ASSERT_TRUE(WaitForFrame([](const IndexedImage&) { return true; }, "a frame after the switch"));
            seen = RedArrows(latest);
            if (HostPointer() == host && seen == std::vector<Point>{PixelUnder(r, host.x, host.y)}) return;
        } while (std::chrono::steady_clock::now() < deadline);
        ADD_FAILURE() << "after the switch the host pointer rests at window pixel " << host << " and the red arrow is at "
                      << testing::PrintToString(seen);
    }

    void Pad(const std::string& lines) {
        std::ofstream(padScript, std::ios::app) << lines;
    }

    // The window shows the last frame in the picture rectangle and black around it.
    void ExpectPictureAt(const Rect& r, Point size) {
        // A frame reaches the screen in the pause after it is written: once a newer frame
        // file exists, the one in `latest` has been shown (the pointer no longer moves).
        const int written = dir.FrameCount();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (dir.FrameCount() <= written && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_GT(dir.FrameCount(), written) << "no frame after the one checked";
        const Screenshot shot = display.Shot(window);
        ASSERT_EQ(shot.width, size.x);
        ASSERT_EQ(shot.height, size.y);
        const IndexedImage& frame = latest;
        int outsideLit = 0, insideWrong = 0, insideChecked = 0;
        for (int y = 0; y < shot.height; ++y)
            for (int x = 0; x < shot.width; ++x)
                if (x < r.x || x >= r.x + r.w || y < r.y || y >= r.y + r.h) outsideLit += shot.At(x, y) != 0;
        // The centre of each picture pixel shows its palette colour, however the picture is scaled.
        for (int py = 0; py < 200; py += 3)
            for (int px = 0; px < 320; px += 3) {
                const int wx = r.x + static_cast<int>((px + 0.5) * r.w / 320);
                const int wy = r.y + static_cast<int>((py + 0.5) * r.h / 200);
                const uint8_t* c = frame.palette.data() + 3 * frame.pixels[py * 320 + px];
                const uint32_t got = shot.At(wx, wy);
                const int dr = std::abs(static_cast<int>(got >> 16) - c[0]);
                const int dg = std::abs(static_cast<int>((got >> 8) & 0xFF) - c[1]);
                const int db = std::abs(static_cast<int>(got & 0xFF) - c[2]);
                ++insideChecked;
                insideWrong += std::max({dr, dg, db}) > 4;
            }
        EXPECT_EQ(outsideLit, 0) << "pixels lit outside the picture";
        EXPECT_EQ(insideWrong, 0) << "of " << insideChecked << " picture pixels";
    }

    // The character codes of text row 24, read from the lit pixels of the local player's colour.
    std::vector<int> TypedLine(const IndexedImage& frame) const {
        std::vector<int> codes;
        for (int column = 0; column < 40; ++column) {
            uint8_t rows[8] = {};
            for (int i = 0; i < 8; ++i)
                for (int j = 0; j < 8; ++j)
                    if (frame.pixels[(192 + i) * 320 + 8 * column + j] == kPlayerOneText) rows[i] |= 0x80 >> j;
            codes.push_back(GlyphCode(rows));
        }
        while (!codes.empty() && codes.back() == GlyphCode(fontShapes + 8 * ' ')) codes.pop_back();
        return codes;
    }

    static std::vector<int> AsShown(const std::vector<int>& bytes) {
        std::vector<int> codes;
        for (int b : bytes) codes.push_back(GlyphCode(fontShapes + 8 * b));
        return codes;
    }

    // Player 1's square, whole, in the top-left cell: source (c, r) at (c + 7, r - 3), where no pointer covers it.
    bool SquareInTopLeftCell(const IndexedImage& frame, Point pointer) const {
        for (int r = 3; r < 52; ++r)
            for (int c = 0; c < 72; ++c) {
                const int px = c + 7, py = r - 3;
                const int ax = px - pointer.x, ay = py - pointer.y;
                if (ax >= 0 && ax < kArrowWidth && ay >= 0 && ay < kArrowHeight && arrow[ay * kArrowWidth + ax] != 0)
                    continue;
                if (frame.pixels[py * 320 + px] != square[r * 72 + c]) return false;
            }
        return true;
    }

    void CloseWindow() {
        Xdo("windowactivate --sync " + window);
        Xdo("key alt+F4");
        EXPECT_EQ(WaitGame(pid, 20), 0) << ErrorText();
        pid = -1;
    }

    GameDir dir;
    XDisplay display;
    int pid = -1;
    std::string window;
    IndexedImage latest;
    std::vector<uint8_t> arrow, square;
    std::vector<Point> arrowPixels;
    std::string padScript;
};

TEST_F(WindowedGame, PointerLandsOnThePixelUnderItAtEverySizeAndInFullscreen) {
    StartGame({"KELMO_WINDOW_SCALE=2"});
    ASSERT_TRUE(WaitForSize({640, 480}));
    Rect r = PictureIn(640, 480);
    PointAt(101, 57, PixelUnder(r, 101, 57));
    PointAt(401, 121, PixelUnder(r, 401, 121));
    ExpectPictureAt(r, {640, 480});

    // Wider than 4:3: black bars left and right, and the bars clamp to the edge column.
    Xdo("windowsize " + window + " 1000 500");
    ASSERT_TRUE(WaitForSize({1000, 500}));
    r = PictureIn(1000, 500);
    PointAt(400, 300, PixelUnder(r, 400, 300));
    PointAt(50, 100, {0, PixelUnder(r, 50, 100).y});
    PointAt(700, 40, PixelUnder(r, 700, 40));
    ExpectPictureAt(r, {1000, 500});

    // Alt+Enter: the whole 5:4 screen, black bars above and below.
    Xdo("windowactivate --sync " + window);
    ASSERT_NO_FATAL_FAILURE(SwitchFullscreen({kScreenWidth, kScreenHeight}));
    r = PictureIn(kScreenWidth, kScreenHeight);
    PointAt(700, 500, PixelUnder(r, 700, 500));
    PointAt(300, 10, {PixelUnder(r, 300, 10).x, 0});
    ExpectPictureAt(r, {kScreenWidth, kScreenHeight});

    // And back to the window as it was.
    ASSERT_NO_FATAL_FAILURE(SwitchFullscreen({1000, 500}));
    r = PictureIn(1000, 500);
    PointAt(400, 300, PixelUnder(r, 400, 300));
    CloseWindow();
}

TEST_F(WindowedGame, StartsInFullscreenWhenAsked) {
    StartGame({"KELMO_FULLSCREEN=1"});
    ASSERT_TRUE(WaitForSize({kScreenWidth, kScreenHeight}));
    const Rect r = PictureIn(kScreenWidth, kScreenHeight);
    PointAt(200, 900, PixelUnder(r, 200, 900));
    ExpectPictureAt(r, {kScreenWidth, kScreenHeight});
    CloseWindow();
}

TEST_F(WindowedGame, AScaleTooLargeForTheDesktopOpensAtTheLargestThatFits) {
    StartGame({"KELMO_WINDOW_SCALE=16"});
    ASSERT_TRUE(WaitForSize({1280, 960}));
    CloseWindow();
}

TEST_F(WindowedGame, ClickMarksTheCellAndKeysTypeThePcBytes) {
    TcpPeer peer;
    StartGame({"KELMO_WINDOW_SCALE=2"}, peer.Setting());
    ASSERT_TRUE(peer.Accept(20));
    peer.Send(SettlingBytes());
    ASSERT_TRUE(WaitForSize({640, 480}));
    const Rect r = PictureIn(640, 480);
    const Point onCell = PixelUnder(r, 81, 61);
    ASSERT_EQ(onCell, (Point{40, 25}));
    PointAt(81, 61, onCell);
    EXPECT_FALSE(SquareInTopLeftCell(latest, onCell));
    Xdo("click 1");
    WaitForFrame([&](const IndexedImage& f) { return SquareInTopLeftCell(f, onCell); }, "the square in cell 0,0");

    // Backspace takes the b back; é and £ are PC characters 130 and 156.
    Xdo("windowactivate --sync " + window);
    Xdo("type ab");
    Xdo("key BackSpace");
    Xdo("type é£");
    std::vector<int> bytes = {'a', 130, 156};
    // Keys without a character give 0 and then their scan code, which the line takes when it is
    // 32 or more (Up gives 72, an H); Ctrl+A gives 1, which adds nothing.
    struct KeyCase {
        const char* name;
        int32_t keycode;
        bool shift, ctrl;
    };
    const KeyCase keys[] = {{"Up", SDLK_UP, false, false},         {"F1", SDLK_F1, false, false},
                            {"shift+F1", SDLK_F1, true, false},    {"Home", SDLK_HOME, false, false},
                            {"ctrl+Left", SDLK_LEFT, false, true}, {"Delete", SDLK_DELETE, false, false},
                            {"F12", SDLK_F12, false, false},       {"ctrl+a", SDLK_a, false, true}};
    for (const KeyCase& k : keys) {
        Xdo(std::string("key ") + k.name);
        const KeyBytes out = KeyToPcBytes(k.keycode, KeyModifiers{k.shift, k.ctrl, false, false, false});
        ASSERT_FALSE(out.makesText) << k.name;
        for (int i = 0; i < out.count; ++i)
            if (out.bytes[i] >= 32) bytes.push_back(out.bytes[i]);
    }
    ASSERT_EQ(bytes.size(), 10u) << "the table gives a visible second byte for all but Ctrl+A";
    Xdo("type z");
    bytes.push_back('z');
    const std::vector<int> expected = AsShown(bytes);
    std::vector<int> shown;
    WaitForFrame(
        [&](const IndexedImage& f) {
            shown = TypedLine(f);
            return shown == expected;
        },
        "the typed line");
    EXPECT_EQ(shown, expected);

    // Alt+Enter belongs to the window: an Enter reaching the game would send the line and empty it.
    ASSERT_NO_FATAL_FAILURE(SwitchFullscreen({kScreenWidth, kScreenHeight}));
    PointAt(600, 400, PixelUnder(PictureIn(kScreenWidth, kScreenHeight), 600, 400));
    EXPECT_EQ(TypedLine(latest), expected);
    CloseWindow();
}

TEST_F(WindowedGame, MinimisedItKeepsPlayingAndComesBackWhole) {
    StartGame({"KELMO_WINDOW_SCALE=2"});
    ASSERT_TRUE(WaitForSize({640, 480}));
    Xdo("windowminimize --sync " + window);
    // The link needs every pass, shown or not.
    const int before = dir.FrameCount();
    for (int i = 0; i < 8; ++i) ASSERT_TRUE(WaitForFrame([](const IndexedImage&) { return true; }, "frames while minimised"));
    EXPECT_GE(dir.FrameCount(), before + 8);
    // Brought back as a taskbar does it.
    Xdo("windowactivate --sync " + window);
    ASSERT_TRUE(WaitForSize({640, 480}));
    const Rect r = PictureIn(640, 480);
    PointAt(301, 201, PixelUnder(r, 301, 201));
    ExpectPictureAt(r, {640, 480});
    CloseWindow();
}

TEST_F(WindowedGame, FocusLostWhileAButtonIsHeldLetsGoOfIt) {
    StartGame({"KELMO_WINDOW_SCALE=2"});
    ASSERT_TRUE(WaitForSize({640, 480}));
    const Rect r = PictureIn(640, 480);
    const int other = display.Spawn({"xlogo", "-geometry", "100x100+1100+20"});
    ASSERT_GT(other, 0);
    std::string found;
    ASSERT_EQ(display.Run("xdotool search --sync --class xlogo", &found, 20), 0);
    const std::string otherWindow = found.substr(0, found.find('\n'));
    Xdo("windowactivate --sync " + window);

    // The button goes down beside the board, where it does nothing, and another window takes the focus.
    PointAt(621, 241, PixelUnder(r, 621, 241));
    Xdo("mousedown 1");
    Xdo("windowactivate --sync " + otherWindow);
    // Dragged onto an empty cell: a button still taken as held would mark it at once.
    const Point onCell = PixelUnder(r, 81, 61);
    PointAt(81, 61, onCell);
    for (int i = 0; i < 4; ++i) WaitForFrame([](const IndexedImage&) { return true; }, "more frames");
    Xdo("mouseup 1");
    for (int i = 0; i < 4; ++i) WaitForFrame([](const IndexedImage&) { return true; }, "more frames");
    EXPECT_FALSE(SquareInTopLeftCell(latest, onCell));
    CloseWindow();
}

TEST_F(WindowedGame, AGamepadsStickAimsThePointerAndItsAMarksTheCell) {
    TcpPeer peer;
    ASSERT_NO_FATAL_FAILURE(StartWithGamepadInTheCorner(peer));
    Point at{0, 0};
    // A light push down and right moves it slowly enough to stop inside the top-left cell.
    Pad("axis leftx 12000\naxis lefty 7500\n");
    ASSERT_TRUE(WaitForArrow([](Point p) { return p.x >= 30; }, "the pointer on its way", at));
    Pad("axis leftx 0\naxis lefty 0\n");
    at = ArrowAtRest();
    ASSERT_TRUE(at.x >= 30 && at.x <= 70 && at.y >= 10 && at.y <= 45) << at;
    EXPECT_LT(at.y, at.x) << "it went the way the stick leant";
    // The game sends the pointer where the gamepad put it, as it sends the mouse's.
    EXPECT_TRUE(WaitUntil([&] {
        const std::vector<uint8_t> wire = peer.Received(), frame = PointerFrame(at.x, at.y);
        return std::search(wire.begin(), wire.end(), frame.begin(), frame.end()) != wire.end();
    }, 10));
    EXPECT_FALSE(SquareInTopLeftCell(latest, at));
    // A press quicker than a frame still clicks.
    Pad("button a down\nwait 10\nbutton a up\n");
    EXPECT_TRUE(WaitForFrame([&](const IndexedImage& f) { return SquareInTopLeftCell(f, at); }, "the square in cell 0,0"));
    CloseWindow();
}

TEST_F(WindowedGame, AGamepadUnpluggedMidGameLeavesThePointerWhereItWasAndTheMouseGoesOn) {
    TcpPeer peer;
    ASSERT_NO_FATAL_FAILURE(StartWithGamepadInTheCorner(peer));
    Point at{0, 0};
    // Unplugged while pushed: the pointer stays where it was.
    Pad("axis leftx 20000\naxis lefty 20000\n");
    ASSERT_TRUE(WaitForArrow([](Point p) { return p.x >= 100; }, "the pointer on its way", at));
    Pad("detach\n");
    at = ArrowAtRest();
    EXPECT_GE(at.x, 100);
    EXPECT_LT(at.x, 250) << "the pointer went on after the controller went";
    // The mouse takes it from there and marks the top-left cell.
    const Point onCell = PixelUnder(PictureIn(640, 480), 81, 61);
    PointAt(81, 61, onCell);
    EXPECT_FALSE(SquareInTopLeftCell(latest, onCell));
    Xdo("click 1");
    EXPECT_TRUE(
        WaitForFrame([&](const IndexedImage& f) { return SquareInTopLeftCell(f, onCell); }, "the square in cell 0,0"));
    CloseWindow();
}

TEST_F(WindowedGame, AGamepadsStartOpensTheStartScreenWhereItsDpadAndAAreKeys) {
    TcpPeer peer;
    ASSERT_NO_FATAL_FAILURE(StartWithGamepadInTheCorner(peer));
    Pad("button start down\nwait 50\nbutton start up\n");
    // The game ends and the program runs again as the start screen, in a window of its own.
    ASSERT_TRUE(WaitUntil([&] {
        const std::vector<uint8_t> words = ReadWholeFile("/proc/" + std::to_string(pid) + "/cmdline");
        return std::string(words.begin(), words.end()).find("--menu=main") != std::string::npos;
    })) << ErrorText();
    std::string found;
    ASSERT_EQ(display.Run("xdotool search --sync --pid " + std::to_string(pid), &found, 20), 0) << ErrorText();
    window = found.substr(0, found.find('\n'));
    Xdo("windowactivate --sync " + window);
    // Up from the first button comes round to the last, Quit, which A chooses as Enter would.
    Pad("attach\nwait 300\nbutton up down\nwait 50\nbutton up up\nwait 50\nbutton a down\nwait 50\nbutton a up\n");
    EXPECT_EQ(WaitGame(pid, 20), 0) << ErrorText();
    pid = -1;
}

}  // namespace
