// The mouse driver's software interrupt, answered once for every input binding from its plain sample.
#include "platform/inputs/inputs.h"
#include "platform/inputs/pointers.h"
#include "platform/platform.h"
#include "platform/record/host_answers.h"
#include "platform/record/recorder.h"
#include "platform/screen/screen.h"

namespace {
// A reset says the driver is there and how many buttons it has; without a display or a script no
// driver answers and the registers come back as they went.
bool DriverButtons(uint16_t& buttons) {
    switch (inputBinding) {
        case InputBinding::Window: buttons = kWindowButtons; return true;  // a two-button driver, there or not yet
        case InputBinding::Script: buttons = kScriptButtons; return true;
        case InputBinding::Computer: buttons = kComputerButtons; return true;
        case InputBinding::None: break;
    }
    return false;
}

PointerSample TakeSample() {
    switch (inputBinding) {
        case InputBinding::Window: return WindowPointer();
        case InputBinding::Script: return ScriptPointer();
        case InputBinding::Computer: return ComputerPointer();
        case InputBinding::None: break;
    }
    return PointerSample{};
}
}  // namespace

void HostMouseDriver(MouseRegisters& regs) {
    uint16_t buttons = 0;
    if (!DriverButtons(buttons)) return;
    switch (regs.ax) {
        case 0:
            regs.ax = 0xFFFF;
            regs.bx = buttons;
            break;
        case 3: {
            const PointerSample sample = TakeSample();
            regs.bx = sample.buttons;
            regs.cx = sample.x;
            regs.dx = sample.y;
            break;
        }
        default:
            break;  // the game calls nothing else
    }
}

void MouseDriverInterrupt(MouseRegisters& regs) {
    regs = AskHost({.kind = Asked::Mouse, .registers = regs}).registers;
}
