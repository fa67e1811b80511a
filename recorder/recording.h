// A recording: everything the game took from its host, in the order it took it, and
// what it gave back that a replay must match (the bytes sent, a checksum of each frame).
// Plain encoding and decoding of the file format; the file itself is the host's business.
#pragma once
#include <cstddef>
#include <cstdint>

// The file starts with these eight bytes, then the format version (16 bits, little-endian),
// then the length (one byte) and the characters of the version of the program that wrote it.
constexpr uint8_t kRecordingMagic[8] = {'K', 'E', 'L', 'M', 'O', 'R', 'E', 'C'};
constexpr uint16_t kRecordingVersion = 1;

// One byte opens every record and says what follows it.
enum class RecordKind : uint8_t {
    Time = 1,        // the time of day: hours, minutes, seconds, hundredths
    TimeStep = 2,    // the time of day as centiseconds after the previous one (varint, under a day)
    Random = 3,      // a random draw: the number asked below (16 bits) and the number drawn (16 bits)
    Mouse = 4,       // a mouse driver call: the function asked, then AX, BX, CX, DX answered (16 bits each)
    MouseSame = 5,   // a mouse driver call asked and answered as the previous one
    NoKey = 6,       // the keyboard asked: nothing waiting; the game asks once a pass, at its end
    KeyWaiting = 7,  // the keyboard asked: a byte waiting
    Key = 8,         // a keyboard byte read: the byte
    Stay = 9,        // the host asked whether the program should end: no
    Quit = 10,       // the same: yes
    Received = 11,   // a byte the line handed to the game's receive interrupt: the byte
    Sent = 12,       // a byte the game put on the line: the byte
    Frame = 13,      // a frame shown: CRC-32 of its pixels and colours, then milliseconds after the previous (varint)
    Settings = 14,   // the settings line read: its length (one byte) and characters
    File = 15,       // a file's bytes read: their number and their CRC-32 (32 bits each)
    End = 16,        // the program ended: its exit code
};

// One decoded record. Time and TimeStep both decode as Time, MouseSame as Mouse.
struct Record {
    RecordKind kind;
    uint8_t byte;              // Key, Received, Sent, End: the byte; Settings: the length
    uint16_t below, drawn;     // Random
    uint16_t function;         // Mouse: AX as asked
    uint16_t answer[4];        // Mouse: AX, BX, CX, DX as answered
    uint32_t centiseconds;     // Time: of the day, 0..8639999
    uint32_t crc;              // Frame, File
    uint32_t count;            // File: bytes read
    uint32_t milliseconds;     // Frame: after the previous frame (the first: after the recording began)
    const uint8_t* text;       // Settings: the characters, inside the recording's bytes
};

constexpr uint32_t kCentisecondsPerDay = 24u * 60 * 60 * 100;

uint32_t Crc32(uint32_t crc, const uint8_t* data, size_t count);
// Continues a CRC-32 (IEEE, as zlib's) over count more bytes; start from 0.

// Writing: records go into a buffer that the host empties into the file as the game goes.
constexpr size_t kWriterBufferSize = 16384;
// Room a record needs at most: a settings line of 255 characters and its head.
constexpr size_t kLongestRecord = 2 + 255;

struct RecordingWriter {
    uint8_t buffer[kWriterBufferSize];  // encoded bytes not yet in the file
    size_t used;                        // 0..kWriterBufferSize
    bool timeKnown;                     // a time record was written, so the next can be a step
    uint32_t lastCentiseconds;          // that time of day
    bool mouseKnown;                    // a mouse record was written
    uint16_t lastMouse[5];              // its function and answer
};

void WriterStart(RecordingWriter& writer, const char* programVersion);
// Empties the writer and puts the file's head into it (programVersion cut at 255 characters).

void WriteRecord(RecordingWriter& writer, const Record& record);
// Appends one record in its shortest form; the caller keeps kLongestRecord bytes free first.

// Reading: a cursor walks the recording's bytes, all in memory.
struct RecordingCursor {
    const uint8_t* data;        // the whole recording
    size_t size;                // its length in bytes
    size_t at;                  // where the next record starts
    bool timeKnown;             // as in the writer
    uint32_t lastCentiseconds;
    bool mouseKnown;
    uint16_t lastMouse[5];
};

enum class ReadOutcome : uint8_t { Record, Cut, Damaged };

bool CursorStart(RecordingCursor& cursor, const uint8_t* data, size_t size, char* problem, size_t problemSize);
// Checks the head and sets the cursor on the first record; false with a reason (not a recording,
// another format version, cut inside the head) in problem.

ReadOutcome CursorNext(RecordingCursor& cursor, Record& record, char* problem, size_t problemSize);
// Decodes the next record and steps past it; Cut at the end of the bytes or inside a record
// (the cursor stays before it); Damaged with a reason for bytes no writer makes.

// What a whole recording holds, worked out before a replay starts.
struct RecordingSummary {
    uint32_t passes;        // keyboard polls, one a pass
    uint32_t frames;        // frames shown
    uint64_t milliseconds;  // from the recording's start to its last frame
    bool ended;             // it closes with an End record (else the program was cut off)
    uint8_t exitCode;       // the End record's code
};

bool RecordingCheck(const uint8_t* data, size_t size, RecordingSummary& summary, char* problem, size_t problemSize);
// Walks every record; false with a reason for a bad head, a damaged record or bytes after the end.
// A recording cut short is good: summary.ended is false and it covers the whole records.
