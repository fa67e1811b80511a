// Draining a full receive ring, beside a plain copy of its bytes.
#include <benchmark/benchmark.h>

#include <cstring>

#include "bench_support.h"
#include "game/state.h"
#include "game/pass.h"
#include "game/receiver.h"
#include "link/messages.h"
#include "link/serial.h"

namespace {
constexpr int kFullRing = 255;
uint8_t traffic[kFullRing];
uint8_t copied[256];

// What piles up while this machine sends a long chat line: the peer's pointer
// every pass, one chat line of its own and the turn handed over.
void MakeTraffic() {
    int n = 0;
    const char line[] = "see you at the next move, ok?";  // 29 characters
    traffic[n++] = MSG_CHAT;
    for (const char* c = line; *c; ++c) traffic[n++] = static_cast<uint8_t>(*c);
    traffic[n++] = 13;
    for (int i = 0; n + 6 <= kFullRing - 1; ++i) {
        const int x = (37 * i) % 320, y = (23 * i) % 200;
        const uint8_t message[6] = {MSG_POINTER, static_cast<uint8_t>(x / 64 + 32), static_cast<uint8_t>(x % 64 + 32),
                                    static_cast<uint8_t>(y / 64 + 32), static_cast<uint8_t>(y % 64 + 32), 13};
        std::memcpy(traffic + n, message, 6);
        n += 6;
    }
    while (n < kFullRing) traffic[n++] = MSG_YOUR_TURN;
}

void FillRing() {
    std::memcpy(receiveRing, traffic, kFullRing);
    ringTail.store(0);
    ringHead.store(kFullRing);
}

void BM_PollLinkFullRing(benchmark::State& state) {
    UseVideo(false);
    MakeTraffic();
    for (auto _ : state) {
        FillRing();
        PollLink();
        benchmark::ClobberMemory();
    }
    state.SetLabel("255 bytes waiting, refilled each time");
}
BENCHMARK(BM_PollLinkFullRing);

// A whole pass of the main loop, as the program makes it, with the same ring waiting.
void BM_RunPassFullRing(benchmark::State& state) {
    UseVideo(false);
    MakeTraffic();
    for (auto _ : state) {
        FillRing();
        benchmark::DoNotOptimize(RunPass());
        benchmark::ClobberMemory();
    }
    state.SetLabel("255 bytes waiting, refilled each time");
}
BENCHMARK(BM_RunPassFullRing);

void BM_CopyRingBytes(benchmark::State& state) {
    MakeTraffic();
    for (auto _ : state) {
        std::memcpy(copied, traffic, kFullRing);
        benchmark::DoNotOptimize(copied);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_CopyRingBytes);

// The least a receiver that takes one byte at a time can do: the same bytes out of the ring.
void BM_TakeRingBytesOneByOne(benchmark::State& state) {
    UseVideo(false);
    MakeTraffic();
    for (auto _ : state) {
        FillRing();
        int n = 0;
        for (int16_t b = RingGet(); b != -1; b = RingGet()) copied[n++] = static_cast<uint8_t>(b);
        benchmark::DoNotOptimize(copied);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_TakeRingBytesOneByOne);
}  // namespace
