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

// The moments at which the program's exits (StopWithError, EndProgram) ask the way back.
enum class Leaving : uint8_t {
    Stopping,  // a stop, the host still held: the answer is true when a screen will say the stop, the host kept for it
    Stopped,   // a stop, said on standard error (says: its line), the host given back unless kept
    Ending,    // the regular end with code 0, the host still held
};

using WayBackHook = bool (*)(Leaving leaving, const char* says);
// What the start screen does at an exit: shows itself again or ends a copy (never returning), or returns and the
// program ends as it would; the answer counts at Stopping alone.

void SetWayBack(WayBackHook hook);
// Once, at start-up, by the start screen's room; without it every exit just ends.

void GiveBackHost();
// Restores the serial device and closes the display; safe to call more than once.
void GiveBackHostInSignal();
// From a fatal signal's handler: what GiveBackHost restores that outlives the process, async-signal-safe.
