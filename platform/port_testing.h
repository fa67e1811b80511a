// What the tests see of the port space: bytes put on a UART's line by hand,
// the power-on state, and a record of what the program wrote.
#pragma once
#include <cstddef>
#include <cstdint>

void UartByteArrived(uint16_t uartBase, uint8_t value);
// A byte came in on a UART's line: it waits in the receive buffer and, while the UART's received-data
// interrupt, OUT2 and the controller's line are on and a handler is installed, that handler runs.

void ResetPortSpace();
// Every register back to its power-on value, no handler installed (the host line stays).

void PortPrepare(char comPortChar);
// PortChoose then PortBind at once, without the start-up's reading of the assets between them.

struct PortWrite {
    uint16_t port;
    uint8_t value;
    bool operator==(const PortWrite&) const = default;
};

void RecordPortWrites(bool on);
// Starts (forgetting earlier records) or stops recording OutPort writes and the bytes put on a line.

size_t RecordedWriteCount();
// OutPort writes recorded so far, at most 4096.

const PortWrite* RecordedWrites();
// The recorded OutPort writes, oldest first.

size_t RecordedLineByteCount();
// Bytes put on a line (THR writes) recorded so far, at most 4096.

const uint8_t* RecordedLineBytes();
// The recorded line bytes, oldest first.
