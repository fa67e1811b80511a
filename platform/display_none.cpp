// No display at all: frames are shown nowhere but in the frame files.
#include "platform/bindings.h"

void NoDisplayOpen() {
}

void NoDisplayClose() {
}
