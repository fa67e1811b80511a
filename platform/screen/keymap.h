// For the window binding (and its tests): host keys to the PC's keyboard bytes. Keycodes are SDL keycodes passed as
// plain integers, so callers need no SDL event to ask.
#pragma once
#include <cstddef>
#include <cstdint>

struct KeyModifiers {
    bool shift;
    bool ctrl;
    bool alt;      // the left Alt key
    bool altGr;    // the right Alt key: AltGr on layouts that type with it
    bool numLock;
};

struct KeyBytes {
    uint8_t count;      // 0, 1 or 2
    uint8_t bytes[2];   // one character, or 0 then a scan code
    bool makesText;     // the key's character comes as typed text instead
};

KeyBytes KeyToPcBytes(int32_t keycode, KeyModifiers mods);
// The bytes the PC's BIOS gives for this key; none when it gives none or the text will.

int CodePointToCp437(uint32_t codePoint);
// The PC character of a Unicode code point, 32..255, or -1 when the PC has none.

size_t Utf8ToCp437(const char* text, uint8_t* out, size_t max);
// Converts typed UTF-8 text to PC characters, dropping those the PC has not; returns the count.
