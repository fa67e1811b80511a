// Bitmap text in 8 x 8 cells with a one-pixel shadow, drawn into backBuffer.
#pragma once
#include <cstdint>

#include "game/state.h"

struct TextCursor {
    uint16_t column;  // 0..39
    uint16_t row;     // 0..24
};

extern TextCursor textCursor;
extern uint8_t textColour;
extern uint8_t shadowColour;

void DrawText(const PascalString& s);
// Draws each character at textCursor, advancing and wrapping the cursor.

void DrawGlyph(uint16_t x, uint16_t y, uint8_t colour, uint8_t code);
// Draws one character with its top-left pixel at (x, y); the shadow is shadowColour.

void PutPixel(uint16_t x, uint16_t y, uint8_t colour);
// Sets pixel (x, y) of backBuffer; a pixel with x >= 320 or y >= 200 is dropped.
