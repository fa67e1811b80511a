// The real program at one end of DOSBox's emulated null-modem cable: a DOS
// command copies protocol bytes out through the emulated UART, another copies
// what arrives back into a file, and both sides' records show the bytes crossed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cable.h"
#include "e2e_support.h"
#include "fault_support.h"
#include "loopback.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

std::string FindOnPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    size_t start = 0;
    while (start <= dirs.size()) {
        const size_t end = std::min(dirs.find(':', start), dirs.size());
        const std::string candidate = dirs.substr(start, end - start) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
        start = end + 1;
    }
    return "";
}

// Where the bytes of a message stand in a stream; npos when they never come.
size_t Find(const Bytes& stream, const Bytes& message) {
    const auto at = std::search(stream.begin(), stream.end(), message.begin(), message.end());
    return at == stream.end() ? std::string::npos : static_cast<size_t>(at - stream.begin());
}

// DOSBox headless, its COM1 a nullmodem that dials our port once at start; the
// DOS side sends SEND.BIN, then records into RECV.BIN until the line stays quiet
// for a second, and leaves.
std::string DosboxConfig(const std::string& dosDir, int port) {
    return "[sdl]\nfullscreen=false\noutput=surface\n"
           "[cpu]\ncore=normal\ncycles=fixed 3000\n"
           "[mixer]\nnosound=true\n[midi]\nmpu401=none\n[sblaster]\nsbtype=none\n[gus]\ngus=false\n"
           "[speaker]\npcspeaker=false\ntandy=off\ndisney=false\n[joystick]\njoysticktype=none\n"
           "[serial]\nserial1=nullmodem server:127.0.0.1 port:" +
           std::to_string(port) +
           "\nserial2=disabled\n"
           "[autoexec]\nmount c \"" +
           dosDir + "\"\nc:\ncopy SEND.BIN COM1\ncopy COM1 RECV.BIN\nexit\n";
}

int StartDosbox(const std::string& binary, const std::string& config, const std::string& home,
                const std::string& log) {
    const pid_t pid = fork();
    if (pid == 0) {
        const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int devNull = open("/dev/null", O_RDWR);
        dup2(devNull, 0);
        dup2(out, 1);
        dup2(out, 2);
        std::string env[] = {"HOME=" + home, "SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy",
                             std::string("PATH=") + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin")};
        char* envp[] = {env[0].data(), env[1].data(), env[2].data(), env[3].data(), nullptr};
        char* argv[] = {const_cast<char*>(binary.c_str()), const_cast<char*>("-conf"),
                        const_cast<char*>(config.c_str()), nullptr};
        execve(binary.c_str(), argv, envp);
        _exit(127);
    }
    return pid;
}

// A child process that is stopped, at the latest, when the test ends.
struct Child {
    int pid = -1;
    // Its exit code; -1 when it had to be killed after seconds.
    int Wait(int seconds) {
        const int code = WaitGame(pid, seconds);
        pid = -1;
        return code;
    }
    ~Child() {
        if (pid > 0) WaitGame(pid, 0);
    }
};

// Waits for the program to listen: a peer that dials in first hears its lines go up.
// It hangs up again, and the program takes the next peer.
bool HearsGreeting(uint16_t port, int seconds) {
    const auto giveUp = Clock::now() + std::chrono::seconds(seconds);
    while (Clock::now() < giveUp) {
        const int fd = DialLoopback(port, seconds);
        if (fd < 0) return false;
        uint8_t greeting[2];
        size_t got = 0;
        pollfd p = {fd, POLLIN, 0};
        while (got < 2 && poll(&p, 1, 2000) > 0) {
            const ssize_t n = recv(fd, greeting + got, 2 - got, 0);
            if (n <= 0) break;
            got += static_cast<size_t>(n);
        }
        close(fd);
        if (got == 2) return greeting[0] == 0xFF && greeting[1] == 0x03;
    }
    return false;
}

struct Rect {
    int x, y, width, height;
};

// The opaque pixels of a sprite lie in the frame at (x, y).
bool ShowsSprite(const IndexedImage& frame, const Bytes& sprite, Rect at, bool transparentZero) {
    for (int r = 0; r < at.height; ++r)
        for (int c = 0; c < at.width; ++c) {
            const int x = at.x + c, y = at.y + r;
            const uint8_t p = sprite[r * at.width + c];
            if ((transparentZero && p == 0) || x < 0 || y < 0 || x >= 320 || y >= 200) continue;
            if (frame.pixels[y * 320 + x] != p) return false;
        }
    return true;
}

TEST(Dosbox, PlaysThroughTheEmulatedUartBothWays) {
    const std::string dosbox = FindOnPath("dosbox");
    if (dosbox.empty()) GTEST_SKIP() << "dosbox is not installed (scripts/setup-deps --tests installs it)";

    const uint16_t port = FreeLoopbackPort();
    ASSERT_NE(port, 0);
    Player game;
    ASSERT_NO_FATAL_FAILURE(game.Start("nullmodem-listen:127.0.0.1:" + std::to_string(port)));
    const GameDir& dir = game.dir;
    const int localX = 10, localY = 20;
    game.Say({localX, localY}, 0);
    // DOSBox dials once, at start: the program must listen first.
    ASSERT_TRUE(HearsGreeting(port, 10)) << "the program never listened on " << port << " or gave no FF 03";

    // The DOS player: the largest token there is, answering two of our requests (so
    // an equal token of ours, drawn anew, meets it a second time), its pointer at two
    // places, a move by player 1 to the centre, its turn handed over, a line holding 0xFF.
    const int peerX = 200, peerY = 130;
    const std::string dosLine = std::string("HI FROM DOS \xFF OK");
    const Bytes token = {29, 95, 95, 13};
    Bytes send;
    for (const Bytes& b : {token, PointerFrame(40, 40), token, PointerFrame(peerX, peerY), Bytes{26, 33, 33, 33, 13, 25},
                           ChatFrame(dosLine)})
        send.insert(send.end(), b.begin(), b.end());
    const std::string dosDir = dir.File("dos");
    ASSERT_EQ(mkdir(dosDir.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(dir.File("home").c_str(), 0755), 0);
    dir.Write("dos/SEND.BIN", std::string(send.begin(), send.end()));
    dir.Write("dosbox.conf", DosboxConfig(dosDir, port));
    Child emulator;
    emulator.pid = StartDosbox(dosbox, dir.File("dosbox.conf"), dir.File("home"), dir.File("dosbox.log"));
    auto dosboxLog = [&] {
        const Bytes log = dir.Read("dosbox.log");
        return std::string(log.begin(), log.end());
    };

    // The program settles as player 2: its own pointer blue, the DOS pointer red where
    // it was sent, the centre square, and the line in player 1's colour.
    const Bytes red = dir.Read("pijlrd.raw"), blue = dir.Read("pijlbl.raw"), square = dir.Read("vierk.raw");
    auto settled = [&] {
        const int count = game.FrameCount();
        if (count < 1) return false;
        const IndexedImage frame = game.Frame(count);
        if (frame.pixels.size() != 64000) return false;
        // The square's full-size copy for the centre cell lands at (101 + 7, 72 - 3).
        return ShowsSprite(frame, square, {108, 69, 72, 52}, false) &&
               ShowsSprite(frame, red, {peerX, peerY, 72, 52}, true) &&
               ShowsSprite(frame, blue, {localX, localY, 72, 52}, true) && ShowsText(frame, 0, dosLine, TextColour(1));
    };
    if (!WaitUntil(settled, 30)) FAIL() << "the DOS side's messages never showed; DOSBox said:\n" << dosboxLog();

    // DOS now records. Our player moves the pointer and sends a line holding 0xFF.
    const int ourX = 77, ourY = 33;
    const int framesBefore = game.FrameCount();
    game.Say({ourX, ourY}, 0, " 75 69 76 77 79 32 255 33 13");
    EXPECT_TRUE(WaitUntil([&] { return game.FrameCount() >= framesBefore + 16; }, 20));
    EXPECT_EQ(game.Quit(20), 0);
    // The DOS copy ends a second after the line fell quiet, and DOSBox leaves.
    EXPECT_EQ(emulator.Wait(30), 0) << "DOSBox had to be stopped; it said:\n" << dosboxLog();

    // DOS began recording with whatever byte its UART had kept since it last read.
    const Bytes received = dir.Read("dos/RECV.BIN");
    ASSERT_FALSE(received.empty()) << "nothing reached DOS; DOSBox said:\n" << dosboxLog();
    EXPECT_EQ(std::count(received.begin() + 1, received.end(), 28), 0) << "settled: no more token requests";
    const Bytes ourLine = ChatFrame(std::string("KELMO \xFF!"));
    EXPECT_NE(Find(received, ourLine), std::string::npos) << "the line with 0xFF came through whole";
    EXPECT_EQ(std::count(received.begin(), received.end(), 0xFF), 1) << "only the data byte 0xFF reached DOS";
    const Bytes ours = PointerFrame(ourX, ourY);
    int pointers = 0;
    for (auto at = received.begin(); (at = std::search(at, received.end(), ours.begin(), ours.end())) != received.end();
         at += static_cast<long>(ours.size()))
        ++pointers;
    EXPECT_GE(pointers, 3) << "our pointer frames at (" << ourX << ", " << ourY << ")";
    std::printf("[  FIGURE  ] dosbox_uart: DOS sent %zu bytes through its UART, %zu reached it (%d pointer frames)\n",
                send.size(), received.size(), pointers);
}

}  // namespace
