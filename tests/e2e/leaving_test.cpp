// A signal that ends the program, at any moment (between frames, while a mark is being placed,
// in the middle of sending a chat line), gives the serial device back with the settings it had
// before: one that asks to quit ends it through its regular shutdown, a crash's in its handler.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "cable.h"
#include "fault_support.h"

namespace {

// A pty the test holds open on both sides, set to odd settings the program must give back.
struct TestLine {
    int master = -1;
    int slave = -1;
    std::string path;
    termios initial{};
    std::vector<uint8_t> wire;  // what the program sent

    TestLine() {
        master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return;
        path = ptsname(master);
        slave = open(path.c_str(), O_RDWR | O_NOCTTY);
        termios t;
        tcgetattr(slave, &t);
        cfmakeraw(&t);
        cfsetspeed(&t, B2400);
        t.c_cflag = (t.c_cflag & ~CSIZE) | CS7 | PARENB | PARODD | CSTOPB;
        t.c_iflag |= IXON;
        tcsetattr(slave, TCSANOW, &t);
        tcgetattr(slave, &initial);
    }
    void Drain() {
        uint8_t buffer[1024];
        ssize_t got;
        while ((got = read(master, buffer, sizeof buffer)) > 0) wire.insert(wire.end(), buffer, buffer + got);
    }
    ~TestLine() {
        if (slave >= 0) close(slave);
        if (master >= 0) close(master);
    }
};

enum class Moment { BetweenFrames, PlacingAMark, SendingALine };

// A crash cannot finish its pass: the program ends by the signal itself, after giving the device back.
bool Fatal(int signal) {
    return signal == SIGSEGV || signal == SIGABRT;
}

// The wait status of a started program; 0 when it had to be killed after that long.
int WaitStatus(int pid, int seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) != pid) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return 0;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return status;
}

// No core files from the crashes the test causes; the limit goes back with the test.
struct NoCoreFiles {
    rlimit before{};
    NoCoreFiles() {
        getrlimit(RLIMIT_CORE, &before);
        rlimit none = before;
        none.rlim_cur = 0;
        setrlimit(RLIMIT_CORE, &none);
    }
    ~NoCoreFiles() { setrlimit(RLIMIT_CORE, &before); }
};

struct Leaving {
    int signal;
    Moment moment;
    TestLine line;
    Player player;
    bool settled = false;
    bool clicked = false;
    bool signalled = false;
    size_t wireAtSignal = 0;
    std::chrono::steady_clock::time_point when;
    int status = 0;
    double secondsToEnd = 0;

    std::string Name() const {
        const char* moments[] = {"between frames", "placing a mark", "sending a line"};
        return std::string(sigabbrev_np(signal)) + " " + moments[static_cast<int>(moment)];
    }
    // The type code of a frame, and how many bytes have followed it.
    size_t AfterLast(uint8_t type) const {
        for (size_t i = wire().size(); i-- > 0;)
            if (wire()[i] == type) return wire().size() - 1 - i;
        return SIZE_MAX;
    }
    const std::vector<uint8_t>& wire() const { return line.wire; }
    bool Due() const {
        switch (moment) {
            case Moment::BetweenFrames: return player.FrameCount() >= 3;
            case Moment::PlacingAMark: return AfterLast(26) != SIZE_MAX;
            case Moment::SendingALine: {
                const size_t after = AfterLast(21);
                return after != SIZE_MAX && after >= 3;
            }
        }
        return false;
    }
};

const std::string kLongLine = "a line long enough to be cut short here!";

// The program ended as the signal means: with 0 after its regular shutdown, or by the crash's
// own signal (under a sanitizer that reports that signal, its report's exit counts too).
bool EndedAsItShould(const Leaving& c, const std::string& errorText) {
    if (!Fatal(c.signal)) return WIFEXITED(c.status) && WEXITSTATUS(c.status) == 0;
    if (WIFSIGNALED(c.status) && WTERMSIG(c.status) == c.signal) return true;
    return RunningUnderSanitizer() && WIFEXITED(c.status) && WEXITSTATUS(c.status) != 0 &&
           errorText.find("Sanitizer") != std::string::npos;
}

TEST(LeavingCleanly, EachEndingSignalAtEachMomentGivesTheDeviceBackAsItWasFound) {
    NoCoreFiles noCores;
    std::vector<std::unique_ptr<Leaving>> cases;
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGSEGV, SIGABRT})
        for (Moment moment : {Moment::BetweenFrames, Moment::PlacingAMark, Moment::SendingALine}) {
            cases.push_back(std::make_unique<Leaving>());
            Leaving& c = *cases.back();
            c.signal = signal;
            c.moment = moment;
            ASSERT_GE(c.line.slave, 0);
            c.player.Start(c.line.path);
            c.player.Say({50, 150}, 0, moment == Moment::SendingALine ? TypeLine(kLongLine) : "");
        }
    // All at once, each told to end at its moment.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (bool waiting = true; waiting && std::chrono::steady_clock::now() < giveUp;) {
        waiting = false;
        for (auto& p : cases) {
            Leaving& c = *p;
            c.line.Drain();
            if (c.signalled) continue;
            waiting = true;
            // The far side of the line settles the roles (this side player 1 with the first
            // move) once the program has the line, then the click places a mark.
            if (c.moment == Moment::PlacingAMark && !c.settled && c.player.FrameCount() >= 1) {
                const std::vector<uint8_t> settle = SettlingBytes();
                c.settled = write(c.line.master, settle.data(), settle.size()) == static_cast<ssize_t>(settle.size());
            }
            if (c.moment == Moment::PlacingAMark && c.settled && !c.clicked && c.player.FrameCount() >= 4) {
                c.player.Say(CellPoint(1, 1), 1);
                c.clicked = true;
            }
            if (!c.Due()) continue;
            kill(c.player.pid, c.signal);
            c.signalled = true;
            c.wireAtSignal = c.wire().size();
            c.when = std::chrono::steady_clock::now();
        }
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    int tried = 0, clean = 0;
    for (auto& p : cases) {
        Leaving& c = *p;
        SCOPED_TRACE(c.Name());
        ++tried;
        EXPECT_TRUE(c.signalled) << "its moment never came";
        if (!c.signalled) continue;
        c.status = WaitStatus(c.player.pid, 10);
        c.secondsToEnd = std::chrono::duration<double>(std::chrono::steady_clock::now() - c.when).count();
        c.player.pid = -1;
        c.line.Drain();
        const std::vector<uint8_t> error = ReadWholeFile(c.player.dir.File("stderr1.txt"));
        const bool ended = EndedAsItShould(c, std::string(error.begin(), error.end()));
        EXPECT_TRUE(ended) << "wait status " << c.status;
        termios now;
        ASSERT_EQ(tcgetattr(c.line.slave, &now), 0);
        const bool same = SameSettings(now, c.line.initial);
        EXPECT_TRUE(same) << "the settings were not given back";
        int exclusive = -1;
        EXPECT_EQ(ioctl(c.line.slave, TIOCGEXCL, &exclusive), 0);
        EXPECT_EQ(exclusive, 0);
        if (c.moment == Moment::PlacingAMark && !Fatal(c.signal)) {
            // The pass under way ends first: the move is followed by its turn.
            EXPECT_NE(c.AfterLast(25), SIZE_MAX);
        }
        if (c.moment == Moment::SendingALine) {
            // Told to end in the middle of a long line, it stops sending at once and leaves
            // the frame open, as a pulled cable would, rather than sending the rest first.
            EXPECT_LE(c.wire().size() - c.wireAtSignal, 5u);
            EXPECT_LT(c.AfterLast(21), kLongLine.size());
            for (size_t i = c.wire().size() - c.AfterLast(21); i < c.wire().size(); ++i) EXPECT_NE(c.wire()[i], 13);
        }
        clean += ended && same;
    }
    ReportFigure("quit_signals", std::to_string(tried) +
                                     " tried (SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGSEGV, "
                                     "SIGABRT between frames, placing a mark, sending a line), " +
                                     std::to_string(clean) + " ended as the signal means and gave the device back "
                                                             "with its settings");
}

}  // namespace
