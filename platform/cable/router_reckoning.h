// For the router's door and its tests: the reckoning it does without a network (addresses, leases, ports).
#pragma once
#include <cstdint>

// What an address the router gives says about who can reach it.
enum class AddressKind : uint8_t {
    Public,       // routed on the internet (documentation ranges count: no provider hides behind them)
    Private,      // RFC 1918, IPv6 unique-local: a network of its own behind another NAT
    Shared,       // 100.64.0.0/10, the provider's NAT (RFC 6598)
    Loopback,     // 127/8, ::1
    LinkLocal,    // 169.254/16, fe80::/10
    Unspecified,  // 0.0.0.0, ::, 0/8
    Reserved,     // multicast, 240/4, broadcast and the like: no host's address
    NotAnAddress  // empty, too long, or not written as an address at all
};

AddressKind ClassifyAddress(const char* text);
// What kind of address text is (dotted IPv4 or IPv6, no brackets, no port).
const char* AddressKindName(AddressKind kind);
// A few words for the player's line: "private", "in the provider's shared range", ...

constexpr unsigned kRouterLeaseSeconds = 120;  // asked of the router: after a SIGKILL the mapping lapses within it

unsigned RenewalDelay(unsigned secondsLeft);
// Seconds to wait before renewing a lease with secondsLeft to run: half of it, at least 1; 0 when it has
// lapsed (secondsLeft 0) and there is nothing left to renew.
bool ParseLeaseSeconds(const char* text, unsigned& seconds);
// A lease as a router writes it (decimal seconds, nothing else, at most a day); false for anything else.
unsigned CandidatePort(unsigned localPort, unsigned attempt, uint32_t draw);
// The public port to ask for on the attempt-th try: the local port, then the next three, then a drawn
// one in 1024..65535; always in 1024..65535.
