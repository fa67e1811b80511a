// Signals. Every one that would end the program asks for its regular shutdown instead, so the
// serial device gets its settings back; those after which it cannot go on (a crash, an abort)
// give the device back in the handler and then end it as the signal would have.
#include <atomic>
#include <csignal>
#include <cstddef>

#include "platform/cable/cable.h"
#include "platform/host.h"
#include "platform/menu/menu.h"
#include "platform/platform.h"
#include "platform/record/recorder.h"

namespace {
// Why the regular shutdown was asked, a QuitWhy; set by a quit signal (from its handler) and RequestQuitFor,
// read by HostQuitRequested once a pass and by EndProgram.
std::atomic<uint8_t> quitRequested{static_cast<uint8_t>(QuitWhy::None)};
static_assert(std::atomic<uint8_t>::is_always_lock_free, "the signal handler stores it");

// Signals whose default ends the program and after which it can still finish its pass.
// SIGQUIT is the terminal's Ctrl+\: a request like Ctrl+C here, not a crash.
constexpr int kQuitSignals[] = {SIGINT,  SIGTERM, SIGHUP,  SIGQUIT,   SIGUSR1, SIGUSR2, SIGALRM,
                                SIGVTALRM, SIGPROF, SIGXCPU, SIGSTKFLT, SIGIO,   SIGPWR};

// Signals after which the program cannot be trusted to run on.
constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS};
constexpr size_t kFatalCount = sizeof kFatalSignals / sizeof kFatalSignals[0];

// What each fatal signal did before InstallQuitSignals: the default, or a sanitizer's report.
// Written once at start-up, read by the handler.
struct sigaction formerFatalActions[kFatalCount];

void OnQuitSignal(int) {
    quitRequested = static_cast<uint8_t>(QuitWhy::End);
}

void OnFatalSignal(int signal) {
    // Only the handler's own, async-signal-safe calls: the state it uses was saved at bind time.
    GiveBackHostInSignal();
    for (size_t i = 0; i < kFatalCount; ++i)
        if (kFatalSignals[i] == signal) sigaction(signal, &formerFatalActions[i], nullptr);
    // Blocked until the handler returns, then it ends the program as it would have.
    raise(signal);
}
}  // namespace

void InstallQuitSignals() {
    struct sigaction quit {};
    quit.sa_handler = OnQuitSignal;
    sigemptyset(&quit.sa_mask);
    for (int s : kQuitSignals) sigaction(s, &quit, nullptr);
    for (int s = SIGRTMIN; s <= SIGRTMAX; ++s) sigaction(s, &quit, nullptr);

    struct sigaction fatal {};
    fatal.sa_handler = OnFatalSignal;
    // No second fatal signal cuts into the giving back.
    sigfillset(&fatal.sa_mask);
    for (size_t i = 0; i < kFatalCount; ++i) {
        struct sigaction former {};
        sigaction(kFatalSignals[i], &fatal, &former);
        // Installed twice, the first finding stays: handing the signal back to this handler would never end.
        if (former.sa_handler != OnFatalSignal) formerFatalActions[i] = former;
    }

    // A peer that hangs up must not kill the program mid-send.
    signal(SIGPIPE, SIG_IGN);
    // Only a write past the file size limit raises it, and that write fails with EFBIG
    // as well: the frame files handle it, so it must not end the game.
    signal(SIGXFSZ, SIG_IGN);
}

void RequestQuit() {
    RequestQuitFor(QuitWhy::End);
}

void RequestQuitFor(QuitWhy why) {
    if (why == QuitWhy::End) {
        quitRequested = static_cast<uint8_t>(QuitWhy::End);
        return;
    }
    uint8_t none = static_cast<uint8_t>(QuitWhy::None);
    quitRequested.compare_exchange_strong(none, static_cast<uint8_t>(why));
}

QuitWhy QuitReason() {
    return static_cast<QuitWhy>(quitRequested.load());
}

bool HostQuitRequested() {
    return AskHost({.kind = Asked::Quit}).yes;
}

bool QuitSignalled() {
    // Left alone, a game the start screen started would wait for a peer nobody is bringing back.
    if (MenuStartedGame() && CablePeerLeft()) RequestQuitFor(QuitWhy::PeerLeft);
    return QuitReason() != QuitWhy::None;
}
