// Time of day, the pause and random numbers.
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <random>

#include "platform/host.h"
#include "platform/moments.h"
#include "platform/platform.h"
#include "platform/record/host_answers.h"
#include "platform/record/recorder.h"
#include "platform/screen/screen.h"
#include "platform/testing.h"

namespace {
// The program's random draws: seeded by SeedRandomFromClock or a test, drawn by HostRandomBelow.
std::minstd_rand randomGenerator;
// Whether Delay leaves out its sleep (a faked clock still moves): tests alone, through SkipDelaysForTests.
bool delaysSkipped = false;
// Whether Delay returns at once, the recorded frame times pacing the game instead: a replay. Written
// once by InitPlatform, through SkipPauses.
bool pausesSkipped = false;
// How late the host woke from the last pause, taken off the next one so the
// late wake-ups of a pass do not add up. At most a tenth of the pause, so a
// stall (a suspended laptop) never cuts a pause short by more.
long lateNanos = 0;
// The time of day while a test fakes the clock: milliseconds since midnight, 0..86399999.
bool clockFaked = false;
uint32_t fakeMilliseconds = 0;
constexpr uint32_t kMillisecondsPerDay = 24u * 60 * 60 * 1000;
}  // namespace

void SkipDelaysForTests(bool skip) {
    delaysSkipped = skip;
}

void FakeClockForTests(bool on, uint32_t millisecondOfDay) {
    clockFaked = on;
    fakeMilliseconds = millisecondOfDay % kMillisecondsPerDay;
}

void SeedRandomForTests(uint32_t seed) {
    randomGenerator.seed(seed);
}

void SkipPauses() {
    pausesSkipped = true;
}

void Delay(uint16_t milliseconds) {
    // The recorded frame times pace a replay.
    if (pausesSkipped) return;
    if (clockFaked) fakeMilliseconds = (fakeMilliseconds + milliseconds) % kMillisecondsPerDay;
    if (delaysSkipped) return;
    // The pause counts from now, just after the byte went out, so the work
    // between two bytes (a frame) adds to the pace as it did on the PC.
    const long pause = milliseconds * 1000000L - std::min(lateNanos, milliseconds * 100000L);
    const timespec deadline = Later(MonotonicNow(), pause);
    // Inside the pause, so a recording's writing does not lengthen it.
    TellHost({.kind = Told::Pause});
    // The display draws the last frame and answers the events waiting in its
    // queue in the pause, once: the program wakes once a pause however many arrive.
    // The frame files of the pass go in what is left of it.
    DisplayPause(deadline);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) != 0) {
    }
    lateNanos = std::max(NanosecondsBetween(deadline, MonotonicNow()), 0L);
}

TimeOfDay HostTimeOfDay() {
    if (clockFaked) {
        const uint32_t seconds = fakeMilliseconds / 1000;
        return TimeOfDay{static_cast<uint8_t>(seconds / 3600), static_cast<uint8_t>(seconds / 60 % 60),
                         static_cast<uint8_t>(seconds % 60), static_cast<uint8_t>(fakeMilliseconds % 1000 / 10)};
    }
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    // Every frame asks; the calendar work is done once a second.
    static time_t cachedSecond = -1;
    static tm local;
    if (now.tv_sec != cachedSecond) {
        localtime_r(&now.tv_sec, &local);
        cachedSecond = now.tv_sec;
    }
    TimeOfDay t;
    t.hours = static_cast<uint8_t>(local.tm_hour);
    t.minutes = static_cast<uint8_t>(local.tm_min);
    t.seconds = static_cast<uint8_t>(local.tm_sec > 59 ? 59 : local.tm_sec);
    t.hundredths = static_cast<uint8_t>(now.tv_nsec / 10000000L);
    return t;
}

TimeOfDay GetTimeOfDay() {
    return AskHost({.kind = Asked::Time}).time;
}

void SeedRandomFromClock() {
    // Two machines started in the same second must still draw apart.
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    randomGenerator.seed(static_cast<uint32_t>(now.tv_sec * 1000003u) ^ static_cast<uint32_t>(now.tv_nsec) ^
                         static_cast<uint32_t>(getpid()) << 16);
}

uint16_t RandomBelow(uint16_t n) {
    return AskHost({.kind = Asked::Random, .below = n}).drawn;
}

uint16_t HostRandomBelow(uint16_t n) {
    if (n == 0) return 0;
    std::uniform_int_distribution<uint32_t> pick(0, n - 1u);
    return static_cast<uint16_t>(pick(randomGenerator));
}

void ClearTextScreen() {
    // Reports go to standard error, which is the user's terminal: nothing to blank.
}
