// The pace the gamepad moves the window's pointer at: the stick's dead zone and curve, the d-pad's ramp, the picture's edges.
#include "platform/screen/gamepad.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

TEST(Gamepad, TheStickMovesPastItsDeadZoneAlongACurveAtAPaceFromTheTime) {
    struct Case {
        const char* what;
        int x, y;
        double seconds;
        double dx, dy;
    };
    // A fifth of a second, as pumps come: a fifth of the pace a second.
    constexpr double kFifth = 0.2;
    const double diagonal = 64 / std::sqrt(2.0);
    const Case cases[] = {
        {"at rest", 0, 0, kFifth, 0, 0},
        {"inside the dead zone", 6000, 0, kFifth, 0, 0},
        {"inside it on the diagonal", -4000, 4000, kFifth, 0, 0},
        {"the push counts round the centre, though each axis alone is inside", 6000, 6000, kFifth, 0.2458, 0.2458},
        {"at the rim: the screen's width in a second", 32767, 0, kFifth, 64, 0},
        {"at the rim the other way, whose value reaches one further", -32768, 0, kFifth, -64, 0},
        {"down is positive, as on the screen", 0, 32767, kFifth, 0, 64},
        {"half way: the square of the push beyond the dead zone", 16384, 0, kFifth, 64 * 0.375 * 0.375, 0},
        {"just past the dead zone: slow enough to aim", 0, -9830, kFifth, 0, -64 * 0.125 * 0.125},
        {"half the time, half the way", 32767, 0, kFifth / 2, 32, 0},
        {"beyond the rim on the diagonal: no faster than at it", 32767, 32767, kFifth, diagonal, diagonal},
        {"a long gap between pumps goes no further than the longest step", 32767, 0, 3, 320 * kLongestStep, 0},
        {"no time, no travel", 32767, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        const PadTravel t = StickTravel(c.x, c.y, c.seconds);
        EXPECT_NEAR(t.dx, c.dx, 0.01) << c.what;
        EXPECT_NEAR(t.dy, c.dy, 0.01) << c.what;
    }
}

TEST(Gamepad, TheDpadStartsSlowAndRampsUpToTheStickFastest) {
    const struct {
        double held, pace;
    } cases[] = {{0, kPadSlowest}, {kPadRampSeconds / 2, (kPadSlowest + kPadFastest) / 2}, {kPadRampSeconds, kPadFastest},
                 {10, kPadFastest}};
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(PadPace(c.held), c.pace) << "held " << c.held << " s";
    // One step of a frame at the slowest pace stays well inside a board cell (about 100 x 70 pixels).
    EXPECT_LT(PadPace(0) / 60, 2);
}

TEST(Gamepad, TravelStaysOnThePicture) {
    const struct {
        double x, y;
        PadTravel travel;
        int atX, atY;  // the picture pixel it ends on
    } cases[] = {
        {100.5, 50.5, {10, -20}, 110, 30},     {10, 10, {-30, 5}, 0, 15},
        {300, 190, {50, 50}, 319, 199},        {0, 0, {-1000, -1000}, 0, 0},
        {319.9, 199.9, {0.05, 0.05}, 319, 199},
    };
    for (const auto& c : cases) {
        double x = c.x, y = c.y;
        TravelWithin(x, y, c.travel);
        EXPECT_EQ(static_cast<int>(x), c.atX) << c.x << "," << c.y;
        EXPECT_EQ(static_cast<int>(y), c.atY) << c.x << "," << c.y;
        EXPECT_TRUE(x >= 0 && x < 320 && y >= 0 && y < 200);
    }
}

}  // namespace
