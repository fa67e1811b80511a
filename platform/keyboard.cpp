// The keyboard buffer: bytes wait here, in order, until the game reads them.
#include "platform/bindings.h"
#include "platform/host_config.h"

namespace {
// Far more than anyone types while the program is busy for a few seconds.
constexpr unsigned kBufferSize = 4096;
uint8_t buffer[kBufferSize];
unsigned head = 0;  // next byte to write
unsigned tail = 0;  // next byte to read

bool WindowFeedsKeys() {
    return hostConfig.video == VideoBinding::Window && !hostConfig.inputPath;
}
}  // namespace

void KeyboardPush(uint8_t byte) {
    const unsigned next = (head + 1) % kBufferSize;
    if (next == tail) return;  // full: the PC beeped and dropped the key
    buffer[head] = byte;
    head = next;
}

bool KeyWaiting() {
    if (head == tail && WindowFeedsKeys()) WindowPumpEvents();
    return head != tail;
}

uint8_t ReadKey() {
    while (head == tail) {
        if (!WindowFeedsKeys()) return 0;
        WindowWaitEvents(50);
    }
    const uint8_t byte = buffer[tail];
    tail = (tail + 1) % kBufferSize;
    return byte;
}
