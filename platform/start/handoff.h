// For the start room's files and the start screen's (the menu), which leave words for the run after theirs: the
// hand-off from one run of the program to the next it execs (the start screen, the games it starts, a
// launcher's copies, the start screen again). Every variable that crosses is named here, and read or written
// through these functions alone. A variable the player may set as well (a game's choice, the window's, the
// invitation) is read as this run's setting where every setting is (ReadHostConfig); only its hand-off is here.
#pragma once

// The variables that cross, named here alone; outside handoff.cpp a name is for what a stop says of a value.
constexpr const char kHandoffFromMenu[] = "KELMO_FROM_MENU";        // "1": the start screen started this run
constexpr const char kHandoffMenuSays[] = "KELMO_MENU_SAYS";        // the line the start screen shows once
constexpr const char kHandoffWindowAt[] = "KELMO_WINDOW_AT";        // X,Y: where the last run's window was
constexpr const char kHandoffKeptMark[] = "KELMO_KEPT_RECORD";      // KELMO_RECORD's value when it is a kept one
constexpr const char kHandoffCopy[] = "KELMO_COPY";                 // set in a launcher's copy
constexpr const char kHandoffListeningFd[] = "KELMO_LISTENING_FD";  // the launcher's pipe its listening copy tells
constexpr const char kHandoffWindowSide[] = "KELMO_WINDOW_SIDE";    // left or right: a copy's window's half
// The player's own variables that a run writes or takes out for the next: the invitation the join screen read,
// the remembered window settings, a kept recording, a copy's cable, display, script and frame files.
constexpr const char kHandoffInvitation[] = "KELMO_INVITATION";
constexpr const char kHandoffWindowScale[] = "KELMO_WINDOW_SCALE";
constexpr const char kHandoffFullscreen[] = "KELMO_FULLSCREEN";
constexpr const char kHandoffAspect[] = "KELMO_ASPECT";
constexpr const char kHandoffCom1[] = "KELMO_COM1";
constexpr const char kHandoffCom2[] = "KELMO_COM2";
constexpr const char kHandoffReplay[] = "KELMO_REPLAY";
constexpr const char kHandoffInput[] = "KELMO_INPUT";
constexpr const char kHandoffRecord[] = "KELMO_RECORD";
constexpr const char kHandoffVideo[] = "KELMO_VIDEO";
constexpr const char kHandoffFrames[] = "KELMO_FRAMES";
// The game's choices: what the options of a game chose, in the variables they stand for. The next game chooses
// afresh, and a cable, a replay, a script or a recording left over would take the place of its own.
constexpr const char* kHandoffGameChoices[] = {kHandoffCom1, kHandoffCom2, kHandoffReplay, kHandoffInput,
                                               kHandoffRecord};

bool HandoffFromMenu();
// True when the start screen started this run (KELMO_FROM_MENU=1).

void HandoffToGame(bool replay);
// Before the start screen runs its chosen game: the game's choices of any run before go (a recording
// stays for a game that records: the one the player gave, or a kept one, which the game drops by its mark),
// and the game is marked as the start screen's.

void HandoffToStartScreen(const char* says);
// Before the start screen runs again: the mark of its game and every one of the game's choices go, and says
// (or nullptr: nothing) is left for it to show.

void HandoffTakeMenuSays(char* out, int size);
// The line the way back left for the start screen, taken out of the environment; "" when there is none.

void HandoffInvitation(const char* text);
// The invitation the join screen read, for the game it starts (KELMO_INVITATION, which takes it out as read).

void HandoffWindowAt(int x, int y);
// Where this run's window is, so the run next opens its own there.
const char* HandoffWindowAtGiven();
// The X,Y the run before left, or nullptr.
void HandoffForgetWindowAt();
// Takes it out once read: a place for this run's window alone.

void HandoffWindowSettings(int scale, bool fullscreen, bool squarePixels);
// The remembered window settings for the window's variables the player left unset: scale (0: none) as
// KELMO_WINDOW_SCALE, fullscreen as KELMO_FULLSCREEN=1, square pixels as KELMO_ASPECT=0.
void HandoffForgetWindowSettings(int scale, bool fullscreen, bool squarePixels);
// Takes out each that HandoffWindowSettings would set from those, where it holds that value: the run
// started next takes the settings as they are then.

void HandoffKeptRecording(const char* path);
// This run records to path, a file of the kept recordings: KELMO_RECORD, with the mark that says it is
// not the player's.
void HandoffDropKeptRecording();
// A kept recording a run before this one chose, and its mark, go: this run chooses its own.

bool HandoffToCopy(const char* cable, int readyFd, const char* side, bool listener, const char* computerInput);
// In a launcher's new child, before it runs the program: the copy's cable on COM1 and COM2, marked a copy and
// never the start screen's game; readyFd (-1: none) told once the cable listens; side ("left", "right" or
// nullptr) where its window opens. The listener leaves the frame files, the recording and the scripted input to
// the player's window, and with computerInput ("computer:LEVEL") is the computer, without a display.
// False when a variable cannot be set.
bool HandoffIsCopy();
// True in a copy a launcher started (KELMO_COPY).
const char* HandoffListeningFd();
// The descriptor the launcher's listening copy tells, as text, or nullptr.
const char* HandoffWindowSide();
// The side of the desktop a copy's window opens on, as text, or nullptr.
