// Host keys to the bytes the PC's keyboard BIOS gives for them, in one table.
#include "platform/screen/keymap.h"

#include <SDL_keycode.h>

namespace {

// Translates a host key with its modifiers into the one or two bytes a PC program would read, and
// typed UTF-8 text into code page 437. KeyToPcBytes looks the key up in kKeys and either returns
// bytes from one of the row's four cells or sets makesText, which leaves the character to the text
// that follows. That text goes through Utf8ToCp437, which decodes each character and has
// CodePointToCp437 find its byte. The tables are constant and nothing is remembered between calls,
// so the caller has to pass the modifiers each time.
enum TextMode : uint8_t {
    kNoText,           // the key has no character; the table gives all its bytes
    kText,             // the host types its character; the table gives Ctrl and Alt
    kTextWithNumLock,  // a keypad key: a digit while NumLock (or Shift) says so
};

// A cell is 0 for nothing, 1..255 for one character, or kExtended | scan for
// the two bytes 0 and the scan code.
constexpr uint16_t kExtended = 0x100;
// Sets the mark above the low byte: X(0x3B) is 0x13B, which FromCell turns into the bytes 0 and
// 0x3B.
constexpr uint16_t X(uint8_t scan) { return kExtended | scan; }

// One key's cells, one for each modifier state. In kText rows plain and shift are not read, as
// KeyToPcBytes answers makesText before it gets to them; their zeros do not mean that the key is
// dead.
struct KeyRow {
    int32_t keycode;
    uint8_t text;
    uint16_t plain, shift, ctrl, alt;
};

// The values are those of INT 16h on an AT with an enhanced keyboard. Alt+Enter
// is left out: the window takes it for fullscreen.
constexpr KeyRow kKeys[] = {
    {SDLK_SPACE, kText, 0, 0, ' ', ' '},
    {SDLK_a, kText, 0, 0, 1, X(0x1E)},
    {SDLK_b, kText, 0, 0, 2, X(0x30)},
    {SDLK_c, kText, 0, 0, 3, X(0x2E)},
    {SDLK_d, kText, 0, 0, 4, X(0x20)},
    {SDLK_e, kText, 0, 0, 5, X(0x12)},
    {SDLK_f, kText, 0, 0, 6, X(0x21)},
    {SDLK_g, kText, 0, 0, 7, X(0x22)},
    {SDLK_h, kText, 0, 0, 8, X(0x23)},
    {SDLK_i, kText, 0, 0, 9, X(0x17)},
    {SDLK_j, kText, 0, 0, 10, X(0x24)},
    {SDLK_k, kText, 0, 0, 11, X(0x25)},
    {SDLK_l, kText, 0, 0, 12, X(0x26)},
    {SDLK_m, kText, 0, 0, 13, X(0x32)},
    {SDLK_n, kText, 0, 0, 14, X(0x31)},
    {SDLK_o, kText, 0, 0, 15, X(0x18)},
    {SDLK_p, kText, 0, 0, 16, X(0x19)},
    {SDLK_q, kText, 0, 0, 17, X(0x10)},
    {SDLK_r, kText, 0, 0, 18, X(0x13)},
    {SDLK_s, kText, 0, 0, 19, X(0x1F)},
    {SDLK_t, kText, 0, 0, 20, X(0x14)},
    {SDLK_u, kText, 0, 0, 21, X(0x16)},
    {SDLK_v, kText, 0, 0, 22, X(0x2F)},
    {SDLK_w, kText, 0, 0, 23, X(0x11)},
    {SDLK_x, kText, 0, 0, 24, X(0x2D)},
    {SDLK_y, kText, 0, 0, 25, X(0x15)},
    {SDLK_z, kText, 0, 0, 26, X(0x2C)},
    {SDLK_1, kText, 0, 0, 0, X(0x78)},
    {SDLK_2, kText, 0, 0, X(0x03), X(0x79)},
    {SDLK_3, kText, 0, 0, 0, X(0x7A)},
    {SDLK_4, kText, 0, 0, 0, X(0x7B)},
    {SDLK_5, kText, 0, 0, 0, X(0x7C)},
    {SDLK_6, kText, 0, 0, 30, X(0x7D)},
    {SDLK_7, kText, 0, 0, 0, X(0x7E)},
    {SDLK_8, kText, 0, 0, 0, X(0x7F)},
    {SDLK_9, kText, 0, 0, 0, X(0x80)},
    {SDLK_0, kText, 0, 0, 0, X(0x81)},
    {SDLK_MINUS, kText, 0, 0, 31, X(0x82)},
    {SDLK_EQUALS, kText, 0, 0, 0, X(0x83)},
    {SDLK_LEFTBRACKET, kText, 0, 0, 27, X(0x1A)},
    {SDLK_RIGHTBRACKET, kText, 0, 0, 29, X(0x1B)},
    {SDLK_BACKSLASH, kText, 0, 0, 28, X(0x2B)},
    {SDLK_SEMICOLON, kText, 0, 0, 0, X(0x27)},
    {SDLK_QUOTE, kText, 0, 0, 0, X(0x28)},
    {SDLK_BACKQUOTE, kText, 0, 0, 0, X(0x29)},
    {SDLK_COMMA, kText, 0, 0, 0, X(0x33)},
    {SDLK_PERIOD, kText, 0, 0, 0, X(0x34)},
    {SDLK_SLASH, kText, 0, 0, 0, X(0x35)},

    {SDLK_RETURN, kNoText, 13, 13, 10, 0},
    {SDLK_KP_ENTER, kNoText, 13, 13, 10, 0},
    {SDLK_BACKSPACE, kNoText, 8, 8, 127, X(0x0E)},
    {SDLK_TAB, kNoText, 9, X(0x0F), X(0x94), X(0xA5)},
    {SDLK_ESCAPE, kNoText, 27, 27, 27, X(0x01)},

    {SDLK_F1, kNoText, X(0x3B), X(0x54), X(0x5E), X(0x68)},
    {SDLK_F2, kNoText, X(0x3C), X(0x55), X(0x5F), X(0x69)},
    {SDLK_F3, kNoText, X(0x3D), X(0x56), X(0x60), X(0x6A)},
    {SDLK_F4, kNoText, X(0x3E), X(0x57), X(0x61), X(0x6B)},
    {SDLK_F5, kNoText, X(0x3F), X(0x58), X(0x62), X(0x6C)},
    {SDLK_F6, kNoText, X(0x40), X(0x59), X(0x63), X(0x6D)},
    {SDLK_F7, kNoText, X(0x41), X(0x5A), X(0x64), X(0x6E)},
    {SDLK_F8, kNoText, X(0x42), X(0x5B), X(0x65), X(0x6F)},
    {SDLK_F9, kNoText, X(0x43), X(0x5C), X(0x66), X(0x70)},
    {SDLK_F10, kNoText, X(0x44), X(0x5D), X(0x67), X(0x71)},
    {SDLK_F11, kNoText, X(0x85), X(0x87), X(0x89), X(0x8B)},
    {SDLK_F12, kNoText, X(0x86), X(0x88), X(0x8A), X(0x8C)},

    {SDLK_UP, kNoText, X(0x48), X(0x48), X(0x8D), X(0x98)},
    {SDLK_DOWN, kNoText, X(0x50), X(0x50), X(0x91), X(0xA0)},
    {SDLK_LEFT, kNoText, X(0x4B), X(0x4B), X(0x73), X(0x9B)},
    {SDLK_RIGHT, kNoText, X(0x4D), X(0x4D), X(0x74), X(0x9D)},
    {SDLK_HOME, kNoText, X(0x47), X(0x47), X(0x77), X(0x97)},
    {SDLK_END, kNoText, X(0x4F), X(0x4F), X(0x75), X(0x9F)},
    {SDLK_PAGEUP, kNoText, X(0x49), X(0x49), X(0x84), X(0x99)},
    {SDLK_PAGEDOWN, kNoText, X(0x51), X(0x51), X(0x76), X(0xA1)},
    {SDLK_INSERT, kNoText, X(0x52), X(0x52), X(0x92), X(0xA2)},
    {SDLK_DELETE, kNoText, X(0x53), X(0x53), X(0x93), X(0xA3)},

    // Alt with keypad digits is the PC's way of typing a code; that is not offered.
    {SDLK_KP_8, kTextWithNumLock, X(0x48), X(0x48), X(0x8D), 0},
    {SDLK_KP_2, kTextWithNumLock, X(0x50), X(0x50), X(0x91), 0},
    {SDLK_KP_4, kTextWithNumLock, X(0x4B), X(0x4B), X(0x73), 0},
    {SDLK_KP_6, kTextWithNumLock, X(0x4D), X(0x4D), X(0x74), 0},
    {SDLK_KP_7, kTextWithNumLock, X(0x47), X(0x47), X(0x77), 0},
    {SDLK_KP_1, kTextWithNumLock, X(0x4F), X(0x4F), X(0x75), 0},
    {SDLK_KP_9, kTextWithNumLock, X(0x49), X(0x49), X(0x84), 0},
    {SDLK_KP_3, kTextWithNumLock, X(0x51), X(0x51), X(0x76), 0},
    {SDLK_KP_0, kTextWithNumLock, X(0x52), X(0x52), X(0x92), 0},
    {SDLK_KP_PERIOD, kTextWithNumLock, X(0x53), X(0x53), X(0x93), 0},
    {SDLK_KP_5, kTextWithNumLock, X(0x4C), X(0x4C), X(0x8F), 0},
    {SDLK_KP_DIVIDE, kText, 0, 0, X(0x95), X(0xA4)},
    {SDLK_KP_MULTIPLY, kText, 0, 0, X(0x96), X(0x37)},
    {SDLK_KP_MINUS, kText, 0, 0, X(0x8E), X(0x4A)},
    {SDLK_KP_PLUS, kText, 0, 0, X(0x90), X(0x4E)},
};

// Code page 437, characters 128..255.
constexpr uint16_t kUpperCp437[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// Goes through the table from the top, so if a keycode stood in two rows the first would win. The
// pointer is into the constant table and stays valid; null means that the key has no row.
const KeyRow* FindKey(int32_t keycode) {
    for (const KeyRow& row : kKeys)
        if (row.keycode == keycode) return &row;
    return nullptr;
}

// Keys of a layout's own letters (é, ß, ...) carry their character as keycode.
bool IsCharacterKeycode(int32_t keycode) {
    // SDL sets the mask bit on keys that have no character, such as F1 or the arrows. Below 32 lie
    // Enter, Tab, Escape and Backspace, and 127 is Delete. The letter é, 0xE9, passes.
    return keycode >= 32 && keycode != 127 && (keycode & SDLK_SCANCODE_MASK) == 0;
}

// An empty cell leaves count at 0: the key gives the program nothing. The mark is tested first,
// because the low byte alone cannot tell a scan code from a character.
KeyBytes FromCell(uint16_t cell) {
    KeyBytes out{};
    if (cell & kExtended) {
        out.count = 2;
        out.bytes[0] = 0;
        out.bytes[1] = static_cast<uint8_t>(cell & 0xFF);
    } else if (cell != 0) {
        out.count = 1;
        out.bytes[0] = static_cast<uint8_t>(cell);
    }
    return out;
}

}  // namespace

// First decides whether the key stands for a character under these modifiers, then picks a cell.
// Ctrl+A finds the row for a and gives the single byte 1; Alt+A gives 0 and 0x1E; A alone gives no
// bytes and sets makesText.
KeyBytes KeyToPcBytes(int32_t keycode, KeyModifiers mods) {
    const KeyRow* row = FindKey(keycode);
    // Shift reverses NumLock, as on the PC: with just one of them on, keypad 8 is a digit; with
    // both or neither it is the up arrow, 0 and 0x48.
    const bool text = row ? row->text == kText || (row->text == kTextWithNumLock && mods.numLock != mods.shift)
                          : IsCharacterKeycode(keycode);
    KeyBytes none{};
    if (text) {
        // AltGr, alone or as Ctrl+Alt the way some hosts report it, types the
        // layout's character; the text that follows brings it.
        if (mods.altGr || (!mods.alt && !mods.ctrl)) {
            none.makesText = true;
            return none;
        }
        // A layout's own letter has no row, so with Ctrl or Alt it gives nothing.
        if (!row) return none;
        // With Ctrl and Alt both down, Alt's cell wins.
        return FromCell(mods.alt ? row->alt : row->ctrl);
    }
    if (!row) return none;
    // The order of these tests settles combinations: Alt goes before Ctrl and Ctrl before Shift,
    // so Ctrl+Shift+F1 gives the Ctrl cell, 0x5E. AltGr counts as plain Alt here, since the key
    // has no character for it to change.
    if (mods.alt || mods.altGr) return FromCell(row->alt);
    if (mods.ctrl) return FromCell(row->ctrl);
    return FromCell(mods.shift ? row->shift : row->plain);
}

// Gives the byte 32..255, or -1 for a character the code page lacks and for control codes; the int
// keeps -1 apart from every byte.
int CodePointToCp437(uint32_t codePoint) {
    if (codePoint >= 32 && codePoint <= 126) return static_cast<int>(codePoint);
    // The code page draws a little house at 127, a place neither the ASCII range nor the upper
    // table covers.
    if (codePoint == 0x2302) return 127;
    // The place in the table is the code less 128, so the entries must keep their order: é, 0xE9,
    // stands at index 2 and gives 130.
    for (int i = 0; i < 128; ++i)
        if (kUpperCp437[i] == codePoint) return 128 + i;
    return -1;
}

// Reads text up to its zero byte and writes at most max bytes to out, with no zero at the end; the
// return value is the only length the caller gets. Characters the code page lacks and broken
// sequences are left out without a sign, so the count can be smaller than the number of
// characters.
size_t Utf8ToCp437(const char* text, uint8_t* out, size_t max) {
    size_t count = 0;
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    while (*p && count < max) {
        uint32_t cp;
        int more;
        if (*p < 0x80) {
            cp = *p;
            more = 0;
        } else if ((*p & 0xE0) == 0xC0) {
            // The lead byte's top bits tell how many bytes follow, and its low bits begin the code
            // point. For é, the bytes C3 A9, this leaves 3 with one byte to come; the loop below
            // then makes (3 << 6) | 0x29 = 0xE9.
            cp = *p & 0x1F;
            more = 1;
        } else if ((*p & 0xF0) == 0xE0) {
            cp = *p & 0x0F;
            more = 2;
        } else if ((*p & 0xF8) == 0xF0) {
            cp = *p & 0x07;
            more = 3;
        } else {
            ++p;  // a stray continuation or invalid lead byte
            continue;
        }
        ++p;
        bool whole = true;
        for (; more > 0; --more, ++p) {
            // The closing zero byte fails this test too, so a sequence cut off at the end of the
            // text does not lead the loop past it.
            if ((*p & 0xC0) != 0x80) {
                whole = false;
                break;
            }
            cp = (cp << 6) | (*p & 0x3F);
        }
        // p still stands on the byte that broke the sequence, which is then read afresh: C3
        // followed by 'A' loses the C3 and keeps the 'A'.
        if (!whole) continue;
        const int pc = CodePointToCp437(cp);
        if (pc >= 0) out[count++] = static_cast<uint8_t>(pc);
    }
    return count;
}
