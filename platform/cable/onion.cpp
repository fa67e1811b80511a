// The onion way: not offered yet in this build.
#include "platform/cable/onion.h"

#include <cstdio>

void OnionBegin(bool, unsigned) {}

OnionState OnionStatus(char* progress, size_t size) {
    if (progress && size) progress[0] = '\0';
    return OnionState::Off;
}

bool OnionAddress(char (&host)[kOnionHostSize]) {
    host[0] = '\0';
    return false;
}

bool OnionSocks(sockaddr_storage&, socklen_t&) {
    return false;
}

// The output buffer is left untouched, so a zero length means there is nothing to send.
size_t OnionSocksRequest(const char*, unsigned, uint8_t*, size_t) {
    return 0;
}

int OnionSocksAnswer(const uint8_t*, size_t, char* problem, size_t problemSize) {
    // A short buffer gets the text cut but still terminated.
    if (problem && problemSize) std::snprintf(problem, problemSize, "no onion way in this build");
    return -1;
}

void OnionEnd() {}
