// The home router's door: not asked yet in this build.
#include "platform/cable/router_door.h"

#include <cstdio>

void RouterDoorOpen(unsigned localPort, RouterDoor& door) {
    door = RouterDoor{};
    std::snprintf(door.said, sizeof door.said, "the router was not asked to open port %u", localPort);
}

void RouterDoorClose() {}
