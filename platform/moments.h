// For the host rooms that time things: the monotonic clock and its arithmetic, written once.
#pragma once
#include <ctime>

constexpr long kNanosPerSecond = 1000000000L;

timespec MonotonicNow();
// The monotonic clock now.
timespec Later(timespec t, long nanoseconds);
// t moved on by nanoseconds (0 or more), normalised.
timespec LaterMilliseconds(timespec t, long milliseconds);
// t moved on by milliseconds (0 or more), normalised.
long NanosecondsBetween(const timespec& from, const timespec& to);
// to minus from, in nanoseconds; negative when to comes first.
long MillisecondsBetween(const timespec& from, const timespec& to);
// to minus from, in whole milliseconds (towards zero); negative when to comes first.
bool Earlier(const timespec& a, const timespec& b);
// Whether a comes before b.
