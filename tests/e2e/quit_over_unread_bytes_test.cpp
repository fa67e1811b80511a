// A program that quits while bytes its peer sent still wait unread in its socket: what it sent
// last must still reach the peer, whole, and the connection end with a plain close.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "cable.h"
#include "e2e_support.h"
#include "loopback.h"

namespace {

TEST(QuitOverUnreadBytes, TheLastFrameArrivesWholeAndTheCloseIsPlain) {
    uint16_t port = 0;
    const int listener = ListenOnLoopbackPort(port);
    ASSERT_GE(listener, 0);
    Player player;
    player.Start("tcp:127.0.0.1:" + std::to_string(port));
    const int fd = AcceptWithin(listener, 10000);
    close(listener);
    ASSERT_GE(fd, 0);

    // Far more than the program takes at the line's pace before it quits.
    std::vector<uint8_t> backlog;
    while (backlog.size() < 3000) {
        const std::vector<uint8_t> frame = PointerFrame(100, 100);
        backlog.insert(backlog.end(), frame.begin(), frame.end());
    }
    ASSERT_EQ(send(fd, backlog.data(), backlog.size(), 0), static_cast<ssize_t>(backlog.size()));

    // The test reads nothing until the program has gone, so its last bytes wait in this socket.
    player.Type(" 72 105 13");
    EXPECT_EQ(player.Quit(), 0);

    std::vector<uint8_t> got;
    int error = 0;
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 5000) <= 0) break;
        uint8_t buffer[4096];
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n < 0) error = errno;
        if (n <= 0) break;
        got.insert(got.end(), buffer, buffer + n);
    }
    close(fd);
    EXPECT_EQ(error, 0) << "the connection was reset: " << std::strerror(error);
    std::vector<WireMessage> messages;
    std::string problem;
    EXPECT_TRUE(ParseWire(got, messages, problem, true)) << problem;
    bool chatSeen = false;
    for (const WireMessage& m : messages)
        chatSeen = chatSeen || (m.type == 21 && m.payload == std::vector<uint8_t>{'H', 'i'});
    EXPECT_TRUE(chatSeen) << got.size() << " bytes came";
}

}  // namespace
