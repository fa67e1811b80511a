// For router_door.cpp alone: the UPnP exchanges, each run in a helper process of its own (the program run
// again with kUpnpHelperWord, RouterDoorHelperIfAsked), so whatever a device sends costs that process alone, within its limits.
#pragma once
#include <cstddef>

constexpr const char* kUpnpHelperWord = "--router-door-helper";  // argv[1] of a helper; never a player's
constexpr const char* kUpnpDescription = "kelmo";                // every mapping of ours carries it

// Which failure tells the player most: the higher wins the door's line.
constexpr int kNoAnswer = 1, kNoRoute = 2, kSlow = 3, kNonsense = 4, kLied = 5, kRefused = 6, kPrivate = 7;

// The helper's operations, argv[3] on (argv[2] is the parent's pid), and the lines each writes on its
// standard output, one a line, as it goes:
//   ask LOCATION SOURCE SCOPE LOCALPORT LEASE      one device's description, then a mapping to this machine
//       igd CONTROLURL SERVICETYPE LANADDRESS     the gateway found; then "stale PORT" for each mapping of a
//       asking PORT / taken PORT / removed PORT   run killed earlier it removed, the ports it tries, and
//       mapped PORT LISTEDLEASE EXTERNAL          the mapping made (a listed lease of 0: permanent)
//   pin LOCATION SOURCE SCOPE LOCALPORT LEASE ADDRESS   an IPv6 pinhole to ADDRESS:LOCALPORT
//       pinhole CONTROLURL SERVICETYPE ID
//   renew CONTROLURL SERVICETYPE LANADDRESS PUBLIC LOCALPORT LEASE [CONTROLURL6 SERVICETYPE6 ID]
//       renewed
//   remove CONTROLURL SERVICETYPE PUBLIC [CONTROLURL6 SERVICETYPE6 ID]
//       removed
// and "fail WEIGHT TEXT" for a failure to say (TEXT without the "no door in the router: ").
