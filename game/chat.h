// The chat line typed at the keyboard.
#pragma once

#include "game/records.h"

void HandleChatKey();
// Reads at most one keyboard byte into lastKey and applies it to outgoingLine.

void DeleteLastChar(PascalString& s);
// Removes the last character; an empty string stays empty.
