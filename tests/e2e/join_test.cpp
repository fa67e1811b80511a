// Joining with an invitation: a dual-stack listener joined over IPv6 and IPv4, ways that never answer or
// refuse beside one that works, every way failing, a dropped line, an invitation pasted at the prompt, and
// invitations refused before anything is dialled.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "joining.h"
#include "loopback.h"
#include "platform/cable/tls_link.h"
#include "platform/meet/invitation.h"

namespace {

constexpr char kSecret[] = "7K3M-Q9XA-2BFD-H4TR-WPQZ";
constexpr Point kListenerRest = {20, 120};
constexpr Point kJoinerRest = {220, 130};
const std::string kOnion = std::string(56, 'q') + ".onion";

const bool kPipeIgnored = signal(SIGPIPE, SIG_IGN) != SIG_ERR;

// An invitation naming the ways the test chooses, keyed by secret.
std::string InvitationTo(const char* secret, const std::vector<Way>& ways) {
    char text[kInvitationTextSize];
    EXPECT_TRUE(InvitationWrite(secret, ways.data(), ways.size(), text, sizeof text));
    return text;
}

// The lines of text that begin with prefix.
std::vector<std::string> LinesStarting(const std::string& text, const std::string& prefix) {
    std::vector<std::string> found;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind(prefix, 0) == 0) found.push_back(line);
    return found;
}

bool HasIpv6Loopback() {
    uint16_t port = 0;
    const int fd = ListenOnLoopbackPort(port, AF_INET6);
    if (fd < 0) return false;
    close(fd);
    return true;
}

// A listener on every address takes IPv6 and IPv4 on one port; its own invitation names no loopback, as it
// is not bound to one, and the same secret joins it over [::1] and over 127.0.0.1.
TEST(Join, ADualStackListenerIsJoinedOverIpv6AndOverIpv4) {
    if (!HasIpv6Loopback()) GTEST_SKIP() << "this machine has no IPv6 loopback";
    const uint16_t port = FreeLoopbackPort(AF_INET6);
    ASSERT_NE(port, 0);
    Player listener;
    listener.Start("tls-listen::" + std::to_string(port));
    listener.Say(kListenerRest, 0);
    std::string shown;
    ASSERT_TRUE(WaitUntil([&] { return !(shown = ShownInvitation(listener)).empty(); })) << PlayerErrors(listener);
    JoinInvitation read;
    char problem[256] = "";
    ASSERT_TRUE(InvitationRead(shown.c_str(), read, problem, sizeof problem)) << problem;
    const std::string key = read.key;
    InvitationWipe(read);
    for (const Way& way : WaysOf(shown)) {
        EXPECT_NE(way.kind, WayKind::Here) << way.host;
        EXPECT_EQ(way.port, port) << way.host;
    }

    Point listenerAt = kListenerRest, joinerAt = kJoinerRest;
    for (const char* loopback : {"[::1]", "127.0.0.1"}) {
        SCOPED_TRACE(loopback);
        Player joiner;
        joiner.Start("tls-join", {"KELMO_INVITATION=" + InvitationTo(key.c_str(), {WayMake(WayKind::Here, loopback, port)})});
        listenerAt.x += 20;
        joinerAt.x -= 20;
        EXPECT_TRUE(Plays(listener, joiner, listenerAt, joinerAt)) << PlayerErrors(listener) << PlayerErrors(joiner);
        EXPECT_EQ(joiner.Quit(), 0);
    }
    EXPECT_EQ(listener.Quit(), 0);
}

// A listener bound to loopback names that address alone, and its own line is all the joiner needs.
TEST(Join, ALoopbackListenersOwnInvitationJoinsIt) {
    const uint16_t port = FreeLoopbackPort();
    ASSERT_NE(port, 0);
    Player listener, joiner;
    listener.Start("tls-listen:127.0.0.1:" + std::to_string(port));
    listener.Say(kListenerRest, 0);
    std::string shown;
    ASSERT_TRUE(WaitUntil([&] { return !(shown = ShownInvitation(listener)).empty(); })) << PlayerErrors(listener);
    const std::vector<Way> ways = WaysOf(shown);
    ASSERT_EQ(ways.size(), 1u);
    EXPECT_EQ(ways[0].kind, WayKind::Here);
    EXPECT_STREQ(ways[0].host, "127.0.0.1");
    joiner.Start("tls-join", {"KELMO_INVITATION=" + shown});
    EXPECT_TRUE(Plays(listener, joiner, kListenerRest, kJoinerRest)) << PlayerErrors(listener) << PlayerErrors(joiner);
    // The invitation left the joiner's environment as it started.
    std::ifstream environ("/proc/" + std::to_string(joiner.pid) + "/environ");
    std::stringstream text;
    text << environ.rdbuf();
    EXPECT_EQ(text.str().find(shown.substr(7, 12)), std::string::npos);
}

// Ways listed before the working one, one whose TCP answers but says nothing and one that refuses, and an
// onion way after it, hold up nothing: the joiner plays through the working way, says nothing of the silent one (it never gave up on it:
// it closed it once another won), and closes the silent connection.
TEST(Join, WaysThatNeverAnswerOrRefuseHoldUpNoneAndTheLosersAreClosed) {
    uint16_t silentPort = 0;
    const int silent = ListenOnLoopbackPort(silentPort);
    ASSERT_GE(silent, 0);
    const uint16_t closedPort = FreeLoopbackPort(), port = FreeLoopbackPort();
    ASSERT_NE(closedPort, 0);
    ASSERT_NE(port, 0);
    Player listener, joiner;
    listener.Start("tls-listen:127.0.0.1:" + std::to_string(port), {std::string("KELMO_SECRET=") + kSecret});
    const int probe = DialLoopback(port, 20);
    ASSERT_GE(probe, 0) << "the listener did not listen";
    close(probe);
    joiner.Start("tls-join", {"KELMO_INVITATION=" + InvitationTo(kSecret, {WayMake(WayKind::Mapped, "127.0.0.1", silentPort),
                                                                           WayMake(WayKind::Lan, "127.0.0.1", closedPort),
                                                                           WayMake(WayKind::Here, "127.0.0.1", port),
                                                                           WayMake(WayKind::Onion, kOnion.c_str(), port)})});
    const int held = AcceptWithin(silent, 20000);
    ASSERT_GE(held, 0) << "the silent way was not dialled";
    EXPECT_TRUE(Plays(listener, joiner, kListenerRest, kJoinerRest)) << PlayerErrors(listener) << PlayerErrors(joiner);
    // The silent way's connection is closed: its ClientHello, then the end.
    pollfd p{held, POLLIN, 0};
    bool ended = false;
    char buffer[4096];
    while (!ended && poll(&p, 1, 10000) == 1) ended = read(held, buffer, sizeof buffer) <= 0;
    EXPECT_TRUE(ended) << "the silent way stayed open after another won";
    const std::string said = PlayerErrors(joiner);
    EXPECT_TRUE(LinesStarting(said, "kelmo: way 1,").empty()) << said;
    EXPECT_EQ(LinesStarting(said, "kelmo: way 3,").size(), 0u) << said;
    // The tests' programs start no tor: the onion way says so, once.
    EXPECT_EQ(LinesStarting(said, "kelmo: way 4, " + kOnion + ":" + std::to_string(port) +
                                      " (the listener's onion): the onion way is turned off (KELMO_ONION=off); "
                                      "trying again slowly")
                  .size(),
              1u)
        << said;
    close(held);
    close(silent);
}

// When every way fails, each is said once however often it is tried again, and the joiner goes on trying:
// the listener that comes up later on one of the ways is joined.
TEST(Join, WhenEveryWayFailsEachIsSaidOnceAndTheJoinerKeepsTrying) {
    uint16_t silentPort = 0;
    const int silent = ListenOnLoopbackPort(silentPort);
    ASSERT_GE(silent, 0);
    const uint16_t port = FreeLoopbackPort();
    ASSERT_NE(port, 0);
    Player joiner;
    joiner.Start("tls-join", {"KELMO_INVITATION=" + InvitationTo(kSecret, {WayMake(WayKind::Here, "127.0.0.1", port),
                                                                           WayMake(WayKind::Direct, "127.0.0.1", silentPort)})});
    // The refused way is tried every few seconds; the silent one's handshake runs out once at least.
    const std::string prefix1 = "kelmo: way 1, 127.0.0.1:" + std::to_string(port) + " (the listener's machine only): ";
    const std::string prefix2 = "kelmo: way 2, 127.0.0.1:" + std::to_string(silentPort) + " (the listener's own address): ";
    ASSERT_TRUE(WaitUntil([&] { return !LinesStarting(PlayerErrors(joiner), prefix2).empty(); }, 20)) << PlayerErrors(joiner);
    for (int held; (held = AcceptWithin(silent, 0)) >= 0;) close(held);
    sleep(7);
    for (int held; (held = AcceptWithin(silent, 0)) >= 0;) close(held);
    const std::string said = PlayerErrors(joiner);
    EXPECT_EQ(LinesStarting(said, "kelmo: way").size(), 2u) << said;
    EXPECT_EQ(LinesStarting(said, prefix1 + "Connection refused; trying again slowly").size(), 1u) << said;
    EXPECT_EQ(LinesStarting(said, prefix2).size(), 1u) << said;

    Player listener;
    listener.Start("tls-listen:127.0.0.1:" + std::to_string(port), {std::string("KELMO_SECRET=") + kSecret});
    EXPECT_TRUE(Plays(listener, joiner, kListenerRest, kJoinerRest)) << PlayerErrors(listener) << PlayerErrors(joiner);
    close(silent);
}

// A bad invitation, or none where nobody can be asked, ends the joiner with code 1 and one line, before it
// dials: the listening socket the invitation names is never reached.
TEST(Join, BadInvitationsEndTheJoinerBeforeAnythingIsDialled) {
    uint16_t port = 0;
    const int listening = ListenOnLoopbackPort(port);
    ASSERT_GE(listening, 0);
    std::string good = InvitationTo(kSecret, {WayMake(WayKind::Here, "127.0.0.1", port)});
    std::string damaged = good;
    damaged[damaged.find("127.0.0.1") + 8] = '2';
    const struct {
        const char* what;
        std::vector<std::string> environment;
        std::string line;
    } cases[] = {
        {"damaged", {"KELMO_INVITATION=" + damaged},
         "kelmo: KELMO_INVITATION: a way in the invitation is damaged: paste the whole line again, or ask for a new "
         "one (error 1)"},
        {"cut short", {"KELMO_INVITATION=" + good.substr(0, good.size() - 3)},
         "kelmo: KELMO_INVITATION: the invitation is cut short: paste the whole line the listening player sent, up "
         "to its closing quote (error 1)"},
        {"none, and no terminal to ask", {},
         "kelmo: KELMO_INVITATION: is not set: run the line the listening player sent, "
         "KELMO_INVITATION='kelmo1/...' kelmo --join (error 1)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        GameDir dir;
        std::vector<std::string> environment = c.environment;
        environment.insert(environment.end(), {"KELMO_VIDEO=none", "HOME=" + dir.path});
        const int pid = StartProgram(dir.path, {KELMO_BINARY, "--join"}, environment, dir.File("out.txt"),
                                     dir.File("err.txt"));
        EXPECT_EQ(WaitGame(pid, 20), 1);
        const std::vector<uint8_t> err = dir.Read("err.txt");
        EXPECT_EQ(std::string(err.begin(), err.end()), c.line + "\n");
        EXPECT_LT(AcceptWithin(listening, 0), 0) << "a way was dialled";
    }
    close(listening);
}

// A line that drops (the listener killed and started again) is joined again, through the same invitation.
TEST(Join, ADroppedLineIsJoinedAgain) {
    const uint16_t port = FreeLoopbackPort();
    ASSERT_NE(port, 0);
    Player listener, joiner;
    listener.Start("tls-listen:127.0.0.1:" + std::to_string(port), {std::string("KELMO_SECRET=") + kSecret});
    joiner.Start("tls-join", {"KELMO_INVITATION=" + InvitationTo(kSecret, {WayMake(WayKind::Here, "127.0.0.1", port)})});
    ASSERT_TRUE(Plays(listener, joiner, kListenerRest, kJoinerRest)) << PlayerErrors(listener) << PlayerErrors(joiner);
    listener.Kill();
    listener.Restart();
    EXPECT_TRUE(Plays(listener, joiner, {40, 100}, {200, 100})) << PlayerErrors(listener) << PlayerErrors(joiner);
}

// With no KELMO_INVITATION, a joiner on a terminal asks for it without echo; the whole line pasted will do.
TEST(Join, OnATerminalTheInvitationIsAskedForWithoutEcho) {
    uint16_t port = 0;
    const int listening = ListenOnLoopbackPort(port);
    ASSERT_GE(listening, 0);
    const std::string invitation = InvitationTo(kSecret, {WayMake(WayKind::Here, "127.0.0.1", port)});
    GameDir dir;
    const std::string fifo = dir.File("input.fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    const int input = open(fifo.c_str(), O_RDWR);  // held open, so the program's input never ends meanwhile
    ASSERT_GE(input, 0);
    int terminal = -1;
    const pid_t pid = forkpty(&terminal, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (chdir(dir.path.c_str()) != 0) _exit(126);
        const std::string home = "HOME=" + dir.path, in = "KELMO_INPUT=" + fifo;
        char* envp[] = {const_cast<char*>("PATH=/usr/bin:/bin"), const_cast<char*>(home.c_str()),
                        const_cast<char*>("KELMO_VIDEO=none"), const_cast<char*>(in.c_str()),
                        const_cast<char*>("KELMO_ONION=off"), nullptr};
        char* argv[] = {const_cast<char*>(KELMO_BINARY), const_cast<char*>("--join"), nullptr};
        execve(KELMO_BINARY, argv, envp);
        _exit(127);
    }
    std::string shown;
    const auto readTerminal = [&](int milliseconds) {
        pollfd p{terminal, POLLIN, 0};
        char buffer[512];
        while (poll(&p, 1, milliseconds) == 1) {
            const ssize_t n = read(terminal, buffer, sizeof buffer);
            if (n <= 0) break;
            shown.append(buffer, static_cast<size_t>(n));
            if (shown.find("(not echoed): ") != std::string::npos) break;
        }
    };
    readTerminal(20000);
    EXPECT_NE(shown.find("kelmo: paste the invitation the listening player sent (not echoed): "), std::string::npos)
        << shown;
    const std::string pasted = "KELMO_INVITATION='" + invitation + "' kelmo --join\n";
    ASSERT_EQ(write(terminal, pasted.data(), pasted.size()), static_cast<ssize_t>(pasted.size()));
    const int peer = AcceptWithin(listening, 20000);
    EXPECT_GE(peer, 0) << "the pasted invitation was not dialled: " << shown;
    if (peer >= 0) {
        char key[kSecretKeySize];
        ASSERT_TRUE(SecretRead(kSecret, key, nullptr, 0));
        TlsContext context;
        ASSERT_TRUE(TlsContextMake(context, TlsSide::Server, key, nullptr, 0));
        TlsLink link;
        const TlsResult shaken = TlsHandshake(context, link, peer, 5000);
        EXPECT_EQ(shaken, TlsResult::Done) << TlsResultText(shaken);
        TlsClose(link);
        TlsContextFree(context);
        close(peer);
    }
    readTerminal(200);
    EXPECT_EQ(shown.find(invitation.substr(7, 20)), std::string::npos) << "the invitation was echoed: " << shown;
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    close(terminal);
    close(input);
    close(listening);
}

}  // namespace
