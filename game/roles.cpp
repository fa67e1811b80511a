#include "game/roles.h"

#include "game/board.h"
#include "game/state.h"
#include "link/messages.h"
#include "platform/platform.h"

uint16_t DrawToken() {
    uint16_t token = 0;
    for (int i = 0; i < 2; ++i) token = static_cast<uint16_t>(token * 256 + 32 + RandomBelow(64));
    return token;
}

void NotePeerPointer() {
    pointerSinceToken = true;
}

// A peer that started again asks for the token once more, and its new token may
// turn the roles round; the role here was settled against its old one, so ask
// too. A request right after a token frame is the peer asking again in turn.
void AnswerTokenRequest() {
    SendToken();
    if (peerToken == 0 || !pointerSinceToken) return;
    reaskToken = peerToken;
    peerToken = 0;
    pointerSinceToken = false;
}

void TakePeerToken(uint16_t token) {
    pointerSinceToken = false;
    if (reaskToken != 0) {
        const uint16_t asked = reaskToken;
        reaskToken = 0;
        if (token == asked) {
            // The same peer: nothing was settled wrongly.
            peerToken = token;
            return;
        }
        // A new start on the other side, with an empty board and no role yet: settle both afresh.
        localPlayer = 1;
        turn = 1;
        ResetBoard();
    }
    peerToken = token;
    if (peerToken == localToken) {
        // Equal tokens would leave both machines player 1. Take another one, tell
        // the peer, and ask for its token again so both compare the same pair.
        do {
            localToken = DrawToken();
        } while (localToken == peerToken);
        tokenRedrawn = true;
        SendToken();
        peerToken = 0;
        return;
    }
    if (peerToken > localToken) {
        turn = 2;
        localPlayer = 2;
    } else if (tokenRedrawn && localPlayer == 2) {
        // An answer sent before the peer also drew anew can make this machine
        // player 2 too early; the peer's newer token puts it back.
        localPlayer = 1;
        turn = 1;
    }
}
