// The wire protocol: the senders and the receiver that runs once per pass.
#pragma once
#include <cstdint>

#include "game/state.h"

constexpr uint8_t MSG_POINTER = 20;
constexpr uint8_t MSG_CHAT = 21;
constexpr uint8_t MSG_YOUR_TURN = 25;
constexpr uint8_t MSG_MOVE = 26;
constexpr uint8_t MSG_WIN = 27;
constexpr uint8_t MSG_TOKEN_REQUEST = 28;
constexpr uint8_t MSG_TOKEN = 29;

// FrameCollector: the frame being received; lives from OpenLink on, across PollLink calls.
extern uint8_t frameType;          // 20, 21, 26 or 29 while a frame is open; 0 idle
extern uint8_t payload[256];       // stored bytes of the open frame; never cleared
extern uint16_t payloadCount;      // bytes stored in the open frame
extern uint16_t payloadCapacity;   // 255 while a frame is open, 0 idle

// Set once this machine has had to leave a start token equal to the peer's.
extern bool tokenRedrawn;
// The peer token held when a late request made this machine ask again; 0 when not asking again.
extern uint16_t reaskToken;
// A pointer frame came after the last token frame: a request now means the peer started again.
extern bool pointerSinceToken;

uint16_t DrawToken();
// A start token: two draws of 32 + 0..63, the first the high byte, so no byte is a control byte.

void SendPointer(uint16_t x, uint16_t y);
// MSG_POINTER with x and y in the split encoding.

void SendMove(uint16_t column, uint16_t row, uint16_t player);
// MSG_MOVE with each value plus 32.

void SendChat(const PascalString& line);
// MSG_CHAT with the line's characters as they are; a quit request leaves the frame unfinished.

void SendToken();
// MSG_TOKEN with localToken, low byte first.

void SendTokenRequest();
// MSG_TOKEN_REQUEST.

void SendYourTurn();
// MSG_YOUR_TURN.

void SendWin();
// MSG_WIN.

void PollLink();
// Asks for the token while it is missing, sends the pointer, then acts on every byte waiting
// (for at most a second; what is left waits for the next pass).

void HandleLinkByte(uint8_t b);
// One received byte through the frame collector: store, full, end of frame, single-byte action, frame start.

PascalString ReadPayloadLine();
// The payload bytes before the first 13, at most 255 of them.
