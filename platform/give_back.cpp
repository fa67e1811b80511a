// Whatever the program took from the host goes back on every way out.
#include "platform/bindings.h"
#include "platform/port.h"

void GiveBackHost() {
    PortGiveBack();
    DisplayClose();
}

void GiveBackHostInSignal() {
    // The window and the sockets go with the process; only a device keeps what it was set to.
    DeviceGiveBackInSignal();
}
