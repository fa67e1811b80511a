// Whatever the program took from the host goes back on every way out.
#include "platform/host.h"
#include "platform/line/device.h"
#include "platform/port.h"
#include "platform/screen/screen.h"

void GiveBackHost() {
    PortGiveBack();
    DisplayClose();
}

void GiveBackHostInSignal() {
    // The window and the sockets go with the process; only a device keeps what it was set to.
    DeviceGiveBackInSignal();
}
