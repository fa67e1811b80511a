// For the private cable: the secret KELMO_SECRET gave, taken out of the environment at start-up.
#pragma once
#include "platform/cable/invitation.h"

bool HostSecretTake(char (&key)[kSecretKeySize]);
// Moves the key KELMO_SECRET gave into key and wipes the copy kept; false (key empty) when none was given.
