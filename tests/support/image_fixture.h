// Test images and sprites in static buffers, with guard bytes around the
// two images that are drawn into, so a stray write shows up.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "game/state.h"
#include "graphics/assets.h"
#include "input/mouse.h"
#include "platform/inputs/inputs.h"
#include "platform/screen/screen.h"
#include "platform/start/host_config.h"
#include "platform/testing.h"

namespace test_images {

constexpr int kGuard = 4096;
constexpr uint8_t kGuardByte = 0xA5;

struct GuardedImage {
    uint8_t bytes[kGuard + kImageBytes + kGuard];
    uint8_t* image() { return bytes + kGuard; }
    void Fill(uint8_t value) {
        std::memset(bytes, kGuardByte, sizeof bytes);
        std::memset(image(), value, kImageBytes);
    }
    bool GuardsIntact() const {
        for (int i = 0; i < kGuard; ++i) {
            if (bytes[i] != kGuardByte || bytes[kGuard + kImageBytes + i] != kGuardByte) return false;
        }
        return true;
    }
};

inline GuardedImage back, scene;
inline uint8_t boardPicture[kImageBytes];
inline uint8_t red[kArrowWidth * kArrowHeight];
inline uint8_t blue[kArrowWidth * kArrowHeight];
inline uint8_t square[kSquareWidth * kSquareHeight];
inline uint8_t circle[kCircleWidth * kCircleHeight];

inline uint8_t At(const uint8_t* image, int x, int y) {
    return image[y * kScreenWidth + x];
}

// Points the asset globals at the buffers above: back and scene filled with
// background, the board picture equal to the scene, every sprite transparent,
// no mouse, and no display, so nothing opens a window.
class ImageFixture : public ::testing::Test {
protected:
    static constexpr uint8_t kBackground = 200;

    void SetUp() override {
        SetStartValues();
        hostConfig = HostConfig{};
        displayBinding = VideoBinding::None;
        inputBinding = InputBinding::None;
        mousePresent = false;
        SkipDelaysForTests(true);
        back.Fill(kBackground);
        scene.Fill(kBackground);
        std::memset(boardPicture, kBackground, sizeof boardPicture);
        std::memset(red, 0, sizeof red);
        std::memset(blue, 0, sizeof blue);
        std::memset(square, 0, sizeof square);
        std::memset(circle, 0, sizeof circle);
        backBuffer = back.image();
        sceneBuffer = scene.image();
        boardImage = boardPicture;
        arrowRed = red;
        arrowBlue = blue;
        squareMark = square;
        circleMark = circle;
    }

    void TearDown() override {
        EXPECT_TRUE(back.GuardsIntact()) << "written outside backBuffer";
        EXPECT_TRUE(scene.GuardsIntact()) << "written outside sceneBuffer";
    }
};

}  // namespace test_images
