// Whatever the program took from the host goes back on every way out.
#include "platform/bindings.h"

void GiveBackHost() {
    WindowClose();
}
