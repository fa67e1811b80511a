// The real program, headless: a click places player 1's mark, which grows over eight frames.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "cable.h"
#include "e2e_support.h"

namespace {

struct Rect {
    int left, top, right, bottom;  // inclusive
    bool Contains(int x, int y) const { return x >= left && x <= right && y >= top && y <= bottom; }
};

// Where the square's copy at 1/k lands for a mark in the top-left cell, anchor (0, 0).
Rect SquareCopy(int k) {
    const int right = static_cast<int>(std::nearbyint(71.0 / k)) + k + 6;
    const int bottom = static_cast<int>(std::nearbyint(51.0 / k + k - 4));
    return {k + 6, k - 4, right, bottom};
}

TEST(MarkOnScreen, AClickGrowsTheSquareOverEightFramesAndTheNextShowsItWhole) {
    GameDir dir;
    TcpPeer peer;
    // A few passes in which the roles settle, then a click at (70, 40): column 0, row 0,
    // inside the hot area. Eight samples for the animation's frames, then the next
    // pass's frame, whose key is Esc.
    constexpr int kSettling = 6;
    std::string script;
    for (int i = 0; i < kSettling; ++i) script += "70 40 0\n";
    script += "70 40 1\n";
    for (int i = 0; i < 8; ++i) script += "70 40 0\n";
    script += "70 40 0 27\n";
    dir.Write("input.txt", script);
    const int pid = StartGame(dir,
                              {"KELMO_VIDEO=none", "KELMO_INPUT=" + dir.File("input.txt"),
                               "KELMO_FRAMES=" + dir.FramesDir(), "KELMO_COM1=" + peer.Setting()},
                              dir.File("stderr.txt"));
    ASSERT_TRUE(peer.Accept(20));
    peer.Send(SettlingBytes());
    ASSERT_EQ(WaitGame(pid, 30), 0);
    ASSERT_EQ(dir.FrameCount(), kSettling + 10);

    const std::vector<uint8_t> board = dir.Read("dapsel.raw");
    const std::vector<uint8_t> square = dir.Read("vierk.raw");
    const Rect localPointer{70, 40, 141, 91};
    const Rect peerPointer{160, 100, 231, 151};
    const Rect scores[] = {{304, 32, 312, 40}, {296, 160, 304, 168}};
    auto masked = [&](int x, int y) {
        return localPointer.Contains(x, y) || peerPointer.Contains(x, y) || scores[0].Contains(x, y) ||
               scores[1].Contains(x, y);
    };

    // Frame 2 is the animation's first (k = 8): no copy yet. Frame n shows the copies up
    // to k = 10 - n + 1, and for the opaque square the latest covers all before it.
    for (int n = 1; n <= 9; ++n) {
        const IndexedImage frame = dir.Frame(kSettling + n);
        const int newestK = 11 - n;  // the copy made just before this frame; none for n <= 2
        const Rect grown = newestK <= 8 ? SquareCopy(newestK) : Rect{-1, -1, -2, -2};
        int changed = 0;
        for (int y = 0; y < 200; ++y) {
            for (int x = 0; x < 320; ++x) {
                if (masked(x, y)) continue;
                const bool same = frame.pixels[y * 320 + x] == board[y * 320 + x];
                if (!grown.Contains(x, y)) {
                    ASSERT_TRUE(same) << "frame " << n << " at " << x << "," << y;
                }
                changed += same ? 0 : 1;
            }
        }
        if (n >= 3) {
            EXPECT_GT(changed, 0) << "frame " << n;
        }
    }

    // After the eighth frame the full-size copy went in: source (c, r) at (c + 7, r - 3);
    // its first three rows fall above the image and never show.
    const IndexedImage last = dir.Frame(kSettling + 10);
    for (int r = 0; r < 52; ++r) {
        for (int c = 0; c < 72; ++c) {
            const int x = c + 7, y = r - 3;
            if (y < 0 || masked(x, y)) continue;
            ASSERT_EQ(last.pixels[y * 320 + x], square[r * 72 + c]) << "source " << c << "," << r;
        }
    }
}

}  // namespace
