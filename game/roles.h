// Who is player 1: the start tokens of the two machines, compared.
#pragma once
#include <cstdint>

uint16_t DrawToken();
// A start token: two draws of 32 + 0..63, the first the high byte, so no byte is a control byte.

void TakePeerToken(uint16_t token);
// The peer's token has come: the larger token is player 1; equal tokens are drawn apart again.

void AnswerTokenRequest();
// Sends this machine's token; a request after play began means the peer started again: ask too.

void NotePeerPointer();
// A pointer frame came, so a later request can no longer be an answer to this machine's token.
