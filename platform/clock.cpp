// Time of day, the pause and random numbers.
#include <unistd.h>

#include <ctime>
#include <random>

#include "platform/bindings.h"
#include "platform/host_config.h"

namespace {
std::minstd_rand randomGenerator;
bool windowShown = false;
bool delaysSkipped = false;

timespec AddMilliseconds(timespec t, long ms) {
    t.tv_sec += ms / 1000;
    t.tv_nsec += (ms % 1000) * 1000000L;
    if (t.tv_nsec >= 1000000000L) {
        t.tv_sec += 1;
        t.tv_nsec -= 1000000000L;
    }
    return t;
}

long MillisecondsUntil(const timespec& deadline) {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (deadline.tv_sec - now.tv_sec) * 1000L + (deadline.tv_nsec - now.tv_nsec) / 1000000L;
}
}  // namespace

void SetWindowShown(bool shown) {
    windowShown = shown;
}

void SkipDelaysForTests(bool skip) {
    delaysSkipped = skip;
}

void Delay(uint16_t milliseconds) {
    if (delaysSkipped) return;
    timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    const timespec deadline = AddMilliseconds(start, milliseconds);
    // The window answers its events while the program waits; the last
    // fraction of a millisecond is slept precisely so the pace holds.
    if (windowShown) {
        for (long left = MillisecondsUntil(deadline); left > 1; left = MillisecondsUntil(deadline))
            WindowWaitEvents(static_cast<uint32_t>(left - 1));
    }
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) != 0) {
    }
}

TimeOfDay GetTimeOfDay() {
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

void SeedRandomFromClock() {
    // Two machines started in the same second must still draw apart.
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    randomGenerator.seed(static_cast<uint32_t>(now.tv_sec * 1000003u) ^ static_cast<uint32_t>(now.tv_nsec) ^
                         static_cast<uint32_t>(getpid()) << 16);
}

uint16_t RandomBelow(uint16_t n) {
    if (n == 0) return 0;
    std::uniform_int_distribution<uint32_t> pick(0, n - 1u);
    return static_cast<uint16_t>(pick(randomGenerator));
}

void ClearTextScreen() {
    // Reports go to standard error, which is the user's terminal: nothing to blank.
}
