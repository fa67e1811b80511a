// For the host rooms: what the root of the host layer offers all of them (quit requests, the pauses, giving back).
#pragma once
#include <cstdint>

// Why the regular shutdown was asked: to end the program (a signal, the window's close button), to open the
// start screen after it (the gamepad's Start), or because the peer of a game the start screen started left.
enum class QuitWhy : uint8_t { None, End, Menu, PeerLeft };

bool QuitSignalled();
// True once a signal, the window's close button or the gamepad's Start asked the program to end, or the peer
// of a game the start screen started left; whatever a replay answers.
void InstallQuitSignals();
// Signals that would end the program ask for the regular shutdown; a crash's give the device back and end it; SIGPIPE, SIGXFSZ ignored.
void RequestQuit();
// Marks that the program should end by its regular shutdown.
void RequestQuitFor(QuitWhy why);
// Marks the regular shutdown for that reason; a request to end the program wins over any other, else the first stays.
QuitWhy QuitReason();
// Why the regular shutdown was asked; None while nobody asked it (the game ends by its own Esc).
void SkipPauses();
// From then on Delay returns at once: a replay, which the recorded frame times pace.

void GiveBackHost();
// Restores the serial device and closes the display; safe to call more than once.
void GiveBackHostInSignal();
// From a fatal signal's handler: what GiveBackHost restores that outlives the process, async-signal-safe.
