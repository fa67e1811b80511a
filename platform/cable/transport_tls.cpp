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

// The most a send waits for room in the socket: a record cannot be dropped halfway as a byte can.
constexpr int kTlsSendMilliseconds = 200;

// The keys, made once by the first CableBind and read-only afterwards.
TlsContext tlsContext;
// The handshakes by slot, the reader's alone: each stays where it is until it ends (OpenSSL points at it).
TlsLink shaking[kCableSlots];
// The connection's session, moved from its slot once its handshake is done, under connectionMutex: the
// sender reaches it.
TlsLink session;
// A dialler's refusal by a server that showed a certificate: an ordinary TLS server, not a private cable.
constexpr int kShowedCertificate = static_cast<int>(TlsResult::Pending) + 1;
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

bool Handshake(int slot, int fd) {
    return TlsHandshakeBegin(tlsContext, shaking[slot], fd);
}

CableShake Shake(int slot, bool late, short& events, CableRefusal& refusal) {
    TlsLink& link = shaking[slot];
    TlsResult result = TlsResult::Timeout;
    if (late) TlsHandshakeAbandon(link);
    else result = TlsHandshakeStep(link, events);
    if (result == TlsResult::Pending) return CableShake::Pending;
    if (result == TlsResult::Done) return CableShake::Done;
    refusal.kind = static_cast<int>(result);
    refusal.slowRedial = result == TlsResult::WrongSecret || result == TlsResult::NotTls;
    if (tlsContext.side == TlsSide::Server) {
        TlsReport(link, result, refusal.reason, sizeof refusal.reason);
    } else if (link.showedCertificate) {
        refusal.kind = kShowedCertificate;
        std::snprintf(refusal.reason, sizeof refusal.reason,
                      "the other side is not a private cable: it showed a certificate (an ordinary TLS server?)");
    } else if (result == TlsResult::WrongSecret) {
        std::snprintf(refusal.reason, sizeof refusal.reason, "the other side did not accept the secret");
    } else if (result == TlsResult::NotTls) {
        std::snprintf(refusal.reason, sizeof refusal.reason,
                      "the other side does not answer on the private cable (a tcp-listen cable?)");
    }
    // Else a listener busy with another player or not there yet: not worth a line.
    return CableShake::Refused;
}

void Abandon(int slot) {
    TlsClose(shaking[slot]);
}

// The slot's session becomes the connection's.
void Greet(int, int slot) {
    session = shaking[slot];
    shaking[slot] = TlsLink{};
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
    .reach = nullptr,
    .prepare = MakeTlsContext,
    .handshake = Handshake,
    .shake = Shake,
    .abandon = Abandon,
    .greet = Greet,
    .read = Read,
    .take = CableByteAsIs,
    .write = Write,
    .close = Close,
    .describeWaiting = DescribeWaiting,
};
