// Meeting through the onion way, in two homes behind two routers that map nothing, over a private Tor network
// whose authorities and relays live on the test's internet: `kelmo --listen` in home 1 publishes an onion, the
// line it shows again joins from home 2 through tor alone, a game and a chat line cross, and no tor is left;
// a joiner whose bytes take seconds each way gets in while strangers keep the listener's public port busy.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e_support.h"
#include "fault_support.h"
#include "home_routers.h"
#include "hostile_peers.h"
#include "joining.h"
#include "slow_socks.h"
#include "tor_network.h"

namespace {

constexpr Point kListenerRest = {20, 120};
constexpr Point kJoinerRest = {220, 130};
constexpr unsigned kPort = 29671;              // the homes are the test's own: nobody else listens there
constexpr const char* kTorAt = "198.51.100.254";  // the internet's own address, where the network's tors listen
constexpr int kPlayersControl = 9350;          // the control port of a player's own tor in home 1

const bool kPipeIgnored = signal(SIGPIPE, SIG_IGN) != SIG_ERR;

using Clock = std::chrono::steady_clock;

long MillisecondsSince(Clock::time_point from) {
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - from).count());
}

size_t Count(const std::string& text, const std::string& piece) {
    size_t found = 0;
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++found;
    return found;
}

// The colour (1 red, 2 blue) of the pointer the player's latest frame draws at p; 0 for none.
int PointerAt(const Player& player, Point p) {
    return PointerPlayerAt(player.Latest(), p);
}

class OnionJoin : public ::testing::Test {
protected:
    virtual bool WithTorNetwork() const { return true; }
    void SetUp() override {
        std::string why = HomeRouters::WhyNot(RouterOne::Bare);
        if (!why.empty()) GTEST_SKIP() << why;
        if (std::system("command -v tor >/dev/null 2>&1 && command -v tor-gencert >/dev/null 2>&1") != 0)
            GTEST_SKIP() << "needs tor and tor-gencert (apt install tor)";
        bed = std::make_unique<HomeRouters>(RouterOne::Bare);
        ASSERT_TRUE(bed->Up()) << bed->Problem();
        if (WithTorNetwork()) {
            ASSERT_TRUE(TorNetworkStart(network, bed->Namespace(Place::Internet), kTorAt)) << network.problem;
        }
    }
    void TearDown() override {
        joiner.reset();
        listener.reset();
        if (playersTor > 0) {
            kill(playersTor, SIGTERM);
            WaitGame(playersTor, 5);
        }
        if (HasFailure() && !network.dir.empty()) {
            network.problem = "a test failed";  // its logs are kept to read
            std::printf("the private Tor network's logs are kept in %s\n", network.dir.c_str());
        }
        TorNetworkStop(network);
        bed.reset();
    }
    // A player whose program runs in place as a player types it, `kelmo` and these words, its tor's data under
    // its own runtime directory.
    void StartIn(Place place, std::unique_ptr<Player>& player, const std::vector<std::string>& words,
                 std::vector<std::string> environment) {
        InNamespace in(bed->Namespace(place));
        ASSERT_TRUE(in.entered()) << bed->Namespace(place);
        player = std::make_unique<Player>();
        player->arguments = words;
        const std::string runtime = player->dir.File("runtime");
        mkdir(runtime.c_str(), 0700);
        environment.push_back("XDG_RUNTIME_DIR=" + runtime);
        if (WithTorNetwork()) environment.push_back("KELMO_TOR_LINES=" + network.linesFile);
        player->Start("", environment);
    }
    void Listen(const std::vector<std::string>& environment) {
        std::vector<std::string> env = environment;
        env.insert(env.end(), {"KELMO_ROUTER=on", "KELMO_ONION=on"});
        ASSERT_NO_FATAL_FAILURE(StartIn(Place::Home1, listener, {"--listen", std::to_string(kPort)}, env));
        listener->Say(kListenerRest, 0);
    }
    // Both have taken their roles: each draws its own pointer in a colour of its own and the other's in the other's.
    bool RolesSettled() {
        const int own = PointerAt(*listener, kListenerRest), other = PointerAt(*joiner, kJoinerRest);
        return own && other && own != other && PointerAt(*listener, kJoinerRest) == other &&
               PointerAt(*joiner, kListenerRest) == own;
    }
    // Both click the cell, so whichever has the turn moves; done once both boards show that many marks' worth
    // of pixels, agree, and the mark has stopped growing. Gives the marks' pixels then.
    int MoveCrosses(Point cell, int markPixelsAtLeast) {
        const std::vector<Point> pointers = {kListenerRest, kJoinerRest};
        const auto click = [&] {
            for (Player* player : {listener.get(), joiner.get()}) player->Say(cell, 1);
            for (Player* player : {listener.get(), joiner.get()}) player->Say(cell, 0);
            listener->Say(kListenerRest, 0);
            joiner->Say(kJoinerRest, 0);
        };
        // One click does: a slow line's asking is no restart (game/roles.h), so settled roles stay settled.
        click();
        int marks = -1, theirs = -1;
        auto changed = Clock::now();
        const bool shown = WaitUntil(
            [&] {
                const IndexedImage a = listener->Latest(), b = joiner->Latest();
                const int now = BoardDifference(a, EmptyBoard(), pointers);
                theirs = BoardDifference(b, EmptyBoard(), pointers);
                if (now != marks) changed = Clock::now();
                marks = now;
                return MillisecondsSince(changed) >= 400 && now >= markPixelsAtLeast && BoardDifference(a, b, pointers) == 0;
            },
            20);
        EXPECT_TRUE(shown) << "the move did not show on both screens: mark pixels " << marks << " on the listener's, "
                           << theirs << " on the joiner's";
        return shown ? marks : -1;
    }
    // The median of five crossings of the listener's pointer to the joiner's screen, in ms, as the test sees
    // them (frames read every 20 ms); -1 when one did not cross within 10 s.
    long PointerCrossing() {
        std::vector<long> crossings;
        for (int i = 0; i < 5; ++i) {
            const Point to = {kListenerRest.x + 10 * (i + 1), kListenerRest.y};
            const auto moved = Clock::now();
            listener->Say(to, 0);
            if (!WaitUntil([&] { return PointerAt(*joiner, to) != 0; }, 10)) return -1;
            crossings.push_back(MillisecondsSince(moved));
        }
        listener->Say(kListenerRest, 0);
        std::sort(crossings.begin(), crossings.end());
        return crossings[2];
    }
    // The connections home 1 holds on a port, one a line ("peer" address and port).
    std::string PeersOn(const std::string& port) {
        return bed->Run(Place::Home1, "ss -Htn state established sport = :" + port + " | awk \"{print \\$4}\"");
    }
    // The loopback port the listener listens on besides its own, where its tor brings the onion's joiners;
    // "" for none.
    std::string OnionPort() {
        std::istringstream listening(bed->Run(Place::Home1, "ss -Hltnp | grep \"pid=" + std::to_string(listener->pid) +
                                                               ",\" | awk \"{print \\$4}\""));
        for (std::string at; std::getline(listening, at);)
            if (at.rfind("127.0.0.1:", 0) == 0 && at != "127.0.0.1:" + std::to_string(kPort)) return at.substr(10);
        return "";
    }

    std::unique_ptr<HomeRouters> bed;
    TorNetwork network;
    int playersTor = -1;
    std::unique_ptr<Player> listener, joiner;
};

// Which side runs tor how: both a tor of the program's own, or the listener the player's tor (cookie
// authentication) through KELMO_TOR_CONTROL.
struct Tors {
    const char* name;
    bool listenersOwn;
};

class OnionJoinTors : public OnionJoin, public ::testing::WithParamInterface<Tors> {};

TEST_P(OnionJoinTors, TheListenersSecondLineJoinsFromTheOtherHomeThroughTheOnionAloneAndNoTorOfOursOutlivesIt) {
    std::vector<std::string> listenerEnv;
    if (GetParam().listenersOwn) {
        TorNetwork home = network;
        home.ns = bed->Namespace(Place::Home1);
        int control = kPlayersControl;
        playersTor = TorNetworkClient(home, bed->File("players-tor"), "SocksPort 127.0.0.1:" + std::to_string(control + 1) + "\n", control);
        ASSERT_GT(playersTor, 0);
        listenerEnv.push_back("KELMO_TOR_CONTROL=127.0.0.1:" + std::to_string(control));
    }
    // Router 1 counts what home 2 sends to home 1's own addresses on the game's port (and drops it, as it would).
    const std::string port = std::to_string(kPort);
    ASSERT_EQ(bed->Run(Place::Router1, "nft \"add table inet kelmo_onion; add chain inet kelmo_onion forward "
                                       "{ type filter hook forward priority -10; }; add rule inet kelmo_onion forward ip6 daddr " +
                                           std::string(home_routers::kHome1Six) + " tcp dport " + port + " counter drop\""),
              "");
    const auto listened = Clock::now();
    ASSERT_NO_FATAL_FAILURE(Listen(listenerEnv));
    ASSERT_TRUE(WaitUntil([&] { return PlayerErrors(*listener).find("The onion way is ready") != std::string::npos; }, 150))
        << PlayerErrors(*listener);
    const long readyMs = MillisecondsSince(listened);
    const std::string errors = PlayerErrors(*listener);
    EXPECT_EQ(Count(errors, "kelmo: no door in the router: no router answered"), 1u) << errors;
    EXPECT_NE(errors.find("kelmo: tor: "), std::string::npos) << "the progress is said: " << errors;
    EXPECT_EQ(Count(errors, "KELMO_INVITATION='"), 2u) << errors;
    const std::string shown = ShownInvitation(*listener);
    const std::vector<Way> ways = WaysOf(shown);
    ASSERT_FALSE(ways.empty()) << shown;
    EXPECT_EQ(ways.back().kind, WayKind::Onion) << shown;
    EXPECT_EQ(ways.back().port, kPort);
    for (const Way& way : ways) EXPECT_NE(way.kind, WayKind::Mapped) << way.host;
    // Every other way the line carries is closed to home 2: the internet has no route to home 1's LAN, and
    // router 1 lets nothing in to home 1's IPv6 address.
    EXPECT_NE(bed->Run(Place::Internet, std::string("ip route get ") + home_routers::kHome1).find("unreachable"),
              std::string::npos);
    EXPECT_EQ(bed->Run(Place::Home2, std::string(KELMO_ROUTER_DOOR_PROBE) + " dial " + home_routers::kHome1Six + " " + port),
              "no answer\n");

    const auto joined = Clock::now();
    ASSERT_NO_FATAL_FAILURE(StartIn(Place::Home2, joiner, {"--join"}, {"KELMO_INVITATION=" + shown, "KELMO_ONION=on"}));
    joiner->Say(kJoinerRest, 0);
    // Settled for good: equal tokens are drawn anew, and a role seen in the meantime may still turn over.
    long settledMs = -1;
    auto since = Clock::now();
    ASSERT_TRUE(WaitUntil(
        [&] {
            if (!RolesSettled()) {
                settledMs = -1;
                return false;
            }
            if (settledMs < 0) {
                settledMs = MillisecondsSince(joined);
                since = Clock::now();
            }
            return MillisecondsSince(since) >= 1500;
        },
        150))
        << PlayerErrors(*listener) << PlayerErrors(*joiner);
    const int onePixels = MoveCrosses(CellPoint(0, 0), 100);
    ASSERT_GT(onePixels, 0);
    const long firstMoveMs = MillisecondsSince(joined);
    // The turn passed: the other player moves now, and that move crosses back.
    ASSERT_GT(MoveCrosses(CellPoint(2, 2), onePixels + 100), 0);

    // A pointer's crossing, loosely bounded: tor adds some, nothing holds it up for long.
    const long crossing = PointerCrossing();
    ASSERT_GT(crossing, 0) << "the pointer did not cross";
    EXPECT_LT(crossing, 2000) << "a pointer's median crossing through the onion";

    const std::string line = "through the onion";
    joiner->Type(TypeLine(line));
    EXPECT_TRUE(WaitUntil([&] { return ShowsTextInEitherColour(listener->Latest(), 0, line); })) << "the chat line did not cross";

    // Through the onion alone: the listener's one connection comes from its tor on loopback, to the onion's own
    // port, and what home 2 tried of home 1's own address went nowhere.
    const std::string onionPort = OnionPort();
    ASSERT_FALSE(onionPort.empty());
    const std::string peers = PeersOn(onionPort);
    EXPECT_EQ(Count(peers, "\n"), 1u) << peers;
    EXPECT_NE(peers.find("127.0.0.1"), std::string::npos) << peers;
    EXPECT_EQ(PeersOn(port), "");
    const std::string counted = bed->Run(Place::Router1, "nft list chain inet kelmo_onion forward");
    EXPECT_NE(counted.find("counter packets"), std::string::npos) << counted;
    EXPECT_EQ(PlayerErrors(*joiner).find("(the onion way, through tor)"), std::string::npos) << PlayerErrors(*joiner);

    ReportFigure("onion join: --listen to the line with the onion, ms", std::to_string(readyMs));
    ReportFigure("onion join: --join to the roles settled, ms", std::to_string(settledMs));
    ReportFigure("onion join: --join to the first move on both screens, ms", std::to_string(firstMoveMs));
    ReportFigure("onion join: a pointer's median crossing, ms (frames polled every 20 ms)", std::to_string(crossing));

    const std::string listenersDir = listener->dir.File("runtime"), joinersDir = joiner->dir.File("runtime");
    EXPECT_EQ(joiner->Quit(), 0);
    EXPECT_EQ(listener->Quit(), 0);
    EXPECT_TRUE(WaitUntil([&] { return !TorRunsNaming(listenersDir) && !TorRunsNaming(joinersDir); }, 10))
        << "a tor of the program's own outlived it";
    if (GetParam().listenersOwn) {
        EXPECT_EQ(waitpid(playersTor, nullptr, WNOHANG), 0) << "the player's tor is not ours to stop";
    }
}

INSTANTIATE_TEST_SUITE_P(OnionJoin, OnionJoinTors,
                         ::testing::Values(Tors{"TorsOfTheirOwn", false}, Tors{"ThePlayersTorForTheListener", true}),
                         [](const ::testing::TestParamInfo<Tors>& info) { return std::string(info.param.name); });

// A joiner whose every byte takes 2.5 s to its tor and as long back (its SOCKS port behind a slow line), so
// the listener's tor brings a connection that stays silent for seconds, while 30 connections a second that
// never say a word come to the listener's public port from its own home: the joiner gets in and plays.
TEST_F(OnionJoin, AJoinerWhoseBytesTakeSecondsGetsInBesideThirtySilentConnectionsASecond) {
    constexpr int kDelayMilliseconds = 2500;
    constexpr int kSilentPerSecond = 30;
    ASSERT_NO_FATAL_FAILURE(Listen({}));
    ASSERT_TRUE(WaitUntil([&] { return PlayerErrors(*listener).find("The onion way is ready") != std::string::npos; }, 150))
        << PlayerErrors(*listener);
    const std::string shown = ShownInvitation(*listener);
    ASSERT_FALSE(shown.empty());
    ASSERT_EQ(WaysOf(shown).back().kind, WayKind::Onion) << shown;

    TorNetwork home = network;
    home.ns = bed->Namespace(Place::Home2);
    int control = kPlayersControl;
    playersTor = TorNetworkClient(home, bed->File("joiners-tor"), "SocksPort 127.0.0.1:" + std::to_string(control + 1) + "\n", control);
    ASSERT_GT(playersTor, 0);
    std::unique_ptr<SlowSocks> slow;
    {
        InNamespace in(bed->Namespace(Place::Home2));
        ASSERT_TRUE(in.entered());
        slow = std::make_unique<SlowSocks>(static_cast<uint16_t>(control), static_cast<uint16_t>(control + 1), kDelayMilliseconds);
    }
    ASSERT_NE(slow->ControlPort(), 0);
    std::unique_ptr<SilentDials> strangers;
    {
        InNamespace in(bed->Namespace(Place::Home1));
        ASSERT_TRUE(in.entered());
        strangers = std::make_unique<SilentDials>(static_cast<uint16_t>(kPort), kSilentPerSecond);
    }
    std::this_thread::sleep_for(std::chrono::seconds(2));  // the strangers fill the public port's slots

    const auto joined = Clock::now();
    ASSERT_NO_FATAL_FAILURE(StartIn(Place::Home2, joiner, {"--join"},
                                    {"KELMO_INVITATION=" + shown, "KELMO_ONION=on",
                                     "KELMO_TOR_CONTROL=127.0.0.1:" + std::to_string(slow->ControlPort())}));
    joiner->Say(kJoinerRest, 0);
    const bool settled = WaitUntil([&] { return RolesSettled(); }, 150);
    const long settledMs = MillisecondsSince(joined);
    const long dialled = strangers->Dialled();
    const double seconds = MillisecondsSince(joined) / 1000.0 + 2;
    EXPECT_TRUE(settled) << PlayerErrors(*listener) << PlayerErrors(*joiner);
    EXPECT_GT(slow->Connections(), 0) << "the joiner reached its tor by the slow line";
    EXPECT_GT(slow->Carried(), 0);
    EXPECT_GE(dialled, static_cast<long>(seconds * kSilentPerSecond * 0.8)) << "the strangers kept dialling";
    if (settled) {
        // It plays on while the strangers go on: the listener's pointer moved crosses the slow line.
        const Point to = {kListenerRest.x + 40, kListenerRest.y};
        listener->Say(to, 0);
        EXPECT_TRUE(WaitUntil([&] { return PointerAt(*joiner, to) != 0; }, 20)) << "the listener's pointer did not cross";
        EXPECT_NE(PointerAt(*listener, kJoinerRest), 0) << "the joiner lost its place";
    }
    strangers.reset();
    ReportFigure("onion join, 2.5 s each way beside 30 silent connections a second: --join to the roles settled, ms",
                 (settled ? std::to_string(settledMs) : "never") + " (" + std::to_string(dialled) +
                     " silent connections dialled meanwhile)");
    EXPECT_EQ(joiner->Quit(), 0);
    EXPECT_EQ(listener->Quit(), 0);
}

class OnionJoinNoTor : public OnionJoin {
    bool WithTorNetwork() const override { return false; }
};

// No tor on the listener's PATH: its line says how to get one, and its other ways still join from home 1.
TEST_F(OnionJoinNoTor, TheListenerSaysHowToGetTorAndItsOtherWaysStillJoin) {
    ASSERT_NO_FATAL_FAILURE(Listen({"PATH=/nonexistent"}));
    ASSERT_TRUE(WaitUntil([&] { return PlayerErrors(*listener).find("kelmo: tor: not installed") != std::string::npos; }, 20))
        << PlayerErrors(*listener);
    const std::string errors = PlayerErrors(*listener);
    EXPECT_EQ(Count(errors, "kelmo: tor: not installed (apt install tor)\n"), 1u) << errors;
    const std::string shown = ShownInvitation(*listener);
    ASSERT_FALSE(shown.empty()) << errors;
    for (const Way& way : WaysOf(shown)) EXPECT_NE(way.kind, WayKind::Onion) << way.host;

    ASSERT_NO_FATAL_FAILURE(StartIn(Place::Home1, joiner, {"--join"}, {"KELMO_INVITATION=" + shown}));
    EXPECT_TRUE(Plays(*listener, *joiner, kListenerRest, kJoinerRest)) << PlayerErrors(*listener) << PlayerErrors(*joiner);
    // The same measure as through the onion, on the home's own network, to set that one beside.
    ReportFigure("the LAN way: a pointer's median crossing, ms (frames polled every 20 ms)", std::to_string(PointerCrossing()));
    EXPECT_EQ(joiner->Quit(), 0);
    EXPECT_EQ(listener->Quit(), 0);
}

}  // namespace
