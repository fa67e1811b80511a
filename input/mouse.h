// The mouse driver interface and the per-frame pointer sample.
#pragma once
#include <cstdint>

#include "platform/platform.h"

// Whether a driver answered the reset; while false every call answers zeros. Written by InitMouse, MouseReset.
extern bool mousePresent;
// The buttons of the latest status. Written by MouseStatus.
extern bool mouseLeft;
extern bool mouseRight;
// The pointer of the latest status in screen pixels, as the driver reports it. Written by MouseStatus.
extern int16_t mouseX;
extern int16_t mouseY;

void InitMouse();
// mousePresent := true, then MouseReset, so the first reset always reaches the driver.

void CallMouseDriver(MouseRegisters& regs);
// Calls the driver when one is present; otherwise answers all zeros.

void MouseReset();
// Resets the driver; mousePresent tells whether it answered 0xFFFF.

void MouseStatus();
// Reads the buttons and the position into mouseLeft, mouseRight, mouseX, mouseY.

void SamplePointer();
// localX, localY and buttonCode from the driver's status: 0 none, 1 left, 2 right (right wins).
