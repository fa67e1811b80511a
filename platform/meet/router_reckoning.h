// For the router's door and its tests: the reckoning it does without a network (addresses, leases, ports).
#pragma once
#include <cstddef>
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

constexpr size_t kUrlHostSize = 46;   // the longest address written as text (INET6_ADDRSTRLEN)
constexpr size_t kUrlPathSize = 256;

// An http URL of a device on the home network, as the door will fetch it.
struct HttpUrl {
    char host[kUrlHostSize] = "";  // an address as inet_ntop writes it, no brackets
    bool six = false;              // host is an IPv6 address
    unsigned port = 80;
    char path[kUrlPathSize] = "/";
};

bool ParseHttpUrl(const char* text, HttpUrl& url);
// "http://ADDRESS[:PORT][/PATH]" with a literal address (IPv6 in brackets, no zone), a port in 1..65535 and
// a printable path shorter than kUrlPathSize; false for names, other schemes, user parts, and the rest.
bool SsdpField(const char* answer, size_t size, const char* name, char* out, size_t outSize);
// The value of the header name (any case) in an SSDP answer of size bytes, trimmed, in out; false when the
// answer has none, it does not fit, or the answer is no "HTTP/1.x 200" answer.
