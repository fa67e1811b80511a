// Bringing up the host layer before the game's first step, and the one place
// where the display and input bindings are chosen.

#include "platform/cable/cable.h"
#include "platform/host.h"
#include "platform/inputs/inputs.h"
#include "platform/meet/meet.h"
#include "platform/menu/menu.h"
#include "platform/platform.h"
#include "platform/record/recorder.h"
#include "platform/screen/screen.h"
#include "platform/start/host_config.h"
#include "platform/start/player_settings.h"
#include "platform/start/start.h"

// The bindings chosen for this run (declared in screen/screen.h and inputs/inputs.h); written here alone.
VideoBinding displayBinding = VideoBinding::None;
InputBinding inputBinding = InputBinding::None;

void InitPlatform(int argc, char** argv) {
    MenuTakeWayBack();
    MeetHelperIfAsked(argc, argv);
    // Before OpenSSL is touched at all, or it keeps the heap's functions.
    CablePrepareMemory();
    WindowNameClass();
    // Before anything is opened: a bad option opens nothing, and the launcher of two copies nothing either.
    LaunchPlan plan = ReadCommandLine(argc, argv);
    // The remembered settings stand under the options and the variables, so they come after them.
    PlayerSettingsLoad();
    PlayerSettingsApply(plan);
    // The start screen chooses the game and starts it as a program of its own.
    if (plan.menu) MenuRun(plan.menu);
    // The two copies play over loopback on the plain cable: neither needs the secret, and the
    // launcher, which lives as long as they do, keeps no trace of it.
    if (plan.launch != Launch::One) {
        WipeEnvironmentSecret();
        RunTwoCopies(plan);
    }
    InstallQuitSignals();
    ReadHostConfig();
    // A recording that cannot be replayed is refused before anything else is touched.
    RecorderOpen();
    ChooseGameFiles();
    displayBinding = hostConfig.video;
    // A replay's pace, mouse and keys are in its recording: it makes no pauses, so each frame goes on
    // screen as it shows, and a window's own keys only end it.
    if (RecorderReplaying()) {
        SkipPauses();
        PresentEachFrame();
        inputBinding = displayBinding == VideoBinding::Window ? InputBinding::Window : InputBinding::None;
        return;
    }
    // A script or the computer takes the place of the mouse and the keyboard, also over a window.
    if (hostConfig.computer) {
        inputBinding = InputBinding::Computer;
        ComputerOpen(hostConfig.computerLevel, hostConfig.computerQuiet);
    } else if (hostConfig.inputPath) {
        inputBinding = InputBinding::Script;
        ScriptOpen(hostConfig.inputPath);
    } else if (displayBinding == VideoBinding::Window) {
        inputBinding = InputBinding::Window;
    } else {
        inputBinding = InputBinding::None;
    }
    // A game the start screen started to host or join shows its own screen from the first; the friend is waited
    // for where the game binds its line, so the game's start-up has read every file before anyone is invited.
    MenuOpenWaitScreen();
}
