#include "original_peer.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <utility>

#include "loopback.h"

namespace {
void Pause(int milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}
}  // namespace

OriginalPeer::OriginalPeer(uint16_t p) : port(p) {}

OriginalPeer::~OriginalPeer() {
    Kill();
}

void OriginalPeer::Start(uint16_t token, Death death, bool pluggedLate, std::function<bool()> ready) {
    Kill();
    {
        std::lock_guard<std::mutex> guard(lock);
        view = View{};
        view.running = true;
        clickCell = -1;
    }
    frameType = 0;
    count = capacity = 0;
    gone = false;
    stop = false;
    thread = std::thread(&OriginalPeer::Run, this, token, death, pluggedLate, std::move(ready));
}

void OriginalPeer::Kill() {
    stop = true;
    if (thread.joinable()) thread.join();
    Close();
    std::lock_guard<std::mutex> guard(lock);
    view.running = false;
}

void OriginalPeer::Close() {
    if (fd >= 0) close(fd);
    if (listener >= 0) close(listener);
    fd = listener = -1;
}

OriginalPeer::View OriginalPeer::Now() {
    std::lock_guard<std::mutex> guard(lock);
    return view;
}

void OriginalPeer::Click(int column, int row) {
    std::lock_guard<std::mutex> guard(lock);
    clickCell = column * 3 + row;
}

bool OriginalPeer::Accept(int milliseconds) {
    if (listener < 0) {
        uint16_t wanted = port;
        listener = ListenOnLoopbackPort(wanted);
        if (listener < 0) throw std::runtime_error("cannot listen on the cable's port");
    }
    fd = AcceptWithin(listener, milliseconds);
    if (fd < 0) return false;
    const int yes = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    return true;
}

// One byte, then the pause; without a line (not yet plugged in, or gone) the byte goes nowhere.
void OriginalPeer::Send(const std::vector<uint8_t>& bytes) {
    for (uint8_t b : bytes) {
        if (stop || gone) return;
        if (fd >= 0 && send(fd, &b, 1, MSG_NOSIGNAL) != 1) gone = true;
        Pause(20);
    }
}

void OriginalPeer::PlaceMark(int column, int row, int player) {
    std::array<uint8_t, 9>& b = view.board;
    b[column * 3 + row] = static_cast<uint8_t>(player);
    Pause(8 * 5);  // the mark grows over eight frames
    const uint8_t me = view.player;
    auto line = [&](int c0, int r0, int c1, int r1, int c2, int r2) {
        return b[c0 * 3 + r0] == me && b[c1 * 3 + r1] == me && b[c2 * 3 + r2] == me;
    };
    bool won = false;
    for (int i = 0; i < 3; ++i) won = won || line(0, i, 1, i, 2, i) || line(i, 0, i, 1, i, 2);
    won = won || line(0, 0, 1, 1, 2, 2) || line(2, 0, 1, 1, 0, 2);
    if (won) {
        b = {};
        lock.unlock();
        Send({27});
        lock.lock();
    }
    bool full = true;
    for (uint8_t c : b) full = full && c != 0;
    if (full) b = {};
}

// The per-byte steps of the receiver, with the token rule alone.
void OriginalPeer::TakeByte(uint8_t b) {
    if (count < capacity) payload[count++] = b;
    if (count == capacity) frameType = capacity = count = 0;
    std::unique_lock<std::mutex> guard(lock);
    if (b == 13) {
        if (frameType == 29) {
            view.peerToken = static_cast<uint16_t>(payload[0] + 256 * payload[1]);
            if (view.peerToken > localToken) {
                view.turn = 2;
                view.player = 2;
            }
        } else if (frameType == 26) {
            const int column = static_cast<uint8_t>(payload[0] - 32), row = static_cast<uint8_t>(payload[1] - 32),
                      player = static_cast<uint8_t>(payload[2] - 32);
            if (column <= 2 && row <= 2 && (player == 1 || player == 2)) {
                ++view.movesTaken;
                PlaceMark(column, row, player);
            }
        }
        frameType = capacity = count = 0;
    }
    if (b == 25) view.turn = 1;
    if (b == 27) view.board = {};
    if (b == 28) {
        guard.unlock();
        Send({29, static_cast<uint8_t>(localToken & 0xFF), static_cast<uint8_t>(localToken >> 8), 13});
        guard.lock();
        view.tokenSent = true;
    }
    if (b == 26 || b == 29 || b == 20 || b == 21) {
        frameType = b;
        capacity = 255;
        count = 0;
    }
}

void OriginalPeer::Run(uint16_t token, Death death, bool pluggedLate, std::function<bool()> ready) {
    localToken = token;
    while (ready && !ready() && !stop) Pause(10);
    bool plugged = false;
    // Its start-up after the line opened: what the program sends meanwhile waits for the first pass.
    if (!pluggedLate) {
        plugged = Accept(5000);
        Pause(200);
    }
    auto die = [&] {
        Close();
        std::lock_guard<std::mutex> guard(lock);
        view.died = true;
        view.running = false;
    };
    auto dueToDie = [&] {
        std::lock_guard<std::mutex> guard(lock);
        return askedThisPass && view.tokenSent;
    };
    while (!stop && !gone) {
        askedThisPass = false;
        {
            std::lock_guard<std::mutex> guard(lock);
            view.doneAsking = view.peerToken != 0;
        }
        if (!Now().doneAsking) {
            Send({28});
            askedThisPass = true;
            if (death == Death::AfterRequest && dueToDie()) return die();
        }
        if (!plugged) plugged = Accept(5000);
        Send({20, 32 + 160 / 64, 32 + 160 % 64, 32 + 100 / 64, 32 + 100 % 64, 13});
        if (death == Death::AfterPointer && dueToDie()) return die();
        // The drain: every byte waiting, and those that come while it answers.
        for (;;) {
            uint8_t buffer[256];
            const ssize_t got = fd >= 0 ? recv(fd, buffer, sizeof buffer, MSG_DONTWAIT) : -1;
            if (got == 0) gone = true;
            if (got <= 0) break;
            for (ssize_t i = 0; i < got && !stop && !gone; ++i) TakeByte(buffer[i]);
        }
        // Its last request answered by the program's token in this drain: it would ask no more.
        if (death == Death::AfterPointer && dueToDie() && Now().peerToken != 0) return die();
        Pause(5);  // the frame
        int cell = -1;
        {
            std::lock_guard<std::mutex> guard(lock);
            if (clickCell >= 0 && view.turn == 1 && view.board[clickCell] == 0) cell = clickCell;
            if (cell >= 0) {
                clickCell = -1;
                view.turn = 2;
                ++view.movesMade;
            }
        }
        if (cell < 0) continue;
        const uint8_t player = Now().player;
        Send({26, static_cast<uint8_t>(32 + cell / 3), static_cast<uint8_t>(32 + cell % 3),
              static_cast<uint8_t>(32 + player), 13});
        {
            std::lock_guard<std::mutex> guard(lock);
            PlaceMark(cell / 3, cell % 3, player);
        }
        Send({25});
    }
}
