// Showing a frame in the window: taken by the window (what a pass pays), and
// drawn into the window's surface and on to the screen (in the pause after the next byte).
#include <benchmark/benchmark.h>

#include <ctime>

#include "bench_support.h"
#include "graphics/assets.h"
#include "graphics/frame.h"
#include "platform/screen/displays.h"

namespace {
double Seconds() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

// Every frame differs from the one before, as while a pointer moves.
void BM_PresentFrameIntoTexture(benchmark::State& state) {
    UseVideo(true);
    ComposeFrame();
    for (auto _ : state) {
        backBuffer[0] ^= 1;
        const double start = Seconds();
        PresentFrame();
        state.SetIterationTime(Seconds() - start);
        WindowPresent();
        // In the program a pause lies between showing one frame and taking the
        // next: the display's own work on the last one is done by then.
        const timespec pause{0, 20000000};
        nanosleep(&pause, nullptr);
    }
    state.SetLabel(VideoDriverInUse());
    UseVideo(false);
}
BENCHMARK(BM_PresentFrameIntoTexture)->UseManualTime()->Iterations(100);

// Every pixel differs from the frame before: the window draws only what changed, and
// this is the most it ever draws for a frame. A pause lies between two, as in the program,
// where a frame that came sooner would wait for the display's refresh.
void BM_PresentFrameOnScreen(benchmark::State& state) {
    UseVideo(true);
    ComposeFrame();
    for (auto _ : state) {
        for (int i = 0; i < 64000; ++i) backBuffer[i] ^= 1;
        const double start = Seconds();
        PresentFrame();
        WindowPresent();
        state.SetIterationTime(Seconds() - start);
        const timespec pause{0, 20000000};
        nanosleep(&pause, nullptr);
    }
    UseVideo(false);
}
BENCHMARK(BM_PresentFrameOnScreen)->UseManualTime()->Iterations(100);

// The frame the window already shows, as while nothing moves.
void BM_PresentFrameUnchanged(benchmark::State& state) {
    UseVideo(true);
    ComposeFrame();
    PresentFrame();
    WindowPresent();
    for (auto _ : state) {
        PresentFrame();
        WindowPresent();
        benchmark::ClobberMemory();
    }
    UseVideo(false);
}
BENCHMARK(BM_PresentFrameUnchanged);
}  // namespace
