// A TLS 1.3 session keyed by an external pre-shared key (OpenSSL 3's PSK session callbacks).
// The key is offered in psk_dhe_ke mode: the server refuses psk_ke, so every connection also runs an
// ephemeral key exchange. Without a certificate the server cannot finish any handshake that does
// not use our key, and the client requires a certificate no one could show, so neither side ever
// talks to a peer that does not hold the secret.
#include "platform/cable/tls_link.h"

#include <fcntl.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/moments.h"

namespace {

// Fixed inputs of the key derivation and the key's name on the wire: both ends must have the
// same, so a change here stops this version talking to earlier ones.
constexpr char kKeySalt[] = "kelmo cable key";
constexpr char kKeyLabel[] = "kelmo tls 1.3 psk";
constexpr unsigned char kIdentity[] = {'k', 'e', 'l', 'm', 'o', '-', 'c', 'a', 'b', 'l', 'e'};
constexpr size_t kKeySize = 32;
constexpr unsigned char kAes128GcmSha256[] = {0x13, 0x01};
constexpr char kCipherSuites[] = "TLS_AES_128_GCM_SHA256:TLS_CHACHA20_POLY1305_SHA256";

// Record types and alert descriptions as the wire numbers them.
constexpr int kRecordAlert = 0x15;
constexpr int kRecordHandshake = 0x16;
constexpr int kLargestRecord = 16384 + 256;  // a TLS 1.3 ciphertext's limit
constexpr int kMessageCertificate = 11;
constexpr int kAlertHandshakeFailure = 40;
constexpr int kAlertIllegalParameter = 47;
constexpr int kAlertDecodeError = 50;
constexpr int kAlertDecryptError = 51;
constexpr int kAlertProtocolVersion = 70;

#if !defined(__SANITIZE_ADDRESS__)
// OpenSSL's small blocks, recycled: each carries a header naming its class, and a freed one goes
// on its class's list for the next request of that class instead of back to the heap.
constexpr size_t kBlockHeader = 16;  // keeps the blocks as aligned as malloc's
constexpr size_t kClassCount = 7;    // 16, 32, ... 1024 bytes
constexpr size_t kSmallestClass = 16;
constexpr size_t kDirect = kClassCount;  // the class of a block the heap serves alone
constexpr size_t kKeptPerClass = 256;     // beyond these a class gives freed blocks back

struct FreeBlock {
    FreeBlock* next;
};

std::mutex recycleMutex;                    // guards the lists: OpenSSL allocates on any thread
FreeBlock* freeBlocks[kClassCount] = {};    // freed blocks by class, written under recycleMutex
size_t freeCounts[kClassCount] = {};        // the length of each list, 0..kKeptPerClass

size_t ClassOf(size_t size) {
    size_t capacity = kSmallestClass;
    for (size_t c = 0; c < kClassCount; ++c, capacity *= 2)
        if (size <= capacity) return c;
    return kDirect;
}

size_t CapacityOf(size_t blockClass) {
    return kSmallestClass << blockClass;
}

void* RecycledMalloc(size_t size, const char*, int) {
    const size_t blockClass = ClassOf(size);
    unsigned char* block = nullptr;
    if (blockClass != kDirect) {
        std::lock_guard<std::mutex> lock(recycleMutex);
        if (FreeBlock* freed = freeBlocks[blockClass]) {
            freeBlocks[blockClass] = freed->next;
            --freeCounts[blockClass];
            block = reinterpret_cast<unsigned char*>(freed);
        }
    }
    if (!block) {
        block = static_cast<unsigned char*>(
            std::malloc(kBlockHeader + (blockClass == kDirect ? size : CapacityOf(blockClass))));
        if (!block) return nullptr;
    }
    std::memcpy(block, &blockClass, sizeof blockClass);  // over the list's link of a recycled one
    return block + kBlockHeader;
}

void RecycledFree(void* pointer, const char*, int) {
    if (!pointer) return;
    unsigned char* block = static_cast<unsigned char*>(pointer) - kBlockHeader;
    size_t blockClass;
    std::memcpy(&blockClass, block, sizeof blockClass);
    if (blockClass != kDirect) {
        std::lock_guard<std::mutex> lock(recycleMutex);
        if (freeCounts[blockClass] < kKeptPerClass) {
            FreeBlock* freed = reinterpret_cast<FreeBlock*>(block);
            freed->next = freeBlocks[blockClass];
            freeBlocks[blockClass] = freed;
            ++freeCounts[blockClass];
            return;
        }
    }
    std::free(block);
}

void* RecycledRealloc(void* pointer, size_t size, const char* file, int line) {
    if (!pointer) return RecycledMalloc(size, file, line);
    if (!size) {  // as OpenSSL's own
        RecycledFree(pointer, file, line);
        return nullptr;
    }
    unsigned char* block = static_cast<unsigned char*>(pointer) - kBlockHeader;
    size_t blockClass;
    std::memcpy(&blockClass, block, sizeof blockClass);
    if (blockClass == kDirect && ClassOf(size) == kDirect) {
        unsigned char* moved = static_cast<unsigned char*>(std::realloc(block, kBlockHeader + size));
        return moved ? moved + kBlockHeader : nullptr;
    }
    if (blockClass != kDirect && size <= CapacityOf(blockClass)) return pointer;
    void* grown = RecycledMalloc(size, file, line);
    if (!grown) return nullptr;
    // A direct block is bigger than every class, so a shrink into a class copies size bytes.
    const size_t keep = blockClass == kDirect ? size : CapacityOf(blockClass);
    std::memcpy(grown, pointer, keep < size ? keep : size);
    RecycledFree(pointer, file, line);
    return grown;
}
#endif

bool DeriveKey(const char* secret, unsigned char (&key)[kKeySize]) {
    EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
    if (!kdf) return false;
    EVP_KDF_CTX* kctx = EVP_KDF_CTX_new(kdf);
    EVP_KDF_free(kdf);
    if (!kctx) return false;
    char digest[] = "SHA256";
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<char*>(secret), std::strlen(secret)),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<char*>(kKeySalt), sizeof kKeySalt - 1),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<char*>(kKeyLabel), sizeof kKeyLabel - 1),
        OSSL_PARAM_construct_end()};
    const bool derived = EVP_KDF_derive(kctx, key, kKeySize, params) == 1;
    EVP_KDF_CTX_free(kctx);  // wipes its copy of the secret
    return derived;
}

// The key as a TLS 1.3 session to resume, which is what OpenSSL takes an external PSK as.
SSL_SESSION* KeySession(SSL_CTX* ctx, const unsigned char (&key)[kKeySize]) {
    SSL* probe = SSL_new(ctx);
    if (!probe) return nullptr;
    const SSL_CIPHER* cipher = SSL_CIPHER_find(probe, kAes128GcmSha256);
    SSL_SESSION* session = cipher ? SSL_SESSION_new() : nullptr;
    if (session && (!SSL_SESSION_set1_master_key(session, key, kKeySize) || !SSL_SESSION_set_cipher(session, cipher) ||
                    !SSL_SESSION_set_protocol_version(session, TLS1_3_VERSION))) {
        SSL_SESSION_free(session);
        session = nullptr;
    }
    SSL_free(probe);
    return session;
}

SSL_SESSION* KeyOf(SSL* ssl) {
    return static_cast<SSL_SESSION*>(SSL_CTX_get_app_data(SSL_get_SSL_CTX(ssl)));
}

// Whether a session of this key can go with the cipher suite chosen (md), which OpenSSL asks once
// it has one: the key's hash must be the suite's.
bool Suits(SSL_SESSION* key, const EVP_MD* md) {
    const EVP_MD* own = SSL_CIPHER_get_handshake_digest(SSL_SESSION_get0_cipher(key));
    return !md || (own && EVP_MD_get_type(own) == EVP_MD_get_type(md));
}

int UseKey(SSL* ssl, const EVP_MD* md, const unsigned char** id, size_t* idLength, SSL_SESSION** session) {
    SSL_SESSION* key = KeyOf(ssl);
    *id = nullptr;
    *idLength = 0;
    *session = nullptr;
    if (!key || !Suits(key, md)) return 1;  // nothing to offer: the handshake then fails
    if (!SSL_SESSION_up_ref(key)) return 0;
    *id = kIdentity;
    *idLength = sizeof kIdentity;
    *session = key;
    return 1;
}

int FindKey(SSL* ssl, const unsigned char* id, size_t idLength, SSL_SESSION** session) {
    *session = nullptr;
    if (idLength != sizeof kIdentity || std::memcmp(id, kIdentity, idLength) != 0) return 1;
    SSL_SESSION* key = KeyOf(ssl);
    if (TlsLink* link = static_cast<TlsLink*>(SSL_get_app_data(ssl))) link->offeredKey = true;
    if (!key || !SSL_SESSION_up_ref(key)) return 0;
    *session = key;
    return 1;
}

// Notes what the peer said during the handshake, for telling a TLS peer from any other.
void Watch(int writing, int, int type, const void* bytes, size_t length, SSL* ssl, void*) {
    TlsLink* link = static_cast<TlsLink*>(SSL_get_app_data(ssl));
    if (!link) return;
    if (type == SSL3_RT_HEADER && !writing && length >= 5 && !link->peerSpokeTls) {
        // The peer's first record opens its hello or refuses with an alert; OpenSSL itself would
        // wait for the body a random length promises, up to the deadline.
        const unsigned char* header = static_cast<const unsigned char*>(bytes);
        const int size = header[3] << 8 | header[4];
        if ((header[0] != kRecordHandshake && header[0] != kRecordAlert) || header[1] != 3 || size > kLargestRecord)
            link->peerNotTls = true;
    } else if (type == SSL3_RT_ALERT && length >= 2) {
        const int description = static_cast<const unsigned char*>(bytes)[1];
        (writing ? link->alertSent : link->alertReceived) = description;
        if (!writing) link->peerSpokeTls = true;
    } else if (type == SSL3_RT_HANDSHAKE && !writing) {
        link->peerSpokeTls = true;
        if (length >= 1 && static_cast<const unsigned char*>(bytes)[0] == kMessageCertificate && !SSL_is_server(ssl))
            link->showedCertificate = true;
    }
}

// Waits for what OpenSSL asked of the socket; false once the deadline passed or poll failed.
bool WaitFor(int fd, int sslError, const timespec& deadline) {
    for (;;) {
        const long left = MillisecondsBetween(MonotonicNow(), deadline);
        if (left <= 0) return false;
        pollfd p = {fd, static_cast<short>(sslError == SSL_ERROR_WANT_WRITE ? POLLOUT : POLLIN), 0};
        const int ready = poll(&p, 1, static_cast<int>(left));
        if (ready > 0) return true;  // a hang-up or an error too: OpenSSL reads it next
        if (ready == 0) return false;
        if (errno != EINTR) return false;
    }
}

// What OpenSSL's queue of errors says of a failed handshake; empties the queue.
struct Reasons {
    bool eof = false;                // the peer hung up mid-handshake
    bool binder = false;             // (server) the peer's proof of the key is not ours
    bool certificateRefused = false; // (client) the server showed a certificate instead
};

Reasons ReadReasons() {
    Reasons reasons;
    for (unsigned long e; (e = ERR_get_error()) != 0;) {
        if (ERR_GET_LIB(e) != ERR_LIB_SSL) continue;
        switch (ERR_GET_REASON(e)) {
            case SSL_R_UNEXPECTED_EOF_WHILE_READING: reasons.eof = true; break;
            case SSL_R_BINDER_DOES_NOT_VERIFY: reasons.binder = true; break;
            case SSL_R_CERTIFICATE_VERIFY_FAILED: reasons.certificateRefused = true; break;
            default: break;
        }
    }
    return reasons;
}

// Sorts a handshake that failed (sslError from SSL_get_error) into its result.
TlsResult Classify(const TlsLink& link, TlsSide side, int sslError) {
    if (sslError == SSL_ERROR_ZERO_RETURN) return TlsResult::Closed;
    if (sslError == SSL_ERROR_SYSCALL) {
        const int e = errno;
        return e == 0 || e == ECONNRESET || e == EPIPE ? TlsResult::Closed : TlsResult::Error;
    }
    if (sslError != SSL_ERROR_SSL) return TlsResult::Error;
    const Reasons reasons = ReadReasons();
    if (reasons.eof) return TlsResult::Closed;
    // A hello that does not parse is garbage under a record's header, not a peer with another key.
    if (link.peerNotTls || !link.peerSpokeTls || link.alertSent == kAlertDecodeError) return TlsResult::NotTls;
    if (side == TlsSide::Server) {
        // A proof made with another key, or a TLS peer that offered no key of ours.
        if (reasons.binder || !link.offeredKey) return link.alertSent == kAlertProtocolVersion ? TlsResult::Error
                                                                                              : TlsResult::WrongSecret;
        return TlsResult::Error;
    }
    // OpenSSL's server answers a proof made with another key with illegal_parameter, others
    // with decrypt_error; one that holds no key at all finds nothing to agree on.
    const int alert = link.alertReceived;
    if (alert == kAlertIllegalParameter || alert == kAlertDecryptError || alert == kAlertHandshakeFailure ||
        reasons.certificateRefused)
        return TlsResult::WrongSecret;
    return TlsResult::Error;
}

// A client speaks first, and its first byte opens a handshake record: anything else (a cable's
// bytes, DOSBox's greeting) is refused at once, before OpenSSL takes a short start for a header.
// Pending until a byte came; Done once it opens a record, else why the handshake cannot go on.
TlsResult FirstByte(TlsLink& link) {
    for (;;) {
        unsigned char first;
        const ssize_t n = recv(link.fd, &first, 1, MSG_PEEK | MSG_DONTWAIT);
        if (n == 1) {
            link.peerNotTls = first != kRecordHandshake;
            link.firstByteSeen = !link.peerNotTls;
            return link.peerNotTls ? TlsResult::NotTls : TlsResult::Done;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) return TlsResult::Pending;
        return n == 0 || errno == ECONNRESET ? TlsResult::Closed : TlsResult::Error;
    }
}

// Frees a handshake's session once it ended without a connection.
void Drop(TlsLink& link) {
    SSL_free(link.shaking);
    link.shaking = nullptr;
    ERR_clear_error();
}

void SetNonBlocking(int fd) {
    const int flags = fcntl(fd, F_GETFL);
    if (flags >= 0 && !(flags & O_NONBLOCK)) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

void Problem(char* problem, size_t size, const char* what) {
    if (problem && size) std::snprintf(problem, size, "%s", what);
}

}  // namespace

bool TlsRecycleAllocations() {
#if defined(__SANITIZE_ADDRESS__)
    return true;
#else
    return CRYPTO_set_mem_functions(RecycledMalloc, RecycledRealloc, RecycledFree) == 1;
#endif
}

bool TlsContextMake(TlsContext& context, TlsSide side, const char* secret, char* problem, size_t problemSize) {
    TlsContextFree(context);
    context.side = side;
    unsigned char key[kKeySize];
    if (!DeriveKey(secret, key)) {
        OPENSSL_cleanse(key, sizeof key);
        ERR_clear_error();
        Problem(problem, problemSize, "OpenSSL has no HKDF with SHA-256");
        return false;
    }
    SSL_CTX* ctx = SSL_CTX_new(side == TlsSide::Server ? TLS_server_method() : TLS_client_method());
    bool made = ctx && SSL_CTX_set_min_proto_version(ctx, TLS1_3_VERSION) &&
                SSL_CTX_set_max_proto_version(ctx, TLS1_3_VERSION) && SSL_CTX_set_ciphersuites(ctx, kCipherSuites);
    if (made) {
        // A key exchange on every connection, however the peer asks.
        SSL_CTX_clear_options(ctx, SSL_OP_ALLOW_NO_DHE_KEX);
        // The buffers stay for the connection's life: bytes in play take nothing from the heap.
        SSL_CTX_clear_mode(ctx, SSL_MODE_RELEASE_BUFFERS);
        // Every connection proves the secret afresh: no tickets, no cache, no early data.
        SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
        SSL_CTX_set_options(ctx, SSL_OP_NO_TICKET);
        made = SSL_CTX_set_num_tickets(ctx, 0) && SSL_CTX_set_max_early_data(ctx, 0);
        SSL_CTX_set_msg_callback(ctx, Watch);
        if (side == TlsSide::Server) {
            SSL_CTX_set_psk_find_session_callback(ctx, FindKey);
        } else {
            SSL_CTX_set_psk_use_session_callback(ctx, UseKey);
            // No authority is trusted: a server that shows a certificate instead of using our key is refused.
            SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
        }
    }
    SSL_SESSION* session = made ? KeySession(ctx, key) : nullptr;
    OPENSSL_cleanse(key, sizeof key);
    if (!session) {
        SSL_CTX_free(ctx);
        ERR_clear_error();
        Problem(problem, problemSize, "OpenSSL cannot make a TLS 1.3 context with a pre-shared key");
        return false;
    }
    SSL_CTX_set_app_data(ctx, session);
    context.ctx = ctx;
    context.psk = session;
    return true;
}

void TlsContextFree(TlsContext& context) {
    // Freeing the session wipes its copy of the key.
    if (context.psk) SSL_SESSION_free(context.psk);
    if (context.ctx) SSL_CTX_free(context.ctx);
    context.psk = nullptr;
    context.ctx = nullptr;
}

bool TlsHandshakeBegin(const TlsContext& context, TlsLink& link, int fd) {
    link = TlsLink{};
    link.fd = fd;
    if (!context.ctx || fd < 0) return false;
    SetNonBlocking(fd);
    SSL* ssl = SSL_new(context.ctx);
    if (!ssl || !SSL_set_fd(ssl, fd)) {
        SSL_free(ssl);
        ERR_clear_error();
        return false;
    }
    SSL_set_app_data(ssl, &link);
    if (context.side == TlsSide::Server) SSL_set_accept_state(ssl);
    else SSL_set_connect_state(ssl);
    link.shaking = ssl;
    return true;
}

TlsResult TlsHandshakeStep(TlsLink& link, short& events) {
    SSL* ssl = link.shaking;
    if (!ssl) return TlsResult::Error;
    events = POLLIN;
    const bool server = SSL_is_server(ssl);
    if (server && !link.firstByteSeen) {
        const TlsResult first = FirstByte(link);
        if (first != TlsResult::Done) {
            if (first != TlsResult::Pending) Drop(link);
            return first;
        }
    }
    ERR_clear_error();
    errno = 0;
    const int r = SSL_do_handshake(ssl);
    TlsResult result;
    if (r == 1) {
        // Only a handshake on our key gets here, but one that did not is never let through.
        result = SSL_session_reused(ssl) ? TlsResult::Done : TlsResult::WrongSecret;
    } else {
        const int e = SSL_get_error(ssl, r);
        if ((e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) && !link.peerNotTls) {
            events = e == SSL_ERROR_WANT_WRITE ? POLLOUT : POLLIN;
            ERR_clear_error();
            return TlsResult::Pending;
        }
        result = link.peerNotTls ? TlsResult::NotTls
                                 : Classify(link, server ? TlsSide::Server : TlsSide::Client, e);
    }
    if (result != TlsResult::Done) {
        Drop(link);
        return result;
    }
    ERR_clear_error();
    SSL_set_app_data(ssl, nullptr);  // the link may move from here on
    SSL_set_msg_callback(ssl, nullptr);
    link.shaking = nullptr;
    link.ssl = ssl;
    return result;
}

void TlsHandshakeAbandon(TlsLink& link) {
    if (link.shaking) Drop(link);
}

TlsResult TlsHandshake(const TlsContext& context, TlsLink& link, int fd, int deadlineMilliseconds) {
    if (!TlsHandshakeBegin(context, link, fd)) return TlsResult::Error;
    const timespec deadline = LaterMilliseconds(MonotonicNow(), deadlineMilliseconds);
    for (;;) {
        short events = 0;
        const TlsResult result = TlsHandshakeStep(link, events);
        if (result != TlsResult::Pending) return result;
        if (!WaitFor(fd, events == POLLOUT ? SSL_ERROR_WANT_WRITE : SSL_ERROR_WANT_READ, deadline)) {
            TlsHandshakeAbandon(link);
            return TlsResult::Timeout;
        }
    }
}

const char* TlsResultText(TlsResult result) {
    switch (result) {
        case TlsResult::Done: return "secure connection made";
        case TlsResult::WrongSecret: return "wrong secret: the peer does not hold the same secret";
        case TlsResult::NotTls: return "not TLS: the peer sent something else (no secret in use on its side?)";
        case TlsResult::Timeout: return "timeout: the peer did not finish the handshake in time";
        case TlsResult::Closed: return "closed: the peer hung up during the handshake";
        case TlsResult::Error: return "TLS error";
        case TlsResult::Pending: return "handshake in progress";
    }
    return "TLS error";
}

void TlsReport(const TlsLink& link, TlsResult result, char* out, size_t size) {
    if (!out || !size) return;
    const char* text = TlsResultText(result);
    if (result == TlsResult::Done || (link.alertSent < 0 && link.alertReceived < 0)) {
        std::snprintf(out, size, "%s", text);
    } else if (link.alertReceived >= 0) {
        std::snprintf(out, size, "%s (received %s)", text, SSL_alert_desc_string_long(link.alertReceived));
    } else {
        std::snprintf(out, size, "%s (sent %s)", text, SSL_alert_desc_string_long(link.alertSent));
    }
}

bool TlsSend(TlsLink& link, const uint8_t* bytes, size_t count, int deadlineMilliseconds) {
    if (!link.ssl) return false;
    timespec deadline{};
    bool deadlineSet = false;
    size_t sent = 0;
    while (sent < count) {
        ERR_clear_error();
        size_t written = 0;
        // After a wait the write is tried again with the same bytes, as OpenSSL requires.
        const int r = SSL_write_ex(link.ssl, bytes + sent, count - sent, &written);
        if (r == 1) {
            sent += written;
            continue;
        }
        const int e = SSL_get_error(link.ssl, r);
        if (e != SSL_ERROR_WANT_WRITE && e != SSL_ERROR_WANT_READ) break;
        if (!deadlineSet) {
            deadline = LaterMilliseconds(MonotonicNow(), deadlineMilliseconds);
            deadlineSet = true;
        }
        if (!WaitFor(link.fd, e, deadline)) break;
    }
    ERR_clear_error();
    if (sent == count) return true;
    link.ending = TlsReceived::Broken;
    return false;
}

TlsReceived TlsReceive(TlsLink& link, uint8_t* buffer, size_t size, size_t& received) {
    received = 0;
    if (!link.ssl) return TlsReceived::Broken;
    while (link.ending == TlsReceived::Ready && received < size) {
        ERR_clear_error();
        size_t n = 0;
        const int r = SSL_read_ex(link.ssl, buffer + received, size - received, &n);
        if (r == 1) {
            received += n;
            continue;
        }
        const int e = SSL_get_error(link.ssl, r);
        if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) break;
        link.ending = e == SSL_ERROR_ZERO_RETURN ? TlsReceived::Closed : TlsReceived::Broken;
    }
    ERR_clear_error();
    // The bytes of the records that did authenticate go first; the end is told on the next call.
    if (received > 0) return TlsReceived::Ready;
    return link.ending;
}

bool TlsHasPending(const TlsLink& link) {
    return link.ssl && link.ending == TlsReceived::Ready && SSL_pending(link.ssl) > 0;
}

void TlsClose(TlsLink& link) {
    TlsHandshakeAbandon(link);
    if (!link.ssl) return;
    // A session that failed has no goodbye to say, and one the peer closed has had ours said back.
    if (link.ending != TlsReceived::Broken) SSL_shutdown(link.ssl);
    ERR_clear_error();
    SSL_free(link.ssl);
    link.ssl = nullptr;
}
