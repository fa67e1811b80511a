// The router's door in homes of the test's own: a real miniupnpd maps, renews and removes; routers that
// answer nothing, garbage or lies leave nothing open and are told in one line, within the time budget.
#include "e2e_support.h"
#include "home_routers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

namespace {

// What the probe printed for its door, read off its one line.
struct Door {
    // Stays -1 when no line was found. That is still below kOpenBoundMs, so a time check alone
    // doesn't prove the probe reported; the checks on opened, host or said do.
    long ms = -1;
    bool opened = false;
    bool reachable = false;
    // host holds the public address the probe lists, or "-" when it lists none. An empty host
    // means the field was missing from the output.
    std::string host, said;
    unsigned port = 0;
};

// Looks for the name with a space before it, so that a longer name with the same ending can't
// match, and otherwise accepts it at the very start of the line. In "ms=12 opened=1", ms is found
// by the second way and opened by the first. A missing field gives "".
std::string Field(const std::string& line, const std::string& name) {
    size_t at = line.find(" " + name + "=");
    if (at == std::string::npos && line.compare(0, name.size() + 1, name + "=") == 0) at = 0;
    else if (at == std::string::npos) return "";
    else ++at;
    at += name.size() + 1;
    // said is free text with spaces, so it runs to the end of the line and has to be the last
    // field; the others end at the next space. With no end found, the huge count is cut by substr
    // to what is left.
    return name == "said" ? line.substr(at, line.find('\n', at) - at) : line.substr(at, line.find_first_of(" \n", at) - at);
}

// Reads the first line from "ms=" on, so what the probe prints later, such as its "closed" line,
// doesn't disturb it. Without "ms=" the default Door comes back, which reads as not opened.
Door ReadDoor(const std::string& output) {
    Door d;
    size_t at = output.find("ms=");
    if (at == std::string::npos) return d;
    std::string line = output.substr(at, output.find('\n', at) - at);
    d.ms = std::atol(Field(line, "ms").c_str());
    d.opened = Field(line, "opened") == "1";
    d.reachable = Field(line, "reachable") == "1";
    d.host = Field(line, "host");
    d.port = static_cast<unsigned>(std::atoi(Field(line, "port").c_str()));
    d.said = Field(line, "said");
    return d;
}

// Compared with the time the probe itself reports, so starting the process and waiting for its
// output don't count.
constexpr long kOpenBoundMs = 5300;  // the door's 5 s in all, and a little for a loaded machine

class RouterDoorBed : public HomeRoutersTest {
protected:

    // A listener in home 1 on port that asks for its door; its line once it has one.
    Started Listen(unsigned port, Door& door, unsigned lease = 0) {
        // A lease of 0 leaves the argument out, and the probe then uses its own default.
        std::vector<std::string> arguments = {KELMO_ROUTER_DOOR_PROBE, "open", std::to_string(port)};
        if (lease) arguments.push_back(std::to_string(lease));
        Started probe = bed->Start(Place::Home1, arguments, true);
        // EXPECT and not ASSERT, because googletest's ASSERT macros only work in functions that
        // return void. After a failure the door is still filled from whatever was printed.
        EXPECT_TRUE(bed->WaitForOutput(probe, "said=", 10)) << bed->Output(probe);
        door = ReadDoor(bed->Output(probe));
        return probe;
    }
    std::string DialFromHome2(const char* host, unsigned port) {
        return bed->Run(Place::Home2, std::string(KELMO_ROUTER_DOOR_PROBE) + " dial " + host + " " + std::to_string(port));
    }
    // The rule as Forwards() lists it, public port first: Forward(5001, 7000) is public 5001 led
    // to port 7000 in home 1. upnpc takes the same two ports the other way round.
    std::string Forward(unsigned publicPort, unsigned localPort) const {
        return "dport " + std::to_string(publicPort) + " dnat ip to " + home_routers::kHome1 + ":" +
               std::to_string(localPort);
    }
};

TEST_F(RouterDoorBed, MapsThePortAFriendInTheOtherHomeDialsInAndClosingRemovesIt) {
    // The router itself turns the caller away: nothing is forwarded yet.
    EXPECT_EQ(DialFromHome2(home_routers::kRouter1Public, 5000), "refused\n");
    Door door;
    Started probe = Listen(5000, door);
    EXPECT_TRUE(door.opened) << door.said;
    EXPECT_TRUE(door.reachable);
    EXPECT_EQ(door.host, home_routers::kRouter1Public);
    EXPECT_EQ(door.port, 5000u);
    EXPECT_NE(door.said.find("UPnP"), std::string::npos) << door.said;
    EXPECT_LT(door.ms, kOpenBoundMs);
    EXPECT_NE(bed->Forwards().find(Forward(5000, 5000)), std::string::npos) << bed->Forwards();
    // The greeting names the listener's local port, which proves who answered even where the
    // public port differs.
    EXPECT_EQ(DialFromHome2(home_routers::kRouter1Public, 5000), "hello 5000\n");

    EXPECT_EQ(bed->Stop(probe, 0), 0);
    std::string closed = bed->Output(probe);
    size_t at = closed.find("closed ");
    ASSERT_NE(at, std::string::npos) << closed;
    // The number starts 7 characters on, the length of "closed ": "closed 42" gives 42 ms.
    EXPECT_LT(std::atol(closed.c_str() + at + 7), 2100) << "closing takes its bounded time";
    // Compared with the whole list, so a leftover forward of any kind fails here.
    EXPECT_EQ(bed->Forwards(), "");
    EXPECT_EQ(DialFromHome2(home_routers::kRouter1Public, 5000), "refused\n");
}

TEST_F(RouterDoorBed, TheRoutersIpv6FirewallGetsAPinholeThatGoesWithTheDoor) {
    // The caller dials home 1's own IPv6 address, since nothing is translated here. The filtered
    // port gives "no answer", where the router's unmapped IPv4 port gives "refused".
    EXPECT_EQ(DialFromHome2(home_routers::kHome1Six, 5007), "no answer\n") << "the firewall lets in the unasked";
    Door door;
    Started probe = Listen(5007, door);
    ASSERT_TRUE(door.opened) << door.said;
    EXPECT_NE(door.said.find(std::string("lets in [") + home_routers::kHome1Six + "]:5007"), std::string::npos)
        << door.said;
    EXPECT_LT(door.ms, kOpenBoundMs);
    EXPECT_EQ(bed->Pinholes(), std::string("dport 5007 to ") + home_routers::kHome1Six + "\n");
    EXPECT_EQ(DialFromHome2(home_routers::kHome1Six, 5007), "hello 5007\n");
    bed->Stop(probe, 0);
    EXPECT_EQ(bed->Pinholes(), "");
    EXPECT_EQ(DialFromHome2(home_routers::kHome1Six, 5007), "no answer\n");
}

TEST_F(RouterDoorBed, ARouterThatFreezesWhileTheDoorIsOpenDoesNotHoldUpTheClose) {
    Door door;
    Started probe = Listen(5008, door);
    ASSERT_TRUE(door.opened) << door.said;
    // It still takes connections (the kernel does) but answers none of them.
    bed->Run(Place::Router1, "kill -STOP $(cat " + bed->File("miniupnpd.pid") + ")");
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(bed->Stop(probe, 0, 10), 0);
    auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    EXPECT_LT(took.count(), 3000) << bed->Output(probe);
    std::string closed = bed->Output(probe);
    size_t at = closed.find("closed ");
    ASSERT_NE(at, std::string::npos) << closed;
    long closing = std::atol(closed.c_str() + at + 7);
    // The removal's helper is waited for up to its 1.3 s, then killed.
    EXPECT_GE(closing, 1200) << "the frozen router's removal was waited for, up to its bound";
    EXPECT_LT(closing, 2100);
    bed->Run(Place::Router1, "kill -CONT $(cat " + bed->File("miniupnpd.pid") + ")");
}

TEST_F(RouterDoorBed, ASecondCopyMapsAnotherPortAndOneTakenByAnotherDeviceIsPassedOver) {
    // Another device of the home holds public port 5001 already.
    std::string upnpc = bed->Run(Place::Home1, "upnpc -i -e other -a 10.0.1.2 7000 5001 TCP 300");
    ASSERT_NE(bed->Forwards().find(Forward(5001, 7000)), std::string::npos) << upnpc;

    Door first, second;
    Started one = Listen(5000, first);
    // The first probe must still be running here. It holds public 5000 and the other mapping holds
    // 5001, so the second has to settle on a third port, which the test reads from its line and
    // doesn't presume.
    Started two = Listen(5001, second);
    ASSERT_TRUE(first.opened) << first.said;
    ASSERT_TRUE(second.opened) << second.said;
    EXPECT_EQ(first.port, 5000u);
    EXPECT_NE(second.port, 5000u);
    EXPECT_NE(second.port, 5001u) << "the other device's mapping was taken over";
    EXPECT_NE(bed->Forwards().find(Forward(5001, 7000)), std::string::npos);
    EXPECT_EQ(DialFromHome2(home_routers::kRouter1Public, first.port), "hello 5000\n");
    EXPECT_EQ(DialFromHome2(home_routers::kRouter1Public, second.port), "hello 5001\n");

    bed->Stop(two, 0);
    bed->Stop(one, 0);
    EXPECT_EQ(bed->Forwards(), Forward(5001, 7000) + "\n") << "ours went, the other device's stayed";
}

TEST_F(RouterDoorBed, AMappingOfOursThatAKilledRunLeftGoesAtTheNextStartAndAnotherCopysStays) {
    // A run on port 5009 killed while it held public 6009; another copy on 5010 holds 6010 now.
    bed->Run(Place::Home1, "upnpc -i -e kelmo -a 10.0.1.2 5009 6009 TCP 300");
    bed->Run(Place::Home1, "upnpc -i -e kelmo -a 10.0.1.2 5010 6010 TCP 300");
    ASSERT_NE(bed->Forwards().find(Forward(6009, 5009)), std::string::npos) << bed->Forwards();
    Door door;
    Started probe = Listen(5009, door);
    ASSERT_TRUE(door.opened) << door.said;
    EXPECT_EQ(door.port, 5009u);
    EXPECT_EQ(bed->Forwards(), Forward(6010, 5010) + "\n" + Forward(5009, 5009) + "\n");
    bed->Stop(probe, 0);
    EXPECT_EQ(bed->Forwards(), Forward(6010, 5010) + "\n");
}

TEST_F(RouterDoorBed, TheLeaseIsRenewedWhileHeldAndLapsesOnceTheHolderIsKilled) {
    Door door;
    Started probe = Listen(5003, door, 4);
    ASSERT_TRUE(door.opened) << door.said;
    // Past the 4 s lease: renewed at half-time, the mapping holds.
    std::this_thread::sleep_for(std::chrono::seconds(6));
    EXPECT_NE(bed->Forwards().find(Forward(5003, 5003)), std::string::npos);
    // SIGKILL can't be caught, so the probe gets no chance to remove its mapping, unlike with
    // Stop(probe, 0).
    bed->Stop(probe, SIGKILL);
    // Checked straight after the kill: with renewal at half of 4 s, about 2 s of the lease should
    // be left at least.
    EXPECT_NE(bed->Forwards().find(Forward(5003, 5003)), std::string::npos) << "nobody removed it";
    EXPECT_TRUE(WaitUntil([&] { return bed->Forwards().empty(); }, 8)) << bed->Forwards();
}

// Only the router of home 1 changes. googletest doesn't rerun a base fixture's tests for a derived
// one, so the tests above stay with their own router.
class RouterDoorNatPmp : public RouterDoorBed {
    RouterOne First() const override { return RouterOne::MiniupnpdNatPmp; }
};

TEST_F(RouterDoorNatPmp, ARouterWithUpnpOffMapsThroughNatPmp) {
    Door door;
    Started probe = Listen(5004, door);
    EXPECT_TRUE(door.opened) << door.said;
    EXPECT_TRUE(door.reachable);
    EXPECT_EQ(door.host, home_routers::kRouter1Public);
    EXPECT_NE(door.said.find("NAT-PMP"), std::string::npos) << door.said;
    EXPECT_LT(door.ms, kOpenBoundMs);
    // Dials the port the door reported, as a NAT-PMP router may grant another than the one asked
    // for.
    EXPECT_EQ(DialFromHome2(home_routers::kRouter1Public, door.port), "hello 5004\n");
    bed->Stop(probe, 0);
    EXPECT_EQ(bed->Forwards(), "");
}

class RouterDoorBare : public RouterDoorBed {
    RouterOne First() const override { return RouterOne::Bare; }
};

TEST_F(RouterDoorBare, NoRouterAnsweringIsSaidWithinTheBudget) {
    Door door;
    Started probe = Listen(5005, door);
    EXPECT_FALSE(door.opened);
    EXPECT_FALSE(door.reachable);
    EXPECT_EQ(door.host, "-");
    EXPECT_NE(door.said.find("no router answered"), std::string::npos) << door.said;
    EXPECT_LT(door.ms, kOpenBoundMs);
    EXPECT_EQ(bed->Stop(probe, 0), 0);
}

// A router that answers badly, what the door's line says of it, and what the fake must have seen.
struct Liar {
    // Becomes the end of the test's name, so it must be unique and made of letters, digits or
    // underscores.
    const char* name;
    const char* way;         // upnp or natpmp
    const char* mode;        // router_fakes' mode
    const char* said;        // a piece of the door's line
    const char* fakeSaw;     // a piece of the fake's log, "" for none
};

// Built on the bare router, so that the fake is the one to answer on its LAN address.
class RouterDoorLiars : public RouterDoorBare, public ::testing::WithParamInterface<Liar> {};

TEST_P(RouterDoorLiars, OpenNothingAndSayWhyWithinTheBudget) {
    const Liar& liar = GetParam();
    Started fake = bed->Start(Place::Router1, {KELMO_ROUTER_FAKES, liar.way, home_routers::kRouter1Lan, liar.mode});
    // The fake has to be ready before the probe asks, or the door would report that no router
    // answered and not the lie under test.
    ASSERT_TRUE(bed->WaitForOutput(fake, "ready", 5)) << bed->Output(fake);
    Door door;
    Started probe = Listen(5006, door);
    EXPECT_FALSE(door.opened) << door.said;
    EXPECT_FALSE(door.reachable);
    EXPECT_EQ(door.host, "-") << "an address nobody confirmed is listed";
    EXPECT_NE(door.said.find(liar.said), std::string::npos) << door.said;
    // Position 0 means the line begins with these words; a line without them gives npos and fails
    // too.
    EXPECT_EQ(door.said.find("no door in the router: "), 0u) << door.said;
    EXPECT_LT(door.ms, kOpenBoundMs);
    EXPECT_EQ(bed->Stop(probe, 0), 0) << "a stuck router holds up the close or the exit";
    // Read after the probe has stopped, so requests it sent up to its exit can be in the log.
    EXPECT_NE(bed->Output(fake).find(liar.fakeSaw), std::string::npos) << bed->Output(fake);
}

// In NAT-PMP, op 0 asks for the public address and op 2 maps a TCP port. A removal is op 2 again
// with a lifetime of 0, so it shows in the log as another op 2. The silent router only sees op 0
// repeated, as the exchange gets no further.
INSTANTIATE_TEST_SUITE_P(Routers, RouterDoorLiars, ::testing::Values(
    Liar{"UpnpGarbage", "upnp", "garbage", "UPnP", "description"},
    Liar{"UpnpPrivateAddress", "upnp", "private", "10.20.30.40 is itself private: the provider's NAT", ""},
    // It says it mapped, lists nothing, and is told to remove what it claimed.
    Liar{"UpnpUnlisted", "upnp", "unlisted", "lists no such mapping", "action DeletePortMapping"},
    Liar{"UpnpRefuses", "upnp", "refuses", "refused to forward a port (error 606)", ""},
    Liar{"UpnpSilent", "upnp", "silent", "did not answer within 3 s", "held"},
    Liar{"NatPmpGarbage", "natpmp", "garbage", "NAT-PMP router answered nonsense", ""},
    Liar{"NatPmpSharedAddress", "natpmp", "private", "100.64.1.2 is itself in the provider's shared range", ""},
    Liar{"NatPmpRefuses", "natpmp", "refuses", "refused to forward a port (code 2)", ""},
    Liar{"NatPmpLiar", "natpmp", "liar", "makes no sense", "natpmp op 2\nnatpmp op 2"},
    // Asked and asked again (libnatpmp's retries), it never answers: the budget ends it.
    Liar{"NatPmpSilent", "natpmp", "silent", "no router answered", "natpmp op 0\nnatpmp op 0"}),
    [](const ::testing::TestParamInfo<Liar>& info) { return std::string(info.param.name); });

}  // namespace
