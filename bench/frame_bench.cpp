// The cost of a frame and of a mark's growth, beside plain copies of the same images.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "game/state.h"
#include "graphics/animation.h"
#include "graphics/assets.h"
#include "graphics/frame.h"
#include "input/mouse.h"
#include "platform/bindings.h"
#include "platform/host_config.h"

namespace {
uint8_t images[3][kImageBytes];
uint8_t red[kArrowWidth * kArrowHeight], blue[kArrowWidth * kArrowHeight];
uint8_t square[kSquareWidth * kSquareHeight], circle[kCircleWidth * kCircleHeight];
uint8_t palette[768];
uint8_t copyTarget[2][kImageBytes];

void SetUpGame() {
    static bool done = false;
    if (done) return;
    done = true;
    hostConfig = HostConfig{};
    hostConfig.video = VideoBinding::None;
    boardImage = images[0];
    sceneBuffer = images[1];
    backBuffer = images[2];
    arrowRed = red;
    arrowBlue = blue;
    squareMark = square;
    circleMark = circle;
    paletteData = palette;
    for (int i = 0; i < kImageBytes; ++i) boardImage[i] = static_cast<uint8_t>(i * 7);
    for (size_t i = 0; i < sizeof red; ++i) red[i] = blue[i] = (i % 72 < 20 && i / 72 < 20) ? 173 : 0;
    for (size_t i = 0; i < sizeof square; ++i) square[i] = static_cast<uint8_t>(i);
    for (size_t i = 0; i < sizeof circle; ++i) circle[i] = static_cast<uint8_t>(i % 3 ? 211 : 0);
    mousePresent = false;
    SetVideoMode(0x13);
    ResetScene();
    localPlayer = 1;
    turn = 1;
    peerX = 160;
    peerY = 100;
    localScore = 12;
    peerScore = 345;
}

void SetChatLines(int length) {
    outgoingLine = PascalString{};
    incomingLine = PascalString{};
    for (int i = 0; i < length; ++i) AppendChar(outgoingLine, static_cast<uint8_t>('a' + i % 26));
    for (int i = 0; i < length; ++i) AppendChar(incomingLine, static_cast<uint8_t>('A' + i % 26));
}

// What a frame costs at the least: scene to back, back to screen.
void BM_TwoImageCopies(benchmark::State& state) {
    SetUpGame();
    for (auto _ : state) {
        std::memcpy(copyTarget[0], sceneBuffer, kImageBytes);
        std::memcpy(copyTarget[1], copyTarget[0], kImageBytes);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_TwoImageCopies);

// A frame with a typed and a received line of state.range(0) characters.
void BM_ComposeFrame(benchmark::State& state) {
    SetUpGame();
    SetChatLines(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        ComposeFrame();
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_ComposeFrame)->Arg(0)->Arg(20)->Arg(40);

void BM_AnimateMark(benchmark::State& state) {
    SetUpGame();
    SetChatLines(0);
    for (auto _ : state) {
        AnimateMark(101, 72, 0);
        AnimateMark(147, 97, 1);
        benchmark::ClobberMemory();
    }
    state.SetLabel("one square and one circle, eight frames each");
}
BENCHMARK(BM_AnimateMark);
}  // namespace

// Prints each figure beside its goal, measured in the same run.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) times[run.benchmark_name()] = run.GetAdjustedCPUTime();
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> times;
};

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double copies = reporter.times["BM_TwoImageCopies"];
    if (copies <= 0) return 0;
    for (const char* chat : {"0", "20", "40"})
        std::printf("%sComposeFrame, chat lines of %s characters / two 64000-byte copies: %.2f (goal: at most 3)\n",
                    chat[0] == '0' ? "\n" : "", chat, reporter.times[std::string("BM_ComposeFrame/") + chat] / copies);
    std::printf("AnimateMark (8 frames) / two 64000-byte copies: %.2f (eight frames at the goal: at most 24)\n",
                reporter.times["BM_AnimateMark"] / 2 / copies);
    return 0;
}
