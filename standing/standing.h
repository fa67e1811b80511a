// For the window room: where the game stands, in the words the window's title gives it.
#pragma once
#include <cstddef>
#include <cstdint>

// One look at the game from outside, copied into a plain record. Written by LookAtStanding (or a test).
struct GameStanding {
    uint8_t me;          // the player this machine is, 1 (red squares) or 2 (blue circles); 0 before the start-up
    bool known;          // the two machines have settled who is who, so `me` is true
    bool myTurn;         // the local player moves next
    uint16_t myScore;    // games this machine has won, wrapping
    uint16_t peerScore;  // games the other machine has won, wrapping
    uint8_t marks;       // marks on the board, 0..9
};

// How the game last ended, while no mark has been placed since.
enum class Outcome : uint8_t { None, Won, Lost, Draw };

// What the title keeps between looks. Written by StandingFollow alone.
struct StandingMemory {
    GameStanding last;  // the previous look
    bool seen;          // last holds a look
    Outcome outcome;    // the game just ended so, until the next mark
};

void LookAtStanding(GameStanding& out);
// Fills out from the game's state, changing nothing in it.

void StandingFollow(const GameStanding& now, StandingMemory& memory);
// Notes a game won (a score went up), or drawn (a full board emptied, no score changed) between the last look
// and now; a mark placed forgets it.

void StandingWords(const GameStanding& now, const StandingMemory& memory, const char* between, char* out,
                   size_t size);
// "you: red squares" between "your turn" between "2:1", or "you won" in place of the turn, "you: not yet known";
// empty before the game's start-up.
