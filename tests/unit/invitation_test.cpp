// Invitations: what is made, how a typed secret is read back, what is refused, and the lines
// a listener shows with this machine's addresses.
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

#include "platform/cable/invitation.h"

namespace {

const char kAlphabet[] = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";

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
    if (text.size() != 24) return false;
    for (size_t i = 0; i < text.size(); ++i) {
        if (i % 5 == 4 ? text[i] != '-' : alphabet.find(text[i]) == std::string::npos) return false;
    }
    return true;
}

TEST(Invitation, MadeOnesAreGroupsOfTheAlphabetWithAHundredRandomBitsThatReadBackAsTheirSymbols) {
    std::set<std::string> made;
    std::set<char> symbolsSeen;
    for (int i = 0; i < 200; ++i) {
        char invitation[kInvitationSize];
        ASSERT_TRUE(InvitationMake(invitation));
        ASSERT_TRUE(HasInvitationForm(invitation)) << invitation;
        std::string symbols = invitation;
        symbols.erase(std::remove(symbols.begin(), symbols.end(), '-'), symbols.end());
        EXPECT_EQ(Read(invitation), symbols);
        made.insert(invitation);
        symbolsSeen.insert(symbols.begin(), symbols.end());
    }
    EXPECT_GE(kInvitationSymbols * 5, 96u);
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
        EXPECT_EQ(key, "");
        EXPECT_NE(problem.find(c.reasonHas), std::string::npos) << problem;
        // No run of the secret's symbols longer than its first group's four appears in the reason.
        std::string symbols;
        for (const char* p = c.typed; *p; ++p)
            if (std::isalnum(static_cast<unsigned char>(*p))) symbols += static_cast<char>(std::toupper(*p));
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
        in6_addr bytes{};
        ASSERT_EQ(inet_pton(c.family, c.address, &bytes), 1);
        EXPECT_EQ(InvitationHostRank(&bytes, c.family), c.rank);
    }
}

// A machine's interfaces as getifaddrs lists them, built by hand.
struct Interfaces {
    std::vector<sockaddr_storage> addresses;
    std::vector<ifaddrs> entries;
    explicit Interfaces(const std::vector<std::pair<int, const char*>>& list)
        : addresses(list.size()), entries(list.size()) {
        for (size_t i = 0; i < list.size(); ++i) {
            sockaddr_storage& s = addresses[i];
            s = {};
            s.ss_family = static_cast<sa_family_t>(list[i].first);
            if (!list[i].second) {
            } else if (list[i].first == AF_INET)
                inet_pton(AF_INET, list[i].second, &reinterpret_cast<sockaddr_in*>(&s)->sin_addr);
            else if (list[i].first == AF_INET6)
                inet_pton(AF_INET6, list[i].second, &reinterpret_cast<sockaddr_in6*>(&s)->sin6_addr);
            entries[i] = {};
            entries[i].ifa_name = const_cast<char*>("eth0");
            entries[i].ifa_addr = list[i].second ? reinterpret_cast<sockaddr*>(&s) : nullptr;
            entries[i].ifa_next = i + 1 < list.size() ? &entries[i + 1] : nullptr;
        }
    }
};

TEST(Invitation, TheMachinesAddressesComeReachableFirstLoopbackLastEachOnce) {
    const Interfaces interfaces({{AF_INET, "127.0.0.1"},
                                 {AF_INET6, "::1"},
                                 {AF_PACKET, ""},
                                 {AF_INET, nullptr},  // an interface with no address
                                 {AF_INET6, "fe80::1"},
                                 {AF_INET6, "2001:db8::5"},
                                 {AF_INET, "192.168.1.5"},
                                 {AF_INET, "192.168.1.5"},  // the same address on a second interface
                                 {AF_INET, "10.0.0.7"}});
    char hosts[8][kInvitationHostSize];
    ASSERT_EQ(InvitationHostsFrom(interfaces.entries.data(), hosts, 8), 5u);
    const std::vector<std::string> expected = {"192.168.1.5", "10.0.0.7", "[2001:db8::5]", "127.0.0.1", "[::1]"};
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(hosts[i], expected[i]);
    // Room for two: the two the other player is likeliest to reach.
    char two[2][kInvitationHostSize];
    ASSERT_EQ(InvitationHostsFrom(interfaces.entries.data(), two, 2), 2u);
    EXPECT_STREQ(two[1], "10.0.0.7");

    // This machine has a loopback at least, and it comes last.
    char own[32][kInvitationHostSize];
    const size_t count = InvitationHosts(own, 32);
    ASSERT_GE(count, 1u);
    const std::string last = own[count - 1];
    EXPECT_TRUE(last.rfind("127.", 0) == 0 || last == "[::1]") << last;
}

TEST(Invitation, TheListenersLinesNameEachAddressThePortAndTheRouter) {
    const char hosts[2][kInvitationHostSize] = {"192.168.1.5", "[2001:db8::5]"};
    char out[600];
    ASSERT_TRUE(InvitationLines("7K3M-Q9XA-2BFD-H4TR-1P0Z", hosts, 2, 29600, out, sizeof out));
    EXPECT_STREQ(out,
                 "The other player runs one of these, and nobody else may see the secret:\n"
                 "  KELMO_SECRET=7K3M-Q9XA-2BFD-H4TR-1P0Z kelmo --connect 192.168.1.5:29600\n"
                 "  KELMO_SECRET=7K3M-Q9XA-2BFD-H4TR-1P0Z kelmo --connect [2001:db8::5]:29600\n"
                 "A player across the internet reaches this machine only if its router forwards TCP port 29600 "
                 "to it.\n");
    char small[100];
    EXPECT_FALSE(InvitationLines("7K3M-Q9XA-2BFD-H4TR-1P0Z", hosts, 2, 29600, small, sizeof small));
    EXPECT_LT(std::strlen(small), sizeof small);
}

}  // namespace
