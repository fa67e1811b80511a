// A null-modem cable over TCP behind the UART: tcp:HOST:PORT dials a peer that
// listens and keeps dialling; tcp-listen:HOST:PORT serves one peer at a time, and
// a peer that has fallen silent gives its place to one that waits.
// The cable carries the game's bytes as they are, or in DOSBox's nullmodem
// framing under the nullmodem: names, and hands them in no faster than the
// programmed line could. The setting is read when the line is chosen; the host
// is looked up and the sockets opened only when it is bound.
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>

#include "platform/host_config.h"
#include "platform/host_lines.h"
#include "platform/platform.h"
#include "platform/reader_thread.h"

namespace {

enum class CableMode : uint8_t { Dial, Listen };

// What the cable carries: the bytes as they are, or DOSBox's nullmodem framing.
enum class CableFraming : uint8_t { Raw, Nullmodem };

// The cable chosen, as CableChoose read it from the setting.
CableMode mode = CableMode::Dial;
CableFraming framing = CableFraming::Raw;
const char* chosenSetting = "";   // the whole setting, for the reports
const char* chosenVariable = "";  // KELMO_COM1 or KELMO_COM2
char chosenHost[256];             // empty for this machine
char chosenPort[8];               // 1..65535 in digits

NullmodemReceiver receiver;  // the reader thread's alone
addrinfo* addresses = nullptr;  // resolved once at start-up; dialling again allocates nothing
int listenFd = -1;

std::mutex connectionMutex;  // the main loop sends while the reader may close
int connectionFd = -1;

// What the cable is doing, for the window's title: written by CableBind and the reader thread.
enum class CableState : uint8_t { Waiting, Connected, Gone };
std::atomic<CableState> cableState{CableState::Waiting};
std::atomic<bool> cableBound{false};  // between CableBind and CableGiveBack

ReaderThread reader;

constexpr long kNanosPerSecond = 1000000000L;
constexpr int kRedialMilliseconds = 250;
constexpr int kDialTimeoutMilliseconds = 1000;
constexpr int kBacklog = 16;  // a crowd of dialling peers is answered, not left hanging in the queue
// A playing peer sends every pass (about 120 ms), so silence this long is a frozen or idle peer
// that may give the listener to one that waits; nobody waiting, it keeps its place.
constexpr long kYieldSilenceMilliseconds = 15000;
// A peer that waited this long has said nothing that its game does not say again each pass.
constexpr long kStaleMilliseconds = 1000;
// The dialler of raw bytes takes silence this long for a dead network and dials again. The
// nullmodem forms do not: DOSBox is quiet until its DOS program starts.
constexpr long kDeadSilenceMilliseconds = 25000;
// A cut network ends the connection in 20 s: sent data that nobody acknowledges, or a quiet
// connection that answers no probe (from 10 s of quiet, every 5 s).
constexpr unsigned kUnacknowledgedMilliseconds = 20000;
constexpr int kProbeIdleSeconds = 10;
constexpr int kProbeIntervalSeconds = 5;
constexpr int kProbeCount = 3;
// 10 bits a character (start, 8 data, stop) at 9600 bit/s until the UART is programmed.
std::atomic<long> nanosPerByte{10 * kNanosPerSecond / 9600};

char refusal[512];

const char* NameOf(CableFraming f) {
    switch (f) {
        case CableFraming::Raw: return "tcp";
        case CableFraming::Nullmodem: return "nullmodem";
    }
    return "tcp";
}

[[noreturn]] void Malformed(const char* setting, const char* variable) {
    const char* name = NameOf(framing);
    std::snprintf(refusal, sizeof refusal,
                  "\"%s\" is not a cable: write %s:HOST:PORT or %s-listen:HOST:PORT, PORT 1..65535", setting, name,
                  name);
    StopWithError(1, variable, refusal);
}

// NAME:REST or NAME-listen:REST; the HOST:PORT part, or null, leaving found as it was.
const char* AfterName(const char* setting, const char* name, CableMode& found) {
    const size_t length = std::strlen(name);
    if (std::strncmp(setting, name, length) != 0) return nullptr;
    const char* rest = setting + length;
    if (*rest == ':') {
        found = CableMode::Dial;
        return rest + 1;
    }
    if (!std::strncmp(rest, "-listen:", 8)) {
        found = CableMode::Listen;
        return rest + 8;
    }
    return nullptr;
}

// HOST:PORT, HOST a name or address ([...] for IPv6); an empty HOST is this machine.
bool SplitHostPort(const char* text, char* host, size_t hostSize, char* port, size_t portSize) {
    const char* hostStart = text;
    const char* hostEnd;
    const char* colon;
    if (*text == '[') {
        hostStart = text + 1;
        hostEnd = std::strchr(hostStart, ']');
        if (!hostEnd || hostEnd[1] != ':') return false;
        colon = hostEnd + 1;
    } else {
        colon = std::strrchr(text, ':');
        if (!colon) return false;
        hostEnd = colon;
    }
    const size_t hostLength = static_cast<size_t>(hostEnd - hostStart);
    const char* portText = colon + 1;
    const size_t portLength = std::strlen(portText);
    if (hostLength >= hostSize || portLength == 0 || portLength >= portSize) return false;
    long number = 0;
    for (const char* p = portText; *p; ++p) {
        if (*p < '0' || *p > '9') return false;
        number = number * 10 + (*p - '0');
        if (number > 65535) return false;
    }
    if (number < 1) return false;
    std::memcpy(host, hostStart, hostLength);
    host[hostLength] = '\0';
    std::memcpy(port, portText, portLength + 1);
    return true;
}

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
    pollfd wake = {reader.wakePipe[0], POLLIN, 0};
    while (poll(&wake, 1, milliseconds) < 0 && errno == EINTR) {
    }
    return reader.stopping;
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
    for (const addrinfo* a = addresses; a; a = a->ai_next) {
        const int fd = socket(a->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) continue;
        if (connect(fd, a->ai_addr, a->ai_addrlen) == 0) {
            if (!ConnectedToItself(fd)) return fd;
        } else if (errno == EINPROGRESS) {
            pollfd fds[2] = {{fd, POLLOUT, 0}, {reader.wakePipe[0], POLLIN, 0}};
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
        if (reader.stopping) break;
    }
    return -1;
}

timespec Now() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t;
}

bool Before(const timespec& a, const timespec& b) {
    return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

void Advance(timespec& t, long nanos) {
    t.tv_nsec += nanos;
    t.tv_sec += t.tv_nsec / kNanosPerSecond;
    t.tv_nsec %= kNanosPerSecond;
}

long MillisecondsSince(const timespec& then, const timespec& now) {
    return (now.tv_sec - then.tv_sec) * 1000 + (now.tv_nsec - then.tv_nsec) / 1000000;
}

constexpr int kHalfPair = -1;    // the FF that opens a pair: nothing yet
constexpr int kLineReport = -2;  // the peer's modem lines: a character's time on the line, no byte

// The peer's data byte that a received byte completes, or kHalfPair or kLineReport.
int DataOf(uint8_t byte) {
    switch (framing) {
        case CableFraming::Raw: return byte;
        case CableFraming::Nullmodem: {
            const int data = NullmodemTake(receiver, byte);
            if (data >= 0) return data;
            return receiver.escaped ? kHalfPair : kLineReport;
        }
    }
    return byte;
}

// Takes the peers that dial a listener while it serves one: the first waits for the served peer
// to fall silent for good, and goes when it speaks; any more are closed at once.
void TakeNewcomers(int& waiting, timespec& waitingSince) {
    for (;;) {
        const int fd = accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) return;
        if (waiting >= 0) {
            close(fd);
            continue;
        }
        waiting = fd;
        waitingSince = Now();
    }
}

// Hands the peer's bytes in until it goes away, falls silent while another waits, or the cable
// is stopped; the peer still waiting then, for the listener to serve next, or -1.
int Serve(int fd) {
    SetConnectionOptions(fd);
    {
        std::lock_guard<std::mutex> lock(connectionMutex);
        // DOSBox takes our lines for off until told; its DOS COM device waits for them.
        if (framing == CableFraming::Nullmodem) {
            NullmodemReset(receiver);
            uint8_t greeting[2];
            NullmodemGreeting(greeting);
            send(fd, greeting, sizeof greeting, MSG_NOSIGNAL | MSG_DONTWAIT);
        }
        connectionFd = fd;
    }
    cableState = CableState::Connected;
    const bool listening = mode == CableMode::Listen;
    const bool silenceIsDeath = !listening && framing == CableFraming::Raw;
    int waiting = -1;
    timespec waitingSince{};
    uint8_t buffer[256];
    timespec due = Now();
    timespec heard = due;  // the served peer's last bytes; a new connection has its grace too
    while (!reader.stopping) {
        // Of a waiting peer only its hang-up is watched: what it sends waits for its turn.
        pollfd fds[4] = {{fd, POLLIN, 0},
                         {reader.wakePipe[0], POLLIN, 0},
                         {listening ? listenFd : -1, POLLIN, 0},
                         {waiting, POLLRDHUP, 0}};
        int wait = -1;
        const long silent = MillisecondsSince(heard, Now());
        if (waiting >= 0) wait = static_cast<int>(std::max(0L, kYieldSilenceMilliseconds - silent));
        else if (silenceIsDeath) wait = static_cast<int>(std::max(0L, kDeadSilenceMilliseconds - silent));
        if (poll(fds, 4, wait) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (fds[1].revents) break;
        if (fds[3].revents) {  // it gave up waiting
            close(waiting);
            waiting = -1;
        }
        if (fds[2].revents) TakeNewcomers(waiting, waitingSince);
        if (fds[0].revents) {
            const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
            if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
            if (n <= 0) break;  // the peer went, like a pulled cable
            // A line that stood idle has no time in hand: the next byte is due now.
            const timespec now = Now();
            heard = now;
            if (Before(due, now)) due = now;
            if (waiting >= 0) {  // the served peer lives: the one waiting is told no
                close(waiting);
                waiting = -1;
            }
            for (ssize_t i = 0; i < n; ++i) {
                const int data = DataOf(buffer[i]);
                if (data == kHalfPair) continue;
                // A line report is a character on the emulated line too, and a flood of them
                // must not be taken faster than the line carries.
                while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &due, nullptr) == EINTR) {
                }
                if (data == kLineReport ? reader.stopping.load() : !ReaderDeliver(reader, static_cast<uint8_t>(data)))
                    break;
                Advance(due, nanosPerByte);
            }
            continue;
        }
        const long quiet = MillisecondsSince(heard, Now());
        if (waiting >= 0 && quiet >= kYieldSilenceMilliseconds) break;
        if (silenceIsDeath && quiet >= kDeadSilenceMilliseconds) break;
    }
    {
        std::lock_guard<std::mutex> lock(connectionMutex);
        connectionFd = -1;
    }
    cableState = CableState::Gone;
    close(fd);
    // The served peer went or yielded: the one waiting is next. What it sent while it waited
    // long went into a line nobody listened on, and is lost as on a cable not yet plugged in;
    // kept, its token requests alone would hold the first seconds of play.
    if (waiting >= 0 && MillisecondsSince(waitingSince, Now()) >= kStaleMilliseconds) {
        uint8_t unheard[256];
        while (recv(waiting, unheard, sizeof unheard, MSG_DONTWAIT) > 0) {
        }
    }
    return waiting;
}

void DialLoop() {
    while (!reader.stopping) {
        const int fd = DialOnce();
        // After a connection too: a listener that turns us away at once is not dialled in a spin.
        if (fd >= 0) Serve(fd);
        if (SleepOrStop(kRedialMilliseconds)) return;
    }
}

void ListenLoop() {
    pollfd fds[2] = {{listenFd, POLLIN, 0}, {reader.wakePipe[0], POLLIN, 0}};
    int fd = -1;
    while (!reader.stopping) {
        if (fd >= 0) {
            fd = Serve(fd);
            continue;
        }
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[1].revents) return;
        fd = accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    }
    if (fd >= 0) close(fd);
}

// The program that started this copy waits to hear that the port is taken before it starts the other.
void TellListening() {
    if (hostConfig.listeningFd < 0) return;
    const char byte = 'L';
    while (write(hostConfig.listeningFd, &byte, 1) < 0 && errno == EINTR) {
    }
    close(hostConfig.listeningFd);
    hostConfig.listeningFd = -1;
}

void StartListening(const char* setting) {
    int code = EADDRNOTAVAIL;
    for (const addrinfo* a = addresses; a; a = a->ai_next) {
        const int fd = socket(a->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) {
            code = errno;
            continue;
        }
        const int on = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        if (bind(fd, a->ai_addr, a->ai_addrlen) == 0 && listen(fd, kBacklog) == 0) {
            listenFd = fd;
            TellListening();
            return;
        }
        code = errno;
        close(fd);
    }
    // The launcher that waits on this copy tries the next port and says so if none is left.
    if (hostConfig.listeningFd >= 0 && code == EADDRINUSE) EndProgram(EADDRINUSE);
    StopWithError(code, setting, std::strerror(code));
}

}  // namespace

int CableSettingForm(const char* setting, char* host, size_t hostSize) {
    CableMode found = CableMode::Dial;
    for (const CableFraming named : {CableFraming::Raw, CableFraming::Nullmodem}) {
        const char* rest = AfterName(setting, NameOf(named), found);
        if (!rest) continue;
        char port[8];
        return SplitHostPort(rest, host, hostSize, port, sizeof port) ? 1 : 0;
    }
    return -1;
}

void CableDescribe(char* out, size_t size) {
    if (!cableBound) {
        if (size > 0) out[0] = '\0';
        return;
    }
    const CableState state = cableState;
    if (mode == CableMode::Listen) {
        switch (state) {
            case CableState::Waiting: std::snprintf(out, size, "waiting on port %s", chosenPort); return;
            case CableState::Connected: std::snprintf(out, size, "connected on port %s", chosenPort); return;
            case CableState::Gone:
                std::snprintf(out, size, "the other player is gone, waiting on port %s", chosenPort);
                return;
        }
    }
    // An address with colons is written in brackets, as the setting writes it.
    const char* host = chosenHost[0] ? chosenHost : "localhost";
    const bool brackets = std::strchr(host, ':') != nullptr;
    const char* open = brackets ? "[" : "";
    const char* close = brackets ? "]" : "";
    switch (state) {
        case CableState::Waiting: std::snprintf(out, size, "dialling %s%s%s:%s", open, host, close, chosenPort); return;
        case CableState::Connected:
            std::snprintf(out, size, "connected to %s%s%s:%s", open, host, close, chosenPort);
            return;
        case CableState::Gone:
            std::snprintf(out, size, "the other player is gone, dialling %s%s%s:%s", open, host, close, chosenPort);
            return;
    }
}

bool CableChoose(const char* setting, const char* variable) {
    for (const CableFraming named : {CableFraming::Raw, CableFraming::Nullmodem}) {
        const char* rest = AfterName(setting, NameOf(named), mode);
        if (!rest) continue;
        framing = named;
        chosenSetting = setting;
        chosenVariable = variable;
        if (!SplitHostPort(rest, chosenHost, sizeof chosenHost, chosenPort, sizeof chosenPort))
            Malformed(setting, variable);
        return true;
    }
    return false;
}

void CableBind() {
    CableGiveBack();
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV | (mode == CableMode::Listen ? AI_PASSIVE : 0);
    const int failure = getaddrinfo(chosenHost[0] ? chosenHost : nullptr, chosenPort, &hints, &addresses);
    if (failure != 0) {
        addresses = nullptr;
        std::snprintf(refusal, sizeof refusal, "cannot find host \"%s\" of \"%s\": %s", chosenHost, chosenSetting,
                      gai_strerror(failure));
        StopWithError(1, chosenVariable, refusal);
    }
    if (mode == CableMode::Listen) StartListening(chosenSetting);
    cableState = CableState::Waiting;
    cableBound = true;
    switch (mode) {
        case CableMode::Dial: ReaderStart(reader, chosenSetting, DialLoop); break;
        case CableMode::Listen: ReaderStart(reader, chosenSetting, ListenLoop); break;
    }
}

void CableApply(const LineControl& line) {
    if (line.divisor == 0) return;  // the rate stays as it was
    const long bits = 1 + 5 + (line.lcr & 0x03) + ((line.lcr & 0x08) ? 1 : 0) + ((line.lcr & 0x04) ? 2 : 1);
    nanosPerByte = bits * kNanosPerSecond * line.divisor / 115200;
}

void CableSend(uint8_t value) {
    uint8_t bytes[2] = {value, 0};
    size_t count = 1;
    switch (framing) {
        case CableFraming::Raw: break;
        // DOSBox reads the second byte of a pair without waiting for it: both go in one write.
        case CableFraming::Nullmodem: count = NullmodemEscape(value, bytes); break;
    }
    std::lock_guard<std::mutex> lock(connectionMutex);
    if (connectionFd < 0) return;  // nobody on the other end: the bytes are lost
    if (send(connectionFd, bytes, count, MSG_NOSIGNAL | MSG_DONTWAIT) < 0 && errno != EAGAIN && errno != EINTR)
        shutdown(connectionFd, SHUT_RDWR);  // the reader sees the end and lets the peer go
}

void CableGiveBack() {
    ReaderStop(reader);
    cableBound = false;
    {
        std::lock_guard<std::mutex> lock(connectionMutex);
        if (connectionFd >= 0) shutdown(connectionFd, SHUT_RDWR);  // a reader that could not be joined
    }
    if (listenFd >= 0) close(listenFd);
    listenFd = -1;
    if (addresses) freeaddrinfo(addresses);
    addresses = nullptr;
}
