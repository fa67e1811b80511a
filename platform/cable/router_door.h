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
};

void RouterDoorOpen(unsigned localPort, RouterDoor& door);
// Asks the home router, within a bounded time in all (each protocol its own budget), to forward a public
// TCP port to localPort on this machine: UPnP IGD (libminiupnpc), else NAT-PMP/PCP (libnatpmp); opens an
// IPv6 pinhole where the router offers one. Renews the lease on a thread of its own until RouterDoorClose.
void RouterDoorClose();
// Removes every mapping and pinhole opened, within a bounded time; safe twice and with none open.
