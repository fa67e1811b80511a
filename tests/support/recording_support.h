// Reading a recording as a replay would, with the recorder's own reader, and running
// the program outside a game directory to record or replay one.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "recorder/recording.h"

// One record and where its bytes lie in the file: [begin, end).
struct PlacedRecord {
    Record record;
    size_t begin, end;
};

struct DecodedRecording {
    std::vector<uint8_t> bytes;         // the file; a Settings record's text points into it (a copy's, into the original's)
    std::vector<PlacedRecord> records;  // every whole record, in order
    std::string problem;                // why the head or a record could not be read; empty when none
    size_t firstRecord = 0;             // where the records start, after the head
};

DecodedRecording DecodeRecording(const std::vector<uint8_t>& bytes);
// Walks the records until the end, a cut or damage; damage and a bad head go into problem.

std::vector<uint8_t> RecordedBytes(const DecodedRecording& recording, RecordKind kind);
// The bytes of every Sent (or Received) record, in order.

// Where a replay stands when it meets record `index`: the pass it is in (1-based) and the frames shown.
struct ReplayPosition {
    uint32_t pass, frame;
};
ReplayPosition PositionAt(const DecodedRecording& recording, size_t index);

// The index of the n-th (0-based) record of this kind; records.size() when there is none.
size_t NthRecord(const DecodedRecording& recording, RecordKind kind, size_t n);

// A directory of its own, empty at first, removed with everything in it at the end.
struct ScratchDir {
    ScratchDir();
    ~ScratchDir();
    std::string File(const std::string& name) const { return path + "/" + name; }
    std::string MakeDir(const std::string& name) const;  // a new subdirectory; its path
    std::string path;
};

// Runs the program in `where` with these arguments after its name and exactly these variables, plus
// PATH and what the sanitizers and the X server need; its code (-1 when killed after the timeout) and stderr.
// A bound on its address space in kB (ulimit -v), when not 0, makes a large allocation fail there.
RunResult RunKelmo(const std::string& where, const std::vector<std::string>& arguments,
                   const std::vector<std::string>& environment, int timeoutSeconds = 30,
                   long addressSpaceKilobytes = 0);

std::vector<std::string> Lines(const std::string& text);
// The lines of a text, without their newlines; a last line without one counts too.

int FirstDifferentFrameFile(const std::string& dirA, const std::string& dirB, int count);
// The first of frame files 1..count whose bytes differ between the two directories (or that is
// missing or empty in either); 0 when all are the same.

void WriteWholeFile(const std::string& path, const std::vector<uint8_t>& bytes);
