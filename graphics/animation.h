// A newly placed mark grows into its cell over eight frames.
#pragma once
#include <cstdint>

int32_t nearest(double v);
// The integer nearest v; an exact half goes to the even neighbour.

void AnimateMark(uint16_t x0, uint16_t y0, uint16_t kind);
// Eight frames, each followed by a copy of the mark at 1/8 .. 1/1 into sceneBuffer.
