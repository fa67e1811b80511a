// For the start room's own files: where the player's own game directory is.
#pragma once
#include <cstddef>

bool PlayersDirectoryFound(char* out, size_t size, size_t* kept);
// $XDG_DATA_HOME/kelmo (an absolute XDG_DATA_HOME), or ~/.local/share/kelmo, into out; kept is how much of
// it is the player's own place, which the program never makes. False with no home or a path too long.
