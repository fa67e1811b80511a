// The keyboard buffer: bytes wait here, in order, until the game reads them.
// The window's keys come in with its events; a script's and the computer's come with their mouse samples.
#include "platform/inputs/inputs.h"
#include "platform/platform.h"
#include "platform/record/host_answers.h"
#include "platform/record/recorder.h"
#include "platform/screen/screen.h"

namespace {
// Far more than anyone types while the program is busy for a few seconds.
constexpr unsigned kBufferSize = 4096;
uint8_t buffer[kBufferSize];  // the bytes, in a ring between tail and head
unsigned head = 0;  // next byte to write, 0..kBufferSize-1; KeyboardPush moves it
unsigned tail = 0;  // next byte to read, 0..kBufferSize-1; the reads move it
}  // namespace

void KeyboardPush(uint8_t byte) {
    const unsigned next = (head + 1) % kBufferSize;
    if (next == tail) return;  // full: the PC beeped and dropped the key
    buffer[head] = byte;
    head = next;
}

bool KeyWaiting() {
    return AskHost({.kind = Asked::KeyWaiting}).yes;
}

bool HostKeyWaiting() {
    if (head == tail) {
        switch (inputBinding) {
            case InputBinding::Window: WindowPumpEvents(); break;
            case InputBinding::Script:  // its keys come with its mouse samples
            case InputBinding::Computer:
            case InputBinding::None: break;
        }
    }
    return head != tail;
}

uint8_t ReadKey() {
    return AskHost({.kind = Asked::Key}).key;
}

uint8_t HostReadKey() {
    while (head == tail) {
        switch (inputBinding) {
            case InputBinding::Window: WindowWaitEvents(50); break;
            case InputBinding::Script:  // nothing more comes while the game waits here
            case InputBinding::Computer:
            case InputBinding::None: return 0;
        }
    }
    const uint8_t byte = buffer[tail];
    tail = (tail + 1) % kBufferSize;
    return byte;
}

bool KeyboardTakeEscape() {
    if (inputBinding == InputBinding::Window) WindowPumpEvents();
    bool escape = false;
    for (; tail != head; tail = (tail + 1) % kBufferSize) escape = escape || buffer[tail] == 27;
    return escape;
}
