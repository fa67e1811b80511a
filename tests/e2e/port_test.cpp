// The host lines behind the UART: a pty standing in for a serial device, and
// the TCP cable in both of its forms.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "line_peer.h"
#include "link/serial.h"
#include "platform/start/host_config.h"
#include "platform/testing.h"

namespace {

using Bytes = std::vector<int>;

// The defaults describe COM1 at 9600 baud with no parity, 8 data bits and 1 stop bit. Parity, data
// and stop bits are passed as characters, the rate as text.
LinkSettings Settings(const char* baud = "9600", char parity = 'N', char data = '8', char stop = '1') {
    return LinkSettings{'1', baud, parity, data, stop};
}

// A pty: the program takes the slave side, the test plays the far end on the master.
class PortPty : public LineTest {
protected:
    // The device starts in the state that raw mode has to undo: line editing, echo, software flow
    // control and 1200 baud. OpenLink must change these and CloseLink must bring them back, so
    // neither can pass by doing nothing.
    void SetUp() override {
        LineTest::SetUp();
        master = posix_openpt(O_RDWR | O_NOCTTY);
        ASSERT_GE(master, 0);
        ASSERT_EQ(grantpt(master), 0);
        ASSERT_EQ(unlockpt(master), 0);
        UseCom1(ptsname(master));
        // Opened before the program claims the device for itself alone.
        slave = open(com1.c_str(), O_RDWR | O_NOCTTY);
        ASSERT_GE(slave, 0);
        termios t;
        ASSERT_EQ(tcgetattr(slave, &t), 0);
        t.c_lflag |= ICANON | ECHO;
        t.c_iflag |= IXON | IXOFF;
        cfsetispeed(&t, B1200);
        cfsetospeed(&t, B1200);
        ASSERT_EQ(tcsetattr(slave, TCSANOW, &t), 0);
        // Read back instead of copied from t, because a pty may keep only part of what it is told.
        // This is the state the device really has.
        ASSERT_EQ(tcgetattr(slave, &before), 0);
    }
    // This runs even when an assertion ended SetUp early, so a descriptor still at -1 is left
    // alone.
    void TearDown() override {
        LineTest::TearDown();
        if (slave >= 0) close(slave);
        if (master >= 0) close(master);
    }
    // Terminal settings belong to the device and not to one descriptor, so the test's own slave
    // shows what the program set through its own.
    termios Now() const {
        termios t{};
        tcgetattr(slave, &t);
        return t;
    }
    int master = -1, slave = -1;
    termios before{};
};

TEST_F(PortPty, OpenLinkMakesTheDeviceRawAndCloseLinkPutsItBack) {
    PortPrepare('1');
    OpenLink(Settings());
    const termios open = Now();
    EXPECT_EQ(cfgetospeed(&open), static_cast<speed_t>(B9600));
    EXPECT_EQ(open.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(open.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
    // CLOCAL ignores the modem lines and CREAD turns the receiver on, so a cable without carrier
    // still works.
    EXPECT_EQ(open.c_cflag & (CLOCAL | CREAD), static_cast<tcflag_t>(CLOCAL | CREAD));
    EXPECT_EQ(open.c_iflag & (IXON | IXOFF | IXANY | ICRNL), 0u);
    EXPECT_EQ(open.c_lflag & (ICANON | ECHO | ISIG), 0u);
    EXPECT_EQ(open.c_oflag & OPOST, 0u);

    CloseLink();
    const termios after = Now();
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_oflag, before.c_oflag);
    EXPECT_EQ(after.c_cflag, before.c_cflag);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(cfgetospeed(&after), cfgetospeed(&before));
    EXPECT_EQ(std::memcmp(after.c_cc, before.c_cc, sizeof after.c_cc), 0);
    // Given back: another program may take the device now.
    EXPECT_EQ(flock(slave, LOCK_EX | LOCK_NB), 0);
}

TEST_F(PortPty, TheSettingsProgramRateAndStopBits) {
    // A pty keeps 8 data bits and no parity whatever it is told; rate and stop bits it keeps.
    struct Case {
        const char* baud;
        char stop;
        speed_t speed;
        tcflag_t stopBits;
    };
    const Case cases[] = {
        {"300", '2', B300, CSTOPB},
        {"2400", '1', B2400, 0},
        // No divisor for 4800 in the table: the device keeps the rate it had.
        {"4800", '1', B1200, 0},
    };
    for (const Case& c : cases) {
        // Each round starts from 1200 baud whatever the round before left behind, so the 4800 case
        // has a known rate to keep.
        ASSERT_EQ(tcsetattr(slave, TCSANOW, &before), 0);
        ResetPortSpace();
        PortPrepare('1');
        OpenLink(Settings(c.baud, 'E', '7', c.stop));
        const termios t = Now();
        EXPECT_EQ(cfgetospeed(&t), c.speed) << c.baud;
        EXPECT_EQ(t.c_cflag & CSTOPB, c.stopBits) << c.baud;
        EXPECT_EQ(t.c_iflag & INPCK, 0u) << "a byte with a parity error goes in like any other";
        CloseLink();
    }
}

TEST_F(PortPty, BytesCrossTheDeviceBothWaysWithoutXonAndXoff) {
    PortPrepare('1');
    OpenLink(Settings());
    WriteTo(master, {0x11, 'A', 0x00, 0x13, 0xFF, 13});
    // Six bytes go in and four come out: 0x11 and 0x13 are XON and XOFF and are dropped on
    // receipt, while 0x00 and 0xFF pass as data.
    EXPECT_EQ(TakeFromRing(4), (Bytes{'A', 0x00, 0xFF, 13}));
    for (int b : {0x11, int{'Z'}, 13}) SendByte(static_cast<uint8_t>(b));
    // Nothing is filtered in the other direction: the 0x11 reaches the far end.
    EXPECT_EQ(ReadFrom(master, 3), (Bytes{0x11, 'Z', 13}));
}

TEST_F(PortPty, MoreThanTheRingHoldsWaitsInTheDeviceAndComesOutWhole) {
    PortPrepare('1');
    OpenLink(Settings());
    Bytes bytes;
    // The values climb from 0x20 to 0x7F and start again at i = 96. None of them is 0x11 or 0x13,
    // which would be dropped, so all 600 must come out.
    for (int i = 0; i < 600; ++i) bytes.push_back(0x20 + i % 0x60);
    WriteTo(master, bytes);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // let the ring fill up first
    EXPECT_EQ(TakeFromRing(bytes.size()), bytes);
}

TEST_F(PortPty, ABusyDeviceIsRefused) {
    // The threadsafe style runs the test program anew for the child and repeats this test up to
    // the death statement, so the child has its own pty and its own lock.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // A flock lock belongs to one opening of the file, so a second opening of the same device
    // meets it even within one process.
    ASSERT_EQ(flock(slave, LOCK_EX | LOCK_NB), 0);
    EXPECT_EXIT(PortPrepare('1'), ::testing::ExitedWithCode(EWOULDBLOCK), "in use by another program");
}

// The host line behind COM1, whatever it is.
using PortLine = LineTest;

TEST_F(PortLine, ADeviceThatCannotBeUsedStopsNamingIt) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char* path;
        int code;
        const char* message;
    };
    const Case cases[] = {
        {"/nonexistent/ttyUSB7", ENOENT, "/nonexistent/ttyUSB7: No such file or directory"},
        {"/dev/null", ENOTTY, "/dev/null: is not a serial device"},
    };
    // The exit code is the errno of what failed: the first path cannot be opened, while /dev/null
    // opens but is no terminal.
    for (const Case& c : cases) {
        UseCom1(c.path);
        EXPECT_EXIT(PortPrepare('1'), ::testing::ExitedWithCode(c.code), c.message);
    }
}

TEST_F(PortLine, AMalformedCableStopsNamingTheVariable) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Each setting breaks one part of the form: host or port left out, port 0 or 65536 just
    // outside the range, a letter after the digits, no colon after the bracket, or no closing
    // bracket. No system call failed, so the exit code is a plain 1.
    const char* settings[] = {"tcp:",         "tcp:5000",        "tcp:host:",       "tcp:host:0",
                           "tcp:host:65536", "tcp:host:12a",  "tcp-listen:[::1]5000", "tcp:[::1:5000"};
    for (const char* setting : settings) {
        UseCom1(setting);
        EXPECT_EXIT(PortPrepare('1'), ::testing::ExitedWithCode(1), "KELMO_COM1") << setting;
    }
    // Kept in a named string because hostConfig holds only a pointer to the text.
    std::string com2 = "tcp-listen:nowhere";
    hostConfig.com2 = com2.c_str();
    EXPECT_EXIT(PortPrepare('2'), ::testing::ExitedWithCode(1), "KELMO_COM2");
}

TEST_F(PortLine, ADiallingCableReachesItsPeerAndDialsAgainAfterItGoes) {
    uint16_t port = 0;
    const int listener = ListenOnLoopbackPort(port);
    ASSERT_GE(listener, 0);
    UseCom1("tcp:127.0.0.1:" + std::to_string(port));
    PortPrepare('1');
    OpenLink(Settings());
    // The second round asks nothing of the program: once the first peer is closed, it has to dial
    // again by itself for AcceptWithin to succeed.
    for (int round = 0; round < 2; ++round) {
        const int peer = AcceptWithin(listener, 10000);
        ASSERT_GE(peer, 0) << "round " << round;
        WriteTo(peer, {0x13, 'p', 0x00, 0x11, 0xFF});
        EXPECT_EQ(TakeFromRing(3), (Bytes{'p', 0x00, 0xFF})) << "round " << round;
        for (int b : {0x11, int{'q'}, 13}) SendByte(static_cast<uint8_t>(b));
        EXPECT_EQ(ReadFrom(peer, 3), (Bytes{0x11, 'q', 13})) << "round " << round;
        close(peer);
    }
    close(listener);
}

TEST_F(PortLine, AListeningCableTakesOnePeerAfterAnother) {
    struct Case {
        int family;
        const char* host;
    };
    const Case cases[] = {{AF_INET, "127.0.0.1"}, {AF_INET6, "[::1]"}};
    for (const Case& c : cases) {
        const uint16_t port = FreeLoopbackPort(c.family);
        if (port == 0) continue;  // no IPv6 here
        UseCom1(std::string("tcp-listen:") + c.host + ":" + std::to_string(port));
        ResetPortSpace();
        PortPrepare('1');
        OpenLink(Settings());
        SendByte('x');  // nobody there yet: lost, like a byte on an unplugged cable
        for (int round = 0; round < 2; ++round) {
            const int peer = DialLoopback(port, 10, c.family);
            ASSERT_GE(peer, 0) << c.host << " round " << round;
            // A byte coming through shows the cable has taken this peer.
            WriteTo(peer, {'a' + round});
            EXPECT_EQ(TakeFromRing(1), (Bytes{'a' + round})) << c.host;
            // Sent only after the peer's byte came through. Before that the cable might not have
            // taken this peer, and the byte would be lost like the 'x'.
            SendByte('y');
            // Reading 'y' first also shows that the early 'x' was dropped and not kept for the
            // first peer to come.
            EXPECT_EQ(ReadFrom(peer, 1), (Bytes{'y'})) << c.host;
            close(peer);
        }
        CloseLink();
    }
}

}  // namespace
