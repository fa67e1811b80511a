// The tcp transport: the game's bytes as they are, and the plain socket reads and writes the others share.
#include <sys/socket.h>

#include <cerrno>

#include "platform/cable/transport.h"

long CableReadSocket(int fd, uint8_t* buffer, size_t size, bool& pending) {
    pending = false;
    const ssize_t n = recv(fd, buffer, size, 0);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return 0;
    if (n <= 0) return -1;
    return static_cast<long>(n);
}

int CableByteAsIs(uint8_t byte) {
    return byte;
}

bool CableSendBytes(int fd, const uint8_t* bytes, size_t count) {
    return send(fd, bytes, count, MSG_NOSIGNAL | MSG_DONTWAIT) >= 0 || errno == EAGAIN || errno == EINTR;
}

namespace {

bool WriteAsIs(int fd, uint8_t value) {
    return CableSendBytes(fd, &value, 1);
}

}  // namespace

// The tcp transport, chosen by its name in cable.cpp.
extern const Transport plainTransport = {
    .name = "tcp",
    .dialSilenceIsDeath = true,
    .reach = nullptr,
    .invites = false,
    .prepare = nullptr,
    .handshake = nullptr,
    .shake = nullptr,
    .abandon = nullptr,
    .greet = nullptr,
    .read = CableReadSocket,
    .take = CableByteAsIs,
    .write = WriteAsIs,
    .close = nullptr,
};
