// The joiner's reader: every way of the invitation dialled at once, each its handshake in a slot of its own.
// The first whose handshake is done plays and the others are closed. A way that fails is said once and
// dialled again slowly, so one that never answers holds up none of the others; an onion way is dialled
// through the tor's SOCKS port once that tor is ready.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "platform/cable/cable.h"
#include "platform/meet/onion.h"
#include "platform/meet/report.h"
#include "platform/meet/ways.h"
#include "platform/moments.h"
#include "platform/start/host_config.h"

namespace {

// A direct way gets this long to answer, an onion way (tor builds a circuit to it) much longer. Once it
// answered, its handshake gets the cable's kCableHandshakeMilliseconds (kCableOnionHandshakeMilliseconds
// through tor); a way that failed is dialled again kCableSlowRedialMilliseconds later, and every way
// kCableRedialMilliseconds after a game ended.
constexpr long kDirectAnswerMilliseconds = 5000;
constexpr long kOnionAnswerMilliseconds = 60000;
// While the dialler's tor starts, the onion way looks at it this often.
constexpr long kOnionLookMilliseconds = 250;

static_assert(kInvitationWays <= static_cast<size_t>(kCableSlots), "each way shakes hands in a slot of its own");

enum class Step : uint8_t { Idle, Connecting, Socks, Shaking };

// One way's try, in the slot of the same number.
struct Attempt {
    Step step = Step::Idle;
    int fd = -1;             // its socket while it tries, -1 when Idle
    timespec due{};          // Idle: when it is dialled again; else when its step's time is over
    short wants = 0;         // the poll events its step waits for
    bool failed = false;     // its last try failed, and it waits to try again
    bool said = false;       // its failure was said since the last game
    uint8_t answer[300] = {};  // the SOCKS port's answer so far: its greeting and its reply, a name at most
    size_t answered = 0;
};

// The invitation's ways, kept by JoinTake on the main thread before the reader starts; read-only then.
Way ways[kInvitationWays];
size_t wayCount = 0;
Attempt attempts[kInvitationWays];    // by way, the reader's alone
timespec onionBegun{};                 // when JoinTake began the dialler's tor; written before the reader starts
std::atomic<int> winner{-1};           // the way that plays now, -1 for none; for the title
std::atomic<bool> everyWayFails{false};  // every way's last try failed; for the title
// Under lookMutex: each way's last failure since the last game, for the join screen; written by the reader.
std::mutex lookMutex;
char failedWhy[kInvitationWays][sizeof WayLook::why];
bool failedSecret[kInvitationWays];  // that failure was the secret refused
bool refusedSecret = false;          // the failure Fail is about to keep is the secret refused; the reader's

// Forgets every way's failure: a game began, or the joiner began dialling.
void ForgetFailures() {
    std::lock_guard<std::mutex> lock(lookMutex);
    for (size_t i = 0; i < kInvitationWays; ++i) {
        failedWhy[i][0] = '\0';
        failedSecret[i] = false;
    }
}

void Say(size_t i, const char* what) {
    std::fprintf(stderr, "kelmo: way %zu, %s:%u (%s): %s; trying again slowly\n", i + 1, ways[i].host, ways[i].port,
                 WayKindSaidToJoiner(ways[i].kind), what);
    std::fflush(stderr);
}

// Ends way i's try: its session and socket go, and it is dialled again after a while.
void Drop(size_t i, const timespec& now, long pause) {
    Attempt& a = attempts[i];
    if (a.step == Step::Shaking) CableShakeAbandon(static_cast<int>(i));
    if (a.fd >= 0) close(a.fd);
    a.fd = -1;
    a.step = Step::Idle;
    a.due = LaterMilliseconds(now, pause);
}

void Fail(size_t i, const timespec& now, const char* why) {
    Drop(i, now, kCableSlowRedialMilliseconds);
    attempts[i].failed = true;
    if (!attempts[i].said) Say(i, why);
    attempts[i].said = true;
    std::lock_guard<std::mutex> lock(lookMutex);
    CutCopy(failedWhy[i], sizeof failedWhy[i], why);
    failedSecret[i] = refusedSecret;
    refusedSecret = false;
}

// Way i's address as a socket address; false for a host that is none (an onion name).
bool AddressOf(const Way& way, sockaddr_storage& at, socklen_t& length) {
    at = {};
    if (way.host[0] == '[') {
        char text[kWayHostSize];
        std::snprintf(text, sizeof text, "%.*s", static_cast<int>(std::strlen(way.host) - 2), way.host + 1);
        sockaddr_in6& six = reinterpret_cast<sockaddr_in6&>(at);
        six.sin6_family = AF_INET6;
        six.sin6_port = htons(static_cast<uint16_t>(way.port));
        length = sizeof six;
        return inet_pton(AF_INET6, text, &six.sin6_addr) == 1;
    }
    sockaddr_in& four = reinterpret_cast<sockaddr_in&>(at);
    four.sin_family = AF_INET;
    four.sin_port = htons(static_cast<uint16_t>(way.port));
    length = sizeof four;
    return inet_pton(AF_INET, way.host, &four.sin_addr) == 1;
}

// The handshake begins on a way that answered (through tor for an onion way).
void BeginShake(size_t i, const timespec& now);

// Dials way i: its own address, or the tor's SOCKS port once the tor is ready.
void Dial(size_t i, const timespec& now) {
    Attempt& a = attempts[i];
    sockaddr_storage at{};
    socklen_t length = 0;
    const bool onion = ways[i].kind == WayKind::Onion;
    if (onion) {
        char progress[128];
        const OnionState state = OnionStatus(progress, sizeof progress);
        if (!hostConfig.onionWay) return Fail(i, now, "the onion way is turned off (KELMO_ONION=off)");
        const bool neverStarted = state == OnionState::Off && !Earlier(now, LaterMilliseconds(onionBegun, kOnionBeginMilliseconds));
        if (state == OnionState::Failed || neverStarted || (state == OnionState::Ready && !OnionSocks(at, length)))
            return Fail(i, now, progress[0] ? progress : "tor did not start");
        if (state != OnionState::Ready) {
            a.due = LaterMilliseconds(now, kOnionLookMilliseconds);  // not a failure: tor is on its way
            return;
        }
    } else if (!AddressOf(ways[i], at, length)) {
        return Fail(i, now, "not an address");
    }
    a.failed = false;
    a.fd = socket(at.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (a.fd < 0) return Fail(i, now, std::strerror(errno));
    a.answered = 0;
    a.step = Step::Connecting;
    a.wants = POLLOUT;
    a.due = LaterMilliseconds(now, onion ? kOnionAnswerMilliseconds : kDirectAnswerMilliseconds);
    if (connect(a.fd, reinterpret_cast<const sockaddr*>(&at), length) != 0 && errno != EINPROGRESS)
        return Fail(i, now, std::strerror(errno));
}

// Way i's socket answered the dial: onto the SOCKS request for an onion way, else the handshake.
void Answered(size_t i, const timespec& now) {
    Attempt& a = attempts[i];
    int error = 0;
    socklen_t length = sizeof error;
    if (getsockopt(a.fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
    if (error) return Fail(i, now, std::strerror(error));
    if (CableConnectedToItself(a.fd)) return Fail(i, now, "nobody listens there");
    CableConnectionOptions(a.fd);
    if (ways[i].kind != WayKind::Onion) return BeginShake(i, now);
    uint8_t request[300];
    const size_t size = OnionSocksRequest(ways[i].host, ways[i].port, request, sizeof request);
    if (!size || !CableSendBytes(a.fd, request, size)) return Fail(i, now, "tor's SOCKS port took no request");
    a.step = Step::Socks;
    a.wants = POLLIN;
}

// Reads what the SOCKS port answered; the handshake begins once it says the onion is connected.
void HearSocks(size_t i, const timespec& now) {
    Attempt& a = attempts[i];
    const ssize_t n = read(a.fd, a.answer + a.answered, sizeof a.answer - a.answered);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
    if (n <= 0) return Fail(i, now, "tor's SOCKS port closed the connection");
    a.answered += static_cast<size_t>(n);
    char problem[200] = "";
    const int took = OnionSocksAnswer(a.answer, a.answered, problem, sizeof problem);
    if (took < 0) return Fail(i, now, problem[0] ? problem : "tor could not reach the onion");
    if (took > 0) BeginShake(i, now);
    else if (a.answered == sizeof a.answer) Fail(i, now, "tor's SOCKS port answered too much");
}

void Shake(size_t i, bool late, const timespec& now) {
    Attempt& a = attempts[i];
    CableRefusal refused;
    short events = 0;
    switch (CableShakeStep(static_cast<int>(i), late, events, refused)) {
        case CableShake::Pending: a.wants = events; return;
        case CableShake::Done: winner = static_cast<int>(i); return;
        case CableShake::Refused:
            refusedSecret = refused.wrongSecret;
            Fail(i, now, refused.reason[0] ? refused.reason
                         : late          ? "no handshake in time"
                                         : "no private cable answered there");
            return;
    }
}

void BeginShake(size_t i, const timespec& now) {
    Attempt& a = attempts[i];
    if (!CableShakeBegin(static_cast<int>(i), a.fd)) return Fail(i, now, "the handshake could not begin");
    a.step = Step::Shaking;
    a.due = LaterMilliseconds(now, ways[i].kind == WayKind::Onion ? kCableOnionHandshakeMilliseconds : kCableHandshakeMilliseconds);
    Shake(i, false, now);
}

// Takes way i's try on after its socket's events, or when its time ran out.
void TakeOn(size_t i, short revents, const timespec& now) {
    Attempt& a = attempts[i];
    const bool late = !Earlier(now, a.due);
    if (!revents && !late) return;
    switch (a.step) {
        case Step::Idle: return;
        case Step::Connecting:
            if (revents) return Answered(i, now);
            return Fail(i, now, ways[i].kind == WayKind::Onion ? "tor found no way to the onion in time"
                                                                 : "no answer in 5 s");
        case Step::Socks:
            if (revents) return HearSocks(i, now);
            return Fail(i, now, "tor found no way to the onion in time");
        case Step::Shaking: return Shake(i, late && !revents, now);
    }
}

}  // namespace

void JoinTake(const JoinInvitation& invitation) {
    wayCount = std::min(invitation.wayCount, kInvitationWays);
    bool onion = false;
    for (size_t i = 0; i < wayCount; ++i) {
        ways[i] = invitation.ways[i];
        onion = onion || ways[i].kind == WayKind::Onion;
    }
    if (onion && hostConfig.onionWay) OnionBegin(false, 0);
    onionBegun = MonotonicNow();
}

void JoinLoop() {
    timespec now = MonotonicNow();
    for (size_t i = 0; i < wayCount; ++i) {
        attempts[i] = Attempt{};
        attempts[i].due = now;
    }
    winner = -1;
    everyWayFails = false;
    ForgetFailures();
    while (!CableStopping()) {
        now = MonotonicNow();
        for (size_t i = 0; i < wayCount; ++i)
            if (attempts[i].step == Step::Idle && !Earlier(now, attempts[i].due)) Dial(i, now);
        bool allFail = wayCount > 0;
        timespec next = LaterMilliseconds(now, kCableSlowRedialMilliseconds);
        pollfd fds[1 + kInvitationWays];
        fds[0] = {CableWakeFd(), POLLIN, 0};
        for (size_t i = 0; i < wayCount; ++i) {
            const Attempt& a = attempts[i];
            allFail = allFail && a.failed && a.step == Step::Idle;
            fds[1 + i] = {a.fd, a.fd >= 0 ? a.wants : static_cast<short>(0), 0};
            if (Earlier(a.due, next)) next = a.due;
        }
        everyWayFails = allFail;
        if (winner < 0) {
            const long wait = std::max(0L, NanosecondsBetween(now, next));
            timespec until{wait / kNanosPerSecond, wait % kNanosPerSecond};
            if (ppoll(fds, 1 + wayCount, &until, nullptr) < 0 && errno != EINTR) break;
            if (fds[0].revents) break;
            now = MonotonicNow();
            for (size_t i = 0; i < wayCount && winner < 0; ++i)
                if (attempts[i].fd >= 0) TakeOn(i, fds[1 + i].revents, now);
        }
        const int won = winner;
        if (won < 0) continue;
        // The first way through plays; the others are closed, and dialled again once the game is over.
        for (size_t i = 0; i < wayCount; ++i)
            if (static_cast<int>(i) != won) Drop(i, now, 0);
        const int fd = attempts[won].fd;
        attempts[won] = Attempt{};
        ForgetFailures();
        CarryShaken(fd, won);
        winner = -1;
        now = MonotonicNow();
        for (size_t i = 0; i < wayCount; ++i) {
            attempts[i] = Attempt{};
            attempts[i].due = LaterMilliseconds(now, kCableRedialMilliseconds);
        }
    }
    for (size_t i = 0; i < wayCount; ++i) Drop(i, MonotonicNow(), 0);
}

void JoinDescribe(CableState state, char* out, size_t size) {
    char tor[128] = "";
    for (size_t i = 0; i < wayCount; ++i)
        if (ways[i].kind == WayKind::Onion && hostConfig.onionWay) {
            char progress[sizeof tor - 2];
            if (OnionStatus(progress, sizeof progress) != OnionState::Ready && progress[0])
                std::snprintf(tor, sizeof tor, "; %s", progress);
        }
    const int won = winner;
    if (state == CableState::Connected && won >= 0) {
        std::snprintf(out, size, "connected to %s:%u", ways[won].host, ways[won].port);
        return;
    }
    const char* gone = state == CableState::Gone ? "the other player is gone; " : "";
    if (everyWayFails)
        std::snprintf(out, size, "%severy way in failed (%zu), trying again slowly%s", gone, wayCount, tor);
    else
        std::snprintf(out, size, "%sjoining: dialling %zu way%s at once%s", gone, wayCount, wayCount == 1 ? "" : "s", tor);
}

void JoinLook(CableSituation& situation) {
    situation.wayCount = wayCount;
    situation.everyWayFails = everyWayFails;
    const int won = winner;
    if (won >= 0) std::snprintf(situation.place, sizeof situation.place, "%s:%u", ways[won].host, ways[won].port);
    std::lock_guard<std::mutex> lock(lookMutex);
    for (size_t i = 0; i < wayCount; ++i) {
        WayLook& look = situation.ways[i];
        std::snprintf(look.where, sizeof look.where, "%s:%u (%s)", ways[i].host, ways[i].port,
                      WayKindSaidToJoiner(ways[i].kind));
        CutCopy(look.why, sizeof look.why, failedWhy[i]);
        look.wrongSecret = failedSecret[i];
    }
}
