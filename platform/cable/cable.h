// For the port space, the command line, the start-up, the host and join screens and the meeting: a null-modem cable
// over the network behind the UART.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/line/line.h"

struct sockaddr;

void CablePrepareMemory();
// Has the TLS library take its small blocks from free lists that keep what it frees, so records in play
// take nothing from the heap; called first at start-up, before anything else touches the TLS library.

bool CableChoose(const char* setting, const char* variable);
// False for a setting that names no cable (a device path); else parses NAME:HOST:PORT or
// NAME-listen:HOST:PORT (NAME tcp, nullmodem or tls: the transport) and keeps it for CableBind,
// opening nothing; a malformed cable stops with code 1 naming variable. The setting of a cable already
// bound keeps it as it is; another gives it back first.
int CableSettingForm(const char* setting, char* host, size_t hostSize);
// -1 for a setting that names no cable, 0 for a malformed cable, 1 for a good one, with its host (empty for
// this machine) in host; remembers nothing.
// What a setting asks of the cable: none (a device), a dial, a listener, the private cable's listener (it
// gives an invitation), or the joiner of an invitation.
enum class CableSettingMode : uint8_t { None, Dial, Listen, Invite, Join };

CableSettingMode CableModeOf(const char* setting);
// The setting's mode by its name alone (the HOST:PORT is CableChoose's to read); remembers nothing.
void CableDescribe(char* out, size_t size);
// The bound cable's state for a title: waiting or dialling, connected, or the other player gone; empty unbound.
bool CablePeerLeft();
// True once a peer the bound cable was connected to has gone, even if another came since; false unbound.
void CableBind();
// Looks up the cable chosen and starts it: listens, or keeps dialling; the meeting decides there what a
// listener shows and how a joiner dials; an unusable one stops. Nothing more for a cable already bound.
void CableApply(const LineControl& line);
// Paces received bytes at the programmed rate.
void CableSend(uint8_t value);
// Puts one data byte on the cable in its transport's form, in one write; lost while no peer is connected.
void CableGiveBack();
// Stops the cable, has the meeting close its ways in and closes the sockets; safe twice.

// For the meeting: the cable as it was chosen and stands, and the reader's steps a joiner takes itself.

enum class CableMode : uint8_t { Dial, Listen, Join };

// The cable as CableChoose read it from the setting.
struct CableChosen {
    CableMode mode = CableMode::Dial;
    const char* setting = "";   // the whole setting, for the reports
    const char* variable = "";  // KELMO_COM1 or KELMO_COM2
    char host[256] = "";        // empty for this machine
    char port[8] = "";          // 1..65535 in digits
};

enum class CableState : uint8_t { Waiting, Connected, Gone };

// What the meeting does for a bound cable, handed back by the meeting where the cable is bound; a null
// function is a step this cable's meeting does not have. Each field's comment stands above it.
struct CableMeeting {
    // On the listener's reader: looks after the ways in as they change; the nanoseconds until it looks
    // again, -1 while there is nothing to watch.
    long (*watch)() = nullptr;
    // The joiner's reader, in place of the dialler's: dials every way at once until the cable stops.
    void (*join)() = nullptr;
    // What a waiting listener's title adds (where the invitation is, never its secret), empty for nothing.
    void (*describeWaiting)(char* out, size_t size) = nullptr;
    // The joiner's state for a title: the ways being dialled, every one failing, or the way connected.
    void (*describeJoin)(CableState state, char* out, size_t size) = nullptr;
    // At CableGiveBack, once the reader has stopped: closes the ways in; safe twice.
    void (*close)() = nullptr;
};

bool CableIsBound();
// Whether a cable is bound: between CableBind and CableGiveBack.
const CableChosen& CableChosenNow();
// The cable CableChoose read last; it does not change while the cable is bound.
CableState CableStateNow();
// What the bound cable is doing: waiting (or dialling), connected, or the other player gone since.
void CableListenerFault(char* out, size_t size);
// Why the listener cannot serve (a limit of open files), said once in these words; "" while it can.
int CableListenFamily();
// The family the listening socket took: AF_UNSPEC for both (dual stack), AF_INET where it fell back;
// AF_UNSPEC when there is none.
const sockaddr* CableFirstAddress();
// The first of the host's addresses CableBind found, where a listener on one address listens; null for none.
unsigned CableOpenOnionPort();
// On the main thread, while the cable is bound to listen: opens the onion's own listening socket on a
// loopback port of the system's choosing, where only our tor brings joiners, polled beside the public
// port and closed by CableGiveBack; its port, or 0 when none could be had.

// The connections a listener weighs at once (their handshakes run side by side), each in a slot of its
// own: those of its public port first, then those its own tor brings from the onion; a dialler's one
// connection shakes hands in slot 0, a joiner's ways each in the slot of its number.
constexpr int kCablePublicSlots = 24;
constexpr int kCableOnionSlots = 4;
constexpr int kCableSlots = kCablePublicSlots + kCableOnionSlots;

// A dialler dials again this soon; turned away by the other side (a joiner: a way that failed), slowly.
constexpr int kCableRedialMilliseconds = 250;
constexpr int kCableSlowRedialMilliseconds = 3000;
// A handshake gets this long once the other side answered (the reader shakes hands, so the game never
// waits on it); through tor, whose two round trips may take seconds each on a slow line, much longer.
constexpr long kCableHandshakeMilliseconds = 5000;
constexpr long kCableOnionHandshakeMilliseconds = 30000;

// Why a handshake turned a peer away, for the cable's report and its next dial.
struct CableRefusal {
    int kind = 0;             // the transport's own kind, 1 or more: a kind reported lately is not said again
    bool slowRedial = false;  // the peer turned us away on purpose: the dialler tries again, but slowly
    bool wrongSecret = false; // the peer holds another secret: the player needs the invitation again
    char reason[200] = "";    // the words of the report; empty when it is not worth a line
};

// Where a handshake stands after a step.
enum class CableShake : uint8_t { Pending, Done, Refused };

bool CableStopping();
// On the reader thread: whether the cable is being given back, and the reader is to end.
int CableWakeFd();
// On the reader thread: a descriptor that turns readable once the cable is being given back, to poll.
bool CableShakeBegin(int slot, int fd);
// On the reader thread, on a connection the sender cannot reach yet: begins the transport's handshake in
// slot 0..kCableSlots-1 without waiting; false when it cannot.
CableShake CableShakeStep(int slot, bool late, short& events, CableRefusal& refusal);
// On the reader thread, once the socket is ready for the poll events asked or the time ran out (late):
// takes slot's handshake on without waiting; Pending with the events it waits for, Done when bytes may
// flow, Refused with why not.
void CableShakeAbandon(int slot);
// On the reader thread: ends slot's handshake in progress; nothing for a slot that holds none.
void CarryShaken(int fd, int slot);
// Carries a dialler's connection whose handshake in slot is done, as the dialler does, until it ends; closes fd.
void CableConnectionOptions(int fd);
// Sets a new connection's socket options: no delay, keep-alive probes, a cut network noticed in 20 s.
bool CableConnectedToItself(int fd);
// Whether a dial met itself (a simultaneous open on a free local port): that is no peer.
bool CableSendBytes(int fd, const uint8_t* bytes, size_t count);
// Puts bytes on the socket in one write without waiting, lost when it is full; false when the connection broke.
