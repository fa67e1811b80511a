/*
 * Holds the one copy of the state that the main loop's steps share, and sets it to start values.
 * SetStartValues layers three resets, each overwriting part of the one before. Clearing alone
 * leaves player and turn at 0, which is neither side.
 */
#include "game/state.h"

#include "platform/platform.h"

uint8_t localPlayer;
uint16_t turn;
uint16_t localScore;
uint16_t peerScore;
uint16_t localToken;
uint16_t peerToken;
RoleState roleState;
bool tokenRedrawn;
uint16_t reaskToken;
bool tokenPast;
uint8_t quietPointers;
bool peerAsking;
uint32_t peerHeardAt;
bool playBegun;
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
    roleState = RoleState::Asking;
    tokenRedrawn = false;
    reaskToken = 0;
    tokenPast = false;
    quietPointers = 0;
    peerAsking = false;
    peerHeardAt = 0;
    playBegun = false;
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

void ResetPeerView() {
    peerToken = 0;
    peerX = kStartPeerX;
    peerY = kStartPeerY;
}

// Leaves roleState, playBegun and both tokens alone, so calling it does not restart the settling
// of roles.
void ResetRolesAndScores() {
    turn = kStartTurn;
    localPlayer = kStartPlayer;
    incomingLine = PascalString{};
    localScore = 0;
    peerScore = 0;
}

void SetStartValues() {
    // Must come first: run later, it would zero the pointer position, player and turn set below.
    ClearGameState();
    ResetPeerView();
    ResetRolesAndScores();
}

uint16_t CurrentSecond() {
    // Wraps each minute, so ages go through ElapsedSeconds: from 58 to 3 is 5.
    return GetTimeOfDay().seconds;
}
