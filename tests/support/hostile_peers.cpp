// The strangers: a hello caught, a swarm of silent connections, and a dribbler.
#include "hostile_peers.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <utility>

#include "loopback.h"
#include "platform/cable/tls_link.h"
#include "platform/meet/invitation.h"

namespace {

using Clock = std::chrono::steady_clock;

// A socket dialling the loopback port without waiting; -1 when none can be had.
int StartDialling(uint16_t port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    const sockaddr_in target = LoopbackAddress(port);
    // EINPROGRESS is the usual answer from a non-blocking socket and counts as a start. Whether
    // the connection came about is learned later, through poll and Closed.
    if (connect(fd, reinterpret_cast<const sockaddr*>(&target), sizeof target) != 0 && errno != EINPROGRESS) {
        close(fd);
        return -1;
    }
    return fd;
}

// Whether the far end closed a socket, or it failed; what waits is read and dropped.
bool Closed(int fd) {
    for (;;) {
        uint8_t buffer[512];
        const ssize_t n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0) continue;
        // Zero bytes is the far end's orderly close. EAGAIN means the connection is open with
        // nothing left to read, and an interrupted call also counts as open, to be asked again
        // later.
        return n == 0 || (errno != EAGAIN && errno != EINTR);
    }
}

}  // namespace

// Plays the client on one end of a socket pair and reads what it sent from the other, at most 4096
// bytes. The result is empty when the sockets, the secret or the context fail, or nothing was
// sent.
std::vector<uint8_t> ClientHelloOf(const char* secret) {
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return {};
    char key[kSecretKeySize];
    TlsContext context;
    std::vector<uint8_t> hello(4096);
    if (SecretRead(secret, key, nullptr, 0) && TlsContextMake(context, TlsSide::Client, key, nullptr, 0)) {
        TlsLink link;
        TlsHandshake(context, link, pair[0], 300);  // nobody answers: it times out with its hello sent
        const ssize_t n = recv(pair[1], hello.data(), hello.size(), MSG_DONTWAIT);
        hello.resize(n > 0 ? static_cast<size_t>(n) : 0);
    } else {
        hello.clear();
    }
    TlsContextFree(context);
    close(pair[0]);
    close(pair[1]);
    return hello;
}

// The thread starts in the body, when the counters and the stop flag it uses are already set up.
SilentSwarm::SilentSwarm(uint16_t port, int count) : port(port), count(count) {
    thread = std::thread([this] { Run(); });
}

SilentSwarm::~SilentSwarm() {
    stop = true;
    thread.join();
}

void SilentSwarm::Run() {
    // poll skips entries whose descriptor is -1, so an empty slot can stay in the array until it
    // is dialled again.
    std::vector<pollfd> fds(static_cast<size_t>(count), pollfd{-1, POLLIN | POLLRDHUP, 0});
    while (!stop) {
        const auto round = Clock::now();
        for (pollfd& p : fds) {
            if (p.fd >= 0) continue;
            p.fd = StartDialling(port);
            if (p.fd >= 0) ++dialled;
        }
        poll(fds.data(), fds.size(), 100);
        for (pollfd& p : fds) {
            // An event alone doesn't free the slot: bytes from the listener are drained by Closed
            // and the connection is kept.
            if (p.fd < 0 || !p.revents || !Closed(p.fd)) continue;
            close(p.fd);
            p.fd = -1;
        }
        // poll returns early when something happens, so this holds each round to a tenth of a
        // second. A listener that refuses at once is dialled at most ten times a second per slot.
        std::this_thread::sleep_until(round + std::chrono::milliseconds(100));
    }
    for (const pollfd& p : fds)
        if (p.fd >= 0) close(p.fd);
}

SilentDials::SilentDials(uint16_t port, int perSecond) : port(port), perSecond(perSecond) {
    thread = std::thread([this] { Run(); });
}

SilentDials::~SilentDials() {
    stop = true;
    thread.join();
}

void SilentDials::Run() {
    constexpr size_t kHeld = 400;  // more than a listener lets wait in the seconds before it closes them
    std::vector<pollfd> fds;
    const auto pace = std::chrono::microseconds(1000000 / perSecond);
    auto next = Clock::now();
    while (!stop) {
        if (Clock::now() >= next) {
            next += pace;
            if (fds.size() < kHeld) {
                const int fd = StartDialling(port);
                if (fd >= 0) {
                    fds.push_back({fd, POLLIN | POLLRDHUP, 0});
                    ++dialled;
                }
            }
        }
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now()).count();
        poll(fds.data(), fds.size(), static_cast<int>(std::max<long>(0, std::min<long>(wait, 100))));
        for (size_t i = 0; i < fds.size();) {
            if (fds[i].revents && Closed(fds[i].fd)) {
                close(fds[i].fd);
                fds[i] = fds.back();
                fds.pop_back();
            } else {
                ++i;
            }
        }
    }
    for (const pollfd& p : fds) close(p.fd);
}

Dribbler::Dribbler(uint16_t port, std::vector<uint8_t> bytes, int millisecondsPerByte)
    : port(port), bytes(std::move(bytes)), millisecondsPerByte(millisecondsPerByte) {
    thread = std::thread([this] { Run(); });
}

Dribbler::~Dribbler() {
    stop = true;
    thread.join();
}

void Dribbler::Run() {
    while (!stop) {
        const int fd = DialLoopback(port, 1);
        if (fd < 0) continue;
        ++started;
        // The index runs on past the last byte: when everything is sent, the connection is held
        // open in silence until the listener closes it or stop is set.
        for (size_t i = 0; !stop; ++i) {
            // MSG_NOSIGNAL turns a write to a closed connection into an error; otherwise SIGPIPE
            // would end the whole test process.
            if (i < bytes.size() && send(fd, &bytes[i], 1, MSG_NOSIGNAL) != 1) break;
            pollfd p = {fd, POLLIN | POLLRDHUP, 0};
            // The wait is both the pause between bytes and the watch for a close. At 100 ms a
            // byte, a 200-byte hello takes 20 seconds.
            if (poll(&p, 1, millisecondsPerByte) > 0 && Closed(fd)) break;
        }
        close(fd);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));  // a listener that turns it away at once
    }
}

CertificateServer::CertificateServer() : ctx(SSL_CTX_new(TLS_server_method())) {
    EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
    X509* certificate = X509_new();
    ASN1_INTEGER_set(X509_get_serialNumber(certificate), 1);
    X509_gmtime_adj(X509_getm_notBefore(certificate), 0);
    X509_gmtime_adj(X509_getm_notAfter(certificate), 3600);
    X509_set_pubkey(certificate, key);
    X509_NAME* name = X509_get_subject_name(certificate);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("peer"), -1, -1, 0);
    // Naming the subject as issuer and signing with the same key makes the certificate
    // self-signed. The signature covers the fields above, so it comes after them.
    X509_set_issuer_name(certificate, name);
    X509_sign(certificate, key, EVP_sha256());
    EXPECT_EQ(SSL_CTX_use_certificate(ctx, certificate), 1);
    EXPECT_EQ(SSL_CTX_use_PrivateKey(ctx, key), 1);
    // The context holds its own references to both, so ours can be released.
    X509_free(certificate);
    EVP_PKEY_free(key);
}

CertificateServer::~CertificateServer() {
    SSL_CTX_free(ctx);
}

// The result of the handshake is ignored, since a client may well break it off. Freeing the SSL
// leaves fd open, and closing it remains the caller's job.
void CertificateServer::Serve(int fd) {
    SSL* ssl = SSL_new(ctx);
    SSL_set_fd(ssl, fd);
    SSL_accept(ssl);
    SSL_free(ssl);
}
