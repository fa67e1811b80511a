// For display.cpp, which chooses between them: the window, no display, and the frame files.
#pragma once
#include <cstdint>

// Window binding (display_window.cpp).
void WindowOpen();
// Opens the desktop window; failure stops with code 1.
void WindowClose();
// Closes the window and gives the system cursor back; harmless when none is open.
void WindowShow(const uint8_t* pixels, const uint8_t* colourRegisters);
// Takes 320 x 200 palette indices and the 256 six-bit colour registers; on screen at WindowPresent.
void WindowPresent();
// Puts the frame last taken on screen through its colours, if it is not there yet.

// No display (display_none.cpp): the window's operations, each doing nothing.
void NoDisplayOpen();
// Nothing to open.
void NoDisplayClose();
// Nothing to give back.
void NoDisplayShow(const uint8_t* pixels, const uint8_t* colourRegisters);
// The frame is shown nowhere (ShowFrame still writes the frame files).
void NoDisplayPresent();
// Nothing to put on screen.
void NoDisplayPumpEvents();
// No events come.

// Frame files (frame_files.cpp).
void FrameFileWrite(const uint8_t* pixels, const uint8_t* colourRegisters);
// Writes the next numbered indexed PNG into KELMO_FRAMES.
