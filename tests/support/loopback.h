// The test's own sockets on the loopback address, at the other end of a program's TCP cable.
#pragma once
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>

// The IPv4 loopback address with that port.
sockaddr_in LoopbackAddress(uint16_t port);

// A socket listening on the loopback address of that family (AF_INET or AF_INET6) on `port`,
// 0 for one the system picks; port receives the number, 0 on failure, when -1 is returned.
int ListenOnLoopbackPort(uint16_t& port, int family = AF_INET);

// A loopback port that nobody listens on, for a program to listen on; 0 when there is none. It stays
// held for the rest of the process, so no test running beside this one is given it meanwhile.
uint16_t FreeLoopbackPort(int family = AF_INET);

// Dials the loopback port until something answers; -1 after that many seconds (0: one try).
int DialLoopback(uint16_t port, int seconds, int family = AF_INET);

// The next connection a listening socket takes; -1 when none comes within that long.
int AcceptWithin(int listener, int milliseconds);
