// --two and --computer: two copies of this program joined by a cable over loopback. The first
// listens and says so through a pipe once its port is taken, so a busy port costs a retry on the
// next one, never half a game; the second dials it. When one ends, for any reason, so does the other.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "platform/menu/menu.h"
#include "platform/moments.h"
#include "platform/start/handoff.h"
#include "platform/start/start.h"

namespace {

// A copy that has not ended this long after SIGTERM (its regular shutdown) is killed.
constexpr long kShutdownMilliseconds = 1500;

enum class End : uint8_t { Listener, Dialler };

sigset_t formerMask;  // the launcher's signal mask before it took its signals; the copies get it back
int signals = -1;     // the signalfd of SIGCHLD and the signals that end the launcher

[[noreturn]] void Fail(const char* format, const char* detail, int code) {
    std::fprintf(stderr, "kelmo: ");
    std::fprintf(stderr, format, detail);
    std::fputc('\n', stderr);
    std::fflush(stderr);
    std::_Exit(code);
}

// In the new child, before the program starts again: what this end of the game needs.
[[noreturn]] void BecomeCopy(const LaunchPlan& plan, End end, int port, int readyFd, pid_t launcher) {
    // A launcher killed outright still takes its copies with it.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != launcher) _exit(1);
    sigprocmask(SIG_SETMASK, &formerMask, nullptr);
    char setting[64];
    std::snprintf(setting, sizeof setting, end == End::Listener ? "tcp-listen:127.0.0.1:%d" : "tcp:127.0.0.1:%d",
                  port);
    const bool listener = end == End::Listener;
    const bool computer = plan.launch == Launch::Computer;
    char input[32] = "";
    if (computer) std::snprintf(input, sizeof input, "computer:%s", plan.computerLevel);
    const char* side = plan.launch != Launch::Two ? nullptr : listener ? "left" : "right";
    if (!HandoffToCopy(setting, listener ? readyFd : -1, side, listener, computer ? input : nullptr)) _exit(127);
    if (listener && fcntl(readyFd, F_SETFD, 0) != 0) _exit(127);
    char self[] = "kelmo";
    char* argv[] = {self, nullptr};
    execv("/proc/self/exe", argv);
    std::fprintf(stderr, "kelmo: cannot start a copy of the program: %s\n", std::strerror(errno));
    _exit(127);
}

pid_t StartCopy(const LaunchPlan& plan, End end, int port, int readyFd) {
    const pid_t launcher = getpid();
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0) Fail("cannot start a copy of the program: %s", std::strerror(errno), 1);
    if (pid == 0) BecomeCopy(plan, end, port, readyFd, launcher);
    return pid;
}

// The status the shell would show: the exit code, or 128 and the signal.
int StatusOf(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return 1;
}

// Takes the signals that have come; true when one asks the launcher to end.
bool EndAsked() {
    bool asked = false;
    signalfd_siginfo info;
    while (read(signals, &info, sizeof info) == static_cast<ssize_t>(sizeof info))
        if (info.ssi_signo != SIGCHLD) asked = true;
    return asked;
}

// Waits for the pid to end, for at most that long (-1: for ever), or for a signal that ends the launcher;
// its status, or -1 while it runs.
int WaitFor(pid_t pid, long milliseconds, bool& endAsked) {
    const timespec deadline = LaterMilliseconds(MonotonicNow(), milliseconds < 0 ? 0 : milliseconds);
    for (;;) {
        int status = 0;
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) return StatusOf(status);
        if (done < 0 && errno != EINTR) return 1;
        const long left = milliseconds < 0 ? -1 : MillisecondsBetween(MonotonicNow(), deadline);
        if (milliseconds >= 0 && left <= 0) return -1;
        pollfd fd = {signals, POLLIN, 0};
        if (poll(&fd, 1, static_cast<int>(left)) > 0 && EndAsked()) {
            endAsked = true;
            return -1;
        }
    }
}

// Asks the copy to end by its regular shutdown, then makes sure it has; its status. A copy still
// starting has no shutdown of its own yet and ends by the signal itself, as asked: that is no failure.
int Stop(pid_t pid) {
    kill(pid, SIGTERM);
    bool ignored = false;
    const timespec deadline = LaterMilliseconds(MonotonicNow(), kShutdownMilliseconds);
    int status;
    // Never a negative wait, which WaitFor takes for "for ever".
    while ((status = WaitFor(pid, std::max(0L, MillisecondsBetween(MonotonicNow(), deadline)), ignored)) < 0 &&
           Earlier(MonotonicNow(), deadline)) {
    }
    if (status == 128 + SIGTERM) return 0;
    if (status >= 0) return status;
    kill(pid, SIGKILL);
    int raw = 0;
    while (waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
    }
    return StatusOf(raw);
}

// Starts the listening copy on the first port it can take; its pid, and the port in port.
pid_t StartListener(const LaunchPlan& plan, int& port) {
    for (port = kHostFirstPort; port <= kHostLastPort; ++port) {
        int ready[2];
        if (pipe2(ready, O_CLOEXEC) != 0) Fail("cannot make a pipe: %s", std::strerror(errno), 1);
        const pid_t pid = StartCopy(plan, End::Listener, port, ready[1]);
        close(ready[1]);
        pollfd fds[2] = {{ready[0], POLLIN, 0}, {signals, POLLIN, 0}};
        for (;;) {
            if (poll(fds, 2, -1) < 0 && errno != EINTR) break;
            if (fds[1].revents && EndAsked()) {
                close(ready[0]);
                std::_Exit(Stop(pid));
            }
            if (fds[0].revents) break;
        }
        char byte;
        ssize_t got;
        while ((got = read(ready[0], &byte, 1)) < 0 && errno == EINTR) {
        }
        close(ready[0]);
        if (got == 1) return pid;
        // It ended without listening: a busy port is worth the next one, anything else is reported.
        bool endAsked = false;
        const int status = WaitFor(pid, -1, endAsked);
        if (status < 0) std::_Exit(Stop(pid));
        if (status == EADDRINUSE) continue;
        char detail[32];
        std::snprintf(detail, sizeof detail, "%d", status);
        Fail("the listening copy of the game ended with status %s before it listened", detail, status ? status : 1);
    }
    char range[32];
    std::snprintf(range, sizeof range, "%d..%d", kHostFirstPort, kHostLastPort);
    Fail("no free port in %s on 127.0.0.1", range, 1);
}

}  // namespace

void RunTwoCopies(const LaunchPlan& plan) {
    sigset_t taken;
    sigemptyset(&taken);
    for (const int s : {SIGCHLD, SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&taken, s);
    sigprocmask(SIG_BLOCK, &taken, &formerMask);
    signals = signalfd(-1, &taken, SFD_NONBLOCK | SFD_CLOEXEC);
    if (signals < 0) Fail("cannot take signals: %s", std::strerror(errno), 1);

    int port = kHostFirstPort;
    const pid_t listener = StartListener(plan, port);
    const pid_t dialler = StartCopy(plan, End::Dialler, port, -1);

    // Whichever ends first takes the other with it; a signal to the launcher ends both.
    int listenerStatus = -1, diallerStatus = -1;
    bool endAsked = false;
    while (listenerStatus < 0 && diallerStatus < 0 && !endAsked) {
        int status = 0;
        const pid_t done = waitpid(-1, &status, WNOHANG);
        if (done == listener) listenerStatus = StatusOf(status);
        if (done == dialler) diallerStatus = StatusOf(status);
        if (done > 0) continue;
        pollfd fd = {signals, POLLIN, 0};
        if (poll(&fd, 1, -1) > 0 && EndAsked()) endAsked = true;
    }
    if (endAsked) {
        kill(listener, SIGTERM);
        kill(dialler, SIGTERM);
        if (listenerStatus == 128 + SIGTERM) listenerStatus = 0;
        if (diallerStatus == 128 + SIGTERM) diallerStatus = 0;
    }
    // A window closed ends the whole game, start screen and all; the launcher's own status stays 0 for it.
    const bool closed = listenerStatus == kClosedStatus || diallerStatus == kClosedStatus;
    // The computer leaving the player's window open would leave it to wait for nobody.
    const bool computerWentFirst = plan.launch == Launch::Computer && listenerStatus >= 0 && diallerStatus < 0;
    if (computerWentFirst)
        std::fprintf(stderr, "kelmo: the computer player ended (status %d); closing the window\n", listenerStatus);
    if (listenerStatus < 0) listenerStatus = Stop(listener);
    if (diallerStatus < 0) diallerStatus = Stop(dialler);
    for (int* status : {&listenerStatus, &diallerStatus})
        if (*status == kClosedStatus) *status = 0;
    int code = listenerStatus != 0 ? listenerStatus : diallerStatus;
    if (computerWentFirst && code == 0) code = 1;
    const bool menuAsked = listenerStatus == kMenuStatus || diallerStatus == kMenuStatus;
    if (!endAsked && !closed && (menuAsked || HandoffFromMenu())) {
        char ended[64];
        std::snprintf(ended, sizeof ended, "the game ended with status %d", code);
        const char* says = menuAsked ? nullptr
                           : computerWentFirst ? "the other player left the game"
                           : code != 0 ? ended
                                       : nullptr;
        sigprocmask(SIG_SETMASK, &formerMask, nullptr);
        MenuReturn("main", says);
    }
    std::fflush(nullptr);
    std::_Exit(code);
}
