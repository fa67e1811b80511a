// For the port space and the command line: a null-modem cable over the network behind the UART.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/line/line.h"

void CablePrepareMemory();
// Has the TLS library take its small blocks from free lists that keep what it frees, so records in play
// take nothing from the heap; called first at start-up, before anything else touches the TLS library.

bool CableChoose(const char* setting, const char* variable);
// False for a setting that names no cable (a device path); else parses NAME:HOST:PORT or
// NAME-listen:HOST:PORT (NAME tcp, nullmodem or tls: the transport) and keeps it for CableBind,
// opening nothing; a malformed cable stops with code 1 naming variable.
int CableSettingForm(const char* setting, char* host, size_t hostSize);
// -1 for a setting that names no cable, 0 for a malformed cable, 1 for a good one, with its host (empty for
// this machine) in host; remembers nothing.
void CableDescribe(char* out, size_t size);
// The bound cable's state for a title: waiting or dialling, connected, or the other player gone; empty unbound.
bool CablePeerLeft();
// True once a peer the bound cable was connected to has gone, even if another came since; false unbound.
void CableBind();
// Looks up the cable chosen and starts it: listens, or keeps dialling; an unusable one stops.
void CableApply(const LineControl& line);
// Paces received bytes at the programmed rate.
void CableSend(uint8_t value);
// Puts one data byte on the cable in its transport's form, in one write; lost while no peer is connected.
void CableGiveBack();
// Stops the cable and closes its sockets; safe twice.
