#include "game/state.h"

#include "platform/platform.h"

uint8_t localPlayer;
uint16_t turn;
uint16_t localScore;
uint16_t peerScore;
uint16_t localToken;
uint16_t peerToken;
int16_t localX;
int16_t localY;
uint16_t buttonCode;
uint16_t peerX;
uint16_t peerY;
Board board;
PascalString outgoingLine;
PascalString incomingLine;
uint16_t incomingStamp;
uint8_t lastKey;

void ClearGameState() {
    localPlayer = 0;
    turn = 0;
    localScore = 0;
    peerScore = 0;
    localToken = 0;
    peerToken = 0;
    localX = 0;
    localY = 0;
    buttonCode = 0;
    peerX = 0;
    peerY = 0;
    board = Board{};
    outgoingLine = PascalString{};
    incomingLine = PascalString{};
    incomingStamp = 0;
    lastKey = 0;
}

void AppendChar(PascalString& s, uint8_t c) {
    if (s.length < 255) s.chars[s.length++] = c;
}

uint16_t CurrentSecond() {
    return GetTimeOfDay().seconds;
}
