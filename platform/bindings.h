// What the platform's own files offer each other; the game never includes this.
#pragma once
#include <cstdint>

#include "platform/platform.h"

// Window binding (display_window.cpp).
void WindowOpen();
// Opens the desktop window; failure stops with code 1.
void WindowClose();
// Closes the window and gives the system cursor back; harmless when none is open.
void WindowShow(const uint8_t* pixels, const uint8_t* colourRegisters);
// Takes 320 x 200 palette indices and the 256 six-bit colour registers; on screen at WindowPresent.
void WindowPresent();
// Puts the frame last taken on screen through its colours, if it is not there yet.
void WindowPumpEvents();
// Handles waiting window events without blocking.
void WindowWaitEvents(uint32_t milliseconds);
// Handles window events as they come, for at most that long.
void WindowMouse(MouseRegisters& regs);
// Answers a mouse driver call from the host pointer over the window.

// No display (display_none.cpp).
void NoDisplayOpen();
// Nothing to show on; kept so the video binding is chosen in one place.
void NoDisplayClose();
// Nothing to give back.

// Scripted input (input_script.cpp).
void ScriptOpen(const char* path);
// Opens the scripted input; failure stops with the OS code.
void ScriptMouse(MouseRegisters& regs);
// Answers a mouse driver call; a status call takes the next waiting line.

// Keyboard buffer (keyboard.cpp).
void KeyboardPush(uint8_t byte);
// Appends one byte; the buffer is large enough that typing never fills it.

// Frame files (frame_files.cpp).
void FrameFileWrite(const uint8_t* pixels, const uint8_t* colourRegisters);
// Writes the next numbered indexed PNG into KELMO_FRAMES.

// Colour registers as the display holds them, 256 x (red, green, blue), 6-bit.
extern uint8_t colourRegisters[768];
// What the screen shows, 320 x 200 palette indices, as the PC's display memory held it.
extern uint8_t displayMemory[64000];

// Quit requests (signals.cpp).
void InstallQuitSignals();
// SIGINT, SIGTERM and SIGHUP ask for the regular shutdown; SIGPIPE is ignored.
void RequestQuit();
// Marks that the program should end by its regular shutdown.

// Giving back (give_back.cpp).
void GiveBackHost();
// Closes the window and restores the serial device; safe to call more than once.

// Pacing (clock.cpp).
void SetWindowShown(bool shown);
// While a window is shown, Delay answers its events as it waits.
void SkipDelaysForTests(bool skip);
// Unit tests of the logic run without the line's pauses; the program never calls this.
