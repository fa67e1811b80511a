// The tls transport: the game's bytes inside a TLS session keyed by the players' secret, and its keying.
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/cable/tls_link.h"
#include "platform/cable/transport.h"
#include "platform/meet/invitation.h"
#include "platform/meet/ways.h"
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
// The secret a listener given none made, for the invitation it shows; empty otherwise. Written by the
// first CableBind.
char invitation[kInvitationSize];

// The listener given no secret makes one, shows it with every way in to this machine, and keys the
// cable with it.
void Invite(const CableChosen& chosen, char (&key)[kSecretKeySize]) {
    char problem[200];
    if (!InvitationMake(invitation) || !SecretRead(invitation, key, problem, sizeof problem))
        StopWithError(1, chosen.setting, "cannot make an invitation: the system's random source failed");
    WaysInvite(chosen, invitation);
}

// Reads one line from the terminal without echo, after a prompt; the player's own words, kept nowhere else.
void AskHidden(const char* prompt, char* typed, size_t size) {
    termios shown{};
    const bool quiet = tcgetattr(STDIN_FILENO, &shown) == 0;
    if (quiet) {
        termios hidden = shown;
        hidden.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &hidden);
    }
    std::fputs(prompt, stderr);
    std::fflush(stderr);
    size_t length = 0;
    for (char c;;) {
        const ssize_t n = read(STDIN_FILENO, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0 || c == '\n') break;
        if (length + 1 < size) typed[length++] = c;
    }
    typed[length] = '\0';
    if (quiet) tcsetattr(STDIN_FILENO, TCSAFLUSH, &shown);
    std::fputc('\n', stderr);
}

// The dialler given no secret asks its player for it, without echo, when a player is there to ask.
void AskForSecret(char (&key)[kSecretKeySize]) {
    if (!isatty(STDIN_FILENO))
        StopWithError(1, "KELMO_SECRET",
                      "is not set: set it to the invitation the listening player was shown, as "
                      "KELMO_SECRET=XXXX-XXXX-XXXX-XXXX-XXXX kelmo --connect HOST");
    char typed[256];
    AskHidden("kelmo: the secret the listening player was shown (not echoed): ", typed, sizeof typed);
    char problem[256];
    const bool read = SecretRead(typed, key, problem, sizeof problem);
    explicit_bzero(typed, sizeof typed);
    if (!read) StopWithError(1, "the secret typed", problem);
}

// The joiner given no invitation asks for it on a terminal; the whole line pasted will do, quotes and all.
void AskForInvitation(JoinInvitation& read) {
    if (!isatty(STDIN_FILENO))
        StopWithError(1, "KELMO_INVITATION",
                      "is not set: run the line the listening player sent, KELMO_INVITATION='kelmo1/...' kelmo --join");
    char typed[kInvitationTextSize + 64];
    AskHidden("kelmo: paste the invitation the listening player sent (not echoed): ", typed, sizeof typed);
    const char* from = std::strstr(typed, "kelmo1/");
    char* start = from ? typed + (from - typed) : typed;
    if (from) start[std::strcspn(start, "' \t\r\"")] = '\0';
    char problem[256];
    const bool good = InvitationRead(start, read, problem, sizeof problem);
    explicit_bzero(typed, sizeof typed);
    if (!good) StopWithError(1, "the invitation pasted", problem);
}

// Keys the cable once: the secret given, the one asked for, or a new invitation.
void MakeTlsContext(const CableChosen& chosen) {
    if (tlsContext.ctx) return;
    const bool listening = chosen.mode == CableMode::Listen;
    char key[kSecretKeySize];
    if (chosen.mode == CableMode::Join) {
        JoinInvitation read;
        if (!HostInvitationTake(read)) AskForInvitation(read);
        std::memcpy(key, read.key, sizeof key);
        JoinTake(read);
        InvitationWipe(read);
    } else if (!HostSecretTake(key)) {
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
    refusal.wrongSecret = result == TlsResult::WrongSecret && !link.showedCertificate;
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
void DescribeWaiting(const CableChosen&, char* out, size_t size) {
    WaysDescribeWaiting(out, size);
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
