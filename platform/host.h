// For the host rooms: what the root of the host layer offers all of them (quit requests, the pauses, giving back).
#pragma once

bool QuitSignalled();
// True once a signal or the window's close button asked the program to end, whatever a replay answers.
void InstallQuitSignals();
// Signals that would end the program ask for the regular shutdown; a crash's give the device back and end it; SIGPIPE, SIGXFSZ ignored.
void RequestQuit();
// Marks that the program should end by its regular shutdown.
void SkipPauses();
// From then on Delay returns at once: a replay, which the recorded frame times pace.

void GiveBackHost();
// Restores the serial device and closes the display; safe to call more than once.
void GiveBackHostInSignal();
// From a fatal signal's handler: what GiveBackHost restores that outlives the process, async-signal-safe.
