// The computer player's hand: what it sees in, one mouse sample and at most one key out.
// A plain state machine stepped once a sample; it reads nothing but the view it is given.
#pragma once
#include <cstdint>

#include "computer/decide.h"
#include "computer/eyes.h"

// One mouse sample and keystroke of the hand.
struct HandOutput {
    uint16_t x;        // the pointer, 0..319
    uint16_t y;        // the pointer, 0..199
    uint16_t buttons;  // 0, or 1 for the left button; never another
    bool keyTyped;     // key holds a byte typed at this sample
    uint8_t key;       // 32..126 or 13 (Enter) when keyTyped
};

void HandStart(Level level, bool quiet, uint32_t seed);
// Puts the hand at rest on the screen, forgetting all it saw; quiet keeps it from typing. Any seed works.
void HandStep(const SeenGame& seen, HandOutput& out);
// The next sample for that view, the view the game judges this sample by: presses only on an empty cell in its turn.
