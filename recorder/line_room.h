// How much the game's receive side can take now, read from outside as a recorder reads it.
#pragma once

bool GameRingHasRoom();
// True when the receive interrupt can put one more byte into the ring without waiting for the game.
