// Joining across two network namespaces of the test's own, joined by a veth pair that carries a
// global-looking IPv6 address and a private IPv4 one: the listener's own printed invitation, as a player
// would paste it, joins over each of its ways while the other is blackholed and holds nothing up.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <tuple>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "joining.h"

namespace {

constexpr Point kListenerRest = {20, 120};
constexpr Point kJoinerRest = {220, 130};
constexpr int kPort = 29650;  // the namespaces are the test's own: nobody else listens there

const bool kPipeIgnored = signal(SIGPIPE, SIG_IGN) != SIG_ERR;

bool Shell(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

class JoinNamespaces : public ::testing::Test {
protected:
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "network namespaces need root";
        if (!Shell("command -v ip") || !Shell("command -v nft")) GTEST_SKIP() << "needs ip (iproute2) and nft (nftables)";
        const std::string id = std::to_string(getpid());
        listenerSide = "kmjl" + id;
        joinerSide = "kmjj" + id;
        made = true;
        const std::string a = "kvl" + id, b = "kvj" + id;
        ASSERT_TRUE(Shell("ip netns add " + listenerSide) && Shell("ip netns add " + joinerSide));
        ASSERT_TRUE(Shell("ip link add " + a + " type veth peer name " + b));
        ASSERT_TRUE(Shell("ip link set " + a + " netns " + listenerSide) && Shell("ip link set " + b + " netns " + joinerSide));
        for (const auto& [side, link, last] : {std::tuple{listenerSide, a, 1}, std::tuple{joinerSide, b, 2}}) {
            const std::string in = "ip -n " + side + " ";
            ASSERT_TRUE(Shell(in + "link set lo up"));
            ASSERT_TRUE(Shell(in + "addr add 10.77.0." + std::to_string(last) + "/24 dev " + link));
            ASSERT_TRUE(Shell(in + "-6 addr add 2001:db8:77::" + std::to_string(last) + "/64 dev " + link + " nodad"));
            ASSERT_TRUE(Shell(in + "link set " + link + " up"));
        }
    }
    void TearDown() override {
        listener.reset();
        joiner.reset();
        if (!made) return;
        Shell("ip netns del " + listenerSide);
        Shell("ip netns del " + joinerSide);
    }
    // Starts a player whose program runs in the namespace.
    void StartIn(const std::string& side, std::unique_ptr<Player>& player, const std::string& setting,
                 const std::vector<std::string>& extra) {
        InNamespace in(side);
        ASSERT_TRUE(in.entered()) << side;
        player = std::make_unique<Player>();
        player->Start(setting, extra);
    }
    // Packets from the joiner to the listener's port at that address vanish: the way never answers.
    void Blackhole(const std::string& family, const std::string& address) {
        Shell("ip netns exec " + joinerSide + " nft delete table inet kelmo_test");
        ASSERT_TRUE(Shell("ip netns exec " + joinerSide + " nft 'add table inet kelmo_test; add chain inet kelmo_test out "
                        "{ type filter hook output priority 0; }; add rule inet kelmo_test out " +
                        family + " daddr " + address + " tcp dport " + std::to_string(kPort) + " counter drop'"));
    }
    // The packets the blackhole took: the joiner dialled that way too, and it never answered.
    long Blackholed() {
        FILE* listing = popen(("ip netns exec " + joinerSide + " nft list table inet kelmo_test").c_str(), "r");
        if (!listing) return -1;
        char text[4096] = "";
        const size_t n = fread(text, 1, sizeof text - 1, listing);
        text[n] = '\0';
        pclose(listing);
        const char* packets = std::strstr(text, "packets ");
        return packets ? std::atol(packets + 8) : -1;
    }

    bool made = false;
    std::string listenerSide, joinerSide;
    std::unique_ptr<Player> listener, joiner;
};

// The listener on every address lists its global IPv6 and its home network's IPv4 (no loopback); the joiner
// with that line reaches it over IPv6 while IPv4 is blackholed, and over IPv4 while IPv6 is.
TEST_F(JoinNamespaces, TheListenersOwnInvitationJoinsOverEachWayWhileTheOtherNeverAnswers) {
    ASSERT_NO_FATAL_FAILURE(StartIn(listenerSide, listener, "tls-listen::" + std::to_string(kPort), {}));
    listener->Say(kListenerRest, 0);
    std::string shown;
    ASSERT_TRUE(WaitUntil([&] { return !(shown = ShownInvitation(*listener)).empty(); })) << PlayerErrors(*listener);
    const std::vector<Way> ways = WaysOf(shown);
    ASSERT_EQ(ways.size(), 2u) << shown;
    EXPECT_EQ(ways[0].kind, WayKind::Direct);
    EXPECT_STREQ(ways[0].host, "[2001:db8:77::1]");
    EXPECT_EQ(ways[1].kind, WayKind::Lan);
    EXPECT_STREQ(ways[1].host, "10.77.0.1");
    EXPECT_NE(PlayerErrors(*listener).find("(the listener's home network only)"), std::string::npos);

    const struct {
        const char* family;
        const char* blackholed;
        const char* reached;
    } rounds[] = {{"ip", "10.77.0.1", "IPv6"}, {"ip6", "2001:db8:77::1", "IPv4"}};
    Point listenerAt = kListenerRest, joinerAt = kJoinerRest;
    for (const auto& r : rounds) {
        SCOPED_TRACE(std::string("reached over ") + r.reached);
        ASSERT_NO_FATAL_FAILURE(Blackhole(r.family, r.blackholed));
        ASSERT_NO_FATAL_FAILURE(StartIn(joinerSide, joiner, "tls-join", {"KELMO_INVITATION=" + shown}));
        listenerAt.x += 20;
        joinerAt.x -= 20;
        EXPECT_TRUE(Plays(*listener, *joiner, listenerAt, joinerAt)) << PlayerErrors(*listener) << PlayerErrors(*joiner);
        EXPECT_GT(Blackholed(), 0) << "the blackholed way was not dialled";
        // The blackholed way lost before it could time out: nothing is said of it.
        EXPECT_EQ(PlayerErrors(*joiner).find("kelmo: way"), std::string::npos) << PlayerErrors(*joiner);
        EXPECT_EQ(joiner->Quit(), 0);
        joiner.reset();
    }
}

}  // namespace
