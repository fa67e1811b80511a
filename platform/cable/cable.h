// For the port space, the command line and the start screen's host and join screens: a null-modem cable
// over the network behind the UART.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/line/line.h"

void CableHelperIfAsked(int argc, char** argv);
// First of all at start-up: when the cable ran this program again as a helper of its own (the router's
// door does), runs that helper and ends; returns at once otherwise.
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
// Looks up the cable chosen and starts it: listens, or keeps dialling; an unusable one stops. Nothing
// more for a cable already bound.
void CableApply(const LineControl& line);
// Paces received bytes at the programmed rate.
void CableSend(uint8_t value);
// Puts one data byte on the cable in its transport's form, in one write; lost while no peer is connected.
void CableGiveBack();
// Stops the cable and closes its sockets; safe twice.

// Where a bound cable stands, as the host and join screens show it.
enum class CableStage : unsigned char { Unbound, WaitingForFriend, Dialling, Connected, Failing };

constexpr size_t kCableReportLines = 9;

// What the host and join screens show of the cable: plain text, no secret but in invitation.
struct CableReport {
    CableStage stage = CableStage::Unbound;
    char now[240] = "";     // what happens now, in the cable's words
    char next[240] = "";    // the player's next step, "" when there is none to take
    char lines[kCableReportLines][160] = {};  // under them: the ways, the router's and the onion's progress
    size_t lineCount = 0;
    char reached[80] = "";  // the joiner's host:port once connected, "" otherwise
    char invitation[800] = "";  // a listener's invitation, kept only in a run the start screen started
};

void CableKeepForScreen();
// Before CableBind, in a run the start screen started: the listener's invitation and by-hand command are
// kept for CableReportNow and never written on standard error.
void CableReportNow(CableReport& report);
// The bound cable's report now, for the host and join screens; Unbound with empty words when unbound.
