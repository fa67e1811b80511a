/*
 * Joins two running programs by a line the test can watch and disturb, over TCP or a pair of ptys.
 * A relay thread reads each end, may lose, damage or delay bytes, and writes them to the other
 * end, while logs under one lock keep what was sent and what was delivered. The test thread
 * changes the line only by leaving requests that the relay carries out at the start of its next
 * turn. TcpPeer instead lets the test itself be the far end. The functions at the end build frames
 * and turn the logged bytes back into messages.
 */
#include "cable.h"

#include <fcntl.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "loopback.h"

namespace {
// Without this, Nagle's algorithm could hold a small frame back until earlier data is
// acknowledged, which would blur the timing a test looks at.
void NoDelay(int s) {
    const int yes = 1;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
}

// Whether something listens on a loopback port: dialling before then could meet the
// dialler's own socket, which on Linux connects to itself.
bool Listening(uint16_t port) {
    FILE* f = std::fopen("/proc/net/tcp", "r");
    // Where the table cannot be read, the answer is yes, so that dialling is still tried.
    if (!f) return true;
    char line[512];
    bool found = false;
    while (std::fgets(line, sizeof line, f)) {
        char localAddress[65], remoteAddress[65];
        unsigned localPort, remotePort, state;
        // The kernel prints addresses, ports and state in hexadecimal, so port 4660 appears as
        // 1234, and state 0A means listening. The skipped line number does not count towards the
        // five conversions, and the heading line fails at once.
        if (std::sscanf(line, " %*d: %64[0-9A-Fa-f]:%x %64[0-9A-Fa-f]:%x %x", localAddress, &localPort, remoteAddress,
                        &remotePort, &state) == 5 &&
            localPort == port && state == 0x0A)
            found = true;
    }
    std::fclose(f);
    return found;
}

// Opens the master side and hands back the path of the other side, which a program can open only
// after grantpt and unlockpt. O_NOCTTY keeps the pty from becoming the test's controlling
// terminal.
int OpenMaster(std::string& slavePath) {
    const int m = posix_openpt(O_RDWR | O_NOCTTY);
    if (m < 0 || grantpt(m) != 0 || unlockpt(m) != 0) throw std::runtime_error("no pty");
    slavePath = ptsname(m);
    return m;
}

// Writes what the other end takes without waiting long; the number of bytes it took.
size_t WriteSome(int fd, const uint8_t* bytes, size_t count, bool socket) {
    size_t done = 0;
    int waits = 0;
    while (done < count) {
        // A peer that has gone gives an error here instead of a SIGPIPE that would end the test.
        // The pty masters need no flag, since the constructor made them non-blocking.
        const ssize_t put = socket ? send(fd, bytes + done, count - done, MSG_NOSIGNAL | MSG_DONTWAIT)
                                   : write(fd, bytes + done, count - done);
        if (put > 0) {
            done += static_cast<size_t>(put);
            continue;
        }
        if (put < 0 && errno == EINTR) continue;
        // The count runs over the whole call and is not reset by progress: at most 19 waits of 50
        // ms, just under a second, before the rest is given up.
        if (put < 0 && errno == EAGAIN && ++waits < 20) {
            pollfd p{fd, POLLOUT, 0};
            poll(&p, 1, 50);
            continue;
        }
        break;  // a full device or a gone peer: the rest is lost, as on a real line
    }
    return done;
}
}  // namespace

// Leaves the two addresses or device paths in settings for the programs to be started with. A pty
// cable relays from here on, whereas a TCP cable stays idle until Connect.
Cable::Cable(Kind k) : kind(k) {
    if (kind == Kind::Tcp) {
        // End 0 dials the test; end 1 listens and the test dials it. Both ports stay held while
        // the cable is out, so no test beside this one is given them meanwhile.
        listenPort = FreeLoopbackPort();
        OpenListener();
        settings[0] = "tcp:127.0.0.1:" + std::to_string(listenPort);
        dialPort = FreeLoopbackPort();
        if (dialPort == 0) throw std::runtime_error("no free loopback port");
        settings[1] = "tcp-listen:127.0.0.1:" + std::to_string(dialPort);
    } else {
        for (int e = 0; e < 2; ++e) {
            fd[e] = OpenMaster(settings[e]);
            // The old flags are kept and only non-blocking is added. A blocking master could hold
            // the relay in a write to a program that does not read, and a stop would then go
            // unseen.
            fcntl(fd[e], F_SETFL, fcntl(fd[e], F_GETFL) | O_NONBLOCK);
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
            // Read back instead of copied from the request, so a later comparison starts from what
            // the driver really took on.
            tcgetattr(slaveFd[e], &initialSettings[e]);
        }
        // Started last, since the relay uses both descriptors from its first turn.
        relay = std::thread(&Cable::Relay, this);
    }
}

// Takes the same port each time, because the program already holds it in its settings and will
// dial it again after a cut.
void Cable::OpenListener() {
    listener = ListenOnLoopbackPort(listenPort);
    if (listener < 0) throw std::runtime_error("cannot listen on loopback");
}

// Does nothing for ptys. For TCP, laid is set before the thread starts, as the relay looks for
// connections only on a laid cable, and both programs then have 20 seconds to turn up.
void Cable::Connect() {
    if (kind != Kind::Tcp) return;
    laid = true;
    relay = std::thread(&Cable::Relay, this);
    if (!WaitConnected(20)) throw std::runtime_error("the two ends never connected");
}

// Tells whether all that an end wrote has been logged. For TCP this is the end having closed, for
// a pty it is judged from the relay's turns.
bool Cable::WaitEnded(int end, int seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    // The test holds each pty's other side open, so a pty never reads as closed: it has ended once
    // nothing waits in it and the relay has since finished a whole turn.
    auto drained = [&] {
        if (kind == Kind::Tcp) return endClosed[end].load();
        pollfd p{fd[end], POLLIN, 0};
        if (poll(&p, 1, 0) > 0 && (p.revents & POLLIN)) return false;
        // Two steps are needed because the counter rises at the start of a turn. If it reads 7,
        // that turn may have passed this end already; 8 begins a turn that sees everything, and 9
        // shows that turn is over.
        const unsigned seen = relayRounds;
        while (relayRounds < seen + 2 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return relayRounds >= seen + 2;
    };
    while (!drained() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return drained();
}

bool Cable::WaitConnected(int seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!connected && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return connected;
}

// Called on every turn until both ends are up. Each end is taken on its own, so one that is
// already there is kept while the other is awaited, and the zero timeouts keep the relay's turn
// short.
void Cable::TryToConnect() {
    if (fd[0] < 0 && listener >= 0) {
        fd[0] = AcceptWithin(listener, 0);
        if (fd[0] >= 0) NoDelay(fd[0]);
        // Cleared for the new connection, or WaitEnded would go on reporting the end of the one
        // before.
        if (fd[0] >= 0) endClosed[0] = false;
    }
    if (fd[1] < 0 && Listening(dialPort)) {
        fd[1] = DialLoopback(dialPort, 0);
        if (fd[1] >= 0) NoDelay(fd[1]);
        if (fd[1] >= 0) endClosed[1] = false;
    }
    connected = fd[0] >= 0 && fd[1] >= 0;
}

void Cable::DropConnection() {
    DropEnd(0);
    DropEnd(1);
}

// The -1 makes poll pass over this end and lets TryToConnect fill it again. Works on an end that
// is already down as well, where only the marks are renewed.
void Cable::DropEnd(int end) {
    if (fd[end] >= 0) close(fd[end]);
    fd[end] = -1;
    endClosed[end] = true;  // nothing more comes from it until it connects again
    connected = false;
    MarkBreak(end);
}

// Copies the requests under the lock, acts on them without it, and clears them under it again.
// Pass and MarkBreak take the same lock, which is not recursive, so holding it throughout would
// deadlock.
void Cable::HandleRequests() {
    bool cut, lay, closeEnd[2];
    std::vector<uint8_t> inject[2];
    {
        std::lock_guard<std::mutex> guard(lock);
        cut = cutRequested;
        lay = layRequested;
        for (int e = 0; e < 2; ++e) {
            closeEnd[e] = closeRequested[e];
            inject[e].swap(injections[e]);
        }
    }
    // Comes before the laying, so a cut and a lay met in the same turn leave the cable laid. The
    // listener closes too, which keeps the program from dialling in while the cable is out.
    if (cut) {
        DropConnection();
        if (listener >= 0) close(listener);
        listener = -1;
        laid = false;
    }
    if (lay) {
        OpenListener();
        laid = true;
    }
    for (int e = 0; e < 2; ++e) {
        if (closeEnd[e] && fd[e] >= 0) {
            close(fd[e]);
            fd[e] = -1;
        }
        // Bytes injected towards an end travel as if from the opposite one, but are not marked as
        // relayed: they stay out of the sent log and are neither lost nor damaged, yet latency
        // still applies.
        if (!inject[e].empty()) Pass(1 - e, inject[e].data(), inject[e].size(), false);
    }
    // Cleared only now, because Ask takes a cleared flag as the sign that the work is done.
    std::lock_guard<std::mutex> guard(lock);
    if (cut) cutRequested = false;
    if (lay) layRequested = false;
    for (int e = 0; e < 2; ++e)
        if (closeEnd[e]) closeRequested[e] = false;
}

void Cable::Pass(int from, const uint8_t* bytes, size_t count, bool relayed) {
    std::vector<uint8_t> through;
    {
        std::lock_guard<std::mutex> guard(lock);
        for (size_t i = 0; i < count; ++i) {
            uint8_t b = bytes[i];
            if (relayed) {
                // Logged before loss and damage, so this log shows what the program wrote and not
                // what became of it.
                sent[from].push_back(b);
                // The loss is a fraction for each byte on its own: 0.25 drops about one in four.
                if (loss > 0 && rand_r(&seed) < loss * RAND_MAX) continue;
                // The mask lies between 1 and 255 and never is 0, so a damaged byte always
                // differs. A 13 with mask 4 arrives as 9.
                if (damage > 0 && rand_r(&seed) < damage * RAND_MAX)
                    b = static_cast<uint8_t>(b ^ (1 + rand_r(&seed) % 255));
            }
            through.push_back(b);
        }
    }
    if (latencyMost > 0) {
        const int spread = latencyMost - latencyLeast;
        // Both bounds are included: from 20 to 50 the spread is 30, the remainder is 0 to 30, and
        // the delay is 20 to 50 ms. With no spread the least delay is used, which also avoids a
        // bad divisor.
        const int ms = latencyLeast + (spread > 0 ? rand_r(&seed) % (spread + 1) : 0);
        auto due = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        // A line does not overtake itself: nothing is due before what went ahead of it.
        if (!held[from].empty()) due = std::max(due, held[from].back().due);
        held[from].push_back({due, std::move(through)});
        return;
    }
    Deliver(from, through);
}

void Cable::Deliver(int from, const std::vector<uint8_t>& through) {
    const int to = fd[1 - from];
    // With nobody at the other end the bytes are lost and nothing is logged. The write is done
    // outside the lock, as it can last nearly a second and the test may want the logs meanwhile.
    const size_t put = to >= 0 ? WriteSome(to, through.data(), through.size(), kind == Kind::Tcp) : 0;
    std::lock_guard<std::mutex> guard(lock);
    delivered[from].insert(delivered[from].end(), through.begin(), through.begin() + static_cast<long>(put));
}

// One turn carries out requests, looks for missing ends, delivers what is due and then reads what
// has come in. No wait in poll exceeds 20 ms, so requests and the stop flag are soon seen.
void Cable::Relay() {
    while (!stop) {
        ++relayRounds;
        HandleRequests();
        if (kind == Kind::Tcp && laid && !connected) TryToConnect();
        const int wait = DeliverDue(20);
        // An end that is down has -1 here, which poll ignores, so with both down this is merely a
        // pause.
        pollfd p[2] = {{fd[0], POLLIN, 0}, {fd[1], POLLIN, 0}};
        if (poll(p, 2, wait) <= 0) continue;
        for (int e = 0; e < 2; ++e) {
            // Hang-up and error count as readable, because it is the read that then reports the
            // end as gone.
            if (fd[e] < 0 || !(p[e].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            uint8_t buffer[4096];
            const ssize_t got = read(fd[e], buffer, sizeof buffer);
            if (got < 0 && (errno == EAGAIN || errno == EINTR)) continue;
            endClosed[e] = got <= 0;
            if (got <= 0) {
                if (kind == Kind::Tcp) {
                    // One program went; on a direct connection the other loses its peer too.
                    if (direct) DropConnection();
                    else DropEnd(e);
                    // Leaves the loop because the poll results describe descriptors that may just
                    // have been closed.
                    break;
                }
                // A pty master reads EIO while no program holds the other side; wait for one.
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                continue;
            }
            Pass(e, buffer, static_cast<size_t>(got), true);
        }
    }
}

// Delivers each delayed piece whose time has come and returns how long the relay may sleep: the
// given most, or less if another piece falls due sooner.
int Cable::DeliverDue(int most) {
    const auto now = std::chrono::steady_clock::now();
    int wait = most;
    for (int e = 0; e < 2; ++e) {
        while (!held[e].empty() && held[e].front().due <= now) {
            Deliver(e, held[e].front().bytes);
            held[e].pop_front();
        }
        if (!held[e].empty()) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(held[e].front().due - now);
            // The cast rounds down, so 2.7 ms left gives 2 and the 1 added makes it 3. Without
            // that, poll would wake too early and spin through the last fraction with a wait of 0.
            wait = std::min(wait, static_cast<int>(left.count()) + 1);
        }
    }
    return wait;
}

// Returns a copy made under the lock, since the relay may be adding to the log at the same moment.
std::vector<uint8_t> Cable::Sent(int from) {
    std::lock_guard<std::mutex> guard(lock);
    return sent[from];
}

std::vector<uint8_t> Cable::Delivered(int from) {
    std::lock_guard<std::mutex> guard(lock);
    return delivered[from];
}

std::vector<size_t> Cable::Breaks(int from) {
    std::lock_guard<std::mutex> guard(lock);
    return breaks[from];
}

// Notes how many bytes the end had sent when its connection broke, so the log can be split there
// later. Dropping an end twice at 40 bytes leaves a single 40.
void Cable::MarkBreak(int from) {
    std::lock_guard<std::mutex> guard(lock);
    if (breaks[from].empty() || breaks[from].back() != sent[from].size()) breaks[from].push_back(sent[from].size());
}

// Only queues the bytes and returns at once; the relay passes them on in its next turn. Calls made
// before that are joined in order.
void Cable::Inject(int to, const std::vector<uint8_t>& bytes) {
    std::lock_guard<std::mutex> guard(lock);
    injections[to].insert(injections[to].end(), bytes.begin(), bytes.end());
}

// The request must be one of the flags that HandleRequests clears, and the relay must be running,
// or the wait of 500 * 5 ms ends in the exception. On return the relay has finished the work.
void Cable::Ask(bool& request, const char* failure) {
    {
        std::lock_guard<std::mutex> guard(lock);
        request = true;
    }
    for (int i = 0; i < 500; ++i) {
        {
            std::lock_guard<std::mutex> guard(lock);
            if (!request) return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    throw std::runtime_error(failure);
}

void Cable::Cut() {
    Ask(cutRequested, "the cable could not be cut");
}

// Belongs after a Cut. It opens the listener again, and the ends come back by themselves in the
// turns that follow.
void Cable::Lay() {
    Ask(layRequested, "the cable could not be laid");
}

void Cable::ClosePty(int end) {
    Ask(closeRequested[end], "the pty could not be closed");
}

// The thread is joined before anything is closed, so the relay cannot touch a descriptor that is
// gone or whose number has been given out again.
Cable::~Cable() {
    stop = true;
    if (relay.joinable()) relay.join();
    for (int e = 0; e < 2; ++e) {
        if (fd[e] >= 0) close(fd[e]);
        if (slaveFd[e] >= 0) close(slaveFd[e]);
    }
    if (listener >= 0) close(listener);
}

// Port 0 leaves the choice to the system, so the setting can be built only after the call has
// filled the port in.
TcpPeer::TcpPeer() {
    uint16_t port = 0;
    listener = ListenOnLoopbackPort(port);
    if (listener < 0) throw std::runtime_error("cannot listen on loopback");
    setting = "tcp:127.0.0.1:" + std::to_string(port);
}

// May succeed only once per peer, since assigning over a running thread ends the process. The
// reader starts after the descriptor is set, as it uses it at once.
bool TcpPeer::Accept(int seconds) {
    fd = AcceptWithin(listener, seconds * 1000);
    if (fd < 0) return false;
    NoDelay(fd);
    reader = std::thread(&TcpPeer::Read, this);
    return true;
}

void TcpPeer::Read() {
    uint8_t buffer[4096];
    while (!stop) {
        pollfd p{fd, POLLIN, 0};
        // Waits 50 ms at a time so that the destructor's stop is noticed even when the program
        // sends nothing.
        if (poll(&p, 1, 50) <= 0) continue;
        const ssize_t got = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (got < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        if (got <= 0) return;
        std::lock_guard<std::mutex> guard(lock);
        received.insert(received.end(), buffer, buffer + got);
    }
}

// Blocks until all bytes are handed over, unlike Flood, and throws if the connection is gone.
void TcpPeer::Send(const std::vector<uint8_t>& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t put = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) throw std::runtime_error("the program's end of the cable went away");
        done += static_cast<size_t>(put);
    }
}

// Sends the pattern over and over and returns how many bytes were taken before the limit, the
// deadline or a broken connection. The pattern must not be empty, as its size is used as a
// divisor.
size_t TcpPeer::Flood(const std::vector<uint8_t>& pattern, size_t limit, int milliseconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    size_t taken = 0, at = 0;
    while (taken < limit && std::chrono::steady_clock::now() < deadline) {
        const size_t chunk = std::min(pattern.size() - at, limit - taken);
        const ssize_t put = send(fd, pattern.data() + at, chunk, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (put > 0) {
            taken += static_cast<size_t>(put);
            // A partial send goes on where it stopped: of a 6-byte pattern with 4 taken, the next
            // piece is the last 2, and then it starts over. Frames in the stream thus stay whole.
            at = (at + static_cast<size_t>(put)) % pattern.size();
            continue;
        }
        if (put < 0 && errno != EAGAIN && errno != EINTR) break;
        pollfd p{fd, POLLOUT, 0};
        poll(&p, 1, 5);
    }
    return taken;
}

std::vector<uint8_t> TcpPeer::Received() {
    std::lock_guard<std::mutex> guard(lock);
    return received;
}

TcpPeer::~TcpPeer() {
    stop = true;
    if (reader.joinable()) reader.join();
    if (fd >= 0) close(fd);
    if (listener >= 0) close(listener);
}

// Splits each coordinate into two base-64 digits and adds 32 to keep them clear of the control
// bytes. (160, 100) gives 20, 34, 64, 33, 68, 13. Coordinates from 0 to 14335 fit.
std::vector<uint8_t> PointerFrame(int x, int y) {
    return {20, static_cast<uint8_t>(x / 64 + 32), static_cast<uint8_t>(x % 64 + 32), static_cast<uint8_t>(y / 64 + 32),
            static_cast<uint8_t>(y % 64 + 32), 13};
}

// The token goes low byte first, so 0x4142 is sent as 66, 65. Both halves must be 32 or more, or
// ParseWire refuses the frame. Two equal pointer frames follow it.
std::vector<uint8_t> SettlingBytes(uint16_t token) {
    std::vector<uint8_t> bytes = {29, static_cast<uint8_t>(token & 0xFF), static_cast<uint8_t>(token >> 8), 13};
    for (int i = 0; i < 2; ++i) {
        const std::vector<uint8_t> pointer = PointerFrame(160, 100);
        bytes.insert(bytes.end(), pointer.begin(), pointer.end());
    }
    return bytes;
}

// The text goes in unchanged, so a character below 32 gives a frame that ParseWire refuses, and a
// 13 would end it early.
std::vector<uint8_t> ChatFrame(const std::string& text) {
    std::vector<uint8_t> bytes{21};
    for (unsigned char c : text) bytes.push_back(c);
    bytes.push_back(13);
    return bytes;
}

// Splits a byte log into messages and stops at the first fault with its position in problem. The
// messages read before the fault stay in the result, and complete decides whether an unfinished
// last frame is a fault.
bool ParseWire(const std::vector<uint8_t>& bytes, std::vector<WireMessage>& messages, std::string& problem,
               bool complete) {
    messages.clear();
    size_t i = 0;
    // Reads one frame from its type byte to the closing 13 and moves past it. A fixed length of -1
    // accepts any payload.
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
    // A cable plugged in while a frame was on its way starts with that frame's tail, which may be its
    // closing 13 alone: no message begins with 13.
    while (i < bytes.size() && bytes[i] >= 32) ++i;
    if (i < bytes.size() && bytes[i] == 13) ++i;
    while (i < bytes.size()) {
        const uint8_t b = bytes[i];
        switch (b) {
            case 20: if (!frame(b, 4)) return false; break;

            case 21: if (!frame(b, -1)) return false; break;
            case 26: if (!frame(b, 3)) return false; break;
            case 29: if (!frame(b, 2)) return false; break;
            // These three are whole messages in a single byte, with no payload and no closing 13.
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

// Parses each stretch between breaks by itself, so that a frame cut off by a lost connection is
// not joined to the first bytes of the next one.
bool ParseWirePieces(const std::vector<uint8_t>& bytes, const std::vector<size_t>& breaks,
                     std::vector<WireMessage>& messages, std::string& problem) {
    messages.clear();
    size_t from = 0;
    std::vector<size_t> ends = breaks;
    // The end of the log acts as a last break; otherwise the bytes after the final break would go
    // unread.
    ends.push_back(bytes.size());
    for (size_t end : ends) {
        // A break that runs backwards or lies beyond the log is passed over, which keeps the
        // iterators below in range.
        if (end < from || end > bytes.size()) continue;
        // A piece may begin with the tail of a frame, down to its lone 13.
        size_t start = from;
        while (start < end && bytes[start] >= 32) ++start;
        if (start < end && bytes[start] == 13) ++start;
        std::vector<WireMessage> piece;
        const bool whole = ParseWire(
            std::vector<uint8_t>(bytes.begin() + static_cast<long>(start), bytes.begin() + static_cast<long>(end)), piece,
            problem);
        // Like ParseWire, what came before the byte that fits no message is kept.
        messages.insert(messages.end(), piece.begin(), piece.end());
        if (!whole) {
            problem += " (in the piece from " + std::to_string(from) + ")";
            return false;
        }
        from = end;
    }
    return true;
}

int CountType(const std::vector<WireMessage>& messages, uint8_t type) {
    int n = 0;
    for (const WireMessage& m : messages) n += m.type == type ? 1 : 0;
    return n;
}

// Type 28 sets the count of type 20 back to zero, and one type 29 must have been seen anywhere. So
// 28, 29, 20, 20, 20 gives true, and another 28 after them gives false.
bool StoppedAsking(const std::vector<WireMessage>& messages) {
    int pointersSinceAsk = 0, tokensSeen = 0;
    for (const WireMessage& w : messages) {
        if (w.type == 28) pointersSinceAsk = 0;
        if (w.type == 20) ++pointersSinceAsk;
        if (w.type == 29) ++tokensSeen;
    }
    return pointersSinceAsk >= 3 && tokensSeen > 0;
}

// Puts the token together low byte first, as SettlingBytes sends it, so 66, 65 gives 0x4142. With
// no type 29 the result is 0. ParseWire has made sure of the two payload bytes.
uint16_t LastTokenSent(const std::vector<WireMessage>& messages) {
    uint16_t token = 0;
    for (const WireMessage& w : messages)
        if (w.type == 29) token = static_cast<uint16_t>(w.payload[0] | w.payload[1] << 8);
    return token;
}

// Parses what one end has sent so far, or with complete waits up to 10 seconds for it to end
// first, so the log is whole. An earlier problem is never overwritten, so one string can serve
// several calls.
std::vector<WireMessage> MessagesSent(Cable& cable, int end, std::string& problem, bool complete) {
    std::vector<WireMessage> m;
    std::string found;
    if (complete && !cable.WaitEnded(end, 10) && problem.empty()) problem = "end " + std::to_string(end) + " never closed";
    if (!ParseWire(cable.Sent(end), m, found, complete) && problem.empty())
        problem = "end " + std::to_string(end) + ": " + found;
    return m;
}
