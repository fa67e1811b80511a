// The settling of roles and turn as sequences of events: what the peer sends and
// the local player's clicks, and the roles, turn and state each sequence ends in.
#include "game/roles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "game/board.h"
#include "link_fixture.h"

namespace {

using test_link::Bytes;
using test_link::kLocalToken;

// One event: bytes from the peer, taken in one pass, or a click on the empty bottom-right cell.
struct Event {
    Bytes bytes;
    bool click = false;
};

Event Token(uint16_t t) {
    return {{MSG_TOKEN, t & 0xFF, t >> 8, 13}};
}
const Event kPointer = {{MSG_POINTER, 33, 32, 33, 32, 13}};
const Event kRequest = {{MSG_TOKEN_REQUEST}};
const Event kYourTurn = {{MSG_YOUR_TURN}};
const Event kPeerMove = {{MSG_MOVE, 32, 32, 33, 13}};  // player 1 into the top-left cell
const Event kClick = {{}, true};

struct Case {
    const char* what;
    std::vector<Event> events;
    uint8_t player;
    uint16_t turn;
    RoleState state;
    bool moved;  // this machine put a move on the line
};

class RolesTable : public test_link::LinkFixture {};

TEST_F(RolesTable, EachSequenceEndsInItsRolesAndTurn) {
    const Case cases[] = {
        {"a click before the peer's token places nothing", {kClick}, 1, 1, RoleState::Asking, false},
        {"a larger token makes this machine player 2", {Token(0x5050)}, 2, 2, RoleState::Settled, false},
        {"a smaller token leaves it player 1 with the move", {Token(0x2121)}, 1, 1, RoleState::Settled, false},
        {"answers that come after the peer's move and turn leave the turn here",
         {kPointer, kPeerMove, kYourTurn, kPointer, Token(0x5050), Token(0x5050), Token(0x5050)},
         2, 1, RoleState::Settled, false},
        {"the held token again takes no turn away", {Token(0x5050), kYourTurn, Token(0x5050)}, 2, 1,
         RoleState::Settled, false},
        {"settled while the peer still asks: a click waits", {Token(0x2121), kRequest, kPointer, kClick}, 1, 1,
         RoleState::Settled, false},
        {"a whole pass of the peer without a request: the click moves",
         {Token(0x2121), kRequest, kPointer, kPointer, kClick}, 1, 2, RoleState::Settled, true},
        {"a token equal to this machine's is drawn apart and asked for again", {Token(kLocalToken)}, 1, 1,
         RoleState::Asking, false},
        {"a request after a pointer asks again", {Token(0x5050), kPointer, kRequest}, 2, 2, RoleState::Reasking,
         false},
        {"the same peer answers: nothing changes", {Token(0x5050), kPointer, kRequest, Token(0x5050)}, 2, 2,
         RoleState::Settled, false},
        {"a restarted peer with a larger token: a new game as player 2",
         {Token(0x2121), kPointer, kRequest, Token(0x5050)}, 2, 2, RoleState::Settled, false},
        {"a restarted peer with a smaller token: a new game as player 1",
         {Token(0x5050), kPointer, kRequest, Token(0x2121)}, 1, 1, RoleState::Settled, false},
        {"a request right after a token is only answered", {Token(0x2121), kRequest}, 1, 1, RoleState::Settled,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetStartValues();
        ResetScene();
        localToken = kLocalToken;
        ForgetSent();
        bool moved = false;
        for (const Event& e : c.events) {
            if (e.click) {
                localX = 242;
                localY = 169;
                buttonCode = 1;
                TryLocalMove();
                buttonCode = 0;
                const Bytes sent = Sent();
                moved = moved || std::find(sent.begin(), sent.end(), MSG_MOVE) != sent.end();
            } else {
                Receive(e.bytes);
            }
        }
        EXPECT_EQ(localPlayer, c.player);
        EXPECT_EQ(turn, c.turn);
        EXPECT_EQ(static_cast<int>(roleState), static_cast<int>(c.state));
        EXPECT_EQ(moved, c.moved);
        EXPECT_EQ(board.cells[8] != 0, c.moved) << "a click places a mark only when it moves";
        if (c.state == RoleState::Settled) EXPECT_NE(peerToken, 0);
        else EXPECT_EQ(peerToken, 0) << "the token is asked for";
    }
}

// A restart starts a new game: the marks of the game the new program never saw go.
TEST_F(RolesTable, ARestartedPeerEmptiesTheBoardAndTheTurnFollowsTheNewRoles) {
    for (const Event& e : {Token(0x2121), kPointer, kPointer}) Receive(e.bytes);
    board.cells[4] = 1;
    sceneBuffer[1000] = 7;
    for (const Event& e : {kPointer, kRequest, Token(0x5050)}) Receive(e.bytes);
    for (uint8_t cell : board.cells) EXPECT_EQ(cell, 0);
    EXPECT_EQ(sceneBuffer[1000], boardImage[1000]);
    EXPECT_EQ(turn, 2);
}

}  // namespace
