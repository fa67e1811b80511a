// The cable's reader: dialling and redialling, listening, and carrying one peer's bytes in at the line's rate.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>

#include "platform/cable/cable_state.h"
#include "platform/cable/transport.h"
#include "platform/line/reader_thread.h"
#include "platform/moments.h"

namespace {

// A dialler waits this long between dials, and gives one address this long to answer.
constexpr int kRedialMilliseconds = 250;
constexpr int kDialTimeoutMilliseconds = 1000;
// A dialler turned away by the listener's handshake tries again, but slowly.
constexpr int kRefusedRedialMilliseconds = 3000;
// A refusal of the same kind as the last one reported is reported again after this long.
constexpr long kRefusalReportMilliseconds = 60000;
// A playing peer sends every pass (about 120 ms), so silence this long is a frozen or idle peer
// that may give the listener to one that waits; nobody waiting, it keeps its place.
constexpr long kYieldSilenceMilliseconds = 15000;
// A peer that waited this long has said nothing that its game does not say again each pass.
constexpr long kStaleMilliseconds = 1000;
// A dialler whose transport takes silence for death dials again after this long without a byte.
constexpr long kDeadSilenceMilliseconds = 25000;
// A cut network ends the connection in 20 s: sent data that nobody acknowledges, or a quiet
// connection that answers no probe (from 10 s of quiet, every 5 s).
constexpr unsigned kUnacknowledgedMilliseconds = 20000;
constexpr int kProbeIdleSeconds = 10;
constexpr int kProbeIntervalSeconds = 5;
constexpr int kProbeCount = 3;

// The reader's alone: how long the dialler waits before it dials again, in ms (kRedialMilliseconds or
// kRefusedRedialMilliseconds), and the last refusal reported, so a peer that keeps trying is reported
// once, not each time.
int redialPause = 0;
bool refusalReported = false;
int lastRefusal = 0;  // its CableRefusal kind
timespec lastRefusalAt{};

// One connection as the reader carries it.
struct Carried {
    int fd;                    // the served peer's socket
    int waiting = -1;          // a peer that dialled the listener meanwhile, or -1
    timespec waitingSince{};   // when it dialled
    timespec due{};            // when the next received character may be handed in
    timespec heard{};          // the served peer's last bytes; a new connection has its grace too
    bool pending = false;      // the session holds bytes already read from the socket
};

void SetConnectionOptions(int fd) {
    const int on = 1, idle = kProbeIdleSeconds, interval = kProbeIntervalSeconds, count = kProbeCount;
    const unsigned unacknowledged = kUnacknowledgedMilliseconds;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
    setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &unacknowledged, sizeof unacknowledged);
}

// Sleeps for that long, or until the cable is stopped; true when stopped.
bool SleepOrStop(int milliseconds) {
    pollfd wake = {cableReader.wakePipe[0], POLLIN, 0};
    while (poll(&wake, 1, milliseconds) < 0 && errno == EINTR) {
    }
    return cableReader.stopping;
}

// Dialling a free local port can meet itself (a simultaneous open); that is no peer.
bool ConnectedToItself(int fd) {
    sockaddr_storage own{}, peer{};
    socklen_t ownLength = sizeof own, peerLength = sizeof peer;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&own), &ownLength) != 0) return false;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0) return false;
    return ownLength == peerLength && std::memcmp(&own, &peer, ownLength) == 0;
}

int DialOnce() {
    for (const addrinfo* a = cableAddresses; a; a = a->ai_next) {
        const int fd = socket(a->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) continue;
        if (connect(fd, a->ai_addr, a->ai_addrlen) == 0) {
            if (!ConnectedToItself(fd)) return fd;
        } else if (errno == EINPROGRESS) {
            pollfd fds[2] = {{fd, POLLOUT, 0}, {cableReader.wakePipe[0], POLLIN, 0}};
            int ready;
            while ((ready = poll(fds, 2, kDialTimeoutMilliseconds)) < 0 && errno == EINTR) {
            }
            int error = 0;
            socklen_t length = sizeof error;
            if (ready > 0 && !fds[1].revents && (fds[0].revents & POLLOUT) &&
                getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0 && !ConnectedToItself(fd))
                return fd;
        }
        close(fd);
        if (cableReader.stopping) break;
    }
    return -1;
}

// Takes the peers that dial a listener while it serves one: the first waits for the served peer
// to fall silent for good, and goes when it speaks; any more are closed at once.
void TakeNewcomers(Carried& carried) {
    for (;;) {
        const int fd = accept4(cableListenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) return;
        if (carried.waiting >= 0) {
            close(fd);
            continue;
        }
        carried.waiting = fd;
        carried.waitingSince = MonotonicNow();
    }
}

// Says why a connection was refused: the first time, when the kind changes, and once a minute.
void ReportRefusal(const CableRefusal& refused) {
    const timespec now = MonotonicNow();
    if (refusalReported && refused.kind == lastRefusal &&
        MillisecondsBetween(lastRefusalAt, now) < kRefusalReportMilliseconds)
        return;
    refusalReported = true;
    lastRefusal = refused.kind;
    lastRefusalAt = now;
    if (!refused.reason[0]) return;
    if (cableChosen.mode == CableMode::Dial)
        std::fprintf(stderr, "kelmo: %s; trying again\n", refused.reason);
    else
        std::fprintf(stderr, "kelmo: refused a connection on port %s: %s\n", cableChosen.port, refused.reason);
    std::fflush(stderr);
}

// Runs the transport's handshake where CableGiveBack can end it; true when the peer may carry bytes.
bool WatchedHandshake(int fd) {
    {
        std::lock_guard<std::mutex> lock(connectionMutex);
        if (cableReader.stopping) return false;
        handshakeFd = fd;
    }
    CableRefusal refused;
    const bool done = cableTransport->handshake(fd, refused);
    bool kept = false;
    {
        std::lock_guard<std::mutex> lock(connectionMutex);
        handshakeFd = -1;
        kept = done && !cableReader.stopping;
        if (done && !kept && cableTransport->close) cableTransport->close();
    }
    if (done) {
        refusalReported = false;
        return kept;
    }
    if (!cableReader.stopping) ReportRefusal(refused);
    if (refused.slowRedial) redialPause = kRefusedRedialMilliseconds;
    return false;
}

// Readies a new connection for the game's bytes and puts it in the sender's reach; false when the
// transport turned the peer away or the cable stopped during its handshake.
bool StartConnection(int fd) {
    if (cableTransport->handshake && !WatchedHandshake(fd)) return false;
    {
        std::lock_guard<std::mutex> lock(connectionMutex);
        if (cableTransport->greet) cableTransport->greet(fd);
        connectionFd = fd;
    }
    cableState = CableState::Connected;
    return true;
}

// Takes the connection out of the sender's reach and closes it.
void EndConnection(int fd) {
    {
        std::lock_guard<std::mutex> lock(connectionMutex);
        connectionFd = -1;
        if (cableTransport->close) cableTransport->close();
    }
    cableState = CableState::Gone;
    close(fd);
}

bool SilenceIsDeath() {
    return cableChosen.mode == CableMode::Dial && cableTransport->dialSilenceIsDeath;
}

// How long the reader may wait for the served peer: until a waiting peer may take its place, or
// until the dialler takes its silence for death; with neither, for ever.
int PollTimeout(const Carried& carried) {
    const long silent = MillisecondsBetween(carried.heard, MonotonicNow());
    if (carried.waiting >= 0) return static_cast<int>(std::max(0L, kYieldSilenceMilliseconds - silent));
    if (SilenceIsDeath()) return static_cast<int>(std::max(0L, kDeadSilenceMilliseconds - silent));
    return -1;
}

// Whether the served peer's silence gives its place to the one waiting, or ends the dialler's connection.
bool SilentTooLong(const Carried& carried) {
    const long quiet = MillisecondsBetween(carried.heard, MonotonicNow());
    if (carried.waiting >= 0 && quiet >= kYieldSilenceMilliseconds) return true;
    return SilenceIsDeath() && quiet >= kDeadSilenceMilliseconds;
}

// Hands the received bytes' data to the port no faster than the programmed line carries it.
void HandIn(const uint8_t* bytes, long count, timespec& due) {
    for (long i = 0; i < count; ++i) {
        const int data = cableTransport->take(bytes[i]);
        if (data == kCableHalfPair) continue;
        // A line report is a character on the emulated line too, and a flood of them
        // must not be taken faster than the line carries.
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &due, nullptr) == EINTR) {
        }
        if (data == kCableLineReport ? cableReader.stopping.load()
                                     : !ReaderDeliver(cableReader, static_cast<uint8_t>(data)))
            return;
        due = Later(due, nanosPerByte);
    }
}

// Reads what the served peer sent and hands it in; false once the connection ended.
bool Receive(Carried& carried) {
    uint8_t buffer[256];
    const long count = cableTransport->read(carried.fd, buffer, sizeof buffer, carried.pending);
    if (count < 0) return false;  // the peer went, like a pulled cable
    if (count == 0) return true;
    // A line that stood idle has no time in hand: the next byte is due now.
    const timespec now = MonotonicNow();
    carried.heard = now;
    if (Earlier(carried.due, now)) carried.due = now;
    if (carried.waiting >= 0) {  // the served peer lives: the one waiting is told no
        close(carried.waiting);
        carried.waiting = -1;
    }
    HandIn(buffer, count, carried.due);
    return true;
}

// Waits on the served peer, the cable's stop, newcomers and the waiting peer's hang-up until the
// served peer goes, falls silent for good, or the cable stops.
void CarryUntilEnd(Carried& carried) {
    while (!cableReader.stopping) {
        // Of a waiting peer only its hang-up is watched: what it sends waits for its turn.
        pollfd fds[4] = {{carried.fd, POLLIN, 0},
                         {cableReader.wakePipe[0], POLLIN, 0},
                         {cableListenFd, POLLIN, 0},
                         {carried.waiting, POLLRDHUP, 0}};
        if (poll(fds, 4, carried.pending ? 0 : PollTimeout(carried)) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[1].revents) return;
        if (fds[3].revents) {  // it gave up waiting
            close(carried.waiting);
            carried.waiting = -1;
        }
        if (fds[2].revents) TakeNewcomers(carried);
        if (fds[0].revents || carried.pending) {
            if (!Receive(carried)) return;
            continue;
        }
        if (SilentTooLong(carried)) return;
    }
}

// The served peer went or yielded: the one waiting is next. What it sent while it waited long went
// into a line nobody listened on, and is lost as on a cable not yet plugged in; kept, its token
// requests alone would hold the first seconds of play.
void DropWhatWaitedLong(const Carried& carried) {
    if (carried.waiting < 0 || !cableTransport->drainsWaitingPeer) return;
    if (MillisecondsBetween(carried.waitingSince, MonotonicNow()) < kStaleMilliseconds) return;
    uint8_t unheard[256];
    while (recv(carried.waiting, unheard, sizeof unheard, MSG_DONTWAIT) > 0) {
    }
}

// Carries one peer's connection: hands its bytes in until it goes away, falls silent while another
// waits, or the cable is stopped; the peer still waiting then, for the listener to serve next, or -1.
int CarryPeer(int fd) {
    SetConnectionOptions(fd);
    if (!StartConnection(fd)) {
        close(fd);
        return -1;
    }
    Carried carried{fd};
    carried.due = MonotonicNow();
    carried.heard = carried.due;
    CarryUntilEnd(carried);
    EndConnection(fd);
    DropWhatWaitedLong(carried);
    return carried.waiting;
}

}  // namespace

void DialLoop() {
    while (!cableReader.stopping) {
        redialPause = kRedialMilliseconds;
        const int fd = DialOnce();
        // After a connection too: a listener that turns us away at once is not dialled in a spin.
        if (fd >= 0) CarryPeer(fd);
        if (SleepOrStop(redialPause)) return;
    }
}

void ListenLoop() {
    pollfd fds[2] = {{cableListenFd, POLLIN, 0}, {cableReader.wakePipe[0], POLLIN, 0}};
    int fd = -1;
    while (!cableReader.stopping) {
        if (fd >= 0) {
            fd = CarryPeer(fd);
            continue;
        }
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[1].revents) return;
        fd = accept4(cableListenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    }
    if (fd >= 0) close(fd);
}
