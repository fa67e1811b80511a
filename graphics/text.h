// Bitmap text in 8 x 8 cells with a one-pixel shadow, drawn into backBuffer.
#pragma once
#include <cstdint>

#include "game/records.h"

struct TextCursor {
    uint16_t column;  // 0..39
    uint16_t row;     // 0..24
};

// Where DrawText puts its next character. Written by DrawText and by ComposeFrame before each text.
extern TextCursor textCursor;
// The palette index of the characters (173 player 1, 211 player 2). Written by ComposeFrame.
extern uint8_t textColour;
// The palette index of their one-pixel shadow (255). Written by ComposeFrame.
extern uint8_t shadowColour;

void DrawText(const PascalString& s);
// Draws each character at textCursor, advancing and wrapping the cursor.

void DrawGlyph(uint16_t x, uint16_t y, uint8_t colour, uint8_t code);
// Draws one character with its top-left pixel at (x, y); the shadow is shadowColour.

void PutPixel(uint16_t x, uint16_t y, uint8_t colour);
// Sets pixel (x, y) of backBuffer; a pixel with x >= 320 or y >= 200 is dropped.
