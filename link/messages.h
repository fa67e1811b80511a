// The wire protocol: the senders, and the frame collector that turns received
// bytes into messages. What a message does to the game is the receiver's
// (game/receiver.h): the link only reads and writes bytes.
#pragma once
#include <cstdint>

#include "game/records.h"

constexpr uint8_t MSG_POINTER = 20;
constexpr uint8_t MSG_CHAT = 21;
constexpr uint8_t MSG_YOUR_TURN = 25;
constexpr uint8_t MSG_MOVE = 26;
constexpr uint8_t MSG_WIN = 27;
constexpr uint8_t MSG_TOKEN_REQUEST = 28;
constexpr uint8_t MSG_TOKEN = 29;
// Ends every frame of more than one byte.
constexpr uint8_t kFrameEnd = 13;

// FrameCollector: the frame being received; lives from OpenLink on, across PollLink calls.
extern uint8_t frameType;          // 20, 21, 26 or 29 while a frame is open; 0 idle
extern uint8_t payload[256];       // stored bytes of the open frame; never cleared
extern uint16_t payloadCount;      // bytes stored in the open frame
extern uint16_t payloadCapacity;   // 255 while a frame is open, 0 idle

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

uint8_t CollectLinkByte(uint8_t b);
// One received byte through the frame collector (store, full, end of frame, frame start); the
// message it completes: a frame's type at its 13 (payload holds it), 25, 27 or 28 alone, else 0.

void DecodePointer(uint16_t& x, uint16_t& y);
// x and y of a pointer frame; takes 32 from its four payload bytes in place, as they were read.

void DecodeMove(uint8_t& column, uint8_t& row, uint8_t& player);
// column, row and player of a move frame; takes 32 from its three payload bytes in place.

uint16_t DecodeToken();
// The token of a token frame, low byte first.

PascalString ReadPayloadLine();
// The payload bytes before the first 13, at most 255 of them.
