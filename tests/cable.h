// A null-modem cable laid by the test between two running programs: every
// byte is relayed to the other end and recorded, so the test sees the wire.
#pragma once
#include <termios.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct WireMessage {
    uint8_t type;
    std::vector<uint8_t> payload;  // without the 13
};

class Cable {
public:
    enum class Kind { Tcp, Pty };
    explicit Cable(Kind kind);
    ~Cable();

    // The KELMO_COM1 value for end 0 or 1.
    std::string Setting(int end) const { return settings[end]; }
    // Connects the TCP ends (end 1 listens in the program); call once both programs run.
    void Connect();
    // What end `from` has put on the wire so far.
    std::vector<uint8_t> Sent(int from);
    // Drops each relayed byte with this probability (0 by default).
    void SetLoss(double probability) { loss = probability; }
    // The termios of a pty end's device as the test found it when the cable was laid.
    termios initialSettings[2]{};
    int slaveFd[2] = {-1, -1};

private:
    void Relay();
    Kind kind;
    std::string settings[2];
    int fd[2] = {-1, -1};
    int listener = -1;
    int dialPort = 0;
    std::mutex lock;
    std::vector<uint8_t> sent[2];
    std::atomic<bool> stop{false};
    std::atomic<double> loss{0};
    std::thread relay;
};

// Splits a byte stream into messages; false when a byte fits no message. A stream
// that is not complete may end inside a frame still being sent.
bool ParseWire(const std::vector<uint8_t>& bytes, std::vector<WireMessage>& messages, std::string& problem,
               bool complete = false);

int CountType(const std::vector<WireMessage>& messages, uint8_t type);
