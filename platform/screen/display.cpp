// The display: video mode, colour registers and the showing of whole frames,
// each passed to the display binding chosen at start-up.
#include <cstring>

#include "platform/moments.h"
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
    // Every frame shown has its file before the program goes, by whatever way it leaves.
    FrameFilesWriteAll();
    switch (displayBinding) {
        case VideoBinding::Window: WindowClose(); break;
        case VideoBinding::None: NoDisplayClose(); break;
    }
}

void DisplayPause(const timespec& pauseEnds) {
    if (graphicsMode) {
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
    // In the pause, as the recording is written: the pass's frames cost the bytes' pace nothing.
    if (hostConfig.framesDir) FrameFilesWriteWaiting(pauseEnds);
}

void WriteColourRegister(uint8_t index, uint8_t red, uint8_t green, uint8_t blue) {
    colourRegisters[3 * index] = red & 63;
    colourRegisters[3 * index + 1] = green & 63;
    colourRegisters[3 * index + 2] = blue & 63;
}

void ShowFrame(const uint8_t* pixels) {
    if (!graphicsMode) return;
    // In a window each frame stays on screen for a refresh at least: on the PC every copy to display
    // memory was seen, and a mark grew before the eyes. The wait comes before the frame is told, so a
    // recording's frame times are the moments frames reach the screen, and a replay keeps them.
    switch (displayBinding) {
        case VideoBinding::Window: WindowHold(pixels, colourRegisters); break;
        case VideoBinding::None: NoDisplayHold(pixels, colourRegisters); break;
    }
    // Told before it shows: a replay checks the frame and holds it to its recorded moment.
    TellHost({.kind = Told::Frame, .pixels = pixels, .colours = colourRegisters});
    std::memcpy(displayMemory, pixels, sizeof displayMemory);
    switch (displayBinding) {
        case VideoBinding::Window: WindowShow(displayMemory, colourRegisters); break;
        case VideoBinding::None: NoDisplayShow(displayMemory, colourRegisters); break;
    }
    if (hostConfig.framesDir) FrameFileKeep(displayMemory, colourRegisters);
    // A pause that ends now: the frame's file is written at once.
    if (presentEachFrame) DisplayPause(MonotonicNow());
}

void HostWindowOpen() {
    WindowOpen();
}

void HostWindowShow(const uint8_t* pixels, const uint8_t* colourRegisters) {
    WindowShow(pixels, colourRegisters);
    WindowPresent();
}

void HostWindowClose() {
    WindowClose();
}
