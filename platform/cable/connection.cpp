// The cable's reader: dialling and redialling, listening and weighing who dials, and carrying one peer's bytes in.
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <netdb.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>

#include "platform/cable/cable_state.h"
#include "platform/cable/transport.h"
#include "platform/line/reader_thread.h"
#include "platform/moments.h"

namespace {

// A dialler gives one address this long to answer; it dials again kCableRedialMilliseconds later, or
// kCableSlowRedialMilliseconds once the listener's handshake turned it away.
constexpr int kDialTimeoutMilliseconds = 1000;
// A newcomer that has sent nothing this long (on tls: not begun its hello), or one waiting that has
// fallen silent this long, is let go: a game speaks every pass, about 120 ms.
constexpr long kShowMilliseconds = 1500;
// The same from the onion's port, where only our own tor brings anyone: a joiner's first bytes come a
// round trip after tor connected us (its SOCKS answer goes back, its hello comes) over two circuits and
// the players' own lines, seconds on a slow one; only one who knows the onion can wait here at all.
constexpr long kOnionShowMilliseconds = 10000;
// A peer heard this lately is speaking now: while the served one does, nobody else is let wait.
constexpr long kSpeakingMilliseconds = 1000;
// The served peer silent this long gives its place to a waiting peer that speaks now (on tls: one
// that has proved the secret); with nobody speaking, it keeps its place however long it is quiet.
constexpr long kYieldSilenceMilliseconds = 2000;
// A peer that waited this long has said nothing that its game does not say again each pass.
constexpr long kStaleMilliseconds = 1000;
// A peer that hung up is ended after what the line carries in this long of what it left queued.
constexpr long kHangUpGraceMilliseconds = 1000;
// While peers wait, the reader looks at them this often: who still speaks, whose time ran out.
constexpr long kLookMilliseconds = 100;
// Newcomers taken between two looks at the ones that came before, so a flood of them cannot push
// out one that has spoken before it was seen to.
constexpr int kAcceptsAtOnce = 8;
// A dialler whose transport takes silence for death dials again after this long without a byte.
constexpr long kDeadSilenceMilliseconds = 25000;
// A cut network ends the connection in 20 s: sent data that nobody acknowledges, or a quiet
// connection that answers no probe (from 10 s of quiet, every 5 s).
constexpr unsigned kUnacknowledgedMilliseconds = 20000;
constexpr int kProbeIdleSeconds = 10;
constexpr int kProbeIntervalSeconds = 5;
constexpr int kProbeCount = 3;
// At most this many refusal lines a minute, whatever the mix; the rest are counted and the count said.
constexpr int kReportLinesPerMinute = 5;
constexpr long kReportMinuteMilliseconds = 60000;
// Descriptors the listener leaves to the rest of the program (the game's files, frames, a recording, the
// onion's tor), besides one for the served peer and one for a newcomer accepted before a slot is freed.
constexpr long kSpareDescriptors = 8;

constexpr int kNothingHeld = INT_MIN;  // Served::held when no byte waits for its time

// The reader's alone: how long the dialler waits before it dials again, in ms (kCableRedialMilliseconds or
// kCableSlowRedialMilliseconds).
int redialPause = 0;

// The refusals of the minute running, so that a peer that keeps trying, in one way or many, costs a
// few lines a minute. The reader's alone.
struct Reports {
    bool running = false;   // a minute of reports began and is not over
    timespec from{};        // when it began
    int lines = 0;          // lines said in it, 0..kReportLinesPerMinute
    unsigned kindsSaid = 0; // bit k: a refusal of kind k was said in it (kinds 1..31)
    long unsaid = 0;        // refusals worth a line that were not said since the last count was said
};
Reports reports;

// The served peer: the one connection the sender reaches, its bytes handed in at the line's pace.
struct Served {
    int fd = -1;               // its socket, -1 for none
    timespec due{};            // when the next received character may be handed in
    timespec heard{};          // when its bytes last arrived; a new connection has its grace too
    bool spoke = false;        // bytes of it arrived since it was served (heard is then theirs)
    bool pending = false;      // the session holds bytes already read from the socket
    int queued = 0;            // bytes waiting in the socket after the last read
    bool hungUp = false;       // it shut its side (or the socket broke): what it left is its last
    long allowance = -1;       // once hung up, how many more bytes are handed in; -1 before
    uint8_t hand[256];         // read and not yet handed in: hand[handAt, handCount)
    long handAt = 0, handCount = 0;
    int held = kNothingHeld;   // a byte taken (data or kCableLineReport) that waits for its time
};
Served served;  // the reader's alone; the sender reaches its socket through connectionFd

// A peer that dialled the listener and waits, or shakes hands, for the place.
struct Candidate {
    int fd = -1;             // its socket, -1 for a free slot
    timespec since{};        // when it dialled
    timespec heard{};        // when its bytes last arrived; since, until it spoke
    timespec ready{};        // when it could have the place: its handshake done, else since
    bool spoke = false;      // a byte of it arrived
    bool shaking = false;    // its handshake runs
    short wants = 0;         // the poll events its handshake waits for
    int queued = 0;          // bytes waiting in its socket at the last look
};
Candidate candidates[kCableSlots];  // by slot, the listener's; the reader's alone

// The slots the listener uses, sized from the descriptors left when it began: the public port's
// [0, publicSlots) and the onion's [kCablePublicSlots, kCablePublicSlots + onionSlots). The reader's alone.
int publicSlots = kCablePublicSlots;
int onionSlots = 0;

// Why the listener cannot serve, in the words said; "" while it can. Under faultMutex: the reader
// writes it, the title and the host screen read it.
std::mutex faultMutex;
char listenerFault[200] = "";

}  // namespace

void CableConnectionOptions(int fd) {
    const int on = 1, idle = kProbeIdleSeconds, interval = kProbeIntervalSeconds, count = kProbeCount;
    const unsigned unacknowledged = kUnacknowledgedMilliseconds;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
    setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &unacknowledged, sizeof unacknowledged);
}

namespace {

// The bytes waiting in a connected socket's receive queue.
int Queued(int fd) {
    int queued = 0;
    return ioctl(fd, FIONREAD, &queued) == 0 ? queued : 0;
}

// Milliseconds from t to now.
long Since(const timespec& t, const timespec& now) {
    return MillisecondsBetween(t, now);
}

// Polls until something is ready or timeout (ns, -1 for ever) passed; false when poll failed.
bool Wait(pollfd* fds, int count, long timeout) {
    timespec wait{timeout / kNanosPerSecond, timeout % kNanosPerSecond};
    for (;;) {
        if (ppoll(fds, static_cast<nfds_t>(count), timeout < 0 ? nullptr : &wait, nullptr) >= 0) return true;
        if (errno != EINTR) return false;
    }
}

// The sooner of a timeout (ns, -1 for none) and the time until `at`.
long Sooner(long timeout, const timespec& at, const timespec& now) {
    const long until = std::max(0L, NanosecondsBetween(now, at));
    return timeout < 0 ? until : std::min(timeout, until);
}

// Sleeps for that long, or until the cable is stopped; true when stopped.
bool SleepOrStop(int milliseconds) {
    pollfd wake = {cableReader.wakePipe[0], POLLIN, 0};
    Wait(&wake, 1, milliseconds * 1000000L);
    return cableReader.stopping;
}

}  // namespace

// Dialling a free local port can meet itself (a simultaneous open); that is no peer.
bool CableConnectedToItself(int fd) {
    sockaddr_storage own{}, peer{};
    socklen_t ownLength = sizeof own, peerLength = sizeof peer;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&own), &ownLength) != 0) return false;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0) return false;
    return ownLength == peerLength && std::memcmp(&own, &peer, ownLength) == 0;
}

namespace {

int DialOnce() {
    for (const addrinfo* a = cableAddresses; a; a = a->ai_next) {
        const int fd = socket(a->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) continue;
        if (connect(fd, a->ai_addr, a->ai_addrlen) == 0) {
            if (!CableConnectedToItself(fd)) return fd;
        } else if (errno == EINPROGRESS) {
            pollfd fds[2] = {{fd, POLLOUT, 0}, {cableReader.wakePipe[0], POLLIN, 0}};
            int ready;
            while ((ready = poll(fds, 2, kDialTimeoutMilliseconds)) < 0 && errno == EINTR) {
            }
            int error = 0;
            socklen_t length = sizeof error;
            if (ready > 0 && !fds[1].revents && (fds[0].revents & POLLOUT) &&
                getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0 && !CableConnectedToItself(fd))
                return fd;
        }
        close(fd);
        if (cableReader.stopping) break;
    }
    return -1;
}

void Say(const char* what) {
    if (cableChosen.mode == CableMode::Dial)
        std::fprintf(stderr, "kelmo: %s; trying again\n", what);
    else
        std::fprintf(stderr, "kelmo: refused a connection on port %s: %s\n", cableChosen.port, what);
    std::fflush(stderr);
}

// Says how many refusals were not said since the last count; nothing when none.
void SayUnsaid() {
    if (reports.unsaid == 0) return;
    if (cableChosen.mode == CableMode::Dial)
        std::fprintf(stderr, "kelmo: %ld more refused connections not reported; trying again\n", reports.unsaid);
    else
        std::fprintf(stderr, "kelmo: %ld more refused connections on port %s not reported\n", reports.unsaid,
                     cableChosen.port);
    std::fflush(stderr);
    reports.unsaid = 0;
}

// A minute of reports is over: the refusals not said are counted in one line, which begins the next.
void TurnMinute(const timespec& now) {
    reports.running = reports.unsaid > 0;
    if (!reports.running) return;
    SayUnsaid();
    reports.from = now;
    reports.lines = 1;
    reports.kindsSaid = 0;
}

// Turns the minute when it is over; the time it is over, for the reader's poll, while a count waits.
bool ReportsDue(const timespec& now, timespec& due) {
    if (!reports.running) return false;
    due = LaterMilliseconds(reports.from, kReportMinuteMilliseconds);
    if (!Earlier(now, due)) TurnMinute(now);
    return reports.running && reports.unsaid > 0;
}

// Says why a connection was refused: the first of each kind in a minute, at most a few lines a minute.
void ReportRefusal(const CableRefusal& refused) {
    if (!refused.reason[0]) return;
    const timespec now = MonotonicNow();
    timespec due;
    ReportsDue(now, due);
    if (!reports.running) {
        reports = Reports{};
        reports.running = true;
        reports.from = now;
    }
    const unsigned kind = 1u << (refused.kind & 31);
    if ((reports.kindsSaid & kind) || reports.lines >= kReportLinesPerMinute) {
        ++reports.unsaid;
        return;
    }
    reports.kindsSaid |= kind;
    ++reports.lines;
    Say(refused.reason);
}

// A connection that got through: the next refusal of any kind is worth saying again.
void ForgetKindsSaid() {
    reports.kindsSaid = 0;
}

// Puts a connection whose handshake (if any) is done in the sender's reach; false when the cable stopped.
bool StartConnection(int fd, int slot) {
    {
        std::lock_guard<std::mutex> lock(connectionMutex);
        if (cableReader.stopping) {
            if (cableTransport->abandon) cableTransport->abandon(slot);
            return false;
        }
        if (cableTransport->greet) cableTransport->greet(fd, slot);
        connectionFd = fd;
    }
    cableState = CableState::Connected;
    return true;
}

// Closes a connection with what the peer sent still unread taken off first: a socket closed over
// unread bytes resets the connection, and the reset throws away the last bytes we sent that were
// still on their way. A peer that keeps sending cannot hold the close: the reads are few.
void CloseAfterUnread(int fd) {
    uint8_t scratch[4096];
    for (int reads = 0; reads < 64; ++reads) {
        const ssize_t got = recv(fd, scratch, sizeof scratch, MSG_DONTWAIT);
        if (got > 0) continue;
        if (got < 0 && errno == EINTR) continue;
        break;
    }
    close(fd);
}

// Takes the served connection out of the sender's reach and closes it.
void EndConnection() {
    {
        std::lock_guard<std::mutex> lock(connectionMutex);
        connectionFd = -1;
        if (cableTransport->close) cableTransport->close();
    }
    cableState = CableState::Gone;
    cablePeerGone = true;
    CloseAfterUnread(served.fd);
    served.fd = -1;
}

// The served peer from now on: fd, in the sender's reach.
void BeginServing(int fd) {
    served = Served{};
    served.fd = fd;
    served.due = MonotonicNow();
    served.heard = served.due;
    served.queued = Queued(fd);
}

// Whether bytes arrived since the served peer's last read, which is the peer speaking now; a backlog
// handed in at the line's pace is not.
void ListenToServed(const timespec& now) {
    const int queued = Queued(served.fd);
    if (queued > served.queued) {
        served.heard = now;
        served.spoke = true;
    }
    served.queued = queued;
}

// The served peer speaks now: it plays, and whoever else dials is turned away at once.
bool ServedSpeaks(const timespec& now) {
    return served.fd >= 0 && served.spoke && !served.hungUp && Since(served.heard, now) < kSpeakingMilliseconds;
}

bool HandEmpty() {
    return served.handAt == served.handCount && served.held == kNothingHeld;
}

// The served peer hung up, or its socket broke: what it left is handed in as far as the line carries in
// a short while, and the rest dropped, so one that queued much before it went keeps nobody waiting.
void ServedHungUp() {
    if (served.hungUp) return;
    served.hungUp = true;
    const long nanos = std::max(1L, nanosPerByte.load());
    served.allowance = std::max(1L, kHangUpGraceMilliseconds * 1000000L / nanos);
    const long inHand = served.handCount - served.handAt;
    if (inHand > served.allowance) served.handCount = served.handAt + served.allowance;
    served.allowance -= std::min(inHand, served.allowance);
}

// Reads what the served peer sent into the hand; false once the connection ended.
bool Refill(const timespec& now) {
    size_t size = sizeof served.hand;
    if (served.allowance >= 0) size = std::min(size, static_cast<size_t>(served.allowance));
    if (size == 0) return false;
    ListenToServed(now);
    const long count = cableTransport->read(served.fd, served.hand, size, served.pending);
    if (count < 0) return false;  // the peer went, like a pulled cable
    served.queued = Queued(served.fd);
    if (count == 0) return true;
    if (served.allowance >= 0) served.allowance -= count;
    // A line that stood idle has no time in hand: the next byte is due now.
    if (Earlier(served.due, now)) served.due = now;
    served.handAt = 0;
    served.handCount = count;
    return true;
}

// Hands the bytes in hand whose time has come to the port, no faster than the programmed line carries
// them; false once the cable stops.
bool HandInDue() {
    timespec now = MonotonicNow();
    for (;;) {
        if (served.held == kNothingHeld) {
            if (served.handAt == served.handCount) return true;
            const int data = cableTransport->take(served.hand[served.handAt++]);
            if (data == kCableHalfPair) continue;
            served.held = data;
        }
        if (Earlier(now, served.due)) return true;
        // A line report is a character on the emulated line too, and a flood of them
        // must not be taken faster than the line carries.
        const int data = served.held;
        served.held = kNothingHeld;
        if (data == kCableLineReport ? cableReader.stopping.load()
                                     : !ReaderDeliver(cableReader, static_cast<uint8_t>(data)))
            return false;
        served.due = Later(served.due, nanosPerByte);
        now = MonotonicNow();
    }
}

// What the served peer's socket is polled for: its bytes once the hand is empty, its hang-up until seen.
pollfd ServedPoll() {
    short events = served.hungUp ? 0 : POLLRDHUP;
    if (HandEmpty()) events |= POLLIN;
    return {events ? served.fd : -1, events, 0};
}

// The served peer's next moment: its next byte's time, at once for bytes pending in the session.
long ServedTimeout(long timeout, const timespec& now) {
    if (!HandEmpty()) return Sooner(timeout, served.due, now);
    if (served.pending) return 0;
    return timeout;
}

// Takes what the served peer's socket said (revents) and hands in what is due; false once its
// connection ended or the cable stopped.
bool Carry(short revents, const timespec& now) {
    if (revents & (POLLRDHUP | POLLHUP | POLLERR)) ServedHungUp();
    if (HandEmpty() && ((revents & POLLIN) || served.pending) && !Refill(now)) return false;
    if (!HandInDue()) return false;
    return !(served.hungUp && served.allowance == 0 && HandEmpty());
}

// The dialler's handshake in slot 0, ended at once by the cable's stop; true when the peer may carry bytes.
bool DiallerHandshake(int fd) {
    CableRefusal refused;
    CableShake step = CableShake::Refused;
    if (cableTransport->handshake(0, fd)) {
        const timespec deadline = LaterMilliseconds(MonotonicNow(), kCableHandshakeMilliseconds);
        for (;;) {
            short events = 0;
            const timespec now = MonotonicNow();
            step = cableTransport->shake(0, !Earlier(now, deadline), events, refused);
            if (step != CableShake::Pending) break;
            pollfd fds[2] = {{fd, events, 0}, {cableReader.wakePipe[0], POLLIN, 0}};
            if (!Wait(fds, 2, Sooner(-1, deadline, now)) || fds[1].revents) {
                cableTransport->abandon(0);
                return false;
            }
        }
    }
    if (step == CableShake::Done) {
        ForgetKindsSaid();
        return true;
    }
    if (!cableReader.stopping) ReportRefusal(refused);
    if (refused.slowRedial) redialPause = kCableSlowRedialMilliseconds;
    return false;
}

// Whether the dialler takes a long silence for a dead network (not on nullmodem: DOSBox is quiet for long).
bool SilenceIsDeath() {
    return cableTransport->dialSilenceIsDeath;
}

// Carries a dialler's connection whose handshake in slot (if any) is done: hands its bytes in until it ends,
// falls silent for good, or the cable stops.
void CarryConnected(int fd, int slot) {
    if (!StartConnection(fd, slot)) {
        close(fd);
        return;
    }
    BeginServing(fd);
    while (!cableReader.stopping) {
        timespec now = MonotonicNow();
        long timeout = ServedTimeout(-1, now);
        const timespec death = LaterMilliseconds(served.heard, kDeadSilenceMilliseconds);
        if (SilenceIsDeath()) timeout = Sooner(timeout, death, now);
        pollfd fds[2] = {ServedPoll(), {cableReader.wakePipe[0], POLLIN, 0}};
        if (!Wait(fds, 2, timeout) || fds[1].revents) break;
        now = MonotonicNow();
        if (!Carry(fds[0].revents, now)) break;
        if (SilenceIsDeath() && !Earlier(now, death)) {
            ListenToServed(now);
            if (Since(served.heard, now) >= kDeadSilenceMilliseconds) break;
        }
    }
    EndConnection();
}

void CarryPeer(int fd) {
    CableConnectionOptions(fd);
    if (cableTransport->handshake && !DiallerHandshake(fd)) {
        close(fd);
        return;
    }
    CarryConnected(fd, 0);
}

// The candidate that a newcomer pushes out when every slot is taken: one that never spoke before one
// whose handshake runs, before one that waits; of those, the one that came (or spoke) first. One
// whose first bytes came but were not seen yet is not taken for silent.
int Outcast(int first, int end, const timespec& now) {
    for (;;) {
        int worst = first, worstRank = 3;
        timespec worstAt{};
        for (int slot = first; slot < end; ++slot) {
            const Candidate& c = candidates[slot];
            const int rank = !c.spoke ? 0 : c.shaking ? 1 : 2;
            const timespec at = rank == 2 ? c.heard : c.since;
            if (rank < worstRank || (rank == worstRank && Earlier(at, worstAt))) {
                worst = slot;
                worstRank = rank;
                worstAt = at;
            }
        }
        Candidate& c = candidates[worst];
        if (c.spoke || Queued(c.fd) == 0) return worst;
        c.spoke = true;
        c.heard = now;
    }
}

// Lets a candidate go: its session ends and its socket closes; it is not told why.
void LetGo(int slot) {
    Candidate& c = candidates[slot];
    if (c.fd < 0) return;
    if (cableTransport->abandon) cableTransport->abandon(slot);
    close(c.fd);
    c.fd = -1;
}

// Serves fd from now on, in place of the served peer if there is one; false when the cable stopped.
// What it sent while it waited long went into a line nobody listened on, and is lost as on a cable not
// yet plugged in; kept, its token requests alone would hold the first seconds of play.
bool Serve(int fd, int slot, const timespec& waitedFrom) {
    if (served.fd >= 0) EndConnection();
    if (!StartConnection(fd, slot)) {
        close(fd);
        return false;
    }
    if (Since(waitedFrom, MonotonicNow()) >= kStaleMilliseconds) {
        // What is queued now, and no more: a peer that sends on as fast as it is read is not read for ever.
        uint8_t unheard[256];
        bool pending = false;
        for (long left = Queued(fd) + 1; left > 0;) {
            const long count = cableTransport->read(fd, unheard, sizeof unheard, pending);
            if (count <= 0) break;
            left -= count;
        }
    }
    BeginServing(fd);
    return true;
}

// Whether slot holds a connection that came through the onion's port.
bool FromOnion(int slot) {
    return slot >= kCablePublicSlots;
}

// How long a candidate in slot may stay silent, and how long its handshake may take.
long ShowMilliseconds(int slot) {
    return FromOnion(slot) ? kOnionShowMilliseconds : kShowMilliseconds;
}
long HandshakeMilliseconds(int slot) {
    return FromOnion(slot) ? kCableOnionHandshakeMilliseconds : kCableHandshakeMilliseconds;
}

// A newcomer on the public port or the onion's: turned away while the served peer speaks, served at once
// where the place is free and no handshake decides it, else a candidate among those of its port.
void Admit(int fd, bool onion, const timespec& now) {
    if (ServedSpeaks(now)) {
        close(fd);
        return;
    }
    CableConnectionOptions(fd);
    if (served.fd < 0 && !cableTransport->handshake) {
        Serve(fd, 0, now);
        return;
    }
    const int first = onion ? kCablePublicSlots : 0, end = first + (onion ? onionSlots : publicSlots);
    int slot = first;
    while (slot < end && candidates[slot].fd >= 0) ++slot;
    if (slot == end) {
        slot = Outcast(first, end, now);
        LetGo(slot);
    }
    Candidate& c = candidates[slot];
    c = Candidate{};
    c.since = c.heard = c.ready = MonotonicNow();  // each its own moment: the first to come goes first
    if (cableTransport->handshake) {
        if (!cableTransport->handshake(slot, fd)) {
            close(fd);
            return;
        }
        c.shaking = true;
        c.wants = POLLIN;
    }
    c.fd = fd;
}

// Takes the newcomers waiting in the listening socket, a few at a time; false when the program has no
// descriptor left for one, and the listening socket had better not be polled for a while.
bool AcceptNewcomers(int listening, bool onion, const timespec& now) {
    for (int i = 0; i < kAcceptsAtOnce; ++i) {
        const int fd = accept4(listening, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) return errno != EMFILE && errno != ENFILE && errno != ENOBUFS && errno != ENOMEM;
        Admit(fd, onion, now);
    }
    return true;
}

// What a candidate's socket is polled for: its handshake's wants, its first byte, its hang-up.
pollfd CandidatePoll(const Candidate& c) {
    if (c.fd < 0) return {-1, 0, 0};
    if (c.shaking) return {c.fd, c.wants, 0};
    return {c.fd, static_cast<short>(c.spoke ? POLLRDHUP : POLLIN | POLLRDHUP), 0};
}

// Takes a candidate's handshake on, or gives it up when its time ran out.
void Shake(int slot, short revents, const timespec& now) {
    Candidate& c = candidates[slot];
    if (revents & POLLIN) {
        c.spoke = true;
        c.heard = now;
    }
    const bool late = Since(c.since, now) >= (c.spoke ? HandshakeMilliseconds(slot) : ShowMilliseconds(slot));
    if (!revents && !late) return;
    CableRefusal refused;
    short events = 0;
    switch (cableTransport->shake(slot, late, events, refused)) {
        case CableShake::Pending: c.wants = events; return;
        case CableShake::Done:
            c.shaking = false;
            c.ready = c.heard = now;
            c.queued = Queued(c.fd);
            ForgetKindsSaid();
            return;
        case CableShake::Refused:
            ReportRefusal(refused);
            close(c.fd);
            c.fd = -1;
            return;
    }
}

// Weighs a candidate whose handshake (if any) is done: whether it still speaks, or gave up.
void Weigh(int slot, short revents, const timespec& now) {
    Candidate& c = candidates[slot];
    if (revents & (POLLRDHUP | POLLHUP | POLLERR)) {  // it gave up waiting
        LetGo(slot);
        return;
    }
    const int queued = Queued(c.fd);
    if (queued > c.queued) {
        c.spoke = true;
        c.heard = now;
    }
    c.queued = queued;
    if (Since(c.heard, now) >= ShowMilliseconds(slot)) LetGo(slot);
}

// The candidate to serve: one speaking now before one quiet (none when only one speaking will do),
// and of those the one that was ready first; -1 for none.
int Chosen(bool speakingOnly, const timespec& now) {
    int best = -1;
    bool bestSpeaks = false;
    for (int slot = 0; slot < kCableSlots; ++slot) {
        const Candidate& c = candidates[slot];
        if (c.fd < 0 || c.shaking) continue;
        const bool speaks = c.spoke && Since(c.heard, now) < kSpeakingMilliseconds;
        if (speakingOnly && !speaks) continue;
        if (best < 0 || (speaks && !bestSpeaks) ||
            (speaks == bestSpeaks && Earlier(c.ready, candidates[best].ready))) {
            best = slot;
            bestSpeaks = speaks;
        }
    }
    return best;
}

// Gives the place to a candidate: when it is free, or when the served peer fell silent while one speaks.
// While the served peer speaks, those waiting go: the place is not to be had.
void DecidePlace(const timespec& now) {
    if (ServedSpeaks(now)) {
        for (int slot = 0; slot < kCableSlots; ++slot) LetGo(slot);
        return;
    }
    if (served.fd >= 0) {
        if (served.hungUp || Chosen(true, now) < 0) return;
        ListenToServed(now);
        if (Since(served.heard, now) < kYieldSilenceMilliseconds) return;
    }
    const int slot = served.fd >= 0 ? Chosen(true, now) : Chosen(false, now);
    if (slot < 0) return;
    const Candidate c = candidates[slot];
    candidates[slot].fd = -1;
    Serve(c.fd, slot, c.ready);
}

bool AnyCandidate() {
    for (const Candidate& c : candidates)
        if (c.fd >= 0) return true;
    return false;
}

}  // namespace

void CarryShaken(int fd, int slot) {
    ForgetKindsSaid();
    CarryConnected(fd, slot);
}

bool CableStopping() {
    return cableReader.stopping;
}

int CableWakeFd() {
    return cableReader.wakePipe[0];
}

bool CableShakeBegin(int slot, int fd) {
    return cableTransport->handshake(slot, fd);
}

CableShake CableShakeStep(int slot, bool late, short& events, CableRefusal& refusal) {
    return cableTransport->shake(slot, late, events, refusal);
}

void CableShakeAbandon(int slot) {
    if (cableTransport->abandon) cableTransport->abandon(slot);
}

void DialLoop() {
    while (!cableReader.stopping) {
        redialPause = kCableRedialMilliseconds;
        const int fd = DialOnce();
        // After a connection too: a listener that turns us away at once is not dialled in a spin.
        if (fd >= 0) CarryPeer(fd);
        timespec due;
        ReportsDue(MonotonicNow(), due);
        if (SleepOrStop(redialPause)) break;
    }
    SayUnsaid();  // the count is not lost when the program ends before the minute does
}

namespace {

// The soft limit of open files: a new descriptor's number must stay under it, and so must ppoll's count.
long OpenFilesLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > LONG_MAX)
        return LONG_MAX;
    return static_cast<long>(limit.rlim_cur);
}

// The descriptors open under that limit.
long OpenUnder(long limit) {
    long open = 0;
    for (int fd = 0; fd < limit; ++fd)
        if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) ++open;
    return open;
}

// Says, on standard error and for the host screen, why the listener cannot serve, and has its ports
// refuse from now on: nobody is to queue for a place that nobody serves.
void StopServing(const char* why) {
    {
        std::lock_guard<std::mutex> lock(faultMutex);
        std::snprintf(listenerFault, sizeof listenerFault, "%s", why);
    }
    std::fprintf(stderr, "kelmo: the listener on port %s cannot serve: %s\n", cableChosen.port, why);
    std::fflush(stderr);
    shutdown(cableListenFd, SHUT_RDWR);
    if (cableOnionFd >= 0) shutdown(cableOnionFd, SHUT_RDWR);
}

// Sizes the slots from the descriptors left (counted only under a limit low enough to matter), at most
// half of them the onion's while it has a port; false, with the reason said, when not one connection
// could be weighed.
bool SizeSlots() {
    const long limit = OpenFilesLimit();
    const long wanted = kCablePublicSlots + (cableOnionFd >= 0 ? kCableOnionSlots : 0);
    long slots = wanted;
    if (limit < 4096) {
        const long open = OpenUnder(limit);
        slots = std::min(wanted, limit - open - 2 - kSpareDescriptors);
        if (slots < 1) {
            char why[sizeof listenerFault];
            std::snprintf(why, sizeof why,
                          "the limit of open files (ulimit -n %ld) leaves too few for a connection, %ld in use; raise it",
                          limit, open);
            StopServing(why);
            return false;
        }
    }
    onionSlots = cableOnionFd >= 0 ? static_cast<int>(std::min<long>(kCableOnionSlots, slots / 2)) : 0;
    publicSlots = static_cast<int>(std::min<long>(kCablePublicSlots, slots - onionSlots));
    if (slots < wanted) {
        std::fprintf(stderr, "kelmo: the limit of open files (ulimit -n %ld) lets the listener weigh %ld connections at once, not %ld\n",
                     limit, slots, wanted);
        std::fflush(stderr);
    }
    return true;
}

}  // namespace

void CableListenerFault(char* out, size_t size) {
    std::lock_guard<std::mutex> lock(faultMutex);
    if (size) std::snprintf(out, size, "%s", listenerFault);
}

void ListenLoop() {
    {
        std::lock_guard<std::mutex> lock(faultMutex);
        listenerFault[0] = '\0';
    }
    // The wake pipe, the public port, the onion's port, the served peer; then the slots in use.
    constexpr int kFixed = 4;
    pollfd fds[kFixed + kCableSlots];
    int slotOf[kCableSlots];  // the slot each polled candidate is in, by its place after the fixed ones
    if (!SizeSlots()) return;
    int polled = 0;
    for (int slot = 0; slot < publicSlots; ++slot) slotOf[polled++] = slot;
    for (int slot = kCablePublicSlots; slot < kCablePublicSlots + onionSlots; ++slot) slotOf[polled++] = slot;
    timespec nextLook = MonotonicNow();    // when the waiting candidates are looked at next
    timespec acceptFrom = nextLook;        // newcomers are taken from then on
    while (!cableReader.stopping) {
        timespec now = MonotonicNow();
        long timeout = -1;
        if (served.fd >= 0) timeout = ServedTimeout(timeout, now);
        if (AnyCandidate()) timeout = Sooner(timeout, nextLook, now);
        const bool accepting = !Earlier(now, acceptFrom);
        if (!accepting) timeout = Sooner(timeout, acceptFrom, now);
        timespec reportsDue;
        if (ReportsDue(now, reportsDue)) timeout = Sooner(timeout, reportsDue, now);
        if (const long look = cableMeeting.watch ? cableMeeting.watch() : -1; look >= 0) timeout = timeout < 0 ? look : std::min(timeout, look);
        fds[0] = {cableReader.wakePipe[0], POLLIN, 0};
        fds[1] = {accepting ? cableListenFd : -1, POLLIN, 0};
        fds[2] = {accepting && onionSlots ? cableOnionFd : -1, POLLIN, 0};
        fds[3] = served.fd >= 0 ? ServedPoll() : pollfd{-1, 0, 0};
        for (int i = 0; i < polled; ++i) fds[kFixed + i] = CandidatePoll(candidates[slotOf[i]]);
        if (!Wait(fds, kFixed + polled, timeout)) {
            char why[sizeof listenerFault];
            std::snprintf(why, sizeof why, "its poll failed: %s (ulimit -n %ld)", std::strerror(errno), OpenFilesLimit());
            StopServing(why);
            break;
        }
        if (fds[0].revents) break;
        now = MonotonicNow();
        if (served.fd >= 0 && !Carry(fds[3].revents, now)) {
            if (cableReader.stopping) break;
            EndConnection();
        }
        const bool look = !Earlier(now, nextLook);
        if (look) nextLook = LaterMilliseconds(now, kLookMilliseconds);
        for (int i = 0; i < polled; ++i) {
            const int slot = slotOf[i];
            const short revents = fds[kFixed + i].revents;
            if (candidates[slot].fd < 0 || fds[kFixed + i].fd < 0) continue;
            if (candidates[slot].shaking) Shake(slot, revents, now);
            else if (revents || look) Weigh(slot, revents, now);
        }
        bool full = fds[1].revents && !AcceptNewcomers(cableListenFd, false, now);
        full = (fds[2].revents && !AcceptNewcomers(cableOnionFd, true, now)) || full;
        if (full) acceptFrom = LaterMilliseconds(now, kLookMilliseconds);
        DecidePlace(now);
    }
    if (served.fd >= 0) EndConnection();
    for (int slot = 0; slot < kCableSlots; ++slot) LetGo(slot);
    SayUnsaid();
}
