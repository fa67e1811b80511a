// The screen, keyboard and mouse of the PC as one desktop window.
#include <SDL.h>

#include <cmath>
#include <cstring>

#include "platform/bindings.h"
#include "platform/host_config.h"
#include "platform/keymap.h"

namespace {

constexpr int kWidth = 320;
constexpr int kHeight = 200;

SDL_Window* window = nullptr;
SDL_Renderer* renderer = nullptr;
SDL_Texture* frameTexture = nullptr;   // the 320 x 200 frame in true colour
SDL_Texture* scaledTexture = nullptr;  // the frame blown up by whole numbers, for the last smooth step
int scaledWidth = 0, scaledHeight = 0;
bool videoStarted = false;
bool frameShown = false;
// The last frame taken, and whether it still has to reach the texture and the
// screen: that happens in the pause after the next byte, so the display's work
// costs the pace nothing.
uint8_t shownPixels[kWidth * kHeight];
uint8_t shownColours[768];
bool presentPending = false;

// Where the picture sits in the drawable, in real pixels.
struct Rect {
    int x, y, w, h;
};

// The host pointer in window coordinates, as last seen.
int pointerX = 0, pointerY = 0;
bool leftHeld = false, rightHeld = false, middleHeld = false;
// A press since the last status call: a click quicker than a frame still counts once.
bool leftPressed = false, rightPressed = false, middlePressed = false;
bool cursorHidden = false;
// Set by a key whose character is not to be typed, until the next key.
bool dropKeyText = false;

// SDL's message is copied out: giving the host back ends SDL before the report.
[[noreturn]] void StopWithSdlError() {
    static char reason[256];
    SDL_strlcpy(reason, SDL_GetError(), sizeof reason);
    StopWithError(1, "window", reason);
}

Rect PictureRect() {
    int outW = 1, outH = 1;
    SDL_GetRendererOutputSize(renderer, &outW, &outH);
    // 320 x 200 filled a 4:3 monitor, so its pixels were taller than wide.
    const long unitW = hostConfig.aspectCorrection ? 4 : 16;
    const long unitH = hostConfig.aspectCorrection ? 3 : 10;
    Rect r;
    if (outW * unitH >= outH * unitW) {
        r.h = outH;
        r.w = static_cast<int>((outH * unitW + unitH / 2) / unitH);
    } else {
        r.w = outW;
        r.h = static_cast<int>((outW * unitH + unitW / 2) / unitW);
    }
    if (r.w < 1) r.w = 1;
    if (r.h < 1) r.h = 1;
    r.x = (outW - r.w) / 2;
    r.y = (outH - r.h) / 2;
    return r;
}

// A window point to the real pixel under it, which differ on high-DPI screens.
void WindowToDrawable(int wx, int wy, double& dx, double& dy) {
    int winW = 1, winH = 1, outW = 1, outH = 1;
    SDL_GetWindowSize(window, &winW, &winH);
    SDL_GetRendererOutputSize(renderer, &outW, &outH);
    if (winW < 1) winW = 1;
    if (winH < 1) winH = 1;
    dx = (wx + 0.5) * outW / winW;
    dy = (wy + 0.5) * outH / winH;
}

void PointerToScreen(int& sx, int& sy) {
    if (!window) {
        sx = sy = 0;
        return;
    }
    double dx, dy;
    WindowToDrawable(pointerX, pointerY, dx, dy);
    const Rect r = PictureRect();
    const double fx = std::floor((dx - r.x) * kWidth / r.w);
    const double fy = std::floor((dy - r.y) * kHeight / r.h);
    sx = fx < 0 ? 0 : fx > kWidth - 1 ? kWidth - 1 : static_cast<int>(fx);
    sy = fy < 0 ? 0 : fy > kHeight - 1 ? kHeight - 1 : static_cast<int>(fy);
}

void SetCursorHidden(bool hidden) {
    if (hidden == cursorHidden) return;
    SDL_ShowCursor(hidden ? SDL_DISABLE : SDL_ENABLE);
    cursorHidden = hidden;
}

// The game draws its own pointers; the host's stays out of the picture.
void UpdateCursor() {
    double dx, dy;
    WindowToDrawable(pointerX, pointerY, dx, dy);
    const Rect r = PictureRect();
    SetCursorHidden(dx >= r.x && dx < r.x + r.w && dy >= r.y && dy < r.y + r.h);
}

// Where the pointer is when the window appears or changes under a pointer
// that has not moved, which brings no motion of its own.
void TakePointerPosition() {
    int gx = 0, gy = 0, wx = 0, wy = 0;
    SDL_GetGlobalMouseState(&gx, &gy);
    SDL_GetWindowPosition(window, &wx, &wy);
    pointerX = gx - wx;
    pointerY = gy - wy;
    UpdateCursor();
}

void DestroyScaledTexture() {
    if (scaledTexture) SDL_DestroyTexture(scaledTexture);
    scaledTexture = nullptr;
    scaledWidth = scaledHeight = 0;
}

// Whole-number blow-up at least as large as the picture, so the smooth last
// step only ever shrinks and blends no more than one pixel at each edge.
void PrepareScaledTexture(const Rect& r) {
    if (!SDL_RenderTargetSupported(renderer)) return;
    int fx = (r.w + kWidth - 1) / kWidth;
    int fy = (r.h + kHeight - 1) / kHeight;
    SDL_RendererInfo info;
    if (SDL_GetRendererInfo(renderer, &info) == 0) {
        while (fx > 1 && info.max_texture_width > 0 && fx * kWidth > info.max_texture_width) --fx;
        while (fy > 1 && info.max_texture_height > 0 && fy * kHeight > info.max_texture_height) --fy;
    }
    const int w = fx * kWidth, h = fy * kHeight;
    if (scaledTexture && w == scaledWidth && h == scaledHeight) return;
    DestroyScaledTexture();
    scaledTexture = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_TARGET, w, h);
    if (!scaledTexture) return;
    SDL_SetTextureScaleMode(scaledTexture, SDL_ScaleModeLinear);
    scaledWidth = w;
    scaledHeight = h;
}

void Redraw() {
    if (!window || !frameShown) return;
    if (SDL_GetWindowFlags(window) & (SDL_WINDOW_MINIMIZED | SDL_WINDOW_HIDDEN)) return;
    const Rect r = PictureRect();
    PrepareScaledTexture(r);
    bool viaScaled = false;
    if (scaledTexture && SDL_SetRenderTarget(renderer, scaledTexture) == 0) {
        viaScaled = SDL_RenderCopy(renderer, frameTexture, nullptr, nullptr) == 0;
        SDL_SetRenderTarget(renderer, nullptr);
    }
    SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
    SDL_RenderClear(renderer);
    const SDL_Rect dst{r.x, r.y, r.w, r.h};
    SDL_RenderCopy(renderer, viaScaled ? scaledTexture : frameTexture, nullptr, &dst);
    SDL_RenderPresent(renderer);
}

void CreateFrameTexture() {
    frameTexture = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, kWidth, kHeight);
    if (!frameTexture) StopWithSdlError();
    SDL_SetTextureScaleMode(frameTexture, SDL_ScaleModeNearest);
}

void ForgetButtons() {
    leftHeld = rightHeld = middleHeld = false;
    leftPressed = rightPressed = middlePressed = false;
}

void ToggleFullscreen() {
    const bool full = SDL_GetWindowFlags(window) & SDL_WINDOW_FULLSCREEN_DESKTOP;
    SDL_SetWindowFullscreen(window, full ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP);
}

// Scripted input takes the keyboard's place; the real keys then type nothing.
bool KeysTyped() {
    return hostConfig.inputPath == nullptr;
}

void HandleKeyDown(const SDL_KeyboardEvent& key) {
    const SDL_Keycode code = key.keysym.sym;
    const Uint16 mod = key.keysym.mod;
    if ((code == SDLK_RETURN || code == SDLK_KP_ENTER) && (mod & KMOD_ALT)) {
        if (!key.repeat) ToggleFullscreen();
        dropKeyText = true;
        return;
    }
    KeyModifiers mods;
    mods.shift = mod & KMOD_SHIFT;
    mods.ctrl = mod & KMOD_CTRL;
    mods.alt = mod & KMOD_LALT;
    mods.altGr = mod & (KMOD_RALT | KMOD_MODE);
    mods.numLock = mod & KMOD_NUM;
    const KeyBytes out = KeyToPcBytes(code, mods);
    // The host sends a key's text right after the key itself.
    dropKeyText = !out.makesText;
    if (!KeysTyped()) return;
    for (int i = 0; i < out.count; ++i) KeyboardPush(out.bytes[i]);
}

void HandleText(const char* text) {
    if (dropKeyText) {
        dropKeyText = false;
        return;
    }
    if (!KeysTyped()) return;
    uint8_t bytes[SDL_TEXTINPUTEVENT_TEXT_SIZE];
    const size_t n = Utf8ToCp437(text, bytes, sizeof bytes);
    for (size_t i = 0; i < n; ++i) KeyboardPush(bytes[i]);
}

void SetButton(Uint8 button, bool down) {
    bool* held = button == SDL_BUTTON_LEFT ? &leftHeld
                 : button == SDL_BUTTON_RIGHT ? &rightHeld
                 : button == SDL_BUTTON_MIDDLE ? &middleHeld
                                                 : nullptr;
    bool* pressed = button == SDL_BUTTON_LEFT ? &leftPressed
                    : button == SDL_BUTTON_RIGHT ? &rightPressed
                    : button == SDL_BUTTON_MIDDLE ? &middlePressed
                                                    : nullptr;
    if (!held) return;
    *held = down;
    if (down) *pressed = true;
}

void HandleWindowEvent(const SDL_WindowEvent& ev) {
    switch (ev.event) {
        case SDL_WINDOWEVENT_FOCUS_LOST:
            // Releases happen elsewhere now and would never reach us.
            ForgetButtons();
            dropKeyText = false;
            break;
        case SDL_WINDOWEVENT_LEAVE:
            SetCursorHidden(false);
            break;
        case SDL_WINDOWEVENT_SIZE_CHANGED:
        case SDL_WINDOWEVENT_MOVED:
        case SDL_WINDOWEVENT_RESTORED:
        case SDL_WINDOWEVENT_SHOWN:
        case SDL_WINDOWEVENT_FOCUS_GAINED:
            TakePointerPosition();
            Redraw();
            break;
        case SDL_WINDOWEVENT_EXPOSED:
            Redraw();
            break;
        case SDL_WINDOWEVENT_CLOSE:
            RequestQuit();
            break;
        default:
            break;
    }
}

void HandleEvent(const SDL_Event& e) {
    switch (e.type) {
        case SDL_QUIT:
            RequestQuit();
            break;
        case SDL_WINDOWEVENT:
            HandleWindowEvent(e.window);
            break;
        case SDL_KEYDOWN:
            HandleKeyDown(e.key);
            break;
        case SDL_TEXTINPUT:
            HandleText(e.text.text);
            break;
        case SDL_MOUSEMOTION:
            pointerX = e.motion.x;
            pointerY = e.motion.y;
            UpdateCursor();
            break;
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP:
            pointerX = e.button.x;
            pointerY = e.button.y;
            SetButton(e.button.button, e.type == SDL_MOUSEBUTTONDOWN);
            break;
        case SDL_RENDER_DEVICE_RESET:
            // The textures went with the device; the next frame refills them.
            DestroyScaledTexture();
            if (frameTexture) SDL_DestroyTexture(frameTexture);
            CreateFrameTexture();
            frameShown = false;
            break;
        case SDL_RENDER_TARGETS_RESET:
            Redraw();
            break;
        default:
            break;
    }
}

}  // namespace

void WindowOpen() {
    if (window) return;
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "0");
    SDL_SetHint(SDL_HINT_VIDEO_MINIMIZE_ON_FOCUS_LOSS, "0");
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) StopWithSdlError();
    videoStarted = true;
    // With no desktop SDL falls back to drivers that show nothing; only take
    // those when asked for by name.
    const char* driver = SDL_GetCurrentVideoDriver();
    if (driver && (!SDL_strcmp(driver, "offscreen") || !SDL_strcmp(driver, "dummy")) && !SDL_getenv("SDL_VIDEODRIVER"))
        StopWithError(1, "window", "no desktop to open it on (KELMO_VIDEO=none runs without a display)");
    Uint32 flags = SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI;
    if (hostConfig.startFullscreen) flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
    int scale = hostConfig.windowScale > 0 ? hostConfig.windowScale : 3;
    // A window larger than the desktop hangs off its edges; take the largest multiple that fits.
    SDL_Rect usable;
    if (SDL_GetDisplayUsableBounds(0, &usable) == 0 && usable.w > 0 && usable.h > 0)
        while (scale > 1 && (scale * 320 > usable.w || scale * 240 > usable.h)) --scale;
    window = SDL_CreateWindow("kelmo", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, scale * 320, scale * 240, flags);
    if (!window) StopWithSdlError();
    // No vsync: the game keeps its own pace and must never wait on the display.
    renderer = SDL_CreateRenderer(window, -1, 0);
    if (!renderer) StopWithSdlError();
    CreateFrameTexture();
    SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
    SDL_RenderClear(renderer);
    SDL_RenderPresent(renderer);
    SDL_StartTextInput();
    TakePointerPosition();
    ForgetButtons();
    dropKeyText = false;
    frameShown = false;
    presentPending = false;
}

void WindowClose() {
    if (videoStarted) SetCursorHidden(false);
    DestroyScaledTexture();
    if (frameTexture) SDL_DestroyTexture(frameTexture);
    frameTexture = nullptr;
    if (renderer) SDL_DestroyRenderer(renderer);
    renderer = nullptr;
    if (window) SDL_DestroyWindow(window);
    window = nullptr;
    frameShown = false;
    presentPending = false;
    if (videoStarted) {
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        // The last user of SDL also lets go of what it set up behind the video.
        if (SDL_WasInit(SDL_INIT_EVERYTHING) == 0) SDL_Quit();
    }
    videoStarted = false;
    cursorHidden = false;
}

void WindowShow(const uint8_t* pixels, const uint8_t* colourRegisters) {
    if (!window || !frameTexture) return;
    // A frame like the last one changes nothing on screen: while nothing moves
    // (a silent peer, a pointer at rest) the window costs next to nothing.
    if ((frameShown || presentPending) && std::memcmp(pixels, shownPixels, sizeof shownPixels) == 0 &&
        std::memcmp(colourRegisters, shownColours, sizeof shownColours) == 0)
        return;
    // Frames without a pause between them (a growing mark): each reaches the screen.
    WindowPresent();
    std::memcpy(shownPixels, pixels, sizeof shownPixels);
    std::memcpy(shownColours, colourRegisters, sizeof shownColours);
    presentPending = true;
}

void WindowPresent() {
    if (!presentPending || !window || !frameTexture) return;
    presentPending = false;
    Uint32 colours[256];
    for (int i = 0; i < 256; ++i) {
        const uint8_t* c = shownColours + 3 * i;
        const Uint32 r = (c[0] << 2) | (c[0] >> 4), g = (c[1] << 2) | (c[1] >> 4), b = (c[2] << 2) | (c[2] >> 4);
        colours[i] = 0xFF000000u | (r << 16) | (g << 8) | b;
    }
    void* target = nullptr;
    int pitch = 0;
    if (SDL_LockTexture(frameTexture, nullptr, &target, &pitch) != 0) return;
    for (int y = 0; y < kHeight; ++y) {
        Uint32* row = reinterpret_cast<Uint32*>(static_cast<uint8_t*>(target) + y * pitch);
        const uint8_t* src = shownPixels + y * kWidth;
        for (int x = 0; x < kWidth; ++x) row[x] = colours[src[x]];
    }
    SDL_UnlockTexture(frameTexture);
    frameShown = true;
    Redraw();
}

void WindowPumpEvents() {
    if (!window) return;
    SDL_Event e;
    while (SDL_PollEvent(&e)) HandleEvent(e);
}

void WindowWaitEvents(uint32_t milliseconds) {
    if (!window) return;
    const Uint64 deadline = SDL_GetTicks64() + milliseconds;
    for (;;) {
        const Uint64 now = SDL_GetTicks64();
        if (now >= deadline) break;
        const Uint64 left = deadline - now;
        SDL_Event e;
        if (SDL_WaitEventTimeout(&e, left > 1000 ? 1000 : static_cast<int>(left))) HandleEvent(e);
    }
    WindowPumpEvents();
}

void WindowMouse(MouseRegisters& regs) {
    switch (regs.ax) {
        case 0:
            // The window stands in for a two-button driver, there or not yet.
            regs.ax = 0xFFFF;
            regs.bx = 2;
            break;
        case 3: {
            WindowPumpEvents();
            int sx, sy;
            PointerToScreen(sx, sy);
            uint16_t buttons = 0;
            if (leftHeld || leftPressed) buttons |= 1;
            if (rightHeld || rightPressed) buttons |= 2;
            if (middleHeld || middlePressed) buttons |= 4;
            leftPressed = rightPressed = middlePressed = false;
            regs.bx = buttons;
            regs.cx = static_cast<uint16_t>(sx);
            regs.dx = static_cast<uint16_t>(sy);
            break;
        }
        default:
            break;
    }
}
