// Invitations and the reading of typed secrets, in Crockford's base32.
// Digits and the letters that cannot be taken for one another, so a secret survives being read
// out over the phone, typed in lower case or pasted with its dashes.
#include "platform/cable/invitation.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/random.h>

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

constexpr char kAlphabet[] = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";  // the 32 symbols in the order of their values
constexpr size_t kGroup = 4;                                      // symbols between two dashes

// The symbol a typed character stands for, or 0 when it stands for none.
char SymbolOf(char c) {
    // Folding to upper case comes first, so the tests below and the search in kAlphabet need only
    // the upper-case forms.
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c == 'O') return '0';
    if (c == 'I' || c == 'L') return '1';
    // '\0' has to be turned away before the search: strchr counts the terminating NUL as part of
    // the string and would find it.
    if (c == 'U' || c == '\0') return 0;
    return std::strchr(kAlphabet, c) ? c : 0;
}

bool IsSpacing(char c) {
    return c == '-' || c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Does nothing without a buffer, so callers may pass a null problem or a size of 0; a reason too
// long for the buffer is cut but still terminated.
void Problem(char* problem, size_t size, const char* format, ...) {
    if (!problem || !size) return;
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(problem, size, format, arguments);
    va_end(arguments);
}

// Appends to out at used, as snprintf would; false once it no longer fits.
bool Append(char* out, size_t size, size_t& used, const char* format, ...) {
    if (used >= size) return false;
    va_list arguments;
    va_start(arguments, format);
    const int n = std::vsnprintf(out + used, size - used, format, arguments);
    va_end(arguments);
    // vsnprintf returns the length the whole text needs without its NUL, so n equal to the room
    // left is already a cut: with 10 bytes left, a text of 10 characters gets only 9 of them in.
    if (n < 0 || static_cast<size_t>(n) >= size - used) {
        // Marks the buffer as full, so a later call fails at the first test instead of writing
        // after a cut line.
        used = size;
        return false;
    }
    used += static_cast<size_t>(n);
    return true;
}

}  // namespace

bool InvitationMake(char (&invitation)[kInvitationSize]) {
    invitation[0] = '\0';
    // 256 is a multiple of 32: the low five bits of a random byte are a uniform symbol.
    uint8_t random[kInvitationSymbols];
    size_t got = 0;
    // getrandom may deliver fewer bytes than asked for or be interrupted by a signal, so the loop
    // goes on from got until the array is full.
    while (got < sizeof random) {
        const ssize_t n = getrandom(random + got, sizeof random - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        got += static_cast<size_t>(n);
    }
    size_t at = 0;
    for (size_t i = 0; i < kInvitationSymbols; ++i) {
        // Dashes go before symbols 4, 8, 12 and 16, which makes 20 + 4 = 24 characters; the NUL at
        // index 24 fills kInvitationSize exactly.
        if (i && i % kGroup == 0) invitation[at++] = '-';
        // A random byte of 234 gives 234 & 31 = 10, the symbol 'A'.
        invitation[at++] = kAlphabet[random[i] & 31];
    }
    invitation[at] = '\0';
    // A plain memset here could be optimised away, as nothing reads the array afterwards.
    explicit_bzero(random, sizeof random);
    return true;
}

// A null typed counts as an empty secret and is refused as too short. After a refusal key holds
// only zeros; on success problem is left as it was.
bool SecretRead(const char* typed, char (&key)[kSecretKeySize], char* problem, size_t problemSize) {
    size_t symbols = 0;
    size_t position = 0;  // 1-based among the characters typed, for the reason
    bool refused = false;
    for (const char* p = typed ? typed : ""; *p; ++p) {
        // Counted before spacing is skipped, so the reason matches what the player sees: in
        // "7K3M-U" the U is character 6.
        ++position;
        if (IsSpacing(*p)) continue;
        const char symbol = SymbolOf(*p);
        if (!symbol) {
            Problem(problem, problemSize,
                    "the secret's character %zu is not one an invitation has: those are digits and letters, "
                    "never U nor a sign",
                    position);
            refused = true;
            break;
        }
        // Tested before the write, so the 64th symbol goes to key[63] and key[64] stays free for
        // the NUL; a 65th is refused, while dashes and blanks never count.
        if (symbols == kSecretKeyCapacity) {
            Problem(problem, problemSize, "the secret is longer than %zu characters", kSecretKeyCapacity);
            refused = true;
            break;
        }
        key[symbols++] = symbol;
    }
    // Skipped after a refusal in the loop, whose reason would otherwise be overwritten by this
    // one.
    if (!refused && symbols < kInvitationSymbols) {
        Problem(problem, problemSize,
                "the secret has %zu characters of an invitation's %zu: too few to keep a guesser out; "
                "use the invitation the listening game shows",
                symbols, kInvitationSymbols);
        refused = true;
    }
    if (refused) {
        SecretWipe(key);
        return false;
    }
    key[symbols] = '\0';
    return true;
}

void SecretWipe(char (&key)[kSecretKeySize]) {
    // key is a reference to the array, so sizeof covers all 65 bytes; with a pointer parameter it
    // would cover only the pointer.
    explicit_bzero(key, sizeof key);
}

int InvitationHostRank(const void* address, int family) {
    if (!address) return -1;
    if (family == AF_INET) {
        in_addr a;
        std::memcpy(&a, address, sizeof a);
        const uint32_t host = ntohl(a.s_addr);
        if ((host >> 24) == 127) return 2;
        if (host == 0 || (host >> 28) == 14 || (host >> 16) == 0xA9FE) return -1;  // any, multicast, link-local
        return 0;
    }
    if (family == AF_INET6) {
        in6_addr a;
        std::memcpy(&a, address, sizeof a);
        if (IN6_IS_ADDR_LOOPBACK(&a)) return 2;
        if (IN6_IS_ADDR_UNSPECIFIED(&a) || IN6_IS_ADDR_LINKLOCAL(&a) || IN6_IS_ADDR_MULTICAST(&a) ||
            IN6_IS_ADDR_V4MAPPED(&a))
            return -1;
        return 1;
    }
    return -1;
}

// Walks the list once per rank, so addresses of equal rank keep the list's order and loopback is
// the first to drop out when capacity runs short.
size_t InvitationHostsFrom(const ifaddrs* list, char (*hosts)[kInvitationHostSize], size_t capacity) {
    size_t count = 0;
    for (int rank = 0; rank <= 2; ++rank) {
        for (const ifaddrs* i = list; i && count < capacity; i = i->ifa_next) {
            // getifaddrs may list an interface that has no address.
            if (!i->ifa_addr) continue;
            const int family = i->ifa_addr->sa_family;
            const void* address = nullptr;
            if (family == AF_INET) address = &reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr;
            else if (family == AF_INET6) address = &reinterpret_cast<const sockaddr_in6*>(i->ifa_addr)->sin6_addr;
            // For other families address is still null, which ranks -1 and so matches no pass.
            if (InvitationHostRank(address, family) != rank) continue;
            char text[INET6_ADDRSTRLEN];
            if (!inet_ntop(family, address, text, sizeof text)) continue;
            char host[kInvitationHostSize];
            // The brackets keep the address's own colons apart from the one before the port. The
            // longest IPv6 text is 45 characters, so with two brackets and the NUL it just fits in
            // 48.
            std::snprintf(host, sizeof host, family == AF_INET6 ? "[%s]" : "%s", text);
            bool seen = false;
            for (size_t k = 0; k < count && !seen; ++k) seen = !std::strcmp(hosts[k], host);
            if (!seen) std::memcpy(hosts[count++], host, sizeof host);
        }
    }
    return count;
}

size_t InvitationHosts(char (*hosts)[kInvitationHostSize], size_t capacity) {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return 0;
    const size_t count = InvitationHostsFrom(list, hosts, capacity);
    // The hosts are text copies by now, so nothing points into the list any more.
    freeifaddrs(list);
    return count;
}

bool InvitationLines(const char* invitation, const char (*hosts)[kInvitationHostSize], size_t hostCount,
                     unsigned port, char* out, size_t size) {
    if (!out || !size) return false;
    out[0] = '\0';
    size_t used = 0;
    bool fits = Append(out, size, used, "The other player runs one of these, and nobody else may see the secret:\n");
    // Once a line is cut, fits stays false and && skips the remaining appends, so the text ends at
    // the cut.
    for (size_t i = 0; i < hostCount; ++i)
        fits = fits && Append(out, size, used, "  KELMO_SECRET=%s kelmo --connect %s:%u\n", invitation, hosts[i], port);
    if (!hostCount)
        fits = fits && Append(out, size, used, "  KELMO_SECRET=%s kelmo --connect HOST:%u  (HOST: this machine)\n",
                              invitation, port);
    fits = fits && Append(out, size, used,
                          "A player across the internet reaches this machine only if its router forwards TCP "
                          "port %u to it.\n",
                          port);
    return fits;
}
