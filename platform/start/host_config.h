// For every host room: this run's settings, read once from the KELMO_* environment variables.
#pragma once
#include <cstdint>

enum class Level : uint8_t;  // how well the computer plays (computer/decide.h)

enum class VideoBinding { Window, None };

// Where a window of two started together opens: on the desktop's left or right half, or where it likes.
enum class WindowSide { Anywhere, Left, Right };

struct HostConfig {
    VideoBinding video;      // KELMO_VIDEO; InitPlatform makes it the display binding
    const char* inputPath;   // scripted input, or nullptr for the real mouse and keyboard; InitPlatform opens it
    bool computer;           // KELMO_INPUT=computer[:LEVEL][:quiet]: the computer plays here (inputPath is nullptr)
    Level computerLevel;     // how well the computer plays; Normal unless a level is given
    bool computerQuiet;      // the computer types nothing
    const char* framesDir;   // where frame files go, or nullptr
    const char* com1;        // what COM1 is on this host
    const char* com2;        // what COM2 is on this host
    int windowScale;         // the window opens at this multiple of 320 x 240
    bool aspectCorrection;   // show the frame in the 4:3 shape of a VGA monitor
    bool startFullscreen;    // KELMO_FULLSCREEN: the window opens in desktop fullscreen
    const char* gameDir;     // KELMO_DIR: the directory that stands in for the player's own, or nullptr
    const char* recordPath;  // KELMO_RECORD: where this run is recorded, or nullptr
    const char* replayPath;  // KELMO_REPLAY: the recording this run replays, or nullptr (never both)
    // Set only in the copies that --two and --computer start:
    int listeningFd = -1;    // KELMO_LISTENING_FD: told one byte once the cable listens, then closed; -1 for none
    WindowSide windowSide = WindowSide::Anywhere;  // KELMO_WINDOW_SIDE: left or right
    // Set only in the runs the start screen starts and in the start screen shown again:
    bool windowPlaced = false;     // KELMO_WINDOW_AT=X,Y: the window opens where the last run's was
    int windowX = 0, windowY = 0;  // its top-left corner on the desktop, as SDL gave it
    bool routerWay = true;   // KELMO_ROUTER (off: --no-router): a listener on every address asks the home router
    bool onionWay = true;    // KELMO_ONION (off: --no-onion): the onion way, published or dialled
};

// The KELMO_* settings of this run. Written by ReadHostConfig once, at start-up; tests set it by hand.
extern HostConfig hostConfig;

void ReadHostConfig();
// Fills hostConfig from the environment; a malformed value stops with code 1, naming it. Takes
// KELMO_SECRET and KELMO_INVITATION out of the environment and keeps them for HostSecretTake and
// HostInvitationTake; one refused stops with 1.
