#include "loopback.h"

#include <arpa/inet.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace {
// The loopback address of that family with that port, and its length.
socklen_t Loopback(int family, uint16_t port, sockaddr_storage& address) {
    address = {};
    if (family == AF_INET6) {
        auto* a = reinterpret_cast<sockaddr_in6*>(&address);
        a->sin6_family = AF_INET6;
        a->sin6_addr = in6addr_loopback;
        a->sin6_port = htons(port);
        return sizeof *a;
    }
    *reinterpret_cast<sockaddr_in*>(&address) = LoopbackAddress(port);
    return sizeof(sockaddr_in);
}

// A socket bound to the loopback address of that family on `wanted` (0: one the system picks),
// allowing reuse; its port in `port`. -1 when it cannot be had.
int BoundToLoopback(int family, uint16_t wanted, uint16_t& port) {
    port = 0;
    const int fd = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    // A cable laid anew takes its port again while the connections it had are still closing;
    // they let it only if this socket, whose connections they were, allowed it too.
    const int yes = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_storage address;
    socklen_t length = Loopback(family, wanted, address);
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        close(fd);
        return -1;
    }
    port = ntohs(family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&address)->sin6_port
                                    : reinterpret_cast<sockaddr_in*>(&address)->sin_port);
    return fd;
}
}  // namespace

sockaddr_in LoopbackAddress(uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    return a;
}

int ListenOnLoopbackPort(uint16_t& port, int family) {
    const int fd = BoundToLoopback(family, port, port);
    if (fd >= 0 && listen(fd, 4) != 0) {
        close(fd);
        port = 0;
        return -1;
    }
    return fd;
}

uint16_t FreeLoopbackPort(int family) {
    // Bound and never closed, but not listening: the system gives the port to no socket that asks
    // for any port (another test's, running beside this one), while a program that listens on it
    // by number, allowing reuse as this socket does, still takes it, as often as it starts again.
    uint16_t port = 0;
    BoundToLoopback(family, 0, port);
    return port;
}

int DialLoopback(uint16_t port, int seconds, int family) {
    sockaddr_storage address;
    const socklen_t length = Loopback(family, port, address);
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    for (;;) {
        const int fd = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd >= 0 && connect(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0) return fd;
        if (fd >= 0) close(fd);
        if (std::chrono::steady_clock::now() >= giveUp) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

int AcceptWithin(int listener, int milliseconds) {
    pollfd p = {listener, POLLIN, 0};
    if (poll(&p, 1, milliseconds) <= 0) return -1;
    return accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
}
