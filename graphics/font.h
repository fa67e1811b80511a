// The 8 x 8 character shapes, 8 bytes a code, top row first, bit 7 leftmost.
#pragma once
#include <cstdint>

extern const uint8_t fontShapes[256 * 8];
