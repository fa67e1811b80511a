// The screen, keyboard and mouse of the PC as one desktop window.
#include <SDL.h>
#include <locale.h>

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <vector>

#include "platform/host.h"
#include "platform/inputs/inputs.h"
#include "platform/inputs/pointers.h"
#include "platform/line/line.h"
#include "platform/menu/menu.h"
#include "platform/moments.h"
#include "platform/platform.h"
#include "platform/screen/displays.h"
#include "platform/screen/gamepad.h"
#include "platform/screen/keymap.h"
#include "platform/screen/picture_scaler.h"
#include "platform/screen/screen.h"
#include "platform/record/recorder.h"
#include "platform/start/host_config.h"
#include "standing/standing.h"

// The icon is drawn from the game's art at build time, when the build has its tool.
#if __has_include("window_icon.inc")
#include "window_icon.inc"
#define KELMO_HAS_WINDOW_ICON 1
#endif

namespace {

constexpr int kWidth = kPictureWidth;
constexpr int kHeight = kPictureHeight;

SDL_Window* window = nullptr;  // the desktop window, while one is open (WindowOpen/WindowClose)
bool videoStarted = false;     // SDL's video is up, from WindowOpen to WindowClose
bool frameShown = false;       // a frame has been taken into shownPixels and drawn (or is due to be)
// The last frame taken, and whether it still has to reach the screen: that
// happens in the pause after the next byte, so the display's work costs the
// pace nothing. Exposure and resizing draw it again from here.
uint8_t shownPixels[kWidth * kHeight];
uint8_t shownColours[768];
bool presentPending = false;  // shownPixels waits for the next pause to reach the screen; WindowShow sets it
// When the frame on screen went there (CLOCK_MONOTONIC), and one refresh of the window's display in
// nanoseconds (1/60 s where the display does not say): no frame replaces another sooner. WindowPresent
// writes the first, WindowOpen and a move to another display the second.
timespec presentedAt{0, 0};
long refreshNanos = kNanosPerSecond / 60;
bool presentAtOnce = false;  // WindowHold waited for the refresh: the frame taken next goes on screen as it is taken

using Rect = PictureRect;

// The picture is drawn by hand into the window's own surface (shared memory
// under X11): no OpenGL, which software rendering makes cost far more than this.
// What follows is fixed for one surface size, and made again when it changes.
int drawableW = 0, drawableH = 0;  // size of the surface the tables are for, real pixels; 0 before the first
Rect picture{0, 0, 1, 1};          // where the picture sits in that surface
std::vector<ScaleStep> columnSteps;  // one per real column of the picture
std::vector<ScaleStep> rowSteps;     // one per real row of the picture
std::vector<uint32_t> scratchRows;   // two source rows blown up across, for DrawPicture
// Stands in for the window surface when its pixels are not 32 bits with 8-bit
// channels, which the drawing needs; blitted (and converted) onto it. Picture-sized.
SDL_Surface* shadow = nullptr;
// The pixels that were last painted whole, bars and all: a surface made anew
// holds nothing yet, so the next drawing paints it whole. Written by Redraw.
void* paintedPixels = nullptr;
// The frame the surface shows, when it shows one (drawnValid): a new frame is
// drawn only where it differs from it, as a moving pointer changes a small box.
uint8_t drawnPixels[kWidth * kHeight];
uint8_t drawnColours[768];
bool drawnValid = false;  // drawnPixels and drawnColours hold what the surface shows; false after a new surface

// The host pointer in window coordinates, as last seen.
int pointerX = 0, pointerY = 0;
bool leftHeld = false, rightHeld = false, middleHeld = false;  // the buttons down, as the events said
// A press since the last status call: a click quicker than a frame still counts once.
bool leftPressed = false, rightPressed = false, middlePressed = false;
// The gamepad leads the pointer, at padX, padY in the picture (0 .. under 320 and 200), from its first
// move until the mouse moves; written by MovePointerByPad and the mouse's events.
bool padLeads = false;
double padX = 0, padY = 0;
bool padLeft = false, padRight = false;  // the left or right button is held by a controller's A or B
timespec lastPump{0, 0};                 // when the pointer last took the controllers' travel; 0 before the first
bool cursorHidden = false;  // the system cursor is hidden over the picture, where the game draws its own
// Set by a key whose character is not to be typed, until the next key.
bool dropKeyText = false;
// The title shown: "kelmo - ", where the game stands and what the cable does ("kelmo: " and the replay's
// name in a replay), in ASCII, which the window's title takes in any locale; composed each pump, set only
// when it changes.
char shownTitle[640];
// The start screen's keys (WindowTakeKeys): a ring of those not yet taken, keyHead the oldest, keyCount how many.
bool keysTaken = false;
HostKeyPress waitingKeys[64];
int keyHead = 0, keyCount = 0;
// The marks between the title's parts: UTF-8 where the character type can carry it to the window
// system, else plain ASCII. Written by WindowNameClass, before any thread runs.
struct TitleMarks {
    const char* dash;     // after the program's name
    const char* between;  // between the other parts
    bool utf8;            // the title is set under the UTF-8 character type
};
TitleMarks titleMarks{" - ", " - ", false};
constexpr const char* kUtf8Type = "C.UTF-8";
// What the title keeps of the game between pumps, so it can say a game was just won. Written by UpdateTitle.
StandingMemory standingMemory;
// Space between two windows side by side, for their frames.
constexpr int kSideGap = 16;

// SDL's message is copied out: giving the host back ends SDL before the report.
[[noreturn]] void StopWithSdlError() {
    static char reason[256];
    SDL_strlcpy(reason, SDL_GetError(), sizeof reason);
    StopWithError(1, "window", reason);
}

bool DirectlyDrawable(const SDL_PixelFormat* f) {
    return f->BytesPerPixel == 4 && f->Rloss == 0 && f->Gloss == 0 && f->Bloss == 0;
}

// The window's surface, with the tables made for its size. SDL makes the
// surface anew after every resize, so it is asked for each time.
SDL_Surface* WindowSurface() {
    SDL_Surface* s = SDL_GetWindowSurface(window);
    if (!s) return nullptr;
    if (s->w == drawableW && s->h == drawableH) return s;
    drawableW = s->w;
    drawableH = s->h;
    picture = FitPicture(drawableW, drawableH, hostConfig.aspectCorrection);
    columnSteps.resize(picture.w);
    rowSteps.resize(picture.h);
    MapAxis(kWidth, picture.w, columnSteps.data());
    MapAxis(kHeight, picture.h, rowSteps.data());
    scratchRows.resize(2 * static_cast<size_t>(picture.w));
    if (shadow) SDL_FreeSurface(shadow);
    shadow = nullptr;
    if (!DirectlyDrawable(s->format))
        shadow = SDL_CreateRGBSurfaceWithFormat(0, picture.w, picture.h, 32, SDL_PIXELFORMAT_RGB888);
    paintedPixels = nullptr;
    drawnValid = false;
    return s;
}

Rect PictureInWindow() {
    WindowSurface();
    return picture;
}

// A window point to the real pixel under it, which differ on high-DPI screens.
void WindowToDrawable(int wx, int wy, double& dx, double& dy) {
    int winW = 1, winH = 1;
    SDL_GetWindowSize(window, &winW, &winH);
    if (winW < 1) winW = 1;
    if (winH < 1) winH = 1;
    const int outW = drawableW > 0 ? drawableW : winW, outH = drawableH > 0 ? drawableH : winH;
    dx = (wx + 0.5) * outW / winW;
    dy = (wy + 0.5) * outH / winH;
}

void PointerToScreen(int& sx, int& sy) {
    if (!window) {
        sx = sy = 0;
        return;
    }
    if (padLeads) {
        sx = static_cast<int>(padX);
        sy = static_cast<int>(padY);
        return;
    }
    const Rect r = PictureInWindow();
    double dx, dy;
    WindowToDrawable(pointerX, pointerY, dx, dy);
    sx = SourcePixelAt(dx, r.x, r.w, kWidth);
    sy = SourcePixelAt(dy, r.y, r.h, kHeight);
}

void SetCursorHidden(bool hidden) {
    if (hidden == cursorHidden) return;
    SDL_ShowCursor(hidden ? SDL_DISABLE : SDL_ENABLE);
    cursorHidden = hidden;
}

// The game draws its own pointers; the host's stays out of the picture.
void UpdateCursor() {
    const Rect r = PictureInWindow();
    double dx, dy;
    WindowToDrawable(pointerX, pointerY, dx, dy);
    SetCursorHidden(dx >= r.x && dx < r.x + r.w && dy >= r.y && dy < r.y + r.h);
}

// The window point over the centre of the gamepad's picture pixel, as the mouse's would be there.
void PlacePointerAtPad() {
    const Rect r = PictureInWindow();
    int winW = 1, winH = 1;
    SDL_GetWindowSize(window, &winW, &winH);
    const int outW = drawableW > 0 ? drawableW : winW, outH = drawableH > 0 ? drawableH : winH;
    const double dx = r.x + (static_cast<int>(padX) + 0.5) * r.w / kWidth;
    const double dy = r.y + (static_cast<int>(padY) + 0.5) * r.h / kHeight;
    pointerX = static_cast<int>(dx * winW / outW);
    pointerY = static_cast<int>(dy * winH / outH);
}

// Where the pointer is when the window appears or changes under a pointer
// that has not moved, which brings no motion of its own.
void TakePointerPosition() {
    if (padLeads) {
        PlacePointerAtPad();
        return;
    }
    int gx = 0, gy = 0, wx = 0, wy = 0;
    SDL_GetGlobalMouseState(&gx, &gy);
    SDL_GetWindowPosition(window, &wx, &wy);
    pointerX = gx - wx;
    pointerY = gy - wy;
    UpdateCursor();
}

// The colour registers' six bits widened to eight, as the surface holds colours.
void MapColours(const SDL_PixelFormat* format, uint32_t colours[256]) {
    for (int i = 0; i < 256; ++i) {
        const uint8_t* c = shownColours + 3 * i;
        colours[i] = SDL_MapRGB(format, static_cast<Uint8>((c[0] << 2) | (c[0] >> 4)),
                                static_cast<Uint8>((c[1] << 2) | (c[1] >> 4)),
                                static_cast<Uint8>((c[2] << 2) | (c[2] >> 4)));
    }
}

// Draws a box of the picture (real pixels, picture coordinates) into a surface
// whose pixels are 32 bits with 8-bit channels.
void DrawBox(SDL_Surface* s, int atX, int atY, const Rect& box) {
    uint32_t colours[256];
    MapColours(s->format, colours);
    if (SDL_MUSTLOCK(s) && SDL_LockSurface(s) != 0) return;
    uint8_t* target = static_cast<uint8_t*>(s->pixels) + atY * s->pitch + atX * 4;
    DrawPicture(shownPixels, colours, columnSteps.data(), rowSteps.data(), box, scratchRows.data(), target, s->pitch);
    if (SDL_MUSTLOCK(s)) SDL_UnlockSurface(s);
}

// Draws the last frame; `whole` also paints the bars and puts all of the window
// on screen, as an exposure or a new size needs. Otherwise only what changed
// since the frame drawn before goes.
void Redraw(bool whole) {
    if (!window) return;
    if (SDL_GetWindowFlags(window) & (SDL_WINDOW_MINIMIZED | SDL_WINDOW_HIDDEN)) return;
    SDL_Surface* s = WindowSurface();
    if (!s) return;
    if (s->pixels != paintedPixels || !frameShown || !drawnValid ||
        std::memcmp(shownColours, drawnColours, sizeof shownColours) != 0)
        whole = true;
    Rect box{0, 0, picture.w, picture.h};
    if (!whole) {
        Rect changed;
        if (!ChangedSourceBox(drawnPixels, shownPixels, changed)) return;
        box = RealBox(changed, columnSteps.data(), picture.w, rowSteps.data(), picture.h);
    }
    if (whole) SDL_FillRect(s, nullptr, SDL_MapRGB(s->format, 0, 0, 0));
    SDL_Rect dst{picture.x + box.x, picture.y + box.y, box.w, box.h};
    if (frameShown && box.w > 0 && box.h > 0) {
        if (shadow) {
            DrawBox(shadow, 0, 0, box);
            SDL_Rect from{box.x, box.y, box.w, box.h}, to = dst;
            SDL_BlitSurface(shadow, &from, s, &to);
        } else if (DirectlyDrawable(s->format)) {
            DrawBox(s, picture.x, picture.y, box);
        }
    }
    if (frameShown) {
        std::memcpy(drawnPixels, shownPixels, sizeof drawnPixels);
        std::memcpy(drawnColours, shownColours, sizeof drawnColours);
        drawnValid = true;
    }
    if (whole) {
        paintedPixels = s->pixels;
        SDL_UpdateWindowSurface(window);
    } else if (box.w > 0 && box.h > 0) {
        SDL_UpdateWindowSurfaceRects(window, &dst, 1);
    }
}

void ForgetSurface() {
    if (shadow) SDL_FreeSurface(shadow);
    shadow = nullptr;
    paintedPixels = nullptr;
    drawnValid = false;
    drawableW = drawableH = 0;
    picture = Rect{0, 0, 1, 1};
    // Given back, so a closed window holds nothing.
    std::vector<ScaleStep>().swap(columnSteps);
    std::vector<ScaleStep>().swap(rowSteps);
    std::vector<uint32_t>().swap(scratchRows);
}

// The refresh of the display the window is on; SDL says 0 where it does not know.
void TakeRefresh() {
    SDL_DisplayMode mode;
    const int display = SDL_GetWindowDisplayIndex(window);
    const bool known = display >= 0 && SDL_GetCurrentDisplayMode(display, &mode) == 0 && mode.refresh_rate > 0;
    refreshNanos = kNanosPerSecond / (known ? mode.refresh_rate : 60);
}

void UpdateTitle() {
    char title[sizeof shownTitle], words[128], line[sizeof shownTitle - sizeof words - 16];
    LineDescribe(line, sizeof line);
    GameStanding now;
    LookAtStanding(now);
    StandingFollow(now, standingMemory);
    // A replay is nobody's game to play: its title names the recording alone.
    if (RecorderReplaying()) words[0] = '\0';
    else StandingWords(now, standingMemory, titleMarks.between, words, sizeof words);
    if (RecorderReplaying() && line[0]) std::snprintf(title, sizeof title, "kelmo: %s", line);
    else if (words[0] && line[0])
        std::snprintf(title, sizeof title, "kelmo%s%s%s%s", titleMarks.dash, words, titleMarks.between, line);
    else if (words[0] || line[0]) std::snprintf(title, sizeof title, "kelmo%s%s", titleMarks.dash, words[0] ? words : line);
    else std::snprintf(title, sizeof title, "kelmo");
    if (!std::strcmp(title, shownTitle)) return;
    std::memcpy(shownTitle, title, sizeof shownTitle);
    // Only around the title: SDL's keyboard under X reads past a buffer when the whole program runs under a
    // UTF-8 character type. C and C.UTF-8 read every byte the other threads look at alike.
    if (titleMarks.utf8) setlocale(LC_CTYPE, kUtf8Type);
    SDL_SetWindowTitle(window, shownTitle);
    if (titleMarks.utf8) setlocale(LC_CTYPE, "C");
}

void SetIcon() {
#ifdef KELMO_HAS_WINDOW_ICON
    SDL_Surface* icon = SDL_CreateRGBSurfaceWithFormatFrom(const_cast<unsigned char*>(kWindowIconRgba), kWindowIconSize,
                                                           kWindowIconSize, 32, 4 * kWindowIconSize,
                                                           SDL_PIXELFORMAT_RGBA32);
    if (!icon) return;
    SDL_SetWindowIcon(window, icon);
    SDL_FreeSurface(icon);
#endif
}

void ForgetButtons() {
    padLeft = padRight = false;
    leftHeld = rightHeld = middleHeld = false;
    leftPressed = rightPressed = middlePressed = false;
}

void ToggleFullscreen() {
    const bool full = SDL_GetWindowFlags(window) & SDL_WINDOW_FULLSCREEN_DESKTOP;
    SDL_SetWindowFullscreen(window, full ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP);
}

// Scripted input takes the keyboard's place; the real keys then type nothing.
bool KeysTyped() {
    return inputBinding == InputBinding::Window;
}

void QueueKey(HostKey key, uint8_t character) {
    if (keyCount == static_cast<int>(std::size(waitingKeys))) return;
    waitingKeys[(keyHead + keyCount++) % std::size(waitingKeys)] = HostKeyPress{key, character};
}

// A key of the start screen's; the characters come as text, after it.
void QueueHostKey(SDL_Keycode code, Uint16 mod) {
    const bool ctrl = mod & KMOD_CTRL, shift = mod & KMOD_SHIFT;
    switch (code) {
        case SDLK_UP: QueueKey(HostKey::Up, 0); break;
        case SDLK_DOWN: QueueKey(HostKey::Down, 0); break;
        case SDLK_LEFT: QueueKey(HostKey::Left, 0); break;
        case SDLK_RIGHT: QueueKey(HostKey::Right, 0); break;
        case SDLK_TAB: QueueKey(shift ? HostKey::BackTab : HostKey::Tab, 0); break;
        case SDLK_RETURN:
        case SDLK_KP_ENTER: QueueKey(HostKey::Enter, 0); break;
        case SDLK_ESCAPE:
        case SDLK_AC_BACK: QueueKey(HostKey::Escape, 0); break;
        case SDLK_BACKSPACE: QueueKey(HostKey::Backspace, 0); break;
        case SDLK_DELETE: QueueKey(HostKey::Delete, 0); break;
        case SDLK_HOME: QueueKey(HostKey::Home, 0); break;
        case SDLK_END: QueueKey(HostKey::End, 0); break;
        case SDLK_INSERT:
            if (shift) QueueKey(HostKey::Paste, 0);
            else if (ctrl) QueueKey(HostKey::Copy, 0);
            break;
        case SDLK_PASTE: QueueKey(HostKey::Paste, 0); break;
        case SDLK_COPY: QueueKey(HostKey::Copy, 0); break;
        case SDLK_v: if (ctrl) QueueKey(HostKey::Paste, 0); break;
        case SDLK_c: if (ctrl) QueueKey(HostKey::Copy, 0); break;
        default: break;
    }
    // With Ctrl the key types nothing here, whatever text the system still sends.
    dropKeyText = ctrl;
}

void HandleKeyDown(const SDL_KeyboardEvent& key) {
    const SDL_Keycode code = key.keysym.sym;
    const Uint16 mod = key.keysym.mod;
    if ((code == SDLK_RETURN || code == SDLK_KP_ENTER) && (mod & KMOD_ALT)) {
        if (!key.repeat) ToggleFullscreen();
        dropKeyText = true;
        return;
    }
    if (keysTaken) {
        QueueHostKey(code, mod);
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
    if (!KeysTyped() && !keysTaken) return;
    uint8_t bytes[SDL_TEXTINPUTEVENT_TEXT_SIZE];
    const size_t n = Utf8ToCp437(text, bytes, sizeof bytes);
    for (size_t i = 0; i < n; ++i) {
        if (!keysTaken) KeyboardPush(bytes[i]);
        else if (bytes[i] >= 32) QueueKey(HostKey::Character, bytes[i]);
    }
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

// The start screen takes the d-pad, A, B and Start as its keys; the pointer keeps the stick.
void QueuePadKey(PadButton button) {
    switch (button) {
        case PadButton::Up: QueueKey(HostKey::Up, 0); break;
        case PadButton::Down: QueueKey(HostKey::Down, 0); break;
        case PadButton::Left: QueueKey(HostKey::Left, 0); break;
        case PadButton::Right: QueueKey(HostKey::Right, 0); break;
        case PadButton::A:
        case PadButton::Start: QueueKey(HostKey::Enter, 0); break;
        case PadButton::B: QueueKey(HostKey::Escape, 0); break;
        case PadButton::None:
        case PadButton::Gone: break;
    }
}

void HandlePad(const PadPress& press) {
    if (press.button == PadButton::Gone) {
        // What a controller held goes with it; the pointer stays where it was.
        if (padLeft) SetButton(SDL_BUTTON_LEFT, false);
        if (padRight) SetButton(SDL_BUTTON_RIGHT, false);
        padLeft = padRight = false;
        return;
    }
    if (keysTaken) {
        if (press.down) QueuePadKey(press.button);
        return;
    }
    // A window whose game a script or the computer plays takes no buttons from the player.
    if (!KeysTyped()) return;
    switch (press.button) {
        case PadButton::A:
            padLeft = press.down;
            SetButton(SDL_BUTTON_LEFT, press.down);
            break;
        case PadButton::B:
            padRight = press.down;
            SetButton(SDL_BUTTON_RIGHT, press.down);
            break;
        case PadButton::Start:
            if (press.down) MenuAskFromGame();
            break;
        default:
            break;  // the d-pad moves the pointer, at the pump
    }
}

// The controllers' travel since the last pump, paced by the time between them.
void MovePointerByPad() {
    const timespec now = MonotonicNow();
    const bool first = lastPump.tv_sec == 0 && lastPump.tv_nsec == 0;
    const double seconds = first ? 0 : NanosecondsBetween(lastPump, now) / 1e9;
    lastPump = now;
    const PadTravel travel = GamepadTravel(seconds, !keysTaken);
    if (travel.dx == 0 && travel.dy == 0) return;
    if (!padLeads) {
        int sx, sy;
        PointerToScreen(sx, sy);
        padX = sx + 0.5;
        padY = sy + 0.5;
        padLeads = true;
    }
    TravelWithin(padX, padY, travel);
    PlacePointerAtPad();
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
#if SDL_VERSION_ATLEAST(2, 0, 18)
        case SDL_WINDOWEVENT_DISPLAY_CHANGED:
            TakeRefresh();
            break;
#endif
        case SDL_WINDOWEVENT_SIZE_CHANGED:
        case SDL_WINDOWEVENT_MOVED:
        case SDL_WINDOWEVENT_RESTORED:
        case SDL_WINDOWEVENT_SHOWN:
        case SDL_WINDOWEVENT_FOCUS_GAINED:
            TakePointerPosition();
            Redraw(true);
            break;
        case SDL_WINDOWEVENT_EXPOSED:
            Redraw(true);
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
            padLeads = false;  // the mouse wins from then on
            pointerX = e.motion.x;
            pointerY = e.motion.y;
            UpdateCursor();
            break;
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP:
            padLeads = false;
            pointerX = e.button.x;
            pointerY = e.button.y;
            SetButton(e.button.button, e.type == SDL_MOUSEBUTTONDOWN);
            break;
        default: {
            PadPress press;
            if (GamepadEvent(e, press)) HandlePad(press);
            break;
        }
    }
}

bool Seen() {
    return !(SDL_GetWindowFlags(window) & (SDL_WINDOW_MINIMIZED | SDL_WINDOW_HIDDEN));
}

bool SameAsShown(const uint8_t* pixels, const uint8_t* colourRegisters) {
    return (frameShown || presentPending) && std::memcmp(pixels, shownPixels, sizeof shownPixels) == 0 &&
           std::memcmp(colourRegisters, shownColours, sizeof shownColours) == 0;
}

// Until the frame on screen has been there a refresh, answering events; whether there was time to wait.
bool WaitForRefresh() {
    const timespec due = Later(presentedAt, refreshNanos);
    if (!Earlier(MonotonicNow(), due)) return false;
    for (;;) {
        const long left = NanosecondsBetween(MonotonicNow(), due);
        if (left <= 0) return true;
        // SDL waits in whole milliseconds; the rest is slept to the nanosecond.
        SDL_Event e;
        if (left < 1000000) clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &due, nullptr);
        else if (SDL_WaitEventTimeout(&e, static_cast<int>(left / 1000000))) HandleEvent(e);
    }
}

}  // namespace

void WindowOpen() {
    if (window) return;
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    SDL_SetHint(SDL_HINT_VIDEO_MINIMIZE_ON_FOCUS_LOSS, "0");
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) StopWithSdlError();
    videoStarted = true;
    GamepadsStart();
    padLeads = false;
    lastPump = timespec{0, 0};
    // With no desktop SDL falls back to drivers that show nothing; only take
    // those when asked for by name.
    const char* driver = SDL_GetCurrentVideoDriver();
    if (driver && (!SDL_strcmp(driver, "offscreen") || !SDL_strcmp(driver, "dummy")) && !SDL_getenv("SDL_VIDEODRIVER"))
        StopWithError(1, "window", "no desktop to open it on (KELMO_VIDEO=none runs without a display)");
    // Where the driver has a surface of its own (MIT-SHM under X11) it goes to the
    // screen as it is; SDL's default would put it through a GL texture, which
    // software OpenGL draws at a tenth of a core or more. Other drivers keep that.
    if (driver && (!SDL_strcmp(driver, "x11") || !SDL_strcmp(driver, "offscreen")))
        SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    Uint32 flags = SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI;
    if (hostConfig.startFullscreen) flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
    int scale = hostConfig.windowScale > 0 ? hostConfig.windowScale : 3;
    // A window larger than the desktop hangs off its edges; take the largest multiple that fits.
    // One of two side by side has half of it, with room between them for their frames.
    const bool beside = hostConfig.windowSide != WindowSide::Anywhere;
    SDL_Rect usable{0, 0, 0, 0};
    const bool known = SDL_GetDisplayUsableBounds(0, &usable) == 0 && usable.w > 0 && usable.h > 0;
    const int room = beside ? (usable.w - 3 * kSideGap) / 2 : usable.w;
    if (known)
        while (scale > 1 && (scale * 320 > room || scale * 240 > usable.h)) --scale;
    int x = SDL_WINDOWPOS_CENTERED, y = SDL_WINDOWPOS_CENTERED;
    if (beside && known) {
        const int middle = usable.x + usable.w / 2;
        x = hostConfig.windowSide == WindowSide::Left ? middle - kSideGap / 2 - scale * 320 : middle + kSideGap / 2;
        y = usable.y + (usable.h - scale * 240) / 2;
    } else if (hostConfig.windowPlaced) {
        // Where the run before it left its window, kept on the desktop.
        x = hostConfig.windowX;
        y = hostConfig.windowY;
        if (known) {
            x = std::max(usable.x, std::min(x, usable.x + usable.w - scale * 320));
            y = std::max(usable.y, std::min(y, usable.y + usable.h - scale * 240));
        }
    }
    shownTitle[0] = '\0';
    standingMemory = StandingMemory{};
    window = SDL_CreateWindow("kelmo", x, y, scale * 320, scale * 240, flags);
    if (!window) StopWithSdlError();
    SetIcon();
    UpdateTitle();
    // No renderer, hence no vsync: the game keeps its own pace and never waits on the display.
    if (!WindowSurface()) StopWithSdlError();
    frameShown = false;
    presentPending = false;
    presentAtOnce = false;
    presentedAt = timespec{0, 0};
    TakeRefresh();
    Redraw(true);
    SDL_StartTextInput();
    TakePointerPosition();
    ForgetButtons();
    dropKeyText = false;
}

void WindowClose() {
    if (videoStarted) SetCursorHidden(false);
    ForgetSurface();
    if (window) SDL_DestroyWindow(window);
    window = nullptr;
    frameShown = false;
    presentPending = false;
    if (videoStarted) {
        GamepadsStop();
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        // The last user of SDL also lets go of what it set up behind the video.
        if (SDL_WasInit(SDL_INIT_EVERYTHING) == 0) SDL_Quit();
    }
    videoStarted = false;
    cursorHidden = false;
}

void WindowHold(const uint8_t* pixels, const uint8_t* colourRegisters) {
    if (!window || SameAsShown(pixels, colourRegisters) || !Seen()) return;
    // Frames without a pause between them (a growing mark): the one waiting goes on screen first.
    if (presentPending) {
        WaitForRefresh();
        WindowPresent();
    }
    presentAtOnce = WaitForRefresh();
}

void WindowShow(const uint8_t* pixels, const uint8_t* colourRegisters) {
    if (!window) return;
    // A frame like the last one changes nothing on screen: while nothing moves
    // (a silent peer, a pointer at rest) the window costs next to nothing.
    if (SameAsShown(pixels, colourRegisters)) return;
    // One still waiting (it came while the window was not seen) is not skipped.
    WindowPresent();
    std::memcpy(shownPixels, pixels, sizeof shownPixels);
    std::memcpy(shownColours, colourRegisters, sizeof shownColours);
    presentPending = true;
    // It waited for its refresh already; the pause would come too late for the next.
    if (presentAtOnce) WindowPresent();
    presentAtOnce = false;
}

void WindowPresent() {
    if (!presentPending || !window) return;
    presentPending = false;
    frameShown = true;
    Redraw(false);
    presentedAt = MonotonicNow();
}

bool WindowPlace(int& x, int& y) {
    if (!window || (SDL_GetWindowFlags(window) & SDL_WINDOW_FULLSCREEN_DESKTOP)) return false;
    int top = 0, left = 0, bottom = 0, right = 0;
    x = y = 0;
    SDL_GetWindowPosition(window, &x, &y);
    // A window is placed by its frame's corner, and SDL says where its inside is.
    if (SDL_GetWindowBordersSize(window, &top, &left, &bottom, &right) == 0) {
        x -= left;
        y -= top;
    }
    return true;
}

void WindowNameClass() {
    // SDL 2 under X11 takes the class from this variable alone, else from the program's file name; a hint
    // would not reach it, and once threads run no variable may be set.
    setenv("SDL_VIDEO_X11_WMCLASS", "kelmo", 0);
    // Xlib turns a title into the window's UTF-8 name only under a UTF-8 character type, which the C
    // locale a program starts in is not; SetTitle takes one for that call alone.
    if (const locale_t utf8 = newlocale(LC_CTYPE_MASK, kUtf8Type, nullptr)) {
        freelocale(utf8);
        titleMarks = {" \u2014 ", " \u00b7 ", true};
    }
}

void WindowPumpEvents() {
    if (!window) return;
    SDL_Event e;
    while (SDL_PollEvent(&e)) HandleEvent(e);
    MovePointerByPad();
    UpdateTitle();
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

PointerSample WindowPointer() {
    WindowPumpEvents();
    int sx, sy;
    PointerToScreen(sx, sy);
    uint16_t buttons = 0;
    if (leftHeld || leftPressed) buttons |= 1;
    if (rightHeld || rightPressed) buttons |= 2;
    if (middleHeld || middlePressed) buttons |= 4;
    leftPressed = rightPressed = middlePressed = false;
    return PointerSample{static_cast<uint16_t>(sx), static_cast<uint16_t>(sy), buttons};
}

void WindowTakeKeys(bool take) {
    keysTaken = take;
    keyHead = keyCount = 0;
}

bool WindowNextKey(HostKeyPress& press) {
    WindowPumpEvents();
    if (keyCount == 0) return false;
    press = waitingKeys[keyHead];
    keyHead = (keyHead + 1) % static_cast<int>(std::size(waitingKeys));
    --keyCount;
    return true;
}

bool WindowClipboardRead(char* out, size_t size) {
    if (size) out[0] = '\0';
    if (!window || !size || !SDL_HasClipboardText()) return false;
    char* text = SDL_GetClipboardText();
    if (!text) return false;
    SDL_strlcpy(out, text, size);
    SDL_free(text);
    return out[0] != '\0';
}

bool WindowClipboardWrite(const char* text) {
    return window && SDL_SetClipboardText(text) == 0;
}
