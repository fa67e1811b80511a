// The loopback relay: one connection at a time, each way recorded, a bit flipped or the line dropped on request.
#include "relay.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "loopback.h"

LoopbackRelay::LoopbackRelay(uint16_t target) : target(target) {
    // Listening starts before the thread does, so the port is known and can be dialled once the
    // constructor returns.
    listener = ListenOnLoopbackPort(port);
    thread = std::thread([this] { Run(); });
}

LoopbackRelay::~LoopbackRelay() {
    stop = true;
    // The thread uses these descriptors without a lock, so it must have ended before they are
    // closed.
    thread.join();
    for (int fd : {listener, ends[0], ends[1]})
        if (fd >= 0) close(fd);
}

std::vector<uint8_t> LoopbackRelay::Recorded(int from) {
    std::lock_guard<std::mutex> hold(lock);
    return recorded[from];
}

void LoopbackRelay::FlipFromListener(size_t after) {
    std::lock_guard<std::mutex> hold(lock);
    // The position counts from the start of the recording: with 100 bytes recorded and after = 5,
    // the byte at index 105 is flipped.
    flipAt = recorded[1].size() + after;
}

// Runs only on the relay's thread; Cut just sets a flag, which Run picks up on its next round.
void LoopbackRelay::Drop() {
    for (int& fd : ends) {
        if (fd >= 0) close(fd);
        fd = -1;
    }
}

void LoopbackRelay::Run() {
    while (!stop) {
        if (cutAsked.exchange(false)) Drop();
        // poll skips negative descriptors, so without a connection only the listener can wake it.
        pollfd fds[3] = {{listener, POLLIN, 0}, {ends[0], POLLIN, 0}, {ends[1], POLLIN, 0}};
        if (poll(fds, 3, 50) <= 0) continue;
        if (fds[0].revents) {
            const int fd = AcceptWithin(listener, 0);
            if (fd < 0) continue;
            Drop();
            ends[0] = fd;
            ends[1] = DialLoopback(target, 2);
            if (ends[1] < 0) Drop();
            else ++connections;
            // The poll results belong to the replaced connection, so a new round starts.
            continue;
        }
        for (int from = 0; from < 2; ++from) {
            // A failed send in the first direction closes both ends, leaving the second one's poll
            // result stale.
            if (!fds[1 + from].revents || ends[from] < 0) continue;
            uint8_t buffer[4096];
            const ssize_t n = recv(ends[from], buffer, sizeof buffer, 0);
            if (n <= 0) {
                Drop();
                break;
            }
            {
                std::lock_guard<std::mutex> hold(lock);
                const size_t at = recorded[from].size();
                if (from == 1 && flipAt >= at && flipAt < at + static_cast<size_t>(n)) {
                    // With 100 bytes recorded and flipAt = 105, this is buffer[5]. The recording
                    // gets the flipped byte, as it was sent on.
                    buffer[flipAt - at] ^= 1;
                    flipAt = SIZE_MAX;
                }
                recorded[from].insert(recorded[from].end(), buffer, buffer + n);
            }
            if (send(ends[1 - from], buffer, static_cast<size_t>(n), MSG_NOSIGNAL) != n) Drop();
        }
    }
}
