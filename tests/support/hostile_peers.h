// For the cable's tests: strangers at a listener's port, as an attacker would run them on the loopback.
#pragma once
#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

struct ssl_ctx_st;

// The hello a dialler holding that secret opens its handshake with, caught on a socket pair of its own.
std::vector<uint8_t> ClientHelloOf(const char* secret);

// Connections that dial a port and never say a word, kept at their number: each one the listener
// closes is dialled again within a tenth of a second.
class SilentSwarm {
public:
    SilentSwarm(uint16_t port, int count);
    ~SilentSwarm();
    // The connections dialled so far.
    long Dialled() const { return dialled; }

private:
    void Run();
    uint16_t port;
    int count;
    std::atomic<long> dialled{0};
    std::atomic<bool> stop{false};
    std::thread thread;
};

// New connections to a port at a steady rate, each silent until the listener closes it; they go on
// being dialled whatever the listener does with them.
class SilentDials {
public:
    SilentDials(uint16_t port, int perSecond);
    ~SilentDials();
    // The connections dialled so far.
    long Dialled() const { return dialled; }

private:
    void Run();
    uint16_t port;
    int perSecond;
    std::atomic<long> dialled{0};
    std::atomic<bool> stop{false};
    std::thread thread;
};

// A client that sends bytes (a real hello, say) one at a time, too slowly for any handshake, and
// starts again each time the listener closes it.
class Dribbler {
public:
    Dribbler(uint16_t port, std::vector<uint8_t> bytes, int millisecondsPerByte);
    ~Dribbler();
    // The connections it started so far.
    int Started() const { return started; }

private:
    void Run();
    uint16_t port;
    std::vector<uint8_t> bytes;
    int millisecondsPerByte;
    std::atomic<int> started{0};
    std::atomic<bool> stop{false};
    std::thread thread;
};

// An ordinary TLS server that shows a certificate of its own (made afresh, signed by itself) instead of
// using the players' key, as someone posing as the listener would.
class CertificateServer {
public:
    CertificateServer();
    ~CertificateServer();
    // Runs a handshake on the connected fd, as far as the client lets it.
    void Serve(int fd);

private:
    ssl_ctx_st* ctx;
};
