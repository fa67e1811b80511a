// The I/O port space of a PC with two 8250 UARTs and a master 8259, and the
// choice of the host line that sits behind the selected UART.
#include "platform/port.h"

#include <atomic>
#include <cstdio>
#include <mutex>

#include "platform/cable/cable.h"
#include "platform/line/device.h"
#include "platform/line/line.h"
#include "platform/menu/menu.h"
#include "platform/record/recorder.h"
#include "platform/start/host_config.h"
#include "platform/testing.h"

namespace {

// Registers are read by the line's reader thread while the main loop writes them.
struct Uart {
    std::atomic<uint8_t> receiveBuffer{0};
    std::atomic<uint8_t> interruptEnable{0};
    std::atomic<uint8_t> lineControl{0x03};
    std::atomic<uint8_t> modemControl{0};
    std::atomic<uint8_t> divisorLow{0x30};  // the BIOS leaves 2400 bit/s
    std::atomic<uint8_t> divisorHigh{0};
    std::atomic<uint8_t> scratch{0};
    std::atomic<bool> dataReady{false};
    std::atomic<bool> divisorLatched{false};  // written by the program since power-on
};

constexpr uint16_t kUartBases[2] = {0x3F8, 0x2F8};
constexpr uint8_t kUartIrqs[2] = {4, 3};
constexpr uint8_t kPowerOnPicMask = 0xB8;  // timer, keyboard, cascade and IRQ 6 open; the serial lines masked

// The port space: written by OutPort on the main thread, read by the reader thread's deliveries.
Uart uarts[2];                                  // COM1, COM2
std::atomic<uint8_t> picMask{kPowerOnPicMask};  // the controller's mask register (0x21)
std::atomic<uint8_t> picInService{0};           // lines whose handler runs, until the end of interrupt
std::atomic<InterruptHandler> vectors[8];       // interrupt vectors 0x08..0x0F; SetInterruptVector's

// The host line behind the selected UART, chosen once by PortChoose: none, a
// serial device, or a cable (whose framing is the cable binding's own).
enum class LineKind : uint8_t { None, Device, Cable };
LineKind lineKind = LineKind::None;  // PortChoose writes it, PortGiveBack clears it
int chosenUart = -1;               // 0 for COM1, 1 for COM2, -1 while no port is chosen; PortChoose writes it
const char* chosenSetting = "";    // what KELMO_COM1/KELMO_COM2 say, or the default device; PortChoose writes it
std::atomic<int> boundUart{-1};    // chosenUart once PortBind ran, else -1; read by the reader thread

// One interrupt at a time, as on a PC where the handler runs with interrupts off.
std::mutex deliveryMutex;

// The tests' log of what the program wrote (testing.h); nothing is logged unless a test asks.
constexpr size_t kLogSize = 4096;
std::atomic<bool> logging{false};   // LogPortWrites turns it on and off
std::mutex logMutex;                // the reader thread sends too
PortWrite loggedWrites[kLogSize];   // OutPort writes, oldest first
size_t loggedWriteCount = 0;        // 0..kLogSize of them
uint8_t loggedLineBytes[kLogSize];  // bytes put on a line, oldest first
size_t loggedLineByteCount = 0;     // 0..kLogSize of them

int UartAt(uint16_t port) {
    for (int i = 0; i < 2; ++i)
        if (port >= kUartBases[i] && port < kUartBases[i] + 8) return i;
    return -1;
}

bool Dlab(const Uart& u) {
    return (u.lineControl.load() & 0x80) != 0;
}

void LogWrite(uint16_t port, uint8_t value) {
    if (!logging.load()) return;
    std::lock_guard<std::mutex> lock(logMutex);
    if (loggedWriteCount < kLogSize) loggedWrites[loggedWriteCount++] = PortWrite{port, value};
}

void LogLineByte(uint8_t value) {
    if (!logging.load()) return;
    std::lock_guard<std::mutex> lock(logMutex);
    if (loggedLineByteCount < kLogSize) loggedLineBytes[loggedLineByteCount++] = value;
}

void LineSend(int uart, uint8_t value) {
    LogLineByte(value);
    if (uart != boundUart) return;
    // A replay binds no host line (PortChoose): the byte goes no further than the recorder's check.
    TellHost({.kind = Told::Sent, .byte = value});
    switch (lineKind) {
        case LineKind::Device: DeviceSend(value); break;
        case LineKind::Cable: CableSend(value); break;
        case LineKind::None: break;
    }
}

void LineApply(int uart) {
    if (uart != boundUart) return;
    const Uart& u = uarts[uart];
    LineControl line;
    line.divisor = u.divisorLatched.load() ? static_cast<uint16_t>(u.divisorHigh.load() << 8 | u.divisorLow.load()) : 0;
    line.lcr = u.lineControl.load();
    switch (lineKind) {
        case LineKind::Device: DeviceApply(line); break;
        case LineKind::Cable: CableApply(line); break;
        case LineKind::None: break;
    }
}

void LineModem(int uart) {
    if (uart != boundUart) return;
    switch (lineKind) {
        case LineKind::Device: DeviceModemLines(uarts[uart].modemControl.load()); break;
        // A raw cable has no modem lines; a nullmodem one keeps them on as the connection announced them.
        case LineKind::Cable: break;
        case LineKind::None: break;
    }
}

void UartWrite(int index, unsigned offset, uint8_t value) {
    Uart& u = uarts[index];
    switch (offset) {
        case 0:
            if (Dlab(u)) {
                u.divisorLow = value;
                u.divisorLatched = true;
            } else {
                LineSend(index, value);
            }
            break;
        case 1:
            if (Dlab(u)) {
                u.divisorHigh = value;
                u.divisorLatched = true;
            } else {
                u.interruptEnable = value & 0x0F;
            }
            break;
        case 3:
            u.lineControl = value;
            if (!(value & 0x80)) LineApply(index);
            break;
        case 4:
            u.modemControl = value & 0x1F;
            LineModem(index);
            break;
        case 7: u.scratch = value; break;
        default: break;  // FIFO control and the status registers take no writes here
    }
}

uint8_t UartRead(int index, unsigned offset) {
    Uart& u = uarts[index];
    switch (offset) {
        case 0:
            if (Dlab(u)) return u.divisorLow;
            u.dataReady = false;
            return u.receiveBuffer;
        case 1: return Dlab(u) ? u.divisorHigh.load() : u.interruptEnable.load();
        case 2: return 0x01;  // no interrupt pending
        case 3: return u.lineControl;
        case 4: return u.modemControl;
        case 5: return static_cast<uint8_t>(0x60 | (u.dataReady ? 0x01 : 0x00));  // transmitter always empty
        case 6: return 0x00;
        default: return u.scratch;
    }
}

}  // namespace

void OutPort(uint16_t port, uint8_t value) {
    LogWrite(port, value);
    const int uart = UartAt(port);
    if (uart >= 0) {
        UartWrite(uart, port - kUartBases[uart], value);
    } else if (port == 0x20) {
        if (value == 0x20) picInService = 0;  // non-specific end of interrupt
    } else if (port == 0x21) {
        picMask = value;
    }
}

uint8_t InPort(uint16_t port) {
    const int uart = UartAt(port);
    if (uart >= 0) return UartRead(uart, port - kUartBases[uart]);
    if (port == 0x21) return picMask;
    if (port == 0x20) return picInService;
    return 0xFF;
}

InterruptHandler GetInterruptVector(uint8_t vector) {
    if (vector < 0x08 || vector > 0x0F) return nullptr;
    return vectors[vector - 0x08].load();
}

void SetInterruptVector(uint8_t vector, InterruptHandler handler) {
    if (vector < 0x08 || vector > 0x0F) return;
    vectors[vector - 0x08] = handler;
}

void UartByteArrived(uint16_t uartBase, uint8_t value) {
    const int index = UartAt(uartBase);
    if (index < 0) return;
    std::lock_guard<std::mutex> lock(deliveryMutex);
    Uart& u = uarts[index];
    u.receiveBuffer = value;  // an unread byte before it is overwritten, as by the UART
    u.dataReady = true;
    const uint8_t bit = static_cast<uint8_t>(1u << kUartIrqs[index]);
    if (!(u.interruptEnable & 0x01) || !(u.modemControl & 0x08)) return;
    if ((picMask & bit) || (picInService & bit)) return;
    const InterruptHandler handler = vectors[kUartIrqs[index]].load();
    if (!handler) return;
    picInService |= bit;
    handler();
}

// LineDeliver, the reader thread's door, is the recorder's (platform/record/tap.cpp): it hands
// over here, at once or at the game's next service.
void LineHandOver(uint8_t value) {
    const int uart = boundUart.load();
    if (uart >= 0) UartByteArrived(kUartBases[uart], value);
}

void LineDescribe(char* out, size_t size) {
    const int uart = boundUart.load();
    switch (uart < 0 ? LineKind::None : lineKind) {
        case LineKind::Device: std::snprintf(out, size, "COM%d on %s", uart + 1, chosenSetting); return;
        case LineKind::Cable: CableDescribe(out, size); return;
        case LineKind::None: break;
    }
    // No host line, as always in a replay, whose line is its recording.
    RecorderDescribe(out, size);
}

void PortChoose(char comPortChar) {
    PortGiveBack();
    const char* variable;
    switch (comPortChar) {
        case '1':
            chosenUart = 0;
            chosenSetting = hostConfig.com1 ? hostConfig.com1 : "/dev/ttyS0";
            variable = "KELMO_COM1";
            break;
        case '2':
            chosenUart = 1;
            chosenSetting = hostConfig.com2 ? hostConfig.com2 : "/dev/ttyS1";
            variable = "KELMO_COM2";
            break;
        default: return;  // no port selected: nothing to bind
    }
    // A replay's line is its recording: no host line stands behind the UART.
    if (RecorderReplaying()) return;
    // Anything that names no cable is taken for a device path.
    lineKind = CableChoose(chosenSetting, variable) ? LineKind::Cable : LineKind::Device;
}

void PortBind() {
    // A game the start screen started to host or join binds its cable on that screen and waits there for the friend.
    MenuWaitForPeer(lineKind == LineKind::Cable);
    // The reader thread delivers to boundUart from its first byte on.
    boundUart = chosenUart;
    switch (lineKind) {
        case LineKind::Device: DeviceBind(chosenSetting); break;
        case LineKind::Cable: CableBind(); break;
        case LineKind::None: break;
    }
}

void PortPrepare(char comPortChar) {
    PortChoose(comPortChar);
    PortBind();
}

void PortGiveBack() {
    switch (lineKind) {
        case LineKind::Device: DeviceGiveBack(); break;
        case LineKind::Cable: CableGiveBack(); break;
        case LineKind::None: break;
    }
    lineKind = LineKind::None;
    chosenUart = -1;
    boundUart = -1;
}

void ResetPortSpace() {
    for (Uart& u : uarts) {
        u.receiveBuffer = 0;
        u.interruptEnable = 0;
        u.lineControl = 0x03;
        u.modemControl = 0;
        u.divisorLow = 0x30;
        u.divisorHigh = 0;
        u.scratch = 0;
        u.dataReady = false;
        u.divisorLatched = false;
    }
    picMask = kPowerOnPicMask;
    picInService = 0;
    for (auto& v : vectors) v = nullptr;
}

void LogPortWrites(bool on) {
    std::lock_guard<std::mutex> lock(logMutex);
    if (on) {
        loggedWriteCount = 0;
        loggedLineByteCount = 0;
    }
    logging = on;
}

size_t LoggedWriteCount() {
    std::lock_guard<std::mutex> lock(logMutex);
    return loggedWriteCount;
}

const PortWrite* LoggedWrites() {
    return loggedWrites;
}

size_t LoggedLineByteCount() {
    std::lock_guard<std::mutex> lock(logMutex);
    return loggedLineByteCount;
}

const uint8_t* LoggedLineBytes() {
    return loggedLineBytes;
}
