// Meeting through the router's door, in two homes behind two routers of the test's own: `kelmo --listen`
// in home 1 maps its port on a real miniupnpd, the line it shows joins from home 2 through the router's
// public address alone, and the mapping goes with the listener; a router that maps nothing is said.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "home_routers.h"
#include "joining.h"

namespace {

constexpr Point kListenerRest = {20, 120};
constexpr Point kJoinerRest = {220, 130};
constexpr unsigned kPort = 29670;  // the homes are the test's own: nobody else listens there

const bool kPipeIgnored = signal(SIGPIPE, SIG_IGN) != SIG_ERR;

// The lines of text that hold piece.
std::vector<std::string> LinesWith(const std::string& text, const std::string& piece) {
    std::vector<std::string> found;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
        if (line.find(piece) != std::string::npos) found.push_back(line);
    return found;
}

class MappedJoin : public HomeRoutersTest {
protected:
    void TearDown() override {
        joiner.reset();
        listener.reset();
        HomeRoutersTest::TearDown();
    }
    // A player whose program runs in place, started as a player types it: `kelmo` and these words.
    void StartIn(Place place, std::unique_ptr<Player>& player, const std::vector<std::string>& words,
                 const std::vector<std::string>& environment) {
        StartInNamespace(bed->Namespace(place), player, words, environment);
    }
    void Listen() {
        ASSERT_NO_FATAL_FAILURE(StartIn(Place::Home1, listener, {"--listen", std::to_string(kPort)},
                                        {"KELMO_ROUTER=on", "KELMO_ONION=off"}));
        listener->Say(kListenerRest, 0);
    }
    // The invitation the listener showed, once it has, within seconds.
    std::string Shown(int seconds = 20) {
        std::string shown;
        EXPECT_TRUE(WaitUntil([&] { return !(shown = ShownInvitation(*listener)).empty(); }, seconds))
            << PlayerErrors(*listener);
        return shown;
    }
    // Router 1 drops what home 2 sends to home 1's own IPv6 address (the door's pinhole would let it in), and
    // counts what comes in through a mapping: only the router's public address can carry the game.
    void OnlyTheMappingCarries() {
        const std::string port = std::to_string(kPort);
        ASSERT_EQ(bed->Run(Place::Router1, "nft \"add table inet kelmo_mapped; add chain inet kelmo_mapped forward "
                                           "{ type filter hook forward priority -10; }; add rule inet kelmo_mapped forward ip6 daddr " +
                                               std::string(home_routers::kHome1Six) + " tcp dport " + port +
                                               " counter drop; add rule inet kelmo_mapped forward ip daddr " +
                                               home_routers::kHome1 + " tcp dport " + port + " ct status dnat counter\""),
                  "");
    }
    // The packets router 1's rule of that kind counted: "drop" on IPv6, "dnat" through the mapping.
    long Counted(const std::string& kind) {
        for (const std::string& line : LinesWith(bed->Run(Place::Router1, "nft list chain inet kelmo_mapped forward"), kind)) {
            const size_t at = line.find("packets ");
            if (at != std::string::npos) return std::atol(line.c_str() + at + 8);
        }
        return -1;
    }
    std::unique_ptr<Player> listener, joiner;
};

// How the listener ends: by Esc or a signal; the mapping is gone after each, and after SIGKILL it is left to
// its lease, which the router lists as no longer than the 120 s the program asks.
struct Ending {
    const char* name;
    int signal;  // 0 for Esc
};

class MappedJoinEnds : public MappedJoin, public ::testing::WithParamInterface<Ending> {};

TEST_P(MappedJoinEnds, TheListenersLineJoinsFromTheOtherHomeThroughTheMappingAloneAndTheMappingGoesWithIt) {
    ASSERT_NO_FATAL_FAILURE(OnlyTheMappingCarries());
    ASSERT_NO_FATAL_FAILURE(Listen());
    const std::string shown = Shown();
    ASSERT_FALSE(shown.empty());
    const std::vector<Way> ways = WaysOf(shown);
    ASSERT_GE(ways.size(), 1u) << shown;
    EXPECT_EQ(ways[0].kind, WayKind::Mapped) << shown;
    EXPECT_STREQ(ways[0].host, home_routers::kRouter1Public);
    const unsigned publicPort = ways[0].port;
    const std::string errors = PlayerErrors(*listener);
    EXPECT_EQ(LinesWith(errors, "kelmo: the router (").size(), 1u) << errors;
    EXPECT_NE(errors.find(std::string(home_routers::kRouter1Public) + ":" + std::to_string(publicPort) +
                          " to this machine's port " + std::to_string(kPort)),
              std::string::npos)
        << errors;
    const std::string forward = "dport " + std::to_string(publicPort) + " dnat ip to " + home_routers::kHome1 + ":" +
                                std::to_string(kPort);
    EXPECT_NE(bed->Forwards().find(forward), std::string::npos) << bed->Forwards();
    // The other ways the line carries cannot reach home 1 from home 2 here: the internet has no route to its
    // LAN, and its IPv6 address is dropped by router 1 above.
    EXPECT_NE(bed->Run(Place::Internet, std::string("ip route get ") + home_routers::kHome1).find("unreachable"),
              std::string::npos);
    EXPECT_EQ(bed->Run(Place::Home2, std::string(KELMO_ROUTER_DOOR_PROBE) + " dial " + home_routers::kHome1Six + " " +
                                         std::to_string(kPort)),
              "no answer\n");
    EXPECT_GT(Counted("drop"), 0) << "home 1's IPv6 way is open to home 2";

    ASSERT_NO_FATAL_FAILURE(StartIn(Place::Home2, joiner, {"--join"}, {"KELMO_INVITATION=" + shown, "KELMO_ONION=off"}));
    EXPECT_TRUE(Plays(*listener, *joiner, {40, 120}, {200, 130})) << PlayerErrors(*listener) << PlayerErrors(*joiner);
    EXPECT_GT(Counted("dnat"), 0) << "nothing came in through the mapping";
    EXPECT_EQ(LinesWith(PlayerErrors(*joiner), "kelmo: way 1,").size(), 0u) << PlayerErrors(*joiner);

    const Ending& ending = GetParam();
    if (!ending.signal) {
        EXPECT_EQ(listener->Quit(), 0);
    } else {
        kill(listener->pid, ending.signal);
        WaitGame(listener->pid, 20);
        listener->pid = -1;
    }
    if (ending.signal == SIGKILL) {
        // Nobody removed it: the router keeps it until its lease runs out.
        EXPECT_NE(bed->Forwards().find(forward), std::string::npos) << bed->Forwards();
        const std::string listed = bed->Run(Place::Home1, "upnpc -i -l");
        const std::vector<std::string> ours = LinesWith(listed, "->" + std::string(home_routers::kHome1) + ":" + std::to_string(kPort));
        ASSERT_EQ(ours.size(), 1u) << listed;
        const size_t at = ours[0].rfind(' ');
        const long left = std::atol(ours[0].c_str() + at + 1);
        EXPECT_GT(left, 0) << ours[0];
        EXPECT_LE(left, 120) << ours[0];
    } else {
        EXPECT_EQ(bed->Forwards(), "") << "the mapping outlived the listener";
        EXPECT_EQ(bed->Pinholes(), "") << "the pinhole outlived the listener";
        EXPECT_EQ(LinesWith(bed->Run(Place::Home1, "upnpc -i -l"), std::to_string(kPort)).size(), 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(MappedJoin, MappedJoinEnds,
                         ::testing::Values(Ending{"Esc", 0}, Ending{"SigTerm", SIGTERM}, Ending{"SigKill", SIGKILL}),
                         [](const ::testing::TestParamInfo<Ending>& info) { return std::string(info.param.name); });

class MappedJoinBare : public MappedJoin {
    RouterOne First() const override { return RouterOne::Bare; }
};

// A router that maps nothing: the listener says so in one line within the door's budget, lists no public
// address, and still listens: a joiner in its own home joins by the same line.
TEST_F(MappedJoinBare, NoDoorIsSaidInTimeAndTheGameStillStartsAtHome) {
    const auto started = std::chrono::steady_clock::now();
    ASSERT_NO_FATAL_FAILURE(Listen());
    ASSERT_TRUE(WaitUntil([&] { return !LinesWith(PlayerErrors(*listener), "no door in the router").empty(); }, 15))
        << PlayerErrors(*listener);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    EXPECT_LT(took.count(), 8000) << "the door's 5 s budget, and the program's start on a loaded machine";
    const std::vector<std::string> said = LinesWith(PlayerErrors(*listener), "no door in the router");
    ASSERT_EQ(said.size(), 1u);
    EXPECT_EQ(said[0], "kelmo: no door in the router: no router answered (UPnP, NAT-PMP)");
    const std::string shown = Shown(5);
    ASSERT_FALSE(shown.empty());
    for (const Way& way : WaysOf(shown)) EXPECT_NE(way.kind, WayKind::Mapped) << way.host;

    ASSERT_NO_FATAL_FAILURE(StartIn(Place::Home1, joiner, {"--join"}, {"KELMO_INVITATION=" + shown, "KELMO_ONION=off"}));
    EXPECT_TRUE(Plays(*listener, *joiner, kListenerRest, kJoinerRest)) << PlayerErrors(*listener) << PlayerErrors(*joiner);
    EXPECT_EQ(listener->Quit(), 0);
}

}  // namespace
