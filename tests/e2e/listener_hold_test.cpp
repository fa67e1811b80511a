// Connections that hold a TCP cable without playing on it: an idle socket or a frozen
// program in the listener's only place while a real player waits, a crowd dialling a
// listener that serves, a network that dies between the two ends without a word, and,
// on the other side of the line, quiet peers that must keep their place while nobody waits.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "cable.h"
#include "fault_support.h"
#include "loopback.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr Point kListenerRest = {20, 120};
constexpr Point kListenerMoved = {20, 20};
constexpr Point kHolderRest = {220, 10};
constexpr Point kDiallerRest = {220, 130};
constexpr Point kDiallerMoved = {150, 60};

double SecondsSince(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

std::string Seconds(double s) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f s", s);
    return text;
}

// Whether the program's latest frame shows a pointer at p: its peer's, where only the peer's rests.
bool DrawsPointerAt(const Player& player, Point p) {
    return PointerPlayerAt(player.Latest(), p) != 0;
}

// Each side draws the other's pointer where it has just been moved to.
bool PlayGoesOn(Player& listener, Player& dialler, Point listenerAt, Point diallerAt) {
    listener.Say(listenerAt, 0);
    dialler.Say(diallerAt, 0);
    return WaitUntil([&] { return DrawsPointerAt(listener, diallerAt) && DrawsPointerAt(dialler, listenerAt); }, 15);
}

// Whether the far end has closed a socket: what waits is read and dropped, without waiting.
bool Ended(int fd) {
    for (;;) {
        uint8_t buffer[4096];
        const ssize_t n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0) continue;
        if (n == 0) return true;
        return errno != EAGAIN && errno != EINTR;
    }
}

struct Holder {
    const char* name;
    const char* cable;   // tcp or nullmodem
    bool frozenProgram;  // a real program stopped with SIGSTOP, else a socket that never says a word
};

void PrintTo(const Holder& h, std::ostream* out) {
    *out << h.name;
}

class ListenerHold : public ::testing::TestWithParam<Holder> {};

TEST_P(ListenerHold, BySilenceGivesThePlaceToTheWaitingPlayerWithinFifteenSeconds) {
    const Holder& h = GetParam();
    const uint16_t port = FreeLoopbackPort();
    ASSERT_NE(port, 0);
    const std::string address = "127.0.0.1:" + std::to_string(port);
    Player listener, holder, dialler;
    listener.Start(std::string(h.cable) + "-listen:" + address);
    listener.Say(kListenerRest, 0);
    int idle = -1;
    Clock::time_point silentFrom;
    if (h.frozenProgram) {
        holder.Start(std::string(h.cable) + ":" + address);
        holder.Say(kHolderRest, 0);
        ASSERT_TRUE(WaitUntil([&] { return DrawsPointerAt(listener, kHolderRest); })) << "the first peer never played";
        ASSERT_EQ(kill(holder.pid, SIGSTOP), 0);
        silentFrom = Clock::now();
    } else {
        idle = DialLoopback(port, 10);
        ASSERT_GE(idle, 0);
        silentFrom = Clock::now();
    }
    dialler.Start(std::string(h.cable) + ":" + address);
    dialler.Say(kDiallerRest, 0);

    const bool served = WaitUntil([&] { return DrawsPointerAt(listener, kDiallerRest); }, 40);
    const double held = SecondsSince(silentFrom);
    ASSERT_TRUE(served) << "the waiting player was never served";
    EXPECT_LE(held, 20) << "the silent peer held the listener too long";
    EXPECT_TRUE(PlayGoesOn(listener, dialler, kListenerMoved, kDiallerMoved));
    if (idle >= 0) {
        EXPECT_TRUE(Ended(idle)) << "the idle connection was kept besides";
        close(idle);
    }
    EXPECT_EQ(dialler.Quit(), 0);
    EXPECT_EQ(listener.Quit(), 0);
    ReportFigure(std::string("listener_held_by_") + h.name,
                 std::string(h.cable) + "-listen served the waiting player " + Seconds(held) + " after the " +
                     (h.frozenProgram ? "first player froze" : "idle connection came") + "; the two played on");
}

INSTANTIATE_TEST_SUITE_P(Tcp, ListenerHold,
                         ::testing::Values(Holder{"IdleSocket", "tcp", false}, Holder{"FrozenProgram", "tcp", true},
                                           Holder{"IdleSocketNullmodem", "nullmodem", false}),
                         [](const ::testing::TestParamInfo<Holder>& info) { return std::string(info.param.name); });

// A listener that serves a playing peer answers everybody else who dials at once: refused, or
// taken and closed, never left hanging in the queue; the game it serves goes on.
TEST(ListenerHoldCrowd, ServingAPlayerAnswersTwentyMoreDiallingAtOnceWithinSeconds) {
    const uint16_t port = FreeLoopbackPort();
    ASSERT_NE(port, 0);
    const std::string address = "127.0.0.1:" + std::to_string(port);
    Player listener, dialler;
    listener.Start("tcp-listen:" + address);
    listener.Say(kListenerRest, 0);
    dialler.Start("tcp:" + address);
    dialler.Say(kDiallerRest, 0);
    ASSERT_TRUE(WaitUntil([&] { return DrawsPointerAt(listener, kDiallerRest); })) << "the player was never served";

    constexpr int kExtra = 20;
    struct Extra {
        int fd = -1;
        bool connected = false;
        double answered = -1;  // seconds after the dial
        bool refused = false;
    };
    Extra extras[kExtra];
    const sockaddr_in target = LoopbackAddress(port);
    const auto dialled = Clock::now();
    for (Extra& e : extras) {
        e.fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        ASSERT_GE(e.fd, 0);
        if (connect(e.fd, reinterpret_cast<const sockaddr*>(&target), sizeof target) != 0 && errno != EINPROGRESS) {
            e.answered = 0;
            e.refused = true;
        }
    }
    while (SecondsSince(dialled) < 10) {
        pollfd fds[kExtra];
        int open = 0;
        for (int i = 0; i < kExtra; ++i) {
            const Extra& e = extras[i];
            fds[i] = {e.answered < 0 ? e.fd : -1, static_cast<short>(e.connected ? POLLIN | POLLRDHUP : POLLOUT), 0};
            open += e.answered < 0;
        }
        if (open == 0) break;
        poll(fds, kExtra, 50);
        for (int i = 0; i < kExtra; ++i) {
            Extra& e = extras[i];
            if (e.answered >= 0 || !fds[i].revents) continue;
            if (!e.connected) {
                int error = 0;
                socklen_t length = sizeof error;
                getsockopt(e.fd, SOL_SOCKET, SO_ERROR, &error, &length);
                if (error != 0) {
                    e.answered = SecondsSince(dialled);
                    e.refused = true;
                } else {
                    e.connected = true;
                }
                continue;
            }
            if (Ended(e.fd)) e.answered = SecondsSince(dialled);
        }
    }
    double slowest = 0;
    int refused = 0, unanswered = 0;
    for (const Extra& e : extras) {
        if (e.answered < 0) ++unanswered;
        else slowest = std::max(slowest, e.answered);
        refused += e.refused;
        close(e.fd);
    }
    EXPECT_EQ(unanswered, 0) << "connections left hanging";
    EXPECT_LE(slowest, 3);
    EXPECT_TRUE(PlayGoesOn(listener, dialler, kListenerMoved, kDiallerMoved)) << "the game served was disturbed";
    EXPECT_EQ(dialler.Quit(), 0);
    EXPECT_EQ(listener.Quit(), 0);
    ReportFigure("listener_crowd", std::to_string(kExtra) + " more dialled at once while a player was served: " +
                                       std::to_string(kExtra - unanswered) + " answered (" + std::to_string(refused) +
                                       " refused, the rest taken and closed), the slowest after " + Seconds(slowest) +
                                       "; the game served went on");
}

// A router on the way between a dialling program and a listening one. It passes each
// connection's bytes until it is cut; after that it passes none of that connection's, either
// way, and closes nothing, as a router that lost its state does. Connections made afterwards pass.
class Router {
public:
    explicit Router(uint16_t target) : target(target) {
        listener = ListenOnLoopbackPort(port);
        if (listener < 0) throw std::runtime_error("cannot listen on loopback");
        thread = std::thread(&Router::Run, this);
    }
    ~Router() {
        stop = true;
        thread.join();
        for (Route& r : routes)
            for (int& fd : r.fd)
                if (fd >= 0) close(fd);
        close(listener);
    }
    uint16_t port = 0;  // the dialler's program dials it

    void Cut() {
        std::lock_guard<std::mutex> guard(lock);
        cutAt = Clock::now();
        for (Route& r : routes) r.dead = r.fd[0] >= 0 && r.fd[1] >= 0;
    }
    // Seconds from the cut until the dialler's end (0) or the listener's end (1) of the first
    // connection cut let it go; -1 while it holds it.
    double LetGo(int end) {
        std::lock_guard<std::mutex> guard(lock);
        for (const Route& r : routes)
            if (r.dead) return r.closedAfter[end];
        return -1;
    }

private:
    struct Route {
        int fd[2];  // [0] from the dialler, [1] to the listener
        bool dead = false;
        double closedAfter[2] = {-1, -1};
    };

    void Run() {
        while (!stop) {
            std::vector<pollfd> fds = {{listener, POLLIN, 0}};
            {
                std::lock_guard<std::mutex> guard(lock);
                for (const Route& r : routes)
                    for (int fd : r.fd) fds.push_back({fd, POLLIN, 0});
            }
            if (poll(fds.data(), fds.size(), 20) <= 0) continue;
            if (fds[0].revents) {
                const int from = AcceptWithin(listener, 0);
                const int to = from >= 0 ? DialLoopback(target, 0) : -1;
                if (to >= 0) {
                    std::lock_guard<std::mutex> guard(lock);
                    routes.push_back({{from, to}});
                } else if (from >= 0) {
                    close(from);
                }
            }
            std::lock_guard<std::mutex> guard(lock);
            for (size_t i = 1; i < fds.size(); ++i) {
                if (!fds[i].revents) continue;
                for (Route& r : routes)
                    for (int end = 0; end < 2; ++end) {
                        if (r.fd[end] != fds[i].fd || r.fd[end] < 0) continue;
                        uint8_t buffer[4096];
                        const ssize_t n = read(r.fd[end], buffer, sizeof buffer);
                        if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
                        if (n <= 0) {
                            close(r.fd[end]);
                            r.fd[end] = -1;
                            if (r.dead) {
                                r.closedAfter[end] = std::chrono::duration<double>(Clock::now() - cutAt).count();
                            } else if (r.fd[1 - end] >= 0) {  // a working route passes the end on
                                close(r.fd[1 - end]);
                                r.fd[1 - end] = -1;
                            }
                            continue;
                        }
                        if (!r.dead && r.fd[1 - end] >= 0) send(r.fd[1 - end], buffer, static_cast<size_t>(n), MSG_NOSIGNAL);
                    }
            }
        }
    }

    uint16_t target;
    int listener = -1;
    std::mutex lock;
    std::vector<Route> routes;
    Clock::time_point cutAt;
    std::atomic<bool> stop{false};
    std::thread thread;
};

TEST(ListenerHoldCutNetwork, ARouterThatDropsEverythingIsNoticedByBothEndsAndTheDiallerComesBack) {
    const uint16_t port = FreeLoopbackPort();
    ASSERT_NE(port, 0);
    Player listener, dialler;
    listener.Start("tcp-listen:127.0.0.1:" + std::to_string(port));
    listener.Say(kListenerRest, 0);
    Router router(port);
    dialler.Start("tcp:127.0.0.1:" + std::to_string(router.port));
    dialler.Say(kDiallerRest, 0);
    ASSERT_TRUE(WaitUntil([&] { return DrawsPointerAt(listener, kDiallerRest) && DrawsPointerAt(dialler, kListenerRest); }))
        << "the two never played";

    router.Cut();
    const bool bothLetGo = WaitUntil([&] { return router.LetGo(0) >= 0 && router.LetGo(1) >= 0; }, 45);
    const double diallerLetGo = router.LetGo(0), listenerLetGo = router.LetGo(1);
    EXPECT_TRUE(bothLetGo) << "the dialler let go after " << diallerLetGo << " s, the listener after " << listenerLetGo;
    EXPECT_LE(diallerLetGo, 31);
    EXPECT_LE(listenerLetGo, 31);
    EXPECT_TRUE(PlayGoesOn(listener, dialler, kListenerMoved, kDiallerMoved)) << "no play on the new connection";
    EXPECT_EQ(dialler.Quit(), 0);
    EXPECT_EQ(listener.Quit(), 0);
    ReportFigure("tcp_router_cut", "the dialler let go of the dead connection after " + Seconds(diallerLetGo) +
                                       ", the listener after " + Seconds(listenerLetGo) +
                                       " (when the dialler came back); play went on");
}

// This thread and the programs it starts in a network of their own, a loopback alone, for
// as long as it lives; the loopback can be taken down, as a pulled network cable would.
class OwnNetwork {
public:
    OwnNetwork() {
        home = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
        own = home >= 0 && unshare(CLONE_NEWNET) == 0 && SetLoopback(true);
    }
    ~OwnNetwork() {
        if (own) setns(home, CLONE_NEWNET);
        if (home >= 0) close(home);
    }
    bool SetLoopback(bool up) {
        const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (s < 0) return false;
        ifreq request{};
        std::strcpy(request.ifr_name, "lo");
        bool done = ioctl(s, SIOCGIFFLAGS, &request) == 0;
        if (done) {
            request.ifr_flags = static_cast<short>(up ? request.ifr_flags | IFF_UP : request.ifr_flags & ~IFF_UP);
            done = ioctl(s, SIOCSIFFLAGS, &request) == 0;
        }
        close(s);
        return done;
    }
    bool own = false;

private:
    int home = -1;
};

// Established TCP connections in this thread's network whose local (or remote) port is that one.
int Established(uint16_t port, bool local) {
    FILE* f = std::fopen("/proc/thread-self/net/tcp", "r");
    if (!f) return -1;
    char line[512];
    int found = 0;
    while (std::fgets(line, sizeof line, f)) {
        unsigned localPort, remotePort, state;
        if (std::sscanf(line, " %*d: %*64[0-9A-Fa-f]:%x %*64[0-9A-Fa-f]:%x %x", &localPort, &remotePort, &state) == 3 &&
            state == 0x01 && (local ? localPort : remotePort) == port)
            ++found;
    }
    std::fclose(f);
    return found;
}

// The network itself goes: nothing is acknowledged any more, and both programs keep sending.
TEST(ListenerHoldCutNetwork, ALinkTakenDownIsNoticedByBothEndsAndTheDiallerDialsAgain) {
    OwnNetwork network;
    if (!network.own) GTEST_SKIP() << "no network of its own to be had here (it takes CAP_SYS_ADMIN)";
    const uint16_t port = FreeLoopbackPort();
    ASSERT_NE(port, 0);
    Player listener, dialler;
    listener.Start("tcp-listen:127.0.0.1:" + std::to_string(port));
    listener.Say(kListenerRest, 0);
    dialler.Start("tcp:127.0.0.1:" + std::to_string(port));
    dialler.Say(kDiallerRest, 0);
    ASSERT_TRUE(WaitUntil([&] { return DrawsPointerAt(listener, kDiallerRest) && DrawsPointerAt(dialler, kListenerRest); }))
        << "the two never played";
    ASSERT_EQ(Established(port, true), 1);
    ASSERT_EQ(Established(port, false), 1);

    ASSERT_TRUE(network.SetLoopback(false));
    const auto down = Clock::now();
    double letGo[2] = {-1, -1};  // the listener's end, the dialler's
    WaitUntil(
        [&] {
            for (int end = 0; end < 2; ++end)
                if (letGo[end] < 0 && Established(port, end == 0) == 0) letGo[end] = SecondsSince(down);
            return letGo[0] >= 0 && letGo[1] >= 0;
        },
        45);
    ASSERT_TRUE(network.SetLoopback(true));
    const auto up = Clock::now();
    EXPECT_GE(letGo[0], 0) << "the listener kept the dead connection";
    EXPECT_GE(letGo[1], 0) << "the dialler kept the dead connection";
    EXPECT_LE(letGo[0], 31);
    EXPECT_LE(letGo[1], 31);
    EXPECT_TRUE(PlayGoesOn(listener, dialler, kListenerMoved, kDiallerMoved)) << "no play once the link was back";
    const double back = SecondsSince(up);
    EXPECT_EQ(dialler.Quit(), 0);
    EXPECT_EQ(listener.Quit(), 0);
    ReportFigure("tcp_link_down", "with the loopback link down, the listener let go after " + Seconds(letGo[0]) +
                                      ", the dialler after " + Seconds(letGo[1]) + "; with it up again, play went on within " +
                                      Seconds(back));
}

// Nobody else waiting, a peer that says nothing keeps its place on a listener of either form and
// on a nullmodem dialler: DOSBox is quiet until its DOS program starts, and dials only once.
TEST(ListenerHoldQuietPeer, KeepsItsPlaceWithNobodyWaitingOnTheListenersAndTheNullmodemDialler) {
    struct Quiet {
        const char* form;
        bool programListens;
        Player player;
        int fd = -1;
        size_t heard = 0;
        bool ended = false;
    };
    Quiet quiet[] = {{"nullmodem", false, {}}, {"nullmodem-listen", true, {}}, {"tcp-listen", true, {}}};
    std::vector<int> listeners;
    for (Quiet& q : quiet) {
        uint16_t port = 0;
        if (q.programListens) {
            port = FreeLoopbackPort();
            ASSERT_NE(port, 0);
            q.player.Start(std::string(q.form) + ":127.0.0.1:" + std::to_string(port));
            q.fd = DialLoopback(port, 10);
        } else {
            listeners.push_back(ListenOnLoopbackPort(port));
            ASSERT_NE(port, 0);
            q.player.Start(std::string(q.form) + ":127.0.0.1:" + std::to_string(port));
            q.fd = AcceptWithin(listeners.back(), 10000);
        }
        ASSERT_GE(q.fd, 0) << q.form;
        q.player.Say(kListenerRest, 0);
    }
    // Longer than any silence the cable takes for a dead peer; what comes is read, as DOSBox does.
    const auto start = Clock::now();
    while (SecondsSince(start) < 32) {
        pollfd fds[3];
        for (int i = 0; i < 3; ++i) fds[i] = {quiet[i].ended ? -1 : quiet[i].fd, POLLIN, 0};
        poll(fds, 3, 100);
        for (int i = 0; i < 3; ++i) {
            if (!fds[i].revents) continue;
            uint8_t buffer[4096];
            const ssize_t n = recv(quiet[i].fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n > 0) quiet[i].heard += static_cast<size_t>(n);
            else if (n == 0 || (errno != EAGAIN && errno != EINTR)) quiet[i].ended = true;
        }
    }
    const double silent = SecondsSince(start);
    const std::vector<uint8_t> line = ChatFrame("are you there");
    for (Quiet& q : quiet) {
        EXPECT_FALSE(q.ended) << q.form << " dropped its quiet peer";
        EXPECT_GE(q.heard, 32u * 3 * PointerFrame(0, 0).size()) << q.form << " stopped sending";
        EXPECT_EQ(send(q.fd, line.data(), line.size(), MSG_NOSIGNAL), static_cast<ssize_t>(line.size())) << q.form;
    }
    for (Quiet& q : quiet) {
        EXPECT_TRUE(WaitUntil([&] { return ShowsTextInEitherColour(q.player.Latest(), 0, "are you there"); }, 10))
            << q.form << ": the quiet peer's first words never showed";
        EXPECT_EQ(q.player.Quit(), 0);
        close(q.fd);
    }
    for (int l : listeners) close(l);
    ReportFigure("cable_quiet_peer", "nullmodem, nullmodem-listen and tcp-listen each kept a peer silent for " +
                                         Seconds(silent) + " and showed its first line");
}

}  // namespace
