// For the start-up and the start screen: the player's remembered settings, their file, and the recordings.
#pragma once
#include <cstdint>

#include "computer/decide.h"

struct LaunchPlan;

constexpr int kSettingsScaleDefault = 0;       // windowScale: the program's own default (3)
constexpr int kSettingsKeepDefault = 20;       // keepCount when the file does not say
constexpr int kSettingsKeepMost = 1000;        // the most recordings kept
constexpr int kSettingsHostSize = 272;         // a host name of 255, the brackets, a colon and a port

// What the player chose, remembered between runs. Never a secret: the last host is where, not how.
struct PlayerSettings {
    int windowScale = kSettingsScaleDefault;  // 1..16, or kSettingsScaleDefault
    bool fullscreen = false;                  // the window opens in desktop fullscreen
    bool squarePixels = false;                // 320 x 200 with square pixels, not in the 4:3 shape
    Level computerLevel = Level::Normal;      // the computer's level when --computer gives none
    bool computerQuiet = false;               // the computer types nothing (when no level is given)
    bool keepRecordings = false;              // every game the player plays is recorded
    int keepCount = kSettingsKeepDefault;     // 1..kSettingsKeepMost: how many of those are kept
    char lastHost[kSettingsHostSize] = "";    // HOST:PORT last joined, or empty
};

// The player's settings of this run. Written by PlayerSettingsLoad, then by the start screen's
// settings before it saves them; read by PlayerSettingsApply and the start screen.
extern PlayerSettings playerSettings;

bool PlayerSettingsPath(char* out, int size);
// $XDG_CONFIG_HOME/kelmo/settings (an absolute XDG_CONFIG_HOME), else ~/.config/kelmo/settings;
// false when there is no home or the path does not fit.

void PlayerSettingsLoad();
// Fills playerSettings from the file; a missing file gives the defaults silently; a damaged, huge,
// unreadable file or a directory gives the defaults and one line on standard error; unknown keys are
// skipped, said once. Never stops.

bool PlayerSettingsRead(const char* text, int length, PlayerSettings& out, char* problem, int problemSize);
// Reads a settings file's text into out (starting from the defaults); false with the first bad line
// in problem. Unknown keys are no problem: their names, or the first, are put in problem all the same.

int PlayerSettingsWrite(const PlayerSettings& settings, char* text, int size);
// The file's text for settings, as snprintf writes it: the length it needs, text cut at size.

bool PlayerSettingsSave();
// Writes playerSettings to the file whole, under a temporary name in its directory, 0600, renamed into
// place; a link or anything but a regular file at the name, or a directory that takes no file: false
// and one line on standard error. The game plays on.

void PlayerSettingsApply(LaunchPlan& plan);
// Sets KELMO_WINDOW_SCALE, KELMO_FULLSCREEN and KELMO_ASPECT from playerSettings where the command
// line and the environment left each unset; gives --computer without a level the remembered one; and
// when keepRecordings is on, a game the player plays (no KELMO_RECORD, KELMO_REPLAY or KELMO_INPUT, not a
// launcher's listening copy) records to a new file in the recordings directory, the oldest of our own
// beyond keepCount removed.

bool PlayerRecordingsDirectory(char* out, int size);
// The recordings directory: "recordings" in KELMO_DIR, else in the player's game directory. False
// when there is none (no home) or the path does not fit. Makes nothing.

struct RecordingFound {
    char name[256];   // the file's name in the recordings directory
    int64_t modified; // its modification time, seconds since the epoch
};

int PlayerRecordingsList(RecordingFound* out, int most);
// The regular files of the recordings directory, newest first (by modification time, then name), at most
// `most` of them; 0 when there is no directory.

int PlayerRecordingsPrune(const char* dir, int keep);
// Removes the oldest files of our own naming in dir beyond the newest `keep`; returns how many went.
