/*
 * Passes mouse driver calls through one gate and turns the status into the pointer position and
 * button code the game uses. InitMouse has to run first, since every call answers zeros until
 * mousePresent is true.
 */
#include "input/mouse.h"

#include "game/state.h"

bool mousePresent;
bool mouseLeft;
bool mouseRight;
int16_t mouseX;
int16_t mouseY;

void InitMouse() {
    mousePresent = true;
    MouseReset();
}

void CallMouseDriver(MouseRegisters& regs) {
    if (mousePresent) {
        MouseDriverInterrupt(regs);
    } else {
        regs = MouseRegisters{};
    }
}

void MouseReset() {
    MouseRegisters regs{};
    regs.ax = 0;
    CallMouseDriver(regs);
    // Once false, this stays false through later MouseReset calls, because CallMouseDriver then
    // hands back ax as 0.
    mousePresent = regs.ax == 0xFFFF;
}

void MouseStatus() {
    MouseRegisters regs{};
    regs.ax = 3;
    CallMouseDriver(regs);
    mouseLeft = (regs.bx & 1) != 0;
    mouseRight = (regs.bx & 2) != 0;
    mouseX = static_cast<int16_t>(regs.cx);
    mouseY = static_cast<int16_t>(regs.dx);
}

void SamplePointer() {
    MouseStatus();
    localX = mouseX;
    localY = mouseY;
    buttonCode = 0;
    if (mouseLeft) buttonCode = 1;
    if (mouseRight) buttonCode = 2;
}
