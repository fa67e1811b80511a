// The onion way end to end, over a private Tor network in a namespace of the test's own (no route out).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "e2e_support.h"
#include "tor_network.h"

namespace {

// Shared by every test here and changed by them: SetUp reads pids to decide whether to skip, and a
// failed test writes problem. Each test starts probes through Probe, waits on what they print to
// name.out, and judges them by that text, their exit code and whether a tor naming their directory
// still runs.
TorNetwork network;  // one for the whole process: it takes ~15 s to build (SetUpTestSuite, TearDownTestSuite)

// A file that can't be opened gives an empty string, so a poll may begin before the probe has
// written anything.
std::string ReadAll(const std::string& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

class OnionWay : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // After a failed start TorNetworkStop runs here and again in TearDownTestSuite, so it has
        // to bear a second call.
        if (!TorNetworkStart(network)) TorNetworkStop(network);
    }
    static void TearDownTestSuite() { TorNetworkStop(network); }
    void SetUp() override {
        // A skip leaves SetUp before scratch is set, yet TearDown still runs; that is why it
        // checks scratch for empty before removing it.
        if (network.pids.empty()) GTEST_SKIP() << network.problem;
        char dir[] = "/tmp/kelmo-onion-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        scratch = dir;
    }
    void TearDown() override {
        // Those still running (a test reaped the others) get SIGTERM, their moment to end their tor, then SIGKILL.
        for (const int pid : started)
            if (pid > 0 && waitpid(pid, nullptr, WNOHANG) == 0) {
                // Reached only when waitpid gave 0, a child still running. A reaped pid gives -1
                // and is left alone, as its number may by now belong to another process.
                kill(pid, SIGTERM);
                WaitGame(pid, 5);
            }
        // A failure keeps the probes' tors' logs, and the network's, to read.
        if (HasFailure()) {
            network.problem = "a test failed";
            std::printf("logs kept in %s and %s\n", scratch.c_str(), network.dir.c_str());
        } else if (!scratch.empty())
            std::system(("rm -rf " + scratch).c_str());
    }
    // A probe in the namespace, with a runtime directory of its own; its standard output goes to name.out.
    int Probe(const std::string& name, const std::vector<std::string>& arguments, std::vector<std::string> environment = {}) {
        // This path is also how the tests find a probe's tor: they pass it to TorRunsNaming. Names
        // must therefore differ within a test.
        const std::string runtime = scratch + "/" + name;
        mkdir(runtime.c_str(), 0700);
        environment.push_back("XDG_RUNTIME_DIR=" + runtime);
        environment.push_back("KELMO_TOR_LINES=" + network.linesFile);
        bool hasPath = false;
        // Matches only at the start of an entry. A test's own PATH, such as /nonexistent, is kept
        // and the default below is left out.
        for (const auto& v : environment) hasPath |= v.rfind("PATH=", 0) == 0;
        if (!hasPath) environment.push_back("PATH=/usr/local/bin:/usr/bin:/bin:/usr/sbin");
        std::vector<std::string> command = {KELMO_BUILD_DIR "/kelmo_onion_probe"};
        command.insert(command.end(), arguments.begin(), arguments.end());
        const int pid = StartProgram(scratch, TorNetworkCommand(network, command), environment,
                                     Out(name), scratch + "/" + name + ".err");
        // Recorded at once, so TearDown ends the probe even when an assertion leaves the test
        // early.
        started.push_back(pid);
        return pid;
    }
    std::string Out(const std::string& name) const { return scratch + "/" + name + ".out"; }
    // The onion name a listening probe published, once it did.
    std::string Published(const std::string& name) {
        std::string onion;
        WaitUntil([&] {
            const std::string text = ReadAll(Out(name));
            const size_t at = text.find("onion ");
            // Waits for the newline too, or a half-written name could be taken. For "onion
            // abc.onion" and a newline, at is 0 and the newline is at 15, so 15 - 0 - 6 = 9
            // characters are kept. After 90 s without one the result is empty, which callers must
            // check.
            if (at == std::string::npos || text.find('\n', at) == std::string::npos) return false;
            onion = text.substr(at + 6, text.find('\n', at) - at - 6);
            return true;
        }, 90);
        return onion;
    }
    std::string scratch;
    std::vector<int> started;
};

TEST_F(OnionWay, AnOnionOfOurOwnTorIsReachedThroughAnotherTorsSocksAndCarriesBytesBothWays) {
    const int listener = Probe("listener", {"listen", "47001"});
    const std::string onion = Published("listener");
    ASSERT_NE(onion.find(".onion"), std::string::npos) << ReadAll(Out("listener"));
    const int dialler = Probe("dialler", {"dial", onion, "47001", "hello onion"});
    EXPECT_EQ(WaitGame(dialler, 120), 0) << ReadAll(Out("dialler"));
    // The capitals are not in what the dialler was given, so finding them shows that an answer
    // came back.
    EXPECT_NE(ReadAll(Out("dialler")).find("got HELLO ONION"), std::string::npos) << ReadAll(Out("dialler"));
    EXPECT_NE(ReadAll(Out("dialler")).find("status tor: starting"), std::string::npos) << "progress is shown";
    // Fatal on purpose: any other result means the child is gone, and the kill below would go to a
    // pid no longer ours.
    ASSERT_EQ(waitpid(listener, nullptr, WNOHANG), 0) << "the listener still listens: " << ReadAll(Out("listener"));
    kill(listener, SIGTERM);
    EXPECT_EQ(WaitGame(listener, 10), 0) << "it removes its onion and stops its tor, then ends";
    EXPECT_TRUE(WaitUntil([&] { return !TorRunsNaming(scratch + "/listener"); }, 5));
}

TEST_F(OnionWay, ThePlayersOwnTorIsReachedWithItsCookie) {
    int control = 9300;
    const int tor = TorNetworkClient(network, scratch + "/players-tor", "SocksPort 127.0.0.1:9301\n", control);
    // Not started by Probe, so it is added by hand for TearDown to end.
    started.push_back(tor);
    const int listener = Probe("listener", {"listen", "47002"});
    const std::string onion = Published("listener");
    ASSERT_FALSE(onion.empty()) << ReadAll(Out("listener"));
    // Only the dialler is pointed at this tor. The address repeats the value of control, so change
    // both together.
    const int dialler = Probe("dialler", {"dial", onion, "47002", "through yours"}, {"KELMO_TOR_CONTROL=127.0.0.1:9300"});
    EXPECT_EQ(WaitGame(dialler, 120), 0) << ReadAll(Out("dialler"));
    EXPECT_NE(ReadAll(Out("dialler")).find("got THROUGH YOURS"), std::string::npos) << ReadAll(Out("dialler"));
    kill(listener, SIGTERM);
}

TEST_F(OnionWay, WithoutTorOnThePathItFailsAndSaysHowToGetIt) {
    const int probe = Probe("missing", {"status", "10"}, {"PATH=/nonexistent"});
    // The probe exits with 0 even when tor fails; the failure shows only in its output.
    EXPECT_EQ(WaitGame(probe, 20), 0);
    EXPECT_NE(ReadAll(Out("missing")).find("failed tor: not installed (apt install tor)"), std::string::npos)
        << ReadAll(Out("missing"));
}

TEST_F(OnionWay, BadExtraLinesFailWithinMomentsAndSayWhy) {
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // probe starts.
    std::ofstream(scratch + "/bad-lines") << "NoSuchOption 1\n";
    const int probe = Probe("bad", {"status", "20"}, {"KELMO_TOR_LINES=" + scratch + "/bad-lines"});
    EXPECT_EQ(WaitGame(probe, 30), 0);
    const std::string out = ReadAll(Out("bad"));
    EXPECT_NE(out.find("failed tor: failed to start"), std::string::npos) << out;
    EXPECT_NE(out.find("NoSuchOption"), std::string::npos) << "tor's own reason is given: " << out;
}

TEST_F(OnionWay, NoTorOfOursOutlivesTheProgramEndedOrKilled) {
    const int ended = Probe("ended", {"status", "60"});
    EXPECT_EQ(WaitGame(ended, 90), 0);
    EXPECT_NE(ReadAll(Out("ended")).find("ready"), std::string::npos) << ReadAll(Out("ended"));
    EXPECT_TRUE(WaitUntil([&] { return !TorRunsNaming(scratch + "/ended"); }, 5));

    const int killed = Probe("killed", {"listen", "47003"});
    ASSERT_FALSE(Published("killed").empty()) << ReadAll(Out("killed"));
    // Without this, the last check would also pass if no tor had ever run.
    ASSERT_TRUE(TorRunsNaming(scratch + "/killed")) << "its tor runs while it does";
    // SIGKILL can't be caught, so the program gets no chance to stop its tor itself.
    kill(killed, SIGKILL);
    WaitGame(killed, 5);
    EXPECT_TRUE(WaitUntil([&] { return !TorRunsNaming(scratch + "/killed"); }, 10));
}

}  // namespace
