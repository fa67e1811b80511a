// tor's control protocol: replies read, a connection opened and authenticated, commands spoken.
#include "platform/meet/tor_control.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/moments.h"

namespace {

constexpr int kConnectMs = 5000;  // a control port on this machine answers at once or never
constexpr int kReplyMs = 10000;   // tor answers a command within moments; longer means it is stuck
// Both nonces have this length too, so the message SafeCookieHash builds is three of these, 96
// bytes.
constexpr size_t kCookieSize = 32;

// The end of the line that starts at text[from]: the index of its '\n', or length when there is none yet.
size_t LineEnd(const char* text, size_t length, size_t from) {
    for (size_t at = from; at < length; ++at)
        if (text[at] == '\n') return at;
    return length;
}

// The length is tested first, so a short line at the end of the buffer is never read past. What
// follows the digits is left to the callers.
bool ThreeDigits(const char* text, size_t length) {
    return length >= 3 && text[0] >= '0' && text[0] <= '9' && text[1] >= '0' && text[1] <= '9' && text[2] >= '0' &&
           text[2] <= '9';
}

// A value as tor writes it, from text[at]: a quoted string with C escapes, or a word up to a space.
bool ReadValue(const char* text, size_t end, size_t at, char* value, size_t size) {
    // The size must not be zero, which TorReplyValue checks: even an empty value needs its NUL.
    size_t out = 0;
    auto put = [&](char c) {
        // One byte is kept for the NUL: a size of 4 takes three characters and the fourth fails. A
        // value too long is refused, not cut.
        if (out + 1 >= size) return false;
        value[out++] = c;
        return true;
    };
    if (at < end && text[at] == '"') {
        for (++at; at < end; ++at) {
            char c = text[at];
            if (c == '"') {
                value[out] = '\0';
                return true;
            }
            if (c == '\\') {
                if (++at >= end) return false;
                c = text[at];
                if (c == 'n') c = '\n';
                else if (c == 't') c = '\t';
                else if (c == 'r') c = '\r';
            }
            if (!put(c)) return false;
        }
        return false;  // no closing quote
    }
    // The end passed in is the index of '\n', so the '\r' before it is still in range and has to
    // stop the word. Nothing before the stop gives an empty value and true.
    while (at < end && text[at] != ' ' && text[at] != '\r')
        if (!put(text[at++])) return false;
    value[out] = '\0';
    return true;
}

// True means that poll reported something on fd, an error or hang-up included; the caller's next
// send, recv or getsockopt finds out which. False covers a timeout, a failed poll and wake alike.
bool WaitFor(int fd, short events, int wake, int milliseconds) {
    pollfd watched[2] = {{fd, events, 0}, {wake, POLLIN, 0}};
    for (;;) {
        const int got = poll(watched, wake >= 0 ? 2 : 1, milliseconds);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        // Wake is looked at before fd, so a connection that stays busy cannot keep a thread that
        // was told to give up.
        if (wake >= 0 && watched[1].revents) return false;
        return true;
    }
}

bool SendLine(TorControl& control, const char* line, const timespec& deadline) {
    char text[1024];
    const int length = std::snprintf(text, sizeof text, "%s\r\n", line);
    // The line, "\r\n" and the NUL must fit, so at most 1021 characters of command. A longer one
    // is refused before anything is sent, as tor would take a cut line for a whole command.
    if (length < 0 || static_cast<size_t>(length) >= sizeof text) return false;
    // A port that takes the line a byte at a time still has the command's one deadline for all of it.
    size_t sent = 0;
    bool good = true;
    while (good && sent < static_cast<size_t>(length)) {
        // MSG_NOSIGNAL makes a connection closed at the other end an EPIPE error here instead of a
        // SIGPIPE, which by default ends the process.
        const ssize_t wrote = send(control.fd, text + sent, length - sent, MSG_NOSIGNAL);
        if (wrote > 0) {
            sent += wrote;
            continue;
        }
        const int left = static_cast<int>(MillisecondsBetween(MonotonicNow(), deadline));
        // An interrupted send is tried again at once. A full socket buffer is waited on only for
        // what is left of the deadline, and wake ends that wait. Whatever else happened ends the
        // sending.
        good = wrote < 0 && (errno == EINTR || (errno == EAGAIN && left > 0 && WaitFor(control.fd, POLLOUT, control.wake, left)));
    }
    OPENSSL_cleanse(text, sizeof text);  // it may carry the authentication
    return good;
}

// The high half of each byte comes first, so 0xA7 gives "A7". Out must hold 2 * count + 1
// characters, the NUL included.
void Hex(const unsigned char* bytes, size_t count, char* out) {
    static const char digits[] = "0123456789ABCDEF";
    for (size_t i = 0; i < count; ++i) {
        out[2 * i] = digits[bytes[i] >> 4];
        out[2 * i + 1] = digits[bytes[i] & 15];
    }
    out[2 * count] = '\0';
}

bool Unhex(const char* text, unsigned char* out, size_t count) {
    // Exactly two digits a byte are asked for, so the loop fills out to its end and not beyond.
    if (std::strlen(text) != 2 * count) return false;
    for (size_t i = 0; i < 2 * count; ++i) {
        const char c = text[i];
        int v = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if (v < 0) return false;
        // An even digit is stored alone and the odd one after it shifts it up: "a7" stores 10,
        // then 10 << 4 | 7 = 167. On a bad digit the bytes before it stay written, so out counts
        // only when true is returned.
        out[i / 2] = static_cast<unsigned char>(i % 2 ? (out[i / 2] << 4) | v : v);
    }
    return true;
}

const char* Kind(mode_t mode) {
    return S_ISLNK(mode) ? "a link" : S_ISFIFO(mode) ? "a FIFO" : S_ISDIR(mode) ? "a directory" : S_ISSOCK(mode) ? "a socket"
         : S_ISCHR(mode) || S_ISBLK(mode) ? "a device" : "something else";
}

// The cookie file is named by whatever answers at the control port: only a plain file is read, never a FIFO
// or device that would hold the thread, nor a link that would lead it to another's file.
bool ReadCookie(const char* path, unsigned char (&cookie)[kCookieSize], char* problem, size_t size) {
    struct stat named, opened;
    // lstat looks at the name without opening it or following a link, since opening a FIFO or a
    // device can already block or act on it.
    if (lstat(path, &named) < 0) {
        std::snprintf(problem, size, "cannot read tor's cookie %.120s: %s", path, std::strerror(errno));
        return false;
    }
    if (!S_ISREG(named.st_mode)) {
        std::snprintf(problem, size, "tor's cookie %.120s is %s, not a plain file", path, Kind(named.st_mode));
        return false;
    }
    // The name may have come to mean another file since lstat. O_NOFOLLOW then fails on a link
    // with ELOOP, O_NONBLOCK keeps a FIFO from holding the open, and O_NOCTTY keeps a terminal
    // from becoming the process's own.
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ELOOP) std::snprintf(problem, size, "tor's cookie %.120s is a link, not a plain file", path);
        else std::snprintf(problem, size, "cannot read tor's cookie %.120s: %s", path, std::strerror(errno));
        return false;
    }
    // Device and inode together identify a file, so equal pairs show that the descriptor holds the
    // very file lstat looked at.
    if (fstat(fd, &opened) < 0 || !S_ISREG(opened.st_mode) || opened.st_dev != named.st_dev ||
        opened.st_ino != named.st_ino) {
        std::snprintf(problem, size, "tor's cookie %.120s changed as it was opened", path);
        close(fd);
        return false;
    }
    if (opened.st_size != static_cast<off_t>(kCookieSize)) {
        std::snprintf(problem, size, "tor's cookie %.120s is not %zu bytes", path, kCookieSize);
        close(fd);
        return false;
    }
    size_t got = 0;
    // A read may bring fewer bytes than asked or be interrupted, so it goes on until all 32 are
    // there, the file ends or an error comes.
    while (got < kCookieSize) {
        const ssize_t n = read(fd, cookie + got, kCookieSize - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    close(fd);
    // The file can shrink after its size was checked. The part already read is wiped, so a failed
    // call leaves no piece of the cookie with the caller.
    if (got != kCookieSize) {
        OPENSSL_cleanse(cookie, kCookieSize);
        std::snprintf(problem, size, "tor's cookie %.120s is not %zu bytes", path, kCookieSize);
        return false;
    }
    return true;
}

// HMAC-SHA256 keyed by one of SAFECOOKIE's two fixed strings over cookie, client nonce and server nonce.
void SafeCookieHash(const char* key, const unsigned char* cookie, const unsigned char* clientNonce,
                    const unsigned char* serverNonce, unsigned char (&out)[32]) {
    // The order of the three parts belongs to the protocol: both ends hash the same bytes, and a
    // swap would make every comparison fail.
    unsigned char message[3 * kCookieSize];
    std::memcpy(message, cookie, kCookieSize);
    std::memcpy(message + kCookieSize, clientNonce, kCookieSize);
    std::memcpy(message + 2 * kCookieSize, serverNonce, kCookieSize);
    unsigned int length = sizeof out;
    HMAC(EVP_sha256(), key, static_cast<int>(std::strlen(key)), message, sizeof message, out, &length);
    OPENSSL_cleanse(message, sizeof message);
}

// PROTOCOLINFO tells which methods tor takes, and one branch below builds the AUTHENTICATE command
// for the best of them. Each false return leaves its reason in problem and the connection open;
// TorControlOpen closes it.
bool Authenticate(TorControl& control, char* problem, size_t size) {
    char reply[2048], methods[256], cookieFile[1024] = "";
    const int asked = TorControlCommand(control, "PROTOCOLINFO 1", reply, sizeof reply, kReplyMs);
    if (asked == 0) {
        std::snprintf(problem, size, "gave no whole answer to PROTOCOLINFO within %d s", kReplyMs / 1000);
        return false;
    }
    if (asked != 250 || !TorReplyValue(reply, std::strlen(reply), "METHODS", methods, sizeof methods)) {
        std::snprintf(problem, size, "did not say how to authenticate");
        return false;
    }
    // The result is not needed: with no COOKIEFILE in the reply the path stays "", and the
    // SAFECOOKIE branch is then not taken.
    TorReplyValue(reply, std::strlen(reply), "COOKIEFILE", cookieFile, sizeof cookieFile);
    char method[sizeof methods + 2];
    // Commas at both ends let a method be found as a whole name. "SAFECOOKIE" becomes
    // ",SAFECOOKIE,", in which ",COOKIE," is not found, though the bare word would be.
    std::snprintf(method, sizeof method, ",%s,", methods);
    char command[256];
    unsigned char cookie[kCookieSize];
    // NULL is tried first because it needs no secret: the cookie file is then not even opened.
    if (std::strstr(method, ",NULL,")) {
        std::snprintf(command, sizeof command, "AUTHENTICATE");
    } else if (std::strstr(method, ",SAFECOOKIE,") && cookieFile[0]) {
        if (!ReadCookie(cookieFile, cookie, problem, size)) return false;
        unsigned char clientNonce[kCookieSize], serverNonce[kCookieSize], serverHash[32], expected[32], clientHash[32];
        RAND_bytes(clientNonce, sizeof clientNonce);
        // A hash or nonce of 32 bytes is 64 hex digits, so 80 leaves room for the NUL; Unhex
        // refuses any other length.
        char nonce[2 * kCookieSize + 1], hashText[80], nonceText[80];
        Hex(clientNonce, sizeof clientNonce, nonce);
        std::snprintf(command, sizeof command, "AUTHCHALLENGE SAFECOOKIE %s", nonce);
        if (TorControlCommand(control, command, reply, sizeof reply, kReplyMs) != 250 ||
            !TorReplyValue(reply, std::strlen(reply), "SERVERHASH", hashText, sizeof hashText) ||
            !TorReplyValue(reply, std::strlen(reply), "SERVERNONCE", nonceText, sizeof nonceText) ||
            !Unhex(hashText, serverHash, sizeof serverHash) || !Unhex(nonceText, serverNonce, sizeof serverNonce)) {
            std::snprintf(problem, size, "tor's answer to the cookie challenge is malformed");
            OPENSSL_cleanse(cookie, sizeof cookie);
            return false;
        }
        // The two directions use different keys, so the hash tor sends cannot be handed back as
        // the answer it expects.
        SafeCookieHash("Tor safe cookie authentication server-to-controller hash", cookie, clientNonce, serverNonce,
                       expected);
        SafeCookieHash("Tor safe cookie authentication controller-to-server hash", cookie, clientNonce, serverNonce,
                       clientHash);
        OPENSSL_cleanse(cookie, sizeof cookie);
        // Tor proves first that it knows the cookie, and kelmo's own hash is sent only after that.
        // CRYPTO_memcmp takes the same time wherever the bytes differ, so its timing does not tell
        // how much matched.
        if (CRYPTO_memcmp(expected, serverHash, sizeof expected) != 0) {
            std::snprintf(problem, size, "the tor at the control port does not hold the cookie %.120s", cookieFile);
            return false;
        }
        char clientText[2 * sizeof clientHash + 1];
        Hex(clientHash, sizeof clientHash, clientText);
        std::snprintf(command, sizeof command, "AUTHENTICATE %s", clientText);
    } else if (std::strstr(method, ",COOKIE,")) {
        // Plain COOKIE sends the file's bytes to whoever answers, which need not be the tor that wrote them.
        std::snprintf(problem, size,
                      "offers only plain COOKIE authentication, which would hand it the cookie file itself (a real tor "
                      "offers SAFECOOKIE): no onion way");
        return false;
    } else {
        std::snprintf(problem, size, "tor wants a password (%.60s); kelmo takes SAFECOOKIE or none", methods);
        return false;
    }
    const int code = TorControlCommand(control, command, reply, sizeof reply, kReplyMs);
    // The command may carry the hash that authenticates, so it is wiped whether tor accepted it or
    // not.
    OPENSSL_cleanse(command, sizeof command);
    if (code != 250) {
        std::snprintf(problem, size, "tor refused kelmo's authentication: %.100s", reply);
        return false;
    }
    return true;
}

}  // namespace

// Walks line by line until one ends the reply. "250-A\r\n250 OK\r\n" gives 15: the '-' after the
// first code carries on past its 7 bytes, and the space after the second ends the reply 8 bytes
// later.
size_t TorReplyLength(const char* text, size_t length) {
    size_t at = 0;
    while (at < length) {
        const size_t end = LineEnd(text, length, at);
        // A line without its '\n' may still be arriving, so nothing is judged from it, not even
        // its code.
        if (end == length) return 0;
        const char* line = text + at;
        const size_t lineLength = end - at;
        if (!ThreeDigits(line, lineLength) || lineLength < 4 || line[3] == '\r' || line[3] == ' ')
            return end + 1;  // the last line, or garbage ending the reply
        if (line[3] == '+') {
            // A data block: lines up to one holding "." alone.
            size_t next = end + 1;
            // Lines in the block are compared with "." alone, so data that looks like "250 OK"
            // does not end the reply. After the dot the outer loop goes on, as a closing status
            // line must still come.
            for (;;) {
                const size_t dataEnd = LineEnd(text, length, next);
                if (dataEnd == length) return 0;
                // The '\r' is not counted, so ".\r\n" and ".\n" both close the block.
                const size_t dataLength = dataEnd - next - (dataEnd > next && text[dataEnd - 1] == '\r');
                const bool dot = dataLength == 1 && text[next] == '.';
                next = dataEnd + 1;
                if (dot) break;
            }
            at = next;
            continue;
        }
        at = end + 1;
    }
    return 0;
}

int TorReplyCode(const char* reply, size_t length) {
    // The last line that starts with three digits and a space (or ends there) holds the status.
    size_t at = 0, last = length;
    while (at < length) {
        const size_t end = LineEnd(reply, length, at);
        // Later matches replace earlier ones, so the closing line wins over anything in a data
        // block that looks like a status.
        if (ThreeDigits(reply + at, end - at) && (end - at == 3 || reply[at + 3] == ' ' || reply[at + 3] == '\r'))
            last = at;
        at = end + 1;
    }
    if (last == length) return -1;
    return (reply[last] - '0') * 100 + (reply[last + 1] - '0') * 10 + (reply[last + 2] - '0');
}

bool TorReplyValue(const char* reply, size_t length, const char* key, char* value, size_t size) {
    if (!size) return false;
    const size_t keyLength = std::strlen(key);
    size_t at = 0;
    while (at < length) {
        const size_t end = LineEnd(reply, length, at);
        // Only a line with at least one character after "NNN-" can hold a word.
        if (ThreeDigits(reply + at, end - at) && end - at > 4) {
            // The words of a reply line: after "NNN-", each one starts the content or follows a space outside quotes.
            bool quoted = false;
            for (size_t word = at + 4; word < end; ++word) {
                // In "250-AUTH METHODS=NULL" the words start at 4 and 9, and the value is read
                // from 17. A space inside quotes starts no word, so a path holding " METHODS=" is
                // not taken for the key.
                const bool starts = word == at + 4 || (!quoted && reply[word - 1] == ' ');
                // The length test keeps the '=' looked at inside the line, and the '=' itself
                // keeps a longer key that begins with this one from matching. The first match
                // decides, even when its value cannot be read.
                if (starts && end - word > keyLength && std::strncmp(reply + word, key, keyLength) == 0 &&
                    reply[word + keyLength] == '=')
                    return ReadValue(reply, end, word + keyLength + 1, value, size);
                if (reply[word] == '"' && (word == at + 4 || reply[word - 1] != '\\')) quoted = !quoted;
            }
        }
        at = end + 1;
    }
    return false;
}

bool TorParseAddress(const char* text, sockaddr_storage& at, socklen_t& length) {
    // The last colon splits off the port, since an IPv6 host has colons of its own: "[::1]:9051"
    // gives "[::1]" and 9051.
    const char* colon = std::strrchr(text, ':');
    if (!colon || !colon[1]) return false;
    unsigned long port = 0;
    for (const char* p = colon + 1; *p; ++p) {
        // The port is tested before each further digit, so a long run of digits is refused before
        // it can overflow. A last digit that takes it over 65535 is caught after the loop.
        if (*p < '0' || *p > '9' || port > 65535) return false;
        port = port * 10 + (*p - '0');
    }
    if (port == 0 || port > 65535) return false;
    char host[64];
    const size_t hostLength = colon - text;
    if (hostLength == 0 || hostLength >= sizeof host) return false;
    std::memcpy(host, text, hostLength);
    host[hostLength] = '\0';
    std::memset(&at, 0, sizeof at);
    if (host[0] == '[') {
        // The closing bracket is cut off and the opening one skipped, as inet_pton takes the bare
        // address. A lone "[" fails here, being its own last character.
        if (host[hostLength - 1] != ']') return false;
        host[hostLength - 1] = '\0';
        auto& six = reinterpret_cast<sockaddr_in6&>(at);
        if (inet_pton(AF_INET6, host + 1, &six.sin6_addr) != 1) return false;
        six.sin6_family = AF_INET6;
        six.sin6_port = htons(static_cast<uint16_t>(port));
        length = sizeof six;
        return true;
    }
    auto& four = reinterpret_cast<sockaddr_in&>(at);
    // "localhost" is turned into the IPv4 loopback without a name lookup; other names fail in
    // inet_pton, as does an IPv6 address without brackets.
    if (std::strcmp(host, "localhost") == 0) std::snprintf(host, sizeof host, "127.0.0.1");
    if (inet_pton(AF_INET, host, &four.sin_addr) != 1) return false;
    four.sin_family = AF_INET;
    four.sin_port = htons(static_cast<uint16_t>(port));
    length = sizeof four;
    return true;
}

bool TorControlOpen(TorControl& control, const sockaddr_storage& at, socklen_t length, char* problem, size_t size) {
    // What an earlier connection left is dropped, as its bytes would be read as this tor's
    // replies. Wake is not touched, so the caller sets it before opening.
    control.held = 0;
    control.uploads = 0;
    // A non-blocking socket lets connect, send and recv return at once, so the waiting is done in
    // WaitFor, where the time limit and wake apply.
    control.fd = socket(at.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (control.fd < 0) {
        std::snprintf(problem, size, "no socket for tor's control port: %s", std::strerror(errno));
        return false;
    }
    int failure = 0;
    if (connect(control.fd, reinterpret_cast<const sockaddr*>(&at), length) < 0) {
        failure = errno;
        if (failure == EINPROGRESS) {
            // The timeout stands unless the wait succeeds; then SO_ERROR replaces it with the
            // connection's real outcome, 0 when it was made.
            failure = ETIMEDOUT;
            socklen_t failureLength = sizeof failure;
            if (WaitFor(control.fd, POLLOUT, control.wake, kConnectMs))
                getsockopt(control.fd, SOL_SOCKET, SO_ERROR, &failure, &failureLength);
        }
    }
    if (failure) {
        std::snprintf(problem, size, "tor's control port does not answer: %s", std::strerror(failure));
        TorControlClose(control);
        return false;
    }
    if (!Authenticate(control, problem, size)) {
        TorControlClose(control);
        return false;
    }
    return true;
}

int TorControlRead(TorControl& control, char* reply, size_t size, int milliseconds) {
    const timespec deadline = LaterMilliseconds(MonotonicNow(), milliseconds);
    for (;;) {
        // The buffer is looked at before the socket, since one recv may have brought several
        // replies and waiting for more could then time out with an answer in hand.
        const size_t taken = TorReplyLength(control.buffer, control.held);
        if (taken) {
            // A reply longer than size - 1 is cut in the copy but taken whole from the buffer, so
            // the next read starts at a reply's beginning. The code comes from the buffer because
            // the cut may have lost the last line. Size must not be zero.
            const size_t copied = taken < size ? taken : size - 1;
            std::memcpy(reply, control.buffer, copied);
            reply[copied] = '\0';
            const int code = TorReplyCode(control.buffer, taken);
            if (code == 650 && std::strstr(reply, "HS_DESC UPLOADED ")) ++control.uploads;
            control.held -= taken;
            // The rest moves to the front so the next reply starts at buffer[0]; the two ranges
            // may overlap, which memcpy does not allow.
            std::memmove(control.buffer, control.buffer + taken, control.held);
            // 0 is kept for a timeout, so a reply with no status, or with "000", comes back as -1.
            return code > 0 ? code : -1;
        }
        // A full buffer without a whole reply can never be completed, as recv would have no room
        // left.
        if (control.fd < 0 || control.held == sizeof control.buffer) return -1;
        const int left = static_cast<int>(MillisecondsBetween(MonotonicNow(), deadline));
        if (left <= 0 || !WaitFor(control.fd, POLLIN, control.wake, left)) return 0;
        const ssize_t got = recv(control.fd, control.buffer + control.held, sizeof control.buffer - control.held, 0);
        // recv gives 0 when the other end has closed. EINTR and EAGAIN mean only that nothing came
        // this time, so the loop waits again for what is left.
        if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN)) return -1;
        if (got > 0) control.held += got;
    }
}

int TorControlCommand(TorControl& control, const char* command, char* reply, size_t size, int milliseconds) {
    // The reply is emptied first, so a caller can print it even when sending fails or nothing
    // arrives, as Authenticate does.
    reply[0] = '\0';
    // Sending and reading share this one deadline, so events that keep arriving cannot stretch the
    // wait.
    const timespec deadline = LaterMilliseconds(MonotonicNow(), milliseconds);
    if (control.fd < 0 || !SendLine(control, command, deadline)) return -1;
    for (;;) {
        const int left = static_cast<int>(MillisecondsBetween(MonotonicNow(), deadline));
        if (left <= 0) return 0;
        const int code = TorControlRead(control, reply, size, left);
        // Codes in the 600s are events, which tor may send between a command and its answer: 650 /
        // 100 is 6, so reading goes on. 0 and -1 both divide to 0 and are returned at once.
        if (code / 100 != 6) return code;
    }
}

void TorControlClose(TorControl& control) {
    if (control.fd >= 0) close(control.fd);
    // With fd at -1 a second close does nothing, and later reads and commands return -1 instead of
    // using a descriptor number that may by then belong to another file. The uploads count stays
    // until the next open.
    control.fd = -1;
    control.held = 0;
}
