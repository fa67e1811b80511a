// The short lines the computer player types into the chat.
#pragma once
#include <cstdint>

#include "computer/decide.h"

// When a line is said: on meeting the peer, and after each game by how it ended.
enum class Saying : uint8_t { Greeting, Won, Lost, FullBoard };

constexpr unsigned kLongestSaying = 36;  // characters; a line fits the 40 columns with room to spare

uint8_t SayingCount(Saying kind);
// How many lines there are for that occasion, at least 1.
const char* SayingAt(Saying kind, uint8_t index);
// Line index (0..SayingCount-1) for that occasion: printable ASCII, at most kLongestSaying characters.
const char* PickSaying(Saying kind, Dice& dice);
// One of the occasion's lines at random, advancing the dice.
