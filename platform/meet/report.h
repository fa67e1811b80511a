// For the cable's report (report.cpp), the ways that fill it (ways.cpp, join.cpp) and its tests: the
// situation a report is made from.
#pragma once
#include <cstddef>

#include "platform/cable/cable.h"
#include "platform/meet/invitation.h"
#include "platform/meet/meet.h"

// One way the joiner dials, as it stands.
struct WayLook {
    char where[kWayHostSize + 80] = "";  // "127.0.0.1:29600 (the listener's own address)"
    char why[200] = "";                  // its last failure's words, "" while none failed since the last game
    bool wrongSecret = false;            // that failure was the other side refusing the secret
};

// What the cable is doing, gathered at one moment from the binding, the listener's ways and the joiner.
struct CableSituation {
    bool bound = false;
    CableMode mode = CableMode::Dial;
    CableState state = CableState::Waiting;
    bool onScreen = false;            // the start screen started this run: the invitation is the screen's
    char port[8] = "";                // the listener's port
    char fault[200] = "";             // why the listener cannot serve, "" while it can
    char place[kWayHostSize + 16] = "";  // a dialler's host:port; the joiner's way that plays, "" for none
    // A listener's:
    char invitation[kInvitationTextSize] = "";  // the invitation shown last, "" for none
    bool noWayKnown = false;          // it made a secret but knows no address another machine reaches
    char shown[kInvitationWays][kWayHostSize + 80] = {};  // the ways in the invitation names, as said
    size_t shownCount = 0;
    char routerSaid[200] = "";        // the home router's line
    char routerNote[160] = "";        // its second line (a permanent lease), "" for none
    char onionProgress[128] = "";     // the onion's progress while it comes
    bool forwardingHelps = false;     // forwarding the port would help a friend across the internet
    // A joiner's:
    WayLook ways[kInvitationWays];
    size_t wayCount = 0;
    bool everyWayFails = false;
};

void CutCopy(char* out, size_t size, const char* text);
// Copies text into out, cut to size (with its NUL); nothing for a size of 0.
void CableReportOf(const CableSituation& situation, CableReport& report);
// The report of a situation: its stage, what happens now, the player's next step and the lines under
// them; the invitation only for a listener the start screen started.
void CableLook(CableSituation& situation);
// Fills the binding's part of situation from what the cable says of itself: bound, mode, state, port and
// a dialler's place.
void WaysLook(CableSituation& situation);
// Fills the listener's part of situation from what the ways show now; under the ways' lock.
void JoinLook(CableSituation& situation);
// Fills the joiner's part of situation from its reader's tries; under the joiner's lock.
void WaysKeepForScreen(bool keep);
// Whether the invitation and the by-hand command stay off standard error, kept for the host screen alone.
