// For the tls transport: a TLS 1.3 session over a connected socket, keyed by a secret both players hold.
// No certificates, a pre-shared key derived from the secret, and a fresh (EC)DHE exchange on every
// connection, so a recording cannot be read later even by someone who learns the secret.
// Plain calls on plain records; the OpenSSL objects stay behind opaque pointers.
#pragma once
#include <cstddef>
#include <cstdint>

struct ssl_st;
struct ssl_ctx_st;
struct ssl_session_st;

// Which end of the connection this program is: the listener answers, the dialler starts.
enum class TlsSide : uint8_t { Server, Client };

// How a handshake ended.
enum class TlsResult : uint8_t {
    Done,         // both ends proved the same secret; bytes may flow
    WrongSecret,  // a TLS peer that did not prove our secret (another key, or none)
    NotTls,       // the peer's bytes are not TLS: plain TCP, DOSBox framing, garbage
    Timeout,      // the deadline passed first: a silent or dribbling peer
    Closed,       // the peer hung up before the handshake ended
    Error,        // anything else: a system call failed, a TLS peer we cannot talk to
    Pending,      // (a step) the handshake waits on the socket
};

// How a receive ended.
enum class TlsReceived : uint8_t {
    Ready,   // the bytes ready were handed over (maybe none); the connection stands
    Closed,  // the peer said goodbye (close_notify); nothing more will come
    Broken,  // a record failed to authenticate, the peer vanished mid-stream or the socket failed
};

// One side's settings for every connection: made once at start-up, read-only afterwards.
struct TlsContext {
    ssl_ctx_st* ctx = nullptr;           // TLS 1.3 only, the key's two cipher suites, no certificates
    ssl_session_st* psk = nullptr;       // the pre-shared key as OpenSSL takes it; holds the only copy
    TlsSide side = TlsSide::Server;      // as made
};

// One connection: the session on the caller's socket and what its handshake saw.
struct TlsLink {
    ssl_st* ssl = nullptr;      // null before the handshake and after TlsClose
    ssl_st* shaking = nullptr;  // the session while its handshake runs, else null
    int fd = -1;                // the caller's socket; the caller closes it
    bool peerSpokeTls = false;  // a handshake message or an alert came from the peer
    bool offeredKey = false;    // (server) the peer offered our key's identity
    bool peerNotTls = false;    // the peer's first bytes cannot begin a TLS record of its side
    bool firstByteSeen = false; // (server) the peer's first byte opens a handshake record
    bool showedCertificate = false;  // (client) the server showed a certificate: a TLS server of another kind
    int alertSent = -1;         // the last alert sent, its description 0..255, or -1
    int alertReceived = -1;     // the last alert received, 0..255, or -1
    TlsReceived ending = TlsReceived::Ready;  // Closed or Broken once seen, told on the next receive
};

bool TlsRecycleAllocations();
// Has OpenSSL take its small blocks from free lists that keep what it frees, so records in play take
// nothing from the heap (OpenSSL 3.0 allocates a few per record); call before any other OpenSSL call.
// False when too late. Under AddressSanitizer it does nothing, leaving OpenSSL's blocks to be checked.

bool TlsContextMake(TlsContext& context, TlsSide side, const char* secret, char* problem, size_t problemSize);
// Derives the key from the (normalised) secret with HKDF-SHA256 and makes side's context; false with a
// reason in problem (never the secret) when OpenSSL cannot.

void TlsContextFree(TlsContext& context);
// Frees the context and wipes the key; safe twice and on a context never made.

TlsResult TlsHandshake(const TlsContext& context, TlsLink& link, int fd, int deadlineMilliseconds);
// Runs the handshake on the connected fd (left non-blocking) for at most deadlineMilliseconds. Done
// leaves link ready for bytes; any other result has freed the session (fd still open) with the reason
// kept in link for TlsReport. link must not move during the call.

bool TlsHandshakeBegin(const TlsContext& context, TlsLink& link, int fd);
// Starts a handshake on the connected fd (left non-blocking) without waiting, for TlsHandshakeStep to take
// on; false, nothing kept, when OpenSSL cannot. link must not move until the handshake ends.

TlsResult TlsHandshakeStep(TlsLink& link, short& events);
// Takes a begun handshake as far as the socket allows, without waiting: Pending with the poll events it
// waits for in events; else it ended as TlsHandshake's would (Done ready for bytes, or the session freed).

void TlsHandshakeAbandon(TlsLink& link);
// Ends a begun handshake that ran out of time, freeing the session: a Timeout for TlsReport. Safe when none runs.

const char* TlsResultText(TlsResult result);
// A short description of result, for a report.

void TlsReport(const TlsLink& link, TlsResult result, char* out, size_t size);
// Writes result's description and the alert sent or received, as "wrong secret (sent decrypt error)".

bool TlsSend(TlsLink& link, const uint8_t* bytes, size_t count, int deadlineMilliseconds);
// Sends all count bytes, waiting at most deadlineMilliseconds for room; false when the connection is broken
// or stayed full that long (the connection is then unusable: close it). Allocates nothing.

TlsReceived TlsReceive(TlsLink& link, uint8_t* buffer, size_t size, size_t& received);
// Hands over, without waiting, the authenticated bytes ready (at most size) and sets received to their number.
// Never a byte of a record that failed to authenticate. Allocates nothing.

bool TlsHasPending(const TlsLink& link);
// Whether bytes already read from the socket wait inside the session: poll the fd only when this is false.

void TlsClose(TlsLink& link);
// Sends close_notify if the session stands (without waiting for the peer's) and frees the session, or a
// handshake's in progress; the caller closes the fd. Safe twice and on a link never shaken hands.

// Calls on one link must not overlap: a sender and a receiver on two threads take a lock around each.
// A write to a peer gone raises SIGPIPE, which the program ignores (signals.cpp).
