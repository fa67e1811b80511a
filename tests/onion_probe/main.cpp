// kelmo_onion_probe: the onion way alone, driven by the onion tests from inside their namespace.
//   listen PORT          publish an onion for 127.0.0.1:PORT, answer one connection there (its bytes back, upper
//                        case), "onion NAME" on standard output once Ready; ends at SIGTERM or SIGINT
//   dial NAME PORT TEXT  reach NAME:PORT through tor's SOCKS port, send TEXT, "got REPLY" on standard output
//   status SECONDS       start tor, "failed LINE" or "ready" on standard output when it settles
// Every change of the status line goes to standard output as "status LINE".
#include <netinet/in.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "platform/meet/onion.h"

namespace {

int stopPipe[2] = {-1, -1};  // written by the SIGTERM/SIGINT handler, read by the listener's poll

void Stop(int) {
    const char one = 1;
    if (write(stopPipe[1], &one, 1) < 0) {
    }
}

OnionState Settle(int seconds) {
    char line[200], last[200] = "";
    OnionState state = OnionState::Starting;
    for (int waited = 0; waited < seconds * 10; ++waited) {
        state = OnionStatus(line, sizeof line);
        if (std::strcmp(line, last) != 0) {
            std::printf("status %s\n", line);
            std::fflush(stdout);
            std::snprintf(last, sizeof last, "%s", line);
        }
        if (state == OnionState::Ready || state == OnionState::Failed) break;
        usleep(100000);
    }
    return state;
}

int Listen(unsigned port) {
    const int server = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int yes = 1;
    setsockopt(server, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(static_cast<uint16_t>(port));
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(server, reinterpret_cast<sockaddr*>(&at), sizeof at) < 0 || listen(server, 4) < 0) return 1;
    // The tests start us with /dev/null for standard input: a signal, not its end, says they are done.
    if (pipe2(stopPipe, O_CLOEXEC | O_NONBLOCK) < 0) return 1;
    struct sigaction stop {};
    stop.sa_handler = Stop;
    sigaction(SIGTERM, &stop, nullptr);
    sigaction(SIGINT, &stop, nullptr);
    OnionBegin(true, port);
    if (Settle(120) != OnionState::Ready) return 1;
    char host[kOnionHostSize];
    if (!OnionAddress(host)) return 1;
    std::printf("onion %s\n", host);
    std::fflush(stdout);
    pollfd watched[2] = {{server, POLLIN, 0}, {stopPipe[0], POLLIN, 0}};
    for (;;) {
        const int ready = poll(watched, 2, -1);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0 || watched[1].revents) break;
        const int peer = accept(server, nullptr, nullptr);
        char text[256];
        const ssize_t got = read(peer, text, sizeof text);
        for (ssize_t i = 0; i < got; ++i) text[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[i])));
        if (got > 0 && write(peer, text, got) != got) break;
        close(peer);
    }
    OnionEnd();
    return 0;
}

// One try through the SOCKS port; the reply, or empty with the problem said.
std::string Dial(const char* host, unsigned port, const char* text) {
    sockaddr_storage socks;
    socklen_t length;
    if (!OnionSocks(socks, length)) return "";
    const int fd = socket(socks.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (connect(fd, reinterpret_cast<sockaddr*>(&socks), length) < 0) return "";
    uint8_t request[300], answer[300];
    const size_t size = OnionSocksRequest(host, port, request, sizeof request);
    if (write(fd, request, size) != static_cast<ssize_t>(size)) return "";
    size_t held = 0;
    int taken = 0;
    char problem[200] = "";
    while (taken == 0) {
        const ssize_t got = read(fd, answer + held, sizeof answer - held);
        if (got <= 0) break;
        held += got;
        taken = OnionSocksAnswer(answer, held, problem, sizeof problem);
    }
    std::string reply;
    if (taken > 0 && write(fd, text, std::strlen(text)) == static_cast<ssize_t>(std::strlen(text))) {
        char buffer[256];
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got > 0) reply.assign(buffer, got);
    } else {
        std::printf("refused %s\n", problem);
    }
    close(fd);
    return reply;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "listen" && argc == 3) return Listen(std::strtoul(argv[2], nullptr, 10));
    if (mode == "status" && argc == 3) {
        OnionBegin(false, 0);
        const OnionState state = Settle(std::atoi(argv[2]));
        char line[200];
        OnionStatus(line, sizeof line);
        std::printf("%s %s\n", state == OnionState::Failed ? "failed" : state == OnionState::Ready ? "ready" : "still",
                    line);
        OnionEnd();
        return 0;
    }
    if (mode == "dial" && argc == 5) {
        OnionBegin(false, 0);
        if (Settle(120) != OnionState::Ready) return 1;
        // The first lookup of a new onion can miss, and its introduction points may not be up yet: retry,
        // as the program's own dialler does, for a bounded time.
        const time_t giveUp = std::time(nullptr) + 45;
        while (std::time(nullptr) < giveUp) {
            const std::string reply = Dial(argv[2], std::strtoul(argv[3], nullptr, 10), argv[4]);
            if (!reply.empty()) {
                std::printf("got %s\n", reply.c_str());
                OnionEnd();
                return 0;
            }
            std::fflush(stdout);
            sleep(1);
        }
        OnionEnd();
        return 1;
    }
    std::fprintf(stderr, "usage: kelmo_onion_probe listen PORT | dial NAME PORT TEXT | status SECONDS\n");
    return 2;
}
