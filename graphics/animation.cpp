#include "graphics/animation.h"

#include <cmath>

#include "graphics/assets.h"
#include "graphics/frame.h"

int32_t nearest(double v) {
    // The default rounding mode sends exact halves to the even neighbour.
    return static_cast<int32_t>(std::lrint(v));
}

namespace {
// Destination columns grow with the source column, so the ones inside the
// image are one run: found once a step, then no pixel needs a test of its own.
struct ColumnRun {
    int first, last;  // source columns whose destination lies inside the image
};

template <int kWidth>
ColumnRun InsideColumns(const int32_t (&columnX)[kWidth]) {
    ColumnRun run{0, kWidth - 1};
    while (run.first < kWidth && columnX[run.first] < 0) ++run.first;
    while (run.last >= 0 && columnX[run.last] >= kScreenWidth) --run.last;
    return run;
}

// A destination column depends on the source column alone, so each step
// works out the columns once instead of once a pixel. Copies in board row 0
// reach above the image; rows and columns outside it are dropped.
void CopySquare(uint16_t x0, uint16_t y0, uint16_t k) {
    int32_t columnX[kSquareWidth];
    for (int c = 0; c < kSquareWidth; ++c) columnX[c] = nearest(x0 + static_cast<double>(c) / k) + k + 6;
    const ColumnRun run = InsideColumns(columnX);
    for (int r = 0; r < kSquareHeight; ++r) {
        const int32_t y = nearest(y0 + static_cast<double>(r) / k + k - 4);
        if (y < 0 || y >= kScreenHeight) continue;
        uint8_t* row = sceneBuffer + y * kScreenWidth;
        const uint8_t* from = squareMark + r * kSquareWidth;
        for (int c = run.first; c <= run.last; ++c) row[columnX[c]] = from[c];
    }
}

void CopyCircle(uint16_t x0, uint16_t y0, uint16_t k) {
    // Centred by the size of the square, as both marks share one cell layout.
    const int32_t halfWidth = nearest(72.0 / k / 2);
    const int32_t halfHeight = nearest(52.0 / k / 2);
    int32_t columnX[kCircleWidth];
    for (int c = 0; c < kCircleWidth; ++c) columnX[c] = nearest(x0 + static_cast<double>(c) / k - halfWidth);
    const ColumnRun run = InsideColumns(columnX);
    for (int r = 0; r < kCircleHeight; ++r) {
        const int32_t y = nearest(y0 + static_cast<double>(r) / k - halfHeight);
        if (y < 0 || y >= kScreenHeight) continue;
        uint8_t* row = sceneBuffer + y * kScreenWidth;
        const uint8_t* from = circleMark + r * kCircleWidth;
        // Written as a select, not a branch: 0 leaves what lies below.
        for (int c = run.first; c <= run.last; ++c) row[columnX[c]] = from[c] != 0 ? from[c] : row[columnX[c]];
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
