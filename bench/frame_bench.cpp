// The cost of a frame, of a mark's growth and of a line of text, beside plain
// copies of as many bytes.
#include <benchmark/benchmark.h>

#include <cstring>

#include "bench_support.h"
#include "game/state.h"
#include "graphics/animation.h"
#include "graphics/assets.h"
#include "graphics/frame.h"
#include "graphics/text.h"

namespace {
uint8_t copySource[2][kImageBytes];
uint8_t copyTarget[2][kImageBytes];

// What a frame costs at the least: scene to back, back to screen.
void BM_CopyTwoImages(benchmark::State& state) {
    for (auto _ : state) {
        std::memcpy(copyTarget[0], copySource[0], kImageBytes);
        std::memcpy(copyTarget[1], copyTarget[0], kImageBytes);
        benchmark::DoNotOptimize(copyTarget);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_CopyTwoImages);

void BM_CopyImage(benchmark::State& state) {
    for (auto _ : state) {
        std::memcpy(copyTarget[0], copySource[0], kImageBytes);
        benchmark::DoNotOptimize(copyTarget);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_CopyImage);

// The bytes a full line of text covers: 255 cells of 8 x 8.
void BM_CopyTextCells(benchmark::State& state) {
    for (auto _ : state) {
        std::memcpy(copyTarget[0], copySource[0], 255 * 64);
        benchmark::DoNotOptimize(copyTarget);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_CopyTextCells);

// A frame with a typed and a received line of state.range(0) characters.
void BM_ComposeFrame(benchmark::State& state) {
    UseVideo(false);
    SetChatLines(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        ComposeFrame();
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_ComposeFrame)->Arg(0)->Arg(40)->Arg(255);

// One mark's eight frames: range(0) 0 a square, 1 a circle, in the centre cell.
void BM_AnimateMark(benchmark::State& state) {
    UseVideo(false);
    SetChatLines(0);
    const bool circle = state.range(0) == 1;
    for (auto _ : state) {
        if (circle) AnimateMark(147, 97, 1);
        else AnimateMark(101, 72, 0);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_AnimateMark)->Arg(0)->Arg(1);

void BM_DrawTextFullLine(benchmark::State& state) {
    UseVideo(false);
    SetChatLines(255);
    textColour = 173;
    shadowColour = 255;
    for (auto _ : state) {
        textCursor = TextCursor{0, 0};
        DrawText(outgoingLine);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_DrawTextFullLine);
}  // namespace
