// The router door's reckoning: which addresses a friend can reach, when a lease is renewed, which port is asked.
#include "platform/meet/router_reckoning.h"

#include <gtest/gtest.h>

#include <set>

namespace {

// The text reaches ClassifyAddress exactly as written, so a trailing space, brackets or a port in
// it is part of the case.
struct Kind {
    const char* text;
    AddressKind kind;
};

// The whole text must be an address: a name, a port or a stray character makes it NotAnAddress,
// never the kind of the part that could be read.
TEST(RouterReckoning, EachAddressARouterMayGiveIsKnownForWhatItIs) {
    const Kind table[] = {
        {"8.8.8.8", AddressKind::Public},
        {"198.51.100.1", AddressKind::Public},  // documentation ranges: nobody's NAT
        {"203.0.113.9", AddressKind::Public},
        {"192.0.2.1", AddressKind::Public},
        {"9.255.255.255", AddressKind::Public},
        {"11.0.0.0", AddressKind::Public},
        {"10.0.0.1", AddressKind::Private},
        {"10.255.255.255", AddressKind::Private},
        {"172.15.255.255", AddressKind::Public},  // just outside 172.16/12 on either side
        {"172.16.0.0", AddressKind::Private},
        {"172.31.255.255", AddressKind::Private},
        {"172.32.0.0", AddressKind::Public},
        {"192.168.1.1", AddressKind::Private},
        {"192.169.0.1", AddressKind::Public},
        {"100.63.255.255", AddressKind::Public},  // just outside the provider's 100.64/10
        {"100.64.0.1", AddressKind::Shared},
        {"100.127.255.255", AddressKind::Shared},
        {"100.128.0.0", AddressKind::Public},
        {"127.0.0.1", AddressKind::Loopback},
        {"169.254.3.4", AddressKind::LinkLocal},
        {"0.0.0.0", AddressKind::Unspecified},
        {"0.1.2.3", AddressKind::Unspecified},
        {"192.0.0.2", AddressKind::Reserved},  // DS-Lite's B4: the provider's tunnel, not the internet
        {"198.18.0.1", AddressKind::Reserved},
        {"224.0.0.1", AddressKind::Reserved},
        {"239.255.255.250", AddressKind::Reserved},
        {"240.0.0.1", AddressKind::Reserved},
        {"255.255.255.255", AddressKind::Reserved},
        {"2001:db8::1", AddressKind::Public},
        {"2a00:1450::1", AddressKind::Public},
        {"fd00::1", AddressKind::Private},
        {"fc00::1", AddressKind::Private},
        {"fe80::1", AddressKind::LinkLocal},
        {"febf::1", AddressKind::LinkLocal},
        {"fec0::1", AddressKind::Reserved},
        {"::1", AddressKind::Loopback},
        {"::", AddressKind::Unspecified},
        {"ff02::1", AddressKind::Reserved},
        {"::ffff:10.1.2.3", AddressKind::Private},  // IPv4 in IPv6's clothes is judged as IPv4
        {"::ffff:8.8.4.4", AddressKind::Public},
        {"4000::1", AddressKind::Reserved},
        {"", AddressKind::NotAnAddress},
        {"256.1.1.1", AddressKind::NotAnAddress},
        {"1.2.3", AddressKind::NotAnAddress},
        {"1.2.3.4 ", AddressKind::NotAnAddress},
        {"[2001:db8::1]", AddressKind::NotAnAddress},
        {"1.2.3.4:80", AddressKind::NotAnAddress},
        {"router.example", AddressKind::NotAnAddress},
        {"\xff\xfe garbage", AddressKind::NotAnAddress},
        {"2001:0db8:0000:0000:0000:0000:0000:0001:ffff", AddressKind::NotAnAddress},
    };
    // The quotes in the message make an empty text or a trailing space visible when a row fails.
    for (const Kind& row : table)
        EXPECT_EQ(ClassifyAddress(row.text), row.kind) << "\"" << row.text << "\"";
    // A null pointer is an allowed input and gets the same answer as the empty text.
    EXPECT_EQ(ClassifyAddress(nullptr), AddressKind::NotAnAddress);
}

// The wait is half the time left, rounded down, but at least 1 while any time is left: 121 gives
// 60, 3 gives 1, and 1 gives 1 where plain halving would give 0. Zero is kept for a lease that has
// lapsed.
TEST(RouterReckoning, ALeaseIsRenewedAtHalfItsTimeLeftUntilItLapses) {
    const struct {
        unsigned left, wait;
    } table[] = {{120, 60}, {121, 60}, {61, 30}, {4, 2}, {3, 1}, {2, 1}, {1, 1}, {0, 0}, {86400, 43200}};
    for (auto row : table) EXPECT_EQ(RenewalDelay(row.left), row.wait) << row.left << " s left";
    // Renewals that keep failing come ever sooner and end: the lease left halves each time.
    unsigned left = kRouterLeaseSeconds, tries = 0;
    // A wait of 0 ends the loop, so it must come only when nothing is left. From 120 the waits run
    // 60, 30, 15, 7, 4, 2, 1, 1, eight in all; a wait of 0 at one second left would stop early and
    // fail the check after the loop.
    while (unsigned wait = RenewalDelay(left)) {
        left -= wait;
        // The tenth renewal ends the test, so a delay that shrinks too slowly, or one longer than
        // the time left that wraps the unsigned count, cannot keep the loop running.
        ASSERT_LT(++tries, 10u);
    }
    EXPECT_EQ(left, 0u);
    EXPECT_LE(kRouterLeaseSeconds, 300u) << "a killed holder's mapping must lapse within minutes";
}

// Only digits from 0 to 86400 are taken. 4294967297 is 2^32 + 1, which would pass as 1 second if
// the number were allowed to wrap at 32 bits.
TEST(RouterReckoning, OnlyPlainSecondsReadAsALease) {
    const struct {
        const char* text;
        bool ok;
        unsigned seconds;
    } table[] = {{"120", true, 120}, {"0", true, 0}, {"86400", true, 86400}, {"86401", false, 0},
                 {"99999", false, 0}, {"4294967297", false, 0}, {"-1", false, 0}, {"+5", false, 0},
                 {" 5", false, 0}, {"5 ", false, 0}, {"5s", false, 0}, {"", false, 0}, {"0x10", false, 0}};
    for (auto row : table) {
        // No row expects 7, so finding it afterwards proves that a refused text left the caller's
        // value alone, where a written 0 would show.
        unsigned seconds = 7;
        EXPECT_EQ(ParseLeaseSeconds(row.text, seconds), row.ok) << "\"" << row.text << "\"";
        EXPECT_EQ(seconds, row.ok ? row.seconds : 7u) << "\"" << row.text << "\"";
    }
    unsigned seconds = 7;
    EXPECT_FALSE(ParseLeaseSeconds(nullptr, seconds));
}

TEST(RouterReckoning, CandidatePortsStartAtOursAndStayInTheUnprivilegedRange) {
    // With a draw of 0, each attempt adds one to our own port.
    EXPECT_EQ(CandidatePort(5000, 0, 0), 5000u);
    EXPECT_EQ(CandidatePort(5000, 1, 0), 5001u);
    EXPECT_EQ(CandidatePort(5000, 3, 0), 5003u);
    // The local ports lie below, on and near the ends of 1024..65535; adding even one attempt to
    // 65535 would leave the range. That range holds 64512 ports, so a draw of 64511 is the last
    // offset that fits (1024 + 64511 = 65535) and 64512 the first that does not.
    for (unsigned local : {1u, 80u, 1023u, 1024u, 65533u, 65535u})
        for (unsigned attempt = 0; attempt < 8; ++attempt)
            for (uint32_t draw : {0u, 1u, 64511u, 64512u, 0xffffffffu}) {
                unsigned port = CandidatePort(local, attempt, draw);
                EXPECT_GE(port, 1024u) << local << " " << attempt << " " << draw;
                EXPECT_LE(port, 65535u) << local << " " << attempt << " " << draw;
            }
    // The set drops repeats. Plain counting from 65534 leaves the range at the third try, and
    // holding it at 65535 would pass the range check above yet give only two different ports.
    std::set<unsigned> first;
    for (unsigned attempt = 0; attempt < 4; ++attempt) first.insert(CandidatePort(65534, attempt, 0));
    EXPECT_EQ(first.size(), 4u) << "the first tries at the top of the range are four different ports";
}

// What a device's LOCATION may be: a literal address the door can compare with the answer's source.
TEST(RouterReckoning, OnlyAnHttpUrlAtALiteralAddressIsADevicesLocation) {
    // Host, port and path are compared only where read is true; in refused rows they are mere
    // fillers.
    struct Row {
        const char* text;
        bool read;
        const char* host;
        unsigned port;
        const char* path;
    };
    // A missing port reads as 80 and a missing path as "/". An IPv6 host loses its brackets, and
    // ports outside 1..65535 refuse the whole URL.
    const Row rows[] = {
        {"http://10.0.1.1:43789/rootDesc.xml", true, "10.0.1.1", 43789, "/rootDesc.xml"},
        {"http://10.0.1.1/", true, "10.0.1.1", 80, "/"},
        {"http://10.0.1.1", true, "10.0.1.1", 80, "/"},
        {"http://[2001:DB8:1::1]:5000/d.xml", true, "2001:db8:1::1", 5000, "/d.xml"},  // written as inet_ntop does
        {"http://router.home:5000/", false, "", 0, ""},       // a name: nobody knows where it leads
        {"https://10.0.1.1/", false, "", 0, ""},
        {"http://user@10.0.1.1/", false, "", 0, ""},
        {"http://10.0.1.1:0/", false, "", 0, ""},
        {"http://10.0.1.1:65536/", false, "", 0, ""},
        {"http://10.0.1.1:/", false, "", 0, ""},
        {"http://10.0.1.1:5000x/", false, "", 0, ""},
        {"http://[fe80::1%25eth0]:5000/", false, "", 0, ""},  // a zone: the answer's own interface is used
        {"http://[2001:db8::1/", false, "", 0, ""},
        {"http://10.0.1.1/a b", false, "", 0, ""},
        {"http://10.0.1.1/\x7f", false, "", 0, ""},
        {"", false, "", 0, ""},
    };
    for (const Row& row : rows) {
        HttpUrl url;
        // A wrong answer ends the test here, since the fields compared below mean something only
        // after a successful read.
        ASSERT_EQ(ParseHttpUrl(row.text, url), row.read) << row.text;
        if (!row.read) continue;
        EXPECT_STREQ(url.host, row.host) << row.text;
        EXPECT_EQ(url.port, row.port) << row.text;
        EXPECT_STREQ(url.path, row.path) << row.text;
    }
    // Counting its slash, this path has kUrlPathSize + 1 characters; it must be refused, not
    // shortened into a different path.
    std::string longPath = "http://10.0.1.1/" + std::string(kUrlPathSize, 'a');
    HttpUrl url;
    EXPECT_FALSE(ParseHttpUrl(longPath.c_str(), url));
}

TEST(RouterReckoning, AnSsdpAnswersFieldIsReadInAnyCaseAndOnlyFromAnAnswer) {
    // The name is in lower case and the value has spaces on both sides; the lookup by "LOCATION"
    // must find it and give the value without them.
    const std::string answer = "HTTP/1.1 200 OK\r\nST: urn:x\r\nlocation:  http://10.0.1.1:5000/a.xml \r\n\r\n";
    char out[64];
    // The buffer is not initialised, so the comparison below may run only if the field was found.
    ASSERT_TRUE(SsdpField(answer.data(), answer.size(), "LOCATION", out, sizeof out));
    EXPECT_STREQ(out, "http://10.0.1.1:5000/a.xml");
    EXPECT_FALSE(SsdpField(answer.data(), answer.size(), "USN", out, sizeof out));
    // The value needs 27 bytes with its terminator, so eight cannot hold it.
    char small[8];
    EXPECT_FALSE(SsdpField(answer.data(), answer.size(), "LOCATION", small, sizeof small)) << "cut, it would mislead";
    // A search request carries the same field, but its first line is no HTTP status, so the field
    // is not read.
    const std::string search = "M-SEARCH * HTTP/1.1\r\nLOCATION: http://10.0.1.1/\r\n\r\n";
    EXPECT_FALSE(SsdpField(search.data(), search.size(), "LOCATION", out, sizeof out));
    // The first line has the right form here; the 404 alone must be enough to refuse the field.
    const std::string refused = "HTTP/1.1 404 Not Found\r\nLOCATION: http://10.0.1.1/\r\n\r\n";
    EXPECT_FALSE(SsdpField(refused.data(), refused.size(), "LOCATION", out, sizeof out));
}

}  // namespace
