// The mouse driver's software interrupt, answered by the binding in use.
#include "platform/bindings.h"
#include "platform/host_config.h"

void MouseDriverInterrupt(MouseRegisters& regs) {
    if (hostConfig.inputPath) {
        ScriptMouse(regs);
        return;
    }
    switch (hostConfig.video) {
        case VideoBinding::Window:
            WindowMouse(regs);
            break;
        case VideoBinding::None:
            // No pointing device without a display or a script: no driver answers.
            break;
    }
}
