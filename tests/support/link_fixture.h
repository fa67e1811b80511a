// The program state of a machine on COM1 with no host line behind the UART:
// what it sends is recorded, what it receives goes through the UART, the
// interrupt and the ring, and one PollLink takes it.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "game/receiver.h"
#include "image_fixture.h"
#include "link/messages.h"
#include "link/serial.h"
#include "platform/testing.h"

namespace test_link {

using Bytes = std::vector<int>;

constexpr uint16_t kLocalToken = 0x4A3C;

class LinkFixture : public test_images::ImageFixture {
protected:
    void SetUp() override {
        ImageFixture::SetUp();
        ResetPortSpace();
        OpenLink(LinkSettings{'1', "9600", 'N', '8', '1'});
        localToken = kLocalToken;
        LogPortWrites(true);
    }
    void TearDown() override {
        CloseLink();
        LogPortWrites(false);
        SkipDelaysForTests(true);
        ImageFixture::TearDown();
    }

    static Bytes Sent() { return Bytes(LoggedLineBytes(), LoggedLineBytes() + LoggedLineByteCount()); }
    static void ForgetSent() { LogPortWrites(true); }
    static void Receive(const Bytes& bytes) {
        for (int b : bytes) UartByteArrived(0x3F8, static_cast<uint8_t>(b));
        PollLink();
    }
    static Bytes TokenFrame(uint16_t token) { return {MSG_TOKEN, token & 0xFF, token >> 8, 13}; }
};

}  // namespace test_link
