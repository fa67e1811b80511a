// A null-modem cable over TCP behind the UART: tcp:HOST:PORT dials a peer that
// listens and keeps dialling; tcp-listen:HOST:PORT serves one peer at a time, and
// a peer that has fallen silent gives its place to one that waits.
// The cable carries the game's bytes as they are, in DOSBox's nullmodem framing
// under the nullmodem: names, or inside a TLS session keyed by the players' secret
// under the tls: names, and hands them in no faster than the programmed line could. The setting is read when the line is chosen; the host
// is looked up and the sockets opened only when it is bound.
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>

#include "platform/cable/cable.h"
#include "platform/cable/dosbox_framing.h"
#include "platform/cable/invitation.h"
#include "platform/cable/tls_link.h"
#include "platform/line/line.h"
#include "platform/line/reader_thread.h"
#include "platform/platform.h"
#include "platform/start/host_config.h"
#include "platform/start/secret.h"

namespace {

enum class CableMode : uint8_t { Dial, Listen };

// What the cable carries: the bytes as they are, DOSBox's nullmodem framing, or the bytes
// as they are inside a TLS session.
enum class CableFraming : uint8_t { Raw, Nullmodem, Tls };
constexpr CableFraming kFramings[] = {CableFraming::Raw, CableFraming::Nullmodem, CableFraming::Tls};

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
// Under connectionMutex as well: the session of the tls cable's connection (its SSL object is
// used by one thread at a time), and the socket whose handshake runs, for CableGiveBack to end.
TlsLink tlsLink;
int handshakeFd = -1;

// The tls cable's keys, made by CableBind once and read-only afterwards.
TlsContext tlsContext;
// The secret a listener given none made, and the address shown with it; for the title. Empty otherwise.
char invitation[kInvitationSize];
char invitationHost[kInvitationHostSize];

// The reader's alone: how long the dialler waits before it dials again, in ms, and the last
// refusal the tls cable reported, so a peer that keeps trying is reported once, not each time.
int redialPause = 0;
bool refusalReported = false;
TlsResult lastRefusal = TlsResult::Done;
timespec lastRefusalAt{};

// What the cable is doing, for the window's title: written by CableBind and the reader thread.
enum class CableState : uint8_t { Waiting, Connected, Gone };
std::atomic<CableState> cableState{CableState::Waiting};
std::atomic<bool> cableBound{false};  // between CableBind and CableGiveBack

ReaderThread reader;

constexpr long kNanosPerSecond = 1000000000L;
constexpr int kRedialMilliseconds = 250;
constexpr int kDialTimeoutMilliseconds = 1000;
// A peer gets this long to prove the secret; the reader shakes hands, so the game never waits on it.
constexpr int kHandshakeMilliseconds = 5000;
// A dialler turned away by the listener's secret tries again, but slowly.
constexpr int kRefusedRedialMilliseconds = 3000;
// A refusal of the same kind as the last one reported is reported again after this long.
constexpr long kRefusalReportMilliseconds = 60000;
// The most a send waits for room in the socket: a record cannot be dropped halfway as a byte can.
constexpr int kTlsSendMilliseconds = 200;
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
        case CableFraming::Tls: return "tls";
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
        case CableFraming::Raw:
        case CableFraming::Tls: return byte;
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

// Says why a connection was refused: the first time, when the kind changes, and once a minute.
void ReportRefusal(const TlsLink& link, TlsResult result) {
    const timespec now = Now();
    if (refusalReported && result == lastRefusal && MillisecondsSince(lastRefusalAt, now) < kRefusalReportMilliseconds)
        return;
    refusalReported = true;
    lastRefusal = result;
    lastRefusalAt = now;
    if (mode == CableMode::Dial) {
        if (result == TlsResult::WrongSecret) {
            std::fputs("kelmo: the other side did not accept the secret; trying again\n", stderr);
        } else if (result == TlsResult::NotTls) {
            std::fputs("kelmo: the other side does not answer on the private cable (a tcp-listen cable?); "
                       "trying again\n",
                       stderr);
        } else {
            return;  // a listener busy with another player or not there yet: not worth a line
        }
    } else {
        char reason[200];
        TlsReport(link, result, reason, sizeof reason);
        std::fprintf(stderr, "kelmo: refused a connection on port %s: %s\n", chosenPort, reason);
    }
    std::fflush(stderr);
}

// Runs the tls cable's handshake on a new connection; true when the peer proved the secret.
bool ShakeHands(int fd) {
    {
        std::lock_guard<std::mutex> lock(connectionMutex);
        if (reader.stopping) return false;
        handshakeFd = fd;
    }
    TlsLink link;  // stays put during the handshake, as TlsHandshake asks
    const TlsResult result = TlsHandshake(tlsContext, link, fd, kHandshakeMilliseconds);
    bool ready = false;
    {
        std::lock_guard<std::mutex> lock(connectionMutex);
        handshakeFd = -1;
        if (result == TlsResult::Done && !reader.stopping) {
            tlsLink = link;
            ready = true;
        }
    }
    if (result == TlsResult::Done) {
        if (!ready) TlsClose(link);
        refusalReported = false;
        return ready;
    }
    if (!reader.stopping) ReportRefusal(link, result);
    if (result == TlsResult::WrongSecret || result == TlsResult::NotTls) redialPause = kRefusedRedialMilliseconds;
    return false;
}

// Hands the peer's bytes in until it goes away, falls silent while another waits, or the cable
// is stopped; the peer still waiting then, for the listener to serve next, or -1.
int Serve(int fd) {
    SetConnectionOptions(fd);
    const bool secured = framing == CableFraming::Tls;
    if (secured && !ShakeHands(fd)) {
        close(fd);
        return -1;
    }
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
    const bool silenceIsDeath = !listening && framing != CableFraming::Nullmodem;
    int waiting = -1;
    timespec waitingSince{};
    uint8_t buffer[256];
    timespec due = Now();
    timespec heard = due;  // the served peer's last bytes; a new connection has its grace too
    bool pending = false;  // the session holds bytes already read from the socket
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
        if (poll(fds, 4, pending ? 0 : wait) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (fds[1].revents) break;
        if (fds[3].revents) {  // it gave up waiting
            close(waiting);
            waiting = -1;
        }
        if (fds[2].revents) TakeNewcomers(waiting, waitingSince);
        if (fds[0].revents || pending) {
            ssize_t n;
            if (secured) {
                size_t got = 0;
                TlsReceived received;
                {
                    std::lock_guard<std::mutex> lock(connectionMutex);
                    received = TlsReceive(tlsLink, buffer, sizeof buffer, got);
                    pending = TlsHasPending(tlsLink);
                }
                // A record that does not authenticate ends the connection, none of it handed in.
                if (received != TlsReceived::Ready) break;
                if (got == 0) continue;
                n = static_cast<ssize_t>(got);
            } else {
                n = recv(fd, buffer, sizeof buffer, 0);
                if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
                if (n <= 0) break;  // the peer went, like a pulled cable
            }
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
        if (secured) TlsClose(tlsLink);
    }
    cableState = CableState::Gone;
    close(fd);
    // The served peer went or yielded: the one waiting is next. What it sent while it waited
    // long went into a line nobody listened on, and is lost as on a cable not yet plugged in;
    // kept, its token requests alone would hold the first seconds of play. A tls peer has
    // sent nothing of the game yet, only the start of its handshake.
    if (waiting >= 0 && !secured && MillisecondsSince(waitingSince, Now()) >= kStaleMilliseconds) {
        uint8_t unheard[256];
        while (recv(waiting, unheard, sizeof unheard, MSG_DONTWAIT) > 0) {
        }
    }
    return waiting;
}

void DialLoop() {
    while (!reader.stopping) {
        redialPause = kRedialMilliseconds;
        const int fd = DialOnce();
        // After a connection too: a listener that turns us away at once is not dialled in a spin.
        if (fd >= 0) Serve(fd);
        if (SleepOrStop(redialPause)) return;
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

// The listener given no secret makes one, shows it with the command the other player runs, and
// keys the cable with it.
void Invite(char (&key)[kSecretKeySize]) {
    char problem[200];
    if (!InvitationMake(invitation) || !SecretRead(invitation, key, problem, sizeof problem))
        StopWithError(1, chosenSetting, "cannot make an invitation: the system's random source failed");
    char hosts[8][kInvitationHostSize];
    size_t count = 0;
    // Listening on one address, that is where the other player dials.
    if (chosenHost[0] && std::strcmp(chosenHost, "0.0.0.0") && std::strcmp(chosenHost, "::")) {
        std::snprintf(hosts[0], sizeof hosts[0], std::strchr(chosenHost, ':') ? "[%s]" : "%s", chosenHost);
        count = 1;
    } else {
        count = InvitationHosts(hosts, 8);
    }
    std::snprintf(invitationHost, sizeof invitationHost, "%s", count ? hosts[0] : "HOST");
    char lines[2048];
    InvitationLines(invitation, hosts, count, static_cast<unsigned>(std::atoi(chosenPort)), lines, sizeof lines);
    std::fputs(lines, stderr);
    std::fflush(stderr);
}

// The dialler given no secret asks its player for it, without echo, when a player is there to ask.
void AskForSecret(char (&key)[kSecretKeySize]) {
    if (!isatty(STDIN_FILENO))
        StopWithError(1, "KELMO_SECRET",
                      "is not set: set it to the invitation the listening player was shown, as "
                      "KELMO_SECRET=XXXX-XXXX-XXXX-XXXX-XXXX kelmo --connect HOST");
    termios shown{};
    const bool quiet = tcgetattr(STDIN_FILENO, &shown) == 0;
    if (quiet) {
        termios hidden = shown;
        hidden.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &hidden);
    }
    std::fputs("kelmo: the secret the listening player was shown (not echoed): ", stderr);
    std::fflush(stderr);
    char typed[256];
    size_t length = 0;
    bool ended = false;
    for (char c; !ended;) {
        const ssize_t n = read(STDIN_FILENO, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0 || c == '\n') break;
        if (length + 1 < sizeof typed) typed[length++] = c;
    }
    typed[length] = '\0';
    if (quiet) tcsetattr(STDIN_FILENO, TCSAFLUSH, &shown);
    std::fputc('\n', stderr);
    char problem[256];
    const bool read = SecretRead(typed, key, problem, sizeof problem);
    explicit_bzero(typed, sizeof typed);
    if (!read) StopWithError(1, "the secret typed", problem);
}

// Keys the tls cable once: the secret given, the one asked for, or a new invitation.
void MakeTlsContext() {
    if (tlsContext.ctx) return;
    char key[kSecretKeySize];
    if (!HostSecretTake(key)) {
        if (mode == CableMode::Listen) Invite(key);
        else AskForSecret(key);
    }
    char problem[200];
    const bool made = TlsContextMake(tlsContext, mode == CableMode::Listen ? TlsSide::Server : TlsSide::Client, key,
                                     problem, sizeof problem);
    SecretWipe(key);
    if (!made) StopWithError(1, chosenSetting, problem);
}

}  // namespace

int CableSettingForm(const char* setting, char* host, size_t hostSize) {
    CableMode found = CableMode::Dial;
    for (const CableFraming named : kFramings) {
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
        // While it waits, the listener that made the secret shows what the other player runs.
        char command[160] = "";
        if (invitation[0])
            std::snprintf(command, sizeof command, "; the other player runs KELMO_SECRET=%s kelmo --connect %s:%s", invitation,
                          invitationHost, chosenPort);
        switch (state) {
            case CableState::Waiting: std::snprintf(out, size, "waiting on port %s%s", chosenPort, command); return;
            case CableState::Connected: std::snprintf(out, size, "connected on port %s", chosenPort); return;
            case CableState::Gone:
                std::snprintf(out, size, "the other player is gone, waiting on port %s%s", chosenPort, command);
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
    for (const CableFraming named : kFramings) {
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
    if (framing == CableFraming::Tls) MakeTlsContext();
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
        case CableFraming::Raw:
        case CableFraming::Tls: break;
        // DOSBox reads the second byte of a pair without waiting for it: both go in one write.
        case CableFraming::Nullmodem: count = NullmodemEscape(value, bytes); break;
    }
    std::lock_guard<std::mutex> lock(connectionMutex);
    if (connectionFd < 0) return;  // nobody on the other end: the bytes are lost
    if (framing == CableFraming::Tls) {
        if (!TlsSend(tlsLink, bytes, count, kTlsSendMilliseconds)) shutdown(connectionFd, SHUT_RDWR);
        return;
    }
    if (send(connectionFd, bytes, count, MSG_NOSIGNAL | MSG_DONTWAIT) < 0 && errno != EAGAIN && errno != EINTR)
        shutdown(connectionFd, SHUT_RDWR);  // the reader sees the end and lets the peer go
}

void CableGiveBack() {
    {
        // A handshake in progress watches only its socket: ended here, it ends at once, and
        // none starts after this.
        std::lock_guard<std::mutex> lock(connectionMutex);
        if (reader.thread.joinable()) reader.stopping = true;
        if (handshakeFd >= 0) shutdown(handshakeFd, SHUT_RDWR);
    }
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
