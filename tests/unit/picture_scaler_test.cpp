// How the window lays out and scales the 320 x 200 picture, checked without a display.
#include <gtest/gtest.h>

#include <ostream>
#include <vector>

#include "platform/screen/picture_scaler.h"

// Beside the type, where the assertions look for them.
static bool operator==(const PictureRect& a, const PictureRect& b) {
    return a.x == b.x && a.y == b.y && a.w == b.w && a.h == b.h;
}

static std::ostream& operator<<(std::ostream& out, const PictureRect& r) {
    return out << "{" << r.x << "," << r.y << " " << r.w << "x" << r.h << "}";
}

namespace {

std::vector<ScaleStep> Map(int source, int output) {
    std::vector<ScaleStep> steps(output);
    MapAxis(source, output, steps.data());
    return steps;
}

TEST(PictureScalerLayout, LargestOfItsShapeCentredWithBars) {
    struct Case {
        int w, h;
        bool fourByThree;
        PictureRect expected;
    };
    const Case cases[] = {
        {640, 480, true, {0, 0, 640, 480}},      // exactly 4:3
        {1000, 500, true, {166, 0, 667, 500}},   // wider: bars left and right
        {1280, 1024, true, {0, 32, 1280, 960}},  // taller: bars above and below
        {1000, 500, false, {100, 0, 800, 500}},  // square pixels: 16:10
        {333, 777, false, {0, 284, 333, 208}},
        {1, 1, true, {0, 0, 1, 1}},              // never smaller than a pixel
    };
    for (const Case& c : cases)
        EXPECT_EQ(FitPicture(c.w, c.h, c.fourByThree), c.expected) << c.w << "x" << c.h << " " << c.fourByThree;
}

TEST(PictureScalerLayout, APointOverTheBarsTakesTheNearestEdgePixel) {
    // The picture of a 1000 x 500 drawable: 667 wide from x = 166.
    EXPECT_EQ(SourcePixelAt(10.5, 166, 667, 320), 0);
    EXPECT_EQ(SourcePixelAt(166.5, 166, 667, 320), 0);
    EXPECT_EQ(SourcePixelAt(400.5, 166, 667, 320), 112);
    EXPECT_EQ(SourcePixelAt(832.5, 166, 667, 320), 319);
    EXPECT_EQ(SourcePixelAt(999.5, 166, 667, 320), 319);
}

// At every size: the steps move forward one source pixel at a time, and a blend
// always mixes two neighbours.
TEST(PictureScalerSteps, MoveForwardAndBlendOnlyNeighbours) {
    for (int source : {kPictureWidth, kPictureHeight})
        for (int output = 1; output <= 2000; ++output) {
            SCOPED_TRACE(testing::Message() << source << " -> " << output);
            const std::vector<ScaleStep> steps = Map(source, output);
            for (int o = 0; o < output; ++o) {
                const ScaleStep& s = steps[o];
                ASSERT_LT(s.first, source);
                ASSERT_LT(s.weight, 256);
                ASSERT_EQ(s.weight == 0, s.first == s.second) << o;
                ASSERT_TRUE(s.second == s.first || s.second == s.first + 1) << o;
                if (o > 0) {
                    ASSERT_GE(s.first, steps[o - 1].first) << o;
                    ASSERT_GE(s.second, steps[o - 1].second) << o;
                }
            }
            if (output >= source) {
                EXPECT_EQ(steps.front().first, 0);
                EXPECT_EQ(steps.back().second, source - 1);
            }
        }
}

// As large as the source or larger, the edge between two source pixels has at
// most one blended real pixel; beyond twice the size every source pixel also
// shows unblended (up to twice, the samples may straddle a narrow one).
TEST(PictureScalerSteps, SharpFromTheSourceSizeUp) {
    for (int source : {kPictureWidth, kPictureHeight})
        for (int output = source; output <= 3000; ++output) {
            SCOPED_TRACE(testing::Message() << source << " -> " << output);
            const std::vector<ScaleStep> steps = Map(source, output);
            std::vector<int> shown(source, 0), blendedAtEdge(source, 0);
            for (const ScaleStep& s : steps) {
                if (s.weight == 0) ++shown[s.first];
                else ++blendedAtEdge[s.first];
            }
            for (int p = 0; p < source; ++p) {
                ASSERT_LE(blendedAtEdge[p], 1) << "edge after source pixel " << p;
                if (output > 2 * source) {
                    ASSERT_GE(shown[p], output / source - 1) << "source pixel " << p;
                }
                if (output % source == 0) {
                    ASSERT_EQ(shown[p], output / source) << "source pixel " << p;
                }
            }
        }
}

TEST(PictureScalerSteps, MatchTheBlowUpThenShrinkAtKnownSizes) {
    struct Case {
        int source, output, at;
        ScaleStep expected;
    };
    const Case cases[] = {
        // 200 rows to 720: blown up by 4 to 800, then row 3 samples texel 3.39, between rows 0 and 1.
        {200, 720, 0, {0, 0, 0}},
        {200, 720, 2, {0, 0, 0}},
        {200, 720, 3, {0, 1, 100}},
        {200, 720, 4, {1, 1, 0}},
        {200, 720, 719, {199, 199, 0}},
        // 320 columns to 667: blown up by 3 to 960; the edge between 0 and 1 falls between two samples.
        {320, 667, 1, {0, 0, 0}},
        {320, 667, 2, {1, 1, 0}},
        // 320 to 1111: by 4 to 1280; column 3 samples texel 3.53.
        {320, 1111, 3, {0, 1, 136}},
        // Smaller than the source: a plain linear shrink, 320 to 200 samples at 1.6 apart.
        {320, 200, 0, {0, 1, 77}},
        {320, 200, 1, {1, 2, 230}},
    };
    for (const Case& c : cases) {
        const ScaleStep s = Map(c.source, c.output)[c.at];
        EXPECT_EQ(s.first, c.expected.first) << c.source << " -> " << c.output << " at " << c.at;
        EXPECT_EQ(s.second, c.expected.second) << c.source << " -> " << c.output << " at " << c.at;
        EXPECT_EQ(s.weight, c.expected.weight) << c.source << " -> " << c.output << " at " << c.at;
    }
}

TEST(PictureScalerBlendPixels, MixesEachByteByTheWeight) {
    const uint32_t black = 0xFF000000u, white = 0xFFFFFFFFu, mixed = 0xFF204060u;
    uint32_t out = 0;
    BlendPixels(&black, &white, 0, 1, &out);
    EXPECT_EQ(out, black);
    BlendPixels(&black, &white, 128, 1, &out);
    EXPECT_EQ(out, 0xFF808080u);
    BlendPixels(&mixed, &white, 64, 1, &out);
    // 0x20 + (0xFF - 0x20) / 4 and so on, rounded; alpha stays whole.
    EXPECT_EQ(out, 0xFF587088u);
    BlendPixels(&white, &black, 255, 1, &out);
    EXPECT_EQ(out, 0xFF010101u);
}

// A picture of many colours and the tables for one drawable size.
class PictureScalerDrawing : public testing::Test {
protected:
    void SetUp() override {
        for (int i = 0; i < 256; ++i)
            colours[i] = 0xFF000000u | static_cast<uint32_t>((i * 37) & 255) << 16 |
                         static_cast<uint32_t>((i * 91 + 17) & 255) << 8 | static_cast<uint32_t>((255 - i) & 255);
        for (int y = 0; y < kPictureHeight; ++y)
            for (int x = 0; x < kPictureWidth; ++x) pixels[y * kPictureWidth + x] = static_cast<uint8_t>(x * 7 + y * 13);
    }

    void Prepare(int w, int h) {
        width = w;
        height = h;
        columns = Map(kPictureWidth, w);
        rows = Map(kPictureHeight, h);
        scratch.assign(2 * static_cast<size_t>(w), 0);
    }

    std::vector<uint32_t> Draw(const uint8_t* source, const PictureRect& box, std::vector<uint32_t> into) {
        DrawPicture(source, colours, columns.data(), rows.data(), box, scratch.data(),
                    reinterpret_cast<uint8_t*>(into.data()), static_cast<ptrdiff_t>(width) * 4);
        return into;
    }

    std::vector<uint32_t> DrawWhole(const uint8_t* source) {
        return Draw(source, {0, 0, width, height}, std::vector<uint32_t>(static_cast<size_t>(width) * height, 0));
    }

    uint32_t colours[256];
    uint8_t pixels[kPictureWidth * kPictureHeight];
    int width = 0, height = 0;
    std::vector<ScaleStep> columns, rows;
    std::vector<uint32_t> scratch;
};

TEST_F(PictureScalerDrawing, AWholeMultipleIsAPlainBlowUp) {
    Prepare(960, 600);
    const std::vector<uint32_t> out = DrawWhole(pixels);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            ASSERT_EQ(out[y * width + x], colours[pixels[(y / 3) * kPictureWidth + x / 3]]) << x << "," << y;
}

// Beyond twice the size along both axes; below it the old look could blend a narrow pixel away too.
TEST_F(PictureScalerDrawing, EachSourcePixelShowsItsColourAtItsCentreBeyondTwiceTheSize) {
    for (auto [w, h] : {std::pair{667, 500}, {1111, 613}, {1280, 960}, {700, 525}}) {
        SCOPED_TRACE(testing::Message() << w << "x" << h);
        Prepare(w, h);
        const std::vector<uint32_t> out = DrawWhole(pixels);
        for (int py = 0; py < kPictureHeight; ++py)
            for (int px = 0; px < kPictureWidth; ++px) {
                const int x = static_cast<int>((px + 0.5) * w / kPictureWidth);
                const int y = static_cast<int>((py + 0.5) * h / kPictureHeight);
                ASSERT_EQ(out[y * w + x], colours[pixels[py * kPictureWidth + px]]) << px << "," << py;
            }
    }
}

// 1111 x 720: column 3 takes 136/256 of source column 1 into column 0, row 3 takes 100/256 of row 1 into row 0.
TEST_F(PictureScalerDrawing, AnEdgePixelBlendsItsTwoNeighbours) {
    Prepare(1111, 720);
    const std::vector<uint32_t> out = DrawWhole(pixels);
    const auto colour = [&](int x, int y) { return colours[pixels[y * kPictureWidth + x]]; };
    const auto blend = [](uint32_t a, uint32_t b, int weight) {
        uint32_t mixed;
        BlendPixels(&a, &b, weight, 1, &mixed);
        return mixed;
    };
    ASSERT_NE(colour(0, 0), colour(1, 0));
    ASSERT_NE(colour(0, 0), colour(0, 1));
    EXPECT_EQ(out[2], colour(0, 0));
    EXPECT_EQ(out[3], blend(colour(0, 0), colour(1, 0), 136));
    EXPECT_EQ(out[3 * width], blend(colour(0, 0), colour(0, 1), 100));
    EXPECT_EQ(out[3 * width + 3],
              blend(blend(colour(0, 0), colour(1, 0), 136), blend(colour(0, 1), colour(1, 1), 136), 100));
}

TEST(PictureScalerChangedSourceBox, HoldsEveryChangedPixelAndNoMore) {
    struct Case {
        const char* name;
        std::vector<std::pair<int, int>> changed;
        PictureRect expected;
    };
    const Case cases[] = {
        {"one pixel", {{5, 7}}, {5, 7, 1, 1}},
        {"opposite corners", {{0, 0}, {319, 199}}, {0, 0, 320, 200}},
        {"leftmost change on a later row", {{100, 3}, {150, 6}, {20, 9}}, {20, 3, 131, 7}},
        {"rightmost change on an earlier row", {{300, 40}, {10, 41}, {12, 60}}, {10, 40, 291, 21}},
    };
    std::vector<uint8_t> before(kPictureWidth * kPictureHeight, 4);
    PictureRect box{-1, -1, -1, -1};
    EXPECT_FALSE(ChangedSourceBox(before.data(), before.data(), box));
    for (const Case& c : cases) {
        std::vector<uint8_t> after = before;
        for (auto [x, y] : c.changed) after[y * kPictureWidth + x] = 9;
        ASSERT_TRUE(ChangedSourceBox(before.data(), after.data(), box)) << c.name;
        EXPECT_EQ(box, c.expected) << c.name;
    }
}

TEST_F(PictureScalerDrawing, RealBoxCoversTheBlendsOnItsEdges) {
    Prepare(960, 720);
    // Source pixel (1, 0): columns 3..5; rows 0..3, the last blending rows 0 and 1.
    EXPECT_EQ(RealBox({1, 0, 1, 1}, columns.data(), width, rows.data(), height), (PictureRect{3, 0, 3, 4}));
    EXPECT_EQ(RealBox({0, 0, 320, 200}, columns.data(), width, rows.data(), height), (PictureRect{0, 0, 960, 720}));
}

// Drawing only the real box of what changed over the old picture gives the new picture whole.
TEST_F(PictureScalerDrawing, DrawingTheChangedBoxGivesTheNewPictureWhole) {
    const PictureRect changes[] = {{0, 0, 1, 1}, {319, 199, 1, 1}, {37, 81, 72, 52}, {150, 0, 3, 200}};
    for (auto [w, h] : {std::pair{960, 720}, {667, 500}, {1111, 613}, {250, 170}}) {
        Prepare(w, h);
        const std::vector<uint32_t> old = DrawWhole(pixels);
        for (const PictureRect& c : changes) {
            SCOPED_TRACE(testing::Message() << w << "x" << h << " change " << c);
            uint8_t after[kPictureWidth * kPictureHeight];
            std::copy(pixels, pixels + sizeof pixels, after);
            for (int y = c.y; y < c.y + c.h; ++y)
                for (int x = c.x; x < c.x + c.w; ++x) after[y * kPictureWidth + x] ^= 0x55;
            PictureRect source;
            ASSERT_TRUE(ChangedSourceBox(pixels, after, source));
            EXPECT_EQ(source, c);
            const PictureRect box = RealBox(source, columns.data(), width, rows.data(), height);
            EXPECT_EQ(Draw(after, box, old), DrawWhole(after));
        }
    }
}

}  // namespace
