// Who is player 1, and whose turn it is: the start tokens of the two machines
// compared, settled by one small state machine.
//
// The states (roleState) and every transition, first matching row wins:
//
//   state     event               condition                 action                         next
//   any       MSG_TOKEN t         t is 0 (no token at all)  nothing                        same
//   Asking    MSG_TOKEN t         t is this machine's own   draw anew, send it unasked     Asking
//   Asking    MSG_TOKEN t         otherwise                 settle with t                  Settled
//   Asking    MSG_TOKEN_REQUEST   always                    answer                         Asking
//   Settled   MSG_TOKEN t         t is the token held       nothing                        Settled
//   Settled   MSG_TOKEN t         t is this machine's own   draw anew, send it unasked     Asking
//   Settled   MSG_TOKEN t         t is larger (peer redrew) settle again with t            Settled
//   Settled   MSG_TOKEN t         this machine drew anew    settle again with t            Settled
//   Settled   MSG_TOKEN t         otherwise                 keep the role, hold t          Settled
//   Settled   MSG_TOKEN_REQUEST   restart (see below)       answer, ask again              Reasking
//   Settled   MSG_TOKEN_REQUEST   otherwise                 answer                         Settled
//   Settled   MSG_POINTER         drew anew, a quiet pass   note the pointer, end redraw   Settled
//   Reasking  MSG_TOKEN t         t is the token asked by   keep it                        Settled
//   Reasking  MSG_TOKEN t         t is this machine's own   new game, draw anew, send it   Asking
//   Reasking  MSG_TOKEN t         otherwise (a new peer)    new game, settle again with t  Settled
//   Reasking  MSG_TOKEN_REQUEST   always                    answer                         Reasking
//   any       MSG_POINTER         always                    note the pointer               same
//   any       a quiet second      always                    the peer asks no more          same
//   any       MSG_YOUR_TURN       always                    take the turn                  same
//   any       a mark placed       always                    note the play                  same
//
// A real token is two bytes of 32..95; 0 comes only from a damaged line, and is what
// peerToken reads while none has come, so a 0 is no token and the first row drops it.
// Every other MSG_TOKEN forgets the pointer since the last token; every request starts
// the count of quiet pointers again. "Restart": a pointer (or a quiet second) since the
// token, and the peer had stopped asking (no request before, or a whole pass without one
// since the last, or a quiet second since).
// A peer still asking sends a request every pass until this machine's token reaches it;
// on a slow line that is several passes, with pointers between and no token, and is
// no restart: taken for one, each side's asking made the other ask, back and forth.
// "A quiet second": a pass found nothing from the peer a second after it was last heard. A
// live peer sends in every pass (140 to 260 ms, the longest with a mark growing well under a
// second), so only a peer gone sends nothing that long: one that died while still asking,
// or right after its token, sends no pointer to say so, and its next request is a new
// program's. "Settle with t": the peer's token is t, the
// larger token is player 1, and while no play has begun with this peer the
// player 1 has the turn; once play has begun (a late token), the turn stays.
// "Draw anew" is remembered (tokenRedrawn): an answer sent before the peer also
// drew anew can make this machine player 2 too early, and only then may the
// peer's newer, smaller token make it player 1 again. That newer token is the last
// the redraw can bring, so "settle again" (settle with t) ends the redraw; so does,
// once settled, a quiet pass (a whole pass of the peer without a request: two pointers
// since its last one), for the peer sends its newer token as it draws it and asks
// from then until it holds this machine's. "Ask again": answer, keep the token held
// as the one asked by, and ask for the peer's token. "New game": empty board, player 1,
// no play begun.
//
// A local move is made only when Settled and the peer has sent a whole pass
// without a request (two pointer frames since its last one), so the peer holds
// this machine's token before any move reaches it.
#pragma once
#include <cstdint>

uint16_t DrawToken();
// A start token: two draws of 32 + 0..63, the first the high byte, so no byte is a control byte.

enum class RoleEvent : uint8_t { Token, Request, Pointer, TurnHanded, MarkPlaced, QuietSecond };

void SettleRoles(RoleEvent event, uint16_t token);
// Runs the first row of the table above that matches roleState, the event and its condition;
// token is the MSG_TOKEN's, unused for the other events.

bool LocalMoveAllowed();
// True when the roles are settled on both sides, so a local move can neither be lost nor cross a token.
