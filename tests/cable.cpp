/*
 * Carries bytes between two programs over loopback TCP or a pair of ptys, and splits what they
 * sent into messages. The constructor makes the endpoints and the setting strings the programs
 * start with; a pty cable relays from then on, a TCP cable only after Connect, which needs both
 * programs running. One relay thread moves the bytes and records them under a lock, and Sent
 * copies the record under the same lock. ParseWire and CountType work on such a copy and touch no
 * cable.
 */
#include "cable.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <stdexcept>

namespace {
// Binding to port 0 lets the kernel pick a free port, and getsockname reads back which one. The
// socket is closed again so that the program can bind the port itself.
int FreeLoopbackPort() {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t n = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
    close(s);
    return ntohs(a.sin_port);
}

// Whether something listens on a loopback port: dialling before then could meet the
// dialler's own socket, which on Linux connects to itself.
bool Listening(int port) {
    FILE* f = std::fopen("/proc/net/tcp", "r");
    // Without the table the answer is yes, which leaves the waiting to the retries in Connect.
    if (!f) return true;
    char line[512];
    bool found = false;
    while (std::fgets(line, sizeof line, f)) {
        char localAddress[65], remoteAddress[65];
        unsigned localPort, remotePort, state;
        // Ports and states are in hexadecimal: port 8080 reads 1F90, and state 0A is a listening
        // socket. The skipped row number is not counted, so a full row gives 5; the heading row
        // gives less and is passed over.
        if (std::sscanf(line, " %*d: %64[0-9A-Fa-f]:%x %64[0-9A-Fa-f]:%x %x", localAddress, &localPort, remoteAddress,
                        &remotePort, &state) == 5 &&
            static_cast<int>(localPort) == port && state == 0x0A)
            found = true;
    }
    std::fclose(f);
    return found;
}

int OpenMaster(std::string& slavePath) {
    // O_NOCTTY keeps the pty from becoming the test's controlling terminal. The other side can be
    // opened only after unlockpt.
    const int m = posix_openpt(O_RDWR | O_NOCTTY);
    if (m < 0 || grantpt(m) != 0 || unlockpt(m) != 0) throw std::runtime_error("no pty");
    slavePath = ptsname(m);
    return m;
}
}  // namespace

Cable::Cable(Kind k) : kind(k) {
    if (kind == Kind::Tcp) {
        // End 0 dials the test; end 1 listens and the test dials it.
        listener = socket(AF_INET, SOCK_STREAM, 0);
        const int yes = 1;
        setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
        // Listening starts here, so end 0 may dial before Connect runs: its connection waits in
        // the queue until accepted.
        listen(listener, 1);
        socklen_t n = sizeof a;
        getsockname(listener, reinterpret_cast<sockaddr*>(&a), &n);
        settings[0] = "tcp:127.0.0.1:" + std::to_string(ntohs(a.sin_port));
        dialPort = FreeLoopbackPort();
        settings[1] = "tcp-listen:127.0.0.1:" + std::to_string(dialPort);
    } else {
        for (int e = 0; e < 2; ++e) {
            fd[e] = OpenMaster(settings[e]);
            // Held open so the device outlives the program and its settings can be read after.
            slaveFd[e] = open(settings[e].c_str(), O_RDWR | O_NOCTTY);
            // Raw from the start, so nothing is echoed back before the program takes
            // the device; the odd rate and word length show whether they come back.
            termios t;
            tcgetattr(slaveFd[e], &t);
            cfmakeraw(&t);
            cfsetspeed(&t, B4800);
            t.c_cflag = (t.c_cflag & ~CSIZE) | CS7 | PARENB;
            tcsetattr(slaveFd[e], TCSANOW, &t);
            // Read back after setting, so the record holds what the device took rather than what
            // was asked for.
            tcgetattr(slaveFd[e], &initialSettings[e]);
        }
        relay = std::thread(&Cable::Relay, this);
    }
}

void Cable::Connect() {
    if (kind != Kind::Tcp) return;
    // The deadline is set before the wait for end 0 and covers both ends: if end 0 dials after 15
    // seconds, 5 are left for end 1.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    pollfd p{listener, POLLIN, 0};
    if (poll(&p, 1, 20000) <= 0) throw std::runtime_error("end 0 never dialled");
    fd[0] = accept(listener, nullptr, nullptr);
    while (!Listening(dialPort) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    while (fd[1] < 0 && std::chrono::steady_clock::now() < deadline) {
        // Each try takes a new socket, since one whose connect failed cannot be relied on for
        // another.
        const int s = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(dialPort));
        if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
            fd[1] = s;
        } else {
            close(s);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    if (fd[1] < 0) throw std::runtime_error("end 1 never listened");
    for (int e = 0; e < 2; ++e) {
        const int yes = 1;
        // Without this, small frames could be held back to be joined with later ones, and arrive
        // late.
        setsockopt(fd[e], IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    }
    relay = std::thread(&Cable::Relay, this);
}

void Cable::Relay() {
    unsigned seed = 12345;
    while (!stop) {
        pollfd p[2] = {{fd[0], POLLIN, 0}, {fd[1], POLLIN, 0}};
        // The 50 ms limit lets the loop notice stop even when the cable is silent.
        if (poll(p, 2, 50) <= 0) continue;
        for (int e = 0; e < 2; ++e) {
            if (!(p[e].revents & (POLLIN | POLLHUP))) continue;
            uint8_t buffer[4096];
            const ssize_t got = read(fd[e], buffer, sizeof buffer);
            if (got <= 0) {
                // A pty master reads EIO while no program holds the other side; wait for one.
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                continue;
            }
            std::vector<uint8_t> through;
            {
                std::lock_guard<std::mutex> guard(lock);
                for (ssize_t i = 0; i < got; ++i) {
                    // Recorded before the loss is drawn, so Sent shows what the end put out,
                    // dropped bytes included. At a loss of 0.25, a byte is dropped when its draw
                    // falls in the lowest quarter of the range.
                    sent[e].push_back(buffer[i]);
                    if (loss > 0 && rand_r(&seed) < loss * RAND_MAX) continue;
                    through.push_back(buffer[i]);
                }
            }
            size_t done = 0;
            // A write may take only part of the bytes, so the rest is offered again from done. It
            // happens outside the lock, so a slow receiver does not hold up Sent. MSG_NOSIGNAL
            // turns a closed connection into an error instead of a SIGPIPE that would end the
            // test.
            while (done < through.size()) {
                const ssize_t put = kind == Kind::Tcp
                                        ? send(fd[1 - e], through.data() + done, through.size() - done, MSG_NOSIGNAL)
                                        : write(fd[1 - e], through.data() + done, through.size() - done);
                if (put <= 0) break;
                done += static_cast<size_t>(put);
            }
        }
    }
}

std::vector<uint8_t> Cable::Sent(int from) {
    std::lock_guard<std::mutex> guard(lock);
    return sent[from];
}

Cable::~Cable() {
    stop = true;
    // The thread uses the descriptors, so it must end before they are closed. It is not joinable
    // on a TCP cable that was never connected.
    if (relay.joinable()) relay.join();
    for (int e = 0; e < 2; ++e) {
        if (fd[e] >= 0) close(fd[e]);
        if (slaveFd[e] >= 0) close(slaveFd[e]);
    }
    if (listener >= 0) close(listener);
}

bool ParseWire(const std::vector<uint8_t>& bytes, std::vector<WireMessage>& messages, std::string& problem,
               bool complete) {
    // On failure, messages keeps those read before the fault. problem is written only on failure,
    // so an earlier text survives a good parse.
    messages.clear();
    size_t i = 0;
    // Reads the frame at i up to its 13 and moves i past it: 26 34 34 34 13 gives type 26 with
    // three payload bytes. A fixedLength of -1 accepts any length, even none.
    auto frame = [&](uint8_t type, int fixedLength) -> bool {
        WireMessage m{type, {}};
        size_t j = i + 1;
        while (j < bytes.size() && bytes[j] != 13) {
            if (bytes[j] < 32) {
                problem = "control byte " + std::to_string(bytes[j]) + " inside a frame at " + std::to_string(j);
                return false;
            }
            m.payload.push_back(bytes[j++]);
        }
        if (j >= bytes.size()) {
            // A frame still being sent is no fault while the program runs.
            i = bytes.size();
            if (!complete) return true;
            problem = "unterminated frame at " + std::to_string(i);
            return false;
        }
        if (fixedLength >= 0 && static_cast<int>(m.payload.size()) != fixedLength) {
            problem = "frame " + std::to_string(type) + " of wrong length at " + std::to_string(i);
            return false;
        }
        messages.push_back(m);
        i = j + 1;
        return true;
    };
    // A cable plugged in while a frame was on its way starts with that frame's tail.
    while (i < bytes.size() && bytes[i] >= 32) ++i;
    // The 13 is skipped only after a tail: 40 50 13 27 starts at the 27, while a stream opening
    // with 13 fails below.
    if (i > 0 && i < bytes.size() && bytes[i] == 13) ++i;
    while (i < bytes.size()) {
        const uint8_t b = bytes[i];
        switch (b) {
            case 20: if (!frame(b, 4)) return false; break;

            case 21: if (!frame(b, -1)) return false; break;
            case 26: if (!frame(b, 3)) return false; break;
            case 29: if (!frame(b, 2)) return false; break;
            // These are whole messages in one byte, with no payload and no 13 after them.
            case 25: case 27: case 28:
                messages.push_back({b, {}});
                ++i;
                break;
            default:
                problem = "byte " + std::to_string(b) + " fits no message at " + std::to_string(i);
                return false;
        }
    }
    return true;
}

int CountType(const std::vector<WireMessage>& messages, uint8_t type) {
    int n = 0;
    for (const WireMessage& m : messages) n += m.type == type ? 1 : 0;
    return n;
}
