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
}  // namespace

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
    // A replayed frame is checked, and waits for its moment, before it shows.
    if (recordMode == RecordMode::Replay) ReplayFrame(pixels, colourRegisters);
    std::memcpy(displayMemory, pixels, sizeof displayMemory);
    switch (displayBinding) {
        case VideoBinding::Window: WindowShow(displayMemory, colourRegisters); break;
        case VideoBinding::None: NoDisplayShow(displayMemory, colourRegisters); break;
    }
    switch (recordMode) {
        case RecordMode::Record: TapFrame(displayMemory, colourRegisters); break;
        case RecordMode::Replay: DisplayPause(); break;  // no pause of the game's puts it on screen
        case RecordMode::Off: break;
    }
    if (hostConfig.framesDir) FrameFileWrite(displayMemory, colourRegisters);
}
