#include "graphics/frame.h"

#include "game/state.h"
#include "graphics/assets.h"
#include "graphics/text.h"
#include "input/mouse.h"

namespace {
constexpr uint8_t kPlayer1Colour = 173;
constexpr uint8_t kPlayer2Colour = 211;
constexpr uint8_t kShadow = 255;

uint8_t ColourOf(uint8_t player) {
    return player == 2 ? kPlayer2Colour : kPlayer1Colour;
}

uint8_t OtherColourOf(uint8_t player) {
    return player == 2 ? kPlayer1Colour : kPlayer2Colour;
}

void DrawScore(uint16_t column, uint16_t row, uint8_t colour, uint16_t score) {
    PascalString digits;
    NumberToText(static_cast<int32_t>(static_cast<uint32_t>(score)), digits);
    textCursor = TextCursor{column, row};
    shadowColour = kShadow;
    textColour = colour;
    DrawText(digits);
}
}  // namespace

uint16_t ElapsedSeconds(uint16_t now, uint16_t stamp) {
    return static_cast<uint16_t>(now - stamp + 60) % 60;
}

void ComposeFrame() {
    SamplePointer();
    CopySceneToBack();

    textCursor = TextCursor{0, 24};
    textColour = ColourOf(localPlayer);
    shadowColour = kShadow;
    DrawText(outgoingLine);

    textCursor = TextCursor{0, 0};
    textColour = OtherColourOf(localPlayer);
    shadowColour = kShadow;
    DrawText(incomingLine);

    // After the draw, so the frame in which the line expires still shows it.
    if (ElapsedSeconds(CurrentSecond(), incomingStamp) >= 8) incomingLine.length = 0;

    const uint16_t player1Score = localPlayer == 2 ? peerScore : localScore;
    const uint16_t player2Score = localPlayer == 2 ? localScore : peerScore;
    DrawScore(38, 4, kPlayer1Colour, player1Score);
    DrawScore(37, 20, kPlayer2Colour, player2Score);

    DrawPointers(localX, localY);
    PresentFrame();
}

void DrawPointers(int16_t x, int16_t y) {
    const uint8_t* mine = localPlayer == 2 ? arrowBlue : arrowRed;
    const uint8_t* theirs = localPlayer == 2 ? arrowRed : arrowBlue;
    const int16_t theirX = static_cast<int16_t>(peerX);
    const int16_t theirY = static_cast<int16_t>(peerY);
    // The pointer of the player who may move lies on top.
    if (turn == 1) {
        DrawPointerSprite(theirs, theirX, theirY);
        DrawPointerSprite(mine, x, y);
    } else {
        DrawPointerSprite(mine, x, y);
        DrawPointerSprite(theirs, theirX, theirY);
    }
}

void DrawPointerSprite(const uint8_t* sprite, int16_t x, int16_t y) {
    int lastColumn = kArrowWidth - 1;
    if (x > 248) lastColumn = 319 - x;
    int lastRow = kArrowHeight - 1;
    if (y > 148) lastRow = 199 - y;
    if (lastColumn < 0 || lastRow < 0) return;
    // Nothing left of column 0 or above row 0 belongs to backBuffer either.
    const int firstColumn = x < 0 ? -x : 0;
    const int firstRow = y < 0 ? -y : 0;
    for (int r = firstRow; r <= lastRow; ++r) {
        const uint8_t* from = sprite + r * kArrowWidth;
        uint8_t* row = backBuffer + (y + r) * kScreenWidth;
        // Written as a select, not a branch, so the row goes many pixels at a time.
        for (int c = firstColumn; c <= lastColumn; ++c) row[x + c] = from[c] != 0 ? from[c] : row[x + c];
    }
}

void NumberToText(int32_t value, PascalString& text) {
    // Widened so the most negative value has a magnitude too.
    int64_t magnitude = value < 0 ? -static_cast<int64_t>(value) : value;
    uint8_t reversed[11];
    int count = 0;
    do {
        reversed[count++] = static_cast<uint8_t>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    text.length = 0;
    if (value < 0) AppendChar(text, '-');
    while (count > 0) AppendChar(text, reversed[--count]);
}
