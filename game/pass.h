// One pass of the main loop, callable by anything that drives the game.
#pragma once

bool RunPass();
// PollLink, ComposeFrame, TryLocalMove, HandleChatKey in that order; false once the loop
// must end after it (the key read was Esc, or the host asked the program to quit).
