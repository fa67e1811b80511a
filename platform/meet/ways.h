// For the meeting's own files: the ways in, the listener's invitation that names them and the joiner that dials them.
#pragma once
#include <cstddef>

#include "platform/cable/cable.h"
#include "platform/meet/invitation.h"

void WaysOpen(const CableChosen& chosen);
// At MeetBind, on the main thread, for a private cable's listener on every address with the ways allowed:
// asks the home router to open the port and, unless the router gave a reachable door, starts the onion way;
// says the router's line. Nothing for a dialler, a joiner or a listener on one address.
void WaysInvite(const CableChosen& chosen, const char* secret);
// Shows on standard error the invitation with every way known now, the by-hand --connect command to the
// best of them and, with no door and no onion coming, what to forward; keeps them for the title; the secret
// is the invitation's symbols the listener made.
long WaysWatch();
// On the listener's reader: says the onion's progress as it changes and the invitation again once the onion
// is ready; the nanoseconds until it looks again, -1 while there is nothing to watch.
void WaysDescribeWaiting(char* out, size_t size);
// What a waiting listener's title adds: where the invitation is (never its secret), and the onion's progress.
void WaysClose();
// Closes the router's door and ends the onion way; safe twice.

void JoinTake(const JoinInvitation& invitation);
// At MeetBind, on the main thread: keeps the invitation's ways (not its key) for JoinLoop, and starts
// the dialler's tor when one of them is the onion way and the onion is allowed.
void JoinLoop();
// The joiner's reader: dials every way at once, carries the first whose handshake is done, and joins again
// when it ends, until the cable stops; a way that fails is said once and dialled again slowly.
void JoinDescribe(CableState state, char* out, size_t size);
// The joiner's state for a title: the ways being dialled, every one failing, or the way connected.
