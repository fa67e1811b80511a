// DOSBox's nullmodem framing: the escaping of 0xFF, and the modem-line pairs that never reach the game.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/cable/dosbox_framing.h"

namespace {

using Bytes = std::vector<int>;

// The data bytes a receiver hands on for a stream cut into these reads.
Bytes Unescape(const std::vector<Bytes>& reads, NullmodemReceiver& receiver) {
    // The receiver belongs to the caller and keeps its state between reads, so a pair cut at the
    // end of one read is completed by the next.
    Bytes data;
    for (const Bytes& read : reads)
        for (int b : read) {
            // A negative result means the byte was taken as part of a pair and yields no data. The
            // result must stay an int, as 0xFF is itself valid data.
            const int d = NullmodemTake(receiver, static_cast<uint8_t>(b));
            if (d >= 0) data.push_back(d);
        }
    return data;
}

// After a 0xFF, a second 0xFF stands for one data byte, while a small value carries the modem
// lines and yields no data. A lone 0xFF at the end of the stream is held back until its partner
// arrives.
TEST(NullmodemFraming, ReceivedStreamsGiveTheDataBytesAndNothingElse) {
    struct Case {
        const char* what;
        std::vector<Bytes> reads;
        Bytes data;
        int peerLines;  // -1: no pair came
    };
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
        // A marker that no pair in the table sets, so a stream without pairs can be seen to leave
        // the lines untouched.
        receiver.peerLines = 0xEE;
        EXPECT_EQ(Unescape(c.reads, receiver), c.data) << c.what;
        EXPECT_EQ(receiver.peerLines, c.peerLines < 0 ? 0xEE : c.peerLines) << c.what;
    }
}

// Without the second reset the old 0xFF would pair with the first new one, and the second would
// then swallow the b.
TEST(NullmodemFraming, ANewConnectionForgetsAHalfPair) {
    NullmodemReceiver receiver;
    NullmodemReset(receiver);
    EXPECT_EQ(Unescape({{'a', 0xFF}}, receiver), (Bytes{'a'}));
    NullmodemReset(receiver);
    EXPECT_EQ(Unescape({{0xFF, 0xFF, 'b'}}, receiver), (Bytes{0xFF, 'b'}));
}

TEST(NullmodemFraming, OnlyFFIsDoubledAndEveryByteComesBack) {
    NullmodemReceiver receiver;
    NullmodemReset(receiver);
    // One receiver serves all 256 values, so state left over from one value would spoil the next.
    for (int v = 0; v < 256; ++v) {
        uint8_t out[2] = {0, 0};
        const size_t n = NullmodemEscape(static_cast<uint8_t>(v), out);
        ASSERT_EQ(n, v == 0xFF ? 2u : 1u) << v;
        EXPECT_EQ(out[0], v);
        Bytes sent(out, out + n);
        EXPECT_EQ(Unescape({sent}, receiver), (Bytes{v}));
    }
    uint8_t greeting[2];
    NullmodemGreeting(greeting);
    // The greeting is itself a modem-line pair: it gives no data and only sets the peer's lines.
    EXPECT_EQ(Unescape({{greeting[0], greeting[1]}}, receiver), Bytes{});
    EXPECT_EQ(receiver.peerLines, 0x03) << "RTS and DTR on";
}

}  // namespace
