// For the host services and platform_init: the recorder at the boundary of the host services (tap.cpp).
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/platform.h"

// Whether the host's answers are passed through, written to a recording, or taken from one (KELMO_RECORD,
// KELMO_REPLAY); Off until InitPlatform writes it.
enum class RecordMode : uint8_t { Off, Record, Replay };
extern RecordMode recordMode;

// The recorder at the boundary of the host services (recorder_tap.cpp). Each service of the game calls the
// Tap of its own while recording, or the Replay one, which answers from the recording and checks what the
// game gives; at the first difference a replay stops with code 3 naming the pass and the frame.
void RecorderOpen();
// Recording: creates the file and writes its head. Replay: reads and checks the whole recording; a bad one
// stops with code 1 before anything opens.
void TapLineByte(uint8_t value);
// A line's reader thread: keeps a received byte until the game's next host service hands it over.
void TapDelay();
// Recording: puts what was written so far into the file, before a pause.
void TapTime(const TimeOfDay& answer);
// Records one answer of each service, after handing over the bytes received since the last one.
void TapRandom(uint16_t below, uint16_t drawn);
void TapMouse(uint16_t function, const MouseRegisters& answer);
void TapKeyWaiting(bool waiting);
void TapKey(uint8_t byte);
void TapQuit(bool quit);
void TapFrame(const uint8_t* pixels, const uint8_t* colours);
void TapSettings(const uint8_t* text, size_t length);
void TapFile(const uint8_t* bytes, size_t count);
void TapSent(uint8_t byte);
// Records a byte the game put on the line; no received byte is handed over in the middle of a send.
void TapEnd(int code);
// Records the program's end and closes the file; safe twice.
TimeOfDay ReplayTime();
// Each answers the service from the recording, after handing over the bytes received before it.
uint16_t ReplayRandom(uint16_t below);
void ReplayMouse(MouseRegisters& regs);
bool ReplayKeyWaiting();
uint8_t ReplayKey();
bool ReplayQuit();
void ReplayFrame(const uint8_t* pixels, const uint8_t* colours);
// Checks the frame against the recording's; in a window, waits for the frame's recorded moment, and ends the
// replay on Esc or the close button.
size_t ReplaySettings(uint8_t* buffer, size_t max);
void ReplayFile(const char* name, const uint8_t* bytes, size_t count);
// Checks bytes read from a file against the recording's.
void ReplaySent(uint8_t byte);
void ReplayEnd(int code);
// The game ends: the recording must end here too with the same code.
void ReplayDescribe(char* out, size_t size);
// "replay of NAME", for the window's title.
