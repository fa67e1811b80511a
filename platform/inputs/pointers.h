// For the mouse driver (mouse_driver.cpp): the plain sample each input binding gives it.
#pragma once
#include <cstdint>

// Where the pointer is and which buttons are down, as the driver reports them.
struct PointerSample {
    uint16_t x;        // 0..319
    uint16_t y;        // 0..199
    uint16_t buttons;  // bit 0 left, bit 1 right, bit 2 middle
};

// How many buttons each binding's driver says it has at a reset.
constexpr uint16_t kWindowButtons = 2;
constexpr uint16_t kScriptButtons = 3;
constexpr uint16_t kComputerButtons = 3;

PointerSample ScriptPointer();
// The next waiting line's sample, or the last one while none waits; its bytes go into the keyboard buffer.
PointerSample ComputerPointer();
// The computer's hand looks at the game and moves; a key it types goes into the keyboard buffer.
