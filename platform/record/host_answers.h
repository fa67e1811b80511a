// For the services' rooms: the answer each gives AskHost (tap.cpp), which alone calls them.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/platform.h"

TimeOfDay HostTimeOfDay();
// The system's time of day, or the tests' fake clock's (clock.cpp).
uint16_t HostRandomBelow(uint16_t n);
// A draw in 0..n-1 from the program's generator; 0 when n is 0 (clock.cpp).
void HostMouseDriver(MouseRegisters& regs);
// The driver's answer from the input binding's sample; the registers stay as they went where none does (mouse_driver.cpp).
bool HostKeyWaiting();
// Whether a keyboard byte waits, the window's events taken in first when none does (keyboard.cpp).
uint8_t HostReadKey();
// The next keyboard byte, waiting for the window's; 0 at once where nothing more can come (keyboard.cpp).
size_t HostReadTextLine(int file, const char* name, uint8_t* buffer, size_t max);
// At most max characters of file, up to CR, ^Z or its end; a failed read stops with code 100 (files.cpp).
void HostReadExactly(int file, const char* name, uint8_t* buffer, size_t count);
// count bytes of file; a short file or a failed read stops with code 100 (files.cpp).
