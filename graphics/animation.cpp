#include "graphics/animation.h"

#include <cmath>

#include "graphics/assets.h"
#include "graphics/frame.h"

int32_t nearest(double v) {
    // The default rounding mode sends exact halves to the even neighbour.
    return static_cast<int32_t>(std::lrint(v));
}

namespace {
void PutScenePixel(int32_t x, int32_t y, uint8_t p) {
    // Copies in board row 0 reach above the image; those pixels are dropped.
    if (x < 0 || x >= kScreenWidth || y < 0 || y >= kScreenHeight) return;
    sceneBuffer[y * kScreenWidth + x] = p;
}

// A destination column depends on the source column alone, so each step
// works out the columns once instead of once a pixel.
void CopySquare(uint16_t x0, uint16_t y0, uint16_t k) {
    int32_t columnX[kSquareWidth];
    for (int c = 0; c < kSquareWidth; ++c) columnX[c] = nearest(x0 + static_cast<double>(c) / k) + k + 6;
    for (int r = 0; r < kSquareHeight; ++r) {
        const int32_t y = nearest(y0 + static_cast<double>(r) / k + k - 4);
        for (int c = 0; c < kSquareWidth; ++c) PutScenePixel(columnX[c], y, squareMark[r * kSquareWidth + c]);
    }
}

void CopyCircle(uint16_t x0, uint16_t y0, uint16_t k) {
    // Centred by the size of the square, as both marks share one cell layout.
    const int32_t halfWidth = nearest(72.0 / k / 2);
    const int32_t halfHeight = nearest(52.0 / k / 2);
    int32_t columnX[kCircleWidth];
    for (int c = 0; c < kCircleWidth; ++c) columnX[c] = nearest(x0 + static_cast<double>(c) / k - halfWidth);
    for (int r = 0; r < kCircleHeight; ++r) {
        const int32_t y = nearest(y0 + static_cast<double>(r) / k - halfHeight);
        for (int c = 0; c < kCircleWidth; ++c) {
            const uint8_t p = circleMark[r * kCircleWidth + c];
            if (p != 0) PutScenePixel(columnX[c], y, p);
        }
    }
}
}  // namespace

void AnimateMark(uint16_t x0, uint16_t y0, uint16_t kind) {
    for (uint16_t k = 8; k >= 1; --k) {
        ComposeFrame();
        if (kind == 0) CopySquare(x0, y0, k);
        else CopyCircle(x0, y0, k);
    }
}
