#include "game/receiver.h"

#include "game/board.h"
#include "game/roles.h"
#include "game/state.h"
#include "link/messages.h"
#include "link/serial.h"
#include "platform/platform.h"

namespace {

// A peer that floods the line with requests or moves would keep the drain busy
// for ever, with no frame, no input and no way out; past this, the rest waits.
constexpr uint32_t kLongestDrainCentiseconds = 100;
// A live peer sends in every pass, a few tenths of a second apart at the most.
constexpr uint32_t kQuietCentiseconds = 100;
constexpr uint32_t kCentisecondsPerDay = 24u * 60 * 60 * 100;

uint32_t CentisecondOfDay() {
    const TimeOfDay t = GetTimeOfDay();
    return ((t.hours * 60u + t.minutes) * 60u + t.seconds) * 100u + t.hundredths;
}

uint32_t CentisecondsSince(uint32_t then, uint32_t now) {
    return (now + kCentisecondsPerDay - then) % kCentisecondsPerDay;
}

void TakeMove() {
    uint8_t column, row, player;
    DecodeMove(column, row, player);
    // Only damaged bytes give other values; the board has nine cells and two players.
    if (column > 2 || row > 2 || player < 1 || player > 2) return;
    PlaceMark(column, row, player);
}

}  // namespace

void HandleLinkByte(uint8_t b) {
    switch (CollectLinkByte(b)) {
        case MSG_POINTER:
            DecodePointer(peerX, peerY);
            SettleRoles(RoleEvent::Pointer, 0);
            break;
        case MSG_CHAT:
            incomingLine = ReadPayloadLine();
            incomingStamp = CurrentSecond();
            break;
        case MSG_TOKEN: SettleRoles(RoleEvent::Token, DecodeToken()); break;
        case MSG_MOVE: TakeMove(); break;
        case MSG_YOUR_TURN: SettleRoles(RoleEvent::TurnHanded, 0); break;
        case MSG_WIN:
            ResetBoard();
            ++peerScore;
            break;
        case MSG_TOKEN_REQUEST: SettleRoles(RoleEvent::Request, 0); break;
        default: break;
    }
}

void PollLink() {
    if (peerToken == 0) SendTokenRequest();
    SendPointer(static_cast<uint16_t>(localX), static_cast<uint16_t>(localY));
    const uint32_t start = CentisecondOfDay();
    uint32_t lastReading = start;
    bool heard = false;
    for (int16_t b = RingGet(); b != -1; b = RingGet()) {
        heard = true;
        HandleLinkByte(static_cast<uint8_t>(b));
        // Only a frame's end (a move to animate) or a request (a token to send) takes
        // time; the clock is read after those alone, so the drain stays cheap.
        if (b != kFrameEnd && b != MSG_TOKEN_REQUEST) continue;
        lastReading = CentisecondOfDay();
        if (CentisecondsSince(start, lastReading) >= kLongestDrainCentiseconds) break;
    }
    // No clock reading of its own: a recorded game replays with the same readings.
    if (heard) peerHeardAt = lastReading;
    else if (CentisecondsSince(peerHeardAt, start) >= kQuietCentiseconds) SettleRoles(RoleEvent::QuietSecond, 0);
}
