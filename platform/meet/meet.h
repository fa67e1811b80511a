// For the cable where it is bound, the start-up and the start screen's host and join screens: how two
// players find each other (the invitation, the listener's ways in, the joiner) and what the screens say of it.
#pragma once
#include <cstddef>

#include "platform/cable/cable.h"
#include "platform/meet/invitation.h"

void MeetHelperIfAsked(int argc, char** argv);
// First of all at start-up: when the meeting ran this program again as a helper of its own (the router's
// door does), runs that helper and ends; returns at once otherwise.

CableMeeting MeetBind(const CableChosen& chosen, bool invites, char (&secret)[kSecretKeySize]);
// At CableBind, on the main thread, once a listener listens and before the transport makes its keys: for a
// cable that invites, opens a listener's ways in, settles the players' secret into secret the first time
// (the one given, the one asked for, a new invitation shown with every way in, or a joiner's invitation,
// whose ways are kept) and hands back what the meeting does for the cable; secret "" and nothing to do
// for any other cable. An invitation that cannot be had stops.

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
