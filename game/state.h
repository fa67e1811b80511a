// The program-wide game state: created once, living until the program ends.
#pragma once
#include <cstdint>

// A string of 0..255 eight-bit characters with its length; appending to a full one drops the byte.
struct PascalString {
    uint8_t length;
    uint8_t chars[255];
};

// Nine cells, index column * 3 + row; 0 empty, 1 or 2 the player whose mark it holds.
struct Board {
    uint8_t cells[9];
};

extern uint8_t localPlayer;
extern uint16_t turn;
extern uint16_t localScore;
extern uint16_t peerScore;
extern uint16_t localToken;
extern uint16_t peerToken;
extern int16_t localX;
extern int16_t localY;
extern uint16_t buttonCode;
extern uint16_t peerX;
extern uint16_t peerY;
extern Board board;
extern PascalString outgoingLine;
extern PascalString incomingLine;
extern uint16_t incomingStamp;
extern uint8_t lastKey;

void ClearGameState();
// Every variable back to zero or empty, as before the first start-up step.

void AppendChar(PascalString& s, uint8_t c);
// Adds c at the end; a string already 255 long stays as it is.

uint16_t CurrentSecond();
// The seconds field (0..59) of the current time of day.
