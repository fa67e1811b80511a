// For the game's serial driver and start-up: the PC's I/O ports as the driver sees them: the UARTs of COM1 (0x3F8)
// and COM2 (0x2F8), the master interrupt controller (0x20, 0x21) and the two
// interrupt vectors of their lines; and the calls that put a host line behind
// the UART of the selected port at start-up and take it away when the link closes.
#pragma once
#include <cstddef>
#include <cstdint>

using InterruptHandler = void (*)();

void OutPort(uint16_t port, uint8_t value);
// Writes a byte to an I/O port; writes to the UART registers reach the host line behind it.

uint8_t InPort(uint16_t port);
// Reads a byte from an I/O port; unknown ports read 0xFF, like an empty bus.

InterruptHandler GetInterruptVector(uint8_t vector);
// The handler on a vector (0x08..0x0F are the controller's lines); none at power-on.

void SetInterruptVector(uint8_t vector, InterruptHandler handler);
// Installs a handler on a vector; other vectors than 0x08..0x0F are ignored.

void PortChoose(char comPortChar);
// Picks the host line of COM1 or COM2 from KELMO_COM1/KELMO_COM2 and checks its form; a malformed value
// stops with code 1; nothing is opened.

void PortBind();
// Opens the host line chosen (device, listening socket, dialler); an unusable line stops; safe when no
// port was chosen.

void PortGiveBack();
// Stops the host line and gives the device back as it was found; safe twice and in any state.
