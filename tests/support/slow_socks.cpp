// A tor's control port passed through, and its SOCKS port behind a line that holds each byte a while.
#include "slow_socks.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <list>
#include <string>
#include <vector>

#include "loopback.h"

namespace {

using Clock = std::chrono::steady_clock;

// Bytes on their way, to be written at due; none and end set for the sender's end of the stream.
struct Chunk {
    Clock::time_point due;
    std::string bytes;
    bool end = false;
};

// One connection carried: the dialler's side [0] and ours to tor [1], and what is on its way to each.
struct Pair {
    int fd[2] = {-1, -1};
    bool slow = false;             // the SOCKS port's: each way held; else the control port's
    bool open[2] = {true, true};   // the side still sends
    std::deque<Chunk> toward[2];   // on their way to side i
    std::string fromTor;           // the control port's answer not yet passed on, up to a line's end
};

void SendAll(int fd, const std::string& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return;
        sent += static_cast<size_t>(n);
    }
}

}  // namespace

SlowSocks::SlowSocks(uint16_t control, uint16_t socks, int delayMilliseconds)
    : control(control), socks(socks), delay(delayMilliseconds) {
    controlListener = ListenOnLoopbackPort(controlPort);
    socksListener = ListenOnLoopbackPort(slowPort);
    if (controlListener < 0 || socksListener < 0) controlPort = 0;
    thread = std::thread([this] { Run(); });
}

SlowSocks::~SlowSocks() {
    stop = true;
    thread.join();
    if (controlListener >= 0) close(controlListener);
    if (socksListener >= 0) close(socksListener);
}

void SlowSocks::Run() {
    const std::string named = "127.0.0.1:" + std::to_string(socks), swapped = "127.0.0.1:" + std::to_string(slowPort);
    std::list<Pair> pairs;
    while (!stop) {
        auto now = Clock::now();
        int timeout = 100;
        for (const Pair& p : pairs)
            for (const auto& queue : p.toward)
                if (!queue.empty())
                    timeout = std::min<int>(timeout, std::max<long>(0, std::chrono::duration_cast<std::chrono::milliseconds>(
                                                                           queue.front().due - now).count()));
        std::vector<pollfd> fds = {{controlListener, POLLIN, 0}, {socksListener, POLLIN, 0}};
        for (const Pair& p : pairs)
            for (int side = 0; side < 2; ++side) fds.push_back({p.open[side] ? p.fd[side] : -1, POLLIN, 0});
        poll(fds.data(), fds.size(), timeout);
        now = Clock::now();
        for (int which = 0; which < 2; ++which) {
            if (!fds[which].revents) continue;
            const int dialler = accept4(fds[which].fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (dialler < 0) continue;
            const int tor = DialLoopback(which == 0 ? control : socks, 2);
            if (tor < 0) {
                close(dialler);
                continue;
            }
            Pair p;
            p.fd[0] = dialler;
            p.fd[1] = tor;
            p.slow = which == 1;
            if (p.slow) ++connections;
            pairs.push_back(p);
        }
        size_t at = 2;
        for (auto it = pairs.begin(); it != pairs.end();) {
            Pair& p = *it;
            for (int side = 0; side < 2; ++side, ++at) {
                if (at >= fds.size() || !fds[at].revents || !p.open[side]) continue;
                char buffer[4096];
                const ssize_t n = recv(p.fd[side], buffer, sizeof buffer, 0);
                const int other = 1 - side;
                if (n <= 0) {
                    p.open[side] = false;
                    p.toward[other].push_back({now + std::chrono::milliseconds(p.slow ? delay : 0), "", true});
                    continue;
                }
                std::string bytes(buffer, static_cast<size_t>(n));
                if (p.slow) {
                    carried += n;
                    p.toward[other].push_back({now + std::chrono::milliseconds(delay), bytes});
                } else if (side == 1) {
                    // Tor's answers, a whole line at a time, the SOCKS port it names swapped for the slow one.
                    p.fromTor += bytes;
                    const size_t end = p.fromTor.rfind('\n');
                    if (end == std::string::npos) continue;
                    std::string lines = p.fromTor.substr(0, end + 1);
                    p.fromTor.erase(0, end + 1);
                    for (size_t found = lines.find(named); found != std::string::npos;
                         found = lines.find(named, found + swapped.size()))
                        lines.replace(found, named.size(), swapped);
                    p.toward[0].push_back({now, lines});
                } else {
                    p.toward[1].push_back({now, bytes});
                }
            }
            bool ended = true;
            for (int side = 0; side < 2; ++side) {
                auto& queue = p.toward[side];
                while (!queue.empty() && queue.front().due <= now) {
                    if (queue.front().end) shutdown(p.fd[side], SHUT_WR);
                    else SendAll(p.fd[side], queue.front().bytes);
                    queue.pop_front();
                }
                ended = ended && !p.open[1 - side] && queue.empty();
            }
            if (ended) {
                close(p.fd[0]);
                close(p.fd[1]);
                it = pairs.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (const Pair& p : pairs) {
        close(p.fd[0]);
        close(p.fd[1]);
    }
}
