// For the cable's tests: the other machine running a program that keeps the protocol's token
// rule alone, as the first DOS program did, at the listening end of a TCP cable (Cable's end 1).
// It asks in every pass while it has no token, answers every request at once, becomes player 2
// on any larger token and never player 1 again, and moves whenever its turn is 1; each byte it
// sends is followed by a 20 ms pause. It can be told to die at a moment of its asking, and be
// started again on the same line, as a player would restart it.
#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class OriginalPeer {
public:
    // Where its asking ends it: never; right after a request it sends once its token is on the
    // line; right after the pointer of a pass in which it asked, once its token is on the line
    // (or right after that pass's answers, when that drain brings it the program's token).
    enum class Death { Never, AfterRequest, AfterPointer };

    // The cable's end-1 port (Cable::Setting(1) names it), where this machine listens.
    explicit OriginalPeer(uint16_t port);
    ~OriginalPeer();

    // Starts its program with that token once ready() holds (at once without it). The line is
    // plugged in right after its first request, which goes nowhere, when pluggedLate; otherwise
    // before it starts, and what comes meanwhile waits for its first pass.
    void Start(uint16_t token, Death death, bool pluggedLate, std::function<bool()> ready = {});
    // Ends the program at once, with its end of the line, as SIGKILL would.
    void Kill();

    struct View {
        bool running = false;
        bool died = false;       // at its Death, not by Kill
        bool tokenSent = false;  // this program has answered at least once
        bool doneAsking = false; // a pass of it has begun without a request
        uint8_t player = 1;
        uint16_t turn = 1;
        uint16_t peerToken = 0;
        int movesTaken = 0;  // MSG_MOVE frames placed on its board
        int movesMade = 0;
        std::array<uint8_t, 9> board{};
    };
    View Now();

    // Its player clicks that cell; the click is a move in the first pass whose turn is 1, if the cell is empty.
    void Click(int column, int row);

private:
    void Run(uint16_t token, Death death, bool pluggedLate, std::function<bool()> ready);
    void Send(const std::vector<uint8_t>& bytes);
    bool Accept(int milliseconds);
    void TakeByte(uint8_t b);
    void PlaceMark(int column, int row, int player);
    void Close();

    uint16_t port;
    int listener = -1;
    int fd = -1;
    bool gone = false;  // the program's own: its line went away or it died
    // The frame collector of the protocol, and what the program keeps.
    uint8_t frameType = 0, payload[256] = {};
    uint16_t count = 0, capacity = 0;
    uint16_t localToken = 0;
    bool askedThisPass = false;
    std::mutex lock;  // guards view and click
    View view;
    int clickCell = -1;
    std::atomic<bool> stop{false};
    std::thread thread;
};
