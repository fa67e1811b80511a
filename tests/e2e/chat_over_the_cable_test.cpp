// Two real programs on a TCP cable, headless, typing to each other: a line sent
// on one shows at the top of the other in the sender's colour for eight seconds,
// a cursor key types its scan code a pass after its 0, and Esc sends nothing.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "fault_support.h"
#include "two_players.h"

namespace {

double WallNow() {
    timespec t;
    clock_gettime(CLOCK_REALTIME, &t);
    return static_cast<double>(t.tv_sec) + t.tv_nsec / 1e9;
}

// The first three cells of a text row, shadows included.
bool SameTextStart(const IndexedImage& a, const std::vector<uint8_t>& b, int row) {
    for (int y = 8 * row; y < 8 * row + 9 && y < 200; ++y)
        for (int x = 0; x < 25; ++x)
            if (a.pixels[y * 320 + x] != b[y * 320 + x]) return false;
    return true;
}

// Every frame one program wrote, and when it wrote each.
struct Film {
    std::vector<IndexedImage> frames;  // frames[n - 1] is frame file n
    std::vector<double> written;       // wall-clock seconds
};

// When frame file n of the player's program was written; 0 when there is none.
double FrameTime(const Player& player, int n) {
    char name[32];
    std::snprintf(name, sizeof name, "/%06d.png", n);
    struct stat s {};
    if (stat((player.FramesDir() + name).c_str(), &s) != 0) return 0;
    return static_cast<double>(s.st_mtim.tv_sec) + s.st_mtim.tv_nsec / 1e9;
}

double LatestFrameTime(const Player& player) {
    const int n = player.FrameCount();
    return n > 0 ? FrameTime(player, n) : 0;
}

void LoadFrames(const Player& player, Film& film) {
    for (int n = 1; n <= player.FrameCount(); ++n) {
        film.frames.push_back(player.Frame(n));
        ASSERT_EQ(film.frames.back().pixels.size(), 64000u) << "frame " << n;
        film.written.push_back(FrameTime(player, n));
    }
}

class ChatOverTheCable : public TwoPlayers {
protected:
    // The received line in every frame of the receiver: absent, then shown in a run that
    // starts with its arrival and ends in the first frame composed eight seconds on.
    void ExpectShownForEightSeconds(int receiver, const std::string& line, uint8_t colour) {
        const Film& m = films[receiver];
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

    Film films[2];
    std::vector<uint8_t> board;
};

TEST_F(ChatOverTheCable, LinesArriveInTheSendersColourExpireAfterEightSecondsAndEscSendsNothing) {
    board = ReadWholeFile(std::string(KELMO_RUN_DIR) + "/dapsel.raw");
    ASSERT_EQ(board.size(), 64000u);
    // Pointers clear of the text in rows 0 and 24.
    ASSERT_NO_FATAL_FAILURE(StartBoth(Cable::Kind::Tcp, {{200, 60}, {120, 60}}));
    ASSERT_NO_FATAL_FAILURE(TakeRoles());

    // Machine 0 types A, Up (0 then scan code 72, 'H') and Enter; machine 1 types "Hi" and Enter.
    players[0].Type(" 65 0 72 13");
    players[1].Type(" 72 105 13");
    ASSERT_TRUE(WaitUntil([&] { return Count(0, 21) == 1 && Count(1, 21) == 1; })) << "no chat on the wire";
    const double sent = WallNow();
    ASSERT_TRUE(WaitUntil([&] {
        return LatestFrameTime(players[0]) > sent + 10.5 && LatestFrameTime(players[1]) > sent + 10.5;
    }, 30));

    // Machine 0 types B and Esc: B stays on its line, unsent, and the program ends.
    players[0].Type(" 66 27");
    EXPECT_EQ(WaitGame(players[0].pid, 20), 0);
    players[0].pid = -1;
    EXPECT_EQ(players[1].Quit(), 0);

    const std::vector<WireMessage> wire[2] = {FinishedMessages(0), FinishedMessages(1)};
    const std::vector<uint8_t> lines[2] = {{'A', 'H'}, {'H', 'i'}};
    for (int end = 0; end < 2; ++end) {
        ASSERT_EQ(CountType(wire[end], 21), 1) << "end " << end;
        for (const WireMessage& w : wire[end])
            if (w.type == 21) {
                EXPECT_EQ(w.payload, lines[end]) << "end " << end;
            }
    }

    for (int e = 0; e < 2; ++e) ASSERT_NO_FATAL_FAILURE(LoadFrames(players[e], films[e]));
    const uint8_t colour[2] = {TextColour(playerOf[0]), TextColour(playerOf[1])};

    // On machine 0: the frame after the pass that read the 0 shows no new character,
    // the next shows 'H' after the 'A'; the one after Enter shows an empty line.
    const std::vector<IndexedImage>& typist = films[0].frames;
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
    const std::vector<IndexedImage>& other = films[1].frames;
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
