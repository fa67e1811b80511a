// The settling of roles and turn as sequences of events: what the peer sends and
// the local player's clicks, and the roles, turn and state each sequence ends in.
#include "game/roles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "fault_support.h"
#include "game/board.h"
#include "link_fixture.h"

namespace {

using test_link::Bytes;
using test_link::kLocalToken;

// One event: bytes from the peer, taken in one pass, or a click on the empty bottom-right cell,
// or a pass that finds nothing, that long after the last.
struct Event {
    Bytes bytes;
    bool click = false;
    uint32_t silentMs = 0;
};

Event Token(uint16_t t) {
    return {{MSG_TOKEN, t & 0xFF, t >> 8, 13}};
}
const Event kPointer = {{MSG_POINTER, 33, 32, 33, 32, 13}};
const Event kRequest = {{MSG_TOKEN_REQUEST}};
const Event kYourTurn = {{MSG_YOUR_TURN}};
const Event kPeerMove = {{MSG_MOVE, 32, 32, 33, 13}};  // player 1 into the top-left cell
const Event kClick = {{}, true};
// A dead peer; and a live one at its slowest, a mark growing in a pass on a line that bunches bytes.
const Event kQuietSecond = {{}, false, 1100};
const Event kLull = {{}, false, 700};

struct Case {
    const char* what;
    std::vector<Event> events;
    uint8_t player;
    uint16_t turn;
    RoleState state;
    bool moved;  // this machine put a move on the line
};

class RolesTable : public test_link::LinkFixture {
protected:
    // The drawn tokens too are the same every run, so none meets a case's token.
    static void StartAfresh() {
        FakeClockForTests(true, kNoon);
        SetStartValues();
        ResetScene();
        localToken = kLocalToken;
        SeedRandomForTests(1);
        ForgetSent();
    }
    void TearDown() override {
        FakeClockForTests(false, 0);
        LinkFixture::TearDown();
    }
    static constexpr uint32_t kNoon = 12 * 3600 * 1000;
    // Whether the event put a move on the line.
    static bool Take(const Event& e) {
        if (e.silentMs) {
            const TimeOfDay t = GetTimeOfDay();
            const uint32_t now = ((t.hours * 60u + t.minutes) * 60u + t.seconds) * 1000u + t.hundredths * 10u;
            FakeClockForTests(true, now + e.silentMs);
        }
        if (!e.click) {
            Receive(e.bytes);
            return false;
        }
        localX = 242;
        localY = 169;
        buttonCode = 1;
        TryLocalMove();
        buttonCode = 0;
        const Bytes sent = Sent();
        return std::find(sent.begin(), sent.end(), MSG_MOVE) != sent.end();
    }
};

// Everything the roles' state machine keeps, and the board.
struct Roles {
    uint8_t player;
    uint16_t turn, local, peer, reask;
    RoleState state;
    bool redrawn, tokenPast, playBegun;
    uint8_t quietPointers;
    std::array<uint8_t, 9> cells;
    bool operator==(const Roles&) const = default;
};

Roles Now() {
    return {localPlayer, turn, localToken, peerToken, reaskToken, roleState, tokenRedrawn, tokenPast,
            playBegun, quietPointers, std::to_array(board.cells)};
}

void PrintTo(const Roles& r, std::ostream* os) {
    *os << "player " << int{r.player} << ", turn " << r.turn << ", state " << static_cast<int>(r.state) << std::hex
        << ", tokens " << r.local << "/" << r.peer << "/" << r.reask << std::dec << ", redrawn " << r.redrawn
        << ", token past " << r.tokenPast << ", quiet " << int{r.quietPointers} << ", play begun "
        << r.playBegun;
}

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
        // On a slow line the peer asks once a pass until this machine's token reaches it.
        {"a peer still asking, a pointer between its requests, is only answered",
         {Token(0x2121), kRequest, kPointer, kRequest, kPointer, kRequest, kPointer, kPointer, kClick}, 1, 2,
         RoleState::Settled, true},
        {"a request once the peer had stopped asking asks again",
         {Token(0x2121), kRequest, kPointer, kRequest, kPointer, kPointer, kRequest}, 1, 1, RoleState::Reasking,
         false},
        // A peer that dies while still asking sends no pointer to say it stopped: a second of nothing does.
        {"gone right after a request, then a new program's request asks again",
         {Token(0x2121), kRequest, kQuietSecond, kRequest}, 1, 1, RoleState::Reasking, false},
        {"gone right after the pointer after a request, then a new program's request asks again",
         {Token(0x2121), kRequest, kPointer, kQuietSecond, kRequest}, 1, 1, RoleState::Reasking, false},
        {"gone right after answering while it asked, then a new program's request asks again",
         {kRequest, kPointer, Token(0x2121), kQuietSecond, kRequest}, 1, 1, RoleState::Reasking, false},
        {"gone while asking, a new program with a larger token: a new game as player 2",
         {Token(0x2121), kRequest, kPointer, kQuietSecond, kRequest, kPointer, Token(0x5050)}, 2, 2,
         RoleState::Settled, false},
        {"gone right after answering as player 2, a new program with a smaller token: a new game as player 1",
         {kRequest, kPointer, Token(0x5050), kQuietSecond, kRequest, kPointer, Token(0x2121)}, 1, 1,
         RoleState::Settled, false},
        {"a peer still asking over a slow line, its bytes bunched with a lull between, is only answered",
         {Token(0x2121), kRequest, kPointer, kLull, kRequest, kPointer, kLull, kPointer, kPointer, kClick}, 1, 2,
         RoleState::Settled, true},
        {"a quiet second of a peer that had stopped asking, then its pointers: the click moves",
         {Token(0x2121), kPointer, kPointer, kQuietSecond, kPointer, kClick}, 1, 2, RoleState::Settled, true},
        // Two 0 bytes on a damaged line: a click made then is no move, and the real token decides.
        {"a token damaged to 0, a quiet pass and a click, then the real token",
         {Token(0), kPointer, kPointer, kClick, Token(0x5050)}, 2, 2, RoleState::Settled, false},
        // 0x5F5F and 0x2020 lie above and below every token drawn anew.
        {"a redraw settled by the peer's new token and a quiet pass: a damaged smaller token keeps the role",
         {Token(kLocalToken), kRequest, Token(0x5F5F), kPointer, kPointer, kPointer, Token(0x2020)}, 2, 2,
         RoleState::Settled, false},
        {"a redraw settled by the peer's old answer, then its new token: a damaged smaller token keeps the role",
         {Token(kLocalToken), Token(kLocalToken), Token(0x5F5F), Token(0x2020)}, 2, 2, RoleState::Settled, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StartAfresh();
        bool moved = false;
        for (const Event& e : c.events) moved = Take(e) || moved;
        EXPECT_EQ(localPlayer, c.player);
        EXPECT_EQ(turn, c.turn);
        EXPECT_EQ(static_cast<int>(roleState), static_cast<int>(c.state));
        EXPECT_EQ(moved, c.moved);
        EXPECT_EQ(board.cells[8] != 0, c.moved) << "a click places a mark only when it moves";
        if (c.state == RoleState::Settled) EXPECT_NE(peerToken, 0);
        else EXPECT_EQ(peerToken, 0) << "the token is asked for";
    }
}

// Real tokens are two bytes of 32..95; 0 comes only from two damaged bytes, and 0 is what
// the peer's token reads while none has come. So it is no token, whatever state it meets.
TEST_F(RolesTable, ATokenDamagedToZeroChangesNothingInAnyState) {
    const struct {
        const char* what;
        std::vector<Event> events;
    } states[] = {
        {"asking", {}},
        {"asking after a redraw", {Token(kLocalToken)}},
        {"settled as player 2", {Token(0x5050)}},
        {"settled, a pointer since the token", {Token(0x5050), kPointer}},
        {"settled, the turn handed over", {Token(0x5050), kPointer, kPointer, kYourTurn}},
        {"settled by the peer's old answer after a redraw", {Token(kLocalToken), Token(kLocalToken)}},
        {"asking again", {Token(0x5050), kPointer, kRequest}},
    };
    int unchanged = 0;
    for (const auto& s : states) {
        SCOPED_TRACE(s.what);
        StartAfresh();
        for (const Event& e : s.events) Take(e);
        const Roles before = Now();
        ForgetSent();
        Receive(Token(0).bytes);
        const Bytes sent = Sent();
        const Roles after = Now();
        ForgetSent();
        Receive({});
        EXPECT_EQ(after, before);
        EXPECT_EQ(sent, Sent()) << "the pass sends what a pass that receives nothing sends";
        unchanged += after == before && sent == Sent();
    }
    ReportFigure("zero_token", "a token of two 0 bytes in " + std::to_string(std::size(states)) +
                                   " states of the roles: " + std::to_string(unchanged) +
                                   " left roles, tokens and turn as they were and sent nothing of their own");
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
