// The game controllers beside the window: opened as they come, closed as they go, and how far they move the pointer.
#include "platform/screen/gamepad.h"

#include <SDL.h>

#include <algorithm>
#include <cmath>

#include "platform/screen/picture_scaler.h"

namespace {

// Turns SDL's controller events into button presses, and the polled state of sticks and d-pads
// into pointer travel in picture pixels. GamepadEvent keeps the list of open controllers in step
// with what is plugged in; GamepadTravel goes through that list and adds the d-pads' travel to the
// strongest stick's. A controller gets into the list only through an added event, so GamepadsStart
// has to succeed and events have to reach GamepadEvent before any travel comes out. GamepadsStop
// empties the list again.
constexpr int kMostPads = 8;  // more at once are not opened
// The controllers open, in the order they came; padCount of them. Written by GamepadEvent and GamepadsStop.
SDL_GameController* pads[kMostPads];
// Slot i belongs to pads[i]; the two arrays have to be changed together. Button and removed events
// name a controller by this id.
SDL_JoystickID padIds[kMostPads];
int padCount = 0;
bool padsStarted = false;  // SDL's game controllers are up, from GamepadsStart to GamepadsStop
// How long a d-pad direction has been held without a break, seconds; GamepadTravel writes it.
double padHeld = 0;

// SDL's range is lopsided: -32768 / 32767 is just beyond -1, and the clamp brings it back.
double Axis(int value) {
    return std::clamp(value / 32767.0, -1.0, 1.0);
}

int PadIndex(SDL_JoystickID id) {
    for (int i = 0; i < padCount; ++i)
        if (padIds[i] == id) return i;
    return -1;
}

void OpenPad(int deviceIndex) {
    // A controller announced twice keeps its one slot: SDL counts opens, and ClosePad closes once.
    if (padCount == kMostPads || PadIndex(SDL_JoystickGetDeviceInstanceID(deviceIndex)) >= 0) return;
    SDL_GameController* pad = SDL_GameControllerOpen(deviceIndex);
    if (!pad) return;
    pads[padCount] = pad;
    // The device index shifts as devices come and go; the instance id stays with the controller
    // while it is connected.
    padIds[padCount] = SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(pad));
    ++padCount;
}

bool ClosePad(SDL_JoystickID id) {
    const int i = PadIndex(id);
    if (i < 0) return false;
    SDL_GameControllerClose(pads[i]);
    // The later slots move down by one, keeping the order: with three open and i = 1, slot 2 goes
    // to slot 1. Copying forward suits this overlap, as the target starts before the source.
    std::copy(pads + i + 1, pads + padCount, pads + i);
    std::copy(padIds + i + 1, padIds + padCount, padIds + i);
    --padCount;
    return true;
}

PadButton ButtonOf(Uint8 button) {
    switch (button) {
        case SDL_CONTROLLER_BUTTON_A: return PadButton::A;
        case SDL_CONTROLLER_BUTTON_B: return PadButton::B;
        case SDL_CONTROLLER_BUTTON_START: return PadButton::Start;
        case SDL_CONTROLLER_BUTTON_DPAD_UP: return PadButton::Up;
        case SDL_CONTROLLER_BUTTON_DPAD_DOWN: return PadButton::Down;
        case SDL_CONTROLLER_BUTTON_DPAD_LEFT: return PadButton::Left;
        case SDL_CONTROLLER_BUTTON_DPAD_RIGHT: return PadButton::Right;
        default: return PadButton::None;
    }
}

}  // namespace

PadTravel StickTravel(int axisX, int axisY, double seconds) {
    const double x = Axis(axisX), y = Axis(axisY);
    const double push = std::hypot(x, y);
    // Past this line push is above 0.2, so the divisions by it below cannot meet zero.
    if (push <= kStickDeadZone) return PadTravel{0, 0};
    // A stick in a corner can have a push above 1, hence the cut. A push of 0.6 gives 0.5 here,
    // squared 0.25, so 80 pixels a second.
    const double beyond = std::min(1.0, (push - kStickDeadZone) / (1 - kStickDeadZone));
    const double distance = kStickFastest * beyond * beyond * std::clamp(seconds, 0.0, kLongestStep);
    // Dividing by push leaves the direction alone, so the pace is the same whichever way the stick
    // points.
    return PadTravel{distance * x / push, distance * y / push};
}

// Rises in a straight line: held 0.25 s, the ramp is 0.5 and the pace 60 + 260 * 0.5 = 190.
double PadPace(double heldSeconds) {
    const double ramp = std::clamp(heldSeconds / kPadRampSeconds, 0.0, 1.0);
    return kPadSlowest + (kPadFastest - kPadSlowest) * ramp;
}

void TravelWithin(double& x, double& y, PadTravel travel) {
    // The upper bound is the largest double below the width, so cutting the coordinate to a whole
    // number still gives a column inside the picture.
    x = std::clamp(x + travel.dx, 0.0, std::nextafter(static_cast<double>(kPictureWidth), 0.0));
    y = std::clamp(y + travel.dy, 0.0, std::nextafter(static_cast<double>(kPictureHeight), 0.0));
}

void GamepadsStart() {
    if (padsStarted) return;
    padsStarted = SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) == 0;
    padCount = 0;
    padHeld = 0;
}

void GamepadsStop() {
    while (padCount > 0) ClosePad(padIds[padCount - 1]);
    // Comes after the controllers are closed, while the subsystem they belong to is still up.
    if (padsStarted) SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
    padsStarted = false;
}

bool GamepadEvent(const SDL_Event& e, PadPress& press) {
    switch (e.type) {
        case SDL_CONTROLLERDEVICEADDED:
            // Here which is a device index; in the removed and button events it is an instance id.
            OpenPad(e.cdevice.which);
            return false;
        case SDL_CONTROLLERDEVICEREMOVED:
            // One that was never opened, such as a ninth, held nothing, so no Gone is reported for
            // it.
            if (!ClosePad(e.cdevice.which)) return false;
            press = PadPress{PadButton::Gone, false};
            return true;
        case SDL_CONTROLLERBUTTONDOWN:
        case SDL_CONTROLLERBUTTONUP:
            if (PadIndex(e.cbutton.which) < 0) return false;
            press = PadPress{ButtonOf(e.cbutton.button), e.type == SDL_CONTROLLERBUTTONDOWN};
            return press.button != PadButton::None;
        default:
            return false;
    }
}

PadTravel GamepadTravel(double seconds, bool padMoves) {
    PadTravel stick{0, 0};
    int left = 0, right = 0, up = 0, down = 0;
    for (int i = 0; i < padCount; ++i) {
        // The stick pushed furthest leads; two players' sticks do not add up.
        const PadTravel t = StickTravel(SDL_GameControllerGetAxis(pads[i], SDL_CONTROLLER_AXIS_LEFTX),
                                        SDL_GameControllerGetAxis(pads[i], SDL_CONTROLLER_AXIS_LEFTY), seconds);
        if (std::hypot(t.dx, t.dy) > std::hypot(stick.dx, stick.dy)) stick = t;
        // Each button reads 0 or 1, and the OR keeps it so: two pads both holding left count once.
        left |= SDL_GameControllerGetButton(pads[i], SDL_CONTROLLER_BUTTON_DPAD_LEFT);
        right |= SDL_GameControllerGetButton(pads[i], SDL_CONTROLLER_BUTTON_DPAD_RIGHT);
        up |= SDL_GameControllerGetButton(pads[i], SDL_CONTROLLER_BUTTON_DPAD_UP);
        down |= SDL_GameControllerGetButton(pads[i], SDL_CONTROLLER_BUTTON_DPAD_DOWN);
    }
    const int across = right - left, along = down - up;
    // Opposite directions cancel to 0 and count as a release, so the next hold starts again from
    // the slowest pace.
    if (!padMoves || (across == 0 && along == 0)) {
        padHeld = 0;
        return stick;
    }
    const double step = std::clamp(seconds, 0.0, kLongestStep);
    // The step is added before the pace is taken: a first call of 0.1 s gives 112 pixels a second
    // and moves 11.2 pixels. A diagonal moves that far on both axes.
    padHeld += step;
    const double distance = PadPace(padHeld) * step;
    return PadTravel{stick.dx + across * distance, stick.dy + along * distance};
}
