// DOSBox's nullmodem framing, which the nullmodem transport carries.
// DOSBox's default mode mixes its modem lines into the byte stream, so a data byte 0xFF is
// doubled and FF xx is a change of the lines.
#include "platform/cable/dosbox_framing.h"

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
