// The PC's I/O ports as the serial driver sees them: the UARTs of COM1 (0x3F8)
// and COM2 (0x2F8), the master interrupt controller (0x20, 0x21) and the two
// interrupt vectors of their lines. Behind the UART of the selected port lies a
// host line: a serial device, or a null-modem cable over TCP (raw, or framed for DOSBox).
#pragma once
#include <cstddef>
#include <cstdint>

using InterruptHandler = void (*)();

void OutPort(uint16_t port, uint8_t value);
// Writes a byte to an I/O port; writes to the UART registers reach the host line behind it.

uint8_t InPort(uint16_t port);
// Reads a byte from an I/O port; unknown ports read 0xFF, like an empty bus.

InterruptHandler GetInterruptVector(uint8_t vector);
// The handler on a vector (0x08..0x0F are the controller's lines); none at power-on.

void SetInterruptVector(uint8_t vector, InterruptHandler handler);
// Installs a handler on a vector; other vectors than 0x08..0x0F are ignored.

void UartByteArrived(uint16_t uartBase, uint8_t value);
// A byte came in on a UART's line: it waits in the receive buffer and, while the UART's received-data
// interrupt, OUT2 and the controller's line are on and a handler is installed, that handler runs.

void PortPrepare(char comPortChar);
// Binds the host line of COM1 or COM2 (KELMO_COM1/KELMO_COM2); an unusable line or malformed value stops.

void PortGiveBack();
// Stops the host line and gives the device back as it was found; safe twice and in any state.

void ResetPortSpace();
// Every register back to its power-on value, no handler installed (tests; the host line stays).

// What the tests see of the port space.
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

// Between the port space and the host lines (port_device.cpp, port_tcp.cpp, port_nullmodem.cpp).
struct LineControl {
    uint16_t divisor;    // 0 when none was latched: the line keeps its rate
    uint8_t lcr;         // the line control value, DLAB clear
};

void DevicePrepare(const char* path);
// Opens and claims a serial device for this program alone; stops naming the path when it cannot.
void DeviceApply(const LineControl& line);
// Programs rate, parity, data and stop bits of the device.
void DeviceModemLines(uint8_t mcr);
// Sets DTR and RTS from the modem control value.
void DeviceSend(uint8_t value);
// Puts one byte on the device without waiting for the line.
void DeviceGiveBack();
// Stops the reader and restores the device's settings and modem lines; safe twice.

void TcpPrepare(const char* setting, const char* variable);
// Parses tcp:HOST:PORT or tcp-listen:HOST:PORT and starts the cable; a malformed setting stops naming variable.
void TcpApply(const LineControl& line);
// Paces received bytes at the programmed rate (both framings).
void TcpSend(uint8_t value);
// Puts one byte on the cable; lost while no peer is connected.
void TcpGiveBack();
// Stops the cable and closes its sockets; safe twice (both framings).

// What a TCP cable carries: the bytes as they are, or DOSBox's nullmodem framing.
enum class CableFraming : uint8_t { Raw, Nullmodem };

void CablePrepare(const char* setting, const char* variable, CableFraming framing);
// Parses NAME:HOST:PORT or NAME-listen:HOST:PORT (NAME tcp or nullmodem, by framing) and starts the cable.
void CableSend(const uint8_t* bytes, size_t count);
// Puts the bytes on the cable in one write; lost while no peer is connected.

// DOSBox's nullmodem framing (port_nullmodem.cpp): a data byte 0xFF goes as FF FF;
// FF xx with xx not FF carries the sender's modem lines: bit 0 RTS, bit 1 DTR, bit 2 break.
struct NullmodemReceiver {
    bool escaped;        // an FF came last and waits for the byte after it
    uint8_t peerLines;   // the modem lines of the latest pair
};

void NullmodemReset(NullmodemReceiver& receiver);
// A new connection: no half pair pending, the peer's lines all off.
int NullmodemTake(NullmodemReceiver& receiver, uint8_t byte);
// Takes one received byte; the data byte it completes (0..255), or -1 for none (half a pair, modem lines, break).
size_t NullmodemEscape(uint8_t value, uint8_t out[2]);
// Fills out with the bytes that carry one data byte and returns their number: 2 for 0xFF, else 1.
void NullmodemGreeting(uint8_t out[2]);
// Fills out with FF 03, RTS and DTR on: sent first on every connection.
void NullmodemPrepare(const char* setting, const char* variable);
// Parses nullmodem:HOST:PORT or nullmodem-listen:HOST:PORT and starts the cable in that framing.
void NullmodemSend(uint8_t value);
// Puts one data byte on the cable, escaped, in one write; lost while no peer is connected.

void LineDeliver(uint8_t value);
// Called by a line's reader thread for each byte received on the bound port.
