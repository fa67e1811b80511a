// What the platform's own files offer each other; the game never includes this.
#pragma once
#include <cstdint>

#include "platform/host_config.h"
#include "platform/platform.h"

// The bindings of the display and of the input, each chosen once by InitPlatform;
// every service that depends on one switches on it, and on nothing else.
enum class InputBinding : uint8_t { None, Window, Script, Computer };
// The display: Window or None (KELMO_VIDEO); None until InitPlatform writes it.
extern VideoBinding displayBinding;
// Mouse and keyboard: Window (the window's), Script (a KELMO_INPUT file), Computer (KELMO_INPUT=computer...)
// or None; None until InitPlatform writes it.
extern InputBinding inputBinding;
// Whether the host's answers are passed through, written to a recording, or taken from one (KELMO_RECORD,
// KELMO_REPLAY); Off until InitPlatform writes it.
enum class RecordMode : uint8_t { Off, Record, Replay };
extern RecordMode recordMode;

// The display as the bound binding shows it (display.cpp).
void DisplayClose();
// Closes what the display binding opened; harmless when nothing is open.
void DisplayPause();
// The display's work in a pause: the last frame on screen and waiting events answered; none outside mode 0x13.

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

// Scripted input (input_script.cpp).
void ScriptOpen(const char* path);
// Opens the scripted input; failure stops with the OS code.
void ScriptMouse(MouseRegisters& regs);
// Answers a mouse driver call; a status call takes the next waiting line.

// The computer player (input_computer.cpp).
void ComputerOpen(Level level, bool quiet);
// Seeds the computer's dice from the system and puts its hand at rest; nothing is allocated later.
void ComputerMouse(MouseRegisters& regs);
// Answers a mouse driver call; a status call lets the hand look at the game and move, and queues its key.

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

// Where the game's files are (files.cpp).
void ChooseGameFiles();
// The current directory when it holds "kelmo.ini", else KELMO_DIR or the player's own directory, made with a
// "kelmo.ini" on first use, the pictures falling back to the build's run/ and the installed ones; stops when
// the directory cannot be made.

// Keyboard buffer (keyboard.cpp).
void KeyboardPush(uint8_t byte);
// Appends one byte; the buffer is large enough that typing never fills it.
bool KeyboardTakeEscape();
// Empties the buffer, first letting the window put its waiting keys in; true when an Esc was among them.

// Frame files (frame_files.cpp).
void FrameFileWrite(const uint8_t* pixels, const uint8_t* colourRegisters);
// Writes the next numbered indexed PNG into KELMO_FRAMES.

// Colour registers as the display holds them, 256 x (red, green, blue), 6-bit.
extern uint8_t colourRegisters[768];
// What the screen shows, 320 x 200 palette indices, as the PC's display memory held it.
extern uint8_t displayMemory[64000];

// Quit requests (signals.cpp).
bool QuitSignalled();
// True once a signal or the window's close button asked the program to end, whatever a replay answers.
void InstallQuitSignals();
// Signals that would end the program ask for the regular shutdown; a crash's give the device back and end it; SIGPIPE, SIGXFSZ ignored.
void RequestQuit();
// Marks that the program should end by its regular shutdown.

// Giving back (give_back.cpp).
void GiveBackHost();
// Restores the serial device and closes the display; safe to call more than once.
void GiveBackHostInSignal();
// From a fatal signal's handler: what GiveBackHost restores that outlives the process, async-signal-safe.

// The bound port's receive side (port.cpp).
void LineHandOver(uint8_t value);
// Puts a received byte into the bound UART at once, raising its interrupt.

// Giving the serial device back from a signal handler (port_device.cpp).
void DeviceGiveBackInSignal();
// Puts back the bound device's settings, modem lines and exclusive flag as saved at bind time, async-signal-safe.

// Pacing (clock.cpp).
void SkipDelaysForTests(bool skip);
// Unit tests of the logic run without the line's pauses; the program never calls this.
void FakeClockForTests(bool on, uint32_t millisecondOfDay);
// While on, the time of day starts at millisecondOfDay and moves only by each Delay's length, skipped
// or not, wrapping at midnight, so a test decides how long work takes; the program never calls this.
void SeedRandomForTests(uint32_t seed);
// Starts the random draws again from seed, so a test sees the same draws every run; the program never calls this.
