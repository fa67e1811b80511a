// What a player sitting at this screen knows of the game, copied into a plain record.
#pragma once
#include <cstdint>

#include "game/records.h"

// One look at the game. Written by LookAtGame (or by a test), read by the hand.
struct SeenGame {
    Board board;         // the nine cells as the screen shows them
    uint8_t me;          // the player this machine is, 1 or 2
    bool myTurn;         // a click on an empty cell now places a mark
    uint16_t myScore;    // games this machine has won, wrapping
    uint16_t peerScore;  // games the other machine has won, wrapping
    bool peerThere;      // the two machines have settled who is who
};

void LookAtGame(SeenGame& seen);
// Fills seen from the game's state, changing nothing in it.
