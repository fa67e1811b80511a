// The pace of a real link: the real program dials this end of a TCP cable and
// every byte it puts on the line is timestamped as it arrives.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_support.h"
#include "platform/cable/tls_link.h"
#include "platform/meet/invitation.h"
#include "platform/meet/onion.h"
#include "recorder/recording.h"
#include "tor_network.h"

extern char** environ;

namespace {
struct Arrival {
    uint8_t value;
    double ms;        // when the kernel took it off the wire, on CLOCK_MONOTONIC's scale
    double takenMs;   // CLOCK_MONOTONIC when this process read it
};

double Ms(const timespec& t) {
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

double NowMs() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return Ms(t);
}

// The kernel stamps arrivals on CLOCK_REALTIME; how far that is ahead of CLOCK_MONOTONIC.
double RealtimeAheadMs() {
    timespec real, mono;
    clock_gettime(CLOCK_REALTIME, &real);
    clock_gettime(CLOCK_MONOTONIC, &mono);
    return Ms(real) - Ms(mono);
}

// Listens on address at port (any free one when 0), and says which.
int Listen(int& port, in_addr_t address = INADDR_LOOPBACK) {
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    if (s >= 0) setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(address);
    a.sin_port = htons(static_cast<uint16_t>(port));
    socklen_t n = sizeof a;
    if (s < 0 || bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(s, 1) != 0 ||
        getsockname(s, reinterpret_cast<sockaddr*>(&a), &n) != 0) {
        if (s >= 0) close(s);
        return -1;
    }
    port = ntohs(a.sin_port);
    return s;
}

// Two homes behind two routers with an internet between them, in network namespaces of this run's own
// (documentation addresses only; nothing leads out), router 1 forwarding the port to home 1 by a DNAT rule
// as a UPnP or NAT-PMP mapping makes it: the path the mapped way's bytes take.
constexpr int kHomesPort = 29690;                        // home 1 listens there; the namespaces are ours
constexpr const char* kHomesPublic = "198.51.100.1";      // router 1's public address, the mapped way
struct Homes {
    std::string prefix;  // the namespaces are prefix + h1, r1, net, r2, h2
    int home1 = -1;      // the namespaces of home 1 and home 2, open for setns
    int home2 = -1;
    std::string problem;
};

bool Shell(const std::string& script) {
    return std::system(("sh -ec '" + script + "' >/dev/null 2>&1").c_str()) == 0;
}

void HomesDown(Homes& homes) {
    if (homes.home1 >= 0) close(homes.home1);
    if (homes.home2 >= 0) close(homes.home2);
    homes.home1 = homes.home2 = -1;
    if (homes.prefix.empty()) return;
    for (const char* place : {"h1", "r1", "net", "r2", "h2"}) Shell("ip netns del " + homes.prefix + place + " || true");
    homes.prefix.clear();
}

// Why a run in namespaces of its own is skipped: not root, or one of the commands missing; empty when it can run.
std::string Unable(const std::string& what, const std::string& commands, const std::string& install) {
    if (geteuid() != 0) return "skipped: " + what + " need root (network namespaces)";
    std::string check = "true";
    for (size_t at = 0; at < commands.size();) {
        const size_t end = std::min(commands.find(' ', at), commands.size());
        check += " && command -v " + commands.substr(at, end - at);
        at = end + 1;
    }
    if (!Shell(check)) return "skipped: " + what + " need " + commands + " (apt install " + install + ")";
    return "";
}

bool HomesUp(Homes& homes) {
    homes.problem = Unable("the two homes", "ip nft", "iproute2 nftables");
    if (!homes.problem.empty()) return false;
    homes.prefix = "kb" + std::to_string(getpid());
    const std::string p = homes.prefix, port = std::to_string(kHomesPort);
    std::string s;
    for (const char* place : {"h1", "r1", "net", "r2", "h2"})
        s += "ip netns add " + p + place + "; ip -n " + p + place + " link set lo up; ";
    s += "ip link add eth0 netns " + p + "h1 type veth peer name lan netns " + p + "r1; "
         "ip link add wan netns " + p + "r1 type veth peer name r1 netns " + p + "net; "
         "ip link add wan netns " + p + "r2 type veth peer name r2 netns " + p + "net; "
         "ip link add eth0 netns " + p + "h2 type veth peer name lan netns " + p + "r2; ";
    const auto link = [&](const std::string& place, const char* device, const char* address) {
        s += "ip -n " + p + place + " addr add " + address + "/24 dev " + device + "; ip -n " + p + place +
             " link set " + device + " up; ";
    };
    link("h1", "eth0", "10.0.1.2");
    link("r1", "lan", "10.0.1.1");
    link("r1", "wan", kHomesPublic);
    link("net", "r1", "198.51.100.254");
    link("net", "r2", "203.0.113.254");
    link("r2", "wan", "203.0.113.1");
    link("r2", "lan", "10.0.2.1");
    link("h2", "eth0", "10.0.2.2");
    s += "ip -n " + p + "h1 route add default via 10.0.1.1; ip -n " + p + "h2 route add default via 10.0.2.1; "
         "ip -n " + p + "r1 route add default via 198.51.100.254; ip -n " + p + "r2 route add default via 203.0.113.254; ";
    for (const char* place : {"r1", "net", "r2"}) s += "ip netns exec " + p + place + " sysctl -qw net.ipv4.ip_forward=1; ";
    const std::string masquerade = "add table ip nat; add chain ip nat post { type nat hook postrouting priority 100; }; "
                                   "add rule ip nat post oifname wan masquerade; ";
    s += "ip netns exec " + p + "r1 nft \"" + masquerade + "add chain ip nat pre { type nat hook prerouting priority -100; }; "
         "add rule ip nat pre iifname wan tcp dport " + port + " dnat to 10.0.1.2:" + port + "\"; ";
    s += "ip netns exec " + p + "r2 nft \"" + masquerade + "\"";
    if (!Shell(s)) {
        homes.problem = "the two homes could not be built";
        HomesDown(homes);
        return false;
    }
    homes.home1 = open(("/var/run/netns/" + p + "h1").c_str(), O_RDONLY | O_CLOEXEC);
    homes.home2 = open(("/var/run/netns/" + p + "h2").c_str(), O_RDONLY | O_CLOEXEC);
    if (homes.home1 < 0 || homes.home2 < 0) {
        homes.problem = "the two homes' namespaces cannot be opened";
        HomesDown(homes);
        return false;
    }
    return true;
}

// Listens on every address of home 1 at its port, the thread back in its own namespace after.
int ListenInHome1(const Homes& homes) {
    const int own = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    if (own < 0 || setns(homes.home1, CLONE_NEWNET) != 0) {
        if (own >= 0) close(own);
        return -1;
    }
    int port = kHomesPort;
    const int s = Listen(port, INADDR_ANY);
    const bool back = setns(own, CLONE_NEWNET) == 0;
    close(own);
    if (!back) std::abort();  // every socket after this would be made in home 1
    return s;
}

// A pointer that moves every frame, so every frame differs from the one before and
// costs its whole price; enough lines for the run (a growing mark takes one a frame
// too), then the program is stopped.
bool WriteScript(const std::string& path, double seconds) {
    FILE* f = std::fopen(path.c_str(), "w");
    if (!f) return false;
    const int lines = static_cast<int>(seconds * 30) + 100;
    for (int i = 0; i < lines; ++i) std::fprintf(f, "%d %d 0\n", (7 * i) % 300, (5 * i) % 190);
    return std::fclose(f) == 0;
}

// What a run of the program does besides its pointer moving every pass.
struct PaceRun {
    bool window = false;             // in a window, else headless
    bool privateCable = false;       // on the TLS cable, else plain TCP
    const char* recording = nullptr;  // the program records into this file
    const char* framesDir = nullptr;  // the program writes its frame files there
    bool peerMoves = false;          // once the token is sent, this end moves at the start of every fourth pass
    bool join = false;               // on the private cable, the program joins with an invitation (--join)
    const Homes* homes = nullptr;    // joining, this end listens in home 1 and the program joins from home 2
    const char* onion = nullptr;     // joining, the onion name this end is published at, on its loopback port
    int onionPort = 0;               // the onion's port and this end's, with onion
    const char* torLines = nullptr;  // with onion, the private Tor network's lines for the program's tor
    const char* runtime = nullptr;   // with onion, the program's runtime directory, where its tor keeps its data
};

int StartProgram(int port, const PaceRun& run, const std::string& script, const char* secret) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "KELMO_", 6) != 0 && !(run.runtime && !std::strncmp(*e, "XDG_RUNTIME_DIR=", 16)))
            env.emplace_back(*e);
    env.push_back(std::string("KELMO_VIDEO=") + (run.window ? "window" : "none"));
    if (run.join) {
        // An invitation naming this end's loopback port, as a listener bound there shows it; across the two
        // homes, router 1's public address, as a listener whose router mapped the port shows it; the onion way,
        // the onion name alone, as a listener whose tor published it shows it.
        Way way;
        way.kind = run.onion ? WayKind::Onion : run.homes ? WayKind::Mapped : WayKind::Here;
        std::snprintf(way.host, sizeof way.host, "%s", run.onion ? run.onion : run.homes ? kHomesPublic : "127.0.0.1");
        way.port = static_cast<unsigned>(port);
        char invitation[kInvitationTextSize];
        if (!InvitationWrite(secret, &way, 1, invitation, sizeof invitation)) return -1;
        env.push_back("KELMO_COM1=tls-join");
        env.push_back(std::string("KELMO_INVITATION=") + invitation);
        env.push_back(std::string("KELMO_ONION=") + (run.onion ? "on" : "off"));
        if (run.torLines) env.push_back(std::string("KELMO_TOR_LINES=") + run.torLines);
        if (run.runtime) env.push_back(std::string("XDG_RUNTIME_DIR=") + run.runtime);
    } else {
        env.push_back(std::string("KELMO_COM1=") + (secret ? "tls" : "tcp") + ":127.0.0.1:" + std::to_string(port));
        if (secret) env.push_back(std::string("KELMO_SECRET=") + secret);
    }
    env.push_back("KELMO_INPUT=" + script);
    if (run.recording) env.push_back(std::string("KELMO_RECORD=") + run.recording);
    if (run.framesDir) env.push_back(std::string("KELMO_FRAMES=") + run.framesDir);
    std::vector<char*> envp;
    for (std::string& s : env) envp.push_back(s.data());
    envp.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(KELMO_RUN_DIR) != 0) _exit(127);
        if (run.homes && setns(run.homes->home2, CLONE_NEWNET) != 0) _exit(127);
        char* argv[] = {const_cast<char*>(KELMO_BINARY), nullptr};
        execve(KELMO_BINARY, argv, envp.data());
        _exit(127);
    }
    return pid;
}

void StopProgram(int pid, std::string& problem) {
    kill(pid, SIGTERM);
    int status = 0;
    for (int i = 0; i < 200; ++i) {
        if (waitpid(pid, &status, WNOHANG) == pid) {
            if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) problem = "the program did not end with 0";
            return;
        }
        usleep(10000);
    }
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    problem = "the program did not end when asked";
}

// The peer's marks: a move at the start of every fourth pass, so the program takes it in that
// pass's drain and grows the mark there. The nine cells fill in an order that makes no line for
// either player, then the board is emptied and they fill again.
struct Mover {
    bool on = false;
    int passes = 0;                 // passes begun since the token was sent
    int moves = 0;                  // moves sent
    std::vector<size_t> passStarts;  // the arrival that began each pass with a move
};

bool SendMoveAtPassStart(int fd, Mover& mover, const std::vector<Arrival>& arrivals) {
    // 20 begins a pointer frame and stands for nothing else on the line once the program stops asking.
    if (!mover.on || arrivals.back().value != 20 || ++mover.passes % 4 != 0) return true;
    static const uint8_t kCells[9][3] = {{0, 0, 1}, {1, 0, 2}, {2, 0, 1}, {0, 1, 1}, {1, 1, 2},
                                         {2, 1, 2}, {0, 2, 2}, {1, 2, 1}, {2, 2, 1}};
    const uint8_t* cell = kCells[mover.moves++ % 9];
    const uint8_t move[5] = {26, static_cast<uint8_t>(cell[0] + 32), static_cast<uint8_t>(cell[1] + 32),
                             static_cast<uint8_t>(cell[2] + 32), 13};
    mover.passStarts.push_back(arrivals.size() - 1);
    return send(fd, move, sizeof move, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof move);
}

// Takes every byte that arrives until the time is up. A late wake-up of this process
// would show as a long gap beside a short one; the kernel's arrival stamp has none.
bool Receive(int fd, double untilMs, double aheadMs, std::vector<Arrival>& arrivals, Mover& mover) {
    uint8_t buffer[64];
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec))];
    for (;;) {
        const double left = untilMs - NowMs();
        if (left <= 0) return true;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left) + 1) <= 0) continue;
        iovec io{buffer, sizeof buffer};
        msghdr m{};
        m.msg_iov = &io;
        m.msg_iovlen = 1;
        m.msg_control = control;
        m.msg_controllen = sizeof control;
        const ssize_t n = recvmsg(fd, &m, 0);
        const double taken = NowMs();
        if (n <= 0) return false;
        double at = taken;
        for (cmsghdr* c = CMSG_FIRSTHDR(&m); c; c = CMSG_NXTHDR(&m, c))
            if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
                timespec stamp;
                std::memcpy(&stamp, CMSG_DATA(c), sizeof stamp);
                at = Ms(stamp) - aheadMs;
            }
        for (ssize_t i = 0; i < n; ++i) {
            arrivals.push_back({buffer[i], at, taken});
            if (!SendMoveAtPassStart(fd, mover, arrivals)) return false;
        }
    }
}

// The same over the private cable: each byte is a record of its own, opened here, so the
// time it was read stands for its arrival too.
bool ReceivePrivate(TlsLink& link, int fd, double untilMs, std::vector<Arrival>& arrivals) {
    uint8_t buffer[64];
    for (;;) {
        const double left = untilMs - NowMs();
        if (left <= 0) return true;
        if (!TlsHasPending(link)) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left) + 1) <= 0) continue;
        }
        size_t n = 0;
        if (TlsReceive(link, buffer, sizeof buffer, n) != TlsReceived::Ready) return false;
        const double taken = NowMs();
        for (size_t i = 0; i < n; ++i) arrivals.push_back({buffer[i], taken, taken});
    }
}

bool IsPassStart(const std::vector<Arrival>& a, size_t i) {
    if (a[i].value == 28) return i + 1 < a.size() && a[i + 1].value == 20;
    return a[i].value == 20 && (i == 0 || a[i - 1].value != 28);
}

// A pass is what one PollLink sent: the pointer, after the token request while it asks. A pass
// that began with a move sent to the program grew a mark; its figures stand apart.
void Analyse(const std::vector<Arrival>& a, const std::vector<size_t>& moved, LinkPace& pace) {
    std::vector<size_t> starts;
    for (size_t i = 0; i < a.size(); ++i)
        if (IsPassStart(a, i)) starts.push_back(i);
    // The first passes after the cable joined are start-up; the gaps count from the third.
    if (starts.size() < 4) {
        pace.problem = "too few passes on the line";
        return;
    }
    for (size_t i = starts[2] + 1; i < a.size(); ++i) {
        pace.gapsMs.push_back(a[i].ms - a[i - 1].ms);
        pace.takenGapsMs.push_back(a[i].takenMs - a[i - 1].takenMs);
    }
    for (size_t k = 2; k + 1 < starts.size(); ++k) {
        const size_t from = starts[k], to = starts[k + 1];
        const double ms = a[to].ms - a[from].ms;
        const size_t length = to - from;
        for (size_t i = from + 1; i < to; ++i) pace.insideGapsMs.push_back(a[i].ms - a[i - 1].ms);
        if (std::find(moved.begin(), moved.end(), from) != moved.end()) {
            pace.moveGapsMs.push_back(a[to].ms - a[to - 1].ms);
            if (length == 6 && a[to - 1].value == 13) pace.movePassesMs.push_back(ms);
            continue;
        }
        pace.frameGapsMs.push_back(a[to].ms - a[to - 1].ms);
        if (length == 6 && a[from].value == 20 && a[to - 1].value == 13) pace.plainPassesMs.push_back(ms);
        else if (length == 7 && a[from].value == 28 && a[to - 1].value == 13) pace.askingPassesMs.push_back(ms);
    }
}

// MeasureLinkPace, with what the run asks for besides.
LinkPace MeasurePace(double askingSeconds, double plainSeconds, const PaceRun& run) {
    const bool privateCable = run.privateCable;
    LinkPace pace;
    char secret[kInvitationSize] = "";
    char key[kSecretKeySize] = "";
    char problem[160] = "";
    TlsContext context;
    if (privateCable && (!InvitationMake(secret) || !SecretRead(secret, key, problem, sizeof problem) ||
                         !TlsContextMake(context, TlsSide::Server, key, problem, sizeof problem))) {
        pace.problem = std::string("cannot make the private cable's key: ") + problem;
        return pace;
    }
    int port = run.homes ? kHomesPort : run.onion ? run.onionPort : 0;
    const int listener = run.homes ? ListenInHome1(*run.homes) : Listen(port);
    if (listener < 0) {
        pace.problem = run.homes ? "cannot listen in home 1" : "cannot listen on loopback";
        return pace;
    }
    char script[] = "/tmp/kelmo-pace-XXXXXX";
    const int scriptFd = mkstemp(script);
    if (scriptFd < 0 || !WriteScript(script, askingSeconds + plainSeconds)) {
        pace.problem = "cannot write the scripted input";
        close(listener);
        return pace;
    }
    close(scriptFd);
    if (run.window) PrepareWindowDriver();
    const double startedMs = NowMs();
    const int pid = StartProgram(port, run, script, privateCable ? secret : nullptr);
    pollfd p{listener, POLLIN, 0};
    // Through the onion the program's tor bootstraps first (seconds), and a first lookup may fail and be retried.
    if (pid < 0 || poll(&p, 1, run.onion ? 120000 : 10000) <= 0) {
        pace.problem = "the program never dialled";
        close(listener);
        if (pid > 0) StopProgram(pid, pace.problem);
        unlink(script);
        return pace;
    }
    const int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    close(listener);
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
    const double aheadMs = RealtimeAheadMs();

    std::vector<Arrival> arrivals;
    arrivals.reserve(static_cast<size_t>((askingSeconds + plainSeconds) * 60) + 64);
    TlsLink link;
    Mover mover;
    bool alive = true;
    if (privateCable) {
        const TlsResult shaken = TlsHandshake(context, link, fd, 10000);
        if (shaken != TlsResult::Done) {
            pace.problem = std::string("the private cable's handshake: ") + TlsResultText(shaken);
            alive = false;
        }
    }
    const auto take = [&](double seconds) {
        const double until = NowMs() + seconds * 1e3;
        return privateCable ? ReceivePrivate(link, fd, until, arrivals) : Receive(fd, until, aheadMs, arrivals, mover);
    };
    if (alive) alive = take(askingSeconds);
    if (!arrivals.empty()) pace.firstByteMs = arrivals.front().takenMs - startedMs;
    // The lowest token there is: this end stays the peer, and the program stops asking.
    const uint8_t token[4] = {29, 32, 32, 13};
    if (alive)
        alive = privateCable ? TlsSend(link, token, sizeof token, 1000)
                             : send(fd, token, sizeof token, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof token);
    mover.on = run.peerMoves && !privateCable;
    if (alive) alive = take(plainSeconds);
    pace.movesSent = mover.moves;
    if (!alive && pace.problem.empty()) pace.problem = "the program left the cable";
    if (privateCable) {
        TlsClose(link);
        TlsContextFree(context);
    }
    std::string stopProblem;
    StopProgram(pid, stopProblem);
    close(fd);
    unlink(script);
    if (pace.problem.empty()) pace.problem = stopProblem;
    if (pace.problem.empty()) Analyse(arrivals, mover.passStarts, pace);
    return pace;
}
}  // namespace

LinkPace MeasureLinkPace(double askingSeconds, double plainSeconds, bool window, bool privateCable) {
    return MeasurePace(askingSeconds, plainSeconds, {.window = window, .privateCable = privateCable});
}

LinkPace MeasureJoinPace(double askingSeconds, double plainSeconds) {
    return MeasurePace(askingSeconds, plainSeconds, {.privateCable = true, .join = true});
}

LinkPace MeasureMappedJoinPace(double askingSeconds, double plainSeconds) {
    Homes homes;
    if (!HomesUp(homes)) {
        LinkPace pace;
        pace.problem = homes.problem;
        return pace;
    }
    LinkPace pace = MeasurePace(askingSeconds, plainSeconds, {.privateCable = true, .join = true, .homes = &homes});
    HomesDown(homes);
    return pace;
}

LinkPace MeasureOnionJoinPace(double askingSeconds, double plainSeconds) {
    // The network's tors are forked from here and reopen their standard output: what is printed goes out first.
    std::fflush(nullptr);
    LinkPace pace;
    pace.problem = Unable("the private Tor network's tors", "ip tor tor-gencert", "iproute2 tor");
    if (!pace.problem.empty()) return pace;
    char scratch[] = "/tmp/kelmo-bench-onion-XXXXXX";
    if (!mkdtemp(scratch)) {
        pace.problem = "cannot make the tors' directory";
        return pace;
    }
    const std::string listenerRuntime = std::string(scratch) + "/listener", joinerRuntime = std::string(scratch) + "/joiner";
    mkdir(listenerRuntime.c_str(), 0700);
    mkdir(joinerRuntime.c_str(), 0700);
    TorNetwork network;
    if (!TorNetworkStart(network)) {
        pace.problem = "the private Tor network: " + network.problem;
        TorNetworkStop(network);
        Shell(std::string("rm -rf ") + scratch);
        return pace;
    }
    // This thread moves into the network's namespace (loopback alone): the onion thread, this end's listener and the
    // program, all started from here, live there; it comes back before anything else is made.
    const int own = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    const int there = open(("/var/run/netns/" + network.ns).c_str(), O_RDONLY | O_CLOEXEC);
    if (own < 0 || there < 0 || setns(there, CLONE_NEWNET) != 0) {
        pace.problem = "cannot enter the private Tor network's namespace";
    } else {
        // This end's onion is published by the program's own onion module, with a tor of its own in the network.
        const char* oldRuntime = std::getenv("XDG_RUNTIME_DIR");
        const std::string keptRuntime = oldRuntime ? oldRuntime : "";
        setenv("XDG_RUNTIME_DIR", listenerRuntime.c_str(), 1);
        setenv("KELMO_TOR_LINES", network.linesFile.c_str(), 1);
        unsetenv("KELMO_TOR_CONTROL");
        constexpr int kOnionPort = 29691;  // the onion's port and this end's; the namespace is ours
        OnionBegin(true, kOnionPort);
        char said[160] = "";
        OnionState state = OnionState::Starting;
        for (int i = 0; i < 1800 && (state == OnionState::Starting || state == OnionState::Off); ++i) {
            usleep(100000);
            state = OnionStatus(said, sizeof said);
        }
        char host[kOnionHostSize] = "";
        if (state != OnionState::Ready || !OnionAddress(host))
            pace.problem = std::string("this end's onion was not published: ") + said;
        else
            pace = MeasurePace(askingSeconds, plainSeconds,
                               {.privateCable = true, .join = true, .onion = host, .onionPort = kOnionPort,
                                .torLines = network.linesFile.c_str(), .runtime = joinerRuntime.c_str()});
        OnionEnd();
        unsetenv("KELMO_TOR_LINES");
        if (oldRuntime) setenv("XDG_RUNTIME_DIR", keptRuntime.c_str(), 1);
        else unsetenv("XDG_RUNTIME_DIR");
        if (setns(own, CLONE_NEWNET) != 0) std::abort();  // every socket after this would be made in the network
    }
    if (own >= 0) close(own);
    if (there >= 0) close(there);
    TorNetworkStop(network);
    Shell(std::string("rm -rf ") + scratch);
    return pace;
}

LinkPace MeasureMarksPace(double askingSeconds, double plainSeconds, bool window, bool frames) {
    char dir[] = "/tmp/kelmo-pace-frames-XXXXXX";
    if (frames && !mkdtemp(dir)) {
        LinkPace pace;
        pace.problem = "cannot make the frame files' directory";
        return pace;
    }
    LinkPace pace = MeasurePace(askingSeconds, plainSeconds,
                                {.window = window, .framesDir = frames ? dir : nullptr, .peerMoves = true});
    if (frames) {
        std::error_code ignored;
        for (const auto& entry : std::filesystem::directory_iterator(dir, ignored)) {
            (void)entry;
            ++pace.frameFiles;
        }
        std::filesystem::remove_all(dir, ignored);
    }
    return pace;
}

LinkPace MeasureRecordingPace(double askingSeconds, double plainSeconds, uint64_t& recordedBytes,
                              double& recordedMinutes) {
    recordedBytes = 0;
    recordedMinutes = 0;
    char path[] = "/tmp/kelmo-recording-XXXXXX";
    const int file = mkstemp(path);
    if (file < 0) {
        LinkPace pace;
        pace.problem = "cannot make the recording's file";
        return pace;
    }
    close(file);
    LinkPace pace = MeasurePace(askingSeconds, plainSeconds, {.recording = path});
    // The program ended by its regular shutdown, so the recording is whole; its frames' times say how long it ran.
    FILE* f = std::fopen(path, "rb");
    std::vector<uint8_t> bytes;
    if (f) {
        uint8_t chunk[65536];
        size_t n;
        while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) bytes.insert(bytes.end(), chunk, chunk + n);
        std::fclose(f);
    }
    unlink(path);
    RecordingSummary summary;
    char problem[200] = "";
    if (!RecordingCheck(bytes.data(), bytes.size(), summary, problem, sizeof problem)) {
        if (pace.problem.empty()) pace.problem = std::string("the recording: ") + problem;
    } else if (!summary.ended) {
        if (pace.problem.empty()) pace.problem = "the recording has no end: the program did not shut down";
    } else {
        recordedBytes = bytes.size();
        recordedMinutes = summary.milliseconds / 60000.0;
    }
    return pace;
}
