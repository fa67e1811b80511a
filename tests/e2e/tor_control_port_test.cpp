// A tor control port that lies, in the test process (KELMO_TOR_CONTROL names it), to a listener and to a
// joiner: a cookie file that is a FIFO, a link, a directory or the wrong size, plain COOKIE offered alone, a
// port that never answers or drips; and a tor of the program's own that ignores SIGTERM. The program says
// why in one line, never blocks, never sends a file's bytes, and ends within 2 s of SIGTERM.
#include <gtest/gtest.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "e2e_support.h"
#include "joining.h"
#include "loopback.h"
#include "platform/meet/invitation.h"

namespace {

constexpr Point kRest = {20, 120};

const bool kPipeIgnored = signal(SIGPIPE, SIG_IGN) != SIG_ERR;

using Clock = std::chrono::steady_clock;

std::string Hex(const std::vector<uint8_t>& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (const uint8_t b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

std::vector<uint8_t> Unhex(const std::string& text) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < text.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
    return out;
}

std::string Upper(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// SAFECOOKIE's HMAC as tor computes it.
std::vector<uint8_t> SafeCookieHash(const char* key, const std::vector<uint8_t>& cookie, const std::vector<uint8_t>& client,
                                    const std::vector<uint8_t>& server) {
    std::vector<uint8_t> message = cookie;
    message.insert(message.end(), client.begin(), client.end());
    message.insert(message.end(), server.begin(), server.end());
    std::vector<uint8_t> out(32);
    unsigned int length = 32;
    HMAC(EVP_sha256(), key, static_cast<int>(std::strlen(key)), message.data(), message.size(), out.data(), &length);
    return out;
}

enum class Manner { Speaks, Silent, Drips };

// A control port on loopback. Speaking, it answers PROTOCOLINFO with its methods and cookie file, and
// AUTHCHALLENGE as a tor holding `cookie` would, takes an AUTHENTICATE carrying the right hash, and never
// answers anything else. Silent, it says nothing; dripping, it starts a reply and adds a byte every 100 ms.
class FakeControlPort {
public:
    FakeControlPort(Manner manner, std::string methods, std::string cookieFile, std::vector<uint8_t> cookie)
        : manner_(manner), methods_(std::move(methods)), cookieFile_(std::move(cookieFile)), cookie_(std::move(cookie)) {
        listener_ = ListenOnLoopbackPort(port_);
        if (listener_ >= 0) thread_ = std::thread([this] { Serve(); });
    }
    ~FakeControlPort() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (listener_ >= 0) close(listener_);
    }
    uint16_t port() const { return port_; }
    std::string Heard() {
        std::lock_guard<std::mutex> hold(lock_);
        return heard_;
    }

private:
    void Send(int fd, const std::string& text) {
        if (send(fd, text.data(), text.size(), MSG_NOSIGNAL) < 0) {
        }
    }
    void Answer(int fd, const std::string& line) {
        if (line.rfind("PROTOCOLINFO", 0) == 0) {
            Send(fd, "250-PROTOCOLINFO 1\r\n250-AUTH METHODS=" + methods_ + " COOKIEFILE=\"" + cookieFile_ +
                         "\"\r\n250-VERSION Tor=\"0.4.8.16\"\r\n250 OK\r\n");
        } else if (line.rfind("AUTHCHALLENGE SAFECOOKIE ", 0) == 0) {
            const std::vector<uint8_t> client = Unhex(line.substr(25));
            std::vector<uint8_t> server(32);
            RAND_bytes(server.data(), 32);
            expected_ = Hex(SafeCookieHash("Tor safe cookie authentication controller-to-server hash", cookie_, client, server));
            Send(fd, "250 AUTHCHALLENGE SERVERHASH=" +
                         Hex(SafeCookieHash("Tor safe cookie authentication server-to-controller hash", cookie_, client, server)) +
                         " SERVERNONCE=" + Hex(server) + "\r\n");
        } else if (line.rfind("AUTHENTICATE", 0) == 0) {
            Send(fd, !expected_.empty() && line == "AUTHENTICATE " + expected_ ? "250 OK\r\n" : "515 Authentication failed\r\n");
        }
    }
    void Serve() {
        const int fd = AcceptWithin(listener_, 15000);
        if (fd < 0) return;
        std::string pending;
        bool started = false;
        while (!stop_) {
            pollfd watched{fd, POLLIN, 0};
            if (poll(&watched, 1, 100) > 0) {
                char buffer[4096];
                const ssize_t got = recv(fd, buffer, sizeof buffer, 0);
                if (got <= 0) break;
                {
                    std::lock_guard<std::mutex> hold(lock_);
                    heard_.append(buffer, got);
                }
                pending.append(buffer, got);
                for (size_t end; (end = pending.find("\r\n")) != std::string::npos; pending.erase(0, end + 2))
                    if (manner_ == Manner::Speaks) Answer(fd, pending.substr(0, end));
            }
            if (manner_ == Manner::Drips) {
                Send(fd, started ? "x" : "250-AUTH METHODS=NULL ");
                started = true;
            }
        }
        close(fd);
    }

    Manner manner_;
    std::string methods_, cookieFile_;
    std::vector<uint8_t> cookie_;
    std::string expected_;  // the AUTHENTICATE hash the cookie's holder would take
    uint16_t port_ = 0;
    int listener_ = -1;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::mutex lock_;
    std::string heard_;  // every byte the program sent
};

// How long after SIGTERM the program was gone, in ms (-1 not within 10 s, when it is killed), and its status.
long EndAfterTerm(Player& player, int& status) {
    const auto sent = Clock::now();
    kill(player.pid, SIGTERM);
    long took = -1;
    int raw = 0;
    while (Clock::now() - sent < std::chrono::seconds(10)) {
        if (waitpid(player.pid, &raw, WNOHANG) == player.pid) {
            took = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - sent).count());
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (took < 0) {
        kill(player.pid, SIGKILL);
        waitpid(player.pid, &raw, 0);
    }
    player.pid = -1;
    status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return took;
}

size_t LinesHolding(const std::string& text, const std::string& piece) {
    size_t count = 0;
    size_t from = 0;
    while (from < text.size()) {
        size_t end = text.find('\n', from);
        if (end == std::string::npos) end = text.size();
        if (text.substr(from, end - from).find(piece) != std::string::npos) ++count;
        from = end + 1;
    }
    return count;
}

// What the cookie file named by the port is.
enum class Cookie { Fifo, LinkToPrivate, Private, Directory, WrongSize };

struct Case {
    const char* name;
    Manner manner;
    const char* methods;
    Cookie cookie;
    bool holder;         // the port knows the file's bytes, as the tor that wrote it would
    const char* said;    // a piece of the one line that says why; nullptr: none is awaited before SIGTERM
    bool authenticates;  // SAFECOOKIE is carried through, so the program asks on (GETINFO)
    int within = 5;      // seconds the line may take
    bool joiner = false;  // a joiner dialling an onion way, not a listener publishing one
};

void PrintTo(const Case& c, std::ostream* out) {
    *out << c.name;
}

class TorControlPort : public ::testing::TestWithParam<Case> {};

TEST_P(TorControlPort, TheProgramNeverBlocksNeverSendsTheFileSaysWhyAndEndsWithin2sOfSigterm) {
    const Case& c = GetParam();
    Player player;
    // The private file: 32 bytes only the player may read, as another tor's cookie would be.
    std::vector<uint8_t> secret(32);
    RAND_bytes(secret.data(), 32);
    const std::string privateFile = player.dir.File("other-tors-cookie");
    {
        std::ofstream out(privateFile, std::ios::binary);
        out.write(reinterpret_cast<const char*>(secret.data()), 32);
    }
    ASSERT_EQ(chmod(privateFile.c_str(), 0600), 0);
    std::string named;
    switch (c.cookie) {
        case Cookie::Fifo:
            named = player.dir.File("cookie-fifo");
            ASSERT_EQ(mkfifo(named.c_str(), 0600), 0);
            break;
        case Cookie::LinkToPrivate:
            named = player.dir.File("cookie-link");
            ASSERT_EQ(symlink(privateFile.c_str(), named.c_str()), 0);
            break;
        case Cookie::Private: named = privateFile; break;
        case Cookie::Directory:
            named = player.dir.File("cookie-dir");
            ASSERT_EQ(mkdir(named.c_str(), 0700), 0);
            break;
        case Cookie::WrongSize:
            named = player.dir.File("cookie-33");
            std::ofstream(named) << std::string(33, 'c');
            break;
    }
    std::vector<uint8_t> known(32);
    RAND_bytes(known.data(), 32);
    FakeControlPort port(c.manner, c.methods, named, c.holder ? secret : known);
    ASSERT_NE(port.port(), 0);
    const uint16_t gamePort = FreeLoopbackPort();
    ASSERT_NE(gamePort, 0);
    const std::vector<std::string> tor = {"KELMO_ONION=on", "KELMO_TOR_CONTROL=127.0.0.1:" + std::to_string(port.port())};
    if (c.joiner) {
        const std::string onion = std::string(56, 'q') + ".onion";
        const Way way = WayMake(WayKind::Onion, onion.c_str(), gamePort);
        char invitation[kInvitationTextSize];
        ASSERT_TRUE(InvitationWrite("7K3M-Q9XA-2BFD-H4TR-WPQZ", &way, 1, invitation, sizeof invitation));
        std::vector<std::string> environment = tor;
        environment.push_back(std::string("KELMO_INVITATION=") + invitation);
        player.Start("tls-join", environment);
    } else {
        player.Start("tls-listen::" + std::to_string(gamePort), tor);
    }
    player.Say(kRest, 0);

    // It is in the exchange: asked how to authenticate, and said why it goes on without the onion, at once.
    ASSERT_TRUE(WaitUntil([&] { return port.Heard().find("PROTOCOLINFO") != std::string::npos; }, 10))
        << PlayerErrors(player);
    if (c.said) {
        EXPECT_TRUE(WaitUntil([&] { return PlayerErrors(player).find(c.said) != std::string::npos; }, c.within))
            << PlayerErrors(player);
        EXPECT_EQ(LinesHolding(PlayerErrors(player), c.said), 1u) << PlayerErrors(player);
    }
    if (c.authenticates) {
        EXPECT_TRUE(WaitUntil([&] { return port.Heard().find("GETINFO") != std::string::npos; }, 5))
            << port.Heard() << PlayerErrors(player);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_EQ(waitpid(player.pid, nullptr, WNOHANG), 0) << "the game goes on: " << PlayerErrors(player);

    const std::string heard = port.Heard();
    EXPECT_EQ(Upper(heard).find(Hex(secret)), std::string::npos) << "the file's bytes were sent: " << heard;
    if (!c.authenticates) {
        EXPECT_EQ(heard.find("AUTHENTICATE"), std::string::npos) << heard;
    }

    int status = -1;
    const long took = EndAfterTerm(player, status);
    EXPECT_GE(took, 0) << "still running 10 s after SIGTERM";
    EXPECT_LT(took, 2000) << "ms from SIGTERM to the end";
    EXPECT_EQ(status, 0);
}

INSTANTIATE_TEST_SUITE_P(
    TorControlPort, TorControlPort,
    ::testing::Values(
        Case{"AFifoWithSafeCookie", Manner::Speaks, "COOKIE,SAFECOOKIE", Cookie::Fifo, true, "is a FIFO, not a plain file", false},
        Case{"AFifoWithPlainCookieOnly", Manner::Speaks, "COOKIE", Cookie::Fifo, true, "plain COOKIE", false},
        Case{"ALinkToA32ByteFileWithSafeCookie", Manner::Speaks, "COOKIE,SAFECOOKIE", Cookie::LinkToPrivate, true,
             "is a link, not a plain file", false},
        Case{"ALinkToA32ByteFileWithPlainCookieOnly", Manner::Speaks, "COOKIE", Cookie::LinkToPrivate, true, "plain COOKIE", false},
        Case{"APrivate32ByteFileWithPlainCookieOnly", Manner::Speaks, "COOKIE", Cookie::Private, true, "plain COOKIE", false},
        Case{"APrivate32ByteFileWithSafeCookieToATorThatCannotProveItHoldsIt", Manner::Speaks, "COOKIE,SAFECOOKIE",
             Cookie::Private, false, "does not hold the cookie", false},
        Case{"ItsOwnCookieWithSafeCookieIsProvedNotSent", Manner::Speaks, "COOKIE,SAFECOOKIE", Cookie::Private, true,
             nullptr, true},
        Case{"ADirectory", Manner::Speaks, "SAFECOOKIE", Cookie::Directory, true, "is a directory, not a plain file", false},
        Case{"A33ByteFile", Manner::Speaks, "SAFECOOKIE", Cookie::WrongSize, true, "is not 32 bytes", false},
        Case{"APortThatNeverAnswers", Manner::Silent, "SAFECOOKIE", Cookie::Private, true, nullptr, false},
        Case{"APortThatDripsItsAnswer", Manner::Drips, "SAFECOOKIE", Cookie::Private, true, nullptr, false},
        Case{"APortThatDripsItsAnswerIsGivenUpOn", Manner::Drips, "SAFECOOKIE", Cookie::Private, true,
             "gave no whole answer to PROTOCOLINFO within 10 s", false, 13},
        Case{"AFifoWithSafeCookieToAJoiner", Manner::Speaks, "COOKIE,SAFECOOKIE", Cookie::Fifo, true,
             "is a FIFO, not a plain file", false, 5, true},
        Case{"APrivate32ByteFileWithPlainCookieOnlyToAJoiner", Manner::Speaks, "COOKIE", Cookie::Private, true,
             "plain COOKIE", false, 5, true},
        Case{"APortThatNeverAnswersToAJoiner", Manner::Silent, "SAFECOOKIE", Cookie::Private, true, nullptr, false, 5,
             true}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// A tor of the program's own (a stand-in on PATH) that ignores SIGTERM and never opens its control port:
// the end still comes within 2 s and takes that tor with it, and the torrc written for it is the player's
// alone, also over one an older run left readable by all.
TEST(TorControlPortNeverOpened, ByATorOfOurOwnThatIgnoresSigtermStillEndsWithin2sAndItsTorrcIsPrivate) {
    Player listener;
    const std::string bin = listener.dir.File("bin"), runtime = listener.dir.File("runtime");
    ASSERT_EQ(mkdir(bin.c_str(), 0700), 0);
    std::ofstream(bin + "/tor") << "#!/bin/sh\n"
                                   "# tor -f DIR/torrc ...: its pid where the test finds it, then deaf to SIGTERM\n"
                                   "echo $$ > \"${2%/torrc}/stand-in.pid\"\n"
                                   "trap '' TERM\n"
                                   "exec sleep 60\n";
    ASSERT_EQ(chmod((bin + "/tor").c_str(), 0700), 0);
    const std::string dir = runtime + "/kelmo/tor/1";
    for (const std::string& d : {runtime, runtime + "/kelmo", runtime + "/kelmo/tor", dir}) ASSERT_EQ(mkdir(d.c_str(), 0700), 0);
    std::ofstream(dir + "/torrc") << "# an older run's\n";
    ASSERT_EQ(chmod((dir + "/torrc").c_str(), 0644), 0);

    const uint16_t gamePort = FreeLoopbackPort();
    ASSERT_NE(gamePort, 0);
    listener.Start("tls-listen::" + std::to_string(gamePort),
                   {"KELMO_ONION=on", "XDG_RUNTIME_DIR=" + runtime, "PATH=" + bin + ":/usr/bin:/bin"});
    listener.Say(kRest, 0);
    int tor = 0;
    ASSERT_TRUE(WaitUntil([&] {
        std::ifstream in(dir + "/stand-in.pid");
        return static_cast<bool>(in >> tor) && tor > 0;
    }, 10)) << PlayerErrors(listener);
    struct stat torrc {};
    ASSERT_EQ(stat((dir + "/torrc").c_str(), &torrc), 0);
    EXPECT_EQ(torrc.st_mode & 07777, 0600u);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_EQ(kill(tor, 0), 0) << "the stand-in runs";

    int status = -1;
    const long took = EndAfterTerm(listener, status);
    EXPECT_GE(took, 0) << "still running 10 s after SIGTERM";
    EXPECT_LT(took, 2000) << "ms from SIGTERM to the end";
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(WaitUntil([&] { return kill(tor, 0) != 0; }, 2)) << "its tor outlived it";
}

}  // namespace
