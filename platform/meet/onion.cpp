// The onion way: a tor of the program's own (or the player's, KELMO_TOR_CONTROL) publishing or dialling an onion.
//
// Everything slow happens on one thread of its own; the cable reads where it stands through OnionStatus.
// The tor we start lives in the player's runtime (else cache) directory, kelmo/tor/N, N the first slot no
// other copy holds, so its consensus is kept between runs; KELMO_TOR_LINES names a file of extra torrc
// lines (a test joins its private Tor network so). Our tor cannot outlive us: PR_SET_PDEATHSIG in the
// child, __OwningControllerProcess and TAKEOWNERSHIP on the control connection.
#include "platform/meet/onion.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/meet/tor_control.h"
#include "platform/moments.h"

namespace {

constexpr int kPortFileSeconds = 30;    // from exec to the control port written: tor opens it in moments
constexpr int kBootstrapSeconds = 120;  // from start to 100 %: a first bootstrap on the public network takes ~30 s
constexpr int kPublishSeconds = 60;     // from ADD_ONION to the descriptor uploaded to a directory
constexpr int kStopMs = 600;            // SIGTERM to exit, before SIGKILL: a client tor ends at once
constexpr int kDeleteMs = 500;          // DEL_ONION's answer at the end; the onion goes with the connection anyway
// The program ends within 2 s whatever tor does: OnionEnd waits this long for the thread to let go of tor,
// then cuts the control connection and waits a little more before leaving the thread to the program's exit.
constexpr int kEndMs = 1300;
constexpr int kCutMs = 300;
constexpr int kSlots = 8;               // copies of the program that can each run a tor of their own at once
constexpr size_t kLineSize = 200;
constexpr size_t kPathSize = 512;

// What the thread found, read by OnionStatus and the others; guarded by lock.
struct Shared {
    std::mutex lock;
    OnionState state = OnionState::Off;
    char line[kLineSize] = "";
    char host[kOnionHostSize] = "";  // the published name, set once Ready when publishing
    sockaddr_storage socks{};        // tor's SOCKS port, valid once Ready
    socklen_t socksLength = 0;
    unsigned generation = 0;         // the current run's, moved on by OnionBegin and OnionEnd
};
Shared shared;  // written by the onion thread (and OnionBegin/OnionEnd), read by every caller

// One run of the onion thread, held by it and by OnionEnd: it outlives OnionEnd when the thread is left behind.
struct Session {
    int wake = -1;                    // eventfd written by OnionEnd: every wait of the thread gives up
    std::atomic<bool> ending{false};  // set by OnionEnd before writing wake
    std::mutex lock;                  // guards done and controlFd
    std::condition_variable over;     // signalled once done
    bool done = false;                // the thread has let go of everything it held
    int controlFd = -1;               // the thread's open control connection, for OnionEnd to cut; -1 for none
    ~Session() {
        if (wake >= 0) close(wake);
    }
};

std::thread worker;                // the onion thread; joinable between OnionBegin and OnionEnd (main thread only)
std::shared_ptr<Session> session;  // the running thread's; set by OnionBegin, dropped by OnionEnd (main thread only)
thread_local unsigned sayingFor;   // the run an onion thread works for; 0 on the callers' threads

// A thread left behind by OnionEnd says nothing more: its run is no longer shared.generation.
void Say(OnionState state, const char* format, ...) __attribute__((format(printf, 2, 3)));
void Say(OnionState state, const char* format, ...) {
    std::lock_guard<std::mutex> hold(shared.lock);
    if (sayingFor && sayingFor != shared.generation) return;
    shared.state = state;
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(shared.line, sizeof shared.line, format, arguments);
    va_end(arguments);
}

// The first executable `tor` on PATH.
bool FindTor(char (&path)[kPathSize]) {
    const char* search = std::getenv("PATH");
    if (!search) return false;
    while (*search) {
        const char* end = std::strchr(search, ':');
        const size_t length = end ? static_cast<size_t>(end - search) : std::strlen(search);
        if (length && std::snprintf(path, sizeof path, "%.*s/tor", static_cast<int>(length), search) < static_cast<int>(sizeof path)) {
            struct stat seen;
            if (stat(path, &seen) == 0 && S_ISREG(seen.st_mode) && access(path, X_OK) == 0) return true;
        }
        search += length + (end ? 1 : 0);
    }
    return false;
}

// A directory of ours alone: made 0700 when missing, refused when a link, not a directory or another's.
bool OwnDirectory(const char* path, char* problem, size_t size) {
    if (mkdir(path, 0700) < 0 && errno != EEXIST) {
        std::snprintf(problem, size, "cannot make %.120s: %s", path, std::strerror(errno));
        return false;
    }
    struct stat seen;
    if (lstat(path, &seen) < 0 || !S_ISDIR(seen.st_mode) || seen.st_uid != geteuid()) {
        std::snprintf(problem, size, "%.120s is a link, not a directory or not ours", path);
        return false;
    }
    if ((seen.st_mode & 077) && chmod(path, 0700) < 0) {
        std::snprintf(problem, size, "cannot make %.120s private: %s", path, std::strerror(errno));
        return false;
    }
    return true;
}

// The data directory of this copy's tor, held by a lock for as long as lockFd stays open.
bool DataDirectory(char (&dir)[kPathSize], int& lockFd, char* problem, size_t size) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    const char* cache = std::getenv("XDG_CACHE_HOME");
    const char* home = std::getenv("HOME");
    char base[kPathSize];
    struct stat seen;
    if (runtime && runtime[0] == '/' && stat(runtime, &seen) == 0 && S_ISDIR(seen.st_mode))
        std::snprintf(base, sizeof base, "%s/kelmo", runtime);
    else if (cache && cache[0] == '/')
        std::snprintf(base, sizeof base, "%s/kelmo", cache);
    else if (home && home[0] == '/') {
        std::snprintf(base, sizeof base, "%s/.cache", home);
        mkdir(base, 0700);
        std::snprintf(base, sizeof base, "%s/.cache/kelmo", home);
    } else {
        std::snprintf(problem, size, "no runtime or cache directory for tor (XDG_RUNTIME_DIR, HOME)");
        return false;
    }
    if (!OwnDirectory(base, problem, size)) return false;
    std::strncat(base, "/tor", sizeof base - std::strlen(base) - 1);
    if (!OwnDirectory(base, problem, size)) return false;
    for (int slot = 1; slot <= kSlots; ++slot) {
        std::snprintf(dir, sizeof dir, "%s/%d", base, slot);
        if (!OwnDirectory(dir, problem, size)) return false;
        char lockPath[kPathSize + 16];
        std::snprintf(lockPath, sizeof lockPath, "%s/kelmo.lock", dir);
        lockFd = open(lockPath, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (lockFd < 0) continue;
        if (flock(lockFd, LOCK_EX | LOCK_NB) == 0) return true;
        close(lockFd);
        lockFd = -1;
    }
    std::snprintf(problem, size, "every tor directory of %.120s is in use", base);
    return false;
}

// A torrc value quoted, so a path with spaces or quotes reads back as it was.
void Quoted(FILE* file, const char* value) {
    std::fputc('"', file);
    for (const char* c = value; *c; ++c) {
        if (*c == '"' || *c == '\\') std::fputc('\\', file);
        std::fputc(*c, file);
    }
    std::fputc('"', file);
}

bool WriteTorrc(const char* dir, char* problem, size_t size) {
    char path[kPathSize + 16];
    std::snprintf(path, sizeof path, "%s/torrc", dir);
    // Private like the rest of the directory, also when an older run left it readable by all.
    const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    FILE* file = fd >= 0 && fchmod(fd, 0600) == 0 ? fdopen(fd, "w") : nullptr;
    if (!file) {
        const int failure = errno;
        if (fd >= 0) close(fd);
        std::snprintf(problem, size, "cannot write %.120s: %s", path, std::strerror(failure));
        return false;
    }
    std::fputs("# Written by kelmo at each start: a tor of its own, loopback only, gone with the program.\nDataDirectory ", file);
    Quoted(file, dir);
    std::fputs("\nControlPort auto\nControlPortWriteToFile ", file);
    std::snprintf(path, sizeof path, "%s/control-port", dir);
    Quoted(file, path);
    std::fputs("\nCookieAuthentication 1\nSocksPort 127.0.0.1:auto ExtendedErrors\nClientOnly 1\nRunAsDaemon 0\n", file);
    std::fprintf(file, "__OwningControllerProcess %d\n", static_cast<int>(getpid()));
    bool good = true;
    if (const char* extra = std::getenv("KELMO_TOR_LINES"); extra && extra[0]) {
        FILE* lines = std::fopen(extra, "re");
        if (!lines) {
            std::snprintf(problem, size, "cannot read KELMO_TOR_LINES=%.100s: %s", extra, std::strerror(errno));
            good = false;
        } else {
            std::fputs("# From KELMO_TOR_LINES:\n", file);
            char buffer[4096];
            size_t got;
            while ((got = std::fread(buffer, 1, sizeof buffer, lines)) > 0) std::fwrite(buffer, 1, got, file);
            std::fputc('\n', file);
            std::fclose(lines);
        }
    }
    if (std::fclose(file) != 0 && good) {
        std::snprintf(problem, size, "cannot write tor's torrc: %s", std::strerror(errno));
        good = false;
    }
    return good;
}

// Why tor stopped, from its log: the last error, or the warning it points back to.
void LogReason(const char* dir, char* reason, size_t size) {
    char path[kPathSize + 16];
    std::snprintf(path, sizeof path, "%s/tor.log", dir);
    std::snprintf(reason, size, "see %.150s", path);
    FILE* file = std::fopen(path, "re");
    if (!file) return;
    char line[512], warn[512] = "", err[512] = "";
    while (std::fgets(line, sizeof line, file)) {
        line[std::strcspn(line, "\r\n")] = '\0';
        const char* text = std::strstr(line, "] ");
        if (!text) continue;
        if (std::strstr(line, "[err]")) std::snprintf(err, sizeof err, "%s", text + 2);
        else if (std::strstr(line, "[warn]") && !std::strstr(line, "as root") && !std::strstr(line, "TestingTorNetwork") &&
                 !std::strstr(line, "DirAuthority"))
            std::snprintf(warn, sizeof warn, "%s", text + 2);
    }
    std::fclose(file);
    const char* said = err[0] && !std::strstr(err, "see warnings above") ? err : warn[0] ? warn : err;
    if (said[0]) std::snprintf(reason, size, "%.160s", said);
}

pid_t StartTor(const char* tor, const char* dir, char* problem, size_t size) {
    char torrc[kPathSize + 16], defaults[kPathSize + 32], log[kPathSize + 16], portFile[kPathSize + 16];
    std::snprintf(torrc, sizeof torrc, "%s/torrc", dir);
    std::snprintf(defaults, sizeof defaults, "%s/torrc-defaults", dir);
    std::snprintf(log, sizeof log, "%s/tor.log", dir);
    std::snprintf(portFile, sizeof portFile, "%s/control-port", dir);
    unlink(portFile);
    // An empty defaults file, so no system-wide torrc-defaults adds a port or a bridge of its own.
    const int empty = open(defaults, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (empty >= 0) close(empty);
    const int logFd = open(log, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    const int nullFd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (logFd < 0 || nullFd < 0) {
        std::snprintf(problem, size, "cannot open %.120s: %s", log, std::strerror(errno));
        if (logFd >= 0) close(logFd);
        if (nullFd >= 0) close(nullFd);
        return -1;
    }
    char* const arguments[] = {const_cast<char*>(tor), const_cast<char*>("-f"), torrc,
                               const_cast<char*>("--defaults-torrc"), defaults, nullptr};
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        // Only async-signal-safe calls from here: the parent has threads.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent) _exit(127);
        setpgid(0, 0);  // the terminal's ^C is the program's to handle, not tor's
        dup2(nullFd, 0);
        dup2(logFd, 1);
        dup2(logFd, 2);
        syscall(SYS_close_range, 3U, ~0U, 0U);
        execv(tor, arguments);
        _exit(127);
    }
    close(logFd);
    close(nullFd);
    if (pid < 0) std::snprintf(problem, size, "cannot start tor: %s", std::strerror(errno));
    return pid;
}

bool Exited(pid_t pid) {
    int status;
    return waitpid(pid, &status, WNOHANG) == pid;
}

// Bounded: SIGKILL after kStopMs, whose end waitpid does not wait long for.
void StopTor(pid_t pid) {
    kill(pid, SIGTERM);
    for (int waited = 0; waited < kStopMs; waited += 20) {
        if (Exited(pid)) return;
        usleep(20000);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

// The control port tor wrote to its file: "PORT=127.0.0.1:NNNN".
bool ReadPortFile(const char* dir, sockaddr_storage& at, socklen_t& length) {
    char path[kPathSize + 16], text[128];
    std::snprintf(path, sizeof path, "%s/control-port", dir);
    FILE* file = std::fopen(path, "re");
    if (!file) return false;
    const bool got = std::fgets(text, sizeof text, file) != nullptr;
    std::fclose(file);
    if (!got || std::strncmp(text, "PORT=", 5) != 0 || !std::strchr(text, '\n')) return false;
    text[std::strcspn(text, "\r\n")] = '\0';
    return TorParseAddress(text + 5, at, length);
}

// Everything the thread holds, released by Finish whatever the way out.
struct Run {
    bool publish = false;
    unsigned port = 0;
    Session* session = nullptr;  // the run's wake and end, shared with OnionEnd
    pid_t tor = -1;             // our own tor, -1 when the player's
    int lockFd = -1;            // holds dir for this copy
    char dir[kPathSize] = "";  // our tor's data directory
    char serviceId[kOnionHostSize] = "";
    TorControl control;
};

void Failed(Run& run, const char* what) {
    char reason[200] = "";
    if (run.dir[0]) LogReason(run.dir, reason, sizeof reason);
    if (reason[0]) Say(OnionState::Failed, "tor: %s (%s)", what, reason);
    else Say(OnionState::Failed, "tor: %s", what);
}

// false when OnionEnd came first.
bool Sleep(Run& run, int milliseconds) {
    pollfd watched{run.session->wake, POLLIN, 0};
    return poll(&watched, 1, milliseconds) == 0 && !run.session->ending;
}

bool Overdue(const timespec& deadline) {
    return !Earlier(MonotonicNow(), deadline);
}

// The control connection is open: OnionEnd may cut it from now on.
void Connected(Run& run) {
    std::lock_guard<std::mutex> hold(run.session->lock);
    run.session->controlFd = run.control.fd;
}

// Our tor, started and its control port found; false with the line said.
bool Launch(Run& run) {
    char tor[kPathSize], problem[kLineSize];
    if (!FindTor(tor)) {
        Say(OnionState::Failed, "tor: not installed (apt install tor)");
        return false;
    }
    if (!DataDirectory(run.dir, run.lockFd, problem, sizeof problem) || !WriteTorrc(run.dir, problem, sizeof problem) ||
        (run.tor = StartTor(tor, run.dir, problem, sizeof problem)) < 0) {
        Say(OnionState::Failed, "tor: %s", problem);
        return false;
    }
    sockaddr_storage at;
    socklen_t length = 0;
    const timespec giveUp = LaterMilliseconds(MonotonicNow(), kPortFileSeconds * 1000L);
    for (;;) {
        if (ReadPortFile(run.dir, at, length)) break;
        if (Exited(run.tor)) {
            run.tor = -1;
            char reason[200];
            LogReason(run.dir, reason, sizeof reason);
            Say(OnionState::Failed, "tor: failed to start (%s)", reason);
            return false;
        }
        if (Overdue(giveUp)) {
            Failed(run, "opened no control port in time");
            return false;
        }
        if (!Sleep(run, 50)) return false;
    }
    if (!TorControlOpen(run.control, at, length, problem, sizeof problem)) {
        Failed(run, problem);
        return false;
    }
    Connected(run);
    char reply[512];
    if (TorControlCommand(run.control, "TAKEOWNERSHIP", reply, sizeof reply, 10000) != 250) {
        Failed(run, "refused to be owned by kelmo");
        return false;
    }
    return true;
}

// The player's tor at KELMO_TOR_CONTROL.
bool Reach(Run& run, const char* where) {
    sockaddr_storage at;
    socklen_t length = 0;
    if (!TorParseAddress(where, at, length)) {
        Say(OnionState::Failed, "tor: KELMO_TOR_CONTROL=%.60s is not HOST:PORT", where);
        return false;
    }
    Say(OnionState::Starting, "tor: reaching %.60s", where);
    char problem[kLineSize];
    if (!TorControlOpen(run.control, at, length, problem, sizeof problem)) {
        Say(OnionState::Failed, "tor at %.60s: %s", where, problem);
        return false;
    }
    Connected(run);
    return true;
}

bool Bootstrap(Run& run) {
    char reply[1024], progress[16] = "0", summary[120] = "", warning[120] = "";
    const timespec giveUp = LaterMilliseconds(MonotonicNow(), kBootstrapSeconds * 1000L);
    for (;;) {
        const int code = TorControlCommand(run.control, "GETINFO status/bootstrap-phase", reply, sizeof reply, 10000);
        if (code <= 0 || (run.tor > 0 && Exited(run.tor))) {
            if (run.tor > 0 && Exited(run.tor)) run.tor = 0;
            Failed(run, code == 0 ? "did not answer in time" : "ended while starting");
            return false;
        }
        const size_t length = std::strlen(reply);
        TorReplyValue(reply, length, "PROGRESS", progress, sizeof progress);
        TorReplyValue(reply, length, "SUMMARY", summary, sizeof summary);
        TorReplyValue(reply, length, "WARNING", warning, sizeof warning);
        if (std::strcmp(progress, "100") == 0) return true;
        Say(OnionState::Starting, "tor: starting %s %%", progress);
        if (Overdue(giveUp)) {
            char what[kLineSize];
            std::snprintf(what, sizeof what, "no network after %d s, at %s %%: %.60s%s%.60s", kBootstrapSeconds, progress,
                          summary, warning[0] ? "; " : "", warning);
            Failed(run, what);
            return false;
        }
        if (!Sleep(run, 250)) return false;
    }
}

// Where the onion leads on loopback (the listener's own port for it), set by OnionBegin before the thread starts.
unsigned targetPort = 0;

bool Publish(Run& run) {
    char command[128], reply[1024], problem[kLineSize];
    Say(OnionState::Starting, "tor: publishing the onion");
    if (TorControlCommand(run.control, "SETEVENTS HS_DESC", reply, sizeof reply, 10000) != 250) {
        Failed(run, "refused the onion's events");
        return false;
    }
    std::snprintf(command, sizeof command, "ADD_ONION NEW:ED25519-V3 Flags=DiscardPK Port=%u,127.0.0.1:%u", run.port,
                  targetPort);
    if (TorControlCommand(run.control, command, reply, sizeof reply, 10000) != 250 ||
        !TorReplyValue(reply, std::strlen(reply), "ServiceID", run.serviceId, sizeof run.serviceId - 6)) {
        std::snprintf(problem, sizeof problem, "refused the onion: %.100s", reply);
        problem[std::strcspn(problem, "\r\n")] = '\0';
        Failed(run, problem);
        return false;
    }
    const timespec giveUp = LaterMilliseconds(MonotonicNow(), kPublishSeconds * 1000L);
    while (run.control.uploads == 0) {
        if (Overdue(giveUp)) {
            Failed(run, "published no onion descriptor in time");
            return false;
        }
        if (run.session->ending || TorControlRead(run.control, reply, sizeof reply, 250) < 0) {
            Failed(run, "ended while publishing");
            return false;
        }
    }
    std::lock_guard<std::mutex> hold(shared.lock);
    std::snprintf(shared.host, sizeof shared.host, "%s.onion", run.serviceId);
    return true;
}

bool FindSocks(Run& run) {
    char reply[1024], where[128];
    sockaddr_storage at;
    socklen_t length = 0;
    if (TorControlCommand(run.control, "GETINFO net/listeners/socks", reply, sizeof reply, 10000) != 250 ||
        !TorReplyValue(reply, std::strlen(reply), "net/listeners/socks", where, sizeof where)) {
        Failed(run, "said nothing of its SOCKS port");
        return false;
    }
    where[std::strcspn(where, " ")] = '\0';  // the first of its SOCKS ports
    if (!TorParseAddress(where, at, length)) {
        Failed(run, "has no SOCKS port");
        return false;
    }
    std::lock_guard<std::mutex> hold(shared.lock);
    shared.socks = at;
    shared.socksLength = length;
    return true;
}

// Ready: stays with tor until OnionEnd, saying so when it goes away.
void Hold(Run& run) {
    char reply[1024];
    while (!run.session->ending) {
        const int code = TorControlRead(run.control, reply, sizeof reply, 1000);
        if (code < 0 && !run.session->ending) {
            if (run.tor > 0) {
                StopTor(run.tor);
                run.tor = 0;
            }
            Failed(run, "ended");
            return;
        }
        if (run.tor > 0 && Exited(run.tor)) {
            run.tor = 0;
            Failed(run, "ended");
            return;
        }
    }
}

void Finish(Run& run) {
    if (run.serviceId[0] && run.control.fd >= 0) {
        char command[128], reply[256];
        std::snprintf(command, sizeof command, "DEL_ONION %s", run.serviceId);
        run.control.wake = -1;  // OnionEnd woke us; the removal still gets its moment
        TorControlCommand(run.control, command, reply, sizeof reply, kDeleteMs);
    }
    {
        std::lock_guard<std::mutex> hold(run.session->lock);  // no cut of a descriptor number used again
        run.session->controlFd = -1;
        TorControlClose(run.control);
    }
    if (run.tor > 0) StopTor(run.tor);
    if (run.lockFd >= 0) close(run.lockFd);
}

void Work(std::shared_ptr<Session> held, unsigned generation, bool publish, unsigned port, std::string where) {
    sayingFor = generation;
    Run run;
    run.session = held.get();
    run.publish = publish;
    run.port = port;
    run.control.wake = held->wake;
    Say(OnionState::Starting, "tor: starting");
    bool good = !where.empty() ? Reach(run, where.c_str()) : Launch(run);
    good = good && Bootstrap(run) && (!publish || Publish(run)) && FindSocks(run);
    if (good && !held->ending) {
        Say(OnionState::Ready, "tor: ready");
        Hold(run);
    }
    Finish(run);
    std::lock_guard<std::mutex> hold(held->lock);
    held->done = true;
    held->over.notify_all();
}

}  // namespace

void OnionBegin(bool publish, unsigned localPort, unsigned target) {
    if (worker.joinable()) return;
    if (publish && (localPort == 0 || localPort > 65535)) {
        Say(OnionState::Failed, "tor: no port to publish");
        return;
    }
    const char* where = std::getenv("KELMO_TOR_CONTROL");
    auto fresh = std::make_shared<Session>();
    fresh->wake = eventfd(0, EFD_CLOEXEC);
    if (fresh->wake < 0) {
        Say(OnionState::Failed, "tor: %s", std::strerror(errno));
        return;
    }
    unsigned generation;
    targetPort = target ? target : localPort;
    {
        std::lock_guard<std::mutex> hold(shared.lock);
        shared.host[0] = '\0';
        shared.socksLength = 0;
        generation = ++shared.generation;
        if (!generation) generation = ++shared.generation;  // 0 is the callers' own
    }
    Say(OnionState::Starting, "tor: starting");
    session = fresh;
    worker = std::thread(Work, fresh, generation, publish, localPort, std::string(where ? where : ""));
}

OnionState OnionStatus(char* progress, size_t size) {
    std::lock_guard<std::mutex> hold(shared.lock);
    if (progress && size) std::snprintf(progress, size, "%s", shared.line);
    return shared.state;
}

bool OnionAddress(char (&host)[kOnionHostSize]) {
    std::lock_guard<std::mutex> hold(shared.lock);
    const bool known = shared.state == OnionState::Ready && shared.host[0];
    std::snprintf(host, sizeof host, "%s", known ? shared.host : "");
    return known;
}

bool OnionSocks(sockaddr_storage& at, socklen_t& length) {
    std::lock_guard<std::mutex> hold(shared.lock);
    if (shared.state != OnionState::Ready || !shared.socksLength) return false;
    at = shared.socks;
    length = shared.socksLength;
    return true;
}

size_t OnionSocksRequest(const char* host, unsigned port, uint8_t* out, size_t size) {
    const size_t length = host ? std::strlen(host) : 0;
    const size_t total = 3 + 5 + length + 2;
    if (length == 0 || length > 255 || port == 0 || port > 65535 || total > size) return 0;
    const uint8_t head[] = {5, 1, 0,                             // SOCKS5, one method: none
                            5, 1, 0, 3, static_cast<uint8_t>(length)};  // CONNECT to a name
    std::memcpy(out, head, sizeof head);
    std::memcpy(out + sizeof head, host, length);
    out[sizeof head + length] = static_cast<uint8_t>(port >> 8);
    out[sizeof head + length + 1] = static_cast<uint8_t>(port & 255);
    return total;
}

int OnionSocksAnswer(const uint8_t* got, size_t length, char* problem, size_t problemSize) {
    auto refuse = [&](const char* why) {
        if (problem && problemSize) std::snprintf(problem, problemSize, "%s", why);
        return -1;
    };
    if (length < 1) return 0;
    if (got[0] != 5) return refuse("tor's SOCKS port answered garbage");
    if (length < 2) return 0;
    if (got[1] == 0xFF) return refuse("tor's SOCKS port takes no unauthenticated connection");
    if (got[1] != 0) return refuse("tor's SOCKS port chose an authentication kelmo did not offer");
    if (length < 3) return 0;
    if (got[2] != 5) return refuse("tor's SOCKS port answered garbage");
    if (length < 4) return 0;
    switch (got[3]) {
        case 0: break;
        case 1: return refuse("tor failed to reach the onion");
        case 2: return refuse("tor's rules forbid reaching the onion");
        case 3: return refuse("tor says the network is unreachable");
        case 4: return refuse("tor cannot reach the onion's host");
        case 5: return refuse("the onion refused the connection: nobody listens behind it");
        case 6: return refuse("tor gave up reaching the onion (it took too long)");
        case 7: return refuse("tor's SOCKS port does not take CONNECT");
        case 8: return refuse("tor's SOCKS port does not take a name");
        case 0xF0: return refuse("no such onion is published (or not yet): its descriptor was not found");
        case 0xF1: return refuse("the onion's descriptor is invalid");
        case 0xF2: return refuse("the onion's introduction failed");
        case 0xF3: return refuse("the onion's rendezvous failed");
        case 0xF4: return refuse("the onion wants client authorization");
        case 0xF5: return refuse("the onion refused our client authorization");
        case 0xF6: return refuse("the onion address is invalid");
        case 0xF7: return refuse("the onion's introduction timed out");
        default: return refuse("tor's SOCKS port refused with an unknown code");
    }
    if (length < 5) return 0;
    if (got[4] != 0) return refuse("tor's SOCKS port answered garbage");
    if (length < 6) return 0;
    size_t address;
    if (got[5] == 1) address = 4;
    else if (got[5] == 4) address = 16;
    else if (got[5] == 3) {
        if (length < 7) return 0;
        address = 1 + got[6];
    } else return refuse("tor's SOCKS port answered garbage");
    const size_t total = 6 + address + 2;
    return length < total ? 0 : static_cast<int>(total);
}

void OnionEnd() {
    if (worker.joinable()) {
        {
            std::lock_guard<std::mutex> hold(shared.lock);
            ++shared.generation;
        }
        session->ending = true;
        const uint64_t one = 1;
        if (write(session->wake, &one, sizeof one) < 0) {
        }
        // Every wait of the thread polls wake, but a wait on something else must not hold the program's end.
        std::unique_lock<std::mutex> hold(session->lock);
        const auto done = [] { return session->done; };
        bool over = session->over.wait_for(hold, std::chrono::milliseconds(kEndMs), done);
        if (!over) {
            if (session->controlFd >= 0) shutdown(session->controlFd, SHUT_RDWR);
            over = session->over.wait_for(hold, std::chrono::milliseconds(kCutMs), done);
        }
        hold.unlock();
        if (over) worker.join();
        else worker.detach();  // its tor dies with it (PR_SET_PDEATHSIG), and it with the program
    }
    session.reset();
    Say(OnionState::Off, "%s", "");
}
