#include "graphics/text.h"

#include <array>
#include <bit>
#include <cstring>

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

namespace {
// The eight pixels of a shape row as bytes, 0xFF where lit: bit 7 is the leftmost.
struct RowMasks {
    uint64_t of[256];
};

constexpr RowMasks MakeRowMasks() {
    RowMasks m{};
    for (int bits = 0; bits < 256; ++bits) {
        std::array<uint8_t, 8> bytes{};
        for (int j = 0; j < 8; ++j) bytes[j] = (bits & (0x80 >> j)) ? 0xFF : 0x00;
        m.of[bits] = std::bit_cast<uint64_t>(bytes);  // byte j is pixel j in memory, on any host
    }
    return m;
}

constexpr RowMasks kRowMasks = MakeRowMasks();

// The writes of one lit pixel, in this order, keep a glyph's own shadow off
// its lit pixels; used where the glyph meets the image's edge.
void DrawGlyphPixelByPixel(uint16_t x, uint16_t y, uint8_t colour, const uint8_t* shape) {
    for (uint16_t i = 0; i < 8; ++i) {
        const uint8_t bits = shape[i];
        if (bits == 0) continue;
        for (uint16_t j = 0; j < 8; ++j) {
            if (!(bits & (0x80 >> j))) continue;
            PutPixel(x + j, y + i, colour);
            PutPixel(x + j + 1, y + i + 1, shadowColour);
            PutPixel(x + j, y + i + 1, shadowColour);
            PutPixel(x + j + 1, y + i, shadowColour);
        }
    }
}
}  // namespace

void DrawGlyph(uint16_t x, uint16_t y, uint8_t colour, uint8_t code) {
    const uint8_t* shape = fontShapes + 8 * code;
    if (x + 8 > kScreenWidth || y + 8 > kScreenHeight) {
        DrawGlyphPixelByPixel(x, y, colour, shape);
        return;
    }
    // Those writes leave the lit pixels in colour and, of the rest, those right
    // of, below or below-right of a lit one in shadow: a whole row at a time.
    // Only the shadow's ninth column and row can fall outside the image.
    const uint64_t ink = 0x0101010101010101u * colour;
    const uint64_t shade = 0x0101010101010101u * shadowColour;
    const int rows = y + 8 < kScreenHeight ? 9 : 8;
    const bool ninthColumn = x + 8 < kScreenWidth;
    uint8_t* row = backBuffer + y * kScreenWidth + x;
    unsigned above = 0;  // the shape row above, with room for the ninth column
    for (int i = 0; i < rows; ++i, row += kScreenWidth) {
        const unsigned lit = i < 8 ? shape[i] : 0;
        const unsigned wide = lit << 1;  // columns 0..8 as bits 8..0
        const unsigned shadow = ((wide >> 1) | above | (above >> 1)) & ~wide;
        above = wide;
        const uint64_t litBytes = kRowMasks.of[lit];
        const uint64_t shadowBytes = kRowMasks.of[(shadow >> 1) & 0xFF];
        uint64_t pixels;
        std::memcpy(&pixels, row, 8);
        pixels = (pixels & ~(litBytes | shadowBytes)) | (ink & litBytes) | (shade & shadowBytes);
        std::memcpy(row, &pixels, 8);
        if ((shadow & 1) && ninthColumn) row[8] = shadowColour;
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
