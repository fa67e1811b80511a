// Two real programs on the private cable, headless: what crosses a relay laid between them,
// the connections a listener turns away, and a record damaged on the way.
#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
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
#include "platform/cable/dosbox_framing.h"
#include "platform/cable/tls_link.h"
#include "platform/meet/invitation.h"

namespace {

// Starts the real program as one or two processes and judges it from outside: by the frames it
// draws, its standard error, its exit code and the bytes a relay between the ends records. Pointer
// moves, clicks and typed lines go in through the player objects, and waits poll those outputs
// until a condition holds or time runs out. Other tests put a peer of their own at the program's
// port, a raw socket or a TLS end, and look for what it left on the screen and in the report. A
// port is picked first and its listening end started before anyone dials it. The frame checks rely
// on fixed pointer places that no two roles share.
constexpr char kSecret[] = "7K3M-Q9XA-2BFD-H4TR-WPQZ";
// Differs from kSecret in its first character alone, so it reads as a well-formed secret and fails
// only when the two ends compare keys.
constexpr char kWrongSecret[] = "8K3M-Q9XA-2BFD-H4TR-WPQZ";
constexpr Point kListenerRest = {20, 120};
constexpr Point kDiallerRest = {220, 130};
// The moved places differ from the resting ones so that a pointer seen there must come from a new
// frame. Waiting for the old places after a fault could be satisfied by a picture drawn before it.
constexpr Point kListenerMoved = {20, 20};
constexpr Point kDiallerMoved = {150, 60};
constexpr Point kIntruderPointer = {200, 100};  // where an intruder's pointer frame would put the peer's

// A program gone takes no more bytes: the test's own sends must not end it.
const bool kPipeIgnored = signal(SIGPIPE, SIG_IGN) != SIG_ERR;

// A file that cannot be opened gives an empty string, so a caller may poll for text before the
// file exists. Reading to the end of the stream, not by file size, also suits files under /proc.
std::string ReadText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Each incarnation of a player has its own file, and the file is read afresh on each call, so this
// can stand inside a wait.
std::string ErrorText(const Player& player) {
    return ReadText(player.dir.File("stderr" + std::to_string(player.incarnation) + ".txt"));
}

// An empty part would be found in any non-empty bytes, so callers must search for something that
// has length.
bool Contains(const std::vector<uint8_t>& bytes, const std::vector<uint8_t>& part) {
    return std::search(bytes.begin(), bytes.end(), part.begin(), part.end()) != bytes.end();
}

std::vector<uint8_t> Bytes(const std::string& text) {
    return std::vector<uint8_t>(text.begin(), text.end());
}

// A whole frame is 320 by 200 pixels of one byte, 64000 in all. The size is tested first, so a
// frame missing or incomplete counts as no pointer and is not looked into.
bool DrawsPointerAt(const Player& player, Point p) {
    const IndexedImage frame = player.Latest();
    return frame.pixels.size() == 64000u && PointerPlayerAt(frame, p) != 0;
}

// Each screen is asked for the other player's pointer, so this holds only when bytes cross in both
// directions. The places given should not be where the pointers already are, or old pictures would
// pass.
bool PlayGoesOn(Player& listener, Player& dialler, Point listenerAt, Point diallerAt) {
    listener.Say(listenerAt, 0);
    dialler.Say(diallerAt, 0);
    return WaitUntil([&] { return DrawsPointerAt(listener, diallerAt) && DrawsPointerAt(dialler, listenerAt); }, 20);
}

// Pixels of the board, pointers and scores left out, that differ from the empty board: marks.
int MarkPixels(const IndexedImage& frame, const std::vector<Point>& pointers) {
    return BoardDifference(frame, EmptyBoard(), pointers);
}

// Both click the middle cell, so whichever has the turn moves; done once both screens show the same mark.
void MoveCrosses(Player& a, Player& b, Point aRest, Point bRest) {
    const Point middle = CellPoint(1, 1);
    a.Say(middle, 1);
    b.Say(middle, 1);
    a.Say(middle, 0);
    b.Say(middle, 0);
    // The pointers leave the middle cell again, so that they do not cover the new mark and lie
    // where the comparison leaves them out.
    a.Say(aRest, 0);
    b.Say(bRest, 0);
    const std::vector<Point> pointers = {aRest, bRest};
    ASSERT_TRUE(WaitUntil(
        [&] {
            // One pair of frames serves both conditions. The count of mark pixels alone would pass
            // with the move on one screen only, and equality alone would pass with both boards
            // still empty.
            const IndexedImage fa = a.Latest(), fb = b.Latest();
            return MarkPixels(fa, pointers) > 100 && BoardDifference(fa, fb, pointers) == 0;
        },
        20))
        << "the move did not show on both screens";
}

// The invitation a listener given no secret showed on standard error; empty until it has.
std::string Invitation(const Player& listener) {
    const std::string text = ErrorText(listener);
    const size_t at = text.find("KELMO_SECRET=");
    if (at == std::string::npos) return "";
    const size_t start = at + std::strlen("KELMO_SECRET=");
    // The secret counts only once the space after it has been written. If the file so far ends in
    // "KELMO_SECRET=7K3M", no space is found, the result is empty and the caller polls again
    // instead of taking half a secret.
    const size_t end = text.find(' ', start);
    return end == std::string::npos ? "" : text.substr(start, end - start);
}

TEST(PrivateCable, PlaysThroughARelayThatSeesNoPlainByteWithTheListenersInvitation) {
    const uint16_t port = FreeLoopbackPort();
    ASSERT_NE(port, 0);
    Player listener, dialler;
    listener.Start("tls-listen:127.0.0.1:" + std::to_string(port));
    listener.Say(kListenerRest, 0);
    std::string secret;
    // The assignment inside the condition keeps the very text that ended the wait, which the
    // dialler is then given.
    ASSERT_TRUE(WaitUntil([&] { return !(secret = Invitation(listener)).empty(); })) << ErrorText(listener);
    // Five groups of four characters and four hyphens make 24, the form kSecret has.
    EXPECT_EQ(secret.size(), 24u) << secret;
    // The dialler gets the relay's address and not the listener's, so the whole connection passes
    // through the recorder.
    LoopbackRelay relay(port);
    dialler.Start("tls:" + relay.Address(), {"KELMO_SECRET=" + secret});
    dialler.Say(kDiallerRest, 0);
    ASSERT_TRUE(WaitUntil([&] { return DrawsPointerAt(listener, kDiallerRest) && DrawsPointerAt(dialler, kListenerRest); }))
        << ErrorText(listener) << ErrorText(dialler);

    // The secret left the dialler's environment as it started.
    const std::string environ = ReadText("/proc/" + std::to_string(dialler.pid) + "/environ");
    EXPECT_EQ(environ.find(secret), std::string::npos);

    MoveCrosses(listener, dialler, kListenerRest, kDiallerRest);
    const std::string line = "meet me at noon";
    dialler.Type(TypeLine(line));
    EXPECT_TRUE(WaitUntil([&] { return ShowsTextInEitherColour(listener.Latest(), 0, line); }))
        << "the chat line did not cross";

    for (int from = 0; from < 2; ++from) {
        SCOPED_TRACE(from == 0 ? "from the dialler" : "from the listener");
        const std::vector<uint8_t> wire = relay.Recorded(from);
        // The size is checked before the searches, since a recording with nothing in it would hold
        // no plain bytes either.
        EXPECT_GT(wire.size(), 1000u);
        EXPECT_FALSE(Contains(wire, Bytes(line)));
        EXPECT_FALSE(Contains(wire, Bytes(secret)));
        // Both players' resting places are looked for in each direction, because both were sent
        // while the relay recorded.
        EXPECT_FALSE(Contains(wire, PointerFrame(kDiallerRest.x, kDiallerRest.y)));
        EXPECT_FALSE(Contains(wire, PointerFrame(kListenerRest.x, kListenerRest.y)));
    }
    // Only the dialler's report is searched: the listener's shows the secret on purpose, as its
    // invitation.
    EXPECT_EQ(ErrorText(dialler).find(secret), std::string::npos) << ErrorText(dialler);
    EXPECT_EQ(dialler.Quit(), 0);
    EXPECT_EQ(listener.Quit(), 0);
}

// A TLS client of our own at the listener's port; the handshake's end.
TlsResult TlsClientWith(uint16_t port, const char* secret) {
    char key[kSecretKeySize];
    EXPECT_TRUE(SecretRead(secret, key, nullptr, 0));
    TlsContext context;
    EXPECT_TRUE(TlsContextMake(context, TlsSide::Client, key, nullptr, 0));
    const int fd = DialLoopback(port, 5);
    TlsLink link;
    const TlsResult result = fd >= 0 ? TlsHandshake(context, link, fd, 8000) : TlsResult::Error;
    // Should the handshake succeed, the client sends a pointer frame, so a listener that let it in
    // would draw a pointer where the tests look for one.
    if (result == TlsResult::Done) {
        const std::vector<uint8_t> frame = PointerFrame(kIntruderPointer.x, kIntruderPointer.y);
        TlsSend(link, frame.data(), frame.size(), 1000);
    }
    TlsClose(link);
    if (fd >= 0) close(fd);
    TlsContextFree(context);
    return result;
}

// A TLS client that holds no key at all, as a stray browser or scanner would be.
void KeylessTlsClient(uint16_t port) {
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    SSL* ssl = SSL_new(ctx);
    const int fd = DialLoopback(port, 5);
    SSL_set_fd(ssl, fd);
    // An OpenSSL client context verifies no certificate by default, so a failure here does not
    // come from this client turning down the server's.
    EXPECT_NE(SSL_connect(ssl), 1);
    SSL_free(ssl);
    SSL_CTX_free(ctx);
    // SSL_set_fd leaves the socket with its caller, so SSL_free does not close it and this must.
    close(fd);
}

// Plain bytes at the listener's port, then the connection is held a little and closed.
void SendPlain(uint16_t port, const std::vector<uint8_t>& bytes, int holdMilliseconds) {
    const int fd = DialLoopback(port, 5);
    ASSERT_GE(fd, 0);
    // With no bytes the connection stays silent, which is a case of its own. The result of the
    // send is not looked at, as the listener may already have hung up.
    if (!bytes.empty()) send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    // The hold lets the listener judge what came before it sees the connection end.
    std::this_thread::sleep_for(std::chrono::milliseconds(holdMilliseconds));
    close(fd);
}

// What a peer on the plain cable could send: the settling bytes, five pointer frames and a chat
// line. Were any of it taken as play, it would show as a pointer at kIntruderPointer or as the
// text INTRUDER, and the frames are searched for both.
std::vector<uint8_t> GameBytes() {
    std::vector<uint8_t> bytes = SettlingBytes();
    for (int i = 0; i < 5; ++i) {
        const std::vector<uint8_t> pointer = PointerFrame(kIntruderPointer.x, kIntruderPointer.y);
        bytes.insert(bytes.end(), pointer.begin(), pointer.end());
    }
    const std::vector<uint8_t> chat = ChatFrame("INTRUDER");
    bytes.insert(bytes.end(), chat.begin(), chat.end());
    return bytes;
}

// The right client's hello, a byte every 40 ms: slower than any handshake may take.
void DribbledHello(uint16_t port) {
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    char key[kSecretKeySize];
    ASSERT_TRUE(SecretRead(kSecret, key, nullptr, 0));
    TlsContext context;
    ASSERT_TRUE(TlsContextMake(context, TlsSide::Client, key, nullptr, 0));
    TlsLink link;
    // Nobody answers at the other end of the pair, so the handshake must time out. By then it has
    // written its hello, which waits in pair[1] to be read and used again on a real connection.
    EXPECT_EQ(TlsHandshake(context, link, pair[0], 300), TlsResult::Timeout);
    TlsContextFree(context);
    uint8_t hello[4096];
    // MSG_DONTWAIT takes what is already there; with no hello waiting the call fails at once
    // instead of blocking the test.
    const ssize_t n = recv(pair[1], hello, sizeof hello, MSG_DONTWAIT);
    close(pair[0]);
    close(pair[1]);
    ASSERT_GT(n, 100);
    const int fd = DialLoopback(port, 5);
    ASSERT_GE(fd, 0);
    // At most 175 bytes go out, 40 ms apart, which is 7 seconds. A send that fails means the
    // listener has closed the connection, and the dribble stops early.
    for (ssize_t i = 0; i < n && i < 175; ++i) {
        if (send(fd, hello + i, 1, MSG_NOSIGNAL) != 1) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
    }
    close(fd);
}

struct Intruder {
    const char* name;
    // Runs on the test's own thread and returns once its connections are closed, so the test can
    // compare the listener's report and frames before and after it.
    std::function<void(uint16_t)> intrude;
};

int Refusals(const std::string& text) {
    int count = 0;
    // Each search starts one past the last hit. With the words at 0 and 40 it finds 0, searches
    // from 1 and finds 40, then searches from 41 and finds nothing, so the count is 2.
    for (size_t at = 0; (at = text.find("refused a connection", at)) != std::string::npos; ++at) ++count;
    return count;
}

TEST(PrivateCable, TurnsAwayEveryIntruderAndThenPlaysTheRightPeer) {
    const uint16_t port = FreeLoopbackPort();
    ASSERT_NE(port, 0);
    Player listener;
    listener.Start("tls-listen:127.0.0.1:" + std::to_string(port), {std::string("KELMO_SECRET=") + kSecret});
    listener.Say(kListenerRest, 0);
    ASSERT_TRUE(WaitUntil([&] { return listener.FrameCount() > 0; }));
    const Intruder intruders[] = {
        {"a TLS client with another secret, five times over",
         [](uint16_t p) {
             // Five tries in a row with the same fault also test that the listener does not report
             // each one: at most one refusal may be added for this whole entry.
             for (int i = 0; i < 5; ++i) EXPECT_EQ(TlsClientWith(p, kWrongSecret), TlsResult::WrongSecret);
         }},
        {"a TLS client with no key", [](uint16_t p) { KeylessTlsClient(p); }},
        {"the plain cable's bytes", [](uint16_t p) { SendPlain(p, GameBytes(), 1500); }},
        {"DOSBox framing",
         [](uint16_t p) {
             std::vector<uint8_t> framed(2);
             NullmodemGreeting(framed.data());
             for (uint8_t b : GameBytes()) {
                 uint8_t pair[2];
                 // NullmodemEscape fills pair and returns how many of its two bytes to take, so
                 // the framed stream grows by that count for each game byte.
                 framed.insert(framed.end(), pair, pair + NullmodemEscape(b, pair));
             }
             SendPlain(p, framed, 1500);
         }},
        {"garbage",
         [](uint16_t p) {
             std::vector<uint8_t> junk(3000);
             // The same junk on every run: the values go 11, 48, 85 and so on, wrapping at 256, so
             // i = 7 gives 270 and is stored as 14.
             for (size_t i = 0; i < junk.size(); ++i) junk[i] = static_cast<uint8_t>(i * 37 + 11);
             junk[0] = 0x16;  // a handshake record's first byte, the rest nonsense
             SendPlain(p, junk, 1500);
         }},
        {"a silent connection", [](uint16_t p) { SendPlain(p, {}, 6500); }},
        {"a hello dribbled a byte at a time", [](uint16_t p) { DribbledHello(p); }},
    };
    for (const Intruder& intruder : intruders) {
        SCOPED_TRACE(intruder.name);
        const int before = Refusals(ErrorText(listener));
        const int framesBefore = listener.FrameCount();
        intruder.intrude(port);
        // Four or more new frames show that the program still runs, and give anything the intruder
        // sent time to reach the screen.
        ASSERT_TRUE(WaitUntil([&] { return listener.FrameCount() > framesBefore + 3; }));
        // Every new frame is checked and not just the latest, since a pointer or line might show
        // for a moment only. With 10 frames before, the check starts at 11 and takes in frames
        // that arrive while it runs.
        for (int n = framesBefore + 1; n <= listener.FrameCount(); ++n) {
            const IndexedImage frame = listener.Frame(n);
            ASSERT_EQ(frame.pixels.size(), 64000u);
            EXPECT_EQ(PointerPlayerAt(frame, kIntruderPointer), 0) << "frame " << n;
            EXPECT_FALSE(ShowsTextInEitherColour(frame, 0, "INTRUDER")) << "frame " << n;
        }
        // Reported, but a peer that keeps trying with the same fault once only.
        EXPECT_LE(Refusals(ErrorText(listener)) - before, 1) << ErrorText(listener);
    }
    const std::string report = ErrorText(listener);
    // The bound for each intruder also allows no report at all, so this total makes sure that
    // refusals are reported.
    EXPECT_GE(Refusals(report), 3) << report;
    EXPECT_EQ(report.find(kSecret), std::string::npos);

    Player dialler;
    dialler.Start("tls:127.0.0.1:" + std::to_string(port), {std::string("KELMO_SECRET=") + kSecret});
    dialler.Say(kDiallerRest, 0);
    // The listener is still the process that met all the intruders, so play here shows that none
    // of them used up its place for a peer.
    EXPECT_TRUE(PlayGoesOn(listener, dialler, kListenerMoved, kDiallerMoved)) << ErrorText(dialler);
    EXPECT_EQ(dialler.Quit(), 0);
    EXPECT_EQ(listener.Quit(), 0);
}

// Text row 0 of every frame from `first` on is the board's: no line shown.
bool NoLineSince(const Player& player, int first) {
    const std::vector<uint8_t>& board = BoardPicture();
    for (int n = first; n <= player.FrameCount(); ++n) {
        const IndexedImage frame = player.Frame(n);
        if (frame.pixels.size() != 64000u) return false;
        // 320 * 9 is the top nine rows of pixels. A pointer up there would count as a line too, so
        // the places the tests use start lower, at y 20. A frame of the wrong size fails the
        // check, and with no frame from first on the result is true.
        for (int i = 0; i < 320 * 9; ++i)
            if (frame.pixels[i] != board[i]) return false;
    }
    return true;
}

TEST(PrivateCable, ABitFlippedOnTheWayEndsTheConnectionWithNothingWrongShownAndPlayResumes) {
    const uint16_t port = FreeLoopbackPort();
    ASSERT_NE(port, 0);
    Player listener, dialler;
    listener.Start("tls-listen:127.0.0.1:" + std::to_string(port), {std::string("KELMO_SECRET=") + kSecret});
    listener.Say(kListenerRest, 0);
    LoopbackRelay relay(port);
    dialler.Start("tls:" + relay.Address(), {std::string("KELMO_SECRET=") + kSecret});
    dialler.Say(kDiallerRest, 0);
    ASSERT_TRUE(WaitUntil([&] { return DrawsPointerAt(listener, kDiallerRest) && DrawsPointerAt(dialler, kListenerRest); }))
        << ErrorText(listener) << ErrorText(dialler);
    // Exactly one connection now, so that a count of two later can only mean the damaged one was
    // replaced.
    ASSERT_EQ(relay.Connections(), 1);

    // Taken before the flip, so the frames drawn while the damaged bytes arrive are among those
    // checked. Frames count from 1: with 30 drawn so far, the check begins at 31.
    const int firstFrames[2] = {listener.FrameCount() + 1, dialler.FrameCount() + 1};
    relay.FlipFromListener(500);
    ASSERT_TRUE(WaitUntil([&] { return relay.Connections() >= 2; }, 30)) << "the damaged connection was not made again";
    EXPECT_TRUE(PlayGoesOn(listener, dialler, kListenerMoved, kDiallerMoved));
    // The pointers moved during the frames to be checked, so all four places are left out.
    // Otherwise a pointer at one of them would count as a mark.
    const std::vector<Point> pointers = {kListenerRest, kDiallerRest, kListenerMoved, kDiallerMoved};
    int index = 0;
    for (const Player* player : {&listener, &dialler}) {
        SCOPED_TRACE(index == 0 ? "listener" : "dialler");
        EXPECT_TRUE(NoLineSince(*player, firstFrames[index])) << "a line was shown";
        // Nobody has clicked yet, so any mark in these frames would have come from the damaged
        // bytes.
        for (int n = firstFrames[index]; n <= player->FrameCount(); ++n)
            ASSERT_EQ(MarkPixels(player->Frame(n), pointers), 0) << "frame " << n << " shows a mark";
        ++index;
    }
    listener.Say(kListenerRest, 0);
    dialler.Say(kDiallerRest, 0);
    // A pointer could move while the game itself was stuck, so a real move has to show on both
    // screens as well.
    MoveCrosses(listener, dialler, kListenerRest, kDiallerRest);
    EXPECT_EQ(dialler.Quit(), 0);
    EXPECT_EQ(listener.Quit(), 0);
}

}  // namespace

namespace {
// A dialler whose secret the other side refuses says so once and tries again slowly: a server of
// the test's own with another key counts its attempts.
TEST(PrivateCable, ADiallerWithTheWrongSecretSaysSoOnceAndTriesAgainSlowly) {
    uint16_t port = 0;
    // The port goes in as 0 and comes back as the one listened on. The socket listens before the
    // dialler starts, so its first attempt finds somebody there.
    const int listening = ListenOnLoopbackPort(port);
    ASSERT_GE(listening, 0);
    char key[kSecretKeySize];
    ASSERT_TRUE(SecretRead(kSecret, key, nullptr, 0));
    TlsContext context;
    ASSERT_TRUE(TlsContextMake(context, TlsSide::Server, key, nullptr, 0));
    Player dialler;
    dialler.Start("tls:127.0.0.1:" + std::to_string(port), {std::string("KELMO_SECRET=") + kWrongSecret});
    dialler.Say(kDiallerRest, 0);
    int attempts = 0, refused = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < until) {
        // A short wait, so that the deadline is looked at again at least about every 200 ms when
        // nobody dials. A wait that ends without a connection is not an attempt.
        const int fd = AcceptWithin(listening, 200);
        if (fd < 0) continue;
        ++attempts;
        TlsLink link;
        if (TlsHandshake(context, link, fd, 5000) == TlsResult::WrongSecret) ++refused;
        TlsClose(link);
        close(fd);
    }
    const std::string text = ErrorText(dialler);
    EXPECT_EQ(dialler.Quit(), 0);
    close(listening);
    TlsContextFree(context);
    EXPECT_GE(attempts, 2) << "it gave up";
    // A few seconds between attempts: never a spin.
    EXPECT_LE(attempts, 5);
    // An attempt that broke off for any other reason than the secret would make these differ.
    EXPECT_EQ(refused, attempts);
    size_t said = 0;
    for (size_t at = text.find("did not accept the secret"); at != std::string::npos;
         at = text.find("did not accept the secret", at + 1))
        ++said;
    // At least two attempts were counted above, so a single message shows that the later refusals
    // were not reported again.
    EXPECT_EQ(said, 1u) << text;
    EXPECT_EQ(text.find(kWrongSecret), std::string::npos) << text;
}
}  // namespace

namespace {
// What the program says of a stranger that speaks TLS but not the private cable's: the listener of a
// hello that does not parse, the dialler of a server that shows a certificate. Neither is a wrong secret.
struct Stranger {
    // Becomes the end of the test's name and of the reported figure's, so it must be made of
    // characters googletest takes in a name, without spaces.
    const char* name;
    // Decides which end the program takes. When it is true the test has no listening socket, and
    // act is given -1 for it.
    bool programListens;
    // The stranger at the port: it dials the listening program, or serves the dialling program on
    // the listening socket it is given, until stop is set.
    std::function<void(uint16_t port, int listening, const std::atomic<bool>& stop)> act;
    const char* said;     // what the report says
    const char* notSaid;  // what it must not say
};

// googletest finds this by the type of its argument; without it a failure would print the struct
// as raw bytes.
void PrintTo(const Stranger& s, std::ostream* out) {
    *out << s.name;
}

class PrivateCableReports : public ::testing::TestWithParam<Stranger> {};

TEST_P(PrivateCableReports, NameAStrangerThatSpeaksTlsForWhatItIsAndNotAWrongSecret) {
    const Stranger& s = GetParam();
    uint16_t port = 0;
    int listening = -1;
    if (s.programListens) {
        port = FreeLoopbackPort();
    } else {
        listening = ListenOnLoopbackPort(port);
        ASSERT_GE(listening, 0);
    }
    ASSERT_NE(port, 0);
    Player program;
    program.Start(std::string(s.programListens ? "tls-listen" : "tls") + ":127.0.0.1:" + std::to_string(port),
                  {std::string("KELMO_SECRET=") + kSecret});
    program.Say(kListenerRest, 0);
    ASSERT_TRUE(WaitUntil([&] { return program.FrameCount() > 0; }));
    std::atomic<bool> stop{false};
    // The stranger needs a thread of its own: one that serves loops until stop is set, while this
    // thread polls the program's report.
    std::thread stranger([&] { s.act(port, listening, stop); });
    // The outcome is kept and checked only after the join. An assertion that returned here would
    // destroy a thread still joinable, which ends the whole test process.
    const bool said = WaitUntil([&] { return ErrorText(program).find(s.said) != std::string::npos; }, 15);
    stop = true;
    stranger.join();
    const std::string text = ErrorText(program);
    EXPECT_TRUE(said) << text;
    EXPECT_EQ(text.find(s.notSaid), std::string::npos) << text;
    EXPECT_EQ(program.Quit(), 0);
    if (listening >= 0) close(listening);
    const size_t line = text.find(s.said);
    // The start of the reported line. With no newline before it rfind gives npos, and adding 1
    // wraps to 0, the start of the text. In "ab\ncd not TLS x\n" the words are at 6 and the
    // newline before them at 2, so the line starts at 3 and is 12 long.
    const size_t start = line == std::string::npos ? 0 : text.rfind('\n', line) + 1;
    ReportFigure(std::string("private_cable_report_") + s.name, text.substr(start, text.find('\n', start) - start));
}

INSTANTIATE_TEST_SUITE_P(
    Strangers, PrivateCableReports,
    ::testing::Values(
        Stranger{"NonsenseHello", true,
                 [](uint16_t port, int, const std::atomic<bool>&) {
                     std::vector<uint8_t> hello = ClientHelloOf(kSecret);
                     ASSERT_GT(hello.size(), 100u);
                     // The first nine bytes stay: the TLS record header of five and the handshake
                     // header of four. The listener therefore sees a proper start with the right
                     // length, and only the body of the hello is nonsense.
                     for (size_t i = 9; i < hello.size(); ++i) hello[i] = static_cast<uint8_t>(i * 37 + 11);
                     SendPlain(port, hello, 1000);
                 },
                 "not TLS", "wrong secret"},
        Stranger{"ServerWithACertificate", false,
                 [](uint16_t, int listening, const std::atomic<bool>& stop) {
                     CertificateServer server;
                     // The program may dial again after a failed attempt, so the server goes on
                     // until told to stop. The wait of 100 ms bounds how long the join can be held
                     // up while nobody dials.
                     while (!stop) {
                         const int fd = AcceptWithin(listening, 100);
                         if (fd < 0) continue;
                         server.Serve(fd);
                         close(fd);
                     }
                 },
                 "not a private cable", "did not accept the secret"}),
    [](const ::testing::TestParamInfo<Stranger>& info) { return std::string(info.param.name); });
}  // namespace
