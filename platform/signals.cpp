// Signals that ask the program to end by its regular shutdown.
#include <csignal>

#include "platform/bindings.h"

namespace {
volatile sig_atomic_t quitRequested = 0;

void OnQuitSignal(int) {
    quitRequested = 1;
}
}  // namespace

void InstallQuitSignals() {
    struct sigaction action {};
    action.sa_handler = OnQuitSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
    // A peer that hangs up must not kill the program mid-send.
    signal(SIGPIPE, SIG_IGN);
}

void RequestQuit() {
    quitRequested = 1;
}

bool HostQuitRequested() {
    return quitRequested != 0;
}
