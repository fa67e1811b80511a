// The real program, headless: the end of a game the start screen started runs the start screen again in the
// same process, with the says line and nothing of the game's descriptors; any other end just ends. The
// new image is caught at its exec, before it runs a line, by tracing the program.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "e2e_support.h"
#include "loopback.h"

namespace {

// What the program became at its exec of the start screen, or how it ended without one.
struct Followed {
    bool execed = false;
    std::vector<std::string> arguments;    // the new image's command line
    std::vector<std::string> environment;  // and its variables
    std::vector<int> descriptors;          // open in it, as the exec left them
    int exitCode = -1;                     // when it ended instead; -1 when killed or still running
};

std::vector<std::string> Words(const std::string& file) {
    const std::vector<uint8_t> bytes = ReadWholeFile(file);
    std::vector<std::string> words;
    std::string word;
    for (uint8_t b : bytes) {
        if (b) word += static_cast<char>(b);
        else words.push_back(word), word.clear();
    }
    return words;
}

std::vector<int> Descriptors(int pid) {
    std::vector<int> found;
    DIR* d = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
    if (!d) return found;
    while (dirent* e = readdir(d))
        if (e->d_name[0] != '.') found.push_back(std::atoi(e->d_name));
    closedir(d);
    std::sort(found.begin(), found.end());
    return found;
}

// Traces the program's main thread from now on, before anything is asked of it that could end it.
void Trace(int pid) {
    ASSERT_EQ(ptrace(PTRACE_SEIZE, pid, nullptr, PTRACE_O_TRACEEXEC | PTRACE_O_EXITKILL), 0) << "cannot trace it";
}

// At an exec into `--menu=...` reads the traced program's new image and kills it (the start screen is not this
// test's), else passes every signal on until the program ends or `seconds` pass (then kills it).
Followed Follow(int pid, int seconds) {
    Followed f;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    for (;;) {
        int status = 0;
        const pid_t done = waitpid(pid, &status, WNOHANG | __WALL);
        if (done == 0) {
            if (std::chrono::steady_clock::now() > deadline) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        if (done != pid) break;
        if (WIFEXITED(status)) {
            f.exitCode = WEXITSTATUS(status);
            return f;
        }
        if (WIFSIGNALED(status)) return f;
        if (status >> 8 == (SIGTRAP | (PTRACE_EVENT_EXEC << 8))) {
            const std::string proc = "/proc/" + std::to_string(pid);
            f.arguments = Words(proc + "/cmdline");
            if (f.arguments.size() > 1 && f.arguments[1].rfind("--menu", 0) == 0) {
                f.execed = true;
                f.environment = Words(proc + "/environ");
                f.descriptors = Descriptors(pid);
                break;
            }
            ptrace(PTRACE_CONT, pid, nullptr, nullptr);
            continue;
        }
        // A signal on its way to the program, or a stop of its group: let it go where it was going.
        const int signal = WSTOPSIG(status);
        const bool groupStop = status >> 16 == PTRACE_EVENT_STOP;
        ptrace(groupStop ? PTRACE_LISTEN : PTRACE_CONT, pid, nullptr, groupStop ? 0 : signal);
    }
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, __WALL);
    return f;
}

bool Has(const std::vector<std::string>& environment, const std::string& setting) {
    return std::find(environment.begin(), environment.end(), setting) != environment.end();
}

// The value of a variable, or "(unset)".
std::string ValueOf(const std::vector<std::string>& environment, const std::string& name) {
    for (const std::string& e : environment)
        if (e.rfind(name + "=", 0) == 0) return e.substr(name.size() + 1);
    return "(unset)";
}

// A descriptor of the test's own that the program inherits, as anything a game was handed would be.
struct Inherited {
    int fds[2] = {-1, -1};
    Inherited() { EXPECT_EQ(pipe(fds), 0); }
    ~Inherited() {
        for (int fd : fds)
            if (fd >= 0) close(fd);
    }
};

enum class End { Esc, PeerLeaves, Signal };

struct EndCase {
    const char* name;
    bool fromMenu;
    End end;
    bool returns;      // the start screen runs again
    const char* says;  // what it is told, or nullptr
};

void PrintTo(const EndCase& c, std::ostream* os) {
    *os << c.name;
}

class MenuReturnEnd : public ::testing::TestWithParam<EndCase> {};

TEST_P(MenuReturnEnd, GoesBackToTheStartScreenOnlyWhenAGameOfItsEnds) {
    const EndCase& c = GetParam();
    const uint16_t port = FreeLoopbackPort();
    ASSERT_NE(port, 0);
    Player p;
    std::vector<std::string> extra = {"KELMO_WINDOW_SCALE=5", "KELMO_MENU_SAYS=an old line"};
    if (c.fromMenu) extra.push_back("KELMO_FROM_MENU=1");
    {
        Inherited leak;
        p.Start("tcp-listen:127.0.0.1:" + std::to_string(port), extra);
    }
    ASSERT_TRUE(WaitUntil([&] { return p.FrameCount() >= 2; }));
    Trace(p.pid);
    switch (c.end) {
        case End::Esc: p.Type(" 27"); break;
        case End::Signal: kill(p.pid, SIGTERM); break;
        case End::PeerLeaves: {
            const int peer = DialLoopback(port, 10);
            ASSERT_GE(peer, 0);
            // Long enough to be served and seen on the line.
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            close(peer);
            if (!c.fromMenu) {
                // The listener waits for a peer to come back, as ever; then Esc.
                std::this_thread::sleep_for(std::chrono::milliseconds(700));
                ASSERT_EQ(waitpid(p.pid, nullptr, WNOHANG), 0) << "ended when its peer left";
                p.Type(" 27");
            }
            break;
        }
    }
    const Followed f = Follow(p.pid, 20);
    p.pid = -1;
    ASSERT_EQ(f.execed, c.returns) << "ended with " << f.exitCode;
    if (!c.returns) {
        EXPECT_EQ(f.exitCode, 0);
        return;
    }
    EXPECT_EQ(f.arguments, (std::vector<std::string>{"kelmo", "--menu=main"}));
    EXPECT_EQ(ValueOf(f.environment, "KELMO_MENU_SAYS"), c.says ? c.says : "(unset)");
    EXPECT_EQ(ValueOf(f.environment, "KELMO_FROM_MENU"), "(unset)");
    // The window's settings go with it; the game's cable does not.
    EXPECT_TRUE(Has(f.environment, "KELMO_WINDOW_SCALE=5"));
    EXPECT_EQ(ValueOf(f.environment, "KELMO_COM1"), "(unset)");
    EXPECT_EQ(f.descriptors, (std::vector<int>{0, 1, 2}));
}

INSTANTIATE_TEST_SUITE_P(
    Ends, MenuReturnEnd,
    ::testing::Values(EndCase{"EscFromMenu", true, End::Esc, true, nullptr},
                      EndCase{"PeerLeavesFromMenu", true, End::PeerLeaves, true, "the other player left the game"},
                      EndCase{"SignalFromMenu", true, End::Signal, false, nullptr},
                      EndCase{"EscPlain", false, End::Esc, false, nullptr},
                      EndCase{"PeerLeavesPlain", false, End::PeerLeaves, false, nullptr}),
    [](const ::testing::TestParamInfo<EndCase>& info) { return std::string(info.param.name); });

// The launcher of --computer started from the start screen: its copies end as any game does, and it goes back.
TEST(MenuReturnLauncher, GoesBackWhenItsCopiesEnd) {
    GameDir dir;
    // One sample, then the script's end is the player's Esc.
    dir.Write("input.txt", "100 100 0\n");
    int pid;
    {
        Inherited leak;
        pid = StartGame(dir, {"KELMO_VIDEO=none", "KELMO_INPUT=" + dir.File("input.txt"), "KELMO_FROM_MENU=1"},
                        dir.File("stderr.txt"), {"--computer"});
        Trace(pid);
    }
    const Followed f = Follow(pid, 30);
    const std::vector<uint8_t> errors = ReadWholeFile(dir.File("stderr.txt"));
    ASSERT_TRUE(f.execed) << "ended with " << f.exitCode << ": " << std::string(errors.begin(), errors.end());
    EXPECT_EQ(f.arguments, (std::vector<std::string>{"kelmo", "--menu=main"}));
    EXPECT_EQ(ValueOf(f.environment, "KELMO_MENU_SAYS"), "(unset)");
    EXPECT_EQ(ValueOf(f.environment, "KELMO_FROM_MENU"), "(unset)");
    EXPECT_EQ(f.descriptors, (std::vector<int>{0, 1, 2}));
}

// A game of the start screen that cannot start says why on the start screen; from the command line it ends
// with its code, as ever.
TEST(MenuReturnStop, AGameOfTheStartScreenThatStopsSaysWhyThere) {
    uint16_t port = 0;
    const int holder = ListenOnLoopbackPort(port);
    ASSERT_GE(holder, 0);
    const std::string cable = "KELMO_COM1=tcp-listen:127.0.0.1:" + std::to_string(port);
    for (const bool fromMenu : {true, false}) {
        GameDir dir;
        std::vector<std::string> env = {"KELMO_VIDEO=none", cable};
        if (fromMenu) env.push_back("KELMO_FROM_MENU=1");
        const int pid = StartGame(dir, env, dir.File("stderr.txt"));
        Trace(pid);
        const Followed f = Follow(pid, 20);
        const std::vector<uint8_t> errors = ReadWholeFile(dir.File("stderr.txt"));
        const std::string said(errors.begin(), errors.end());
        ASSERT_EQ(f.execed, fromMenu) << "ended with " << f.exitCode << ": " << said;
        if (!fromMenu) {
            EXPECT_EQ(f.exitCode, 98) << said;
            continue;
        }
        EXPECT_EQ(f.arguments, (std::vector<std::string>{"kelmo", "--menu=main"}));
        const std::string says = ValueOf(f.environment, "KELMO_MENU_SAYS");
        EXPECT_NE(says.find(std::to_string(port)), std::string::npos) << says;
        EXPECT_NE(said.find(says), std::string::npos) << "the log and the screen say the same: " << said;
    }
    close(holder);
}

}  // namespace
