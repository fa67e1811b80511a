// The monotonic clock's arithmetic: whole milliseconds are cut towards zero from the whole span, so
// the recording's frame times, taken from one start, never make two moments a refresh apart read shorter.
#include <gtest/gtest.h>

#include "platform/moments.h"

namespace {

struct SpanCase {
    const char* what;
    timespec from, to;
    long milliseconds;
};

TEST(MomentsMilliseconds, AreCutTowardsZeroFromTheWholeSpan) {
    const SpanCase cases[] = {
        {"within a second", {5, 100000000}, {5, 116999999}, 16},
        {"exact", {5, 0}, {7, 250000000}, 2250},
        {"the nanoseconds borrow", {0, 900500000}, {2, 100000000}, 1199},
        {"a refresh across a second's turn", {3, 984100000}, {4, 800000}, 16},
        {"backwards, borrowing", {2, 100000000}, {0, 900500000}, -1199},
        {"backwards within a millisecond", {1, 500000}, {1, 0}, 0},
    };
    for (const SpanCase& c : cases) EXPECT_EQ(MillisecondsBetween(c.from, c.to), c.milliseconds) << c.what;
}

// Frame times are taken from one start; a frame a refresh (1/60 s) after another reads 16 ms at
// least, wherever the start's own nanoseconds fall.
TEST(MomentsMilliseconds, AFrameARefreshAfterAnotherNeverReadsShorter) {
    const long refresh = kNanosPerSecond / 60;
    for (long startNanos = 0; startNanos < kNanosPerSecond; startNanos += 7000003) {
        const timespec start{100, startNanos};
        for (long atNanos = 0; atNanos < 2 * kNanosPerSecond; atNanos += 1300007) {
            const timespec first = Later(start, atNanos), second = Later(first, refresh);
            ASSERT_GE(MillisecondsBetween(start, second) - MillisecondsBetween(start, first), 16)
                << "start +" << startNanos << " ns, frame at +" << atNanos << " ns";
        }
    }
}

}  // namespace
