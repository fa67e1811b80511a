// For the cable's binding (cable.cpp) and its reader (connection.cpp): the state they share.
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
extern CableMeeting cableMeeting;
// What the meeting does for the cable bound last: handed back where CableBind calls the meeting, before
// the reader starts.
extern addrinfo* cableAddresses;
// The host's addresses, resolved by CableBind and freed by CableGiveBack, null unbound: dialling again allocates nothing.
extern int cableListenFd;
// The listening socket, opened by CableBind for a listener and closed by CableGiveBack; -1 otherwise.
extern int cableOnionFd;
// The onion's own listening socket on loopback, where only our tor brings joiners (the onion's target):
// opened by CableOpenOnionPort for a listener that publishes an onion and closed by CableGiveBack; -1 otherwise.
extern int connectionFd;
// Under connectionMutex: the connection the sender reaches, -1 for none; written by the reader.
extern ReaderThread cableReader;
// The thread that dials or listens and carries the peer's bytes in.

extern std::atomic<CableState> cableState;
// What the cable is doing, for the window's title: written by CableBind and the reader thread.
extern std::atomic<bool> cablePeerGone;
// Whether a connected peer has gone since CableBind (which clears it); set by the reader when it lets one go.
extern std::atomic<long> nanosPerByte;
// A character's time on the programmed line, in ns (about 61 us to 6.8 s); written by CableApply.

void DialLoop();
// The dialler's reader: dials until a peer answers, carries it, and dials again until the cable stops.
void ListenLoop();
// The listener's reader: serves one peer at a time and weighs the others that dial, until the cable stops.
