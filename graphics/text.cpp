#include "graphics/text.h"

#include "graphics/assets.h"
#include "graphics/font.h"

TextCursor textCursor;
uint8_t textColour;
uint8_t shadowColour;

void PutPixel(uint16_t x, uint16_t y, uint8_t colour) {
    // Shadows of the last text column and row fall just outside the image;
    // they are dropped rather than wrapped onto the next row or past the end.
    if (x >= kScreenWidth || y >= kScreenHeight) return;
    backBuffer[y * kScreenWidth + x] = colour;
}

void DrawGlyph(uint16_t x, uint16_t y, uint8_t colour, uint8_t code) {
    for (uint16_t i = 0; i < 8; ++i) {
        const uint8_t bits = fontShapes[8 * code + i];
        if (bits == 0) continue;
        for (uint16_t j = 0; j < 8; ++j) {
            if (!(bits & (0x80 >> j))) continue;
            // This order keeps a glyph's own shadow off its lit pixels.
            PutPixel(x + j, y + i, colour);
            PutPixel(x + j + 1, y + i + 1, shadowColour);
            PutPixel(x + j, y + i + 1, shadowColour);
            PutPixel(x + j + 1, y + i, shadowColour);
        }
    }
}

void DrawText(const PascalString& s) {
    for (int n = 0; n < s.length; ++n) {
        DrawGlyph(8 * textCursor.column, 8 * textCursor.row, textColour, s.chars[n]);
        ++textCursor.column;
        if (textCursor.column >= 40) {
            textCursor.column -= 40;
            ++textCursor.row;
        }
        if (textCursor.row >= 25) textCursor.row = 0;
    }
}
