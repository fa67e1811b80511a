// The start screen in the real window on a private X server, worked as a player would with xdotool: the
// computer chosen there is played and beaten, and the settings chosen there are in the file and on the
// screen at the next start.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "computer/decide.h"
#include "e2e_support.h"
#include "graphics/font.h"
#include "x_display.h"

namespace {


// Palette indices only the square's picture has, and only the circle's: no pointer nor the other mark has them.
const std::set<int> kSquareOnly = {68, 69, 70, 71, 80, 81, 82, 84, 96, 97, 98, 99, 100, 101, 102, 163, 164, 165,
                                   166, 167, 168, 181, 184, 185, 186, 187, 188, 189, 190, 191};
const std::set<int> kCircleOnly = {1, 112, 113, 114, 115, 116, 117, 118, 119, 120, 121, 128, 129, 130, 131, 132,
                                   133, 134, 135, 136, 137, 146, 147, 148, 149, 150, 151, 152, 153, 204, 205,
                                   206, 219, 221, 222, 223};
constexpr uint8_t kRedPointerInside = 183, kBluePointerInside = 220;  // the pointers' pixel (1, 5)

int Count(const Board& board, uint8_t player) {
    int n = 0;
    for (uint8_t c : board.cells) n += c == player;
    return n;
}

// The marks a frame shows, cell column * 3 + row: 1 the square, 2 the circle.
Board BoardIn(const IndexedImage& frame) {
    Board board{};
    for (int cell = 0; cell < 9; ++cell) {
        int square = 0, circle = 0;
        const int x0 = 101 * (cell / 3), y0 = 72 * (cell % 3);
        for (int y = y0; y < y0 + 72 && y < 200; ++y)
            for (int x = x0; x < x0 + 101 && x < 290; ++x) {
                const int c = frame.pixels[y * 320 + x];
                square += kSquareOnly.count(c) != 0;
                circle += kCircleOnly.count(c) != 0;
            }
        board.cells[cell] = square > 150 ? 1 : circle > 150 ? 2 : 0;
    }
    return board;
}

// A player's score as the game writes it at the side: player 1's in its red at text cell (38, 4), player 2's
// in its blue at (37, 20); one or two digits.
std::string ScoreOf(const IndexedImage& frame, uint8_t player) {
    if (frame.pixels.size() != 64000) return "";
    const int x0 = player == 1 ? 304 : 296, y0 = player == 1 ? 32 : 160;
    const uint8_t colour = player == 1 ? 173 : 211;
    std::string digits;
    for (int x = x0; x + 8 <= 320; x += 8) {
        uint8_t rows[8] = {};
        for (int r = 0; r < 8; ++r)
            for (int c = 0; c < 8; ++c)
                if (frame.pixels[(y0 + r) * 320 + x + c] == colour) rows[r] |= 0x80 >> c;
        for (char d = '0'; d <= '9'; ++d)
            if (std::equal(rows, rows + 8, fontShapes + 8 * d)) digits += d;
    }
    return digits;
}

class StartScreen : public ::testing::Test {
protected:
    void SetUp() override {
        SKIP_WITHOUT_X_TOOLS();
        std::string problem;
        ASSERT_TRUE(display.Start(dir.path, 1280, 1024, problem)) << problem;
    }

    void TearDown() override {
        if (pid > 0) {
            kill(pid, SIGTERM);
            WaitGame(pid, 10);
        }
    }

    // The program with the start screen, its own home and settings, the game's frames into the frame directory.
    void Start(const std::vector<std::string>& arguments) {
        pid = StartGame(dir,
                        {"HOME=" + dir.path + "/home", "XDG_CONFIG_HOME=" + dir.path + "/config",
                         "KELMO_VIDEO=window", "KELMO_FRAMES=" + dir.FramesDir()},
                        dir.File("stderr.txt"), arguments);
        ASSERT_GT(pid, 0);
        window = CurrentWindow();
        ASSERT_FALSE(window.empty()) << ErrorText();
    }

    // The program's window as it is now: a run the start screen starts opens its own, and X may give it the
    // number of the one before. Empty when none shows in 20 s.
    std::string CurrentWindow() {
        std::string found;
        WaitUntil([&] {
            std::string list;
            list = display.GameWindows("^kelmo", 0, true);
            std::istringstream lines(list);
            for (std::string line; std::getline(lines, line);)
                if (!line.empty()) found = line;
            return !found.empty();
        });
        return found;
    }

    std::string ErrorText() const {
        const std::vector<uint8_t> text = dir.Read("stderr.txt");
        return std::string(text.begin(), text.end());
    }

    void Xdo(const std::string& arguments) {
        ASSERT_EQ(display.Run("xdotool " + arguments), 0) << "xdotool " << arguments;
    }

    std::pair<int, int> WindowSize() {
        window = CurrentWindow();
        std::string shell;
        display.Run("xdotool getwindowgeometry --shell " + window, &shell);
        std::pair<int, int> size{0, 0};
        std::istringstream lines(shell);
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind("WIDTH=", 0) == 0) size.first = std::stoi(line.substr(6));
            if (line.rfind("HEIGHT=", 0) == 0) size.second = std::stoi(line.substr(7));
        }
        return size;
    }

    // The window pixel at the centre of a picture pixel, the picture 4:3 and filling the window.
    std::pair<int, int> WindowPixel(int x, int y) {
        const auto [w, h] = WindowSize();
        return {static_cast<int>((x + 0.5) * w / 320), static_cast<int>((y + 0.5) * h / 200)};
    }

    void ClickPicture(int x, int y) {
        const auto [wx, wy] = WindowPixel(x, y);
        Xdo("mousemove --window " + window + " " + std::to_string(wx) + " " + std::to_string(wy));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        Xdo("click 1");
    }

    // Keys typed into the focused window, as a keyboard types them.
    void Keys(const std::string& keys) {
        window = CurrentWindow();
        Xdo("windowfocus --sync " + window);
        for (std::istringstream words(keys); !words.eof();) {
            std::string key;
            words >> key;
            if (!key.empty()) Xdo("key " + key);
            std::this_thread::sleep_for(std::chrono::milliseconds(60));
        }
    }

    // The picture as the window shows it now, one RGB value a picture pixel.
    std::vector<uint32_t> Picture() {
        window = CurrentWindow();
        const Screenshot shot = display.Shot(window);
        std::vector<uint32_t> picture;
        if (shot.width < 320 || shot.height < 200) return picture;
        for (int y = 0; y < 200; ++y)
            for (int x = 0; x < 320; ++x)
                picture.push_back(shot.At(static_cast<int>((x + 0.5) * shot.width / 320),
                                          static_cast<int>((y + 0.5) * shot.height / 200)));
        return picture;
    }

    // The characters in the game's font at (x, y) of the picture, `length` of them, lit where the colour is.
    static std::string TextAt(const std::vector<uint32_t>& picture, int x, int y, int length, uint32_t colour) {
        std::string text;
        for (int i = 0; i < length; ++i) {
            uint8_t rows[8] = {};
            for (int r = 0; r < 8; ++r)
                for (int c = 0; c < 8; ++c)
                    if (picture[(y + r) * 320 + x + 8 * i + c] == colour) rows[r] |= 0x80 >> c;
            int code = -1;
            for (int k = 32; k < 127 && code < 0; ++k)
                if (std::equal(rows, rows + 8, fontShapes + 8 * k)) code = k;
            text += code < 0 ? '?' : static_cast<char>(code);
        }
        return text;
    }

    // Waits for the picture to show text at (x, y) in one colour, the colour under the first lit pixel of its
    // first character; what it showed last, for the failure's message.
    std::string WaitForText(int x, int y, const std::string& text) {
        const uint8_t* first = fontShapes + 8 * static_cast<uint8_t>(text[0]);
        int litRow = 0, litColumn = 0;
        while (litRow < 8 && first[litRow] == 0) ++litRow;
        while (litColumn < 8 && !(first[litRow] & (0x80 >> litColumn))) ++litColumn;
        std::string seen;
        WaitUntil([&] {
            const std::vector<uint32_t> picture = Picture();
            if (picture.empty()) return false;
            const uint32_t colour = picture[(y + litRow) * 320 + x + litColumn];
            seen = TextAt(picture, x, y, static_cast<int>(text.size()), colour);
            return seen == text;
        }, 10);
        return seen;
    }

    // The game's frames written since `from`: the last one, once two in a row agree (no mark is growing).
    bool SettledFrame(int& from, IndexedImage& frame) {
        const int count = dir.FrameCount();
        if (count < from + 2) return false;
        IndexedImage last = dir.Frame(count), before = dir.Frame(count - 1);
        if (last.pixels.size() != 64000 || before.pixels.size() != 64000) return false;
        const Board a = BoardIn(last), b = BoardIn(before);
        if (!std::equal(a.cells, a.cells + 9, b.cells)) return false;
        from = count;
        frame = last;
        return true;
    }

    XDisplay display;
    GameDir dir;
    int pid = -1;
    std::string window;
};

// Where the start screen draws its words: the main screen's buttons centred on x 145 from y 60, 16 apart; the
// computer's levels from y 60, 20 apart; the settings' values at the right of their rows from y 40, 16 apart.
int CentredAt(const std::string& text) {
    return 145 - 4 * static_cast<int>(text.size());
}
constexpr int kMainRow = 62, kMainStep = 16;
int ValueAt(const std::string& shown) {
    return 268 - 8 * static_cast<int>(shown.size());
}

TEST_F(StartScreen, TheComputerChosenThereIsPlayedAndBeaten) {
    Start({"--menu", "--scale", "2"});
    ASSERT_EQ(WaitForText(CentredAt("Play the computer"), kMainRow, "Play the computer"), "Play the computer");
    ClickPicture(145, 66);
    ASSERT_EQ(WaitForText(52, 63, "Easy"), "Easy");
    ASSERT_EQ(WaitForText(128, 103, "it never loses"), "it never loses");
    ClickPicture(68, 67);
    ASSERT_TRUE(WaitUntil([&] { return dir.FrameCount() > 0; })) << ErrorText();

    // The player's window plays its best; the easy computer slips sooner or later.
    SolveAllPositions();
    uint8_t me = 0;
    bool won = false;
    int from = 0;
    // At rest where a click places nothing: the gap right of a cell.
    std::pair<int, int> pointer{90, 180};
    ClickPicture(pointer.first, pointer.second);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(RunningUnderSanitizer() ? 240 : 120);
    while (!won && std::chrono::steady_clock::now() < deadline) {
        IndexedImage frame;
        if (!SettledFrame(from, frame)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            continue;
        }
        const uint8_t under = frame.pixels[(pointer.second + 5) * 320 + pointer.first + 1];
        if (!me && (under == kRedPointerInside || under == kBluePointerInside)) {
            me = under == kRedPointerInside ? 1 : 2;
            EXPECT_EQ(ScoreOf(frame, me), "0");
        }
        const Board board = BoardIn(frame);
        if (!me || Count(board, me) > Count(board, 3 - me)) continue;
        const uint16_t best = BestCells(board, me);
        if (!best) continue;
        int cell = 0;
        while (!(best & (1 << cell))) ++cell;
        Board after = board;
        after.cells[cell] = me;
        const Point p = CellPoint(cell / 3, cell % 3);
        pointer = {p.x, p.y};
        ClickPicture(p.x, p.y);
        if (!HasLine(after, me)) continue;
        // The score at the side ticks for the winner.
        won = WaitUntil([&] { return dir.FrameCount() > 0 && ScoreOf(dir.Frame(dir.FrameCount()), me) == "1"; }, 5);
    }
    ASSERT_TRUE(won) << "no game was won; playing " << int{me} << ": " << ErrorText();

    // Esc ends the game, and the start screen is there again.
    Keys("Escape");
    EXPECT_EQ(WaitForText(CentredAt("Play the computer"), kMainRow, "Play the computer"), "Play the computer");
}

// Each choice is a new run with a window of its own: it opens where the player left the one before.
TEST_F(StartScreen, TheGamesWindowOpensWhereTheStartScreensWasAndBack) {
    Start({"--menu", "--scale", "2"});
    ASSERT_EQ(WaitForText(CentredAt("Play the computer"), kMainRow, "Play the computer"), "Play the computer");
    const auto place = [&] {
        std::string shell;
        display.Run("xdotool getwindowgeometry --shell " + CurrentWindow(), &shell);
        std::pair<int, int> at{-1, -1};
        std::istringstream lines(shell);
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind("X=", 0) == 0) at.first = std::stoi(line.substr(2));
            if (line.rfind("Y=", 0) == 0) at.second = std::stoi(line.substr(2));
        }
        return at;
    };
    const std::pair<int, int> before = place();
    Xdo("windowmove --sync " + window + " 500 300");
    const std::pair<int, int> moved = place();
    ASSERT_NE(moved, before);
    // The pointer off the window, where it moves no focus, and the first choice's focus: the computer, easy.
    Xdo("mousemove 2 2");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    Keys("Home Return Home Return");
    ASSERT_TRUE(WaitUntil([&] { return dir.FrameCount() > 0; })) << ErrorText();
    EXPECT_TRUE(WaitUntil([&] { return place() == moved; }, 5)) << place().first << "," << place().second;
    Keys("Escape");
    ASSERT_EQ(WaitForText(CentredAt("Play the computer"), kMainRow, "Play the computer"), "Play the computer");
    EXPECT_EQ(place(), moved);
}

TEST_F(StartScreen, SettingsChosenThereAreThereOnTheNextStart) {
    Start({"--menu"});
    ASSERT_EQ(WaitForText(CentredAt("Settings"), kMainRow + 5 * kMainStep, "Settings"), "Settings");
    EXPECT_EQ(WindowSize(), std::make_pair(960, 720));
    Keys("End Up Return");
    ASSERT_EQ(WaitForText(20, 42, "Window scale"), "Window scale");
    // The scale two steps on (standard, 1, 2), the computer perfect and quiet, every game kept; then Save.
    Keys("Right Right Down Down Down Right Down Right Down Right Down Return");
    // The window's own settings show at once: the start screen opens again at the new scale, saying so.
    EXPECT_TRUE(WaitUntil([&] { return WindowSize() == std::make_pair(640, 480); }, 10));
    EXPECT_EQ(WaitForText(16, 176, "The settings are saved."), "The settings are saved.");

    std::ifstream file(dir.path + "/config/kelmo/settings");
    std::stringstream text;
    text << file.rdbuf();
    for (const char* line : {"scale = 2\n", "fullscreen = no\n", "computer-level = perfect\n", "computer-quiet = yes\n",
                             "keep-recordings = yes\n"})
        EXPECT_NE(text.str().find(line), std::string::npos) << line << " is not in:\n" << text.str();

    kill(pid, SIGTERM);
    EXPECT_EQ(WaitGame(pid, 10), 0) << ErrorText();
    pid = -1;
    Start({"--menu"});
    EXPECT_TRUE(WaitUntil([&] { return WindowSize() == std::make_pair(640, 480); }, 10));
    ASSERT_EQ(WaitForText(CentredAt("Settings"), kMainRow + 5 * kMainStep, "Settings"), "Settings");
    Keys("End Up Return");
    const struct {
        int row;
        std::string shown;
    } values[] = {{0, "< 2 x >"}, {1, "< off >"}, {2, "< off >"}, {3, "< perfect >"}, {4, "< on >"}, {5, "< on >"}};
    for (const auto& v : values) EXPECT_EQ(WaitForText(ValueAt(v.shown), 42 + 16 * v.row, v.shown), v.shown);
}

// The join screen reads the clipboard on Ctrl+V and says on the screen what is wrong with what came; what is
// typed is read as well.
TEST_F(StartScreen, AnInvitationThatCannotBeReadIsRefusedOnTheJoinScreenWithItsReason) {
    if (display.Run("xclip -version") != 0) GTEST_SKIP() << "not installed: xclip (scripts/setup-deps --tests)";
    Start({"--menu=join", "--scale", "2"});
    ASSERT_EQ(WaitForText(16, 40, "Paste the invitation your friend"), "Paste the invitation your friend");
    // What a chat makes of the secret read out alone, line break and all.
    dir.Write("clip.txt", "7K3M-Q9XA\n2BFD-H4TR-WPQZ\n");
    // xclip stays behind to hold the clipboard: its output is let go of, or the run would wait for it.
    ASSERT_EQ(display.Run("xclip -selection clipboard -i " + dir.File("clip.txt") + " >/dev/null 2>&1"), 0);
    Keys("ctrl+v");
    EXPECT_EQ(WaitForText(16, 138, "That is the secret alone: paste"), "That is the secret alone: paste");
    ClickPicture(181, 121);  // Clear
    Keys("k e l m o 1 slash 7 K 3 M Return");
    EXPECT_EQ(WaitForText(16, 138, "The invitation is cut short:"), "The invitation is cut short:");
}

// The recordings screen lists the player's recordings newest first, and the one chosen is watched.
TEST_F(StartScreen, TheRecordingsAreListedNewestFirstAndTheOneChosenIsWatched) {
    const std::string recordings = dir.path + "/home/.local/share/kelmo/recordings";
    ASSERT_EQ(display.Run("mkdir -p " + recordings), 0);
    const struct {
        const char* name;
        const char* fixture;
        const char* modified;  // touch -d, in UTC
        std::string row;
    } kept[] = {{"older.rec", "chat-a.rec", "2024-05-06 07:08", "2024-05-06 07:08  older.rec"},
                {"newer.rec", "draw-a.rec", "2025-01-02 03:04", "2025-01-02 03:04  newer.rec"}};
    for (const auto& k : kept) {
        const std::string path = recordings + "/" + k.name;
        ASSERT_EQ(display.Run(std::string("cp ") + KELMO_SOURCE_DIR + "/tests/recordings/" + k.fixture + " " + path), 0);
        ASSERT_EQ(display.Run(std::string("env TZ=UTC touch -d '") + k.modified + "' " + path), 0);
    }
    pid = StartGame(dir,
                    {"HOME=" + dir.path + "/home", "XDG_CONFIG_HOME=" + dir.path + "/config", "TZ=UTC",
                     "KELMO_VIDEO=window"},
                    dir.File("stderr.txt"), {"--menu", "--scale", "2"});
    ASSERT_GT(pid, 0);
    ASSERT_EQ(WaitForText(CentredAt("Watch a recording"), kMainRow + 4 * kMainStep, "Watch a recording"),
              "Watch a recording");
    Keys("Home Down Down Down Down Return");
    EXPECT_EQ(WaitForText(20, 42, kept[1].row), kept[1].row);
    EXPECT_EQ(WaitForText(20, 56, kept[0].row), kept[0].row);
    Keys("Return");
    std::string title;
    EXPECT_TRUE(WaitUntil([&] {
        display.Run("xdotool getwindowname " + CurrentWindow(), &title);
        return title.rfind("kelmo: replay of newer.rec", 0) == 0;
    }, 10)) << title << ErrorText();
}

}  // namespace
