// The TLS link: two ends with the same secret talk, anyone else is refused with the right
// report, a record changed on the way breaks the connection without a byte of it handed over,
// and bytes in play take nothing from the heap.
#include <openssl/ssl.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "hostile_peers.h"
#include "platform/cable/dosbox_framing.h"
#include "platform/cable/tls_link.h"

namespace {

// OpenSSL's small blocks recycled, as the program has them: set before any OpenSSL call.
const bool recycling = TlsRecycleAllocations();

// The two secrets differ in their last character alone, so a near miss has to be refused like any
// other.
constexpr char kSecret[] = "7K5RC8MT8WITK1FNHBVH";
constexpr char kOtherSecret[] = "7K2CY5FU6JOJW7LEPUEW";
constexpr int kDeadline = 3000;       // for handshakes that should finish
constexpr int kShortDeadline = 400;   // for a server that is to give up on a peer

using Bytes = std::vector<uint8_t>;

// Declared before the links in the tests, so it is destroyed after them: TlsClose still finds open
// sockets.
struct SocketPair {
    int fd[2] = {-1, -1};
    SocketPair() { EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fd), 0); }
    ~SocketPair() {
        for (int f : fd)
            if (f >= 0) close(f);
    }
};

struct Contexts {
    TlsContext server;
    TlsContext client;
    Contexts(const char* serverSecret, const char* clientSecret) {
        // A failed TlsContextMake is recorded with its reason but does not stop the test, since a
        // constructor cannot use the ASSERT macros.
        char problem[128];
        EXPECT_TRUE(TlsContextMake(server, TlsSide::Server, serverSecret, problem, sizeof problem)) << problem;
        EXPECT_TRUE(TlsContextMake(client, TlsSide::Client, clientSecret, problem, sizeof problem)) << problem;
    }
    ~Contexts() {
        TlsContextFree(server);
        TlsContextFree(client);
    }
};

class TlsLinkTest : public testing::Test {
protected:
    // Writing to a socket whose other end has gone raises SIGPIPE, which would end the whole test
    // program. Ignored, it leaves the write to fail with an error the link can report.
    void SetUp() override { signal(SIGPIPE, SIG_IGN); }
};

// The results start as Error, so a handshake that did not run cannot pass for Done. The destructor
// also meets links whose handshake failed, with ssl null, and one the test has closed already, so
// TlsClose has to accept both.
struct Ends {
    TlsLink server, client;
    TlsResult serverResult = TlsResult::Error, clientResult = TlsResult::Error;
    ~Ends() {
        TlsClose(server);
        TlsClose(client);
    }
};

// Both handshakes at once, the client on a thread of its own.
void Handshake(const Contexts& contexts, int serverFd, int clientFd, Ends& ends) {
    // Each side waits for the other's messages, so run one after the other on a single thread the
    // first would sit until its deadline. The join below makes clientResult ready to read.
    std::thread client([&] { ends.clientResult = TlsHandshake(contexts.client, ends.client, clientFd, kDeadline); });
    ends.serverResult = TlsHandshake(contexts.server, ends.server, serverFd, kDeadline);
    client.join();
}

// What the link hands over until want bytes came, the connection ended, or a few seconds passed.
TlsReceived ReceiveUpTo(TlsLink& link, size_t want, Bytes& got, size_t chunk = 4096) {
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    std::vector<uint8_t> buffer(chunk);
    while (got.size() < want && std::chrono::steady_clock::now() < giveUp) {
        // Bytes already decrypted inside the link do not show on the socket. Polling without
        // asking first would wait 50 ms for data that is already here, as happens when a record is
        // taken in small pieces.
        if (!TlsHasPending(link)) {
            pollfd p = {link.fd, POLLIN, 0};
            poll(&p, 1, 50);
        }
        size_t n = 0;
        const TlsReceived r = TlsReceive(link, buffer.data(), buffer.size(), n);
        // Appended before the result is looked at, so bytes handed over together with a break
        // would show in got. The test of changed records relies on this.
        got.insert(got.end(), buffer.begin(), buffer.begin() + static_cast<long>(n));
        if (r != TlsReceived::Ready) return r;
    }
    // Ready is also the answer when the time ran out, so a caller must compare got as well.
    return TlsReceived::Ready;
}

TEST_F(TlsLinkTest, TheSameSecretMakesAConnectionThatCarriesBytesBothWaysInOrderThenClosesCleanly) {
    Contexts contexts(kSecret, kSecret);
    SocketPair pair;
    Ends ends;
    Handshake(contexts, pair.fd[0], pair.fd[1], ends);
    ASSERT_EQ(ends.serverResult, TlsResult::Done);
    ASSERT_EQ(ends.clientResult, TlsResult::Done);
    // The key was used, and an ephemeral exchange ran beside it (psk_dhe_ke).
    for (TlsLink* link : {&ends.server, &ends.client}) {
        // OpenSSL treats an external pre-shared key as a resumed session, which is why this call
        // tells that the key was accepted.
        EXPECT_TRUE(SSL_session_reused(link->ssl));
        EXPECT_NE(SSL_get_negotiated_group(link->ssl), 0);
        EXPECT_STREQ(SSL_get_version(link->ssl), "TLSv1.3");
    }

    // One byte at a time, client to server, each received before the next goes.
    for (int value = 0; value < 256; ++value) {
        const uint8_t byte = static_cast<uint8_t>(value);
        ASSERT_TRUE(TlsSend(ends.client, &byte, 1, kDeadline));
        Bytes got;
        ASSERT_EQ(ReceiveUpTo(ends.server, 1, got, 1), TlsReceived::Ready);
        ASSERT_EQ(got, Bytes{byte});
    }
    // A burst of several records server to client, taken in small pieces while it is sent.
    Bytes burst(70000);
    // A TLS record holds at most 16384 bytes, so 70000 need at least five. The i / 251 term breaks
    // the pattern's 256-byte period, so a piece lost or moved by that distance still shows.
    for (size_t i = 0; i < burst.size(); ++i) burst[i] = static_cast<uint8_t>(i * 7 + i / 251);
    Bytes got;
    TlsReceived r = TlsReceived::Broken;
    // The reader runs beside the sender because the burst may be more than the socket buffers
    // hold; without it TlsSend could wait until its deadline. Pieces of 100 bytes leave the rest
    // of a record pending in the link.
    std::thread reader([&] { r = ReceiveUpTo(ends.client, burst.size(), got, 100); });
    EXPECT_TRUE(TlsSend(ends.server, burst.data(), burst.size(), kDeadline));
    reader.join();
    EXPECT_EQ(r, TlsReceived::Ready);
    EXPECT_EQ(got, burst);

    // A goodbye reads as the end, not as a break.
    TlsClose(ends.client);
    Bytes after;
    EXPECT_EQ(ReceiveUpTo(ends.server, 1, after), TlsReceived::Closed);
    EXPECT_TRUE(after.empty());
}

TEST_F(TlsLinkTest, AClientRefusesAServerWithAnotherSecretOrACertificateOrPlainBytes) {
    {
        Contexts contexts(kOtherSecret, kSecret);
        SocketPair pair;
        Ends ends;
        Handshake(contexts, pair.fd[0], pair.fd[1], ends);
        EXPECT_EQ(ends.clientResult, TlsResult::WrongSecret);
        EXPECT_EQ(ends.client.ssl, nullptr);
        char report[128];
        // The link's ssl is already null here, so the alert in the report cannot be read from it
        // and must have been kept elsewhere.
        TlsReport(ends.client, ends.clientResult, report, sizeof report);
        EXPECT_NE(std::string(report).find("wrong secret"), std::string::npos) << report;
        EXPECT_NE(std::string(report).find("(received "), std::string::npos) << report;  // the server's alert
    }
    {
        Contexts contexts(kSecret, kSecret);
        CertificateServer impostor;
        SocketPair pair;
        std::thread server([&] { impostor.Serve(pair.fd[0]); });
        TlsLink link;
        EXPECT_EQ(TlsHandshake(contexts.client, link, pair.fd[1], kDeadline), TlsResult::WrongSecret);
        EXPECT_EQ(link.ssl, nullptr);
        // Ends the stream so that the impostor, if it still waits for bytes, returns and can be
        // joined.
        shutdown(pair.fd[1], SHUT_RDWR);
        server.join();
    }
    {
        Contexts contexts(kSecret, kSecret);
        SocketPair pair;
        const uint8_t cable[] = {29, 32, 32, 13, 20, 33, 40, 32, 50, 13};
        // Ten bytes fit the socket's buffer, so they can be written before the handshake starts
        // and no second thread is needed.
        ASSERT_EQ(write(pair.fd[0], cable, sizeof cable), static_cast<ssize_t>(sizeof cable));
        TlsLink link;
        EXPECT_EQ(TlsHandshake(contexts.client, link, pair.fd[1], kDeadline), TlsResult::NotTls);
    }
}

// The first bytes a real client sends: its hello, caught on a pair of its own.
Bytes ClientHello(const TlsContext& client) {
    SocketPair pair;
    std::thread dialler([&] {
        TlsLink link;
        TlsHandshake(client, link, pair.fd[1], kShortDeadline);
    });
    Bytes hello(4096);
    pollfd p = {pair.fd[0], POLLIN, 0};
    poll(&p, 1, kDeadline);  // OpenSSL writes the hello in one piece
    const ssize_t n = read(pair.fd[0], hello.data(), hello.size());
    // A failed or empty read gives an empty hello, which the caller's check of its length turns
    // into a failure.
    hello.resize(n > 0 ? static_cast<size_t>(n) : 0);
    // Nobody answers the hello; this ends the dialler's wait before its deadline, so the join is
    // quick.
    shutdown(pair.fd[0], SHUT_RDWR);
    dialler.join();
    return hello;
}

Bytes Garbage() {
    // A fixed seed gives the same bytes on each run, so a failure can be repeated.
    std::mt19937 random(16);
    Bytes bytes(600);
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
    // 0x16 is the type byte of a handshake record. With it in front, the nonsense could pass for
    // the start of a hello and be judged by another path than the one this case is for.
    if (bytes[0] == 0x16) bytes[0] = 0x17;
    return bytes;
}

// A real hello's headers, the record's and the message's, over a body of nonsense of the same length.
Bytes GarbledHello(Bytes hello) {
    std::mt19937 random(23);
    // The first nine bytes stay: five of record header and four of handshake header, which are the
    // type and a three-byte length. The server is led past both headers and has to refuse the
    // body. The hello came in by value, so the caller's copy is unchanged.
    for (size_t i = 9; i < hello.size(); ++i) hello[i] = static_cast<uint8_t>(random());
    return hello;
}

Bytes DosboxFraming() {
    Bytes bytes(2);
    NullmodemGreeting(bytes.data());
    for (uint8_t b : {29, 32, 32, 13, 0xFF, 20, 33, 40, 32, 50, 13}) {
        uint8_t out[2];
        // NullmodemEscape returns how many bytes it put in out, so an escaped byte can add more
        // than one to the stream.
        bytes.insert(bytes.end(), out, out + NullmodemEscape(b, out));
    }
    return bytes;
}

struct Intruder {
    const char* name;
    TlsResult expected;
    // Speaks on fd until done is set, when the server has given its answer.
    std::function<void(int fd, const std::atomic<bool>& done)> speak;
};

void SendAndWait(int fd, const Bytes& bytes, const std::atomic<bool>& done) {
    // An empty list writes nothing, which makes this the silent peer.
    if (!bytes.empty()) {
        EXPECT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    while (!done) usleep(5000);
}

TEST_F(TlsLinkTest, TheServerRefusesEachIntruderWithItsReportAndNoConnection) {
    Contexts contexts(kSecret, kSecret);
    Contexts others(kOtherSecret, kOtherSecret);
    const Bytes hello = ClientHello(contexts.client);
    ASSERT_GT(hello.size(), 100u);
    ASSERT_EQ(hello[0], 0x16);
    // The plain cable bytes begin with 20, which is also the TLS type of a change-cipher-spec
    // record, so the first byte alone does not give them away. Two rows talk real TLS and fail on
    // the key; the rows after the garbage look right at first and fail on content, size or time.
    const Intruder intruders[] = {
        {"a client with another secret", TlsResult::WrongSecret,
         [&](int fd, const std::atomic<bool>&) {
             TlsLink link;
             EXPECT_EQ(TlsHandshake(others.client, link, fd, kDeadline), TlsResult::WrongSecret);
         }},
        {"a TLS client with no secret", TlsResult::WrongSecret,
         [&](int fd, const std::atomic<bool>&) {
             SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
             // With TLS 1.3 as the minimum the version is agreed, so the missing key is what is
             // left to refuse.
             SSL_CTX_set_min_proto_version(ctx, TLS1_3_VERSION);
             SSL* ssl = SSL_new(ctx);
             SSL_set_fd(ssl, fd);
             EXPECT_NE(SSL_connect(ssl), 1);
             // SSL_set_fd leaves the socket with its owner, so freeing ssl does not close what the
             // pair closes later.
             SSL_free(ssl);
             SSL_CTX_free(ctx);
         }},
        {"plain cable bytes", TlsResult::NotTls,
         [](int fd, const std::atomic<bool>& done) { SendAndWait(fd, {20, 33, 40, 32, 50, 13, 29, 32, 32, 13}, done); }},
        {"DOSBox framing", TlsResult::NotTls,
         [](int fd, const std::atomic<bool>& done) { SendAndWait(fd, DosboxFraming(), done); }},
        {"random garbage", TlsResult::NotTls,
         [](int fd, const std::atomic<bool>& done) { SendAndWait(fd, Garbage(), done); }},
        {"a hello whose body is nonsense", TlsResult::NotTls,
         [&](int fd, const std::atomic<bool>& done) { SendAndWait(fd, GarbledHello(hello), done); }},
        {"a record header promising a huge hello", TlsResult::NotTls,
         [](int fd, const std::atomic<bool>& done) { SendAndWait(fd, {0x16, 0x03, 0x01, 0xFF, 0xFF, 1}, done); }},
        {"a silent peer", TlsResult::Timeout,
         [](int fd, const std::atomic<bool>& done) { SendAndWait(fd, {}, done); }},
        {"a real hello dribbled slower than the deadline", TlsResult::Timeout,
         [&](int fd, const std::atomic<bool>& done) {
             for (size_t i = 0; i < hello.size() && !done; ++i) {
                 if (write(fd, &hello[i], 1) != 1) break;
                 // 400 * 1000 / 40 is 10000 microseconds, so about 40 bytes arrive within the 400
                 // ms deadline, while the hello was checked to be longer than 100. The row passes
                 // only if the deadline covers the whole handshake; one restarted at each byte
                 // would not run out.
                 usleep(kShortDeadline * 1000 / 40);
             }
             while (!done) usleep(5000);
         }},
        {"a peer that hangs up", TlsResult::Closed, [](int fd, const std::atomic<bool>&) { shutdown(fd, SHUT_WR); }},
    };
    for (const Intruder& intruder : intruders) {
        SCOPED_TRACE(intruder.name);
        SocketPair pair;
        std::atomic<bool> done{false};
        std::thread peer([&] { intruder.speak(pair.fd[1], done); });
        TlsLink link;
        // The peer speaks on its own thread, because some of them need the server's answers to get
        // anywhere.
        const TlsResult result = TlsHandshake(contexts.server, link, pair.fd[0], kShortDeadline);
        done = true;
        shutdown(pair.fd[0], SHUT_RDWR);  // a peer still in a handshake sees the end
        peer.join();
        EXPECT_EQ(result, intruder.expected) << TlsResultText(result);
        EXPECT_EQ(link.ssl, nullptr);
        uint8_t byte;
        // Starts at 1 so that the zero expected below must have been written by TlsReceive.
        size_t n = 1;
        EXPECT_EQ(TlsReceive(link, &byte, 1, n), TlsReceived::Broken);
        EXPECT_EQ(n, 0u);
        char report[160];
        TlsReport(link, result, report, sizeof report);
        // rfind from position 0 finds the text only at the very start, so the report must open
        // with it.
        EXPECT_EQ(std::string(report).rfind(TlsResultText(intruder.expected), 0), 0u) << report;
    }
}

// Carries bytes between two sockets; armed, it changes the next whole record from the client.
enum class Change { None, FlipBit, InsertByte, DropByte, DropByteKeepLength };

struct Relay {
    SocketPair toClient, toServer;  // [0] is the relay's end
    std::atomic<bool> stopping{false};
    std::atomic<bool> armed{false};
    Change change = Change::None;
    // Declared last: members are built in order, and Run uses the sockets and flags from its first
    // step. The thread reads change only after seeing armed set, so a test must write change first
    // and armed second.
    std::thread thread{[this] { Run(); }};
    ~Relay() {
        stopping = true;
        thread.join();
    }
    int ClientFd() const { return toClient.fd[1]; }
    int ServerFd() const { return toServer.fd[1]; }

    // A stream may deliver a record in pieces, so this reads on until count bytes are in. The end
    // of the stream or an error gives false, and the relay stops.
    static bool ReadAll(int fd, uint8_t* into, size_t count) {
        for (size_t at = 0; at < count;) {
            const ssize_t n = read(fd, into + at, count - at);
            if (n <= 0) return false;
            at += static_cast<size_t>(n);
        }
        return true;
    }
    static void WriteAll(int fd, const Bytes& bytes) {
        if (bytes.empty()) return;
        EXPECT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    void Run() {
        const int client = toClient.fd[0], server = toServer.fd[0];
        while (!stopping) {
            pollfd fds[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
            // The 20 ms limit brings the loop back to look at stopping, without which the
            // destructor's join could hang on a quiet connection.
            if (poll(fds, 2, 20) <= 0) continue;
            uint8_t buffer[4096];
            // Bytes from the server pass unchanged, armed or not.
            if (fds[1].revents) {
                const ssize_t n = read(server, buffer, sizeof buffer);
                if (n <= 0) return;
                WriteAll(client, Bytes(buffer, buffer + n));
            }
            if (!fds[0].revents) continue;
            if (!armed) {
                const ssize_t n = read(client, buffer, sizeof buffer);
                if (n <= 0) return;
                WriteAll(server, Bytes(buffer, buffer + n));
                continue;
            }
            // Reading by record works only from a record's first byte. That holds because the test
            // arms the relay after both handshakes are done: the server could not finish before
            // the client's last handshake bytes had passed.
            Bytes record(5);
            if (!ReadAll(client, record.data(), 5)) return;
            // The length is two bytes, high one first: 0x00 0x1D means 29 bytes after the header,
            // and middle below is then 5 + 14 = 19, inside the encrypted body.
            const size_t length = static_cast<size_t>(record[3] << 8 | record[4]);
            record.resize(5 + length);
            if (!ReadAll(client, record.data() + 5, length)) return;
            // Disarmed after one record, so the next one passes untouched.
            armed = false;
            const size_t middle = 5 + length / 2;
            switch (change) {
                case Change::None: break;
                case Change::FlipBit: record[middle] ^= 0x10; break;
                case Change::InsertByte: record.insert(record.begin() + static_cast<long>(middle), 0x42); break;
                case Change::DropByte:
                case Change::DropByteKeepLength: record.erase(record.begin() + static_cast<long>(middle)); break;
            }
            // Here the header is made to match the new size, 29 becoming 30 after an insertion, so
            // the framing still holds and the record's authentication has to find the change.
            // DropByteKeepLength skips this, and the receiver takes the next record's first byte
            // as this one's last.
            if (change == Change::InsertByte || change == Change::DropByte) {
                const size_t changed = record.size() - 5;
                record[3] = static_cast<uint8_t>(changed >> 8);
                record[4] = static_cast<uint8_t>(changed);
            }
            WriteAll(server, record);
        }
    }
};

TEST_F(TlsLinkTest, ARecordChangedOnTheWayBreaksTheConnectionWithNoByteOfItHandedOver) {
    const struct {
        const char* name;
        Change change;
    } cases[] = {
        {"nothing changed: the relay is sound", Change::None},
        {"one bit flipped", Change::FlipBit},
        {"a byte inserted", Change::InsertByte},
        {"a byte dropped", Change::DropByte},
        {"a byte dropped, the length left as it was", Change::DropByteKeepLength},
    };
    const Bytes first = {'f', 'i', 'r', 's', 't', ' ', 'r', 'e', 'c', 'o', 'r', 'd'};
    // Also needed by the case that keeps the old length: the receiver is one byte short there and
    // would wait for more if nothing followed.
    const Bytes second = {'s', 'e', 'c', 'o', 'n', 'd'};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Contexts contexts(kSecret, kSecret);
        Relay relay;
        // Set before arming; the handshake passes through the relay unchanged in the meantime.
        relay.change = c.change;
        Ends ends;
        Handshake(contexts, relay.ServerFd(), relay.ClientFd(), ends);
        ASSERT_EQ(ends.serverResult, TlsResult::Done);
        ASSERT_EQ(ends.clientResult, TlsResult::Done);
        relay.armed = true;
        ASSERT_TRUE(TlsSend(ends.client, first.data(), first.size(), kDeadline));
        ASSERT_TRUE(TlsSend(ends.client, second.data(), second.size(), kDeadline));
        Bytes got;
        const TlsReceived r = ReceiveUpTo(ends.server, first.size() + second.size(), got);
        if (c.change == Change::None) {
            EXPECT_EQ(r, TlsReceived::Ready);
            Bytes both = first;
            both.insert(both.end(), second.begin(), second.end());
            EXPECT_EQ(got, both);
        } else {
            EXPECT_EQ(r, TlsReceived::Broken);
            // The second record was not changed itself, so this also shows that it is held back
            // after the break.
            EXPECT_TRUE(got.empty()) << got.size() << " bytes handed over";
            // Broken stays broken: nothing after the changed record gets through either.
            uint8_t byte;
            size_t n = 1;
            EXPECT_EQ(TlsReceive(ends.server, &byte, 1, n), TlsReceived::Broken);
            EXPECT_EQ(n, 0u);
        }
    }
}

// The heap calls the counting shim saw, as it last wrote them; -1 when it wrote nothing.
long CountWritten(const char* path) {
    char text[32] = "";
    const int fd = open(path, O_RDONLY);
    if (fd < 0) return -1;
    // One byte less than the zeroed buffer, so the text stays terminated for strtol.
    const ssize_t n = read(fd, text, sizeof text - 1);
    close(fd);
    return n > 0 ? std::strtol(text, nullptr, 10) : -1;
}

// Its presence marks the counting copy, and its value is the path of the count file.
constexpr char kChildVariable[] = "KELMO_TLS_COUNTING_CHILD";

// Run again in a copy of this program with the counting shim preloaded: a rename starts the count
// and each later one writes it.
void CountOneByteRoundTrips(const char* countFile) {
    ASSERT_TRUE(recycling) << "an OpenSSL call came before the allocator was set";
    Contexts contexts(kSecret, kSecret);
    SocketPair pair;
    Ends ends;
    Handshake(contexts, pair.fd[0], pair.fd[1], ends);
    ASSERT_EQ(ends.serverResult, TlsResult::Done);
    ASSERT_EQ(ends.clientResult, TlsResult::Done);
    // Both ends on this one thread, in turn: nothing else runs while the count is on.
    auto receiveOne = [](TlsLink& link, uint8_t& byte) {
        // Ready with no byte means that nothing whole has come yet; the link is then polled for 10
        // ms and asked again, for about ten seconds at most.
        for (int tries = 0; tries < 1000; ++tries) {
            size_t n = 0;
            if (TlsReceive(link, &byte, 1, n) != TlsReceived::Ready) return false;
            if (n == 1) return true;
            pollfd p = {link.fd, POLLIN, 0};
            poll(&p, 1, 10);
        }
        return false;
    };
    auto roundTrips = [&](int count) {
        bool inOrder = true;
        for (int i = 0; i < count && inOrder; ++i) {
            const uint8_t out = static_cast<uint8_t>(i);
            uint8_t in = 0, back = 0;
            // The chain stops at the first step that fails, and each end must hand over the very
            // byte that was sent.
            inOrder = TlsSend(ends.client, &out, 1, kDeadline) && receiveOne(ends.server, in) && in == out &&
                      TlsSend(ends.server, &in, 1, kDeadline) && receiveOne(ends.client, back) && back == out;
        }
        return inOrder;
    };
    ASSERT_TRUE(roundTrips(10));  // the first records fill the free lists
    // Neither path exists, so the rename fails and changes nothing on disk; the call itself is the
    // signal. No gtest check runs until the count has been written, so its own heap use cannot
    // enter.
    rename("/nonexistent/start", "/nonexistent/counting");
    const bool inOrder = roundTrips(1000);
    rename("/nonexistent/stop", "/nonexistent/counted");
    const long during = CountWritten(countFile);
    EXPECT_TRUE(inOrder);
    EXPECT_EQ(during, 0) << "heap calls in 1000 one-byte round trips";
    // The shim does count: one more heap call shows.
    void* volatile probe = std::malloc(24);
    // The volatile pointer keeps the compiler from dropping malloc and free as a useless pair.
    std::free(probe);
    rename("/nonexistent/again", "/nonexistent/counted");
    EXPECT_GT(CountWritten(countFile), during);
}

TEST_F(TlsLinkTest, OneByteSendsAndReceivesAfterTheHandshakeTakeNothingFromTheHeap) {
    // Parent and copy run this same test, and the variable tells them apart. A separate process is
    // needed because the loader reads LD_PRELOAD when a program starts. Checked first, or the copy
    // would start copies of its own.
    if (const char* countFile = std::getenv(kChildVariable)) {
        CountOneByteRoundTrips(countFile);
        return;
    }
#ifndef KELMO_COUNT_SHIM
    GTEST_SKIP() << "the counting shim is built without the sanitizers only";
#else
    // mkstemp writes the chosen name over the X's, so this has to be a writable array.
    char countFile[] = "/tmp/tls-count-XXXXXX";
    const int fd = mkstemp(countFile);
    ASSERT_GE(fd, 0);
    close(fd);
    // Built from the running test's own names, so renaming the test cannot leave a filter that
    // matches nothing and a copy that runs no test.
    const std::string filter = std::string("--gtest_filter=") + testing::UnitTest::GetInstance()->current_test_suite()->name() +
                               "." + testing::UnitTest::GetInstance()->current_test_info()->name();
    const std::string preload = std::string("LD_PRELOAD=") + KELMO_COUNT_SHIM;
    const std::string reportTo = std::string("KELMO_COUNT_ALLOCATIONS_TO=") + countFile;
    const std::string child = std::string(kChildVariable) + "=" + countFile;
    char self[] = "/proc/self/exe";
    char* argv[] = {self, const_cast<char*>(filter.c_str()), nullptr};
    // This is the copy's entire environment; nothing is inherited from the parent.
    char* envp[] = {const_cast<char*>(preload.c_str()), const_cast<char*>(reportTo.c_str()),
                    const_cast<char*>(child.c_str()), nullptr};
    pid_t pid;
    ASSERT_EQ(posix_spawn(&pid, self, nullptr, nullptr, argv, envp), 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // The exit code means something only after a normal exit, so a copy killed by a signal counts
    // as failed. As an EXPECT, it still lets the count file be removed.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the counting copy failed: see its output above";
    unlink(countFile);
#endif
}

}  // namespace
