// The router door's reckoning: what kind of address a router gives, when to renew, which port to ask.
#include "platform/meet/router_reckoning.h"

#include <arpa/inet.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <strings.h>

namespace {

bool In(uint32_t address, uint32_t network, unsigned bits) {
    uint32_t mask = bits == 0 ? 0 : ~uint32_t{0} << (32 - bits);
    return (address & mask) == (network & mask);
}

constexpr uint32_t V4(unsigned a, unsigned b, unsigned c, unsigned d) { return a << 24 | b << 16 | c << 8 | d; }

AddressKind ClassifyV4(uint32_t a) {
    if (In(a, V4(0, 0, 0, 0), 8)) return AddressKind::Unspecified;
    if (In(a, V4(10, 0, 0, 0), 8) || In(a, V4(172, 16, 0, 0), 12) || In(a, V4(192, 168, 0, 0), 16))
        return AddressKind::Private;
    if (In(a, V4(100, 64, 0, 0), 10)) return AddressKind::Shared;
    if (In(a, V4(127, 0, 0, 0), 8)) return AddressKind::Loopback;
    if (In(a, V4(169, 254, 0, 0), 16)) return AddressKind::LinkLocal;
    // The IETF's own block (DS-Lite's 192.0.0.0/29 among it), the benchmarking range, multicast and 240/4
    // with the broadcast address: none is a home router's address on the internet.
    if (In(a, V4(192, 0, 0, 0), 24) || In(a, V4(198, 18, 0, 0), 15) || In(a, V4(224, 0, 0, 0), 4) ||
        In(a, V4(240, 0, 0, 0), 4))
        return AddressKind::Reserved;
    return AddressKind::Public;
}

AddressKind ClassifyV6(const in6_addr& six) {
    const uint8_t* b = six.s6_addr;
    static const uint8_t zero[16] = {};
    if (std::memcmp(b, zero, 16) == 0) return AddressKind::Unspecified;
    if (std::memcmp(b, zero, 15) == 0 && b[15] == 1) return AddressKind::Loopback;
    // ::ffff:a.b.c.d is an IPv4 address written the other way.
    if (std::memcmp(b, zero, 10) == 0 && b[10] == 0xff && b[11] == 0xff)
        return ClassifyV4(uint32_t{b[12]} << 24 | uint32_t{b[13]} << 16 | uint32_t{b[14]} << 8 | b[15]);
    if ((b[0] & 0xfe) == 0xfc) return AddressKind::Private;
    if (b[0] == 0xfe && (b[1] & 0xc0) == 0x80) return AddressKind::LinkLocal;
    if (b[0] == 0xff) return AddressKind::Reserved;
    // Only 2000::/3 is handed out as global unicast.
    if ((b[0] & 0xe0) != 0x20) return AddressKind::Reserved;
    return AddressKind::Public;
}

}  // namespace

AddressKind ClassifyAddress(const char* text) {
    if (!text || !*text || std::strlen(text) >= INET6_ADDRSTRLEN) return AddressKind::NotAnAddress;
    in_addr four{};
    if (inet_pton(AF_INET, text, &four) == 1) return ClassifyV4(ntohl(four.s_addr));
    in6_addr six{};
    if (inet_pton(AF_INET6, text, &six) == 1) return ClassifyV6(six);
    return AddressKind::NotAnAddress;
}

const char* AddressKindName(AddressKind kind) {
    switch (kind) {
        case AddressKind::Public: return "public";
        case AddressKind::Private: return "private";
        case AddressKind::Shared: return "in the provider's shared range";
        case AddressKind::Loopback: return "a loopback address";
        case AddressKind::LinkLocal: return "link-local";
        case AddressKind::Unspecified: return "unspecified";
        case AddressKind::Reserved: return "reserved";
        case AddressKind::NotAnAddress: break;
    }
    return "no address";
}

unsigned RenewalDelay(unsigned secondsLeft) {
    if (secondsLeft == 0) return 0;
    return secondsLeft < 2 ? 1 : secondsLeft / 2;
}

bool ParseLeaseSeconds(const char* text, unsigned& seconds) {
    if (!text || *text < '0' || *text > '9' || std::strlen(text) > 5) return false;
    char* end = nullptr;
    errno = 0;
    unsigned long value = std::strtoul(text, &end, 10);
    if (errno || *end || value > 86400) return false;
    seconds = static_cast<unsigned>(value);
    return true;
}

unsigned CandidatePort(unsigned localPort, unsigned attempt, uint32_t draw) {
    constexpr unsigned low = 1024, span = 65536 - low;
    if (attempt < 4) {
        unsigned wanted = localPort + attempt;
        return wanted >= low && wanted <= 65535 ? wanted : low + (wanted % span);
    }
    return low + draw % span;
}

bool ParseHttpUrl(const char* text, HttpUrl& url) {
    url = HttpUrl{};
    if (!text || std::strncmp(text, "http://", 7) != 0) return false;
    const char* at = text + 7;
    char host[kUrlHostSize];
    size_t length;
    if (*at == '[') {
        const char* close = std::strchr(at, ']');
        if (!close) return false;
        length = static_cast<size_t>(close - at - 1);
        if (length == 0 || length >= sizeof host) return false;
        std::memcpy(host, at + 1, length);
        host[length] = '\0';
        at = close + 1;
        in6_addr six{};
        if (inet_pton(AF_INET6, host, &six) != 1 || !inet_ntop(AF_INET6, &six, url.host, sizeof url.host))
            return false;
        url.six = true;
    } else {
        length = std::strcspn(at, ":/");
        if (length == 0 || length >= sizeof host) return false;
        std::memcpy(host, at, length);
        host[length] = '\0';
        at += length;
        in_addr four{};
        if (inet_pton(AF_INET, host, &four) != 1 || !inet_ntop(AF_INET, &four, url.host, sizeof url.host))
            return false;
    }
    if (*at == ':') {
        ++at;
        unsigned long port = 0;
        size_t digits = 0;
        for (; std::isdigit(static_cast<unsigned char>(*at)) && digits < 6; ++at, ++digits) port = port * 10 + (*at - '0');
        if (digits == 0 || digits > 5 || port == 0 || port > 65535) return false;
        url.port = static_cast<unsigned>(port);
    }
    if (*at == '\0') return true;
    if (*at != '/' || std::strlen(at) >= sizeof url.path) return false;
    for (const char* c = at; *c; ++c)
        if (*c <= ' ' || *c > '~') return false;
    std::snprintf(url.path, sizeof url.path, "%s", at);
    return true;
}

bool SsdpField(const char* answer, size_t size, const char* name, char* out, size_t outSize) {
    if (outSize) out[0] = '\0';
    if (size < 12 || std::strncmp(answer, "HTTP/1.", 7) != 0 || std::strncmp(answer + 8, " 200", 4) != 0) return false;
    const size_t nameLength = std::strlen(name);
    const char* end = answer + size;
    for (const char* line = answer; line < end;) {
        const char* next = static_cast<const char*>(std::memchr(line, '\n', static_cast<size_t>(end - line)));
        const char* lineEnd = next ? next : end;
        if (static_cast<size_t>(lineEnd - line) > nameLength && strncasecmp(line, name, nameLength) == 0 &&
            line[nameLength] == ':') {
            const char* value = line + nameLength + 1;
            while (value < lineEnd && (*value == ' ' || *value == '\t')) ++value;
            const char* valueEnd = lineEnd;
            while (valueEnd > value && (valueEnd[-1] == '\r' || valueEnd[-1] == ' ' || valueEnd[-1] == '\t')) --valueEnd;
            const size_t length = static_cast<size_t>(valueEnd - value);
            if (length == 0 || length >= outSize || std::memchr(value, '\0', length)) return false;
            std::memcpy(out, value, length);
            out[length] = '\0';
            return true;
        }
        if (!next) break;
        line = next + 1;
    }
    return false;
}
