#include "link/serial.h"

#include "game/state.h"
#include "link/messages.h"
#include "platform/platform.h"
#include "platform/port.h"

uint8_t receiveRing[256];
std::atomic<uint16_t> ringHead{0};
std::atomic<uint16_t> ringTail{0};

uint16_t uartBase;
uint8_t irqVector;
uint8_t picEnableMask;

namespace {

// The handler on irqVector before OpenLink, put back by CloseLink.
InterruptHandler savedVector = nullptr;
// From OpenLink with a port until CloseLink; only then do sends reach the UART.
bool linkOpen = false;
// The pause after each byte sent: 20 ms, or 34 ms at 300 bit/s. Written by OpenLink.
uint16_t pauseMilliseconds = 20;

struct Divisor {
    uint16_t rate;
    uint8_t low, high;
};

constexpr Divisor kDivisors[] = {
    {300, 0x80, 0x01},
    {1200, 0x60, 0x00},
    {2400, 0x30, 0x00},
    {9600, 0x0C, 0x00},
};

uint8_t LineControlValue(ParityMode parity, uint16_t data, uint16_t stop) {
    uint8_t value = 0;
    switch (parity) {
        case ParityMode::None: break;
        case ParityMode::Odd: value |= 0x08; break;
        case ParityMode::Even: value |= 0x18; break;
    }
    if (data == 7) value |= 0x02;
    if (data == 8) value |= 0x03;
    if (stop == 2) value |= 0x04;
    return value;
}

}  // namespace

void SetLineParameters(uint16_t rate, ParityMode parity, uint16_t data, uint16_t stop) {
    OutPort(uartBase + 3, 0x80);
    for (const Divisor& d : kDivisors) {
        if (d.rate != rate) continue;
        OutPort(uartBase + 0, d.low);
        OutPort(uartBase + 1, d.high);
    }
    OutPort(uartBase + 3, LineControlValue(parity, data, stop));
}

void OpenLink(const LinkSettings& settings) {
    payloadCapacity = 0;
    payloadCount = 0;
    frameType = 0;
    ringHead.store(0);
    ringTail.store(0);
    outgoingLine.length = 0;

    switch (settings.comPortChar) {
        case '1':
            uartBase = 0x3F8;
            irqVector = 0x0C;
            picEnableMask = 0xEF;
            break;
        case '2':
            uartBase = 0x2F8;
            irqVector = 0x0B;
            picEnableMask = 0xF7;
            break;
        default: return;  // no port: nothing may be programmed or hooked
    }

    const LineParameters line = DeriveLineParameters(settings);
    // One character at 300 bit/s lasts 33.3 ms; a 20 ms pause would outrun the line.
    pauseMilliseconds = line.baudRate == 300 ? 34 : 20;

    savedVector = GetInterruptVector(irqVector);
    SetInterruptVector(irqVector, ReceiveInterrupt);
    SetLineParameters(line.baudRate, line.parityMode, line.dataBits, line.stopBits);
    OutPort(uartBase + 1, 0x01);
    OutPort(uartBase + 4, 0x0B);
    OutPort(0x21, InPort(0x21) & picEnableMask);
    linkOpen = true;
}

void SendByte(uint8_t b) {
    if (linkOpen) OutPort(uartBase + 0, b);
    Delay(pauseMilliseconds);
}

void ReceiveInterrupt() {
    const uint8_t b = InPort(uartBase + 0);
    if (b != 0x11 && b != 0x13) RingPut(b);
    OutPort(0x20, 0x20);
}

void RingPut(uint8_t b) {
    const uint16_t head = ringHead.load(std::memory_order_relaxed);
    const uint16_t next = static_cast<uint16_t>((head + 1) % 256);
    // A full ring would read as empty and lose every byte in it: wait for the
    // main loop to take one instead, while the host line holds what follows.
    for (uint16_t tail = ringTail.load(std::memory_order_acquire); next == tail;
         tail = ringTail.load(std::memory_order_acquire))
        ringTail.wait(tail, std::memory_order_acquire);
    receiveRing[head] = b;
    ringHead.store(next, std::memory_order_release);
}

int16_t RingGet() {
    const uint16_t head = ringHead.load(std::memory_order_acquire);
    const uint16_t tail = ringTail.load(std::memory_order_relaxed);
    if (head == tail) return -1;
    const uint8_t b = receiveRing[tail];
    ringTail.store(static_cast<uint16_t>((tail + 1) % 256), std::memory_order_release);
    // The receive side waits only at a full ring, so only a ring that was full,
    // or one short (it may have filled up after head was read), needs the wake-up:
    // the next call then sees the frozen head. No costly wake-up for every byte.
    if ((head - tail + 256) % 256 >= 254) ringTail.notify_one();
    return b;
}

void CloseLink() {
    if (!linkOpen) return;
    OutPort(uartBase + 1, 0x00);
    OutPort(0x21, InPort(0x21) | static_cast<uint8_t>(~picEnableMask));
    SetInterruptVector(irqVector, savedVector);
    linkOpen = false;
    // Nobody reads the ring any more: let a receive side that waits for room go.
    ringTail.store(ringHead.load(std::memory_order_acquire), std::memory_order_release);
    ringTail.notify_all();
    PortGiveBack();
}
