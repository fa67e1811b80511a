// The rules of the board: moves, lines, full boards, scores.
#pragma once
#include <cstdint>

void TryLocalMove();
// Places the local player's mark when the latest sample is a left click on an empty cell in turn.

void PlaceMark(uint16_t column, uint16_t row, uint16_t player);
// Stores, animates and tests a mark; refuses a cell or player outside the board.

void LocalWin();
// Counts a win of the local player, empties the board and tells the peer.

void ResetBoard();
// Empties the nine cells and the scene.
