// What a test does at the far end of a host line: reads what the program put on
// the line, writes to it, takes what reached the ring, and dials or listens on loopback.
#pragma once
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "link/serial.h"
#include "loopback.h"
#include "platform/port.h"
#include "platform/screen/screen.h"
#include "platform/start/host_config.h"
#include "platform/testing.h"

using LineBytes = std::vector<int>;

// No pauses, a fresh port space and no display; the line is given back after each test.
class LineTest : public ::testing::Test {
protected:
    void SetUp() override {
        SkipDelaysForTests(true);
        ResetPortSpace();
        hostConfig = HostConfig{};
        displayBinding = VideoBinding::None;
    }
    void TearDown() override {
        CloseLink();
        PortGiveBack();
        ResetPortSpace();
        hostConfig = HostConfig{};
    }
    std::string com1;
    void UseCom1(const std::string& setting) {
        com1 = setting;
        hostConfig.com1 = com1.c_str();
    }
};

// Everything RingGet hands out until count bytes came or a generous while passed.
inline LineBytes TakeFromRing(size_t count) {
    LineBytes got;
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (got.size() < count && std::chrono::steady_clock::now() < giveUp) {
        const int16_t b = RingGet();
        if (b == -1) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        else got.push_back(b);
    }
    return got;
}

// What the program put on the line, until count bytes came, the line closed or a generous while passed.
inline LineBytes ReadFrom(int fd, size_t count) {
    LineBytes got;
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (got.size() < count && std::chrono::steady_clock::now() < giveUp) {
        pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        uint8_t buffer[64];
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        got.insert(got.end(), buffer, buffer + n);
    }
    return got;
}

inline void WriteTo(int fd, const LineBytes& bytes) {
    for (int b : bytes) {
        const uint8_t c = static_cast<uint8_t>(b);
        ASSERT_EQ(write(fd, &c, 1), 1);
    }
}
