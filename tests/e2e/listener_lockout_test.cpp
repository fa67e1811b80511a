// Strangers who would keep the real player off a listener: a swarm of silent connections and a
// dribbled handshake, a holder that floods the line and hangs up or speaks once every ten seconds,
// and refusals of two kinds in turn for a log that grows without end. The player gets the place
// within seconds, at the first dial and after a dropped line, and the log stays a few lines long. A low
// limit of open files leaves the listener fewer slots, or none and its one line saying so.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cable.h"
#include "fault_support.h"
#include "hostile_peers.h"
#include "loopback.h"
#include "relay.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr char kSecret[] = "7K3M-Q9XA-2BFD-H4TR-WPQZ";
constexpr Point kListenerRest = {20, 120};
constexpr Point kDiallerRest = {220, 130};
constexpr Point kDiallerBack = {150, 60};  // where the dialler's pointer goes once its line dropped
constexpr int kSwarm = 300;
constexpr double kJoinLimit = 5;   // seconds the real player may take, whatever the strangers do
constexpr int kGiveUpSeconds = 30;  // how long the tests wait before they call the player kept out

// A program gone takes no more bytes: the test's own sends must not end it.
const bool kPipeIgnored = signal(SIGPIPE, SIG_IGN) != SIG_ERR;

double SecondsSince(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

// The program listening on the loopback port in that cable's form, keyed by the secret on tls, once it draws.
void StartListener(Player& listener, const std::string& cable, uint16_t port) {
    const std::string form = cable + "-listen:127.0.0.1:" + std::to_string(port);
    if (cable == "tls") listener.Start(form, {std::string("KELMO_SECRET=") + kSecret});
    else listener.Start(form);
    listener.Say(kListenerRest, 0);
    ASSERT_TRUE(WaitUntil([&] { return listener.FrameCount() > 0; }));
}

std::string ErrorText(const Player& player) {
    std::ifstream in(player.dir.File("stderr" + std::to_string(player.incarnation) + ".txt"));
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

bool DrawsPointerAt(const Player& player, Point p) {
    const IndexedImage frame = player.Latest();
    return frame.pixels.size() == 64000u && PointerPlayerAt(frame, p) != 0;
}

// Seconds until the listener draws the dialler's pointer at p; -1 when it never does.
double SecondsUntilServed(const Player& listener, Point p) {
    const auto from = Clock::now();
    return WaitUntil([&] { return DrawsPointerAt(listener, p); }, kGiveUpSeconds) ? SecondsSince(from) : -1;
}

std::string Served(double seconds, const std::string& joined = "joined") {
    char text[64];
    if (seconds < 0) std::snprintf(text, sizeof text, "was kept out %d s", kGiveUpSeconds);
    else std::snprintf(text, sizeof text, "%s %.1f s", joined.c_str(), seconds);
    return text;
}

struct Crowd {
    const char* name;
    const char* cable;  // tcp, nullmodem or tls
    bool dribbler;      // a real hello besides, a byte every 40 ms
    bool rejoin;        // the player plays first; its line drops while the strangers hold the port
};

void PrintTo(const Crowd& c, std::ostream* out) {
    *out << c.name;
}

class ListenerLockout : public ::testing::TestWithParam<Crowd> {};

TEST_P(ListenerLockout, TheRealPlayerJoinsWithinSecondsWhileHundredsOfStrangersHoldThePort) {
    const Crowd& c = GetParam();
    const bool tls = std::string(c.cable) == "tls";
    const uint16_t port = FreeLoopbackPort();
    ASSERT_NE(port, 0);
    const std::vector<std::string> secret =
        tls ? std::vector<std::string>{std::string("KELMO_SECRET=") + kSecret} : std::vector<std::string>{};
    Player listener, dialler;
    ASSERT_NO_FATAL_FAILURE(StartListener(listener, c.cable, port));
    LoopbackRelay line(port);
    const std::string dialling =
        std::string(c.cable) + ":" + (c.rejoin ? line.Address() : "127.0.0.1:" + std::to_string(port));
    if (c.rejoin) {
        dialler.Start(dialling, secret);
        dialler.Say(kDiallerRest, 0);
        ASSERT_TRUE(WaitUntil([&] { return DrawsPointerAt(listener, kDiallerRest); })) << ErrorText(listener);
    }

    SilentSwarm swarm(port, kSwarm);
    std::unique_ptr<Dribbler> dribbler;
    if (c.dribbler) dribbler = std::make_unique<Dribbler>(port, ClientHelloOf(kSecret), 40);
    std::this_thread::sleep_for(std::chrono::seconds(2));  // the strangers settle in

    const Point back = c.rejoin ? kDiallerBack : kDiallerRest;
    if (c.rejoin) {
        line.Cut();
    } else {
        dialler.Start(dialling, secret);
    }
    dialler.Say(back, 0);
    const double joined = SecondsUntilServed(listener, back);
    const long dialled = swarm.Dialled();
    const int dribbled = dribbler ? dribbler->Started() : 0;
    dribbler.reset();
    EXPECT_GE(joined, 0) << "the real player was kept out";
    EXPECT_LE(joined, kJoinLimit);
    const std::string said = ErrorText(listener);
    EXPECT_EQ(dialler.Quit(), 0);
    EXPECT_EQ(listener.Quit(), 0);
    EXPECT_EQ(said.find(kSecret), std::string::npos);
    ReportFigure(std::string("listener_lockout_") + c.name,
                 std::string(c.cable) + "-listen: the real player " + Served(joined, c.rejoin ? "rejoined" : "joined") +
                     (c.rejoin ? " after its line dropped" : " after it dialled") + " while " +
                     std::to_string(kSwarm) + " silent connections held the port (" + std::to_string(dialled) +
                     " dialled in all)" +
                     (c.dribbler ? " and a hello dribbled a byte every 40 ms (" + std::to_string(dribbled) + " started)"
                                 : ""));
}

INSTANTIATE_TEST_SUITE_P(Crowds, ListenerLockout,
                         ::testing::Values(Crowd{"TlsFirstDial", "tls", true, false},
                                           Crowd{"TlsRejoin", "tls", true, true},
                                           Crowd{"TcpFirstDial", "tcp", false, false},
                                           Crowd{"TcpRejoin", "tcp", false, true},
                                           Crowd{"NullmodemFirstDial", "nullmodem", false, false}),
                         [](const ::testing::TestParamInfo<Crowd>& info) { return std::string(info.param.name); });

// A peer that has the place on a plain listener and holds it without playing.
struct Holder {
    const char* name;
    const char* cable;  // tcp or nullmodem
    // Speaks on the connection it has the place with; returns once its hold is set (it may go on
    // speaking on a thread of its own until stop is set).
    std::function<void(int fd, const std::atomic<bool>& stop, std::thread& speaker)> hold;
    const char* what;  // for the figure
};

void PrintTo(const Holder& h, std::ostream* out) {
    *out << h.name;
}

// 100 kB at once, as fast as the socket takes it, then the hang-up: a minute and more of line time.
void BurstAndHangUp(int fd, const std::atomic<bool>&, std::thread&) {
    const std::vector<uint8_t> burst(100 * 1024, 0);  // no message starts with 0: the game takes none of it
    size_t sent = 0;
    while (sent < burst.size()) {
        const ssize_t n = send(fd, burst.data() + sent, burst.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<size_t>(n);
    }
    shutdown(fd, SHUT_WR);
}

// A byte now and one every ten seconds: never silent for as long as the old rule waited.
void ByteEveryTenSeconds(int fd, const std::atomic<bool>& stop, std::thread& speaker) {
    speaker = std::thread([fd, &stop] {
        for (int tenths = 0; !stop; ++tenths) {
            if (tenths % 100 == 0) {
                const uint8_t nothing = 0;
                send(fd, &nothing, 1, MSG_NOSIGNAL);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    std::this_thread::sleep_for(std::chrono::seconds(1));
}

class ListenerLockoutHolder : public ::testing::TestWithParam<Holder> {};

TEST_P(ListenerLockoutHolder, DoesNotKeepAWaitingPlayerOutMoreThanSeconds) {
    const Holder& h = GetParam();
    const uint16_t port = FreeLoopbackPort();
    ASSERT_NE(port, 0);
    const std::string address = "127.0.0.1:" + std::to_string(port);
    Player listener, dialler;
    ASSERT_NO_FATAL_FAILURE(StartListener(listener, h.cable, port));
    const int holder = DialLoopback(port, 10);
    ASSERT_GE(holder, 0);
    std::atomic<bool> stop{false};
    std::thread speaker;
    h.hold(holder, stop, speaker);
    dialler.Start(std::string(h.cable) + ":" + address);
    dialler.Say(kDiallerRest, 0);
    const double joined = SecondsUntilServed(listener, kDiallerRest);
    stop = true;
    if (speaker.joinable()) speaker.join();
    close(holder);
    EXPECT_GE(joined, 0) << "the waiting player was kept out";
    EXPECT_LE(joined, kJoinLimit);
    EXPECT_EQ(dialler.Quit(), 0);
    EXPECT_EQ(listener.Quit(), 0);
    ReportFigure(std::string("listener_holder_") + h.name,
                 std::string(h.cable) + "-listen: the waiting player " + Served(joined) + " after it dialled, " +
                     h.what);
}

INSTANTIATE_TEST_SUITE_P(
    Holders, ListenerLockoutHolder,
    ::testing::Values(Holder{"BurstThenHangUp", "tcp", BurstAndHangUp, "the holder having sent 100 kB and hung up"},
                      Holder{"BurstThenHangUpNullmodem", "nullmodem", BurstAndHangUp,
                             "the holder having sent 100 kB and hung up"},
                      Holder{"ByteEveryTenSeconds", "tcp", ByteEveryTenSeconds,
                             "the holder sending a byte every 10 s"}),
    [](const ::testing::TestParamInfo<Holder>& info) { return std::string(info.param.name); });

int CountOf(const std::string& text, const std::string& part) {
    int count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

// The count said in "kelmo: N more refused connections on port P not reported"; 0 for none.
long UnsaidCount(const std::string& text) {
    long total = 0;
    for (size_t at = text.find(" more refused connections"); at != std::string::npos;
         at = text.find(" more refused connections", at + 1)) {
        const size_t start = text.rfind(' ', at - 1) + 1;
        total += std::stol(text.substr(start, at - start));
    }
    return total;
}

// One connection that is refused: a port scan's (reset at once), or a web client's request, whose
// answer is the listener's close.
void ScanOrRequest(uint16_t port, bool scan) {
    const int fd = DialLoopback(port, 1);
    if (fd < 0) return;
    if (scan) {
        const linger reset = {1, 0};
        setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    } else {
        const char request[] = "GET / HTTP/1.1\r\nHost: localhost\r\n\r\n";
        send(fd, request, sizeof request - 1, MSG_NOSIGNAL);
        pollfd p = {fd, POLLIN | POLLRDHUP, 0};
        poll(&p, 1, 2000);
    }
    close(fd);
}

TEST(ListenerLockoutLog, TwentySecondsOfRefusalsOfTwoKindsInTurnWriteAFewLinesAndTheirCount) {
    const uint16_t port = FreeLoopbackPort();
    ASSERT_NE(port, 0);
    Player listener;
    ASSERT_NO_FATAL_FAILURE(StartListener(listener, "tls", port));
    const auto start = Clock::now();
    int attempts = 0;
    while (SecondsSince(start) < 20) {
        ScanOrRequest(port, attempts % 2 == 0);
        ++attempts;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const int lines = CountOf(ErrorText(listener), "refused a connection");
    EXPECT_EQ(listener.Quit(), 0);
    const std::string said = ErrorText(listener);
    const long unsaid = UnsaidCount(said);
    EXPECT_LE(lines, 5) << said.substr(0, 2000);
    EXPECT_GE(lines, 2) << "each kind is said once";
    // Each refusal is said or counted, the count given at the latest when the program ends.
    EXPECT_LE(lines + unsaid, attempts);
    EXPECT_GE(lines + unsaid, attempts * 9 / 10) << said.substr(0, 2000);
    ReportFigure("listener_refusal_log", std::to_string(attempts) +
                                             " connections in 20 s, a port scan's and a web request's in turn: " +
                                             std::to_string(lines) + " lines said, " + std::to_string(unsaid) +
                                             " counted in one line at the end (" + std::to_string(said.size()) +
                                             " bytes of log)");
}

// A listener started under a limit of open files (as `ulimit -n` sets it): a soft limit below the hard one is
// raised, a low hard one leaves fewer slots, one too low for any is said, and so is one lowered under the
// listener's poll while it listens; never a listener that stops unsaid.
struct OpenFiles {
    const char* name;
    rlim_t soft, hard;
    rlim_t lowered;    // the limit set (with prlimit) once it listens, 0 for none
    bool serves;       // a dialler plays
    const char* said;  // a line the listener says, "" for none about the limit
};

void PrintTo(const OpenFiles& o, std::ostream* out) {
    *out << o.name;
}

// The soft limit of open files /proc shows for a process; -1 when unread.
long SoftOpenFiles(int pid) {
    std::ifstream limits("/proc/" + std::to_string(pid) + "/limits");
    for (std::string line; std::getline(limits, line);)
        if (line.rfind("Max open files", 0) == 0) return std::atol(line.c_str() + std::strlen("Max open files"));
    return -1;
}

class ListenerLockoutOpenFiles : public ::testing::TestWithParam<OpenFiles> {};

TEST_P(ListenerLockoutOpenFiles, TheListenerServesWithWhatIsLeftOrSaysWhyItCannot) {
    const OpenFiles& o = GetParam();
    const uint16_t port = FreeLoopbackPort();
    ASSERT_NE(port, 0);
    Player listener, dialler;
    listener.openFiles = {o.soft, o.hard};
    ASSERT_NO_FATAL_FAILURE(StartListener(listener, "tls", port));
    const std::string limitSaid = "kelmo: the limit of open files";
    EXPECT_EQ(SoftOpenFiles(listener.pid), static_cast<long>(o.hard)) << "the soft limit is raised to the hard one";
    if (o.lowered) {
        const rlimit lower = {o.lowered, o.lowered};
        ASSERT_EQ(prlimit(listener.pid, RLIMIT_NOFILE, &lower, nullptr), 0);
    }
    // The dialler wakes a listener whose limit was lowered: its next poll is the first under the new limit.
    dialler.Start("tls:127.0.0.1:" + std::to_string(port), {std::string("KELMO_SECRET=") + kSecret});
    dialler.Say(kDiallerRest, 0);
    if (o.said[0]) {
        EXPECT_TRUE(WaitUntil([&] { return ErrorText(listener).find(o.said) != std::string::npos; }, 10))
            << ErrorText(listener);
    }
    if (o.serves) {
        const double joined = SecondsUntilServed(listener, kDiallerRest);
        EXPECT_GE(joined, 0) << ErrorText(listener);
        EXPECT_LE(joined, kJoinLimit);
    } else {
        EXPECT_FALSE(WaitUntil([&] { return DrawsPointerAt(listener, kDiallerRest); }, 5));
        // The game goes on without the cable: it still draws, and ends when asked.
        const int frames = listener.FrameCount();
        listener.Say(kListenerRest, 0);
        EXPECT_TRUE(WaitUntil([&] { return listener.FrameCount() > frames; }, 5));
    }
    EXPECT_EQ(dialler.Quit(), 0);
    EXPECT_EQ(listener.Quit(), 0);
    const std::string said = ErrorText(listener);
    if (!o.said[0]) {
        EXPECT_EQ(said.find(limitSaid), std::string::npos) << said;
    }
    EXPECT_EQ(said.find(kSecret), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Limits, ListenerLockoutOpenFiles,
    ::testing::Values(OpenFiles{"SoftBelowHard", 20, 4096, 0, true, ""},
                      OpenFiles{"TwentySix", 26, 26, 0, true,
                                "kelmo: the limit of open files (ulimit -n 26) lets the listener weigh "},
                      OpenFiles{"Fourteen", 14, 14, 0, false, "cannot serve: the limit of open files (ulimit -n 14)"},
                      OpenFiles{"LoweredWhileListening", 4096, 4096, 20, false,
                                "cannot serve: its poll failed: Invalid argument (ulimit -n 20)"}),
    [](const ::testing::TestParamInfo<OpenFiles>& info) { return std::string(info.param.name); });

}  // namespace
