// For platform_init and the start screen: the command line (options that stand for the KELMO_* variables),
// the two ways of starting two copies of the program on this machine joined by a cable and the ports a
// hosted game listens on, where the game's files are, and the secret's text wiped from the environment.
#pragma once
#include <cstddef>
#include <cstdint>

// What the command line asks the program to be: one game, or a launcher of two copies.
enum class Launch : uint8_t { One, Two, Computer };

struct LaunchPlan {
    Launch launch;              // One unless --two or --computer
    const char* computerLevel;  // --computer's level: "easy", "normal" or "perfect", maybe with ":quiet"
    bool levelGiven = false;    // --computer named its level (else the remembered settings may)
    const char* menu = nullptr; // --menu's screen, "main", "host" or "join"; nullptr without --menu
};

LaunchPlan ReadCommandLine(int argc, char** argv);
// Sets the variable each option stands for, over what the environment says; --help and --version
// print and end with 0; a bad option or value ends with 1 and two lines on standard error. Opens nothing.

void WipeEnvironmentSecret();
// Overwrites KELMO_SECRET's and KELMO_INVITATION's text where it lies and takes them out of the environment;
// nothing for one unset.

// A game hosted on this machine listens on the first free port of these, as the launcher of two copies and
// the start screen choose it.
constexpr int kHostFirstPort = 29600;
constexpr int kHostLastPort = 29619;

[[noreturn]] void RunTwoCopies(const LaunchPlan& plan);
// Starts the listening copy on the first free port of kHostFirstPort..kHostLastPort, then the dialling one,
// ends each when the other ends or a signal comes, and ends with the status of the first to end.

void ChooseGameFiles();
// The current directory when it holds "kelmo.ini", else KELMO_DIR or the player's own directory, made with a
// "kelmo.ini" on first use (below a home or data home's parent that is there), the pictures falling back to the
// build's run/ and the installed ones; stops when the directory cannot be made. A replay makes nothing.

void ReadGameFileForHost(const char* name, void* buffer, size_t size);
// size bytes of one of the game's files, found as the game finds it, for a screen of the host's own: read past
// the recorder, whose recording holds what the game reads alone; a missing or short file stops as the game's read does.
