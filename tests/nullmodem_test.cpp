// DOSBox's nullmodem framing: the escaping of 0xFF, the modem-line pairs that
// never reach the game, and the cable that speaks it in both of its roles.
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
#include "platform/cable/dosbox_framing.h"
#include "platform/port.h"
#include "platform/testing.h"

namespace {

using Bytes = std::vector<int>;

// The data bytes a receiver hands on for a stream cut into these reads.
Bytes Unescape(const std::vector<Bytes>& reads, NullmodemReceiver& receiver) {
    // One receiver serves all the reads, so an 0xFF that ends one read is still pending when the
    // next begins. A negative result from NullmodemTake means the byte gave no data: it opened or
    // completed a pair.
    Bytes data;
    for (const Bytes& read : reads)
        for (int b : read) {
            const int d = NullmodemTake(receiver, static_cast<uint8_t>(b));
            if (d >= 0) data.push_back(d);
        }
    return data;
}

TEST(NullmodemFraming, ReceivedStreamsGiveTheDataBytesAndNothingElse) {
    struct Case {
        const char* what;
        std::vector<Bytes> reads;
        Bytes data;
        int peerLines;  // -1: no pair came
    };
    // In the split pair, 20 33 0xFF ends the first read with the 0xFF held back; 0x03 then
    // completes it as modem lines, leaving 20 33 45 13 as data and 3 in peerLines.
    const Case cases[] = {
        {"a chat line holding 0xFF", {{21, 'a', 0xFF, 0xFF, 'b', 13}}, {21, 'a', 0xFF, 'b', 13}, -1},
        {"two 0xFF in a row", {{21, 0xFF, 0xFF, 0xFF, 0xFF, 13}}, {21, 0xFF, 0xFF, 13}, -1},
        {"an escaped 0xFF split across reads", {{21, 'a', 0xFF}, {0xFF, 'b', 13}}, {21, 'a', 0xFF, 'b', 13}, -1},
        {"a pair split across reads", {{20, 33, 0xFF}, {0x03, 45, 13}}, {20, 33, 45, 13}, 3},
        {"each modem-line state", {{0xFF, 0x00, 'x', 0xFF, 0x01, 0xFF, 0x02, 'y', 0xFF, 0x03}}, {'x', 'y'}, 3},
        {"a break, alone and with the lines", {{'p', 0xFF, 0x04, 'q', 0xFF, 0x07, 'r'}}, {'p', 'q', 'r'}, 7},
        {"a pair inside a frame", {{26, 32, 0xFF, 0x03, 33, 33, 13}}, {26, 32, 33, 33, 13}, 3},
        {"an FF ending the stream waits", {{'z', 0xFF}}, {'z'}, -1},
    };
    for (const Case& c : cases) {
        NullmodemReceiver receiver;
        NullmodemReset(receiver);
        // No case expects 0xEE, so finding it afterwards shows that no pair touched the field. It
        // has to be set after the reset.
        receiver.peerLines = 0xEE;
        EXPECT_EQ(Unescape(c.reads, receiver), c.data) << c.what;
        EXPECT_EQ(receiver.peerLines, c.peerLines < 0 ? 0xEE : c.peerLines) << c.what;
    }
}

TEST(NullmodemFraming, ANewConnectionForgetsAHalfPair) {
    NullmodemReceiver receiver;
    NullmodemReset(receiver);
    EXPECT_EQ(Unescape({{'a', 0xFF}}, receiver), (Bytes{'a'}));
    // Without this reset the held 0xFF would pair with the first one of the new stream, and the
    // second would then take 'b' as its other half.
    NullmodemReset(receiver);
    EXPECT_EQ(Unescape({{0xFF, 0xFF, 'b'}}, receiver), (Bytes{0xFF, 'b'}));
}

TEST(NullmodemFraming, OnlyFFIsDoubledAndEveryByteComesBack) {
    NullmodemReceiver receiver;
    NullmodemReset(receiver);
    // The receiver is shared by all 256 rounds, so a byte that left it halfway through a pair
    // would spoil the next round.
    for (int v = 0; v < 256; ++v) {
        uint8_t out[2] = {0, 0};
        const size_t n = NullmodemEscape(static_cast<uint8_t>(v), out);
        // A fatal check, because n is used below as the length of a range over the two-byte
        // buffer.
        ASSERT_EQ(n, v == 0xFF ? 2u : 1u) << v;
        EXPECT_EQ(out[0], v);
        Bytes sent(out, out + n);
        EXPECT_EQ(Unescape({sent}, receiver), (Bytes{v}));
    }
    uint8_t greeting[2];
    NullmodemGreeting(greeting);
    EXPECT_EQ(Unescape({{greeting[0], greeting[1]}}, receiver), Bytes{});
    EXPECT_EQ(receiver.peerLines, 0x03) << "RTS and DTR on";
}

// Returns void because ASSERT_EQ needs that. MSG_NOSIGNAL turns a write to a closed connection
// into a failed check instead of a SIGPIPE that ends the test program.
void Put(int fd, const Bytes& bytes) {
    std::vector<uint8_t> raw(bytes.begin(), bytes.end());
    ASSERT_EQ(send(fd, raw.data(), raw.size(), MSG_NOSIGNAL), static_cast<ssize_t>(raw.size()));
}

class NullmodemCable : public LineTest {
protected:
    // Catches the sockets left open when a fatal check ends a test early; -1 marks those already
    // closed.
    void TearDown() override {
        LineTest::TearDown();
        for (int fd : {peer, listener})
            if (fd >= 0) close(fd);
    }
    // COM1 on the cable, opened at 9600 bit/s.
    void Open(const std::string& setting) {
        // The setting must be in place first, since PortPrepare is what parses it and exits on a
        // malformed one.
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
        listener = ListenOnLoopbackPort(port);
        ASSERT_NE(port, 0);
        if (programListens) {
            close(listener);  // a free port for the program to listen on
            listener = -1;
            Open("nullmodem-listen:127.0.0.1:" + std::to_string(port));
            peer = DialLoopback(port, 10);
        } else {
            // The listener is already up, so the program's connection can wait in its queue until
            // Accept takes it.
            Open("nullmodem:127.0.0.1:" + std::to_string(port));
            Accept();
        }
        ASSERT_GE(peer, 0);
        // The greeting precedes everything; nothing else is said unasked.
        EXPECT_EQ(ReadFrom(peer, 2), (Bytes{0xFF, 0x03}));
        for (int b : {21, int{'o'}, 0xFF, int{'k'}, 13}) SendByte(static_cast<uint8_t>(b));
        EXPECT_EQ(ReadFrom(peer, 6), (Bytes{21, 'o', 0xFF, 0xFF, 'k', 13}));

        // The last 0xFF is only the first half of an escaped one; the next write opens with its
        // partner and ends with the first half of a modem-line pair.
        Put(peer, {0xFF, 0x00, 21, 'a', 0xFF});
        // Without the pause TCP could join the writes, and the pairs would no longer be split.
        std::this_thread::sleep_for(std::chrono::milliseconds(30));  // two reads
        Put(peer, {0xFF, 'b', 0xFF});
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        Put(peer, {0x03, 'c', 0xFF, 0x04, 0xFF, 0x07, 13});
        EXPECT_EQ(TakeFromRing(5), (Bytes{21, 'a', 0xFF, 'b', 'c'}));
        EXPECT_EQ(TakeFromRing(1), (Bytes{13}));
        // Gives late bytes time to arrive, so that an empty ring means more than having looked too
        // early.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(RingGet(), -1) << "nothing of the pairs or the break";

        CloseLink();
        PortGiveBack();
        // Closed and set to -1 here so that the second pass starts clean and TearDown does not
        // close the same descriptor again.
        close(peer);
        peer = -1;
        if (listener >= 0) close(listener);
        listener = -1;
    }
}

TEST_F(NullmodemCable, AMalformedSettingNamesTheNullmodemForms) {
    // In this style the child process runs the test program afresh up to the death check, rather
    // than going on from a bare fork, which is unreliable once threads exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // In turn: nothing after the prefix, port 0, and a port without a host.
    for (const char* setting : {"nullmodem:", "nullmodem:host:0", "nullmodem-listen:5000"}) {
        UseCom1(setting);
        EXPECT_EXIT(PortPrepare('1'), ::testing::ExitedWithCode(1),
                    "KELMO_COM1.*nullmodem:HOST:PORT or nullmodem-listen:HOST:PORT")
            << setting;
    }
}

}  // namespace
