// The start screen's drawing in the game's own style, and the player's pointer and keys as its screens read them.
#include "platform/menu/canvas.h"

#include <string.h>

#include <cstring>

#include "graphics/font.h"
#include "platform/host.h"
#include "platform/inputs/pointers.h"
#include "platform/platform.h"
#include "platform/screen/screen.h"
#include "platform/start/start.h"

// Screens paint palette indices into canvasPixels, nearly all of it through CanvasFill and Sprite,
// which clip at the picture's edges. CanvasShow copies that picture to a second buffer, lays the
// pointer over the copy and hands it to the host window with the six-bit colours. CanvasWait then
// turns the pointer sample and the queued keys into focus moves and one answer for the round, and
// the position it stores is where the next CanvasShow draws the pointer. CanvasOpen has to run
// first, since it fills the palette, the pictures and the colours the others read. All of this is
// file-level state without a lock.
CanvasColours canvasColours{};
uint8_t canvasPixels[kCanvasWidth * kCanvasHeight];

namespace {

constexpr int kSpriteW = 72, kSpriteH = 52;  // the pointer's and the marks' pictures (the circle's is 71 x 50)
constexpr int kCircleW = 71, kCircleH = 50;
constexpr int kStripX = 290;                 // where the board's side strip begins

uint8_t palette[768];            // dapsel.act as read, 8 bits a channel; CanvasOpen writes it
uint8_t registers[768];          // the same as the display's six-bit colour registers
uint8_t pointerSprite[kSpriteW * kSpriteH];  // pijlrd.raw, the game's red pointer
uint8_t squareSprite[kSpriteW * kSpriteH];   // vierk.raw
uint8_t circleSprite[kCircleW * kCircleH];   // rond.raw
uint8_t board[kCanvasWidth * kCanvasHeight];  // dapsel.raw, the board: its side strip stands on every screen
uint8_t shown[kCanvasWidth * kCanvasHeight];  // the picture with the pointer on it, as CanvasShow hands it on
bool open = false;               // the window is open for the canvas; CanvasOpen and CanvasClose write it
int lastPointerX = -1, lastPointerY = -1;  // the pointer at the last CanvasWait, -1 before the first
uint16_t lastButtons = 0;        // its buttons then: a press is a button down now and up then
int pointerX = 0, pointerY = 0;  // where CanvasShow draws the pointer; CanvasWait writes it

// The palette's entry nearest to a colour, so a player's own palette still gives fitting colours.
uint8_t Nearest(int r, int g, int b) {
    int best = 0;
    // Below zero means no entry has been measured yet, so entry 0 is taken whatever its distance.
    long bestDistance = -1;
    for (int i = 0; i < 256; ++i) {
        const long dr = palette[3 * i] - r, dg = palette[3 * i + 1] - g, db = palette[3 * i + 2] - b;
        // A weighted squared distance in which green counts most and blue least: being 10 off
        // costs 400 in green, 300 in red and 200 in blue. On a tie the lower index stays, because
        // only a smaller distance replaces the best.
        const long d = 3 * dr * dr + 4 * dg * dg + 2 * db * db;
        if (bestDistance < 0 || d < bestDistance) {
            bestDistance = d;
            best = i;
        }
    }
    return static_cast<uint8_t>(best);
}

// A character is eight bytes in the font, one a row, with the top bit as the leftmost pixel: code
// 65 begins at byte 520. Each set bit becomes a scale x scale block.
void Glyph(int x, int y, uint8_t code, uint8_t colour, int scale) {
    const uint8_t* rows = fontShapes + 8 * code;
    for (int row = 0; row < 8; ++row)
        for (int col = 0; col < 8; ++col)
            if (rows[row] & (0x80 >> col)) CanvasFill(x + col * scale, y + row * scale, scale, scale, colour);
}

// The buffer behind into must have the canvas's size, because rows are stepped by kCanvasWidth.
void Sprite(const uint8_t* sprite, int w, int h, int x, int y, uint8_t* into) {
    for (int row = 0; row < h; ++row)
        for (int col = 0; col < w; ++col) {
            const uint8_t c = sprite[row * w + col];
            const int px = x + col, py = y + row;
            // Index 0 is left out, so what lies beneath shows through. The bounds are tested for
            // each pixel: without the test on px, column 320 would land in column 0 of the next
            // row.
            if (c && px >= 0 && py >= 0 && px < kCanvasWidth && py < kCanvasHeight) into[py * kCanvasWidth + px] = c;
        }
}

// Wraps at both ends. The remainder of a negative number is negative in C++, hence the added
// count: from focus 0 by -1 with 5 buttons, -1 becomes 4. An empty list returns early, as the
// remainder by 0 is undefined.
void MoveFocus(CanvasButtons& buttons, int by) {
    if (buttons.count == 0) return;
    buttons.focus = ((buttons.focus + by) % buttons.count + buttons.count) % buttons.count;
}

}  // namespace

void CanvasOpen() {
    if (open) return;
    ReadGameFileForHost("dapsel.act", palette, sizeof palette);
    ReadGameFileForHost("pijlrd.raw", pointerSprite, sizeof pointerSprite);
    ReadGameFileForHost("vierk.raw", squareSprite, sizeof squareSprite);
    ReadGameFileForHost("rond.raw", circleSprite, sizeof circleSprite);
    ReadGameFileForHost("dapsel.raw", board, sizeof board);
    // Eight bits a channel become six: 255 gives 63.
    for (int i = 0; i < 768; ++i) registers[i] = palette[i] >> 2;
    // The board's own colours, as its picture shows them.
    canvasColours.ground = Nearest(28, 36, 44);
    // Nearest searches the palette, so these choices can only follow the reading of dapsel.act.
    canvasColours.panel = Nearest(20, 24, 32);
    canvasColours.edge = Nearest(150, 162, 174);
    canvasColours.text = Nearest(235, 240, 245);
    canvasColours.dim = Nearest(117, 125, 138);
    canvasColours.red = Nearest(235, 60, 52);
    canvasColours.blue = Nearest(65, 146, 255);
    canvasColours.shadow = Nearest(8, 8, 12);
    HostWindowOpen();
    WindowTakeKeys(true);
    open = true;
    // Marks that no pointer sample exists, so the first CanvasWait after each opening only records
    // one.
    lastPointerX = lastPointerY = -1;
    lastButtons = 0;
}

void CanvasClose() {
    if (!open) return;
    WindowTakeKeys(false);
    HostWindowClose();
    open = false;
}

void CanvasClear() {
    CanvasFill(0, 0, kStripX, kCanvasHeight, canvasColours.ground);
    for (int row = 0; row < kCanvasHeight; ++row)
        std::memcpy(canvasPixels + row * kCanvasWidth + kStripX, board + row * kCanvasWidth + kStripX,
                    kCanvasWidth - kStripX);
}

// Clips by moving the edges inward: x = -3 with w = 10 fills columns 0 to 6. A rectangle wholly
// outside, or with no width, leaves the loops empty.
void CanvasFill(int x, int y, int w, int h, uint8_t colour) {
    const int x0 = x < 0 ? 0 : x, y0 = y < 0 ? 0 : y;
    const int x1 = x + w > kCanvasWidth ? kCanvasWidth : x + w, y1 = y + h > kCanvasHeight ? kCanvasHeight : y + h;
    for (int row = y0; row < y1; ++row)
        for (int col = x0; col < x1; ++col) canvasPixels[row * kCanvasWidth + col] = colour;
}

// The outline lies inside the rectangle, its last column being x + w - 1, so it covers the rim of
// a fill of the same size.
void CanvasFrame(int x, int y, int w, int h, uint8_t colour) {
    CanvasFill(x, y, w, 1, colour);
    CanvasFill(x, y + h - 1, w, 1, colour);
    CanvasFill(x, y, 1, h, colour);
    CanvasFill(x + w - 1, y, 1, h, colour);
}

// The shadow goes first and the panel covers all but two pixels of it on the right and below, so
// the box reaches 2 pixels beyond w and h.
void CanvasPanel(int x, int y, int w, int h) {
    CanvasFill(x + 2, y + 2, w, h, canvasColours.shadow);
    CanvasFill(x, y, w, h, canvasColours.panel);
    CanvasFrame(x, y, w, h, canvasColours.edge);
}

int CanvasTextWidth(const char* text, int scale) {
    return static_cast<int>(std::strlen(text)) * kCanvasGlyph * scale;
}

void CanvasText(int x, int y, const char* text, uint8_t colour, int scale) {
    for (const char* p = text; *p; ++p, x += kCanvasGlyph * scale) {
        // Plain char may be signed; the cast keeps codes above 127 from indexing before the font.
        const uint8_t code = static_cast<uint8_t>(*p);
        Glyph(x + scale, y + scale, code, canvasColours.shadow, scale);
        Glyph(x, y, code, colour, scale);
    }
}

void CanvasTextCentred(int y, const char* text, uint8_t colour, int scale) {
    // Ten characters at scale 1 are 80 wide and start at x = 120. Text wider than the picture gets
    // a negative x and loses both ends.
    CanvasText((kCanvasWidth - CanvasTextWidth(text, scale)) / 2, y, text, colour, scale);
}

int CanvasTextWrapped(int x, int y, int width, const char* text, uint8_t colour) {
    // A width of 100 gives 12 characters a line. At least 1 is kept so that every round of the
    // loop moves on through the text.
    const size_t perLine = width / kCanvasGlyph > 0 ? static_cast<size_t>(width / kCanvasGlyph) : 1;
    const char* p = text;
    while (*p) {
        while (*p == ' ') ++p;
        if (!*p) break;
        size_t n = std::strlen(p);
        if (n > perLine) {
            // Broken at the last space that fits; a word longer than the line is cut.
            size_t cut = perLine;
            while (cut > 0 && p[cut] != ' ') --cut;
            // The search begins one past the line, so a word that fills it exactly still fits when
            // a space follows. A cut of 0 means no space was found.
            n = cut > 0 ? cut : perLine;
        }
        char line[kCanvasWidth / kCanvasGlyph + 1];
        // Caps the copy at the 40 characters the picture is wide, whatever width was asked for, so
        // the buffer cannot overflow.
        const size_t kept = n < sizeof line - 1 ? n : sizeof line - 1;
        std::memcpy(line, p, kept);
        line[kept] = '\0';
        CanvasText(x, y, line, colour);
        y += 10;
        p += n;
    }
    return y;
}

void CanvasMark(int x, int y, bool circle) {
    // The two pictures have different row lengths, so each is drawn with its own width; the wrong
    // one would slant it.
    if (circle) Sprite(circleSprite, kCircleW, kCircleH, x, y, canvasPixels);
    else Sprite(squareSprite, kSpriteW, kSpriteH, x, y, canvasPixels);
}

int CanvasAddButton(CanvasButtons& buttons, int x, int y, int w, int h, const char* label, bool left) {
    if (buttons.count >= kCanvasButtons) return -1;
    buttons.at[buttons.count] = CanvasButton{static_cast<int16_t>(x), static_cast<int16_t>(y), static_cast<int16_t>(w),
                                             static_cast<int16_t>(h), label, left};
    // The index returned is the one CanvasStep::chosen later reports.
    return buttons.count++;
}

int CanvasButtonAt(const CanvasButtons& buttons, int x, int y) {
    for (int i = 0; i < buttons.count; ++i) {
        const CanvasButton& b = buttons.at[i];
        // The right and bottom edges are exclusive: x = 10 with w = 20 covers 10 to 29, so
        // touching buttons share no pixel. Where buttons overlap, the lowest index wins.
        if (x >= b.x && x < b.x + b.w && y >= b.y && y < b.y + b.h) return i;
    }
    return -1;
}

void CanvasDrawButtons(const CanvasButtons& buttons) {
    for (int i = 0; i < buttons.count; ++i) {
        const CanvasButton& b = buttons.at[i];
        const bool focused = i == buttons.focus;
        CanvasFill(b.x + 2, b.y + 2, b.w, b.h, canvasColours.shadow);
        CanvasFill(b.x, b.y, b.w, b.h, focused ? canvasColours.blue : canvasColours.panel);
        CanvasFrame(b.x, b.y, b.w, b.h, focused ? canvasColours.text : canvasColours.edge);
        const int tx = b.left ? b.x + 6 : b.x + (b.w - CanvasTextWidth(b.label)) / 2;
        CanvasText(tx, b.y + (b.h - kCanvasGlyph) / 2, b.label, focused ? canvasColours.text : canvasColours.edge);
    }
}

void CanvasShow() {
    // The pointer is drawn on a copy, so it leaves no trail in canvasPixels.
    std::memcpy(shown, canvasPixels, sizeof shown);
    Sprite(pointerSprite, kSpriteW, kSpriteH, pointerX, pointerY, shown);
    HostWindowShow(shown, registers);
}

CanvasStep CanvasWait(CanvasButtons& buttons, uint32_t milliseconds) {
    CanvasStep step;
    // The list may have shrunk since the last round: focus 5 with 3 buttons left becomes 2.
    if (buttons.focus >= buttons.count) buttons.focus = buttons.count > 0 ? buttons.count - 1 : 0;
    WindowWaitEvents(milliseconds);
    const PointerSample pointer = WindowPointer();
    pointerX = pointer.x;
    pointerY = pointer.y;
    const int under = CanvasButtonAt(buttons, pointer.x, pointer.y);
    // A pointer at rest leaves the focus to the keys.
    if (under >= 0 && (pointer.x != lastPointerX || pointer.y != lastPointerY)) buttons.focus = under;
    // Buttons down now that were up before: from 1 to 3 leaves 2, a new right press.
    const uint16_t pressed = pointer.buttons & ~lastButtons;
    // The first sample sets where the pointer and its buttons were: a button held into the screen chooses nothing.
    const bool first = lastPointerX < 0;
    lastPointerX = pointer.x;
    lastPointerY = pointer.y;
    // Stored before the early returns below; otherwise a button still held would count as a new
    // press next round.
    lastButtons = pointer.buttons;
    step.quit = QuitSignalled();
    if (!first && (pressed & 1) && under >= 0) {
        buttons.focus = under;
        step.chosen = under;
        return step;
    }
    if (!first && (pressed & 2)) {
        step.back = true;
        return step;
    }
    HostKeyPress key;
    // The room is checked before a key is fetched, so with 16 keys held the next one stays queued.
    while (step.keyCount < static_cast<int>(sizeof step.keys / sizeof step.keys[0]) && WindowNextKey(key)) {
        switch (key.key) {
            case HostKey::Left:
            case HostKey::Right:
                if (buttons.leftRightKeys) step.keys[step.keyCount++] = key;
                else MoveFocus(buttons, key.key == HostKey::Left ? -1 : 1);
                break;
            case HostKey::Up:
            case HostKey::BackTab: MoveFocus(buttons, -1); break;
            case HostKey::Down:
            case HostKey::Tab: MoveFocus(buttons, 1); break;
            case HostKey::Home: buttons.focus = 0; break;
            case HostKey::End: buttons.focus = buttons.count > 0 ? buttons.count - 1 : 0; break;
            case HostKey::Enter:
                if (buttons.count > 0) {
                    // Arrows taken earlier in this loop have already moved the focus, so Enter
                    // chooses where they led.
                    step.chosen = buttons.focus;
                    return step;
                }
                break;
            case HostKey::Escape: step.back = true; return step;
            default: step.keys[step.keyCount++] = key; break;
        }
    }
    return step;
}

bool CanvasFieldKey(CanvasField& field, const HostKeyPress& key) {
    switch (key.key) {
        case HostKey::Character:
            // One byte stays for the terminator, so the field holds 799 characters. A full field
            // still answers true: the key is consumed, though nothing is added.
            if (field.length + 1 >= sizeof field.text) return true;
            field.text[field.length++] = static_cast<char>(key.character);
            field.text[field.length] = '\0';
            return true;
        case HostKey::Backspace:
            if (field.length > 0) field.text[--field.length] = '\0';
            return true;
        case HostKey::Paste: {
            char pasted[kCanvasFieldSize];
            WindowClipboardRead(pasted, sizeof pasted);
            // Pasted text goes after what is already typed and stops when the field is full. A
            // line break of '\r' and '\n' becomes two spaces.
            for (const char* p = pasted; *p && field.length + 1 < sizeof field.text; ++p) {
                const uint8_t c = static_cast<uint8_t>(*p);
                // Line breaks and tabs as spaces; the rest of what is not plain text is dropped.
                if (c == '\n' || c == '\r' || c == '\t') field.text[field.length++] = ' ';
                else if (c >= 32 && c < 127) field.text[field.length++] = static_cast<char>(c);
            }
            // The loop writes no terminator, so it is set once here, even when nothing was added.
            field.text[field.length] = '\0';
            // The clipboard may hold an invitation with its secret. A plain memset of a buffer
            // about to go out of scope could be optimised away.
            explicit_bzero(pasted, sizeof pasted);
            return true;
        }
        default: return false;
    }
}

void CanvasFieldClear(CanvasField& field) {
    // The whole array is zeroed, not just the first byte, so no earlier text remains behind the
    // terminator.
    explicit_bzero(field.text, sizeof field.text);
    field.length = 0;
}
