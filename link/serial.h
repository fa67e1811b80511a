// The serial port driver: the UART of COM1 or COM2, its receive interrupt and the receive ring.
#pragma once
#include <atomic>
#include <cstdint>

#include "link/settings.h"

// ReceiveRing: 255 bytes can wait; head == tail is empty. Emptied by OpenLink.
// The bytes received and not yet taken, from ringTail up to ringHead.
extern uint8_t receiveRing[256];
// 0..255, where the next byte goes. Written by RingPut alone (the receive interrupt).
extern std::atomic<uint16_t> ringHead;
// 0..255, the next byte to take. Written by RingGet alone (the main loop).
extern std::atomic<uint16_t> ringTail;

// Port binding, set by OpenLink from comPortChar.
// The UART's first register: 0x3F8 for COM1, 0x2F8 for COM2.
extern uint16_t uartBase;
// The interrupt vector of its line: 0x0C (IRQ 4) for COM1, 0x0B (IRQ 3) for COM2.
extern uint8_t irqVector;
// The controller's mask with the port's line cleared: 0xEF for COM1, 0xF7 for COM2.
extern uint8_t picEnableMask;

void OpenLink(const LinkSettings& settings);
// Empties the ring and the frame collector, programs the chosen port and starts reception;
// a comPortChar other than '1' or '2' touches no port.

void SendByte(uint8_t b);
// Puts b on the line, then pauses 20 ms (34 ms at 300 bit/s, one character's time).

int16_t RingGet();
// The oldest received byte as 0..255, or -1 at once when none is waiting.

void CloseLink();
// Stops the receive interrupt, masks its line again, puts the previous handler back and gives the line back.

void SetLineParameters(uint16_t rate, ParityMode parity, uint16_t data, uint16_t stop);
// Programs the divisor (300, 1200, 2400, 9600 bit/s only) and the line control value.

void ReceiveInterrupt();
// The handler on irqVector: takes one byte from the UART into the ring, dropping 0x11 and 0x13.

void RingPut(uint8_t b);
// Appends b to the ring, waiting while the ring is full until RingGet makes room.
