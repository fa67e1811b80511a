// For the bindings of the line (the serial device, the cable) and the recorder: how a host line
// meets the UART of the bound port.
#pragma once
#include <cstddef>
#include <cstdint>

// What the UART's line control registers say, as a host line takes it.
struct LineControl {
    uint16_t divisor;    // 0 when none was latched: the line keeps its rate
    uint8_t lcr;         // the line control value, DLAB clear
};

void LineHandOver(uint8_t value);
// Puts a received byte into the bound UART at once, raising its interrupt.
void LineDescribe(char* out, size_t size);
// What the bound line is and does, as "COM1 on /dev/ttyS0" or "waiting on port 29600"; empty while none is bound.
