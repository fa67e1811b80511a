// The plain records every part of the program shares. They stand on nothing
// but the language, so any file may include this one.
#pragma once
#include <cstdint>

// A string of 0..255 eight-bit characters (the PC's character set) with its length.
struct PascalString {
    uint8_t length;      // 0..255
    uint8_t chars[255];  // the first length bytes are the text; the rest mean nothing
};

// Nine cells, index column * 3 + row; 0 empty, 1 or 2 the player whose mark it holds.
struct Board {
    uint8_t cells[9];
};

inline void AppendChar(PascalString& s, uint8_t c) {
    if (s.length < 255) s.chars[s.length++] = c;
}
// Adds c at the end; a string already 255 long stays as it is.
