// Between the port space (port.cpp) and the host lines behind the UART: a serial
// device of the host (port_device.cpp), or a null-modem cable over TCP
// (port_cable.cpp) that carries the bytes as they are or in DOSBox's nullmodem
// framing (port_nullmodem.cpp).
#pragma once
#include <cstddef>
#include <cstdint>

// What the UART's line control registers say, as a host line takes it.
struct LineControl {
    uint16_t divisor;    // 0 when none was latched: the line keeps its rate
    uint8_t lcr;         // the line control value, DLAB clear
};

void LineDeliver(uint8_t value);
// Called by a line's reader thread for each byte received on the bound port.

void LineDescribe(char* out, size_t size);
// What the bound line is and does, as "COM1 on /dev/ttyS0" or "waiting on port 29600"; empty while none is bound.

// Device binding (port_device.cpp).
void DeviceBind(const char* path);
// Opens and claims a serial device for this program alone; stops naming the path when it cannot.
void DeviceApply(const LineControl& line);
// Programs rate, parity, data and stop bits of the device.
void DeviceModemLines(uint8_t mcr);
// Sets DTR and RTS from the modem control value.
void DeviceSend(uint8_t value);
// Puts one byte on the device without waiting for the line.
void DeviceGiveBack();
// Stops the reader and restores the device's settings and modem lines; safe twice.

// Cable binding (port_cable.cpp).
bool CableChoose(const char* setting, const char* variable);
// False for a setting that names no cable (a device path); else parses NAME:HOST:PORT or
// NAME-listen:HOST:PORT (NAME tcp or nullmodem, the framing) and keeps it for CableBind, opening nothing;
// a malformed cable stops with code 1 naming variable.
int CableSettingForm(const char* setting, char* host, size_t hostSize);
// -1 for a setting that names no cable, 0 for a malformed cable, 1 for a good one, with its host (empty for
// this machine) in host; remembers nothing.
void CableDescribe(char* out, size_t size);
// The bound cable's state for a title: waiting or dialling, connected, or the other player gone; empty unbound.
void CableBind();
// Looks up the cable chosen and starts it: listens, or keeps dialling; an unusable one stops.
void CableApply(const LineControl& line);
// Paces received bytes at the programmed rate.
void CableSend(uint8_t value);
// Puts one data byte on the cable in its framing, in one write; lost while no peer is connected.
void CableGiveBack();
// Stops the cable and closes its sockets; safe twice.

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
