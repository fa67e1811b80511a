// The cable that speaks DOSBox's nullmodem framing, in both of its roles: the lines go up first,
// 0xFF is doubled on the way out, and only data bytes reach the ring.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "line_peer.h"
#include "link/serial.h"
#include "platform/port.h"
#include "platform/testing.h"

namespace {

using Bytes = std::vector<int>;

void Put(int fd, const Bytes& bytes) {
    std::vector<uint8_t> raw(bytes.begin(), bytes.end());
    ASSERT_EQ(send(fd, raw.data(), raw.size(), MSG_NOSIGNAL), static_cast<ssize_t>(raw.size()));
}

class NullmodemCable : public LineTest {
protected:
    void TearDown() override {
        LineTest::TearDown();
        for (int fd : {peer, listener})
            if (fd >= 0) close(fd);
    }
    // COM1 on the cable, opened at 9600 bit/s.
    void Open(const std::string& setting) {
        UseCom1(setting);
        PortPrepare('1');
        OpenLink(LinkSettings{'1', "9600", 'N', '8', '1'});
    }
    void Accept() { peer = AcceptWithin(listener, 10000); }
    int listener = -1;
    int peer = -1;
};

// Both roles: the lines go up first, 0xFF is doubled on the way out, and what
// comes in reaches the ring as data bytes only, pairs split across reads too.
TEST_F(NullmodemCable, GreetsFirstAndFramesBothWaysInEitherRole) {
    for (const bool programListens : {false, true}) {
        SCOPED_TRACE(programListens ? "nullmodem-listen" : "nullmodem");
        uint16_t port = 0;
        if (programListens) port = FreeLoopbackPort();
        else listener = ListenOnLoopbackPort(port);
        ASSERT_NE(port, 0);
        if (programListens) {
            Open("nullmodem-listen:127.0.0.1:" + std::to_string(port));
            peer = DialLoopback(port, 10);
        } else {
            Open("nullmodem:127.0.0.1:" + std::to_string(port));
            Accept();
        }
        ASSERT_GE(peer, 0);
        // The greeting precedes everything; nothing else is said unasked.
        EXPECT_EQ(ReadFrom(peer, 2), (Bytes{0xFF, 0x03}));
        for (int b : {21, int{'o'}, 0xFF, int{'k'}, 13}) SendByte(static_cast<uint8_t>(b));
        EXPECT_EQ(ReadFrom(peer, 6), (Bytes{21, 'o', 0xFF, 0xFF, 'k', 13}));

        Put(peer, {0xFF, 0x00, 21, 'a', 0xFF});
        std::this_thread::sleep_for(std::chrono::milliseconds(30));  // two reads
        Put(peer, {0xFF, 'b', 0xFF});
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        Put(peer, {0x03, 'c', 0xFF, 0x04, 0xFF, 0x07, 13});
        EXPECT_EQ(TakeFromRing(5), (Bytes{21, 'a', 0xFF, 'b', 'c'}));
        EXPECT_EQ(TakeFromRing(1), (Bytes{13}));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(RingGet(), -1) << "nothing of the pairs or the break";

        CloseLink();
        PortGiveBack();
        close(peer);
        peer = -1;
        if (listener >= 0) close(listener);
        listener = -1;
    }
}

TEST_F(NullmodemCable, AMalformedSettingNamesTheNullmodemForms) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const char* setting : {"nullmodem:", "nullmodem:host:0", "nullmodem-listen:5000"}) {
        UseCom1(setting);
        EXPECT_EXIT(PortPrepare('1'), ::testing::ExitedWithCode(1),
                    "KELMO_COM1.*nullmodem:HOST:PORT or nullmodem-listen:HOST:PORT")
            << setting;
    }
}

}  // namespace
