// Composing one whole frame and showing it.
#pragma once
#include <cstdint>

#include "game/records.h"

void ComposeFrame();
// Samples the mouse, builds the frame in backBuffer from sceneBuffer, texts and pointers, shows it.

void DrawPointers(int16_t x, int16_t y);
// Draws both pointers; the one of the player who may move goes on top.

void DrawPointerSprite(const uint8_t* sprite, int16_t x, int16_t y);
// Draws a 72 x 52 pointer with its top-left pixel at (x, y), 0 transparent, clipped at every edge.

void NumberToText(int32_t value, PascalString& text);
// The shortest decimal text of value.

uint16_t ElapsedSeconds(uint16_t now, uint16_t stamp);
// Whole seconds from stamp to now (both 0..59), counted across the minute's end.
