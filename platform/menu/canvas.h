// For the screens of platform/menu/ (the start screen, the host and join screens): a 320 x 200 picture in the
// game's font, palette and board colours, shown in the window; buttons with a focus; the pointer and the keys.
//
// A screen's loop: CanvasOpen once; then each round draws the whole picture (CanvasClear, text, boxes,
// CanvasDrawButtons), CanvasShow puts it on screen with the pointer on top, and CanvasWait says what the
// player did (a button chosen, Back, a key for a text field, quit). CanvasClose before an exec.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/screen/screen.h"

constexpr int kCanvasWidth = 320;
constexpr int kCanvasHeight = 200;
constexpr int kCanvasGlyph = 8;  // a character's cell at scale 1, in pixels

// The palette indices the screens draw with: the game's palette's nearest to the board's own colours.
struct CanvasColours {
    uint8_t ground;  // the board's slate
    uint8_t panel;   // the darker slate of the board's side strip: the ground of boxes and buttons
    uint8_t edge;    // the board's steel lines: frames, a button's edge
    uint8_t text;    // bright text
    uint8_t dim;     // grey text: hints, what cannot be chosen
    uint8_t red;     // player 1's red (the game's text colour 173): headings, a refusal
    uint8_t blue;    // player 2's blue (211): the focus
    uint8_t shadow;  // the one-pixel shadow under text (255)
};

// Written by CanvasOpen from dapsel.act; read by the screens.
extern CanvasColours canvasColours;
// The picture being drawn, palette indices row after row; the screens may draw into it directly.
extern uint8_t canvasPixels[kCanvasWidth * kCanvasHeight];

void CanvasOpen();
// Reads the palette, the board, the red pointer and the marks from the game's files, past the recorder (ChooseGameFiles
// first; a missing one stops as the game does), opens the window as hostConfig says and takes its keys (WindowTakeKeys).
void CanvasClose();
// Gives the keys back and closes the window; harmless when it is not open.

void CanvasClear();
// Fills the picture with the board's ground, and its side strip on the right (x 290..319) as dapsel.raw has it.
void CanvasFill(int x, int y, int w, int h, uint8_t colour);
// A filled rectangle, clipped to the picture.
void CanvasFrame(int x, int y, int w, int h, uint8_t colour);
// A one-pixel outline of that rectangle, clipped.
void CanvasPanel(int x, int y, int w, int h);
// A box in the board's style: panel ground, steel edge, a dark shadow below and right.

int CanvasTextWidth(const char* text, int scale = 1);
// Width in pixels of text drawn at that scale (8 x scale a character).
void CanvasText(int x, int y, const char* text, uint8_t colour, int scale = 1);
// Text in the game's 8 x 8 font (PC characters), each pixel scale x scale, with the game's one-pixel shadow
// below and right; clipped. '\n' is not special.
void CanvasTextCentred(int y, const char* text, uint8_t colour, int scale = 1);
// The same, centred across the picture.
int CanvasTextWrapped(int x, int y, int width, const char* text, uint8_t colour);
// Text at scale 1 broken at spaces (or anywhere, in a word longer than the line) into lines of at most width
// pixels, 10 pixels apart; returns the y below the last line.
void CanvasMark(int x, int y, bool circle);
// The game's own red square (or blue circle) mark, 72 x 52, its top-left at (x, y); 0 is transparent.

constexpr int kCanvasButtons = 16;

// A button or list row: where it is and what it says.
struct CanvasButton {
    int16_t x, y, w, h;
    const char* label;  // drawn centred at scale 1; kept by pointer, so it must outlive the round
    bool left;          // label at the left (a list row) instead of centred
};

// The buttons of one screen and which has the focus (Enter chooses it). A screen lays them out anew each
// round from count = 0; the focus stays.
struct CanvasButtons {
    CanvasButton at[kCanvasButtons];
    int count = 0;
    int focus = 0;  // 0..count-1; kept across rounds while the screen stays
    bool leftRightKeys = false;  // Left and Right come back as keys (a value to change) instead of moving the focus
};

int CanvasAddButton(CanvasButtons& buttons, int x, int y, int w, int h, const char* label, bool left = false);
// Adds a button and returns its index; past kCanvasButtons it is not added and -1 comes back.
int CanvasButtonAt(const CanvasButtons& buttons, int x, int y);
// The index of the button under the picture point, or -1.
void CanvasDrawButtons(const CanvasButtons& buttons);
// Draws every button, the focused one in the blue with bright text.

// What the player did in one CanvasWait.
struct CanvasStep {
    int chosen = -1;           // the button clicked or chosen with Enter, or -1
    bool back = false;         // Esc or the right button: the screen before
    bool quit = false;         // the window's close button or a signal: the program should end
    int keyCount = 0;          // keys the buttons did not take, oldest first: for a text field
    HostKeyPress keys[16]{};
};

void CanvasShow();
// Puts the picture on screen with the game's red pointer at the window's pointer.
CanvasStep CanvasWait(CanvasButtons& buttons, uint32_t milliseconds);
// Answers the window's events for that long (a round's pace: 20 ms keeps the pointer smooth), then moves the
// focus (arrows, Tab, Home, End; the pointer moving over a button) and says what was chosen: a left press on a
// button or Enter. Stops taking keys at a choice or Back, so those after wait for the next round.

// A line of text being typed: the join screen's invitation.
constexpr size_t kCanvasFieldSize = 800;
struct CanvasField {
    char text[kCanvasFieldSize] = "";
    size_t length = 0;
};

bool CanvasFieldKey(CanvasField& field, const HostKeyPress& key);
// Applies a key to the field: a character is added, Backspace takes the last away, Paste adds the clipboard's
// text (line breaks as spaces, what the font has not dropped); false for a key the field has no use for.
void CanvasFieldClear(CanvasField& field);
// Empties the field, overwriting what was in it.
