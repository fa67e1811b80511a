// For the game: the services it takes from its host, what the PC's BIOS, DOS and
// display gave the original. The game sees no host type through this header.
#pragma once
#include <cstddef>
#include <cstdint>

struct TimeOfDay {
    uint8_t hours, minutes, seconds, hundredths;
};

// The registers exchanged with the mouse driver's software interrupt.
struct MouseRegisters {
    uint16_t ax, bx, cx, dx;
};

void InitPlatform(int argc, char** argv);
// Reads the command line and the KELMO_* settings, finds the game's files and prepares the bindings; a bad
// option or malformed value stops with code 1; --two and --computer run two copies and never return.

void VideoBiosSetMode(uint8_t mode);
// 0x13 shows 320 x 200 x 256 (opens the window); 3 returns to text (closes it).

void WriteColourRegister(uint8_t index, uint8_t red, uint8_t green, uint8_t blue);
// Sets one of the 256 colour registers; components are 6-bit (0..63).

void ShowFrame(const uint8_t* pixels);
// Shows 64000 bytes as the screen, row after row, and writes the frame file if asked.

void Delay(uint16_t milliseconds);
// Returns after that time; sleeps, while the window keeps answering.

bool KeyWaiting();
// True when a keyboard byte can be read at once.

uint8_t ReadKey();
// The next keyboard byte; a key without a character gives 0, then its scan code.

TimeOfDay GetTimeOfDay();
// The host's local time of day.

void SeedRandomFromClock();
// Seeds the random generator from the time of day, once.

uint16_t RandomBelow(uint16_t n);
// A number uniform in 0..n-1.

void ClearTextScreen();
// Blanks the text screen (the host has none to clear: a no-op kept for the order).

void MouseDriverInterrupt(MouseRegisters& regs);
// The mouse driver's software interrupt: function in AX, results in the same record.

bool HostQuitRequested();
// True once a signal or the window's close button asked the program to end.

int OpenFileForReading(const char* name);
// Opens one of the game's files where InitPlatform found them; stops with the OS code on failure.

void ReadExactly(int file, const char* name, void* buffer, size_t count);
// Reads exactly count bytes; fewer stops with code 100.

size_t ReadTextLine(int file, const char* name, uint8_t* buffer, size_t max);
// Reads the first max characters of one line at most, stopping before 13, 26 or end of file.

void CloseFile(int file, const char* name);
// Closes; a failure stops with the OS code.

void* AllocateBlock(size_t bytes);
// A block that lives until the program ends; too little memory stops with code 203.

[[noreturn]] void StopWithError(int code, const char* subject, const char* reason);
// Gives back what the host lent, reports on standard error and ends with that code.

[[noreturn]] void EndProgram(int code);
// Gives back what the host lent and ends with that code.
