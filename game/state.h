// The program-wide game state: created once, living until the program ends.
// Only the main loop changes it, inside the steps of a pass; the receive
// interrupt never touches it.
#pragma once
#include <cstdint>

#include "game/records.h"

// ---------------------------------------------------------------------------
// Roles and turn
// ---------------------------------------------------------------------------

// This machine's player: 1 (moves first, squares, red) or 2 (circles, blue).
// Written by the start-up (1) and by the token rules of the receiver.
extern uint8_t localPlayer;
// 1 while the local player may move, 2 while the peer is awaited. Written by the
// start-up (1), TryLocalMove (2), the receiver on MSG_TOKEN (2 or 1) and MSG_YOUR_TURN (1).
extern uint16_t turn;

// ---------------------------------------------------------------------------
// Scores
// ---------------------------------------------------------------------------

// Games won by the local player, 0..65535, wrapping. Written by LocalWin.
extern uint16_t localScore;
// Games won by the peer, 0..65535, wrapping. Written by the receiver on MSG_WIN.
extern uint16_t peerScore;

// ---------------------------------------------------------------------------
// Start tokens
// ---------------------------------------------------------------------------

// This machine's start token, each byte 32..95. Written by the start-up, and
// drawn again by the receiver only when it equals the peer's.
extern uint16_t localToken;
// The peer's start token; 0 while none has arrived (or it is asked for again).
// Written by the receiver on MSG_TOKEN and on a late MSG_TOKEN_REQUEST.
extern uint16_t peerToken;

// Where the settling of roles stands (see game/roles.h for its table): Asking
// while the peer's token is unknown, Settled once it is, Reasking after a late
// request made this machine ask again. Written by the roles' state machine alone.
enum class RoleState : uint8_t { Asking, Settled, Reasking };
extern RoleState roleState;
// Set while a redraw is under way: from leaving a start token equal to the peer's until the
// peer's newer token or a quiet pass of the peer ends it. Written by the roles' state machine
// on MSG_TOKEN and MSG_POINTER.
extern bool tokenRedrawn;
// The peer token held when a late request made this machine ask again; 0 when not asking again.
// Written by the roles' state machine on MSG_TOKEN_REQUEST and MSG_TOKEN.
extern uint16_t reaskToken;
// The last token frame is past: a pointer frame, or a second with no byte, came after it, so a
// request now means the peer started again. Written by the roles' state machine on MSG_POINTER,
// MSG_TOKEN and a quiet second.
extern bool tokenPast;
// Pointer frames since the peer's last token request, 0..2 (counted no further): 2 means a
// whole pass of the peer came without a request, so the peer holds this machine's token.
// Written by the roles' state machine on MSG_POINTER and MSG_TOKEN_REQUEST.
extern uint8_t quietPointers;
// The peer's last request came less than a whole pass ago: it is still asking (once a pass, until
// this machine's token reaches it, which on a slow line takes several). Written by the roles' state
// machine on MSG_TOKEN_REQUEST (set), MSG_POINTER (cleared with the second quiet pointer) and a
// quiet second (cleared: a dead peer sends no pointer).
extern bool peerAsking;
// CentisecondOfDay (0..8639999) when the receiver last took a byte from the peer, as its last clock
// reading of that drain has it; 0 until the first. Written by PollLink.
extern uint32_t peerHeardAt;
// A move was made or the turn handed over in the play with this peer, so a token that
// settles the roles late leaves the turn where the play put it. Written by the roles'
// state machine on moves, MSG_YOUR_TURN and a new game.
extern bool playBegun;

// ---------------------------------------------------------------------------
// Pointers
// ---------------------------------------------------------------------------

// The local pointer in screen pixels, signed (a driver may report beyond the
// screen). Written by SamplePointer once a frame.
extern int16_t localX;
extern int16_t localY;
// The buttons of the latest sample: 0 none, 1 left, 2 right (right wins).
// Written by SamplePointer.
extern uint16_t buttonCode;
// The peer's pointer in screen pixels, 0..16575 (two bytes of 0..255 less 32, wrapping, as 64 x + y).
// Written by the start-up (160, 100) and the receiver on MSG_POINTER.
extern uint16_t peerX;
extern uint16_t peerY;

// ---------------------------------------------------------------------------
// The board
// ---------------------------------------------------------------------------

// The nine cells of the game being played. Written by PlaceMark and ResetBoard.
extern Board board;

// ---------------------------------------------------------------------------
// Chat lines and keys
// ---------------------------------------------------------------------------

// The line being typed, 0..253 characters. Written by HandleChatKey; emptied by OpenLink.
extern PascalString outgoingLine;
// The last line received, 0..253 characters. Written by the receiver on
// MSG_CHAT; emptied by ComposeFrame eight seconds after incomingStamp.
extern PascalString incomingLine;
// CurrentSecond (0..59, seconds of the minute) when incomingLine arrived.
// Written by the receiver on MSG_CHAT.
extern uint16_t incomingStamp;
// The last byte read from the keyboard, 0..255; 27 ends the loop. Written by HandleChatKey.
extern uint8_t lastKey;

// ---------------------------------------------------------------------------
// Start values
// ---------------------------------------------------------------------------

// What the start-up sets on top of an all-zero state; nothing else sets these.
constexpr uint8_t kStartPlayer = 1;
constexpr uint16_t kStartTurn = 1;
constexpr uint16_t kStartPeerX = 160;  // the middle of the screen until the first MSG_POINTER
constexpr uint16_t kStartPeerY = 100;

void ClearGameState();
// Every variable back to zero or empty, as before the first start-up step.

void ResetPeerView();
// No peer token yet, the peer's pointer in the middle of the screen.

void ResetRolesAndScores();
// Both machines enter the loop as player 1 with the right to move, no scores, no line received.

void SetStartValues();
// The state at the first pass without the start-up's files and link: cleared, peer view and roles reset.

uint16_t CurrentSecond();
// The seconds field (0..59) of the current time of day.
