#include "link/messages.h"

#include "game/board.h"
#include "link/serial.h"
#include "platform/platform.h"

uint8_t frameType;
uint8_t payload[256];
uint16_t payloadCount;
uint16_t payloadCapacity;
bool tokenRedrawn;
uint16_t reaskToken;
bool pointerSinceToken;

namespace {

constexpr uint8_t kFrameEnd = 13;

// A peer that floods the line with requests or moves would keep the drain busy
// for ever, with no frame, no input and no way out; past this, the rest waits.
constexpr uint32_t kLongestDrainCentiseconds = 100;
constexpr uint32_t kCentisecondsPerDay = 24u * 60 * 60 * 100;

uint32_t CentisecondOfDay() {
    const TimeOfDay t = GetTimeOfDay();
    return ((t.hours * 60u + t.minutes) * 60u + t.seconds) * 100u + t.hundredths;
}

void HandlePointer() {
    for (int i = 0; i < 4; ++i) payload[i] = static_cast<uint8_t>(payload[i] - 32);
    peerX = static_cast<uint16_t>(payload[0] * 64 + payload[1]);
    peerY = static_cast<uint16_t>(payload[2] * 64 + payload[3]);
    pointerSinceToken = true;
}

// A peer that started again asks for the token once more, and its new token may
// turn the roles round; the role here was settled against its old one, so ask
// too. A request right after a token frame is the peer asking again in turn.
void AskAgainAfterLateRequest() {
    if (peerToken == 0 || !pointerSinceToken) return;
    reaskToken = peerToken;
    peerToken = 0;
    pointerSinceToken = false;
}

void HandleChat() {
    incomingLine = ReadPayloadLine();
    incomingStamp = CurrentSecond();
}

void HandleToken() {
    const uint16_t token = static_cast<uint16_t>(payload[0] + 256 * payload[1]);
    pointerSinceToken = false;
    if (reaskToken != 0) {
        const uint16_t asked = reaskToken;
        reaskToken = 0;
        if (token == asked) {
            // The same peer: nothing was settled wrongly.
            peerToken = token;
            return;
        }
        // A new start on the other side, with an empty board and no role yet: settle both afresh.
        localPlayer = 1;
        turn = 1;
        ResetBoard();
    }
    peerToken = token;
    if (peerToken == localToken) {
        // Equal tokens would leave both machines player 1. Take another one, tell
        // the peer, and ask for its token again so both compare the same pair.
        do {
            localToken = DrawToken();
        } while (localToken == peerToken);
        tokenRedrawn = true;
        SendToken();
        peerToken = 0;
        return;
    }
    if (peerToken > localToken) {
        turn = 2;
        localPlayer = 2;
    } else if (tokenRedrawn && localPlayer == 2) {
        // An answer sent before the peer also drew anew can make this machine
        // player 2 too early; the peer's newer token puts it back.
        localPlayer = 1;
        turn = 1;
    }
}

void HandleMove() {
    for (int i = 0; i < 3; ++i) payload[i] = static_cast<uint8_t>(payload[i] - 32);
    // Only damaged bytes give other values; the board has nine cells and two players.
    if (payload[0] > 2 || payload[1] > 2 || payload[2] < 1 || payload[2] > 2) return;
    PlaceMark(payload[0], payload[1], payload[2]);
}

void HandleFrame() {
    switch (frameType) {
        case MSG_POINTER: HandlePointer(); break;
        case MSG_CHAT: HandleChat(); break;
        case MSG_TOKEN: HandleToken(); break;
        case MSG_MOVE: HandleMove(); break;
        default: break;
    }
}

}  // namespace

uint16_t DrawToken() {
    uint16_t token = 0;
    for (int i = 0; i < 2; ++i) token = static_cast<uint16_t>(token * 256 + 32 + RandomBelow(64));
    return token;
}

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

void HandleLinkByte(uint8_t b) {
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
        HandleFrame();
        payloadCapacity = 0;
        payloadCount = 0;
        frameType = 0;
    }
    switch (b) {
        case MSG_YOUR_TURN: turn = 1; break;
        case MSG_WIN:
            ResetBoard();
            ++peerScore;
            break;
        case MSG_TOKEN_REQUEST:
            SendToken();
            AskAgainAfterLateRequest();
            break;
        default: break;
    }
    if (b == MSG_MOVE || b == MSG_TOKEN || b == MSG_POINTER || b == MSG_CHAT) {
        frameType = b;
        payloadCapacity = 255;
        payloadCount = 0;
    }
}

void PollLink() {
    if (peerToken == 0) SendTokenRequest();
    SendPointer(static_cast<uint16_t>(localX), static_cast<uint16_t>(localY));
    const uint32_t start = CentisecondOfDay();
    for (int16_t b = RingGet(); b != -1; b = RingGet()) {
        HandleLinkByte(static_cast<uint8_t>(b));
        // Only a frame's end (a move to animate) or a request (a token to send) takes
        // time; the clock is read after those alone, so the drain stays cheap.
        if (b != kFrameEnd && b != MSG_TOKEN_REQUEST) continue;
        if ((CentisecondOfDay() + kCentisecondsPerDay - start) % kCentisecondsPerDay >= kLongestDrainCentiseconds)
            break;
    }
}
