// For the tests alone: hooks into the clock, the random draws and the port space that the program never calls.
#pragma once
#include <cstddef>
#include <cstdint>

void SkipDelaysForTests(bool skip);
// Unit tests of the logic run without the line's pauses.
void FakeClockForTests(bool on, uint32_t millisecondOfDay);
// While on, the time of day starts at millisecondOfDay and moves only by each Delay's length, skipped
// or not, wrapping at midnight, so a test decides how long work takes.
void SeedRandomForTests(uint32_t seed);
// Starts the random draws again from seed, so a test sees the same draws every run.

void UartByteArrived(uint16_t uartBase, uint8_t value);
// A byte came in on a UART's line: it waits in the receive buffer and, while the UART's received-data
// interrupt, OUT2 and the controller's line are on and a handler is installed, that handler runs.
void ResetPortSpace();
// Every register back to its power-on value, no handler installed (the host line stays).
void PortPrepare(char comPortChar);
// PortChoose then PortBind at once, without the start-up's reading of the assets between them.

// One OUT instruction the program ran.
struct PortWrite {
    uint16_t port;
    uint8_t value;
    bool operator==(const PortWrite&) const = default;
};

void LogPortWrites(bool on);
// Starts (forgetting the earlier log) or stops logging OutPort writes and the bytes put on a line.
size_t LoggedWriteCount();
// OutPort writes logged so far, at most 4096.
const PortWrite* LoggedWrites();
// The logged OutPort writes, oldest first.
size_t LoggedLineByteCount();
// Bytes put on a line (THR writes) logged so far, at most 4096.
const uint8_t* LoggedLineBytes();
// The logged line bytes, oldest first.

void SetRouterLeaseForTests(unsigned seconds);
// The lease the router's door asks for from the next RouterDoorOpen on (0: the program's own, 120 s),
// so a test sees a killed holder's mapping lapse in seconds.
