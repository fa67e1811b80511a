// For display.cpp, which chooses between them: the window, no display, and the frame files.
#pragma once
#include <cstdint>
#include <ctime>

// Window binding (display_window.cpp).
void WindowOpen();
// Opens the desktop window; failure stops with code 1.
void WindowClose();
// Closes the window and gives the system cursor back; harmless when none is open.
void WindowHold(const uint8_t* pixels, const uint8_t* colourRegisters);
// Before a frame is told: when it differs from the last one and that one has been on screen for less than
// a refresh of the display, puts a frame still waiting on screen and waits, answering events, until the
// refresh has passed; the frame then goes on screen as it is shown. Nothing while the window is not seen.
void WindowShow(const uint8_t* pixels, const uint8_t* colourRegisters);
// Takes 320 x 200 palette indices and the 256 six-bit colour registers; on screen at WindowPresent,
// or at once after WindowHold waited.
void WindowPresent();
// Puts the frame last taken on screen through its colours, if it is not there yet.

// No display (display_none.cpp): the window's operations, each doing nothing.
void NoDisplayOpen();
// Nothing to open.
void NoDisplayClose();
// Nothing to give back.
void NoDisplayHold(const uint8_t* pixels, const uint8_t* colourRegisters);
// Nothing stays on a screen: no frame waits.
void NoDisplayShow(const uint8_t* pixels, const uint8_t* colourRegisters);
// The frame is shown nowhere (ShowFrame still writes the frame files).
void NoDisplayPresent();
// Nothing to put on screen.
void NoDisplayPumpEvents();
// No events come.

// Frame files (frame_files.cpp).
void FrameFileKeep(const uint8_t* pixels, const uint8_t* colourRegisters);
// Copies the frame for the next numbered indexed PNG in KELMO_FRAMES, written in the line's next pause;
// with 16 frames already waiting, the oldest is written first, at once.
void FrameFilesWriteWaiting(const timespec& pauseEnds);
// Writes the frames waiting, oldest first: one at least, more while the pause has room for another.
void FrameFilesWriteAll();
// Writes every frame waiting; nothing when called on the way out from inside a frame's writing.
