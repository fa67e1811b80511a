// For the host services and platform_init: the recorder's doors, which every answer of the host and everything the game gives it pass.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/platform.h"

// The rule. No service asks whether its game is recorded or replayed: it puts its question to
// AskHost, which takes the host's own answer (HostAnswer in tap.cpp, one switch over the
// questions) and writes it down while recording, or answers from the recording in a replay;
// and what the game gives the host (a byte sent, a frame, a pause of the line, its end) goes
// through TellHost. Received bytes, which come on their own time, enter by LineDeliver, declared
// here with the recorder's other doors. Where a replay sets the host up otherwise (no host line behind
// the UART, no inputs, no pauses), the code that sets it up asks RecorderReplaying: InitPlatform
// and PortChoose do, and nothing that answers the game does. The mode is file-static in tap.cpp:
// no file outside this room can read it.

void RecorderOpen();
// Recording (hostConfig.recordPath): makes a new file beside it, which takes the name at the first frame, and
// writes its head. Replay (replayPath): reads and checks the whole recording; a bad one stops with code 1
// before anything opens. Neither: nothing.
void LineDeliver(uint8_t value);
// Called by a line's reader thread for each byte received on the bound port; the recorder may hold it.
bool RecorderReplaying();
// True in a replay; for setting the host up alone (see the rule above).
void RecorderDescribe(char* out, size_t size);
// What stands for the line while no host line is bound: "replay of NAME" in a replay, else empty.

// What a service asks the host.
enum class Asked : uint8_t {
    Time,        // the time of day
    Random,      // a number below `below`
    Mouse,       // the mouse driver's answer to `registers`
    KeyWaiting,  // whether a keyboard byte waits; the game asks once a pass, at its end
    Key,         // the next keyboard byte
    Quit,        // whether the program should end
    Settings,    // the settings line of `file`, at most `size` characters into `buffer`
    File,        // exactly `size` bytes of `file` into `buffer`
};

// A question and what it brings; only its kind's fields are read.
struct Question {
    Asked kind;
    uint16_t below = 0;             // Random
    MouseRegisters registers = {};  // Mouse: AX the function asked, the others as they go in
    int file = -1;                  // Settings, File: the open file
    const char* name = "";          // Settings, File: its name, for reports
    uint8_t* buffer = nullptr;      // Settings, File: where the characters or the bytes go
    size_t size = 0;                // Settings: the most characters; File: the bytes to read
};

// The host's answer, or the recording's; only the question's kind's fields are set.
struct Answer {
    TimeOfDay time;            // Time
    uint16_t drawn;            // Random: below `below`, 0 when 0 was asked
    MouseRegisters registers;  // Mouse: AX, BX, CX, DX as the driver answered
    bool yes;                  // KeyWaiting: a byte waits; Quit: the program should end
    uint8_t key;               // Key
    size_t length;             // Settings: the characters put into the buffer
};

Answer AskHost(const Question& question);
// The host's answer, recorded, or in a replay the recording's (a file is still read from the host, and
// checked); before it reaches the game, the bytes received since the last service go into the UART. A
// replay that meets a record of another question, function, number or file stops with code 3 naming the
// pass and the frame.

// What the game gives the host.
enum class Told : uint8_t {
    Sent,   // `byte` goes onto the bound line; no received byte is handed over in the middle of a send
    Frame,  // `pixels` with `colours` are about to show: a replay checks them and holds them to their moment
    Pause,  // a pause of the line begins: a recording puts what it holds into its file
    End,    // the program ends with `code` by its regular shutdown: a replay's recording must end so too
    Stop,   // the program stops on an error with `code`: a recording keeps it, a replay has nothing to check
};

// One thing told; only its kind's fields are read.
struct Telling {
    Told kind;
    uint8_t byte = 0;                  // Sent
    const uint8_t* pixels = nullptr;   // Frame: 64,000 of them
    const uint8_t* colours = nullptr;  // Frame: the 768 colour values
    int code = 0;                      // End, Stop
};

void TellHost(const Telling& told);
// Recorded, or checked against the recording: a replay stops with code 3 at the first difference, and at
// a frame ends on a signal, or in a window on Esc or the close button while the frame waits its moment.
