// For the cable's listener: a door in the home router, so a friend outside the home can dial in.
#pragma once
#include <cstddef>

constexpr size_t kRouterHostSize = 48;  // an address as the invitation writes it, IPv6 in brackets

struct RouterDoor {
    bool opened = false;                 // a mapping the router confirmed, renewed until RouterDoorClose
    bool reachable = false;              // the public address is itself public: a friend anywhere can use it
    char host[kRouterHostSize] = "";     // the router's public address; empty when there is none worth listing
    unsigned port = 0;                   // the public port the router forwards to ours
    char said[200] = "";                 // the one line for the player: what was opened, or why not
    char note[160] = "";                 // a second line when the door is unusual (a permanent lease), else empty
};

void RouterDoorOpen(unsigned localPort, RouterDoor& door);
// Asks the home router, within a bounded time in all (each protocol its own budget), to forward a public
// TCP port to localPort on this machine: UPnP IGD (libminiupnpc), else NAT-PMP/PCP (libnatpmp); opens an
// IPv6 pinhole where the router offers one. Renews the lease on a thread of its own until RouterDoorClose.
// Every UPnP exchange runs in a helper process (this program run again, see RouterDoorHelperIfAsked) with
// small limits, killed at its share of the budget; only the first few devices that answer are asked.
void RouterDoorClose();
// Removes every mapping and pinhole opened, within a bounded time; safe twice and with none open.
void RouterDoorHelperIfAsked(int argc, char** argv);
// First thing in main: when the door ran this program again as its UPnP helper, does the helper's one
// exchange and ends the process; returns at once otherwise.
