// For the private cable's keying: invitations, and the secrets typed back.
// The secret a listener hands its player to read out or paste to the other, the reading of what that
// player typed back into the text that keys the TLS session, and the whole invitation a joiner pastes:
// the secret with every way in to the listener, checked so that a damaged one is never dialled.
#pragma once
#include <cstddef>
#include <cstdint>

struct ifaddrs;
struct sockaddr;

constexpr size_t kInvitationSymbols = 20;   // 5 random bits each: 100 bits
constexpr size_t kInvitationSize = 25;      // 20 symbols in groups of 4 joined by '-', and the NUL
constexpr size_t kSecretKeyCapacity = 64;   // the most symbols a typed secret may have
constexpr size_t kSecretKeySize = kSecretKeyCapacity + 1;

bool InvitationMake(char (&invitation)[kInvitationSize]);
// Writes a fresh invitation, as "7K3M-Q9XA-2BFD-H4TR-WPQZ", from the system's random source; false
// (invitation empty) when that source fails.

bool SecretRead(const char* typed, char (&key)[kSecretKeySize], char* problem, size_t problemSize);
// Reads a secret as typed or pasted (any case, '-' and blanks ignored, O as 0, I and L as 1) into its key
// text, the symbols alone in upper case; false with the reason in problem, which never repeats the secret,
// when a character is not of the alphabet or it is shorter than an invitation.

void SecretWipe(char (&key)[kSecretKeySize]);
// Clears a key text once its context is made, so no copy of the secret stays in memory.

int InvitationHostRank(const void* address, int family);
// Where an interface address (in_addr or in6_addr of family) stands in the list: 0 other IPv4, 1 global
// IPv6, 2 loopback, or -1 when a peer cannot reach it (link-local, unspecified, multicast, other families).

constexpr size_t kWayHostSize = 64;          // a way's host: an address (IPv6 in brackets) or an onion name
constexpr size_t kInvitationWays = 8;        // the most ways one invitation carries
constexpr size_t kInvitationTextSize = 800;  // the longest invitation text, and the NUL

// How a way in reaches the listener, and so who can use it.
enum class WayKind : uint8_t { Mapped, Direct, Lan, Here, Onion };

// One way in: where a joiner dials.
struct Way {
    WayKind kind = WayKind::Direct;
    char host[kWayHostSize] = "";  // "203.0.113.5", "[2001:db8::5]" or "<56 symbols>.onion"
    unsigned port = 0;             // 1..65535
};

Way WayMake(WayKind kind, const char* host, unsigned port);
// A way of that kind to host (as the invitation writes it), cut to fit; port as given.

// An invitation as read: the key and the ways, best first.
struct JoinInvitation {
    char key[kSecretKeySize] = "";  // the secret's key text, as SecretRead gives it
    Way ways[kInvitationWays];
    size_t wayCount = 0;
};

bool InvitationWrite(const char* secret, const Way* ways, size_t count, char* out, size_t size);
// Writes the invitation text, "kelmo1/SECRET/m=203.0.113.5:29600/l=192.168.1.5:29600/CHECK" (the secret's
// symbols with a check of their own, the ways in the order given, a check of the whole): only characters
// that stay as they are inside single quotes. False (out empty) when the secret has a character that is no
// symbol, or it does not fit.

bool InvitationRead(const char* text, JoinInvitation& read, char* problem, size_t problemSize);
// Reads an invitation text; false with one line in problem (which never repeats the secret) when it is not
// one, is cut short, is damaged (its secret, or a way), names no way in, or its secret is weak.

void InvitationWipe(JoinInvitation& read);
// Clears a read invitation's key.

bool InvitationWayOf(const sockaddr* address, unsigned port, Way& way);
// The way to one address of this machine: loopback as Here, global IPv6 and public IPv4 as Direct, private
// IPv4 as Lan; false for one a peer cannot reach (link-local, unspecified, multicast, other families).

size_t InvitationWaysFrom(const ifaddrs* list, int family, unsigned port, Way* ways, size_t capacity);
// This machine's ways from its interfaces, for a listener on every address of family (AF_UNSPEC for both):
// global IPv6 addresses first, then public IPv4 (Direct) and private IPv4 (Lan), each once, never loopback
// nor link-local; at most capacity; returns their number.

const char* WayKindSaid(WayKind kind);
// What a way is, for the listener's player: "the router's public address", "this machine's own address", ...

const char* WayKindSaidToJoiner(WayKind kind);
// The same from the joiner's side: "the listener's router", "the listener's own address", ...

bool InvitationByHand(const char* secret, const Way* ways, size_t count, unsigned port, char* out, size_t size);
// Writes the one command that dials by hand, "KELMO_SECRET=SECRET kelmo --connect HOST:PORT", to the best way
// a plain dialler can take (the first that is no onion), or to HOST:port when there is none; false (out
// empty) when it does not fit.
