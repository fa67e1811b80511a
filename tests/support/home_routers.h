// For tests that need two homes behind two routers with an internet between them: network namespaces of
// the test's own (named after its process), a real miniupnpd or nothing on router 1, torn down with the bed.
#pragma once
#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <string>
#include <vector>

// Every address lives only inside the bed's namespaces; the internet uses the documentation ranges.
//
//   home 1  10.0.1.2 ── 10.0.1.1  router 1  198.51.100.1 ──┐
//                                                         internet 198.51.100.254, 203.0.113.254,
//   home 2  10.0.2.2 ── 10.0.2.1  router 2  203.0.113.1 ──┘          STUN on 192.0.2.1 and 192.0.2.2
//
// IPv6 the same way, from 2001:db8::/32 with no NAT: home 1 2001:db8:1::2, router 1 2001:db8:1::1 and
// 2001:db8:100::1, internet 2001:db8:100::fe and 2001:db8:200::fe, router 2 2001:db8:200::1 and
// 2001:db8:2::1, home 2 2001:db8:2::2. The routers forward to the homes only what is mapped or pinholed.
namespace home_routers {
constexpr const char* kHome1Six = "2001:db8:1::2";
constexpr const char* kHome2Six = "2001:db8:2::2";
constexpr const char* kHome1 = "10.0.1.2";
constexpr const char* kRouter1Lan = "10.0.1.1";
constexpr const char* kRouter1Public = "198.51.100.1";
constexpr const char* kHome2 = "10.0.2.2";
constexpr const char* kRouter2Lan = "10.0.2.1";
constexpr const char* kRouter2Public = "203.0.113.1";
}  // namespace home_routers

enum class Place { Home1, Router1, Internet, Router2, Home2 };

// What answers the home's requests on router 1 (router 2 never maps anything).
enum class RouterOne {
    Miniupnpd,        // UPnP IGD and NAT-PMP/PCP
    MiniupnpdNatPmp,  // NAT-PMP/PCP alone, UPnP turned off
    Bare              // masquerade and nothing listening: a test may start a fake there
};

// A program started in one of the bed's places.
struct Started {
    int pid = -1;
    int input = -1;      // the write end of its standard input, or -1 when it reads /dev/null
    std::string output;  // the file its standard output and error go to
};

class HomeRouters {
public:
    static std::string WhyNot(RouterOne first);
    // Empty when the bed can be built here; else the reason to skip (not root, a tool missing).
    explicit HomeRouters(RouterOne first);
    ~HomeRouters();
    // Kills every program it started, then deletes every namespace.
    HomeRouters(const HomeRouters&) = delete;
    HomeRouters& operator=(const HomeRouters&) = delete;

    bool Up();
    // Builds the namespaces, the links, the routers' nftables and router 1's daemon (with the internet's
    // STUN responder it needs); false with Problem() saying what failed.
    const std::string& Problem() const { return problem_; }
    std::string Namespace(Place place) const;
    // The name of a place's namespace, for `ip netns exec`.

    Started Start(Place place, const std::vector<std::string>& arguments, bool withInput = false,
                  const std::vector<std::string>& environment = {}, const std::string& where = "");
    // Starts arguments (the first is the program) in place, with only these variables (and PATH), in the
    // directory where (the test's own when empty): the program itself in a GameDir, say, to listen in
    // home 1 and join from home 2.
    std::string Output(const Started& program) const;
    // What it wrote so far.
    bool WaitForOutput(const Started& program, const std::string& text, int seconds) const;
    // Whether text appears in its output within seconds.
    int Stop(Started& program, int signal = SIGTERM, int seconds = 5);
    // Sends signal, waits (then kills); its exit status as waitpid gives it, -1 when killed by us.
    std::string Run(Place place, const std::string& shellCommand) const;
    // Runs a shell command in place and gives its output (standard error too).
    std::string Forwards() const;
    // Router 1's port forwardings (the DNAT rules miniupnpd keeps), one a line from its "dport" on
    // ("dport 5000 dnat ip to 10.0.1.2:5000"), "" when none.
    std::string Pinholes() const;
    // Router 1's IPv6 pinholes, one a line ("dport 5007 to 2001:db8:1::2"), "" when none.
    std::string File(const std::string& name) const;
    // A path in the bed's own scratch directory.

private:
    RouterOne first_;
    std::string prefix_;   // namespaces are prefix_ + "h1", "r1", "net", "r2", "h2"
    std::string scratch_;  // the bed's directory: configurations and logs
    std::string problem_;
    std::vector<int> started_;
    bool built_ = false;
};

// A suite whose every test has two homes of its own: skipped with the reason where they cannot be
// built here, torn down after each test even when it failed.
class HomeRoutersTest : public ::testing::Test {
protected:
    virtual RouterOne First() const { return RouterOne::Miniupnpd; }
    // How router 1 is set up for the suite's tests.
    void SetUp() override {
        const std::string why = HomeRouters::WhyNot(First());
        if (!why.empty()) GTEST_SKIP() << why;
        bed = std::make_unique<HomeRouters>(First());
        ASSERT_TRUE(bed->Up()) << bed->Problem();
    }
    void TearDown() override { bed.reset(); }

    std::unique_ptr<HomeRouters> bed;  // the test's two homes, while it runs
};
