// A null-modem cable laid by the test between two running programs: every
// byte is relayed to the other end and recorded, so the test sees the wire.
// The cable can also be a bad one: it drops or damages bytes, is pulled out and
// plugged in again, or carries bytes that no program sent.
#pragma once
#include <termios.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct WireMessage {
    uint8_t type;
    std::vector<uint8_t> payload;  // without the 13
};

class Cable {
public:
    enum class Kind { Tcp, Pty };
    explicit Cable(Kind kind);
    ~Cable();

    // The KELMO_COM1 value for end 0 or 1.
    std::string Setting(int end) const { return settings[end]; }
    // Connects the TCP ends (end 1 listens in the program); call once both programs run.
    // Afterwards the cable connects an end again whenever its connection ended (its program went).
    void Connect();
    // TCP: like a direct connection, when one end's connection ends the other's is ended too.
    void SetDirect(bool on) { direct = on; }
    // What end `from` has put on the wire so far.
    std::vector<uint8_t> Sent(int from);
    // What of it reached the other end, after loss and damage, with injected bytes in place.
    std::vector<uint8_t> Delivered(int from);
    // Offsets in Sent(from) where one connection or one program ended and the next began.
    std::vector<size_t> Breaks(int from);
    // Drops each relayed byte with this probability (0 by default).
    void SetLoss(double probability) { loss = probability; }
    // Replaces each relayed byte that is not dropped by another value with this probability.
    void SetDamage(double probability) { damage = probability; }
    // Holds every relayed byte for a latency drawn from least..most ms, as a slow line would (the
    // bytes keep their order); 0, 0 (the default) relays at once.
    void SetLatency(int leastMs, int mostMs) {
        latencyLeast = leastMs;
        latencyMost = mostMs;
    }
    // Puts bytes on the wire towards end `to`, as if they came from the other end.
    void Inject(int to, const std::vector<uint8_t>& bytes);
    // The program at end `from` was replaced: what it sends from now on starts afresh.
    void MarkBreak(int from);

    // TCP: pulls the cable out of both programs and refuses end 0's dialling until Lay().
    void Cut();
    // TCP: plugs the cable in again; the relay connects both ends as soon as it can.
    void Lay();
    // TCP: whether both ends are connected, waiting up to that long.
    bool WaitConnected(int seconds);
    // Once a program has ended: whether the relay has read all it sent, up to its close, waiting up to
    // that long (the relay reads at its own pace, so the last bytes may still wait in the socket).
    bool WaitEnded(int end, int seconds);
    // Pty: pulls the cable out of end `end`'s device; the program keeps its side open.
    void ClosePty(int end);

    // The termios of a pty end's device as the test found it when the cable was laid.
    termios initialSettings[2]{};
    int slaveFd[2] = {-1, -1};

private:
    void Relay();
    void HandleRequests();
    void TryToConnect();
    void DropConnection();
    void DropEnd(int end);
    void Pass(int from, const uint8_t* bytes, size_t count, bool relayed);
    void Deliver(int from, const std::vector<uint8_t>& through);
    // Hands on what of held[] is due; the ms until the next is, at most `most`.
    int DeliverDue(int most);
    void OpenListener();
    // Raises a request flag for the relay and waits until the relay has carried it out and
    // lowered it again; throws `failure` when it does not.
    void Ask(bool& request, const char* failure);
    Kind kind;
    std::string settings[2];
    int fd[2] = {-1, -1};
    int listener = -1;
    uint16_t listenPort = 0;  // end 0 dials it; taken again when the cable is laid anew
    uint16_t dialPort = 0;    // end 1 listens on it
    bool laid = false;  // the relay's own
    std::mutex lock;
    std::vector<uint8_t> sent[2];
    std::vector<uint8_t> delivered[2];
    std::vector<size_t> breaks[2];
    std::vector<uint8_t> injections[2];  // waiting to go to end [i]
    bool cutRequested = false, layRequested = false, closeRequested[2] = {false, false};
    std::atomic<bool> connected{false};
    std::atomic<bool> endClosed[2]{false, false};  // TCP: the last read of that end found it closed, all before it taken
    std::atomic<unsigned> relayRounds{0};          // the relay's turns so far, each a poll and what it read
    std::atomic<bool> direct{false};
    std::atomic<bool> stop{false};
    std::atomic<double> loss{0};
    std::atomic<double> damage{0};
    std::atomic<int> latencyLeast{0}, latencyMost{0};
    struct Held {
        std::chrono::steady_clock::time_point due;
        std::vector<uint8_t> bytes;
    };
    std::deque<Held> held[2];  // the relay's own: bytes from end [i] still on a slow line, oldest first
    unsigned seed = 12345;
    std::thread relay;
};

// The test itself at the far end of a TCP cable: one program dials it; it records what
// the program sends and sends the program whatever the test likes, as fast as it likes.
class TcpPeer {
public:
    TcpPeer();
    ~TcpPeer();
    // The KELMO_COM1 value for the program.
    std::string Setting() const { return setting; }
    // Waits for the program to dial in; false after that long.
    bool Accept(int seconds);
    // Sends all of it, waiting for room as long as it takes.
    void Send(const std::vector<uint8_t>& bytes);
    // Sends the pattern over and over, without ever waiting, until limit bytes have gone or
    // the time is up; returns how many bytes the socket took.
    size_t Flood(const std::vector<uint8_t>& pattern, size_t limit, int milliseconds);
    // What the program has sent so far.
    std::vector<uint8_t> Received();

private:
    void Read();
    std::string setting;
    int listener = -1;
    int fd = -1;
    std::mutex lock;
    std::vector<uint8_t> received;
    std::atomic<bool> stop{false};
    std::thread reader;
};

// The bytes of a pointer frame at (x, y) and of a chat frame, as a program sends them.
std::vector<uint8_t> PointerFrame(int x, int y);
std::vector<uint8_t> ChatFrame(const std::string& text);

// What a peer that holds the program's token says to settle the roles: its token
// (the lowest there is keeps the program player 1 with the turn), then a whole pass
// without a request, its pointer where the program draws the peer's until one comes.
std::vector<uint8_t> SettlingBytes(uint16_t token = 0x2020);

// Splits a byte stream into messages; false when a byte fits no message. A stream
// that is not complete may end inside a frame still being sent.
bool ParseWire(const std::vector<uint8_t>& bytes, std::vector<WireMessage>& messages, std::string& problem,
               bool complete = false);

// The same for a stream with breaks (Cable::Breaks): each piece is parsed on its own; it may
// begin with a frame's tail and end inside a frame, where its program or its connection ended.
bool ParseWirePieces(const std::vector<uint8_t>& bytes, const std::vector<size_t>& breaks,
                     std::vector<WireMessage>& messages, std::string& problem);

int CountType(const std::vector<WireMessage>& messages, uint8_t type);

// The messages one end has sent so far; the first problem met is kept in `problem`.
std::vector<WireMessage> MessagesSent(Cable& cable, int end, std::string& problem, bool complete = false);

// Whether a side has had its peer's token: it sent a token and then three pointers without asking.
bool StoppedAsking(const std::vector<WireMessage>& messages);

// The token a side sent last, or 0.
uint16_t LastTokenSent(const std::vector<WireMessage>& messages);
