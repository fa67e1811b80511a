// A serial device of the host behind the UART: termios for the line
// parameters, the modem lines for DTR and RTS, a thread that waits for bytes.
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "platform/line/device.h"
#include "platform/line/line.h"
#include "platform/line/reader_thread.h"
#include "platform/platform.h"

namespace {

// The device bound, and what it was before this program set it; written by DeviceBind and DeviceGiveBack.
int deviceFd = -1;            // the open device, -1 while none is bound
termios savedTermios;         // its settings as found, valid while termiosSaved
bool termiosSaved = false;
int savedModemLines = 0;      // its modem lines (TIOCM_*) as found, valid while modemLinesSaved
bool modemLinesSaved = false;
bool exclusive = false;       // TIOCEXCL is set by this program and must be cleared
ReaderThread reader;          // the device's reader thread, between DeviceBind and DeviceGiveBack
// The bound device as a fatal signal's handler may give it back: its fd once the settings above are
// saved, -1 before and once the regular giving back has restored them. Written by DeviceBind and
// DeviceGiveBack, taken by DeviceGiveBackInSignal on any thread.
std::atomic<int> signalFd{-1};
static_assert(std::atomic<int>::is_always_lock_free, "read in a signal handler");

struct Speed {
    uint16_t divisor;  // 115200 / rate, as the PC latches it
    speed_t speed;
};

constexpr Speed kSpeeds[] = {
    {2304, B50},   {1536, B75},   {1047, B110},  {857, B134},  {768, B150},   {576, B200},
    {384, B300},   {192, B600},   {96, B1200},   {64, B1800},  {48, B2400},   {24, B4800},
    {12, B9600},   {6, B19200},   {3, B38400},   {2, B57600},  {1, B115200},
};

// Raw bytes both ways and no flow control of any kind, so 0x11 and 0x13
// reach the receive interrupt like every other byte.
void MakeRaw(termios& t) {
    cfmakeraw(&t);
    t.c_iflag &= ~(IXON | IXOFF | IXANY | INPCK);
    t.c_cflag |= CLOCAL | CREAD;
    t.c_cflag &= ~CRTSCTS;
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
}

// Slaves of Unix 98 ptys (majors 136..143) and of the old BSD ones (major 3).
bool IsPseudoTerminal(int fd) {
    struct stat s;
    if (fstat(fd, &s) != 0 || !S_ISCHR(s.st_mode)) return false;
    const unsigned kind = major(s.st_rdev);
    return (kind >= 136 && kind <= 143) || kind == 3;
}

[[noreturn]] void Refuse(int fd, int code, const char* path, const char* reason) {
    if (fd >= 0) close(fd);
    StopWithError(code, path, reason);
}

void ReadLoop() {
    pollfd fds[2] = {{deviceFd, POLLIN, 0}, {reader.wakePipe[0], POLLIN, 0}};
    bool lineGone = false;
    uint8_t buffer[256];
    while (!reader.stopping) {
        fds[0].fd = lineGone ? -1 : deviceFd;
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[1].revents) return;
        if (fds[0].revents & POLLIN) {
            const ssize_t n = read(deviceFd, buffer, sizeof buffer);
            if (n > 0) {
                for (ssize_t i = 0; i < n; ++i)
                    if (!ReaderDeliver(reader, buffer[i])) break;
                continue;
            }
            if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
            lineGone = true;
        } else if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) {
            // The device went away (unplugged, or the other end of a pty closed):
            // nothing more arrives, as with a pulled cable; wait for the end.
            lineGone = true;
        }
    }
}

}  // namespace

void DeviceBind(const char* path) {
    DeviceGiveBack();
    const int fd = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int code = errno;
        // Serial devices belong to the dialout group; a new member has it from the next login on.
        if (code == EACCES)
            Refuse(-1, code, path,
                   "permission denied: using a serial device needs membership of the dialout group "
                   "(sudo adduser $USER dialout, then log out and in again)");
        Refuse(-1, code, path, std::strerror(code));
    }
    if (!isatty(fd)) Refuse(fd, ENOTTY, path, "is not a serial device");
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int code = errno;
        Refuse(fd, code, path, code == EWOULDBLOCK ? "is in use by another program" : std::strerror(code));
    }
    termios current;
    if (tcgetattr(fd, &current) != 0) {
        const int code = errno;
        Refuse(fd, code, path, std::strerror(code));
    }
    savedTermios = current;
    termiosSaved = true;
    deviceFd = fd;
    // A pty keeps the exclusive flag for as long as its other side is open, also after a
    // killed program: it could never be taken again but by root. The lock keeps a second copy away.
    if (!IsPseudoTerminal(fd)) exclusive = ioctl(fd, TIOCEXCL) == 0;
    modemLinesSaved = ioctl(fd, TIOCMGET, &savedModemLines) == 0;
    signalFd.store(fd);

    // Raw at once, so nothing received is echoed back onto the line before the link opens.
    MakeRaw(current);
    if (tcsetattr(fd, TCSANOW, &current) != 0) {
        const int code = errno;
        StopWithError(code, path, std::strerror(code));
    }
    ReaderStart(reader, path, ReadLoop);
}

void DeviceApply(const LineControl& line) {
    if (deviceFd < 0) return;
    termios t;
    if (tcgetattr(deviceFd, &t) != 0) return;
    MakeRaw(t);
    t.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB);
    switch (line.lcr & 0x03) {
        case 0: t.c_cflag |= CS5; break;
        case 1: t.c_cflag |= CS6; break;
        case 2: t.c_cflag |= CS7; break;
        default: t.c_cflag |= CS8; break;
    }
    if (line.lcr & 0x04) t.c_cflag |= CSTOPB;
    if (line.lcr & 0x08) {
        t.c_cflag |= PARENB;
        if (!(line.lcr & 0x10)) t.c_cflag |= PARODD;
        if (line.lcr & 0x20) t.c_cflag |= CMSPAR;
    }
    // A rate the table does not know leaves the device's own.
    for (const Speed& s : kSpeeds) {
        if (s.divisor != line.divisor) continue;
        cfsetispeed(&t, s.speed);
        cfsetospeed(&t, s.speed);
    }
    tcsetattr(deviceFd, TCSANOW, &t);
}

void DeviceModemLines(uint8_t mcr) {
    if (deviceFd < 0) return;
    int on = 0, off = 0;
    ((mcr & 0x01) ? on : off) |= TIOCM_DTR;
    ((mcr & 0x02) ? on : off) |= TIOCM_RTS;
    // A pty has no modem lines; it refuses, and that is all.
    if (on) ioctl(deviceFd, TIOCMBIS, &on);
    if (off) ioctl(deviceFd, TIOCMBIC, &off);
}

void DeviceSend(uint8_t value) {
    if (deviceFd < 0) return;
    for (;;) {
        if (write(deviceFd, &value, 1) == 1) return;
        if (errno == EINTR) continue;
        if (errno != EAGAIN) return;
        // The output queue is full: wait at most the pause a byte gets, then let it go.
        pollfd out = {deviceFd, POLLOUT, 0};
        if (poll(&out, 1, 20) <= 0) return;
    }
}

void DeviceGiveBack() {
    ReaderStop(reader);
    if (deviceFd >= 0) {
        if (termiosSaved) tcsetattr(deviceFd, TCSANOW, &savedTermios);
        if (modemLinesSaved) ioctl(deviceFd, TIOCMSET, &savedModemLines);
        if (exclusive) ioctl(deviceFd, TIOCNXCL);
        // Given back: a crash from here on has nothing left to restore, and the fd is about to go.
        signalFd.store(-1);
        flock(deviceFd, LOCK_UN);
        close(deviceFd);
        deviceFd = -1;
    }
    termiosSaved = false;
    modemLinesSaved = false;
    exclusive = false;
}

void DeviceGiveBackInSignal() {
    const int fd = signalFd.exchange(-1);
    if (fd < 0) return;
    tcsetattr(fd, TCSANOW, &savedTermios);
    if (modemLinesSaved) ioctl(fd, TIOCMSET, &savedModemLines);
    if (exclusive) ioctl(fd, TIOCNXCL);
}
