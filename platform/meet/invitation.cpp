// Invitations and the reading of typed secrets, in Crockford's base32.
// Digits and the letters that cannot be taken for one another, so a secret survives being read
// out over the phone, typed in lower case or pasted with its dashes.
#include "platform/meet/invitation.h"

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

// Makes, writes and reads back the text that lets one player join another: a random secret, the
// ways to dial, and checks that reveal damage. Writing reduces the secret to its symbols, adds a
// short check, appends each way and ends with a check over all before it. Reading goes the other
// way: it verifies the whole check first, then passes the secret through the same reader as a
// typed one, and parses the ways last. Interface addresses are ranked, sorted into kinds and
// turned into ways for the writer. The functions share no mutable state, and buffers that held a
// secret are wiped on the way out.
constexpr char kAlphabet[] = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";  // the 32 symbols in the order of their values
constexpr size_t kGroup = 4;                                      // symbols between two dashes
constexpr char kTextStart[] = "kelmo1/";  // what every invitation text begins with: its form's version
constexpr size_t kSecretCheck = 2;        // symbols after the secret's own: 10 bits of their check
constexpr size_t kWholeCheck = 8;         // symbols that end the text: 40 bits of the whole's check
// Used in both directions: InvitationWrite indexes it by WayKind and ReadWay turns a tag's
// position back into the kind. A change to the order of either the string or the enum changes what
// existing texts mean.
constexpr char kWayTags[] = "mdlho";      // a way's tag by WayKind, in the order of its values
constexpr size_t kOnionSymbols = 56;      // a v3 onion name's symbols before ".onion"

// The symbol a typed character stands for, or 0 when it stands for none.
char SymbolOf(char c) {
    // Case is folded first, so the tests below need only upper case: 'o' becomes 'O' and then '0',
    // 'l' becomes 'L' and then '1'.
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c == 'O') return '0';
    if (c == 'I' || c == 'L') return '1';
    // The NUL must be turned away here, because strchr also finds a string's terminator and would
    // report it as a member of the alphabet.
    if (c == 'U' || c == '\0') return 0;
    return std::strchr(kAlphabet, c) ? c : 0;
}

bool IsSpacing(char c) {
    return c == '-' || c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

void Problem(char* problem, size_t size, const char* format, ...) {
    // A caller that wants no reason may pass null or a size of 0; a reason too long for the buffer
    // is cut, still terminated.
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
    // vsnprintf returns the length it wanted, without the NUL. With size 10 and used 7, two
    // characters fit and three do not. Setting used to size makes every later Append fail too; the
    // cut piece stays in out, so the caller has to clear it.
    if (n < 0 || static_cast<size_t>(n) >= size - used) {
        used = size;
        return false;
    }
    used += static_cast<size_t>(n);
    return true;
}

// A check that no slip of a character keeps: FNV-1a, its bits then spread over the whole word.
uint64_t Check(const char* text, size_t length) {
    uint64_t h = 0xcbf29ce484222325ull;
    for (size_t i = 0; i < length; ++i) h = (h ^ static_cast<uint8_t>(text[i])) * 0x100000001b3ull;
    // CheckSymbols takes the top bits, which a change in the last characters would hardly reach
    // after a single multiplication. These steps carry every input bit upwards. Each one is
    // reversible (a shifted xor, or a product with an odd number), so two different hashes stay
    // different.
    h ^= h >> 30;
    h *= 0xbf58476d1ce4e5b9ull;
    h ^= h >> 27;
    h *= 0x94d049bb133111ebull;
    return h ^ (h >> 31);
}

// The check's top 5 * count bits as symbols.
void CheckSymbols(uint64_t check, size_t count, char* out) {
    // The first symbol takes bits 63 to 59, the next 58 to 54, and the eighth 28 to 24. No NUL is
    // written; a caller that wants a string adds it.
    for (size_t i = 0; i < count; ++i) out[i] = kAlphabet[(check >> (59 - 5 * i)) & 31];
}

bool CheckMatches(const char* text, size_t length, const char* symbols, size_t count) {
    // Holds kWholeCheck symbols, so count must not exceed that. The text is hashed byte for byte,
    // so a changed case there fails, while the check symbols go through SymbolOf and may be lower
    // case or have O for 0.
    char expected[kWholeCheck];
    CheckSymbols(Check(text, length), count, expected);
    for (size_t i = 0; i < count; ++i)
        if (SymbolOf(symbols[i]) != expected[i]) return false;
    return true;
}

// An address as a way writes it: dotted IPv4, or IPv6 in brackets.
bool IsWayAddress(const char* host, size_t length) {
    char text[INET6_ADDRSTRLEN + 2];
    // The lower bound keeps length - 2 from wrapping below for a lone '['. The copies are needed
    // because inet_pton wants a terminated string and host is a slice of a longer text.
    if (length < 2 || length >= sizeof text) return false;
    uint8_t bytes[sizeof(in6_addr)];
    if (host[0] == '[') {
        if (host[length - 1] != ']') return false;
        std::memcpy(text, host + 1, length - 2);
        text[length - 2] = '\0';
        return inet_pton(AF_INET6, text, bytes) == 1;
    }
    std::memcpy(text, host, length);
    text[length] = '\0';
    return inet_pton(AF_INET, text, bytes) == 1;
}

bool IsOnionName(const char* host, size_t length) {
    // The length is tested first, 56 + 6 = 62, so the comparison and the loop stay inside the
    // slice. Only the form is checked: lower case letters and the digits 2 to 7.
    if (length != kOnionSymbols + 6 || std::strncmp(host + kOnionSymbols, ".onion", 6)) return false;
    for (size_t i = 0; i < kOnionSymbols; ++i)
        if (!((host[i] >= 'a' && host[i] <= 'z') || (host[i] >= '2' && host[i] <= '7'))) return false;
    return true;
}

// "TAG=HOST:PORT" of length characters into way.
bool ReadWay(const char* text, size_t length, Way& way) {
    // The shortest form that passes has five characters, such as "m=h:1", which the host test then
    // refuses.
    if (length < 5 || text[1] != '=') return false;
    const char* tag = std::strchr(kWayTags, text[0]);
    // As in SymbolOf, strchr would match a NUL at the terminator and give a kind past the last
    // one.
    if (!tag || !text[0]) return false;
    way.kind = static_cast<WayKind>(tag - kWayTags);
    const char* host = text + 2;
    const char* end = text + length;
    // The search runs backwards because an IPv6 host has colons of its own. It stops just after
    // the last one: in "d=[2001:db8::5]:29600" colon points at the 2 of 29600. At most five digits
    // may follow, so port cannot exceed 99999 before its range is tested.
    const char* colon = end;
    while (colon > host && colon[-1] != ':') --colon;
    if (colon == host || colon == end || end - colon > 5) return false;
    long port = 0;
    for (const char* p = colon; p < end; ++p) {
        if (*p < '0' || *p > '9') return false;
        port = port * 10 + (*p - '0');
    }
    const size_t hostLength = static_cast<size_t>(colon - 1 - host);
    if (port < 1 || port > 65535 || hostLength >= sizeof way.host) return false;
    const bool onion = way.kind == WayKind::Onion;
    if (onion ? !IsOnionName(host, hostLength) : !IsWayAddress(host, hostLength)) return false;
    std::memcpy(way.host, host, hostLength);
    way.host[hostLength] = '\0';
    way.port = static_cast<unsigned>(port);
    return true;
}

// Whether an IPv4 address (network order) is one that only its own network reaches.
bool IsPrivateIpv4(uint32_t host) {
    return (host >> 24) == 10 || (host >> 20) == (172 << 4 | 1) || (host >> 16) == (192 << 8 | 168) ||
           (host >> 22) == (100 << 2 | 1);  // the providers' shared range, 100.64/10
}

}  // namespace

bool InvitationMake(char (&invitation)[kInvitationSize]) {
    invitation[0] = '\0';
    // 256 is a multiple of 32: the low five bits of a random byte are a uniform symbol.
    uint8_t random[kInvitationSymbols];
    size_t got = 0;
    // getrandom may return fewer bytes than asked or be interrupted by a signal, so the loop goes
    // on until the array is full. On a real failure the invitation is still the empty string set
    // above.
    while (got < sizeof random) {
        const ssize_t n = getrandom(random + got, sizeof random - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        got += static_cast<size_t>(n);
    }
    size_t at = 0;
    for (size_t i = 0; i < kInvitationSymbols; ++i) {
        // Dashes go before symbols 4, 8, 12 and 16: 20 symbols, 4 dashes and the NUL fill
        // kInvitationSize exactly.
        if (i && i % kGroup == 0) invitation[at++] = '-';
        invitation[at++] = kAlphabet[random[i] & 31];
    }
    invitation[at] = '\0';
    // explicit_bzero, since a plain memset of an array that is not read again may be optimized
    // away.
    explicit_bzero(random, sizeof random);
    return true;
}

bool SecretRead(const char* typed, char (&key)[kSecretKeySize], char* problem, size_t problemSize) {
    size_t symbols = 0;
    size_t position = 0;  // 1-based among the characters typed, for the reason
    bool refused = false;
    for (const char* p = typed ? typed : ""; *p; ++p) {
        // Counts spacing as well, so the number matches what the player sees: in "7K3M-U" the U is
        // character 6.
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
        // Tested before the store, which leaves the last element of key free for the NUL.
        if (symbols == kSecretKeyCapacity) {
            Problem(problem, problemSize, "the secret is longer than %zu characters", kSecretKeyCapacity);
            refused = true;
            break;
        }
        key[symbols++] = symbol;
    }
    // Skipped after an earlier refusal, so the first reason is the one reported. A null or empty
    // input ends up here with 0 symbols.
    if (!refused && symbols < kInvitationSymbols) {
        Problem(problem, problemSize,
                "the secret has %zu characters of an invitation's %zu: too few to keep a guesser out; "
                "use the invitation the listening game shows",
                symbols, kInvitationSymbols);
        refused = true;
    }
    // Symbols are stored in key while reading, so a refusal has to clear what was already taken.
    if (refused) {
        SecretWipe(key);
        return false;
    }
    key[symbols] = '\0';
    return true;
}

void SecretWipe(char (&key)[kSecretKeySize]) {
    explicit_bzero(key, sizeof key);
}

int InvitationHostRank(const void* address, int family) {
    if (!address) return -1;
    if (family == AF_INET) {
        in_addr a;
        // Copied rather than cast, so address needs no particular alignment.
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

Way WayMake(WayKind kind, const char* host, unsigned port) {
    Way way;
    way.kind = kind;
    std::snprintf(way.host, sizeof way.host, "%s", host);
    way.port = port;
    return way;
}

bool InvitationWrite(const char* secret, const Way* ways, size_t count, char* out, size_t size) {
    if (!out || !size) return false;
    out[0] = '\0';
    // The symbols as a typed secret reads them; a weak one is written as it is, for the reader to refuse.
    char key[kSecretKeySize];
    size_t symbols = 0;
    for (const char* p = secret ? secret : ""; *p; ++p) {
        if (IsSpacing(*p)) continue;
        // Length and alphabet are enforced here but no minimum, so key always has room for its
        // NUL.
        if (!SymbolOf(*p) || symbols == kSecretKeyCapacity) {
            SecretWipe(key);
            return false;
        }
        key[symbols++] = SymbolOf(*p);
    }
    key[symbols] = '\0';
    size_t used = 0;
    char check[kWholeCheck + 1] = "";
    CheckSymbols(Check(key, std::strlen(key)), kSecretCheck, check);
    check[kSecretCheck] = '\0';
    bool fits = Append(out, size, used, "%s%s%s", kTextStart, key, check);
    SecretWipe(key);
    // Stops at the first way that does not fit; the invitation is then dropped as a whole, never
    // sent with fewer ways.
    for (size_t i = 0; i < count && fits; ++i)
        fits = Append(out, size, used, "/%c=%s:%u", kWayTags[static_cast<int>(ways[i].kind)], ways[i].host, ways[i].port);
    if (fits) {
        // Covers everything written so far, from the prefix to the last way and without the '/'
        // that follows. InvitationRead hashes the same span, up to last - 1.
        CheckSymbols(Check(out, used), kWholeCheck, check);
        check[kWholeCheck] = '\0';
        fits = Append(out, size, used, "/%s", check);
    }
    // Clears the whole buffer, since the secret was written first and would remain in a text cut
    // short.
    if (!fits) explicit_bzero(out, size);
    return fits;
}

bool InvitationRead(const char* text, JoinInvitation& read, char* problem, size_t problemSize) {
    // Done before any test, so every refusal leaves an empty key and no ways.
    InvitationWipe(read);
    const char* start = text ? text : "";
    while (IsSpacing(*start) && *start != '-') ++start;
    // Only blanks are trimmed at both ends. IsSpacing also accepts a dash, which is excluded here
    // so that it stays and fails the checks.
    size_t length = std::strlen(start);
    while (length && IsSpacing(start[length - 1]) && start[length - 1] != '-') --length;
    if (!length) {
        Problem(problem, problemSize, "the invitation is empty: paste the whole line the listening player sent");
        return false;
    }
    const size_t prefix = std::strlen(kTextStart);
    if (length < prefix || std::strncmp(start, kTextStart, prefix)) {
        Problem(problem, problemSize,
                "this is not an invitation: one begins with %s (paste the whole line the listening player sent)",
                kTextStart);
        return false;
    }
    // The secret's field, then the ways, then the whole's check after the last '/'.
    const char* secret = start + prefix;
    const char* end = start + length;
    const char* last = end;
    while (last > secret && last[-1] != '/') --last;
    // last equals secret when no '/' follows the prefix's own. Passing this test therefore also
    // guarantees a '/' at last[-1], so the memchr calls below always find one.
    bool checkForm = last > secret && end - last == static_cast<long>(kWholeCheck);
    for (const char* p = last; checkForm && p < end; ++p) checkForm = SymbolOf(*p) != 0;
    if (!checkForm) {
        Problem(problem, problemSize,
                "the invitation is cut short: paste the whole line the listening player sent, up to its closing "
                "quote");
        return false;
    }
    const char* secretEnd = static_cast<const char*>(std::memchr(secret, '/', static_cast<size_t>(end - secret)));
    const size_t secretLength = static_cast<size_t>(secretEnd - secret);
    if (!CheckMatches(start, static_cast<size_t>(last - 1 - start), last, kWholeCheck)) {
        // The whole has already failed; the secret's own short check only decides which part the
        // message blames.
        const bool secretHolds = secretLength > kSecretCheck &&
                                 CheckMatches(secret, secretLength - kSecretCheck, secretEnd - kSecretCheck, kSecretCheck);
        Problem(problem, problemSize,
                secretHolds ? "a way in the invitation is damaged: paste the whole line again, or ask for a new one"
                            : "the secret in the invitation is damaged: paste the whole line again, or ask for a new "
                              "one");
        return false;
    }
    // A whole that checks was written so: its secret is read as a typed one is, weak ones refused alike.
    char typed[kSecretKeySize + kSecretCheck] = "";
    const size_t symbols = secretLength > kSecretCheck ? secretLength - kSecretCheck : 0;
    // typed is two longer than a key with its NUL, so a secret of 65 or 66 symbols is copied and
    // still refused by SecretRead as too long. The zeroed array supplies the terminator.
    if (symbols < sizeof typed) std::memcpy(typed, secret, symbols);
    else std::memset(typed, 'X', sizeof typed - 1);  // longer than any key: SecretRead says so
    const bool keyRead = SecretRead(typed, read.key, problem, problemSize);
    explicit_bzero(typed, sizeof typed);
    if (!keyRead) return false;
    const char* way = secretEnd + 1;
    // Each way ends at a '/', the last of them at last[-1]. With no ways, way equals last at once
    // and the count of 0 is refused below.
    while (way < last) {
        const char* wayEnd = static_cast<const char*>(std::memchr(way, '/', static_cast<size_t>(last - way)));
        if (read.wayCount == kInvitationWays) {
            Problem(problem, problemSize, "the invitation names more than %zu ways in", kInvitationWays);
            InvitationWipe(read);
            return false;
        }
        // Parsed straight into the next free slot, which counts only once ReadWay succeeds; a
        // failed one may be partly filled.
        if (!ReadWay(way, static_cast<size_t>(wayEnd - way), read.ways[read.wayCount])) {
            char shown[64];
            size_t n = 0;
            for (const char* p = way; p < wayEnd && n < 60; ++p) shown[n++] = *p >= 32 && *p <= 126 ? *p : '?';
            shown[n] = '\0';
            Problem(problem, problemSize, "way %zu of the invitation, '%s', is not KIND=ADDRESS:PORT",
                    read.wayCount + 1, shown);
            InvitationWipe(read);
            return false;
        }
        ++read.wayCount;
        way = wayEnd + 1;
    }
    if (!read.wayCount) {
        Problem(problem, problemSize,
                "the invitation names no way in: the listening machine had no address to give (is it on a network?)");
        InvitationWipe(read);
        return false;
    }
    return true;
}

void InvitationWipe(JoinInvitation& read) {
    SecretWipe(read.key);
    // The entries of ways keep their old contents; wayCount alone says which are valid.
    read.wayCount = 0;
}

bool InvitationWayOf(const sockaddr* address, unsigned port, Way& way) {
    if (!address) return false;
    const int family = address->sa_family;
    const void* bytes = nullptr;
    if (family == AF_INET) bytes = &reinterpret_cast<const sockaddr_in*>(address)->sin_addr;
    else if (family == AF_INET6) bytes = &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr;
    // For another family bytes is still null, and the rank of -1 ends the call before way is
    // touched.
    const int rank = InvitationHostRank(bytes, family);
    char text[INET6_ADDRSTRLEN];
    if (rank < 0 || !inet_ntop(family, bytes, text, sizeof text)) return false;
    way = Way{};
    way.port = port;
    way.kind = rank == 2 ? WayKind::Here : WayKind::Direct;
    if (family == AF_INET && rank == 0) {
        in_addr a;
        std::memcpy(&a, bytes, sizeof a);
        if (IsPrivateIpv4(ntohl(a.s_addr))) way.kind = WayKind::Lan;
    }
    // The brackets keep the address's colons apart from the one before the port, and IsWayAddress
    // expects them when the text is read back.
    std::snprintf(way.host, sizeof way.host, family == AF_INET6 ? "[%s]" : "%s", text);
    return true;
}

size_t InvitationWaysFrom(const ifaddrs* list, int family, unsigned port, Way* ways, size_t capacity) {
    size_t count = 0;
    // Global IPv6 first, which crosses the internet with no router's help; then public IPv4, then private.
    for (int pass = 0; pass < 3; ++pass) {
        const int wanted = pass == 0 ? AF_INET6 : AF_INET;
        if (family != AF_UNSPEC && family != wanted) continue;
        // capacity is shared by the passes, so when it runs out the later, less useful kinds are
        // the ones left out.
        for (const ifaddrs* i = list; i && count < capacity; i = i->ifa_next) {
            Way way;
            // An interface may be listed without an address, so ifa_addr is tested before its
            // family is read.
            if (!i->ifa_addr || i->ifa_addr->sa_family != wanted || !InvitationWayOf(i->ifa_addr, port, way)) continue;
            if (way.kind == WayKind::Here || (pass == 2) != (way.kind == WayKind::Lan)) continue;
            bool seen = false;
            for (size_t k = 0; k < count && !seen; ++k) seen = !std::strcmp(ways[k].host, way.host);
            if (!seen) ways[count++] = way;
        }
    }
    return count;
}

const char* WayKindSaid(WayKind kind) {
    switch (kind) {
        case WayKind::Mapped: return "the router's public address";
        case WayKind::Direct: return "this machine's own address";
        case WayKind::Lan: return "the listener's home network only";
        case WayKind::Here: return "the listener's machine only";
        case WayKind::Onion: return "the onion way, through tor";
    }
    return "";
}

const char* WayKindSaidToJoiner(WayKind kind) {
    switch (kind) {
        case WayKind::Mapped: return "the listener's router";
        case WayKind::Direct: return "the listener's own address";
        case WayKind::Lan: return "the listener's home network only";
        case WayKind::Here: return "the listener's machine only";
        case WayKind::Onion: return "the listener's onion";
    }
    return "";
}

bool InvitationByHand(const char* secret, const Way* ways, size_t count, unsigned port, char* out, size_t size) {
    if (!out || !size) return false;
    const Way* best = nullptr;
    // Takes the first suitable way, so the choice is only as good as the caller's order.
    for (size_t i = 0; i < count && !best; ++i)
        if (ways[i].kind != WayKind::Onion) best = &ways[i];
    const int n = best ? std::snprintf(out, size, "KELMO_SECRET=%s kelmo --connect %s:%u", secret, best->host, best->port)
                       : std::snprintf(out, size, "KELMO_SECRET=%s kelmo --connect HOST:%u", secret, port);
    // snprintf returns the length it needed; one equal to size already means the last character
    // was lost to the NUL.
    if (n >= 0 && static_cast<size_t>(n) < size) return true;
    explicit_bzero(out, size);
    return false;
}
