// The display: video mode, colour registers and the showing of whole frames,
// each passed to the display binding chosen at start-up.
#include <cstring>

#include "platform/platform.h"
#include "platform/record/recorder.h"
#include "platform/screen/displays.h"
#include "platform/screen/screen.h"
#include "platform/start/host_config.h"

namespace {
// Colour registers as the display holds them, 256 x (red, green, blue), 6-bit; WriteColourRegister's.
uint8_t colourRegisters[768];
// What the screen shows, 320 x 200 palette indices, as the PC's display memory held it; ShowFrame's.
uint8_t displayMemory[64000];
// Mode 0x13 is on: the display binding is open. Written by VideoBiosSetMode.
bool graphicsMode = false;
// Each frame goes on screen as it shows, not in the line's next pause: a replay, which makes no
// pauses. Written once by InitPlatform, through PresentEachFrame.
bool presentEachFrame = false;
}  // namespace

void PresentEachFrame() {
    presentEachFrame = true;
}

void VideoBiosSetMode(uint8_t mode) {
    if (mode == 0x13) {
        std::memset(colourRegisters, 0, sizeof colourRegisters);
        switch (displayBinding) {
            case VideoBinding::Window: WindowOpen(); break;
            case VideoBinding::None: NoDisplayOpen(); break;
        }
        graphicsMode = true;
    } else if (graphicsMode) {
        DisplayClose();
        graphicsMode = false;
    }
}

void DisplayClose() {
    switch (displayBinding) {
        case VideoBinding::Window: WindowClose(); break;
        case VideoBinding::None: NoDisplayClose(); break;
    }
}

void DisplayPause() {
    if (!graphicsMode) return;
    switch (displayBinding) {
        case VideoBinding::Window:
            WindowPresent();
            WindowPumpEvents();
            break;
        case VideoBinding::None:
            NoDisplayPresent();
            NoDisplayPumpEvents();
            break;
    }
}

void WriteColourRegister(uint8_t index, uint8_t red, uint8_t green, uint8_t blue) {
    colourRegisters[3 * index] = red & 63;
    colourRegisters[3 * index + 1] = green & 63;
    colourRegisters[3 * index + 2] = blue & 63;
}

void ShowFrame(const uint8_t* pixels) {
    if (!graphicsMode) return;
    // Told before it shows: a replay checks the frame and holds it to its recorded moment.
    TellHost({.kind = Told::Frame, .pixels = pixels, .colours = colourRegisters});
    std::memcpy(displayMemory, pixels, sizeof displayMemory);
    switch (displayBinding) {
        case VideoBinding::Window: WindowShow(displayMemory, colourRegisters); break;
        case VideoBinding::None: NoDisplayShow(displayMemory, colourRegisters); break;
    }
    if (presentEachFrame) DisplayPause();
    if (hostConfig.framesDir) FrameFileWrite(displayMemory, colourRegisters);
}
