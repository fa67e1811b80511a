// For the other host rooms: the display as the bound binding shows it, the window's event pump, and its keys and
// clipboard for the start screen.
#pragma once
#include <cstddef>
#include <cstdint>
#include <ctime>

#include "platform/inputs/pointers.h"
#include "platform/start/host_config.h"

// The display: Window or None (KELMO_VIDEO); None until InitPlatform writes it.
extern VideoBinding displayBinding;

void DisplayClose();
// Closes what the display binding opened; harmless when nothing is open.
void DisplayPause(const timespec& pauseEnds);
// The display's work in a pause that ends then: the last frame on screen and waiting events answered (none
// outside mode 0x13), then the frame files of the frames shown since, as many as the pause has room for.
void PresentEachFrame();
// From then on each frame also gets the display's work of a pause as it shows: a replay, which makes no pauses.

bool WindowPlace(int& x, int& y);
// Where the window's frame is on the desktop, its top-left corner, so the program run next can open its own
// there; false without a window or in fullscreen.

PointerSample WindowPointer();
// The host pointer over the window after its waiting events; a click since the last sample counts as held.

void WindowNameClass();
// Before any thread is started: the window's class is "kelmo" (the desktop entry's StartupWMClass) whatever
// name the program was started by, unless SDL_VIDEO_X11_WMCLASS says otherwise.
void WindowPumpEvents();
// Handles waiting window events without blocking; nothing when no window is open.
void WindowWaitEvents(uint32_t milliseconds);
// Handles window events as they come, for at most that long.

// A key as the window hands it to a screen of the host's own (the start screen) while that screen takes the keys.
enum class HostKey : uint8_t {
    Up, Down, Left, Right, Tab, BackTab, Enter, Escape, Backspace, Delete, Home, End,
    Paste,      // Ctrl+V or Shift+Insert
    Copy,       // Ctrl+C or Ctrl+Insert
    Character,  // typed text: one PC character 32..255
};

struct HostKeyPress {
    HostKey key;
    uint8_t character;  // the PC character of a Character, else 0
};

void WindowTakeKeys(bool take);
// From then on the window's keys and typed text wait for WindowNextKey instead of going to the keyboard
// buffer; false gives them back and drops those waiting.
bool WindowNextKey(HostKeyPress& press);
// The oldest key waiting; false when none waits. At most 64 wait: more are dropped.
bool WindowClipboardRead(char* out, size_t size);
// The clipboard's text, cut to fit size with its NUL; false (out empty) when it holds none or no window is open.
bool WindowClipboardWrite(const char* text);
// Puts text on the clipboard, held by the window while it is open; false when that fails.

void HostWindowOpen();
// Opens the window for a screen of the host's own (the start screen), whatever the display binding; the game's
// mode 0x13 later takes the same window. Failure stops with code 1.
void HostWindowShow(const uint8_t* pixels, const uint8_t* colourRegisters);
// Puts 320 x 200 palette indices on screen at once through 256 six-bit colour registers.
void HostWindowClose();
// Closes the window; harmless when none is open.
