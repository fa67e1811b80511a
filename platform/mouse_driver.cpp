// The mouse driver's software interrupt, answered by the input binding.
#include "platform/bindings.h"

void MouseDriverInterrupt(MouseRegisters& regs) {
    if (recordMode == RecordMode::Replay) return ReplayMouse(regs);
    const uint16_t function = regs.ax;
    switch (inputBinding) {
        case InputBinding::Window: WindowMouse(regs); break;
        case InputBinding::Script: ScriptMouse(regs); break;
        case InputBinding::Computer: ComputerMouse(regs); break;
        case InputBinding::None: break;  // no pointing device without a display or a script: no driver answers
    }
    if (recordMode == RecordMode::Record) TapMouse(function, regs);
}
