// Invitations: what is made, how a typed secret is read back, what is refused, the lines a listener
// shows with this machine's addresses, and the whole invitation text a joiner pastes.
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "platform/meet/invitation.h"

namespace {

// Ten digits and 22 letters make 32 symbols, so each one carries five bits. Only this array's
// length is used below, as the number of different symbols a long run of made invitations has to
// show.
const char kAlphabet[] = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";

// Runs SecretRead and folds its answer into one string: the key when the secret is taken, an empty
// string when it is refused. The key buffer has no initial value, so it is looked at only after a
// true result. The reason starts empty and is handed over on either outcome if the caller asks for
// it.
std::string Read(const char* typed, std::string* problem = nullptr) {
    char key[kSecretKeySize];
    char reason[200] = "";
    const bool read = SecretRead(typed, key, reason, sizeof reason);
    if (problem) *problem = reason;
    return read ? key : "";
}

// Five groups of four symbols of the alphabet (digits and capitals but I, L, O and U) joined by '-'.
bool HasInvitationForm(const std::string& text) {
    const std::string alphabet = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
    // Five groups of four symbols and the four separators between them: 20 + 4 = 24. With the size
    // fixed here the last index is 23, so no separator is expected after the last group.
    if (text.size() != 24) return false;
    for (size_t i = 0; i < text.size(); ++i) {
        // Each arm tells what is wrong at its place: at 4, 9, 14 and 19 anything but '-',
        // elsewhere a character the alphabet lacks. Lower case fails too, since only capitals are
        // listed.
        if (i % 5 == 4 ? text[i] != '-' : alphabet.find(text[i]) == std::string::npos) return false;
    }
    return true;
}

// Each of 200 invitations is checked for its form and read back through SecretRead; the two sets
// then judge the run as a whole. A generator stuck on one value would pass the checks inside the
// loop and fail only on the sets.
TEST(Invitation, MadeOnesAreGroupsOfTheAlphabetWithAHundredRandomBitsThatReadBackAsTheirSymbols) {
    std::set<std::string> made;
    std::set<char> symbolsSeen;
    for (int i = 0; i < 200; ++i) {
        char invitation[kInvitationSize];
        ASSERT_TRUE(InvitationMake(invitation));
        ASSERT_TRUE(HasInvitationForm(invitation)) << invitation;
        // The key SecretRead gives holds no separators, so they are taken out before the two are
        // compared.
        std::string symbols = invitation;
        symbols.erase(std::remove(symbols.begin(), symbols.end(), '-'), symbols.end());
        EXPECT_EQ(Read(invitation), symbols);
        made.insert(invitation);
        symbolsSeen.insert(symbols.begin(), symbols.end());
    }
    // 20 symbols of five bits give 100; a form of 19 symbols would give 95 and fail here.
    EXPECT_GE(kInvitationSymbols * 5, 96u);
    // A set keeps one of each, so a single repeat leaves 199. Chance does not explain one: 200
    // invitations form 19900 pairs, against 2 to the power 100 possible values.
    EXPECT_EQ(made.size(), 200u) << "invitations repeat";
    // 4000 symbols: each of the 32 turns up unless bits of the random bytes are lost.
    EXPECT_EQ(symbolsSeen.size(), std::strlen(kAlphabet));
}

TEST(Invitation, EveryWayOfTypingOneInvitationReadsAsTheSameKey) {
    const std::string key = "7K3MQ9XA2BFDH4TR1P0Z";
    for (const char* typed : {"7K3M-Q9XA-2BFD-H4TR-1P0Z", "7k3m-q9xa-2bfd-h4tr-1p0z", "7K3M Q9XA 2BFD H4TR 1P0Z",
                              "7K3MQ9XA2BFDH4TR1P0Z", "7K3M-Q9XA-2BFD-H4TR-lPOZ", "7K3M-Q9XA-2BFD-H4TR-IPoZ",
                              "  7K3M-Q9XA -2BFD- H4TR-1P0Z\n", "7K3M\tQ9XA-2BFD-H4TR-iP0z\r\n"}) {
        SCOPED_TRACE(typed);
        std::string problem;
        EXPECT_EQ(Read(typed, &problem), key) << problem;
    }
}

// The reasons count characters of the typed text from 1, separators included: in
// "7K3M-Q9XA-2BFD-H4TR-1P0U" the U is the 20th symbol but character 24. A null reasonHas marks the
// one secret that has to be accepted.
TEST(Invitation, WeakOrMalformedSecretsAreRefusedWithAReasonThatDoesNotRepeatThem) {
    const struct {
        const char* typed;
        const char* reasonHas;
    } cases[] = {
        {"", "too few"},
        {"abc123", "too few"},
        {"7K3M-Q9XA-2BFD-H4TR-1P0", "too few"},  // 19 symbols: 95 bits
        {"7K3M-Q9XA-2BFD-H4TR-1P0Z-----   ", nullptr},
        {"7K3M-Q9XA-2BFD-H4TR-1P0U", "character 24"},  // U is no symbol
        {"7K3M-Q9XA-2BFD-H4TR-1P0Z!", "character 25"},
        {"7K3M_Q9XA_2BFD_H4TR_1P0Z", "character 5"},
        {"7K3M-Q9XA-2BFD-H4TR-1P0Z-\xC3\x98", "character 26"},  // a letter from beyond ASCII
        {"7K3M7K3M7K3M7K3M7K3M7K3M7K3M7K3M7K3M7K3M7K3M7K3M7K3M7K3M7K3M7K3M7", "longer"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        std::string problem;
        const std::string key = Read(c.typed, &problem);
        if (!c.reasonHas) {  // the separators alone do not make a secret short or bad
            EXPECT_EQ(key, "7K3MQ9XA2BFDH4TR1P0Z") << problem;
            continue;
        }
        // Read turns a refusal into an empty string, so this is the check that the secret was not
        // taken.
        EXPECT_EQ(key, "");
        EXPECT_NE(problem.find(c.reasonHas), std::string::npos) << problem;
        // No run of the secret's symbols longer than its first group's four appears in the reason.
        std::string symbols;
        // Brings the typed text to the shape a key would have, capitals without separators, so
        // that a reason quoting the normalised secret is caught as well. The cast matters for
        // bytes such as \xC3: where char is signed they are negative, which isalnum does not
        // accept.
        for (const char* p = c.typed; *p; ++p)
            if (std::isalnum(static_cast<unsigned char>(*p))) symbols += static_cast<char>(std::toupper(*p));
        // Slides a window of five symbols over the secret; 19 symbols give 15 windows. Adding 5 on
        // the left instead of subtracting it from the unsigned size keeps the empty secret from
        // wrapping round to a huge bound.
        for (size_t at = 0; at + 5 <= symbols.size(); ++at)
            EXPECT_EQ(problem.find(symbols.substr(at, 5)), std::string::npos) << problem;
    }
}

TEST(Invitation, AddressesAreRankedForTheOtherPlayerToTry) {
    const struct {
        int family;
        const char* address;
        int rank;
    } cases[] = {
        {AF_INET, "192.168.1.5", 0},  {AF_INET, "10.0.0.1", 0},      {AF_INET, "203.0.113.9", 0},
        {AF_INET, "127.0.0.1", 2},    {AF_INET, "127.1.2.3", 2},     {AF_INET, "169.254.1.1", -1},
        {AF_INET, "0.0.0.0", -1},     {AF_INET, "224.0.0.1", -1},    {AF_INET6, "2001:db8::5", 1},
        {AF_INET6, "fd12:3456::1", 1}, {AF_INET6, "::1", 2},         {AF_INET6, "fe80::1", -1},
        {AF_INET6, "::", -1},         {AF_INET6, "ff02::1", -1},     {AF_INET6, "::ffff:192.168.1.5", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        // Sixteen bytes hold an address of either family; an IPv4 one fills the first four.
        // inet_pton answers 1 only for text it could parse, so a mistyped case stops the test
        // before it is ranked.
        in6_addr bytes{};
        ASSERT_EQ(inet_pton(c.family, c.address, &bytes), 1);
        EXPECT_EQ(InvitationHostRank(&bytes, c.family), c.rank);
    }
}

// A machine's interfaces as getifaddrs lists them, built by hand.
struct Interfaces {
    // The entries point into this vector and at one another, so both vectors get their final size
    // before the first pointer is taken and must not grow later. A copy of the struct would still
    // point into the one it was copied from.
    std::vector<sockaddr_storage> addresses;
    std::vector<ifaddrs> entries;
    explicit Interfaces(const std::vector<std::pair<int, const char*>>& list)
        : addresses(list.size()), entries(list.size()) {
        for (size_t i = 0; i < list.size(); ++i) {
            sockaddr_storage& s = addresses[i];
            s = {};
            s.ss_family = static_cast<sa_family_t>(list[i].first);
            // A null text stands for an interface without an address, which getifaddrs may report.
            // A family other than the two IP ones, such as AF_PACKET, matches no branch and keeps
            // just its family.
            if (!list[i].second) {
            } else if (list[i].first == AF_INET)
                inet_pton(AF_INET, list[i].second, &reinterpret_cast<sockaddr_in*>(&s)->sin_addr);
            else if (list[i].first == AF_INET6)
                inet_pton(AF_INET6, list[i].second, &reinterpret_cast<sockaddr_in6*>(&s)->sin6_addr);
            entries[i] = {};
            entries[i].ifa_name = const_cast<char*>("eth0");
            entries[i].ifa_addr = list[i].second ? reinterpret_cast<sockaddr*>(&s) : nullptr;
            // The last entry ends the chain with null, so entries.data() serves as the head of a
            // whole list.
            entries[i].ifa_next = i + 1 < list.size() ? &entries[i + 1] : nullptr;
        }
    }
};

// A v3 onion name: 56 symbols of base32 in lower case, then ".onion".
const std::string kOnion = std::string(56, 'a').replace(10, 6, "bcd234") + ".onion";

// An empty string means InvitationWrite refused. It does not vet what it is given: the tests below
// use it to write weak secrets, names and port 0, which InvitationRead then has to refuse.
std::string Written(const char* secret, const std::vector<Way>& ways) {
    char text[kInvitationTextSize];
    if (!InvitationWrite(secret, ways.data(), ways.size(), text, sizeof text)) return "";
    return text;
}

// Gives the line a refusal explains itself with, or an empty string when the invitation is
// accepted. On refusal it also checks that no key was left in the result.
std::string ReadProblem(const std::string& text) {
    JoinInvitation read;
    char problem[256] = "";
    if (InvitationRead(text.c_str(), read, problem, sizeof problem)) return "";
    EXPECT_EQ(read.key[0], '\0') << "a refused invitation leaves its key behind";
    return problem;
}

// Built after kOnion, which it reads: within one source file such objects are initialised from top
// to bottom. The tests rely on this order, taking entry 0 as the mapped way and entry 2 as the
// home network's.
const std::vector<Way> kEveryKind = {WayMake(WayKind::Mapped, "203.0.113.5", 40123),
                                     WayMake(WayKind::Direct, "[2001:db8::5]", 29600),
                                     WayMake(WayKind::Lan, "192.168.1.5", 29600),
                                     WayMake(WayKind::Here, "127.0.0.1", 29600),
                                     WayMake(WayKind::Onion, kOnion.c_str(), 29600)};

// The by-hand command dials the best way a plain dialler can take: the first that is no onion, the
// router's public port for a mapped one; HOST when the invitation has none; never cut short.
TEST(InvitationText, TheByHandCommandDialsTheFirstWayThatIsNoOnion) {
    const Way onion = WayMake(WayKind::Onion, kOnion.c_str(), 29600), lan = WayMake(WayKind::Lan, "192.168.1.5", 29600);
    const struct {
        const char* what;
        std::vector<Way> ways;
        const char* command;
    } cases[] = {
        {"every kind", kEveryKind, "KELMO_SECRET=7K3M-Q9XA-2BFD-H4TR-1P0Z kelmo --connect 203.0.113.5:40123"},
        {"an onion first", {onion, lan}, "KELMO_SECRET=7K3M-Q9XA-2BFD-H4TR-1P0Z kelmo --connect 192.168.1.5:29600"},
        {"an onion alone", {onion}, "KELMO_SECRET=7K3M-Q9XA-2BFD-H4TR-1P0Z kelmo --connect HOST:29650"},
        {"none", {}, "KELMO_SECRET=7K3M-Q9XA-2BFD-H4TR-1P0Z kelmo --connect HOST:29650"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        char out[200];
        // The port passed here, 29650, differs from those of the ways, so a command shows which
        // one was used: it appears only next to HOST.
        ASSERT_TRUE(InvitationByHand("7K3M-Q9XA-2BFD-H4TR-1P0Z", c.ways.data(), c.ways.size(), 29650, out, sizeof out));
        EXPECT_STREQ(out, c.command);
    }
    // "KELMO_SECRET=" and the secret take 13 + 24 = 37 characters, so a command cut off at 40
    // bytes would still show the whole secret.
    char small[40];
    EXPECT_FALSE(InvitationByHand("7K3M-Q9XA-2BFD-H4TR-1P0Z", kEveryKind.data(), kEveryKind.size(), 29600, small,
                                  sizeof small));
    // Compares all 40 bytes, not just the text up to the first zero. The buffer has no initial
    // value, so the zeros must come from the call.
    EXPECT_EQ(std::string(small, sizeof small), std::string(sizeof small, '\0')) << "no part of the secret is left";
}

// What is written reads back as it was, in its order, and holds nothing a shell's single quotes change.
TEST(InvitationText, ReadsBackItsSecretAndEveryWayInOrderAndSurvivesSingleQuotes) {
    const std::string text = Written("7k3m-q9xa-2bfd-h4tr-wpqz", kEveryKind);
    ASSERT_FALSE(text.empty());
    // Searching backwards from position 0 can match only at the very start, so this asks whether
    // the text begins with the name of the form.
    EXPECT_EQ(text.rfind("kelmo1/", 0), 0u) << text;
    for (const char c : text) EXPECT_TRUE(std::isgraph(static_cast<unsigned char>(c)) && c != '\'') << text;
    JoinInvitation read;
    char problem[256] = "";
    ASSERT_TRUE(InvitationRead(text.c_str(), read, problem, sizeof problem)) << problem << " in " << text;
    EXPECT_STREQ(read.key, "7K3MQ9XA2BFDH4TRWPQZ");
    // Stops the test on a wrong count, before the loop indexes the ways.
    ASSERT_EQ(read.wayCount, kEveryKind.size());
    for (size_t i = 0; i < kEveryKind.size(); ++i) {
        SCOPED_TRACE(kEveryKind[i].host);
        EXPECT_EQ(read.ways[i].kind, kEveryKind[i].kind);
        EXPECT_STREQ(read.ways[i].host, kEveryKind[i].host);
        EXPECT_EQ(read.ways[i].port, kEveryKind[i].port);
    }
    // Blanks around it, as a paste brings them, are no part of it.
    EXPECT_EQ(ReadProblem("  " + text + "\n"), "");
    // The longest one fits: every way an onion name at the largest port.
    const std::vector<Way> longest(kInvitationWays, WayMake(WayKind::Onion, kOnion.c_str(), 65535));
    // Three times 20 symbols and four more make a secret of 64. Each way is as long as it gets,
    // "o=" with 62 characters of name, a colon and five digits: 70 characters.
    EXPECT_FALSE(Written("7K3MQ9XA2BFDH4TRWPQZ7K3MQ9XA2BFDH4TRWPQZ7K3MQ9XA2BFDH4TRWPQZ7K3M", longest).empty());
    InvitationWipe(read);
    EXPECT_EQ(read.key[0], '\0');
}

// Every kind of bad invitation is refused with its own line, before anything could be dialled, and
// no line repeats the secret.
TEST(InvitationText, BadOnesAreRefusedEachWithItsOwnLine) {
    constexpr char kSecret[] = "7K3M-Q9XA-2BFD-H4TR-WPQZ";
    const std::string good = Written(kSecret, kEveryKind);
    ASSERT_FALSE(good.empty());
    const size_t secretAt = std::strlen("kelmo1/");
    std::string secretSlip = good, waySlip = good, secretShort = good, caseSlip = good;
    // The replacement is a different symbol whatever stood there, and one the alphabet has, so the
    // refusal has to come from the secret's check and not from a bad character.
    secretSlip[secretAt + 3] = secretSlip[secretAt + 3] == 'A' ? 'B' : 'A';
    // Offset 5 falls on a symbol whether or not the groups are written with '-': it is Q with
    // separators and 9 without.
    secretShort.erase(secretAt + 5, 1);
    const size_t wayAt = good.find("192.168.1.5");
    waySlip[wayAt + 4] = '2';  // 192.268.1.5 would be refused anyway; 192.168.2.5 checks as damaged
    // Still a well-formed address of the same 11 characters, so only the way's check can tell that
    // it was altered.
    waySlip.replace(wayAt, 11, "192.168.2.5");
    caseSlip[good.find("bcd234")] = 'B';
    const std::string cut = "the invitation is cut short: paste the whole line the listening player sent, up to its "
                            "closing quote";
    const std::string damagedSecret =
        "the secret in the invitation is damaged: paste the whole line again, or ask for a new one";
    const std::string damagedWay = "a way in the invitation is damaged: paste the whole line again, or ask for a new one";
    // Whole lines are compared, so a change of wording in InvitationRead has to be made here too.
    // The cases from "no way in" on are written by InvitationWrite, which gives them matching
    // checks; they are refused for what they say, not as damaged.
    const struct {
        const char* what;
        std::string text;
        std::string problem;
    } cases[] = {
        {"empty", "", "the invitation is empty: paste the whole line the listening player sent"},
        {"blank", " \t\n", "the invitation is empty: paste the whole line the listening player sent"},
        {"the secret alone", kSecret,
         "this is not an invitation: one begins with kelmo1/ (paste the whole line the listening player sent)"},
        {"a command line", "KELMO_INVITATION='" + good + "' kelmo --join",
         "this is not an invitation: one begins with kelmo1/ (paste the whole line the listening player sent)"},
        {"its check cut off", good.substr(0, good.size() - 1), cut},
        {"cut in a way", good.substr(0, wayAt + 6), cut},
        {"cut after its secret", good.substr(0, good.find('/', secretAt)), cut},
        {"the form's name alone", "kelmo1/", cut},
        {"a symbol of its secret changed", secretSlip, damagedSecret},
        {"a symbol of its secret lost", secretShort, damagedSecret},
        {"an address changed", waySlip, damagedWay},
        {"an onion name's case changed", caseSlip, damagedWay},
        {"its check changed", good.substr(0, good.size() - 1) + (good.back() == '0' ? "1" : "0"), damagedWay},
        {"no way in", Written(kSecret, {}),
         "the invitation names no way in: the listening machine had no address to give (is it on a network?)"},
        {"a weak secret", Written("7K3M-Q9XA", kEveryKind),
         "the secret has 8 characters of an invitation's 20: too few to keep a guesser out; use the invitation the "
         "listening game shows"},
        {"a name for an address", Written(kSecret, {WayMake(WayKind::Direct, "example.org", 29600)}),
         "way 1 of the invitation, 'd=example.org:29600', is not KIND=ADDRESS:PORT"},
        {"an address for an onion name", Written(kSecret, {kEveryKind[0], WayMake(WayKind::Onion, "203.0.113.5", 1)}),
         "way 2 of the invitation, 'o=203.0.113.5:1', is not KIND=ADDRESS:PORT"},
        {"IPv6 without brackets", Written(kSecret, {WayMake(WayKind::Direct, "2001:db8::5", 29600)}),
         "way 1 of the invitation, 'd=2001:db8::5:29600', is not KIND=ADDRESS:PORT"},
        {"port 0", Written(kSecret, {WayMake(WayKind::Lan, "10.0.0.7", 0)}),
         "way 1 of the invitation, 'l=10.0.0.7:0', is not KIND=ADDRESS:PORT"},
        {"port 65536", Written(kSecret, {WayMake(WayKind::Lan, "10.0.0.7", 65536)}),
         "way 1 of the invitation, 'l=10.0.0.7:65536', is not KIND=ADDRESS:PORT"},
        {"too many ways", Written(kSecret, std::vector<Way>(kInvitationWays + 1, kEveryKind[2])),
         "the invitation names more than 8 ways in"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.what) + ": " + c.text);
        const std::string problem = ReadProblem(c.text);
        EXPECT_EQ(problem, c.problem);
        for (const char* part : {"7K3M", "Q9XA", "WPQZ", "7K3MQ9XA"}) EXPECT_EQ(problem.find(part), std::string::npos);
    }
    // The unaltered text is accepted, so the refusals of its altered copies come from the
    // alterations.
    EXPECT_EQ(ReadProblem(good), "");
}

// The ways a listener on every address finds on its interfaces: global IPv6 first, then public IPv4,
// then the home network's; never loopback nor link-local, each once; a listener bound to one address
// has that address alone, loopback as this machine's.
TEST(InvitationText, TheMachinesWaysComeGlobalFirstHomeNetworkLastNeverLoopback) {
    const Interfaces interfaces({{AF_INET, "127.0.0.1"},
                                 {AF_INET6, "::1"},
                                 {AF_INET, "192.168.1.5"},
                                 {AF_PACKET, ""},
                                 {AF_INET, nullptr},
                                 {AF_INET6, "fe80::1"},
                                 {AF_INET, "100.64.7.1"},
                                 {AF_INET, "203.0.113.9"},
                                 {AF_INET6, "2001:db8::5"},
                                 {AF_INET, "192.168.1.5"},
                                 {AF_INET, "169.254.3.3"},
                                 {AF_INET, "172.20.0.2"},
                                 {AF_INET, "172.32.0.2"}});
    const auto ways = [&](int family, size_t capacity) {
        std::vector<Way> found(capacity);
        // The vector starts with room for the full capacity and shrinks to the number of ways the
        // call reports.
        found.resize(InvitationWaysFrom(interfaces.entries.data(), family, 29600, found.data(), capacity));
        std::vector<std::string> said;
        for (const Way& w : found) {
            EXPECT_EQ(w.port, 29600u);
            // The letter is picked by the kind's number, so the string has to follow the order of
            // WayKind: Direct must be 1 to give d, Lan 2 to give l.
            said.push_back(std::string(1, "mdlho"[static_cast<int>(w.kind)]) + "=" + w.host);
        }
        return said;
    };
    using Said = std::vector<std::string>;
    EXPECT_EQ(ways(AF_UNSPEC, 8), (Said{"d=[2001:db8::5]", "d=203.0.113.9", "d=172.32.0.2", "l=192.168.1.5",
                                        "l=100.64.7.1", "l=172.20.0.2"}));
    EXPECT_EQ(ways(AF_INET, 8), (Said{"d=203.0.113.9", "d=172.32.0.2", "l=192.168.1.5", "l=100.64.7.1", "l=172.20.0.2"}));
    EXPECT_EQ(ways(AF_UNSPEC, 2), (Said{"d=[2001:db8::5]", "d=203.0.113.9"}));

    const Interfaces bound({{AF_INET, "127.0.0.1"}, {AF_INET6, "::1"}, {AF_INET, "10.1.2.3"}, {AF_INET6, "fe80::2"}});
    const struct {
        size_t entry;
        bool reachable;
        WayKind kind;
        const char* host;
    } one[] = {{0, true, WayKind::Here, "127.0.0.1"},
               {1, true, WayKind::Here, "[::1]"},
               {2, true, WayKind::Lan, "10.1.2.3"},
               {3, false, WayKind::Here, ""}};
    for (const auto& c : one) {
        Way way;
        ASSERT_EQ(InvitationWayOf(bound.entries[c.entry].ifa_addr, 5000, way), c.reachable) << c.host;
        // For an address that gives no way, the kind and host in the table are mere fillers and
        // are not compared.
        if (!c.reachable) continue;
        EXPECT_EQ(way.kind, c.kind);
        EXPECT_STREQ(way.host, c.host);
        EXPECT_EQ(way.port, 5000u);
    }
}

}  // namespace
