// The nullmodem transport: the bytes in DOSBox's nullmodem framing, a data byte FF doubled, FF xx its modem lines.
#include <sys/socket.h>

#include "platform/cable/dosbox_framing.h"
#include "platform/cable/transport.h"

namespace {

NullmodemReceiver receiver;  // the half pair and lines of the connection carried; the reader thread's alone

// DOSBox takes our lines for off until told; its DOS COM device waits for them.
void Greet(int fd, int) {
    NullmodemReset(receiver);
    uint8_t greeting[2];
    NullmodemGreeting(greeting);
    send(fd, greeting, sizeof greeting, MSG_NOSIGNAL | MSG_DONTWAIT);
}

int Take(uint8_t byte) {
    const int data = NullmodemTake(receiver, byte);
    if (data >= 0) return data;
    return receiver.escaped ? kCableHalfPair : kCableLineReport;
}

// DOSBox reads the second byte of a pair without waiting for it: both go in one write.
bool Write(int fd, uint8_t value) {
    uint8_t bytes[2];
    const size_t count = NullmodemEscape(value, bytes);
    return CableSendBytes(fd, bytes, count);
}

}  // namespace

// The nullmodem transport, chosen by its name in cable.cpp.
extern const Transport dosboxTransport = {
    .name = "nullmodem",
    // DOSBox is quiet until its DOS program starts.
    .dialSilenceIsDeath = false,
    .reach = nullptr,
    .invites = false,
    .prepare = nullptr,
    .handshake = nullptr,
    .shake = nullptr,
    .abandon = nullptr,
    .greet = Greet,
    .read = CableReadSocket,
    .take = Take,
    .write = Write,
    .close = nullptr,
};
