// No display at all: frames are shown nowhere but in the frame files. The
// window's operations, each with nothing to do, like a null video driver.
#include "platform/screen/displays.h"

void NoDisplayOpen() {
}

void NoDisplayClose() {
}

void NoDisplayHold(const uint8_t*, const uint8_t*) {
}

void NoDisplayShow(const uint8_t*, const uint8_t*) {
}

void NoDisplayPresent() {
}

void NoDisplayPumpEvents() {
}
