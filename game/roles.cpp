#include "game/roles.h"

#include "game/board.h"
#include "game/state.h"
#include "link/messages.h"
#include "platform/platform.h"

namespace {

enum class Condition : uint8_t { Always, NoToken, OwnToken, HeldToken, AskedToken, LargerToken, Redrawn,
                                 RedrawnQuietPass, TokenPastPeerQuiet };
enum class Action : uint8_t { None, Redraw, Settle, SettleAgain, Answer, AskAgain, Keep, NewGameRedraw,
                              NewGameSettle, NotePointer, EndRedraw, TakeTurn, NotePlay, EndAsking };

struct Transition {
    bool anyState;  // the row matches in every state
    RoleState from;
    RoleEvent event;
    Condition condition;
    Action action;
    RoleState to;  // unused by the rows for any state: they leave the state as it was
};

// The table of game/roles.h, row for row.
constexpr Transition kTransitions[] = {
    {true, RoleState::Asking, RoleEvent::Token, Condition::NoToken, Action::None, RoleState::Asking},
    {false, RoleState::Asking, RoleEvent::Token, Condition::OwnToken, Action::Redraw, RoleState::Asking},
    {false, RoleState::Asking, RoleEvent::Token, Condition::Always, Action::Settle, RoleState::Settled},
    {false, RoleState::Asking, RoleEvent::Request, Condition::Always, Action::Answer, RoleState::Asking},
    {false, RoleState::Settled, RoleEvent::Token, Condition::HeldToken, Action::None, RoleState::Settled},
    {false, RoleState::Settled, RoleEvent::Token, Condition::OwnToken, Action::Redraw, RoleState::Asking},
    {false, RoleState::Settled, RoleEvent::Token, Condition::LargerToken, Action::SettleAgain, RoleState::Settled},
    {false, RoleState::Settled, RoleEvent::Token, Condition::Redrawn, Action::SettleAgain, RoleState::Settled},
    {false, RoleState::Settled, RoleEvent::Token, Condition::Always, Action::Keep, RoleState::Settled},
    {false, RoleState::Settled, RoleEvent::Request, Condition::TokenPastPeerQuiet, Action::AskAgain,
     RoleState::Reasking},
    {false, RoleState::Settled, RoleEvent::Request, Condition::Always, Action::Answer, RoleState::Settled},
    {false, RoleState::Settled, RoleEvent::Pointer, Condition::RedrawnQuietPass, Action::EndRedraw,
     RoleState::Settled},
    {false, RoleState::Reasking, RoleEvent::Token, Condition::AskedToken, Action::Keep, RoleState::Settled},
    {false, RoleState::Reasking, RoleEvent::Token, Condition::OwnToken, Action::NewGameRedraw,
     RoleState::Asking},
    {false, RoleState::Reasking, RoleEvent::Token, Condition::Always, Action::NewGameSettle,
     RoleState::Settled},
    {false, RoleState::Reasking, RoleEvent::Request, Condition::Always, Action::Answer, RoleState::Reasking},
    {true, RoleState::Asking, RoleEvent::Pointer, Condition::Always, Action::NotePointer, RoleState::Asking},
    {true, RoleState::Asking, RoleEvent::QuietSecond, Condition::Always, Action::EndAsking, RoleState::Asking},
    {true, RoleState::Asking, RoleEvent::TurnHanded, Condition::Always, Action::TakeTurn, RoleState::Asking},
    {true, RoleState::Asking, RoleEvent::MarkPlaced, Condition::Always, Action::NotePlay, RoleState::Asking},
};

bool ConditionHolds(Condition condition, uint16_t token) {
    switch (condition) {
        case Condition::Always: return true;
        case Condition::NoToken: return token == 0;
        case Condition::OwnToken: return token == localToken;
        case Condition::HeldToken: return token == peerToken;
        case Condition::AskedToken: return token == reaskToken;
        case Condition::LargerToken: return token > localToken;
        case Condition::Redrawn: return tokenRedrawn;
        case Condition::RedrawnQuietPass: return tokenRedrawn && quietPointers >= 2;
        case Condition::TokenPastPeerQuiet: return tokenPast && !peerAsking;
    }
    return false;
}

// Equal tokens would leave both machines player 1. Take another one, tell the
// peer, and ask for its token again so both compare the same pair.
void Redraw(uint16_t token) {
    do {
        localToken = DrawToken();
    } while (localToken == token);
    tokenRedrawn = true;
    SendToken();
    peerToken = 0;
}

void Settle(uint16_t token) {
    peerToken = token;
    localPlayer = peerToken > localToken ? 2 : 1;
    // A token that comes after the peer has already moved or handed over the
    // turn must not take the turn away: both would wait for ever.
    if (!playBegun) turn = localPlayer == 1 ? 1 : 2;
}

// The peer's newer token has come: none of its older draw can follow, so a later
// different token (a damaged frame) may no longer make this machine player 1.
void SettleAgain(uint16_t token) {
    Settle(token);
    tokenRedrawn = false;
}

void NotePointer() {
    tokenPast = true;
    if (quietPointers < 2) ++quietPointers;
    if (quietPointers == 2) peerAsking = false;
}

// A new start on the other side, with an empty board and no role yet: settle both afresh.
void NewGame() {
    localPlayer = 1;
    turn = 1;
    playBegun = false;
    ResetBoard();
}

void TakeAction(Action action, uint16_t token) {
    switch (action) {
        case Action::None: break;
        case Action::Redraw: Redraw(token); break;
        case Action::Settle: Settle(token); break;
        case Action::SettleAgain: SettleAgain(token); break;
        case Action::Answer: SendToken(); break;
        case Action::AskAgain:
            SendToken();
            reaskToken = peerToken;
            peerToken = 0;
            tokenPast = false;
            break;
        case Action::Keep: peerToken = token; break;
        case Action::NewGameRedraw:
            NewGame();
            Redraw(token);
            break;
        case Action::NewGameSettle:
            NewGame();
            SettleAgain(token);
            break;
        case Action::NotePointer: NotePointer(); break;
        case Action::EndRedraw:
            NotePointer();
            tokenRedrawn = false;
            break;
        case Action::TakeTurn:
            turn = 1;
            playBegun = true;
            break;
        case Action::NotePlay: playBegun = true; break;
        case Action::EndAsking:
            peerAsking = false;
            tokenPast = true;
            break;
    }
}

}  // namespace

uint16_t DrawToken() {
    uint16_t token = 0;
    for (int i = 0; i < 2; ++i) token = static_cast<uint16_t>(token * 256 + 32 + RandomBelow(64));
    return token;
}

void SettleRoles(RoleEvent event, uint16_t token) {
    for (const Transition& t : kTransitions) {
        if (t.event != event || (!t.anyState && t.from != roleState) || !ConditionHolds(t.condition, token)) continue;
        // What every token and every request does, whatever the row; a 0 is no token at all.
        if (event == RoleEvent::Token && t.condition != Condition::NoToken) {
            tokenPast = false;
            reaskToken = 0;
        }
        if (event == RoleEvent::Request) {
            quietPointers = 0;
            peerAsking = true;
        }
        TakeAction(t.action, token);
        if (!t.anyState) roleState = t.to;
        return;
    }
}

bool LocalMoveAllowed() {
    return roleState == RoleState::Settled && quietPointers >= 2;
}
