// For the join screen and its tests: an invitation as a player pastes or types it, read as well as it can be.
#pragma once
#include <cstddef>

bool InvitationFromPaste(const char* pasted, char* text, size_t textSize, char* problem, size_t problemSize);
// Takes the invitation out of what was pasted (blanks and line breaks anywhere in it, quotes or
// KELMO_INVITATION= around it, the secret in any case with O for 0 and I or L for 1, its ways in any case) and
// writes it as its listener wrote it; true when it reads as an invitation, else false with the reason for the
// screen in problem (which never repeats the secret) and text empty.
