// For the onion's tests: a player's tor whose SOCKS port is reached over a slow line, as a joiner far from
// the listener would reach it: tor's control port passed through as it is, but for the SOCKS port it names,
// which is swapped for a relay that holds every byte (and the end) a while each way.
#pragma once
#include <atomic>
#include <cstdint>
#include <thread>

class SlowSocks {
public:
    // Relays to tor's control port and SOCKS port on the loopback of the namespace it is made in.
    SlowSocks(uint16_t control, uint16_t socks, int delayMilliseconds);
    ~SlowSocks();
    SlowSocks(const SlowSocks&) = delete;
    SlowSocks& operator=(const SlowSocks&) = delete;
    // The control port a program is to be given (KELMO_TOR_CONTROL=127.0.0.1:port); 0 when none could be had.
    uint16_t ControlPort() const { return controlPort; }
    // The connections to the SOCKS port that went over the slow line, and their bytes, both ways.
    int Connections() const { return connections; }
    long Carried() const { return carried; }

private:
    void Run();
    uint16_t control, socks;
    int delay;
    int controlListener = -1, socksListener = -1;
    uint16_t controlPort = 0, slowPort = 0;
    std::atomic<int> connections{0};
    std::atomic<long> carried{0};
    std::atomic<bool> stop{false};
    std::thread thread;
};
