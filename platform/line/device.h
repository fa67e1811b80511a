// For the port space and the giving back: a serial device of the host behind the UART (port_device.cpp).
#pragma once
#include <cstdint>

#include "platform/line/line.h"

void DeviceBind(const char* path);
// Opens and claims a serial device for this program alone; stops naming the path when it cannot.
void DeviceApply(const LineControl& line);
// Programs rate, parity, data and stop bits of the device.
void DeviceModemLines(uint8_t mcr);
// Sets DTR and RTS from the modem control value.
void DeviceSend(uint8_t value);
// Puts one byte on the device without waiting for the line.
void DeviceGiveBack();
// Stops the reader and restores the device's settings and modem lines; safe twice.
void DeviceGiveBackInSignal();
// Puts back the bound device's settings, modem lines and exclusive flag as saved at bind time, async-signal-safe.
