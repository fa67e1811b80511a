#include "computer/eyes.h"

#include "game/roles.h"
#include "game/state.h"

void LookAtGame(SeenGame& seen) {
    seen.board = board;
    seen.me = localPlayer;
    // The same test the move itself makes, so a click the hand judges possible is taken.
    seen.myTurn = turn == 1 && LocalMoveAllowed();
    seen.myScore = localScore;
    seen.peerScore = peerScore;
    seen.peerThere = roleState == RoleState::Settled;
}
