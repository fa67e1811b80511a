// For the record room's own files: the recording side (record.cpp) and the replay side (replay.cpp), which tap.cpp calls.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/record/recorder.h"
#include "recorder/recording.h"

// A frame's checksum as the recording keeps it: its pixels, then its colour values.
inline uint32_t FrameCrc(const uint8_t* pixels, const uint8_t* colours) {
    return Crc32(Crc32(0, pixels, 64000), colours, 768);
}

void RecordOpen();
// Makes a new file (mode 0600) beside hostConfig.recordPath, which takes that name at the first frame, and
// writes its head; stops with code 1 when it cannot, or when the name is neither a file nor a link.
void RecordAnswer(const Question& question, const Answer& answer);
// Writes a service's answer, after handing the game the bytes received since the last service.
void RecordTold(const Telling& told);
// Writes a byte sent (with no hand-over), a frame (after one), puts the records into the file in a
// pause, and at the end closes it (a file that never took its name is removed); the end is safe twice.
void RecordReceived(uint8_t byte);
// The line's reader thread: keeps a received byte until the game's next service hands it over.

void ReplayOpen();
// Reads and checks the whole of hostConfig.replayPath; a bad one stops with code 1.
Answer ReplayAnswer(const Question& question);
// The recording's answer, after handing over the bytes received before it; a file's bytes, read by the
// host, are checked instead.
void ReplayTold(const Telling& told);
// Checks a byte sent, a frame (then holds it to its moment in a window), and the end.
void ReplayDescribe(char* out, size_t size);
// "replay of NAME", for the window's title.
