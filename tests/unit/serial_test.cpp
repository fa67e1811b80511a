// The serial port driver against the emulated UART and interrupt controller:
// the register writes it makes and the receive ring behind the interrupt.
#include "link/serial.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "platform/port.h"
#include "platform/testing.h"

// Checks the driver from outside: port writes land in a log that is compared with literal register
// sequences, and received bytes go in through the emulated UART and come out of the ring. The
// fixture gives each test a reset port space and a running log, and closes the link before
// resetting again. Calling LogPortWrites(true) a second time restarts the log, which is how a test
// leaves OpenLink's writes out of its comparison. This printer makes a mismatch readable as hex
// pairs.
void PrintTo(const PortWrite& w, std::ostream* out) {
    *out << std::hex << "(0x" << w.port << ", 0x" << static_cast<int>(w.value) << ")";
}

namespace {

// Registers sit at fixed offsets from these bases: +1 interrupt enable, +3 line control, +4 modem
// control. So 0x3FB in the expected writes is COM1's line control.
constexpr uint16_t kCom1 = 0x3F8;
constexpr uint16_t kCom2 = 0x2F8;

LinkSettings Settings(char port, const char* baud = "9600", char parity = 'N', char data = '8', char stop = '1') {
    return LinkSettings{port, baud, parity, data, stop};
}

std::vector<PortWrite> Writes() {
    return std::vector<PortWrite>(LoggedWrites(), LoggedWrites() + LoggedWriteCount());
}

// RingGet answers in 16 bits, so a received 0xFF comes out as 255 and is not taken for the -1 that
// ends the loop.
std::vector<int> Drain() {
    std::vector<int> out;
    for (int16_t b = RingGet(); b != -1; b = RingGet()) out.push_back(b);
    return out;
}

// With the link open and the ring full this blocks until a byte is taken out, so a test that
// overfills the ring must call it from a second thread.
void Arrive(const std::vector<int>& bytes, uint16_t base = kCom1) {
    for (int b : bytes) UartByteArrived(base, static_cast<uint8_t>(b));
}

class SerialTest : public ::testing::Test {
protected:
    void SetUp() override {
        SkipDelaysForTests(true);
        ResetPortSpace();
        LogPortWrites(true);
    }
    // Tests that closed the link themselves, or never opened it, come through here too, so
    // CloseLink must bear being called with no link open.
    void TearDown() override {
        CloseLink();
        LogPortWrites(false);
        ResetPortSpace();
    }
};

TEST_F(SerialTest, OpenLinkProgramsThePortInOrder) {
    struct Case {
        char port;
        std::vector<PortWrite> writes;
    };
    // The divisor is 115200 / 9600 = 12 (0x0C), written while bit 7 of line control is set; 0x03
    // then clears that bit and selects 8N1. The controller's mask comes last: from 0xB8, COM1
    // clears bit 4 (0xA8) and COM2 clears bit 3 (0xB0). Other port characters write nothing.
    const Case cases[] = {
        {'1', {{0x3FB, 0x80}, {0x3F8, 0x0C}, {0x3F9, 0x00}, {0x3FB, 0x03}, {0x3F9, 0x01}, {0x3FC, 0x0B}, {0x21, 0xA8}}},
        {'2', {{0x2FB, 0x80}, {0x2F8, 0x0C}, {0x2F9, 0x00}, {0x2FB, 0x03}, {0x2F9, 0x01}, {0x2FC, 0x0B}, {0x21, 0xB0}}},
        {'3', {}},
        {'\0', {}},
    };
    for (const Case& c : cases) {
        ResetPortSpace();
        LogPortWrites(true);
        OpenLink(Settings(c.port));
        EXPECT_EQ(Writes(), c.writes) << "port char " << static_cast<int>(c.port);
        CloseLink();
    }
}

TEST_F(SerialTest, SetLineParametersWritesDivisorAndLineControl) {
    struct Case {
        uint16_t rate;
        ParityMode parity;
        uint16_t data, stop;
        std::vector<PortWrite> writes;
    };
    // 300 baud gives 115200 / 300 = 384 = 0x180, hence low 0x80 and high 0x01. Line control is a
    // sum: 7 data bits (2), two stop bits (4) and odd parity (8) make 0x0E. In the last row, 6
    // data bits and 3 stop bits add nothing.
    const Case cases[] = {
        {9600, ParityMode::None, 8, 1, {{0x3FB, 0x80}, {0x3F8, 0x0C}, {0x3F9, 0x00}, {0x3FB, 0x03}}},
        {300, ParityMode::None, 8, 1, {{0x3FB, 0x80}, {0x3F8, 0x80}, {0x3F9, 0x01}, {0x3FB, 0x03}}},
        {1200, ParityMode::Odd, 7, 2, {{0x3FB, 0x80}, {0x3F8, 0x60}, {0x3F9, 0x00}, {0x3FB, 0x0E}}},
        {2400, ParityMode::Even, 8, 1, {{0x3FB, 0x80}, {0x3F8, 0x30}, {0x3F9, 0x00}, {0x3FB, 0x1B}}},
        // An unlisted rate leaves the latch alone, but DLAB still goes on and off.
        {4800, ParityMode::None, 8, 1, {{0x3FB, 0x80}, {0x3FB, 0x03}}},
        {0, ParityMode::None, 6, 3, {{0x3FB, 0x80}, {0x3FB, 0x00}}},
    };
    // No OpenLink runs here, so the base that the register addresses are built on has to be set by
    // hand.
    uartBase = kCom1;
    for (const Case& c : cases) {
        LogPortWrites(true);
        SetLineParameters(c.rate, c.parity, c.data, c.stop);
        EXPECT_EQ(Writes(), c.writes) << "rate " << c.rate;
        // With DLAB on, offsets 0 and 1 reach the divisor instead of the data and interrupt enable
        // registers.
        EXPECT_EQ(InPort(kCom1 + 3) & 0x80, 0) << "DLAB left on";
    }
}

TEST_F(SerialTest, OpenLinkDerivesTheLineFromTheSettingsTexts) {
    struct Case {
        const char* baud;
        char parity;
        uint8_t divisorLow, lcr;
    };
    const Case cases[] = {
        {"9,600", 'o', 0x0C, 0x0B},
        {"300", 'e', 0x80, 0x1B},
        {"2400", 'E', 0x30, 0x1B},
        {"1200", 'x', 0x60, 0x03},
    };
    for (const Case& c : cases) {
        ResetPortSpace();
        LogPortWrites(true);
        OpenLink(Settings('1', c.baud, c.parity));
        const std::vector<PortWrite> w = Writes();
        // Stops here if the log is too short, since w[1] and w[3] are read next.
        ASSERT_GE(w.size(), 4u);
        EXPECT_EQ(w[1], (PortWrite{0x3F8, c.divisorLow})) << c.baud;
        EXPECT_EQ(w[3], (PortWrite{0x3FB, c.lcr})) << c.baud << " " << c.parity;
        CloseLink();
    }
}

TEST_F(SerialTest, CloseLinkMasksOnlyItsOwnLineAndPutsTheHandlerBack) {
    struct Case {
        char port;
        uint8_t vector;
        uint8_t maskBefore;
        uint8_t maskOpen, maskClosed;
    };
    // Closing sets the line's own bit and does not restore the earlier mask: COM1 opened over 0x00
    // leaves 0x10. Other bits stay: COM2 over 0x42 finds bit 3 already clear, and closes to 0x4A.
    const Case cases[] = {
        {'1', 0x0C, 0xB8, 0xA8, 0xB8}, {'1', 0x0C, 0x00, 0x00, 0x10}, {'1', 0x0C, 0xFF, 0xEF, 0xFF},
        {'2', 0x0B, 0xB8, 0xB0, 0xB8}, {'2', 0x0B, 0x42, 0x42, 0x4A}, {'2', 0x0B, 0xFF, 0xF7, 0xFF},
    };
    auto previous = [] {};
    for (const Case& c : cases) {
        ResetPortSpace();
        OutPort(0x21, c.maskBefore);
        SetInterruptVector(c.vector, previous);
        OpenLink(Settings(c.port));
        EXPECT_EQ(InPort(0x21), c.maskOpen);
        EXPECT_EQ(GetInterruptVector(c.vector), &ReceiveInterrupt);
        LogPortWrites(true);
        CloseLink();
        EXPECT_EQ(InPort(0x21), c.maskClosed);
        EXPECT_EQ(GetInterruptVector(c.vector), static_cast<InterruptHandler>(previous));
        const uint16_t base = c.port == '1' ? kCom1 : kCom2;
        EXPECT_EQ(Writes(), (std::vector<PortWrite>{{static_cast<uint16_t>(base + 1), 0x00}, {0x21, c.maskClosed}}));
        EXPECT_EQ(InPort(base + 4), 0x0B) << "DTR, RTS and OUT2 stay on";
    }
}

TEST_F(SerialTest, SendByteWritesTheTransmitRegister) {
    OpenLink(Settings('2'));
    LogPortWrites(true);
    for (int b : {0x00, 0x41, 0xFF}) SendByte(static_cast<uint8_t>(b));
    EXPECT_EQ(Writes(), (std::vector<PortWrite>{{kCom2, 0x00}, {kCom2, 0x41}, {kCom2, 0xFF}}));
}

TEST_F(SerialTest, EmptyRingAnswersMinusOneAndStaysAsItIs) {
    OpenLink(Settings('1'));
    Arrive({0x30});
    EXPECT_EQ(RingGet(), 0x30);
    // Taken after one byte has gone through, so both indices are compared at a used position of
    // the ring.
    const uint16_t head = ringHead, tail = ringTail;
    EXPECT_EQ(RingGet(), -1);
    EXPECT_EQ(RingGet(), -1);
    EXPECT_EQ(ringHead, head);
    EXPECT_EQ(ringTail, tail);
}

TEST_F(SerialTest, EveryByteButXonAndXoffComesOutInOrder) {
    OpenLink(Settings('1'));
    std::vector<int> got, expected;
    for (int b = 0; b < 256; ++b) {
        if (b != 0x11 && b != 0x13) expected.push_back(b);
        Arrive({b});
        // Drained now and then, so the ring wraps.
        if (b % 100 == 99) for (int x : Drain()) got.push_back(x);
    }
    for (int x : Drain()) got.push_back(x);
    EXPECT_EQ(got, expected);
    EXPECT_EQ(RingGet(), -1);
}

TEST_F(SerialTest, TwoHundredFiftyFiveWaitingBytesAllComeOutAcrossTheWrap) {
    OpenLink(Settings('1'));
    for (int start : {0, 200}) {
        Arrive(std::vector<int>(static_cast<size_t>(start), 'x'));
        Drain();
        std::vector<int> bytes;
        // XON and XOFF would be dropped on arrival, so zeros take their places and the count stays
        // at 255.
        for (int i = 0; i < 255; ++i) bytes.push_back(i == 0x11 || i == 0x13 ? 0 : i);
        Arrive(bytes);
        EXPECT_EQ(Drain(), bytes) << "after " << start;
    }
}

TEST_F(SerialTest, AFullRingLosesNothingWhileTheReceiverWaits) {
    OpenLink(Settings('1'));
    std::vector<int> bytes;
    // Values run from 0x20 to 0xE7, which keeps clear of XON and XOFF, so all 400 are due back.
    for (int i = 0; i < 400; ++i) bytes.push_back(0x20 + i % 200);
    Arrive(std::vector<int>(bytes.begin(), bytes.begin() + 255));
    // The rest comes from another thread, which must wait for room each time.
    std::thread line([&] { Arrive(std::vector<int>(bytes.begin() + 255, bytes.end())); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // it meets the full ring first
    std::vector<int> got;
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (got.size() < bytes.size() && std::chrono::steady_clock::now() < giveUp) {
        const int16_t b = RingGet();
        // An empty ring is no failure here: this loop can overtake the sending thread.
        if (b == -1) std::this_thread::yield();
        else got.push_back(b);
    }
    line.join();
    EXPECT_EQ(got, bytes);
    EXPECT_EQ(RingGet(), -1);
}

TEST_F(SerialTest, CloseLinkLetsAWaitingReceiverGo) {
    OpenLink(Settings('1'));
    Arrive(std::vector<int>(255, 'a'));
    std::thread line([] { Arrive(std::vector<int>(10, 'b')); });
    while (ringHead != 255) std::this_thread::yield();
    CloseLink();
    line.join();  // would hang if the receiver still waited for room
    SUCCEED();
}

TEST_F(SerialTest, NoByteReachesTheRingUnlessTheWholeInterruptPathIsOpen) {
    struct Case {
        const char* what;
        uint16_t port;
        uint8_t value;
    };
    // Each row closes one gate after OpenLink opened them: 0x03 is 0x0B without OUT2's bit 3, and
    // 0xB8 sets COM1's bit 4 again.
    const Case cases[] = {
        {"received-data interrupt off", kCom1 + 1, 0x00},
        {"OUT2 off", kCom1 + 4, 0x03},
        {"line masked at the controller", 0x21, 0xB8},
    };
    for (const Case& c : cases) {
        ResetPortSpace();
        OpenLink(Settings('1'));
        OutPort(c.port, c.value);
        Arrive({0x41});
        EXPECT_EQ(RingGet(), -1) << c.what;
        CloseLink();
    }
    ResetPortSpace();
    // This byte comes before the link is open and must not turn up once it is.
    Arrive({0x41});
    OpenLink(Settings('1'));
    EXPECT_EQ(RingGet(), -1) << "before OpenLink";
    Arrive({0x42}, kCom2);
    EXPECT_EQ(RingGet(), -1) << "on the other port";
    CloseLink();
    Arrive({0x43});
    EXPECT_EQ(RingGet(), -1) << "after CloseLink";
}

}  // namespace
