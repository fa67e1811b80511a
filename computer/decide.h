// The computer player's choice of a cell: plain logic, a board in and a cell out.
// It holds no game or host state; its only memory is a table of every position's
// worth, worked out once and never changed.
#pragma once
#include <cstdint>

#include "game/records.h"

// How well the computer plays: Easy lets a beginner win often, Normal can be beaten
// by a careful player now and then, Perfect never loses.
enum class Level : uint8_t { Easy, Normal, Perfect };

// The computer's own random draws (xorshift32); any state but 0 works.
struct Dice {
    uint32_t state;
};

uint32_t Roll(Dice& dice, uint32_t n);
// A draw of 0..n-1 (n >= 1), advancing the dice.

bool HasLine(const Board& board, uint8_t player);
// Whether player (1 or 2) holds three in a row on board.

void SolveAllPositions();
// Works out the worth of every position once; later calls return at once. Cheap (about a millisecond).

uint16_t BestCells(const Board& board, uint8_t me);
// The free cells (bit column * 3 + row) worth the most to player me (1 or 2) moving now, both
// sides playing their best afterwards: the soonest win, else a draw, else the latest loss.
// 0 when no cell is free. A board with lines or unequal counts (a peer that misbehaved) is valued as it stands.

int8_t ChooseCell(const Board& board, uint8_t me, Level level, Dice& dice);
// A free cell (column * 3 + row) for player me at that level, equally good ones picked at random; -1 when none is free.
