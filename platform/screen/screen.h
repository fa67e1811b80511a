// For the other host rooms: the display as the bound binding shows it, and the window's event pump.
#pragma once
#include <cstdint>
#include <ctime>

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

void WindowNameClass();
// Before any thread is started: the window's class is "kelmo" (the desktop entry's StartupWMClass) whatever
// name the program was started by, unless SDL_VIDEO_X11_WMCLASS says otherwise.
void WindowPumpEvents();
// Handles waiting window events without blocking; nothing when no window is open.
void WindowWaitEvents(uint32_t milliseconds);
// Handles window events as they come, for at most that long.
