// Devices on the home network that answer the router's search with harm in mind: an answer without end, a
// flood of answers, a description on this machine's loopback, a lease for good. `kelmo --listen` in home 1
// keeps to a few MB, asks a few devices at most, plays with a joiner of its home meanwhile, ends promptly
// on SIGTERM and leaves no mapping behind.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e_support.h"
#include "fault_support.h"
#include "home_routers.h"
#include "joining.h"

namespace {

constexpr unsigned kPort = 29671;  // the homes are the test's own: nobody else listens there
constexpr const char* kSecret = "7K3M-Q9XA-2BFD-H4TR-WPQZ";
constexpr const char* kSecondDevice = "10.0.1.3";  // a second device on home 1's network, beside router 1
constexpr long kMemoryBound = 50L << 20;

const bool kPipeIgnored = signal(SIGPIPE, SIG_IGN) != SIG_ERR;

size_t Count(const std::string& text, const std::string& piece) {
    size_t n = 0;
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
    return n;
}

long StatusBytes(int pid, const char* field) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.compare(0, std::strlen(field), field) == 0) return std::atol(line.c_str() + std::strlen(field) + 1) * 1024;
    return 0;
}

// The resident memory of a process and of its children (any thread's), sampled until stopped; the most seen.
class MemoryWatch {
public:
    explicit MemoryWatch(int pid) : pid_(pid), thread_([this] { Watch(); }) {}
    ~MemoryWatch() { Stop(); }
    long Stop() {
        if (thread_.joinable()) {
            most_ = std::max(most_.load(), StatusBytes(pid_, "VmHWM:"));
            stop_ = true;
            thread_.join();
        }
        return most_;
    }

private:
    void Watch() {
        while (!stop_) {
            long sum = StatusBytes(pid_, "VmRSS:");
            const std::string tasks = "/proc/" + std::to_string(pid_) + "/task";
            if (DIR* d = opendir(tasks.c_str())) {
                while (dirent* e = readdir(d)) {
                    if (e->d_name[0] == '.') continue;
                    std::ifstream children(tasks + "/" + e->d_name + "/children");
                    for (int child; children >> child;) sum += StatusBytes(child, "VmRSS:");
                }
                closedir(d);
            }
            most_ = std::max(most_.load(), sum);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    int pid_;
    std::atomic<bool> stop_{false};
    std::atomic<long> most_{0};
    std::thread thread_;
};

// The router door's helpers running in a namespace of the bed.
size_t HelpersIn(const HomeRouters& bed, Place place) {
    std::istringstream pids(bed.Run(place, "ip netns pids " + bed.Namespace(place)));
    size_t helpers = 0;
    for (int pid; pids >> pid;) {
        std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline");
        std::string line((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (line.find("--router-door-helper") != std::string::npos) ++helpers;
    }
    return helpers;
}

// One row: what the devices on home 1's network do, and what the listener makes of it.
struct Devices {
    const char* name;
    const char* mode;          // router_fakes' mode of the first device, on router 1's address
    int delayMs;               // how late it answers the search
    const char* honestDelay;   // a second device, an honest gateway, and how late it answers; null for none
    bool opens;                // the door opens (through the honest gateway, or the first device)
    const char* said;          // a piece of the door's line
    bool natPmp = false;       // router 1 runs miniupnpd with NAT-PMP alone beside the device
    bool here = false;         // the device is a program on the listener's own machine, at its address
};

class RouterDoorHostile : public HomeRoutersTest, public ::testing::WithParamInterface<Devices> {
protected:
    RouterOne First() const override { return GetParam().natPmp ? RouterOne::MiniupnpdNatPmp : RouterOne::Bare; }
    void TearDown() override {
        joiner.reset();
        listener.reset();
        HomeRoutersTest::TearDown();
    }
    void Listen() {
        ASSERT_NO_FATAL_FAILURE(StartIn(Place::Home1, listener, {"--listen", std::to_string(kPort)},
                                        {"KELMO_ROUTER=on", "KELMO_ONION=off", std::string("KELMO_SECRET=") + kSecret}));
    }
    void StartIn(Place place, std::unique_ptr<Player>& player, const std::vector<std::string>& words,
                 const std::vector<std::string>& environment) {
        StartInNamespace(bed->Namespace(place), player, words, environment);
    }
    Started Fake(const std::string& address, const std::string& mode, int delayMs, Place place = Place::Router1) {
        Started fake = bed->Start(place, {KELMO_ROUTER_FAKES, "upnp", address, mode, std::to_string(delayMs)});
        EXPECT_TRUE(bed->WaitForOutput(fake, "ready", 5)) << bed->Output(fake);
        return fake;
    }
    std::unique_ptr<Player> listener, joiner;
};

TEST_P(RouterDoorHostile, TheListenerKeepsToAFewMegabytesAndAFewDevicesPlaysMeanwhileAndLeavesNoMapping) {
    const Devices& row = GetParam();
    std::vector<Started> fakes;
    fakes.push_back(row.here ? Fake(home_routers::kHome1, row.mode, row.delayMs, Place::Home1)
                             : Fake(home_routers::kRouter1Lan, row.mode, row.delayMs));
    if (row.honestDelay) {
        ASSERT_EQ(bed->Run(Place::Router1, std::string("ip addr add ") + kSecondDevice + "/24 dev lan"), "");
        fakes.push_back(Fake(kSecondDevice, "honest", std::atoi(row.honestDelay)));
    }
    // A LOCATION on loopback would lead here, on home 1's own loopback.
    Started canary = bed->Start(Place::Home1, {KELMO_ROUTER_FAKES, "canary", "127.0.0.1", "5000"});
    ASSERT_TRUE(bed->WaitForOutput(canary, "ready", 5)) << bed->Output(canary);

    ASSERT_NO_FATAL_FAILURE(Listen());
    MemoryWatch memory(listener->pid);
    // The joiner dials while the door is still being asked for.
    ASSERT_NO_FATAL_FAILURE(StartIn(Place::Home1, joiner,
                                    {"--connect", std::string(home_routers::kHome1) + ":" + std::to_string(kPort)},
                                    {"KELMO_ONION=off", std::string("KELMO_SECRET=") + kSecret}));
    EXPECT_TRUE(Plays(*listener, *joiner, {40, 120}, {200, 130})) << PlayerErrors(*listener) << PlayerErrors(*joiner);
    std::string errors;
    ASSERT_TRUE(WaitUntil([&] {
        errors = PlayerErrors(*listener);
        return errors.find("kelmo: the router (") != std::string::npos || errors.find("no door in the router") != std::string::npos;
    }, 15)) << errors;
    EXPECT_EQ(errors.find("kelmo: the router (") != std::string::npos, row.opens) << errors;
    EXPECT_NE(errors.find(row.said), std::string::npos) << errors;
    EXPECT_EQ(Count(errors, "permanent"), std::string(row.mode) == "permanent" ? 1u : 0u) << errors;

    const auto asked = std::chrono::steady_clock::now();
    kill(listener->pid, SIGTERM);
    EXPECT_EQ(WaitGame(listener->pid, 10), 0) << PlayerErrors(*listener);
    listener->pid = -1;
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked);
    EXPECT_LT(took.count(), 3000) << "the door's close is bounded by 2 s";
    const long most = memory.Stop();
    EXPECT_EQ(HelpersIn(*bed, Place::Home1), 0u) << "a helper outlived the listener";
    // The sanitizer's own memory is many times the program's.
    if (!RunningUnderSanitizer()) {
        EXPECT_LT(most, kMemoryBound) << most / 1024 << " kB at most";
    }

    std::string seen;
    for (Started& fake : fakes) seen += bed->Output(fake);
    ReportFigure(std::string("router door, ") + row.name,
                 std::to_string(most / 1024) + " kB at most with its helpers, " + std::to_string(Count(seen, "description")) +
                     " descriptions and " + std::to_string(Count(seen, "action ")) + " actions asked, ended " +
                     std::to_string(took.count()) + " ms after SIGTERM");
    EXPECT_NE(seen.find("ssdp "), std::string::npos) << "the search never reached the devices: " << seen;
    EXPECT_LE(Count(seen, "description"), 3u) << seen;
    EXPECT_LE(Count(seen, "action "), 30u) << seen;
    for (Started& fake : fakes) {
        const std::string log = bed->Output(fake);
        const size_t last = log.rfind("holds ");
        if (last != std::string::npos) {
            EXPECT_EQ(log.compare(last, 8, "holds 0\n"), 0) << log;
        }
    }
    EXPECT_EQ(bed->Forwards(), "") << "a NAT-PMP mapping outlived the listener";
    EXPECT_EQ(Count(bed->Output(canary), "asked"), 0u) << "a device led the door to this machine's loopback";
}

INSTANTIATE_TEST_SUITE_P(Devices, RouterDoorHostile, ::testing::Values(
    Devices{"EndlessDescription", "endless-description", 0, nullptr, false, "no door in the router: the UPnP device"},
    Devices{"EndlessSoap", "endless-soap", 0, nullptr, false, "no door in the router: the UPnP"},
    Devices{"EndlessSoapAfterAnHonestGateway", "endless-soap", 300, "0", true, "198.51.100.77"},
    Devices{"EndlessSoapBeforeAnHonestGateway", "endless-soap", 0, "300", true, "198.51.100.77"},
    // It takes the description's request and holds it: the helper is killed at the end of UPnP's share.
    Devices{"HeldAnswer", "silent", 0, nullptr, false, "did not answer within 3 s"},
    Devices{"FloodOfAnswers", "flood", 0, nullptr, true, "198.51.100.77"},
    Devices{"LocationOnLoopback", "loopback", 0, nullptr, false, "no router answered"},
    // Another program of this machine answers at this machine's address: the listener's own services.
    Devices{"LocationOnThisMachine", "honest", 0, nullptr, false, "no router answered", false, true},
    Devices{"PermanentLease", "permanent", 0, nullptr, true, "198.51.100.77"},
    // The device holds UPnP's share of the budget; the router's NAT-PMP maps meanwhile, and that goes too.
    Devices{"EndlessSoapBesideNatPmp", "endless-soap", 0, nullptr, true, "the router (NAT-PMP)", true}),
    [](const ::testing::TestParamInfo<Devices>& info) { return std::string(info.param.name); });

// A listener killed while its helper waits on a device that holds its answer: the helper goes with it.
class RouterDoorHostileKilled : public RouterDoorHostile {};

TEST_P(RouterDoorHostileKilled, AHelperEndsWithTheListenerKilledUnderIt) {
    Started fake = Fake(home_routers::kRouter1Lan, GetParam().mode, 0);
    ASSERT_NO_FATAL_FAILURE(Listen());
    ASSERT_TRUE(WaitUntil([&] { return HelpersIn(*bed, Place::Home1) == 1; }, 5)) << bed->Output(fake);
    kill(listener->pid, SIGKILL);
    WaitGame(listener->pid, 5);

    listener->pid = -1;
    EXPECT_TRUE(WaitUntil([&] { return HelpersIn(*bed, Place::Home1) == 0; }, 1)) << "an orphan helper went on";
}

INSTANTIATE_TEST_SUITE_P(HeldDevice, RouterDoorHostileKilled, ::testing::Values(
    Devices{"HeldAnswer", "silent", 0, nullptr, false, ""}),
    [](const ::testing::TestParamInfo<Devices>& info) { return std::string(info.param.name); });

}  // namespace
