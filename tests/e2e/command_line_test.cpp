// The program's command line, run as a user runs it: --help and --version print and open nothing,
// every bad option or value is refused in two lines before anything opens, and an option wins over
// the variable it stands for.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "loopback.h"
#include "platform/cable/tls_link.h"
#include "platform/meet/invitation.h"

namespace {

struct Output {
    int exitCode;
    std::string out, err;
};

std::string Text(const std::vector<uint8_t>& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// The program started headless in a game directory, ready to play a few passes and write frames if
// it goes on: COM1 dials the test's socket, HOME is a directory of its own. Whatever it opens shows.
class CommandLine : public ::testing::Test {
protected:
    void SetUp() override {
        home = dir.File("home");
        ASSERT_EQ(mkdir(home.c_str(), 0755), 0);
        listener = ListenOnLoopbackPort(port);
        ASSERT_GE(listener, 0);
        // A dozen passes, long enough to dial, then Esc.
        std::string script;
        for (int i = 0; i < 12; ++i) script += "0 0 0\n";
        dir.Write("input.txt", script + "0 0 0 27\n");
    }
    void TearDown() override {
        if (listener >= 0) close(listener);
    }

    std::vector<std::string> Environment() const {
        return {"PATH=/usr/bin:/bin",
                "HOME=" + home,
                "KELMO_VIDEO=none",
                "KELMO_INPUT=" + dir.File("input.txt"),
                "KELMO_FRAMES=" + dir.FramesDir(),
                "KELMO_COM1=tcp:127.0.0.1:" + std::to_string(port)};
    }

    Output Run(const std::vector<std::string>& arguments, const std::vector<std::string>& environment) {
        std::vector<std::string> argv = {KELMO_BINARY};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        const int pid = StartProgram(dir.path, argv, environment, dir.File("out.txt"), dir.File("err.txt"));
        const int code = WaitGame(pid, 30);
        return {code, Text(dir.Read("out.txt")), Text(dir.Read("err.txt"))};
    }

    // No frame, no player's directory, no connection to the cable.
    void ExpectNothingOpened() {
        EXPECT_EQ(dir.FrameCount(), 0);
        EXPECT_NE(access((home + "/.local").c_str(), F_OK), 0) << "the player's directory was made";
        const int peer = AcceptWithin(listener, 300);
        EXPECT_LT(peer, 0) << "the cable was dialled";
        if (peer >= 0) close(peer);
    }

    GameDir dir;
    std::string home;
    uint16_t port = 0;
    int listener = -1;
};

TEST_F(CommandLine, HelpAndVersionPrintOnStandardOutputAndOpenNothing) {
    struct Case {
        const char* option;
        std::vector<std::string> printed;
    };
    const Case cases[] = {
        {"--help",
         {"Usage: kelmo", "--computer[=LEVEL]", "--two", "--connect HOST[:PORT]", "--listen [HOST:]PORT", "--serial",
          "--cable", "--headless", "--fullscreen", "--scale N", "--square-pixels", "--input", "--frames", "--dir",
          "--join", "--no-router", "--no-onion"}},
        {"-h", {"Usage: kelmo"}},
        {"--version", {"kelmo 1.0.0\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.option);
        // No DISPLAY: a window it tried to open would fail.
        const Output run = Run({c.option}, Environment());
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(run.err, "");
        for (const std::string& text : c.printed) EXPECT_NE(run.out.find(text), std::string::npos) << text;
        ExpectNothingOpened();
    }
}

TEST_F(CommandLine, ABadOptionOrValueIsNamedAndNothingOpens) {
    const std::string aFile = dir.File("kelmo.ini");
    struct Case {
        std::vector<std::string> arguments;
        std::string named;  // in the first line
    };
    const Case cases[] = {
        {{"--bogus"}, "'--bogus'"},
        {{"-x"}, "'-x'"},
        {{"--scale", "0"}, "--scale: '0'"},
        {{"--scale", "17"}, "--scale: '17'"},
        {{"--scale"}, "'--scale' needs a value"},
        {{"--headless=yes"}, "'--headless' takes no value"},
        {{"--connect", "host.invalid"}, "'host.invalid'"},
        {{"--connect", "127.0.0.1:0"}, "'0'"},
        {{"--listen", "0"}, "--listen: '0'"},
        {{"--listen", "70000"}, "--listen: '70000'"},
        {{"--listen", "host.invalid:5000"}, "'host.invalid'"},
        {{"--listen=-1"}, "--listen: '-1'"},
        {{"--join", "--connect", "127.0.0.1"}, "--join and --connect both lay the cable"},
        {{"--listen", "--join"}, "--listen and --join both lay the cable"},
        {{"--cable", "tcp:127.0.0.1"}, "--cable: 'tcp:127.0.0.1'"},
        {{"--dir", aFile}, "--dir: '" + aFile + "' is not a directory"},
        {{"--frames", aFile}, "--frames: '" + aFile + "' is not a directory"},
        {{"--computer=wizard"}, "'wizard'"},
        {{"--two", "--computer"}, "--computer and --two"},
        {{"--two", "--connect", "127.0.0.1"}, "--connect"},
        {{"--connect", "127.0.0.1", "--serial", "/dev/ttyS0"}, "--serial"},
        {{"--menu=nowhere"}, "--menu: 'nowhere' is not a screen"},
        {{"--menu", "--computer=easy"}, "--menu lets the player choose the game on the start screen: --computer"},
        {{"--listen", "--menu=host"}, "--listen cannot be given with it"},
        {{"--menu", "--replay", aFile}, "--replay cannot be given with it"},
        {{"--menu", "--headless"}, "--headless cannot be given with it"},
        {{"--menu", "--frames", dir.path}, "--frames cannot be given with it"},
        {{"stray"}, "'stray'"},
        {{"--headless", "--", "--help"}, "'--help'"},
    };
    for (const Case& c : cases) {
        std::string shown;
        for (const std::string& a : c.arguments) shown += a + " ";
        SCOPED_TRACE(shown);
        const Output run = Run(c.arguments, Environment());
        EXPECT_EQ(run.exitCode, 1) << run.err;
        const size_t firstEnd = run.err.find('\n');
        ASSERT_NE(firstEnd, std::string::npos) << run.err;
        EXPECT_EQ(run.err.rfind("kelmo: ", 0), 0u) << run.err;
        EXPECT_NE(run.err.substr(0, firstEnd).find(c.named), std::string::npos) << run.err;
        EXPECT_EQ(run.err.substr(firstEnd + 1), "Try 'kelmo --help'\n");
        EXPECT_EQ(run.out, "");
        ExpectNothingOpened();
    }
}

// The private cable's secret comes from KELMO_SECRET alone: one too weak or malformed, or none for a
// dialler with no terminal to ask on, stops in one line that never repeats it, before anything opens.
TEST_F(CommandLine, ASecretThatCannotKeyThePrivateCableStopsItBeforeAnythingOpens) {
    struct Case {
        const char* secret;  // nullptr: none given
        const char* named;   // in the message
    };
    const Case cases[] = {
        {"7K3M-Q9XA", "too few"},
        {"7K3M-Q9XA-2BFD-H4TR-WPQ!", "not one an invitation has"},
        {"", "empty"},
        {nullptr, "is not set"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.secret ? c.secret : "(none)");
        std::vector<std::string> environment = Environment();
        if (c.secret) environment.push_back(std::string("KELMO_SECRET=") + c.secret);
        const Output run = Run({"--connect", "127.0.0.1:" + std::to_string(port)}, environment);
        EXPECT_EQ(run.exitCode, 1) << run.err;
        EXPECT_EQ(run.err.rfind("kelmo: KELMO_SECRET: ", 0), 0u) << run.err;
        EXPECT_NE(run.err.find(c.named), std::string::npos) << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        if (c.secret && *c.secret) {
            EXPECT_EQ(run.err.find(c.secret), std::string::npos) << "the message repeats the secret";
            EXPECT_EQ(run.err.find("7K3M"), std::string::npos) << "the message repeats the secret";
        }
        ExpectNothingOpened();
    }
}

// Each cable option lays its cable on the port "kelmo.ini" selects, over what KELMO_COM1 and KELMO_COM2
// say; the other options likewise win over theirs.
TEST_F(CommandLine, OptionsWinOverTheirVariables) {
    const std::string otherFrames = dir.File("other-frames");
    ASSERT_EQ(mkdir(otherFrames.c_str(), 0755), 0);
    struct Case {
        const char* settings;
        std::vector<std::string> cable;  // %P is the port
        bool programListens;
        bool privateCable;  // the connection is a TLS session keyed by KELMO_SECRET
    };
    const Case cases[] = {
        {"COM1\r\n", {"--connect", "127.0.0.1:%P"}, false, true},
        {"COM2\r\n", {"--connect", "127.0.0.1:%P"}, false, true},
        {"COM2\r\n", {"--cable", "tcp:127.0.0.1:%P"}, false, false},
        {"COM1\r\n", {"--listen", "%P"}, true, true},
        {"COM1\r\n", {"--cable", "tls-listen:127.0.0.1:%P"}, true, true},
    };
    constexpr char kSecret[] = "7K3M-Q9XA-2BFD-H4TR-WPQZ";
    signal(SIGPIPE, SIG_IGN);  // a program that ended takes no goodbye
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cable[0] + " with " + c.settings);
        dir.Write("kelmo.ini", c.settings);
        // The last case's program may have dialled again before it ended: that connection is no one's.
        for (int stale; (stale = AcceptWithin(listener, 0)) >= 0;) close(stale);
        uint16_t target = port;
        if (c.programListens) target = FreeLoopbackPort();
        std::vector<std::string> arguments = {"--headless", "--frames", otherFrames, "--input", dir.File("input.txt")};
        for (std::string a : c.cable) {
            if (const size_t at = a.find("%P"); at != std::string::npos) a.replace(at, 2, std::to_string(target));
            arguments.push_back(a);
        }
        // Every variable the options stand for says something else, and none of it would start.
        const std::vector<std::string> environment = {"PATH=/usr/bin:/bin",
                                                      "HOME=" + home,
                                                      "KELMO_VIDEO=window",
                                                      "KELMO_INPUT=" + dir.File("no-such-input"),
                                                      "KELMO_FRAMES=" + dir.FramesDir(),
                                                      "KELMO_COM1=/nonexistent/ttyS8",
                                                      "KELMO_COM2=/nonexistent/ttyS9",
                                                      std::string("KELMO_SECRET=") + kSecret};
        std::vector<std::string> argv = {KELMO_BINARY};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        const int pid = StartProgram(dir.path, argv, environment, dir.File("out.txt"), dir.File("err.txt"));
        int peer = -1;
        if (c.programListens) peer = DialLoopback(target, 20);
        else peer = AcceptWithin(listener, 20000);
        EXPECT_GE(peer, 0) << "the cable the option names was not laid";
        if (peer >= 0) {
            // The private cable proves the secret; the plain one starts with the game's own bytes.
            char key[kSecretKeySize];
            ASSERT_TRUE(SecretRead(kSecret, key, nullptr, 0));
            TlsContext context;
            ASSERT_TRUE(TlsContextMake(context, c.programListens ? TlsSide::Client : TlsSide::Server, key, nullptr, 0));
            TlsLink link;
            const TlsResult shaken = TlsHandshake(context, link, peer, 5000);
            EXPECT_EQ(shaken == TlsResult::Done, c.privateCable) << TlsResultText(shaken);
            TlsClose(link);
            TlsContextFree(context);
            close(peer);
        }
        EXPECT_EQ(WaitGame(pid, 30), 0) << Text(dir.Read("err.txt"));
        EXPECT_GT(CountFrameFiles(otherFrames), 0);
        EXPECT_EQ(dir.FrameCount(), 0);
        for (int n = CountFrameFiles(otherFrames); n > 0; --n) {
            char name[32];
            std::snprintf(name, sizeof name, "/%06d.png", n);
            unlink((otherFrames + name).c_str());
        }
    }
}

}  // namespace
