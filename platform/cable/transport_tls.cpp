// The tls transport: the game's bytes inside a TLS session keyed by the players' secret, and its keying.
#include <cstdio>
#include <mutex>

#include "platform/cable/tls_link.h"
#include "platform/cable/transport.h"
#include "platform/platform.h"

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
// Keys the cable once, with the players' secret the meeting settled.
void MakeTlsContext(const CableChosen& chosen, const char* secret) {
    if (tlsContext.ctx) return;
    const bool listening = chosen.mode == CableMode::Listen;
    char problem[200];
    const bool made =
        TlsContextMake(tlsContext, listening ? TlsSide::Server : TlsSide::Client, secret, problem, sizeof problem);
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

}  // namespace

// The tls transport, chosen by its name in cable.cpp.
extern const Transport tlsTransport = {
    .name = "tls",
    .dialSilenceIsDeath = true,
    .reach = nullptr,
    .invites = true,
    .prepare = MakeTlsContext,
    .handshake = Handshake,
    .shake = Shake,
    .abandon = Abandon,
    .greet = Greet,
    .read = Read,
    .take = CableByteAsIs,
    .write = Write,
    .close = Close,
};
