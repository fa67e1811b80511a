// For platform_init and the other host rooms: the start screen, the host and join screens of a game it
// started, and the way back to it.
#pragma once

[[noreturn]] void MenuRun(const char* screen);
// Shows the start screen in the window at that screen ("main", "host" or "join") until the player
// chooses; starts the chosen game by running the program again with its options and KELMO_FROM_MENU=1,
// or ends with 0 on quit. Never returns.

void MenuTakeWayBack();
// First at start-up: the program's exits ask the start screen's room where they go (SetWayBack).

void MenuOpenWaitScreen();
// At the end of InitPlatform, in a game the start screen started to host or join: opens the host or join screen
// in the window, the cable not yet bound. Nothing for any other game.

void MenuWaitForPeer(bool cable);
// Where the game binds its line, every file read: with that screen open and the line a cable, binds the cable and
// shows the screen until the peer is connected (its Back returns to the start screen); the screen ends there in
// any case. Nothing for any other game.

bool MenuWaitScreenOpen();
// True while that screen is open and the peer not yet there, on the thread that opened it.

void MenuWaitScreenSays(const char* says);
// A stop while that screen is open: gives the line back and says why on the screen, until its Back (the start
// screen again, never returning) or the window's close button or a signal (returns). Nothing when it is not open.

bool MenuStartedGame();
// True when the start screen started this run (KELMO_FROM_MENU=1).

[[noreturn]] void MenuReturn(const char* screen, const char* says);
// Gives the host back and shows the start screen again at that screen, with says (or nullptr) on it.

[[noreturn]] void MenuRunAgain(const char* const argv[]);
// With the host given back: closes every descriptor above 2 and runs the program again with argv; one line
// on standard error and 1 when it cannot.

void MenuAskFromGame();
// A gamepad's Start in a game: the game ends by its regular shutdown and the start screen opens.

void MenuAfterGame();
// At the regular end (EndProgram(0)), with the host not yet given back: shows the start screen where the end
// asks for it (Esc or the peer leaving in a game it started, the gamepad's Start in any), or ends a copy of the
// launcher of two copies with kMenuStatus (kClosedStatus after the close button or a signal); returns where the
// program just ends (the close button, a signal).

constexpr int kMenuStatus = 200;
// The exit status of a copy of --two or --computer whose player asked for the start screen.

constexpr int kClosedStatus = 201;
// The exit status of such a copy whose window was closed or that a signal ended: the launcher ends with 0
// and does not go back to the start screen.
