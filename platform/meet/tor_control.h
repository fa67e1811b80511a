// For onion.cpp and the tests that drive a tor: tor's control protocol, its replies read and a connection spoken.
#pragma once
#include <sys/socket.h>
#include <cstddef>

constexpr size_t kTorReplySize = 16384;  // the longest reply read whole; longer ones (a consensus) are cut

size_t TorReplyLength(const char* text, size_t length);
// How many bytes of text its first complete reply takes (a line "NNN " ends it; "NNN+" data runs to "."); 0 while incomplete.
int TorReplyCode(const char* reply, size_t length);
// The status of a complete reply, the three digits of its last line; -1 when they are not three digits.
bool TorReplyValue(const char* reply, size_t length, const char* key, char* value, size_t size);
// The value of the reply's first KEY=VALUE word (a quoted string unquoted); false when absent, malformed or too long.
bool TorParseAddress(const char* text, sockaddr_storage& at, socklen_t& length);
// "1.2.3.4:P", "[v6]:P" or "localhost:P" as a socket address; false for anything else.

struct TorControl {
    int fd = -1;                 // the connection to tor's control port; -1 when closed
    int wake = -1;               // readable when every wait should give up (OnionEnd); -1 for none
    size_t held = 0;             // bytes of buffer not yet taken as a reply
    unsigned uploads = 0;        // HS_DESC UPLOADED events seen: the onion's descriptor reached a directory
    char buffer[kTorReplySize];  // what tor sent beyond the replies taken
};

bool TorControlOpen(TorControl& control, const sockaddr_storage& at, socklen_t length, char* problem, size_t size);
// Connects within a few seconds and authenticates: none, else SAFECOOKIE; never plain COOKIE nor a password.
int TorControlRead(TorControl& control, char* reply, size_t size, int milliseconds);
// The next reply (events too) into reply, NUL-ended; its code, 0 when none came in time, -1 when the connection ended.
int TorControlCommand(TorControl& control, const char* command, char* reply, size_t size, int milliseconds);
// Sends one command line and reads its reply within milliseconds in all, counting the events met on the way;
// its code, 0 on timeout or when wake is readable, -1 broken.
void TorControlClose(TorControl& control);
// Closes the connection; safe twice.
