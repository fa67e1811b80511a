// Whatever the program took from the host goes back on every way out.
#include "platform/bindings.h"
#include "platform/port.h"

void GiveBackHost() {
    PortGiveBack();
    DisplayClose();
}
