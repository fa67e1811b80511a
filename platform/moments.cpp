// Monotonic time and the arithmetic on it that the cable, the pauses, the recorder and the launcher share.
#include "platform/moments.h"

// Reads the monotonic clock and shifts, subtracts and compares its readings, counting on tv_nsec
// staying below one second.
timespec MonotonicNow() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t;
}

timespec Later(timespec t, long nanoseconds) {
    t.tv_sec += nanoseconds / kNanosPerSecond;
    t.tv_nsec += nanoseconds % kNanosPerSecond;
    // One carry is enough, as both parts are under a second: 0.9 s plus 0.3 s becomes 1 s and
    // 200000000 ns.
    if (t.tv_nsec >= kNanosPerSecond) {
        t.tv_sec += 1;
        t.tv_nsec -= kNanosPerSecond;
    }
    return t;
}

timespec LaterMilliseconds(timespec t, long milliseconds) {
    t.tv_sec += milliseconds / 1000;
    // Only the remainder is multiplied, so the product stays under a second: 2500 passes on
    // 500000000.
    return Later(t, milliseconds % 1000 * 1000000L);
}

long NanosecondsBetween(const timespec& from, const timespec& to) {
    return (to.tv_sec - from.tv_sec) * kNanosPerSecond + (to.tv_nsec - from.tv_nsec);
}

long MillisecondsBetween(const timespec& from, const timespec& to) {
    // Cut once, from the whole span: cutting the seconds' and the nanoseconds' parts apart rounds up
    // when the nanoseconds borrow, and two moments a refresh apart could read a millisecond short.
    return NanosecondsBetween(from, to) / 1000000;
}

bool Earlier(const timespec& a, const timespec& b) {
    return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}
