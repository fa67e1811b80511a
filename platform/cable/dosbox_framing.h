// For the DOSBox transport and its tests: DOSBox's nullmodem framing. A data byte 0xFF goes as FF FF;
// FF xx with xx not FF carries the sender's modem lines: bit 0 RTS, bit 1 DTR, bit 2 break.
#pragma once
#include <cstddef>
#include <cstdint>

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
