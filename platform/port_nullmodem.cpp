// DOSBox's emulated null-modem cable behind the UART: nullmodem:HOST:PORT dials,
// nullmodem-listen:HOST:PORT waits for one peer at a time, over the TCP cable
// of port_tcp.cpp. DOSBox's default mode mixes its modem lines into the byte
// stream, so a data byte 0xFF is doubled and FF xx is a change of the lines.
#include "platform/port.h"

namespace {
constexpr uint8_t kEscape = 0xFF;
constexpr uint8_t kRtsAndDtr = 0x03;
}  // namespace

void NullmodemReset(NullmodemReceiver& receiver) {
    receiver.escaped = false;
    receiver.peerLines = 0;
}

int NullmodemTake(NullmodemReceiver& receiver, uint8_t byte) {
    if (!receiver.escaped) {
        if (byte != kEscape) return byte;
        receiver.escaped = true;
        return -1;
    }
    receiver.escaped = false;
    if (byte == kEscape) return kEscape;
    // The peer's RTS, DTR and break: the game reads no modem lines, and a break
    // carries no byte the game could take.
    receiver.peerLines = byte;
    return -1;
}

size_t NullmodemEscape(uint8_t value, uint8_t out[2]) {
    out[0] = value;
    if (value != kEscape) return 1;
    out[1] = kEscape;
    return 2;
}

void NullmodemGreeting(uint8_t out[2]) {
    out[0] = kEscape;
    out[1] = kRtsAndDtr;
}

void NullmodemPrepare(const char* setting, const char* variable) {
    CablePrepare(setting, variable, CableFraming::Nullmodem);
}

void NullmodemSend(uint8_t value) {
    // DOSBox reads the second byte of a pair without waiting for it: both go in one write.
    uint8_t bytes[2];
    CableSend(bytes, NullmodemEscape(value, bytes));
}
