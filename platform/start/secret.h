// For the meeting of the private cable: the secret KELMO_SECRET gave and the invitation KELMO_INVITATION gave, taken out
// of the environment at start-up.
#pragma once
#include "platform/meet/invitation.h"

bool HostSecretTake(char (&key)[kSecretKeySize]);
// Moves the key KELMO_SECRET gave into key and wipes the copy kept; false (key empty) when none was given.

bool HostInvitationTake(JoinInvitation& read);
// Moves the invitation KELMO_INVITATION gave, read and checked, into read and wipes the copy kept; false
// (read empty) when none was given.
