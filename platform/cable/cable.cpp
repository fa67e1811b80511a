// The null-modem cable's face: the setting read, the transport chosen, the binding, the title and the sends.
// tcp:HOST:PORT dials a peer that listens and keeps dialling; tcp-listen:HOST:PORT serves one peer at
// a time, weighs the others side by side and lets the silent go, and a peer that has fallen silent gives
// its place to one that speaks (on tls, one that proved the secret). The transports carry the
// game's bytes as they are (tcp), in DOSBox's nullmodem framing (nullmodem) or inside a TLS session
// keyed by the players' secret (tls); the reader (connection.cpp) hands them in no faster than the
// programmed line could. The setting is read when the line is chosen; the host is looked up and the
// sockets opened only when it is bound.
#include "platform/cable/cable.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/cable/cable_state.h"
#include "platform/cable/tls_link.h"
#include "platform/cable/transport.h"
#include "platform/line/line.h"
#include "platform/line/reader_thread.h"
#include "platform/meet/meet.h"
#include "platform/moments.h"
#include "platform/platform.h"
#include "platform/start/host_config.h"

// The transports by the setting's NAME, each filled in its own file; the table below is the one place
// they are chosen.
extern const Transport plainTransport, dosboxTransport, tlsTransport;

// The state the binding shares with its reader, each told where cable_state.h declares it.
CableChosen cableChosen;
const Transport* cableTransport = &plainTransport;
CableMeeting cableMeeting;
addrinfo* cableAddresses = nullptr;
int cableListenFd = -1;
int cableOnionFd = -1;
std::mutex connectionMutex;
int connectionFd = -1;
ReaderThread cableReader;
std::atomic<CableState> cableState{CableState::Waiting};
std::atomic<bool> cablePeerGone{false};
// 10 bits a character (start, 8 data, stop) at 9600 bit/s until the UART is programmed.
std::atomic<long> nanosPerByte{10 * kNanosPerSecond / 9600};

namespace {

// The transports in the order their names are tried.
const Transport* const kTransports[] = {&plainTransport, &dosboxTransport, &tlsTransport};

std::atomic<bool> cableBound{false};  // between CableBind and CableGiveBack
char refusal[512];                    // a stop's reason as written, for StopWithError; the main thread's

// The reader takes whoever dials at once; room in the queue lets a crowd finish dialling rather than have
// the first bytes of a dial dropped while the queue is full.
constexpr int kBacklog = 128;

[[noreturn]] void Malformed(const char* setting, const char* variable) {
    const char* name = cableTransport->name;
    std::snprintf(refusal, sizeof refusal,
                  "\"%s\" is not a cable: write %s:HOST:PORT or %s-listen:HOST:PORT, PORT 1..65535", setting, name,
                  name);
    StopWithError(1, variable, refusal);
}

// NAME:REST or NAME-listen:REST; the HOST:PORT part, or null, leaving found as it was.
const char* AfterName(const char* setting, const Transport& named, CableMode& found) {
    const size_t length = std::strlen(named.name);
    if (std::strncmp(setting, named.name, length) != 0) return nullptr;
    const char* rest = setting + length;
    if (*rest == ':') {
        found = CableMode::Dial;
        return rest + 1;
    }
    if (!std::strncmp(rest, "-listen:", 8)) {
        found = CableMode::Listen;
        return rest + 8;
    }
    // The joiner's cable names no host: its ways are in the invitation. Only the private cable has one.
    if (!std::strcmp(rest, "-join") && named.invites) {
        found = CableMode::Join;
        return rest + 5;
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

// A listener weighs many connections at once, each a descriptor: a low soft limit of open files is no
// choice of the player's, and the hard one is the system's to set.
void RaiseOpenFilesLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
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

// Listening on every address: one IPv6 socket that takes IPv4 as well; false where the host has no IPv6.
bool ListenDualStack(int& code) {
    const int fd = socket(AF_INET6, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const int on = 1, off = 0;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in6 any{};
    any.sin6_family = AF_INET6;
    any.sin6_addr = in6addr_any;
    any.sin6_port = htons(static_cast<uint16_t>(std::atoi(cableChosen.port)));
    if (setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off) == 0 &&
        bind(fd, reinterpret_cast<const sockaddr*>(&any), sizeof any) == 0 && listen(fd, kBacklog) == 0) {
        cableListenFd = fd;
        return true;
    }
    code = errno;
    close(fd);
    return false;
}

void StartListening(const char* setting) {
    int code = EADDRNOTAVAIL;
    if (!cableChosen.host[0] && ListenDualStack(code)) {
        TellListening();
        return;
    }
    // A port taken on IPv6 is taken on IPv4 as well; else the host has no IPv6 and IPv4 alone is listened on.
    const bool taken = code == EADDRINUSE;
    for (const addrinfo* a = cableAddresses; a && !taken; a = a->ai_next) {
        const int fd = socket(a->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) {
            code = errno;
            continue;
        }
        const int on = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        if (bind(fd, a->ai_addr, a->ai_addrlen) == 0 && listen(fd, kBacklog) == 0) {
            cableListenFd = fd;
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
    for (const Transport* named : kTransports) {
        const char* rest = AfterName(setting, *named, found);
        if (!rest) continue;
        char port[8];
        if (found == CableMode::Join) {
            if (hostSize) host[0] = '\0';
            return 1;
        }
        return SplitHostPort(rest, host, hostSize, port, sizeof port) ? 1 : 0;
    }
    return -1;
}

CableSettingMode CableModeOf(const char* setting) {
    if (!setting) return CableSettingMode::None;
    for (const Transport* named : kTransports) {
        CableMode found = CableMode::Dial;
        if (!AfterName(setting, *named, found)) continue;
        if (found == CableMode::Join) return CableSettingMode::Join;
        if (found == CableMode::Dial) return CableSettingMode::Dial;
        return named->invites ? CableSettingMode::Invite : CableSettingMode::Listen;
    }
    return CableSettingMode::None;
}

void CableDescribe(char* out, size_t size) {
    if (!cableBound) {
        if (size > 0) out[0] = '\0';
        return;
    }
    const CableState state = cableState;
    const char* port = cableChosen.port;
    if (cableChosen.mode == CableMode::Listen) {
        // While it waits, the listener may show what the other player runs.
        char command[1200] = "";
        if (cableMeeting.describeWaiting) cableMeeting.describeWaiting(command, sizeof command);
        char fault[200];
        CableListenerFault(fault, sizeof fault);
        if (fault[0]) {
            std::snprintf(out, size, "not serving on port %s: %s", port, fault);
            return;
        }
        switch (state) {
            case CableState::Waiting: std::snprintf(out, size, "waiting on port %s%s", port, command); return;
            case CableState::Connected: std::snprintf(out, size, "connected on port %s", port); return;
            case CableState::Gone:
                std::snprintf(out, size, "the other player is gone, waiting on port %s%s", port, command);
                return;
        }
    }
    if (cableChosen.mode == CableMode::Join) {
        cableMeeting.describeJoin(state, out, size);
        return;
    }
    // An address with colons is written in brackets, as the setting writes it.
    const char* host = cableChosen.host[0] ? cableChosen.host : "localhost";
    const bool brackets = std::strchr(host, ':') != nullptr;
    const char* open = brackets ? "[" : "";
    const char* close = brackets ? "]" : "";
    switch (state) {
        case CableState::Waiting: std::snprintf(out, size, "dialling %s%s%s:%s", open, host, close, port); return;
        case CableState::Connected: std::snprintf(out, size, "connected to %s%s%s:%s", open, host, close, port); return;
        case CableState::Gone:
            std::snprintf(out, size, "the other player is gone, dialling %s%s%s:%s", open, host, close, port);
            return;
    }
}

bool CablePeerLeft() {
    return cableBound && cablePeerGone;
}

bool CableChoose(const char* setting, const char* variable) {
    // Bound early for the start screen's host or join screen: the game's own choice of it changes nothing.
    if (cableBound && cableChosen.setting && !std::strcmp(setting, cableChosen.setting)) return true;
    if (cableBound) CableGiveBack();
    for (const Transport* named : kTransports) {
        const char* rest = AfterName(setting, *named, cableChosen.mode);
        if (!rest) continue;
        cableTransport = named;
        cableChosen.setting = setting;
        cableChosen.variable = variable;
        if (cableChosen.mode == CableMode::Join) {
            cableChosen.host[0] = cableChosen.port[0] = '\0';
            return true;
        }
        if (!SplitHostPort(rest, cableChosen.host, sizeof cableChosen.host, cableChosen.port, sizeof cableChosen.port))
            Malformed(setting, variable);
        return true;
    }
    return false;
}

void CableBind() {
    if (cableBound) return;  // bound early for the start screen's host or join screen
    CableGiveBack();
    RaiseOpenFilesLimit();
    const bool listening = cableChosen.mode == CableMode::Listen;
    const bool joining = cableChosen.mode == CableMode::Join;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV | (listening ? AI_PASSIVE : 0);
    const char* host = cableChosen.host;
    const char* port = cableChosen.port;
    if (cableTransport->reach) cableTransport->reach(cableChosen, host, port);
    const int failure = joining ? 0 : getaddrinfo(host[0] ? host : nullptr, port, &hints, &cableAddresses);
    if (failure != 0) {
        cableAddresses = nullptr;
        std::snprintf(refusal, sizeof refusal, "cannot find host \"%s\" of \"%s\": %s", host, cableChosen.setting,
                      gai_strerror(failure));
        StopWithError(1, cableChosen.variable, refusal);
    }
    // The listener's invitation names the ways the socket and the router give: they come first.
    if (listening) StartListening(cableChosen.setting);
    // The one place the cable calls the meeting: what a listener shows and how a joiner dials are decided
    // here, and the secret it settles keys the transport.
    char secret[kSecretKeySize] = "";
    cableMeeting = MeetBind(cableChosen, cableTransport->invites, secret);
    if (cableTransport->prepare) cableTransport->prepare(cableChosen, secret);
    SecretWipe(secret);
    cableState = CableState::Waiting;
    cablePeerGone = false;
    cableBound = true;
    ReaderStart(cableReader, cableChosen.setting, listening ? ListenLoop : joining ? cableMeeting.join : DialLoop);
}

void CableApply(const LineControl& line) {
    if (line.divisor == 0) return;  // the rate stays as it was
    const long bits = 1 + 5 + (line.lcr & 0x03) + ((line.lcr & 0x08) ? 1 : 0) + ((line.lcr & 0x04) ? 2 : 1);
    nanosPerByte = bits * kNanosPerSecond * line.divisor / 115200;
}

void CableSend(uint8_t value) {
    std::lock_guard<std::mutex> lock(connectionMutex);
    if (connectionFd < 0) return;  // nobody on the other end: the bytes are lost
    // A broken one is ended here: the reader sees the end and lets the peer go.
    if (!cableTransport->write(connectionFd, value)) shutdown(connectionFd, SHUT_RDWR);
}

void CableGiveBack() {
    {
        // No connection reaches the sender after this.
        std::lock_guard<std::mutex> lock(connectionMutex);
        if (cableReader.thread.joinable()) cableReader.stopping = true;
    }
    ReaderStop(cableReader);
    cableBound = false;
    {
        std::lock_guard<std::mutex> lock(connectionMutex);
        if (connectionFd >= 0) shutdown(connectionFd, SHUT_RDWR);  // a reader that could not be joined
    }
    if (cableListenFd >= 0) close(cableListenFd);
    cableListenFd = -1;
    if (cableAddresses) freeaddrinfo(cableAddresses);
    cableAddresses = nullptr;
    if (cableMeeting.close) cableMeeting.close();
    if (cableOnionFd >= 0) close(cableOnionFd);
    cableOnionFd = -1;
}

void CablePrepareMemory() {
    TlsRecycleAllocations();
}

bool CableIsBound() {
    return cableBound;
}

const CableChosen& CableChosenNow() {
    return cableChosen;
}

CableState CableStateNow() {
    return cableState;
}

int CableListenFamily() {
    sockaddr_storage own{};
    socklen_t length = sizeof own;
    if (cableListenFd < 0 || getsockname(cableListenFd, reinterpret_cast<sockaddr*>(&own), &length) != 0)
        return AF_UNSPEC;
    return own.ss_family == AF_INET6 ? AF_UNSPEC : AF_INET;
}

const sockaddr* CableFirstAddress() {
    return cableAddresses ? cableAddresses->ai_addr : nullptr;
}

// A listening socket for our tor's connections alone, so strangers on the public port never stand in the
// queue a joiner through tor is in (the onion then leads to the public port when none could be had).
unsigned CableOpenOnionPort() {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return 0;
    sockaddr_in here{};
    here.sin_family = AF_INET;
    here.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof here;
    if (bind(fd, reinterpret_cast<const sockaddr*>(&here), sizeof here) != 0 || listen(fd, kCableOnionSlots * 4) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&here), &length) != 0) {
        close(fd);
        return 0;
    }
    cableOnionFd = fd;
    return ntohs(here.sin_port);
}
