// For the cable: the onion way, through a tor of the program's own or the player's (KELMO_TOR_CONTROL).
#pragma once
#include <sys/socket.h>
#include <cstddef>
#include <cstdint>

constexpr size_t kOnionHostSize = 64;  // a v3 onion name, "<56 symbols>.onion", and the NUL
constexpr long kOnionBeginMilliseconds = 2000;  // a tor still Off this long after OnionBegin never started

enum class OnionState : uint8_t { Off, Starting, Ready, Failed };

void OnionBegin(bool publish, unsigned localPort, unsigned targetPort = 0);
// Starts, on a thread of its own, a private tor (or reaches the one KELMO_TOR_CONTROL names) and, when
// publish, adds an ephemeral onion service with a new key forwarding the onion's port localPort to
// 127.0.0.1:targetPort (localPort for 0). Returns at once; a missing or failing tor ends in Failed with its line said.
OnionState OnionStatus(char* progress, size_t size);
// Where it stands, and a short line for the title ("tor: starting 45 %", "tor: ready", "tor: not installed
// (apt install tor)"); thread-safe, never waits.
bool OnionAddress(char (&host)[kOnionHostSize]);
// The listener's published onion name once Ready; false before, or when not publishing.
bool OnionSocks(sockaddr_storage& at, socklen_t& length);
// Where the tor's SOCKS port listens (loopback) once Ready; false before.
size_t OnionSocksRequest(const char* host, unsigned port, uint8_t* out, size_t size);
// The bytes a dialler writes at once on a fresh connection to the SOCKS port: the SOCKS5 greeting (no
// authentication) and the CONNECT to host:port by name; 0 when they do not fit.
int OnionSocksAnswer(const uint8_t* got, size_t length, char* problem, size_t problemSize);
// Reads what the SOCKS port answered so far: 0 needs more bytes, the number of bytes the answer took
// (>0) once connected, -1 refused with the reason in problem.
void OnionEnd();
// Removes the onion service and stops a tor of our own (it never outlives the program anyway), within
// 1.6 s whatever tor does (a thread still held then is left to the program's exit); safe twice.
