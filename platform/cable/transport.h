// For the cable and its transports: what one transport does in its own way, behind plain functions.
#pragma once
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "platform/cable/cable.h"

constexpr int kCableHalfPair = -1;    // a received byte that opens a pair: nothing yet
constexpr int kCableLineReport = -2;  // the peer's modem lines: a character's time on the line, no byte

// One transport: filled once in its own file (transport_NAME.cpp), chosen by NAME when the cable is
// chosen, from the table in cable.cpp. A null function is a step the transport does not have. Each
// field's comment stands above it.
struct Transport {
    // The setting's NAME, as in NAME:HOST:PORT and NAME-listen:HOST:PORT.
    const char* name;
    // The dialler takes a long silence for a dead network and dials again; false where a live peer stays
    // quiet for long (DOSBox until its DOS program starts).
    bool dialSilenceIsDeath;
    // At CableBind, on the main thread: where the sockets dial or listen when that is not the setting's
    // HOST:PORT (a proxy's port); host and port come in as the setting's.
    void (*reach)(const CableChosen& chosen, const char*& host, const char*& port);
    // The private cable: its key is the players' secret, which a listener's invitation shows with the ways
    // in to it and which a joiner's invitation brings with the ways it dials; the meeting settles it.
    bool invites;
    // At CableBind, once the host is found (and a listener's socket listens), the meeting has settled the
    // secret ("" when it settled none) and before any connection, on the main thread: makes the keys every
    // connection needs; an unusable one stops the program. Keeps what it made when called again.
    void (*prepare)(const CableChosen& chosen, const char* secret);
    // On the reader thread, on a new connection the sender cannot reach yet: begins its handshake in slot
    // 0..kCableSlots-1 without waiting; false when it cannot. Null for a transport without one.
    bool (*handshake)(int slot, int fd);
    // On the reader thread, once the socket is ready for the poll events asked or the time ran out (late):
    // takes slot's handshake on without waiting; Pending with the events it waits for, Done when bytes may
    // flow, Refused with why not (the session ended; a late one is refused as too slow).
    CableShake (*shake)(int slot, bool late, short& events, CableRefusal& refusal);
    // On the reader thread: ends slot's handshake in progress, or the session of one done that is let go
    // before it reaches the sender; nothing for a slot that holds none.
    void (*abandon)(int slot);
    // Under connectionMutex, on the reader thread, just before the sender can reach the new connection:
    // fresh receiving state, slot's session where the handshake made one, and the first bytes a peer expects.
    void (*greet)(int fd, int slot);
    // On the reader thread, without waiting, once fd is readable or pending was left true: the received
    // bytes (their number, 0 for none yet, -1 once the connection ended); pending says whether bytes
    // already read from the socket wait inside the session. A session in use takes connectionMutex.
    long (*read)(int fd, uint8_t* buffer, size_t size, bool& pending);
    // On the reader thread, in order: the data byte 0..255 a received byte completes, kCableHalfPair or
    // kCableLineReport.
    int (*take)(uint8_t byte);
    // Under connectionMutex: puts one data byte on the connection in the transport's form, in one write,
    // lost when the socket is full; false when the connection is broken.
    bool (*write)(int fd, uint8_t value);
    // Under connectionMutex, once the sender can no longer reach the connection: ends the connection's
    // session; the cable closes the socket.
    void (*close)();
};

extern std::mutex connectionMutex;
// The main thread sends while the reader may close: guards the connection and the transport's session.

long CableReadSocket(int fd, uint8_t* buffer, size_t size, bool& pending);
// A read of the bytes as the socket holds them, none ever pending inside.
int CableByteAsIs(uint8_t byte);
// A take of a byte that is data as it is.
