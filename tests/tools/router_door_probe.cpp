// A test tool run inside a home's network namespace: opens the router's door for a listener and says
// what came of it, or dials an address and prints what the far end says.
//
//     router_door_probe open PORT [LEASE_SECONDS]   listen on PORT, RouterDoorOpen(PORT), print the door as
//                                                    one line (and its note on one more); greet each caller with "hello <PORT>\n"; at
//                                                    the end of standard input RouterDoorClose and print
//                                                    "closed MS"
//     router_door_probe dial HOST PORT              connect within 1.5 s (IPv4 or IPv6) and print the
//                                                    first line read
#include "platform/meet/router_door.h"
#include "platform/testing.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

long long MillisecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

int Open(unsigned port, unsigned lease) {
    int listener = socket(AF_INET6, SOCK_STREAM, 0);
    int on = 1, off = 0;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    setsockopt(listener, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);  // IPv4 callers too
    sockaddr_in6 at{};
    at.sin6_family = AF_INET6;
    at.sin6_port = htons(static_cast<uint16_t>(port));
    if (bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 || listen(listener, 8) != 0) {
        std::printf("cannot listen on %u\n", port);
        return 1;
    }
    std::atomic<bool> done{false};
    std::thread greeter([&] {
        while (!done) {
            pollfd fd{listener, POLLIN, 0};
            if (poll(&fd, 1, 100) <= 0) continue;
            int peer = accept(listener, nullptr, nullptr);
            if (peer < 0) continue;
            std::string hello = "hello " + std::to_string(port) + "\n";
            (void)!write(peer, hello.data(), hello.size());
            close(peer);
        }
    });
    if (lease) SetRouterLeaseForTests(lease);
    RouterDoor door;
    auto start = std::chrono::steady_clock::now();
    RouterDoorOpen(port, door);
    std::printf("ms=%lld opened=%d reachable=%d host=%s port=%u said=%s\n", MillisecondsSince(start), door.opened,
                door.reachable, door.host[0] ? door.host : "-", door.port, door.said);
    if (door.note[0]) std::printf("note=%s\n", door.note);
    std::fflush(stdout);
    char buffer[64];
    while (read(0, buffer, sizeof buffer) > 0) {
    }
    start = std::chrono::steady_clock::now();
    RouterDoorClose();
    RouterDoorClose();  // a second time does nothing
    std::printf("closed %lld\n", MillisecondsSince(start));
    std::fflush(stdout);
    done = true;
    greeter.join();
    close(listener);
    return 0;
}

int Dial(const char* host, unsigned port) {
    sockaddr_storage at{};
    socklen_t length;
    auto* four = reinterpret_cast<sockaddr_in*>(&at);
    auto* six = reinterpret_cast<sockaddr_in6*>(&at);
    if (inet_pton(AF_INET, host, &four->sin_addr) == 1) {
        four->sin_family = AF_INET;
        four->sin_port = htons(static_cast<uint16_t>(port));
        length = sizeof *four;
    } else if (inet_pton(AF_INET6, host, &six->sin6_addr) == 1) {
        six->sin6_family = AF_INET6;
        six->sin6_port = htons(static_cast<uint16_t>(port));
        length = sizeof *six;
    } else {
        return 2;
    }
    int s = socket(at.ss_family, SOCK_STREAM | SOCK_NONBLOCK, 0);
    connect(s, reinterpret_cast<sockaddr*>(&at), length);
    pollfd fd{s, POLLIN, 0};
    if (poll(&fd, 1, 1500) <= 0) {
        std::printf("no answer\n");
        return 1;
    }
    char line[64] = "";
    ssize_t got = read(s, line, sizeof line - 1);
    if (got <= 0) {
        std::printf("refused\n");
        return 1;
    }
    line[got] = '\0';
    std::printf("%s", line);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    RouterDoorHelperIfAsked(argc, argv);
    if (argc >= 3 && std::strcmp(argv[1], "open") == 0)
        return Open(static_cast<unsigned>(std::atoi(argv[2])), argc > 3 ? static_cast<unsigned>(std::atoi(argv[3])) : 0);
    if (argc == 4 && std::strcmp(argv[1], "dial") == 0) return Dial(argv[2], static_cast<unsigned>(std::atoi(argv[3])));
    std::fprintf(stderr, "usage: router_door_probe open PORT [LEASE] | dial HOST PORT\n");
    return 2;
}
