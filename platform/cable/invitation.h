// For the private cable's keying: invitations, and the secrets typed back.
// The secret a listener hands its player to read out or paste to the other, and the reading of
// what that player typed back into the text that keys the TLS session.
#pragma once
#include <cstddef>

struct ifaddrs;

constexpr size_t kInvitationSymbols = 20;   // 5 random bits each: 100 bits
constexpr size_t kInvitationSize = 25;      // 20 symbols in groups of 4 joined by '-', and the NUL
constexpr size_t kSecretKeyCapacity = 64;   // the most symbols a typed secret may have
constexpr size_t kSecretKeySize = kSecretKeyCapacity + 1;
constexpr size_t kInvitationHostSize = 48;  // an address as it goes before ":PORT", brackets and all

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

size_t InvitationHostsFrom(const ifaddrs* list, char (*hosts)[kInvitationHostSize], size_t capacity);
// Writes list's reachable addresses into hosts in rank order (IPv6 in brackets), each once, at most capacity;
// returns their number.

size_t InvitationHosts(char (*hosts)[kInvitationHostSize], size_t capacity);
// The same for this machine's interfaces (getifaddrs); 0 when they cannot be read.

bool InvitationLines(const char* invitation, const char (*hosts)[kInvitationHostSize], size_t hostCount,
                     unsigned port, char* out, size_t size);
// Writes the lines a listener shows: one command per host for the other player to run, then the note on
// forwarding the port; false (out cut short) when size is too small.
