// For the cable's tests: a TCP forwarder on the loopback between a dialling program and a listening one.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Carries one connection at a time from the dialler to the listener's port, recording what each way
// carries; it can flip one bit of what the listener sends, and drop the line as a pulled cable would.
class LoopbackRelay {
public:
    explicit LoopbackRelay(uint16_t target);
    ~LoopbackRelay();
    // The HOST:PORT the dialler dials.
    std::string Address() const { return "127.0.0.1:" + std::to_string(port); }
    // Bytes the dialler (0) or the listener (1) sent, as they went through.
    std::vector<uint8_t> Recorded(int from);
    // The connections carried so far.
    int Connections() const { return connections; }
    // The next bytes the listener sends: after `after` of them, one has its lowest bit flipped.
    void FlipFromListener(size_t after);
    // Closes both ends of the connection carried, at once; the next dial is carried as before.
    void Cut() { cutAsked = true; }

private:
    void Drop();
    void Run();
    uint16_t target;
    uint16_t port = 0;
    int listener = -1;
    int ends[2] = {-1, -1};  // the dialler's connection, and ours to the listener
    std::mutex lock;
    std::vector<uint8_t> recorded[2];
    size_t flipAt = SIZE_MAX;
    std::atomic<int> connections{0};
    std::atomic<bool> cutAsked{false};
    std::atomic<bool> stop{false};
    std::thread thread;
};
