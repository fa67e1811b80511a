// Choosing the host line reads its setting and touches nothing of the host;
// binding it opens the device or the socket.
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "line_peer.h"
#include "platform/port.h"

namespace {

// Whether anything takes a connection on that loopback port.
bool Answers(uint16_t port) {
    const int fd = DialLoopback(port, 0);
    if (fd >= 0) close(fd);
    return fd >= 0;
}

// COM1 on a cable that is to listen on a loopback port nobody uses.
class PortChooseListeningCable : public LineTest {
protected:
    void SetUp() override {
        LineTest::SetUp();
        port = FreeLoopbackPort();
        ASSERT_NE(port, 0);
        UseCom1("tcp-listen:127.0.0.1:" + std::to_string(port));
    }
    uint16_t port = 0;
};

TEST_F(PortChooseListeningCable, ItListensOnlyOnceItIsBound) {
    PortChoose('1');
    EXPECT_FALSE(Answers(port)) << "listening after PortChoose";
    PortBind();
    EXPECT_TRUE(Answers(port)) << "not listening after PortBind";
}

TEST_F(PortChooseListeningCable, ChoosingAgainGivesItBack) {
    PortChoose('1');
    PortBind();
    ASSERT_TRUE(Answers(port));
    PortChoose('3');  // no port selected
    EXPECT_FALSE(Answers(port)) << "the first line still listens";
    PortBind();
    EXPECT_FALSE(Answers(port)) << "bound with no port chosen";
}

// The host line behind COM1, whatever it is.
using PortChooseLine = LineTest;

TEST_F(PortChooseLine, ADeviceIsClaimedAndMadeRawOnlyOnceItIsBound) {
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    UseCom1(ptsname(master));
    const int slave = open(com1.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);
    termios t;
    ASSERT_EQ(tcgetattr(slave, &t), 0);
    t.c_lflag |= ICANON | ECHO;
    ASSERT_EQ(tcsetattr(slave, TCSANOW, &t), 0);

    PortChoose('1');
    ASSERT_EQ(tcgetattr(slave, &t), 0);
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO), static_cast<tcflag_t>(ICANON | ECHO)) << "made raw by PortChoose";
    EXPECT_EQ(flock(slave, LOCK_EX | LOCK_NB), 0) << "claimed by PortChoose";
    flock(slave, LOCK_UN);

    PortBind();
    ASSERT_EQ(tcgetattr(slave, &t), 0);
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO), 0u) << "not raw after PortBind";
    EXPECT_NE(flock(slave, LOCK_EX | LOCK_NB), 0) << "not claimed after PortBind";

    PortGiveBack();
    close(slave);
    close(master);
}

// The form is checked when the line is chosen; the host is looked up when it is bound.
TEST_F(PortChooseLine, AHostThatCannotBeFoundStopsWhenTheCableIsBound) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    UseCom1("tcp:no-such-host.invalid:5000");
    PortChoose('1');
    EXPECT_EXIT(PortBind(), ::testing::ExitedWithCode(1),
                "KELMO_COM1: cannot find host \"no-such-host.invalid\" of \"tcp:no-such-host.invalid:5000\"");
}

}  // namespace
