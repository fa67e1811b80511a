// Two real programs on a TCP cable, headless, typing to each other: a line sent
// on one shows at the top of the other in the sender's colour for eight seconds,
// a cursor key types its scan code a pass after its 0, and Esc sends nothing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cable.h"
#include "e2e_support.h"
#include "graphics/font.h"

namespace {

bool WaitUntil(const std::function<bool()>& done, int seconds = 20) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return done();
}

double WallNow() {
    timespec t;
    clock_gettime(CLOCK_REALTIME, &t);
    return static_cast<double>(t.tv_sec) + t.tv_nsec / 1e9;
}

uint8_t ColourOf(int player) {
    return player == 1 ? 173 : 211;
}

// Every lit pixel of the character's shape, in that colour, in text cell (column, row).
bool ShowsGlyph(const IndexedImage& frame, int column, int row, uint8_t code, uint8_t colour) {
    for (int i = 0; i < 8; ++i)
        for (int j = 0; j < 8; ++j)
            if ((fontShapes[8 * code + i] >> (7 - j)) & 1 &&
                frame.pixels[(8 * row + i) * 320 + 8 * column + j] != colour)
                return false;
    return true;
}

// The first three cells of a text row, shadows included.
bool SameTextStart(const IndexedImage& a, const std::vector<uint8_t>& b, int row) {
    for (int y = 8 * row; y < 8 * row + 9 && y < 200; ++y)
        for (int x = 0; x < 25; ++x)
            if (a.pixels[y * 320 + x] != b[y * 320 + x]) return false;
    return true;
}

// One program with its directory, its scripted input FIFO and its end of the cable.
struct Machine : ScriptedGame {
    int x = 0, y = 0;
    std::vector<IndexedImage> frames;  // frames[n - 1] is frame file n
    std::vector<double> written;       // when each was written

    void Say(const std::string& bytes = "") { SayLine(x, y, 0, bytes); }
    double LatestFrameTime() const {
        const int n = dir.FrameCount();
        return n > 0 ? FrameTime(n) : 0;
    }
    double FrameTime(int n) const {
        char name[32];
        std::snprintf(name, sizeof name, "frames/%06d.png", n);
        struct stat s {};
        if (stat(dir.File(name).c_str(), &s) != 0) return 0;
        return static_cast<double>(s.st_mtim.tv_sec) + s.st_mtim.tv_nsec / 1e9;
    }
    void LoadFrames() {
        for (int n = 1; n <= dir.FrameCount(); ++n) {
            frames.push_back(dir.Frame(n));
            ASSERT_EQ(frames.back().pixels.size(), 64000u) << "frame " << n;
            written.push_back(FrameTime(n));
        }
    }
};

class ChatOverTheCable : public ::testing::Test {
protected:
    std::vector<WireMessage> Messages(int end, bool complete = false) {
        return MessagesSent(*cable, end, wireProblem, complete);
    }
    int Count(int end, uint8_t type) { return CountType(Messages(end), type); }

    // Both have their peer's token: neither asks any more.
    bool RolesSettled() { return StoppedAsking(Messages(0)) && StoppedAsking(Messages(1)); }
    uint16_t LastToken(int end) { return LastTokenSent(Messages(end)); }

    // The received line in every frame of the receiver: absent, then shown in a run that
    // starts with its arrival and ends in the first frame composed eight seconds on.
    void ExpectShownForEightSeconds(int receiver, const std::string& line, uint8_t colour) {
        const Machine& m = machines[receiver];
        const int count = static_cast<int>(m.frames.size());
        std::vector<bool> shown(count);
        for (int i = 0; i < count; ++i)
            shown[i] = ShowsGlyph(m.frames[i], 0, 0, line[0], colour) && ShowsGlyph(m.frames[i], 1, 0, line[1], colour);
        int first = 0;
        while (first < count && !shown[first]) ++first;
        ASSERT_LT(first, count) << "machine " << receiver << " never showed \"" << line << "\"";
        ASSERT_GT(first, 0);
        // The first frames may show the pointer at the corner, before the script's first line.
        for (int i = first - 1; i < count; ++i) {
            if (!shown[i]) {
                ASSERT_TRUE(SameTextStart(m.frames[i], board, 0)) << "machine " << receiver << " frame " << i + 1;
            }
        }
        int last = first;
        while (last + 1 < count && shown[last + 1]) ++last;
        ASSERT_LT(last + 1, count) << "machine " << receiver << " still shows the line";
        for (int i = last + 1; i < count; ++i) EXPECT_FALSE(shown[i]) << "machine " << receiver << " frame " << i + 1;
        // The line came in after the frame before its first was written.
        const double arrivedAfter = m.written[first - 1], arrivedBy = m.written[first];
        for (int i = first; i < count; ++i) {
            if (m.written[i] < arrivedAfter + 7.0) {
                EXPECT_TRUE(shown[i]) << "machine " << receiver << " frame " << i + 1 << " at "
                                      << m.written[i] - arrivedAfter << " s";
            }
            if (m.written[i] > arrivedBy + 9.0) {
                EXPECT_FALSE(shown[i]) << "machine " << receiver << " frame " << i + 1 << " at "
                                       << m.written[i] - arrivedBy << " s";
            }
        }
    }

    void TearDown() override { EXPECT_EQ(wireProblem, ""); }

    std::string wireProblem;
    std::unique_ptr<Cable> cable;
    Machine machines[2];
    int playerOf[2] = {0, 0};
    std::vector<uint8_t> board;
};

TEST_F(ChatOverTheCable, LinesArriveInTheSendersColourExpireAfterEightSecondsAndEscSendsNothing) {
    board = ReadWholeFile(std::string(KELMO_RUN_DIR) + "/dapsel.raw");
    ASSERT_EQ(board.size(), 64000u);
    cable = std::make_unique<Cable>(Cable::Kind::Tcp);
    machines[0].Start(cable->Setting(0));
    machines[1].Start(cable->Setting(1));
    // Pointers clear of the text in rows 0 and 24.
    machines[0].x = 200;
    machines[0].y = 60;
    machines[1].x = 120;
    machines[1].y = 60;
    machines[0].Say();
    machines[1].Say();
    cable->Connect();
    ASSERT_TRUE(WaitUntil([&] { return RolesSettled(); })) << "roles never settled";
    const uint16_t tokens[2] = {LastToken(0), LastToken(1)};
    ASSERT_NE(tokens[0], tokens[1]);
    playerOf[0] = tokens[0] > tokens[1] ? 1 : 2;
    playerOf[1] = 3 - playerOf[0];

    // Machine 0 types A, Up (0 then scan code 72, 'H') and Enter; machine 1 types "Hi" and Enter.
    machines[0].Say(" 65 0 72 13");
    machines[1].Say(" 72 105 13");
    ASSERT_TRUE(WaitUntil([&] { return Count(0, 21) == 1 && Count(1, 21) == 1; })) << "no chat on the wire";
    const double sent = WallNow();
    ASSERT_TRUE(WaitUntil([&] {
        return machines[0].LatestFrameTime() > sent + 10.5 && machines[1].LatestFrameTime() > sent + 10.5;
    }, 30));

    // Machine 0 types B and Esc: B stays on its line, unsent, and the program ends.
    machines[0].Say(" 66 27");
    EXPECT_EQ(WaitGame(machines[0].pid, 20), 0);
    machines[0].pid = -1;
    machines[1].Say(" 27");
    EXPECT_EQ(WaitGame(machines[1].pid, 20), 0);
    machines[1].pid = -1;

    const std::vector<WireMessage> wire[2] = {Messages(0, true), Messages(1, true)};
    const std::vector<uint8_t> lines[2] = {{'A', 'H'}, {'H', 'i'}};
    for (int end = 0; end < 2; ++end) {
        ASSERT_EQ(CountType(wire[end], 21), 1) << "end " << end;
        for (const WireMessage& w : wire[end])
            if (w.type == 21) {
                EXPECT_EQ(w.payload, lines[end]) << "end " << end;
            }
    }

    for (Machine& m : machines) ASSERT_NO_FATAL_FAILURE(m.LoadFrames());
    const uint8_t colour[2] = {ColourOf(playerOf[0]), ColourOf(playerOf[1])};

    // On machine 0: the frame after the pass that read the 0 shows no new character,
    // the next shows 'H' after the 'A'; the one after Enter shows an empty line.
    const std::vector<IndexedImage>& typist = machines[0].frames;
    int a = 0;
    while (a < static_cast<int>(typist.size()) && !ShowsGlyph(typist[a], 0, 24, 'A', colour[0])) ++a;
    ASSERT_LT(a + 3, static_cast<int>(typist.size())) << "machine 0 never showed its typed A";
    EXPECT_TRUE(SameTextStart(typist[a + 1], typist[a].pixels, 24));
    EXPECT_TRUE(ShowsGlyph(typist[a + 2], 0, 24, 'A', colour[0]));
    EXPECT_TRUE(ShowsGlyph(typist[a + 2], 1, 24, 'H', colour[0]));
    EXPECT_FALSE(SameTextStart(typist[a + 2], typist[a + 1].pixels, 24));
    EXPECT_TRUE(SameTextStart(typist[a + 3], board, 24));
    EXPECT_TRUE(ShowsGlyph(typist.back(), 0, 24, 'B', colour[0]));

    // Machine 1 typed its line in its own colour.
    const std::vector<IndexedImage>& other = machines[1].frames;
    int h = 0;
    while (h < static_cast<int>(other.size()) && !ShowsGlyph(other[h], 0, 24, 'H', colour[1])) ++h;
    ASSERT_LT(h + 2, static_cast<int>(other.size())) << "machine 1 never showed its typed H";
    EXPECT_TRUE(ShowsGlyph(other[h + 1], 1, 24, 'i', colour[1]));
    EXPECT_TRUE(SameTextStart(other[h + 2], board, 24));

    // Each shows the other's line at the top, in the sender's colour.
    ExpectShownForEightSeconds(1, "AH", colour[0]);
    ExpectShownForEightSeconds(0, "Hi", colour[1]);
}

}  // namespace
