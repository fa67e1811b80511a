// The game's standing read from its state, and the words the window's title gives it.
#include "standing/standing.h"

#include <cstdio>

#include "game/state.h"

void LookAtStanding(GameStanding& out) {
    out.me = localPlayer;
    out.known = roleState != RoleState::Asking;
    out.myTurn = turn == 1;
    out.myScore = localScore;
    out.peerScore = peerScore;
    // Counted in an int: GCC 12 at -O3 miscounted this loop into a uint8_t (255 for three marks).
    int marks = 0;
    for (uint8_t cell : board.cells) marks += cell != 0;
    out.marks = static_cast<uint8_t>(marks);
}

void StandingFollow(const GameStanding& now, StandingMemory& memory) {
    if (memory.seen) {
        const GameStanding& was = memory.last;
        // A game won adds one (wrapping); a new start puts the scores back to 0, which is no game won.
        const auto wonOne = [](uint16_t now, uint16_t was) { return static_cast<uint16_t>(now - was) == 1; };
        if (wonOne(now.myScore, was.myScore)) memory.outcome = Outcome::Won;
        else if (wonOne(now.peerScore, was.peerScore)) memory.outcome = Outcome::Lost;
        // Only a full board empties without a score: its last mark may come with the emptying.
        else if (now.marks == 0 && was.marks >= 8) memory.outcome = Outcome::Draw;
        else if (now.marks > 0 || now.myScore != was.myScore || now.peerScore != was.peerScore)
            memory.outcome = Outcome::None;
    }
    memory.last = now;
    memory.seen = true;
}

void StandingWords(const GameStanding& now, const StandingMemory& memory, const char* between, char* out,
                   size_t size) {
    if (size == 0) return;
    out[0] = '\0';
    if (now.me != 1 && now.me != 2) return;
    if (!now.known) {
        std::snprintf(out, size, "you: not yet known");
        return;
    }
    const char* who = now.me == 1 ? "red squares" : "blue circles";
    const char* what = now.myTurn ? "your turn" : "their turn";
    switch (memory.outcome) {
        case Outcome::Won: what = "you won"; break;
        case Outcome::Lost: what = "they won"; break;
        case Outcome::Draw: what = "a draw"; break;
        case Outcome::None: break;
    }
    std::snprintf(out, size, "you: %s%s%s%s%u:%u", who, between, what, between, static_cast<unsigned>(now.myScore),
                  static_cast<unsigned>(now.peerScore));
}
