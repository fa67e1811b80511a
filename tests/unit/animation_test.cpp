#include "graphics/animation.h"

#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "image_fixture.h"

using namespace test_images;

namespace {

using Frame = std::vector<uint8_t>;

Frame ReadIndexedPng(const std::filesystem::path& path) {
    Frame pixels;
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return pixels;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png)) == 0) {
        png_init_io(png, file);
        png_read_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
        if (png_get_image_width(png, info) == kScreenWidth && png_get_image_height(png, info) == kScreenHeight) {
            png_bytepp rows = png_get_rows(png, info);
            for (int y = 0; y < kScreenHeight; ++y) pixels.insert(pixels.end(), rows[y], rows[y] + kScreenWidth);
        }
    }
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(file);
    return pixels;
}

// Every frame shown while AnimateMark runs, read back from the frame files.
std::vector<Frame> AnimateAndCapture(uint16_t x0, uint16_t y0, uint16_t kind) {
    char pattern[] = "/tmp/kelmo-frames-XXXXXX";
    const char* dir = mkdtemp(pattern);
    if (!dir) return {};
    hostConfig.framesDir = dir;
    SetVideoMode(0x13);
    AnimateMark(x0, y0, kind);
    SetVideoMode(3);
    hostConfig.framesDir = nullptr;
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    std::vector<Frame> frames;
    for (const auto& f : files) frames.push_back(ReadIndexedPng(f));
    std::filesystem::remove_all(dir);
    return frames;
}

struct Rect {
    int left, top, right, bottom;
    bool operator==(const Rect&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Rect& r) {
    return out << "(" << r.left << ", " << r.top << ")-(" << r.right << ", " << r.bottom << ")";
}

// Bounding box of the pixels that differ from the background, left of the scores.
Rect ChangedArea(const uint8_t* image, uint8_t background) {
    Rect r{1000, 1000, -1, -1};
    for (int y = 0; y < kScreenHeight; ++y)
        for (int x = 0; x < 290; ++x)
            if (At(image, x, y) != background) {
                r.left = std::min(r.left, x);
                r.top = std::min(r.top, y);
                r.right = std::max(r.right, x);
                r.bottom = std::max(r.bottom, y);
            }
    return r;
}

class AnimationTest : public ImageFixture {
protected:
    // Each sprite pixel holds its column + 1, or its row + 1.
    static void NumberColumns(uint8_t* sprite, int width, int height) {
        for (int r = 0; r < height; ++r)
            for (int c = 0; c < width; ++c) sprite[r * width + c] = static_cast<uint8_t>(c + 1);
    }
    static void NumberRows(uint8_t* sprite, int width, int height) {
        for (int r = 0; r < height; ++r)
            for (int c = 0; c < width; ++c) sprite[r * width + c] = static_cast<uint8_t>(r + 1);
    }
    // The source index written last at each destination from first on: with
    // numbered pixels that is the end of each run of sources that map there.
    static std::vector<int> RunEnds(const uint8_t* image, int first, int fixed, bool alongX, int count) {
        std::vector<int> ends;
        for (int n = 0; n < count; ++n)
            ends.push_back((alongX ? At(image, first + n, fixed) : At(image, fixed, first + n)) - 1);
        return ends;
    }
};

TEST(AnimationNearest, HalvesGoToEven) {
    struct Case {
        double v;
        int32_t n;
    } cases[] = {{101.5, 102}, {102.5, 102}, {0.5, 0}, {-0.5, 0}, {-1.5, -2}, {2.4, 2}, {2.6, 3}, {-2.6, -3}};
    for (const Case& c : cases) EXPECT_EQ(nearest(c.v), c.n) << c.v;
}

// Frame s shows the copies of the steps before it; the copies are nested, so
// what has changed is the rectangle of the latest copy.
TEST_F(AnimationTest, EightFramesEachShowingTheCopiesBefore) {
    struct Case {
        uint16_t x0, y0, kind;
        Rect rects[8];  // k = 8 .. 1
    } cases[] = {
        {101, 72, 0, {{115, 76, 124, 82}, {114, 75, 124, 82}, {113, 74, 125, 82}, {112, 73, 126, 83},
                      {111, 72, 129, 85}, {110, 71, 134, 88}, {109, 70, 144, 96}, {108, 69, 179, 120}}},
        {147, 97, 1, {{143, 94, 152, 100}, {142, 93, 152, 100}, {141, 93, 153, 101}, {140, 92, 154, 102},
                      {138, 91, 156, 103}, {135, 88, 158, 104}, {129, 84, 164, 108}, {111, 71, 181, 120}}},
    };
    for (const Case& c : cases) {
        scene.Fill(kBackground);
        NumberColumns(square, kSquareWidth, kSquareHeight);
        NumberColumns(circle, kCircleWidth, kCircleHeight);
        const std::vector<Frame> frames = AnimateAndCapture(c.x0, c.y0, c.kind);
        ASSERT_EQ(frames.size(), 8u) << "kind " << c.kind;
        EXPECT_EQ(ChangedArea(frames[0].data(), kBackground), (Rect{1000, 1000, -1, -1}));
        for (int s = 1; s < 8; ++s)
            EXPECT_EQ(ChangedArea(frames[s].data(), kBackground), c.rects[s - 1]) << "kind " << c.kind << " frame " << s;
        EXPECT_EQ(ChangedArea(sceneBuffer, kBackground), c.rects[7]) << "kind " << c.kind;
    }
}

// Frame 1 holds the copy at k = 8 alone, frame 7 the one at k = 2 on top,
// the scene at the end the one at k = 1.
TEST_F(AnimationTest, SourceRunsPerDestinationPixel) {
    struct Case {
        const char* name;
        uint16_t x0, y0, kind;
        bool columns;
        int frame;  // 8 = the scene afterwards
        int first, fixed;
        std::vector<int> ends;
    };
    auto upTo = [](int from, int to) {
        std::vector<int> v;
        for (int n = from; n <= to; ++n) v.push_back(n);
        return v;
    };
    const Case cases[] = {
        {"square k=8 columns", 101, 72, 0, true, 1, 115, 80, {3, 12, 19, 28, 35, 44, 51, 60, 67, 71}},
        {"square k=8 rows", 101, 72, 0, false, 1, 76, 120, {4, 11, 20, 27, 36, 43, 51}},
        {"square k=2 columns", 101, 72, 0, true, 7, 109, 80, {0, 3, 4, 7}},
        {"square k=1 columns", 101, 72, 0, true, 8, 108, 100, upTo(0, 71)},
        {"square k=1 rows", 101, 72, 0, false, 8, 69, 150, upTo(0, 51)},
        {"circle k=8 columns", 147, 97, 1, true, 1, 143, 97, {3, 12, 19, 28, 35, 44, 51, 60, 67, 70}},
        {"circle k=8 rows", 147, 97, 1, false, 1, 94, 147, {4, 11, 20, 27, 36, 43, 49}},
        {"circle k=1 columns", 147, 97, 1, true, 8, 111, 100, upTo(0, 70)},
        {"circle k=1 rows", 147, 97, 1, false, 8, 71, 150, upTo(0, 49)},
        {"corner square k=8 columns", 0, 0, 0, true, 1, 14, 6, {4, 11}},
        // Rows 0..2 fall above the image at k = 1 and are dropped.
        {"corner square k=1 rows", 0, 0, 0, false, 8, 0, 40, upTo(3, 51)},
    };
    for (const Case& c : cases) {
        scene.Fill(kBackground);
        uint8_t* sprite = c.kind == 0 ? square : circle;
        const int width = c.kind == 0 ? kSquareWidth : kCircleWidth;
        const int height = c.kind == 0 ? kSquareHeight : kCircleHeight;
        if (c.columns) NumberColumns(sprite, width, height);
        else NumberRows(sprite, width, height);
        const std::vector<Frame> frames = AnimateAndCapture(c.x0, c.y0, c.kind);
        ASSERT_EQ(frames.size(), 8u) << c.name;
        const uint8_t* image = c.frame == 8 ? sceneBuffer : frames[c.frame].data();
        EXPECT_EQ(RunEnds(image, c.first, c.fixed, c.columns, static_cast<int>(c.ends.size())), c.ends) << c.name;
        // The pixel before the first destination is not part of the copy.
        const int before = c.first - 1;
        if (before >= 0) {
            EXPECT_EQ(c.columns ? At(image, before, c.fixed) : At(image, c.fixed, before), kBackground) << c.name;
        }
    }
}

TEST_F(AnimationTest, SquareZeroCoversCircleZeroShowsThrough) {
    // All zero but one pixel: the square still paints its whole rectangle.
    square[0] = 9;
    AnimateMark(101, 72, 0);
    EXPECT_EQ(ChangedArea(sceneBuffer, kBackground), (Rect{108, 69, 179, 120}));
    EXPECT_EQ(At(sceneBuffer, 108, 69), 9);
    EXPECT_EQ(At(sceneBuffer, 109, 69), 0);

    scene.Fill(kBackground);
    circle[0] = 9;
    AnimateMark(147, 97, 1);
    // Only the one pixel at every step, each at its copy's top-left.
    EXPECT_EQ(At(sceneBuffer, 111, 71), 9);
    EXPECT_EQ(At(sceneBuffer, 143, 94), 9);
    EXPECT_EQ(At(sceneBuffer, 112, 71), kBackground);
}

TEST_F(AnimationTest, AnyNonZeroKindDrawsTheCircle) {
    for (int i = 0; i < kCircleWidth * kCircleHeight; ++i) circle[i] = static_cast<uint8_t>(i % 7);
    NumberColumns(square, kSquareWidth, kSquareHeight);
    AnimateMark(248, 169, 1);
    std::vector<uint8_t> expected(sceneBuffer, sceneBuffer + kImageBytes);
    scene.Fill(kBackground);
    AnimateMark(248, 169, 2);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), sceneBuffer));
}

TEST_F(AnimationTest, BoardRowZeroStaysInsideTheImage) {
    std::memset(square, 7, sizeof square);
    std::memset(circle, 8, sizeof circle);
    for (uint16_t c = 0; c < 3; ++c) {
        AnimateMark(101 * c, 0, 0);
        AnimateMark(101 * c + 46, 25, 1);
    }
    // The fixture checks the guard bytes in front of sceneBuffer.
    EXPECT_EQ(At(sceneBuffer, 7, 0), 7);
}

}  // namespace
