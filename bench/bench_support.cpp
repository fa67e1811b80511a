/*
 * Puts the game on static buffers filled with computed pixels and switches its display between
 * headless and the window. A benchmark calls UseVideo first, which runs the one-time SetUpGame
 * itself, and then SetChatLines if it needs text. The state is global and outlives a benchmark, so
 * the display and chat lines one leaves behind are what the next starts from. PrepareWindowDriver
 * tells from the environment where a window will open; VideoDriverInUse gives what SDL reported
 * after the last switch to the window.
 */
#include "bench_support.h"

#include <SDL.h>

#include <cstdlib>
#include <cstring>

#include "game/state.h"
#include "graphics/assets.h"
#include "input/mouse.h"
#include "link/messages.h"
#include "platform/inputs/inputs.h"
#include "platform/screen/screen.h"
#include "platform/start/host_config.h"
#include "platform/testing.h"

namespace {
uint8_t images[3][kImageBytes];
uint8_t red[kArrowWidth * kArrowHeight], blue[kArrowWidth * kArrowHeight];
uint8_t square[kSquareWidth * kSquareHeight], circle[kCircleWidth * kCircleHeight];
uint8_t palette[768];
bool windowOpen = false;
// Also holds the driver and renderer text once UseVideo has opened the window; going back to
// headless keeps it, so it can be printed after the benchmarks.
std::string windowProblem = "not opened";
}  // namespace

void SetUpGame() {
    static bool done = false;
    if (done) return;
    done = true;
    hostConfig = HostConfig{};
    displayBinding = VideoBinding::None;
    inputBinding = InputBinding::None;
    hostConfig.windowScale = 3;
    hostConfig.aspectCorrection = true;
    boardImage = images[0];
    sceneBuffer = images[1];
    backBuffer = images[2];
    arrowRed = red;
    arrowBlue = blue;
    squareMark = square;
    circleMark = circle;
    paletteData = palette;
    for (int i = 0; i < kImageBytes; ++i) boardImage[i] = static_cast<uint8_t>(i * 7);
    // A 20 x 20 block in the corner of rows 72 wide: index 1387 is row 19, column 19 and gets 173,
    // index 1388 gets 0.
    for (size_t i = 0; i < sizeof red; ++i) red[i] = blue[i] = (i % 72 < 20 && i / 72 < 20) ? 173 : 0;
    for (size_t i = 0; i < sizeof square; ++i) square[i] = static_cast<uint8_t>(i);
    for (size_t i = 0; i < sizeof circle; ++i) circle[i] = static_cast<uint8_t>(i % 3 ? 211 : 0);
    for (size_t i = 0; i < sizeof palette; ++i) palette[i] = static_cast<uint8_t>(i * 13);
    // No sends reach a line and no pause holds the loop: the benchmarks time the work alone.
    SkipDelaysForTests(true);
    mousePresent = false;
    SetVideoMode(0x13);
    LoadPalette();
    ResetScene();
    SetStartValues();
    peerToken = 0x2020;
    localX = 100;
    localY = 60;
    localScore = 12;
    peerScore = 345;
}

void SetChatLines(int length) {
    static const char text[] = "The quick brown fox jumps over the lazy dog, ";
    outgoingLine = PascalString{};
    incomingLine = PascalString{};
    for (int i = 0; i < length; ++i) AppendChar(outgoingLine, static_cast<uint8_t>(text[i % (sizeof text - 1)]));
    // The text has 45 characters and repeats; starting 7 further on makes this line differ from
    // the typed one.
    for (int i = 0; i < length; ++i) AppendChar(incomingLine, static_cast<uint8_t>(text[(i + 7) % (sizeof text - 1)]));
    // A received line stays for eight seconds from its stamp: keep it fresh.
    incomingStamp = CurrentSecond();
}

void UseVideo(bool window) {
    SetUpGame();
    // The first headless call ends here, as SetUpGame has already set the mode and palette without
    // a window.
    if (window == (displayBinding == VideoBinding::Window) && window == windowOpen) return;
    SetVideoMode(3);
    windowOpen = false;
    if (window) {
        // Must come before SetVideoMode(0x13), since SDL reads SDL_VIDEODRIVER when its video
        // starts.
        PrepareWindowDriver();
        displayBinding = VideoBinding::Window;
        inputBinding = InputBinding::Window;
    } else {
        displayBinding = VideoBinding::None;
        inputBinding = InputBinding::None;
    }
    SetVideoMode(0x13);
    LoadPalette();
    if (!window) return;
    windowOpen = true;
    const char* driver = SDL_GetCurrentVideoDriver();
    windowProblem.clear();
    // SDL numbers windows from 1, so the low ids are tried until one has a renderer.
    for (Uint32 id = 1; id < 16; ++id) {
        SDL_Window* w = SDL_GetWindowFromID(id);
        SDL_Renderer* r = w ? SDL_GetRenderer(w) : nullptr;
        SDL_RendererInfo info;
        if (r && SDL_GetRendererInfo(r, &info) == 0) {
            windowProblem = std::string("SDL video driver ") + (driver ? driver : "?") + ", renderer " + info.name;
            break;
        }
    }
    if (windowProblem.empty()) windowProblem = std::string("SDL video driver ") + (driver ? driver : "?");
}

std::string PrepareWindowDriver() {
    // Without a desktop the window goes to SDL's offscreen driver, named on purpose.
    if (!std::getenv("SDL_VIDEODRIVER") && !std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY"))
        setenv("SDL_VIDEODRIVER", "offscreen", 1);
    if (const char* driver = std::getenv("SDL_VIDEODRIVER")) return std::string("SDL video driver ") + driver;
    if (const char* display = std::getenv("DISPLAY")) return std::string("X display ") + display;
    return "the desktop";
}

std::string VideoDriverInUse() {
    return windowProblem;
}
