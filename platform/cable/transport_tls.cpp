// The tls transport: the game's bytes inside a TLS session keyed by the players' secret, and its keying.
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/cable/invitation.h"
#include "platform/cable/tls_link.h"
#include "platform/cable/transport.h"
#include "platform/platform.h"
#include "platform/start/secret.h"

namespace {

// A peer gets this long to prove the secret; the reader shakes hands, so the game never waits on it.
constexpr int kHandshakeMilliseconds = 5000;
// The most a send waits for room in the socket: a record cannot be dropped halfway as a byte can.
constexpr int kTlsSendMilliseconds = 200;

// The keys, made once by the first CableBind and read-only afterwards.
TlsContext tlsContext;
// The connection's session: the reader's alone during its handshake (the sender cannot reach the
// connection yet), under connectionMutex once the connection is in the sender's reach.
TlsLink session;
// The secret a listener given none made, and the address shown with it; for the title. Empty otherwise.
// Written by the first CableBind.
char invitation[kInvitationSize];
char invitationHost[kInvitationHostSize];

// The listener given no secret makes one, shows it with the command the other player runs, and
// keys the cable with it.
void Invite(const CableChosen& chosen, char (&key)[kSecretKeySize]) {
    char problem[200];
    if (!InvitationMake(invitation) || !SecretRead(invitation, key, problem, sizeof problem))
        StopWithError(1, chosen.setting, "cannot make an invitation: the system's random source failed");
    char hosts[8][kInvitationHostSize];
    size_t count = 0;
    // Listening on one address, that is where the other player dials.
    if (chosen.host[0] && std::strcmp(chosen.host, "0.0.0.0") && std::strcmp(chosen.host, "::")) {
        std::snprintf(hosts[0], sizeof hosts[0], std::strchr(chosen.host, ':') ? "[%s]" : "%s", chosen.host);
        count = 1;
    } else {
        count = InvitationHosts(hosts, 8);
    }
    std::snprintf(invitationHost, sizeof invitationHost, "%s", count ? hosts[0] : "HOST");
    char lines[2048];
    InvitationLines(invitation, hosts, count, static_cast<unsigned>(std::atoi(chosen.port)), lines, sizeof lines);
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

// Keys the cable once: the secret given, the one asked for, or a new invitation.
void MakeTlsContext(const CableChosen& chosen) {
    if (tlsContext.ctx) return;
    const bool listening = chosen.mode == CableMode::Listen;
    char key[kSecretKeySize];
    if (!HostSecretTake(key)) {
        if (listening) Invite(chosen, key);
        else AskForSecret(key);
    }
    char problem[200];
    const bool made =
        TlsContextMake(tlsContext, listening ? TlsSide::Server : TlsSide::Client, key, problem, sizeof problem);
    SecretWipe(key);
    if (!made) StopWithError(1, chosen.setting, problem);
}

bool Handshake(int fd, CableRefusal& refusal) {
    const TlsResult result = TlsHandshake(tlsContext, session, fd, kHandshakeMilliseconds);
    if (result == TlsResult::Done) return true;
    refusal.kind = static_cast<int>(result);
    refusal.slowRedial = result == TlsResult::WrongSecret || result == TlsResult::NotTls;
    if (tlsContext.side == TlsSide::Server) {
        TlsReport(session, result, refusal.reason, sizeof refusal.reason);
    } else if (result == TlsResult::WrongSecret) {
        std::snprintf(refusal.reason, sizeof refusal.reason, "the other side did not accept the secret");
    } else if (result == TlsResult::NotTls) {
        std::snprintf(refusal.reason, sizeof refusal.reason,
                      "the other side does not answer on the private cable (a tcp-listen cable?)");
    }
    // Else a listener busy with another player or not there yet: not worth a line.
    return false;
}

long Read(int, uint8_t* buffer, size_t size, bool& pending) {
    size_t got = 0;
    TlsReceived received;
    {
        std::lock_guard<std::mutex> lock(connectionMutex);
        received = TlsReceive(session, buffer, size, got);
        pending = TlsHasPending(session);
    }
    // A record that does not authenticate ends the connection, none of it handed in.
    if (received != TlsReceived::Ready) return -1;
    return static_cast<long>(got);
}

bool Write(int, uint8_t value) {
    return TlsSend(session, &value, 1, kTlsSendMilliseconds);
}

void Close() {
    TlsClose(session);
}

// While it waits, the listener that made the secret shows what the other player runs.
void DescribeWaiting(const CableChosen& chosen, char* out, size_t size) {
    if (size > 0) out[0] = '\0';
    if (invitation[0])
        std::snprintf(out, size, "; the other player runs KELMO_SECRET=%s kelmo --connect %s:%s", invitation,
                      invitationHost, chosen.port);
}

}  // namespace

// The tls transport, chosen by its name in cable.cpp.
extern const Transport tlsTransport = {
    .name = "tls",
    .dialSilenceIsDeath = true,
    // A tls peer has sent nothing of the game while it waited, only the start of its handshake.
    .drainsWaitingPeer = false,
    .reach = nullptr,
    .prepare = MakeTlsContext,
    .handshake = Handshake,
    .greet = nullptr,
    .read = Read,
    .take = CableByteAsIs,
    .write = Write,
    .close = Close,
    .describeWaiting = DescribeWaiting,
};
