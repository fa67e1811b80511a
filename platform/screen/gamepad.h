// For display_window.cpp (and its tests): the game controllers beside the window, and the pace they move the pointer at.
#pragma once
#include <cstdint>

union SDL_Event;

// The left stick: nothing inside the dead zone, then a pace rising with the square of the push beyond it,
// up to the whole screen's width in a second at the rim.
constexpr double kStickDeadZone = 0.2;       // of the stick's travel, measured round the centre
constexpr double kStickFastest = 320.0;      // picture pixels a second, the stick at its rim
// The d-pad: slow enough at first to step onto a cell, then faster the longer it is held.
constexpr double kPadSlowest = 60.0;         // picture pixels a second, as it goes down
constexpr double kPadFastest = 320.0;        // picture pixels a second, once held kPadRampSeconds
constexpr double kPadRampSeconds = 0.5;
// A longer gap between two pumps (the program busy) moves no further than this.
constexpr double kLongestStep = 0.25;        // seconds

// How far the pointer goes, in picture pixels.
struct PadTravel {
    double dx, dy;
};

PadTravel StickTravel(int axisX, int axisY, double seconds);
// The left stick's travel over that time from its two axes (SDL's -32768..32767); seconds are cut to kLongestStep.
double PadPace(double heldSeconds);
// The d-pad's pace in picture pixels a second after it has been held that long.
void TravelWithin(double& x, double& y, PadTravel travel);
// Moves a point of the 320 x 200 picture by the travel, kept on the picture (0 .. just under 320 and 200).

// A controller's button as the window takes it.
enum class PadButton : uint8_t { None, A, B, Start, Up, Down, Left, Right, Gone };
struct PadPress {
    PadButton button;  // Gone: a controller went away, and whatever it held is let go
    bool down;
};

void GamepadsStart();
// Starts SDL's game controllers beside the window's video; those present come as added events. Without them
// (SDL cannot start them) the window works as before.
void GamepadsStop();
// Closes every controller and stops SDL's game controllers; harmless when they never started.
bool GamepadEvent(const SDL_Event& e, PadPress& press);
// Takes a controller's event: one added is opened, one removed closed; true, with press filled, for a
// press or release of a button the window uses and for a controller gone.
PadTravel GamepadTravel(double seconds, bool padMoves);
// The pointer's travel over that time from the open controllers' left sticks, and their d-pads when padMoves
// (a d-pad otherwise gives keys); none while no controller is open.
