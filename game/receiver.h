// The receiver: once a pass it drains the receive ring and applies each
// message the frame collector completes to the game.
#pragma once
#include <cstdint>

void PollLink();
// Asks for the token while it is missing, sends the pointer, then acts on every byte waiting
// (for at most a second; what is left waits for the next pass); a second after the peer was last
// heard, a pass that finds nothing tells the roles the peer has gone quiet.

void HandleLinkByte(uint8_t b);
// One received byte through the frame collector, and the message it completes applied.
