// The onion way's bytes: the SOCKS5 request and answers, and tor's control replies as read.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/meet/onion.h"
#include "platform/meet/tor_control.h"

namespace {

// The 32 symbols of base32 and the first 24 again make the 56 of a v3 name; with ".onion" it is 62
// characters long.
const char kOnion[] = "abcdefghijklmnopqrstuvwxyz234567abcdefghijklmnopqrstuvwx.onion";

TEST(OnionSocks, TheRequestIsTheGreetingAndAConnectByName) {
    uint8_t out[300];
    const size_t length = OnionSocksRequest(kOnion, 47001, out, sizeof out);
    const std::string name(kOnion);
    // The greeting offers one method, 0 for no authentication; the request behind it asks for
    // CONNECT to a name (type 3), whose length comes first. Both go out together, without waiting
    // for the proxy to choose a method.
    std::vector<uint8_t> expected = {5, 1, 0, 5, 1, 0, 3, static_cast<uint8_t>(name.size())};
    for (const char c : name) expected.push_back(static_cast<uint8_t>(c));
    // The port goes high byte first: 47001 is 183 * 256 + 153, so 183 and then 153.
    expected.push_back(47001 >> 8);
    expected.push_back(47001 & 255);
    ASSERT_EQ(length, expected.size());
    EXPECT_EQ(std::vector<uint8_t>(out, out + length), expected);

    // The full request takes 8 + 62 + 2 = 72 bytes; with room for 71 the answer is 0 and not a
    // shortened request.
    EXPECT_EQ(OnionSocksRequest(kOnion, 47001, out, expected.size() - 1), 0u) << "one byte short";
    EXPECT_EQ(OnionSocksRequest("", 47001, out, sizeof out), 0u);
    EXPECT_EQ(OnionSocksRequest(kOnion, 0, out, sizeof out), 0u);
    EXPECT_EQ(OnionSocksRequest(kOnion, 65536, out, sizeof out), 0u);
    // The name's length travels in one byte, so 255 is the most it can say. The 600 bytes of room
    // below leave the name's length as the only ground for refusing.
    const std::string tooLong(256, 'a');
    uint8_t big[600];
    EXPECT_EQ(OnionSocksRequest(tooLong.c_str(), 1, big, sizeof big), 0u);
}

// One state of the proxy's stream: bytes is all that has arrived so far, and problem is null where
// no refusal is expected.
struct Answer {
    const char* name;
    std::vector<uint8_t> bytes;
    int result;           // 0 more, >0 taken, -1 refused
    const char* problem;  // a word the refusal names
};

TEST(OnionSocks, AnswersPartialConnectedRefusedAndGarbage) {
    // Two bytes choose the method, four open the reply, then come four of address and two of port:
    // 12. An IPv6 address makes it 2 + 4 + 16 + 2 = 24, and a two-letter name with its length byte
    // 2 + 4 + 1 + 2 + 2 = 11.
    const std::vector<uint8_t> ok4 = {5, 0, 5, 0, 0, 1, 127, 0, 0, 1, 0x1F, 0x90};
    // A refusal is reported as soon as the deciding byte is there: {5, 0, 5, 1} fails although no
    // address follows. A cut answer that is right so far gives 0, so the caller reads on.
    const std::vector<Answer> cases = {
        {"nothing yet", {}, 0, nullptr},
        {"the method only", {5, 0}, 0, nullptr},
        {"half the reply", {5, 0, 5, 0, 0, 1, 127, 0}, 0, nullptr},
        {"an IPv4 bound address", ok4, 12, nullptr},
        {"an IPv6 bound address", {5, 0, 5, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 80}, 24, nullptr},
        {"a name bound, cut", {5, 0, 5, 0, 0, 3, 4, 'a', 'b'}, 0, nullptr},
        {"a name bound", {5, 0, 5, 0, 0, 3, 2, 'a', 'b', 0, 80}, 11, nullptr},
        {"no method acceptable", {5, 0xFF}, -1, "unauthenticated"},
        {"a method not offered", {5, 2}, -1, "authentication"},
        {"SOCKS4 instead", {0, 90}, -1, "garbage"},
        {"HTTP instead", {'H', 'T', 'T', 'P'}, -1, "garbage"},
        {"a bad version in the reply", {5, 0, 4, 0}, -1, "garbage"},
        {"general failure", {5, 0, 5, 1}, -1, "failed"},
        {"not allowed", {5, 0, 5, 2}, -1, "forbid"},
        {"network unreachable", {5, 0, 5, 3}, -1, "network"},
        {"host unreachable", {5, 0, 5, 4}, -1, "host"},
        {"refused", {5, 0, 5, 5}, -1, "nobody listens"},
        {"TTL expired", {5, 0, 5, 6}, -1, "too long"},
        {"command unsupported", {5, 0, 5, 7}, -1, "CONNECT"},
        {"address type unsupported", {5, 0, 5, 8}, -1, "name"},
        {"onion not found", {5, 0, 5, 0xF0}, -1, "descriptor was not found"},
        {"onion descriptor invalid", {5, 0, 5, 0xF1}, -1, "invalid"},
        {"introduction failed", {5, 0, 5, 0xF2}, -1, "introduction failed"},
        {"rendezvous failed", {5, 0, 5, 0xF3}, -1, "rendezvous"},
        {"client auth missing", {5, 0, 5, 0xF4}, -1, "authorization"},
        {"client auth wrong", {5, 0, 5, 0xF5}, -1, "authorization"},
        {"bad onion address", {5, 0, 5, 0xF6}, -1, "address is invalid"},
        {"introduction timed out", {5, 0, 5, 0xF7}, -1, "timed out"},
        {"an unknown code", {5, 0, 5, 0x42}, -1, "unknown"},
        {"a reserved byte set", {5, 0, 5, 0, 1, 1, 0, 0, 0, 0, 0, 0}, -1, "garbage"},
        {"an unknown address type", {5, 0, 5, 0, 0, 9, 0, 0}, -1, "garbage"},
    };
    for (const Answer& c : cases) {
        char problem[200] = "";
        EXPECT_EQ(OnionSocksAnswer(c.bytes.data(), c.bytes.size(), problem, sizeof problem), c.result) << c.name;
        if (c.problem) { EXPECT_NE(std::strstr(problem, c.problem), nullptr) << c.name << ": " << problem; }
    }
    // Bytes after the answer belong to the cable; the answer takes only its own.
    std::vector<uint8_t> more = ok4;
    // A 13th byte leaves the result at 12, which tells the caller where the bytes of the
    // connection behind the proxy begin.
    more.push_back(0x16);
    EXPECT_EQ(OnionSocksAnswer(more.data(), more.size(), nullptr, 0), 12);
}

struct Reply {
    const char* name;
    std::string text;
    size_t length;  // of the first reply; 0 incomplete
    int code;
};

// A '-' after the code means more lines follow, a '+' opens a data block that runs to a lone ".",
// and a space marks the last line. Bytes of a following reply are not counted. A line with no code
// ends at its own newline with code -1, so the reader can get past it.
TEST(OnionControl, RepliesEndWhereTorEndsThem) {
    const std::string one = "250 OK\r\n";
    const std::string lines = "250-version=0.4.9\r\n250 OK\r\n";
    const std::string data = "250+ns/all=\r\nr a b\r\n.\r\n250 OK\r\n";
    const std::vector<Reply> cases = {
        {"a single line", one + "650 HS_DESC", one.size(), 250},
        {"a mid line", lines, lines.size(), 250},
        {"a data block", data + "250 OK\r\n", data.size(), 250},
        {"a data block still coming", "250+ns/all=\r\nr a b\r\n", 0, 0},
        {"a line without its end", "250 OK", 0, 0},
        {"a mid line waiting for the last", "250-version=0.4.9\r\n", 0, 0},
        {"bare newlines", "552 Unrecognized key\n", 21, 552},
        {"an event", "650 HS_DESC UPLOADED abc UNKNOWN x\r\n", 36, 650},
        {"garbage ends at its line", "hello\r\n250 OK\r\n", 7, -1},
    };
    for (const Reply& c : cases) {
        const size_t length = TorReplyLength(c.text.data(), c.text.size());
        EXPECT_EQ(length, c.length) << c.name;
        // An incomplete reply has no code to compare.
        if (length) { EXPECT_EQ(TorReplyCode(c.text.data(), length), c.code) << c.name; }
    }
}

struct Value {
    const char* name;
    const char* reply;
    const char* key;
    const char* value;  // nullptr: not found
};

// A key counts only as a whole word before '=' and outside quotes: ID does not match ServiceID,
// and VERSION, followed by a space, has no value. Where a key lists several quoted values, the
// first is given.
TEST(OnionControl, ValuesAreFoundByTheirKeyAndUnquoted) {
    const char* protocolInfo =
        "250-PROTOCOLINFO 1\r\n250-AUTH METHODS=COOKIE,SAFECOOKIE COOKIEFILE=\"/run/kelmo/tor/1/control_auth_cookie\"\r\n"
        "250-VERSION Tor=\"0.4.9.11\"\r\n250 OK\r\n";
    // The quoted WARNING holds a second "PROGRESS=1"; a plain text search could be misled by it,
    // while the real value is 45. SUMMARY carries escaped quotes, which must not end the string
    // early.
    const char* bootstrap =
        "250-status/bootstrap-phase=NOTICE BOOTSTRAP PROGRESS=45 TAG=requesting_descriptors "
        "SUMMARY=\"Asking for relay \\\"descriptors\\\"\" WARNING=\"PROGRESS=1 in words\"\r\n250 OK\r\n";
    const std::vector<Value> cases = {
        {"the methods", protocolInfo, "METHODS", "COOKIE,SAFECOOKIE"},
        {"a quoted path", protocolInfo, "COOKIEFILE", "/run/kelmo/tor/1/control_auth_cookie"},
        {"a key at the start of the line", protocolInfo, "VERSION", nullptr},
        {"the progress", bootstrap, "PROGRESS", "45"},
        {"escapes unquoted", bootstrap, "SUMMARY", "Asking for relay \"descriptors\""},
        {"a key inside a quoted string is not a key", bootstrap, "in", nullptr},
        {"a GETINFO key", "250-net/listeners/socks=\"127.0.0.1:9050\" \"[::1]:9050\"\r\n250 OK\r\n",
         "net/listeners/socks", "127.0.0.1:9050"},
        {"an empty list", "250-net/listeners/socks=\r\n250 OK\r\n", "net/listeners/socks", ""},
        {"the service", "250-ServiceID=abcdefg\r\n250 OK\r\n", "ServiceID", "abcdefg"},
        {"a suffix of a key is not the key", "250-ServiceID=abc\r\n250 OK\r\n", "ID", nullptr},
        {"the challenge", "250 AUTHCHALLENGE SERVERHASH=AB12 SERVERNONCE=CD34\r\n", "SERVERNONCE", "CD34"},
        {"an unclosed quote", "250-COOKIEFILE=\"/run/x\r\n250 OK\r\n", "COOKIEFILE", nullptr},
        {"absent", "250 OK\r\n", "ServiceID", nullptr},
    };
    for (const Value& c : cases) {
        // Starting from "unset" shows whether the call wrote anything: the empty list has to be
        // found and leave an empty string, which is not the same as an absent key.
        char value[128] = "unset";
        const bool found = TorReplyValue(c.reply, std::strlen(c.reply), c.key, value, sizeof value);
        EXPECT_EQ(found, c.value != nullptr) << c.name;
        if (found && c.value) { EXPECT_STREQ(value, c.value) << c.name; }
    }
    char tiny[4];
    // The value needs eight bytes with its terminator and has four; the call answers false instead
    // of giving "abc". The length 31 is 23 bytes of the first line and 8 of "250 OK".
    EXPECT_FALSE(TorReplyValue("250-ServiceID=abcdefg\r\n250 OK\r\n", 31, "ServiceID", tiny, sizeof tiny))
        << "a value too long for its room is no value";
}

// An address is a numeric host and a port from 1 to 65535; localhost is the one name taken here,
// as 127.0.0.1. The length returned matches the family, as connect needs it.
TEST(OnionControl, AddressesAreReadInEveryFormTorWrites) {
    sockaddr_storage at;
    socklen_t length = 0;
    ASSERT_TRUE(TorParseAddress("127.0.0.1:9050", at, length));
    EXPECT_EQ(at.ss_family, AF_INET);
    EXPECT_EQ(ntohs(reinterpret_cast<sockaddr_in&>(at).sin_port), 9050);
    ASSERT_TRUE(TorParseAddress("[::1]:9051", at, length));
    EXPECT_EQ(at.ss_family, AF_INET6);
    EXPECT_EQ(length, sizeof(sockaddr_in6));
    EXPECT_EQ(ntohs(reinterpret_cast<sockaddr_in6&>(at).sin6_port), 9051);
    ASSERT_TRUE(TorParseAddress("localhost:1", at, length));
    EXPECT_EQ(ntohl(reinterpret_cast<sockaddr_in&>(at).sin_addr.s_addr), INADDR_LOOPBACK);
    // Without brackets the end of an IPv6 address cannot be told from its port, so "::1:9050" is
    // refused. "90x" shows that the port must be digits to the end.
    for (const char* bad : {"", "9050", "127.0.0.1", "127.0.0.1:", "127.0.0.1:0", "127.0.0.1:65536", "127.0.0.1:90x",
                            "::1:9050", "[::1:9050", "tor.example:9050", ":9050"})
        EXPECT_FALSE(TorParseAddress(bad, at, length)) << bad;
}

}  // namespace
