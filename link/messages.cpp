#include "link/messages.h"

#include "game/state.h"
#include "link/serial.h"
#include "platform/platform.h"

uint8_t frameType;
uint8_t payload[256];
uint16_t payloadCount;
uint16_t payloadCapacity;

void SendPointer(uint16_t x, uint16_t y) {
    SendByte(MSG_POINTER);
    SendByte(static_cast<uint8_t>(x / 64 + 32));
    SendByte(static_cast<uint8_t>(x % 64 + 32));
    SendByte(static_cast<uint8_t>(y / 64 + 32));
    SendByte(static_cast<uint8_t>(y % 64 + 32));
    SendByte(kFrameEnd);
}

void SendMove(uint16_t column, uint16_t row, uint16_t player) {
    SendByte(MSG_MOVE);
    SendByte(static_cast<uint8_t>(column + 32));
    SendByte(static_cast<uint8_t>(row + 32));
    SendByte(static_cast<uint8_t>(player + 32));
    SendByte(kFrameEnd);
}

void SendChat(const PascalString& line) {
    // Told to end: the rest of the line is not sent and a frame begun stays open, as
    // with a pulled cable; the peer drops it at the next type code instead of showing half a line.
    if (HostQuitRequested()) return;
    SendByte(MSG_CHAT);
    for (int i = 0; i < line.length; ++i) {
        if (HostQuitRequested()) return;
        SendByte(line.chars[i]);
    }
    SendByte(kFrameEnd);
}

void SendToken() {
    SendByte(MSG_TOKEN);
    SendByte(static_cast<uint8_t>(localToken & 0xFF));
    SendByte(static_cast<uint8_t>(localToken >> 8));
    SendByte(kFrameEnd);
}

void SendTokenRequest() {
    SendByte(MSG_TOKEN_REQUEST);
}

void SendYourTurn() {
    SendByte(MSG_YOUR_TURN);
}

void SendWin() {
    SendByte(MSG_WIN);
}

uint8_t CollectLinkByte(uint8_t b) {
    uint8_t completed = 0;
    if (payloadCount < payloadCapacity) {
        payload[payloadCount] = b;
        ++payloadCount;
    }
    if (payloadCount == payloadCapacity) {
        frameType = 0;
        payloadCapacity = 0;
        payloadCount = 0;
    }
    if (b == kFrameEnd) {
        completed = frameType;
        payloadCapacity = 0;
        payloadCount = 0;
        frameType = 0;
    }
    // The single-byte messages act even inside a frame, whose payload keeps them too.
    if (b == MSG_YOUR_TURN || b == MSG_WIN || b == MSG_TOKEN_REQUEST) completed = b;
    if (b == MSG_MOVE || b == MSG_TOKEN || b == MSG_POINTER || b == MSG_CHAT) {
        frameType = b;
        payloadCapacity = 255;
        payloadCount = 0;
    }
    return completed;
}

// The payload is never cleared, so a short frame reads what a longer one left,
// already less 32 where that one was decoded: done in place, byte for byte.
void DecodePointer(uint16_t& x, uint16_t& y) {
    for (int i = 0; i < 4; ++i) payload[i] = static_cast<uint8_t>(payload[i] - 32);
    x = static_cast<uint16_t>(payload[0] * 64 + payload[1]);
    y = static_cast<uint16_t>(payload[2] * 64 + payload[3]);
}

void DecodeMove(uint8_t& column, uint8_t& row, uint8_t& player) {
    for (int i = 0; i < 3; ++i) payload[i] = static_cast<uint8_t>(payload[i] - 32);
    column = payload[0];
    row = payload[1];
    player = payload[2];
}

uint16_t DecodeToken() {
    return static_cast<uint16_t>(payload[0] + 256 * payload[1]);
}

PascalString ReadPayloadLine() {
    PascalString line{};
    int i = 0;
    uint8_t c;
    do {
        c = payload[i];
        if (c != kFrameEnd) AppendChar(line, c);
        ++i;
    } while (c != kFrameEnd && i != 255);
    return line;
}
