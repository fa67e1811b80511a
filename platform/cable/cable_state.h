// For the cable's binding (cable.cpp), its reader (connection.cpp) and the ways in (ways.cpp, join.cpp): the
// state they share.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "platform/cable/transport.h"
#include "platform/line/reader_thread.h"

struct addrinfo;

extern CableChosen cableChosen;
// Written by CableChoose; read-only while the cable is bound.
extern const Transport* cableTransport;
// The transport CableChoose chose by the setting's NAME; never null.
extern addrinfo* cableAddresses;
// The host's addresses, resolved by CableBind and freed by CableGiveBack, null unbound: dialling again allocates nothing.
extern int cableListenFd;
// The listening socket, opened by CableBind for a listener and closed by CableGiveBack; -1 otherwise.
extern int cableOnionFd;
// The onion's own listening socket on loopback, where only our tor brings joiners (the onion's target):
// opened by WaysOpen for a listener that publishes an onion and closed by WaysClose; -1 otherwise.
extern int connectionFd;
// Under connectionMutex: the connection the sender reaches, -1 for none; written by the reader.
extern ReaderThread cableReader;
// The thread that dials or listens and carries the peer's bytes in.

enum class CableState : uint8_t { Waiting, Connected, Gone };
extern std::atomic<CableState> cableState;
// What the cable is doing, for the window's title: written by CableBind and the reader thread.
extern std::atomic<bool> cablePeerGone;
// Whether a connected peer has gone since CableBind (which clears it); set by the reader when it lets one go.
extern std::atomic<long> nanosPerByte;
// A character's time on the programmed line, in ns (about 61 us to 6.8 s); written by CableApply.

void CableConnectionOptions(int fd);
// Sets a new connection's socket options: no delay, keep-alive probes, a cut network noticed in 20 s.
bool CableConnectedToItself(int fd);
// Whether a dial met itself (a simultaneous open on a free local port): that is no peer.
void CarryShaken(int fd, int slot);
// Carries a dialler's connection whose handshake in slot is done, as DialLoop does, until it ends; closes fd.

void CableListenerFault(char* out, size_t size);
// Why the listener cannot serve (a limit of open files), said once in these words; "" while it can.

void DialLoop();
// The dialler's reader: dials until a peer answers, carries it, and dials again until the cable stops.
void ListenLoop();
// The listener's reader: serves one peer at a time and weighs the others that dial, until the cable stops.
