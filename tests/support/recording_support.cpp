/*
 * Decodes a recording held in memory into records with their byte ranges, and answers questions
 * about that list by kind or by index. It also starts the program in a chosen directory, waits for
 * it and collects its exit code and standard error, with helpers that prepare and compare files
 * around such a run. Decoding comes first; the queries only read its result. Record indices share
 * one convention, records.size() for past the end, so a miss from NthRecord can go into
 * PositionAt, which then counts the whole recording.
 */
#include "recording_support.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

DecodedRecording DecodeRecording(const std::vector<uint8_t>& bytes) {
    DecodedRecording out;
    // The copy is made before the cursor starts, because the cursor reads from it and Settings
    // text points into it; out.bytes must not be resized afterwards.
    out.bytes = bytes;
    RecordingCursor cursor;
    char problem[200] = "";
    if (!CursorStart(cursor, out.bytes.data(), out.bytes.size(), problem, sizeof problem)) {
        out.problem = problem;
        return out;
    }
    out.firstRecord = cursor.at;
    for (;;) {
        PlacedRecord placed{};
        placed.begin = cursor.at;
        const ReadOutcome outcome = CursorNext(cursor, placed.record, problem, sizeof problem);
        if (outcome == ReadOutcome::Damaged) out.problem = problem;
        // The records read so far are kept however the walk ends; only damage leaves a problem
        // text.
        if (outcome != ReadOutcome::Record) return out;
        placed.end = cursor.at;
        out.records.push_back(placed);
    }
}

std::vector<uint8_t> RecordedBytes(const DecodedRecording& recording, RecordKind kind) {
    std::vector<uint8_t> bytes;
    for (const PlacedRecord& p : recording.records)
        if (p.record.kind == kind) bytes.push_back(p.record.byte);
    return bytes;
}

ReplayPosition PositionAt(const DecodedRecording& recording, size_t index) {
    ReplayPosition at{1, 0};
    for (size_t i = 0; i < index && i < recording.records.size(); ++i) {
        const RecordKind kind = recording.records[i].record.kind;
        // A pass ends at its NoKey or KeyWaiting record, and the record at index itself is not
        // counted. For NoKey, Frame, KeyWaiting, Frame, index 3 gives pass 3 and frame 1.
        if (kind == RecordKind::NoKey || kind == RecordKind::KeyWaiting) ++at.pass;
        if (kind == RecordKind::Frame) ++at.frame;
    }
    return at;
}

size_t NthRecord(const DecodedRecording& recording, RecordKind kind, size_t n) {
    // n drops only on a record of the right kind, as the kind is tested first: with n = 1 the
    // first match is passed over and the second returned.
    for (size_t i = 0; i < recording.records.size(); ++i)
        if (recording.records[i].record.kind == kind && n-- == 0) return i;
    return recording.records.size();
}

ScratchDir::ScratchDir() {
    char templ[] = "/tmp/kelmo-rec-XXXXXX";
    path = mkdtemp(templ);
}

ScratchDir::~ScratchDir() {
    if (std::getenv("KELMO_KEEP_TEST_DIRS")) return;
    const std::string command = "rm -rf '" + path + "'";
    if (std::system(command.c_str()) != 0) std::fprintf(stderr, "could not remove %s\n", path.c_str());
}

std::string ScratchDir::MakeDir(const std::string& name) const {
    const std::string dir = File(name);
    const std::string command = "mkdir -p '" + dir + "'";
    if (std::system(command.c_str()) != 0) std::fprintf(stderr, "could not make %s\n", dir.c_str());
    return dir;
}

RunResult RunKelmo(const std::string& where, const std::vector<std::string>& arguments,
                   const std::vector<std::string>& environment, int timeoutSeconds, long addressSpaceKilobytes) {
    // Standard error goes outside `where`, which a test may want to find empty afterwards.
    char templ[] = "/tmp/kelmo-stderr-XXXXXX";
    // Only the name is wanted here; the started program gets the path for its standard error.
    const int file = mkstemp(templ);
    if (file >= 0) close(file);
    std::vector<std::string> args{KELMO_BINARY};
    // The shell sets the bound, then becomes the program: "$0" is its path, "$@" its arguments.
    if (addressSpaceKilobytes > 0)
        args = {"/bin/sh", "-c", "ulimit -v " + std::to_string(addressSpaceKilobytes) + " && exec \"$0\" \"$@\"",
                KELMO_BINARY};
    args.insert(args.end(), arguments.begin(), arguments.end());
    std::vector<std::string> env = environment;
    env.push_back(std::string("PATH=") + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"));
    for (const char* keep : {"DISPLAY", "XAUTHORITY", "ASAN_OPTIONS", "UBSAN_OPTIONS"})
        if (std::getenv(keep)) env.push_back(std::string(keep) + "=" + std::getenv(keep));
    RunResult result;
    result.exitCode = WaitGame(StartProgram(where, args, env, "/dev/null", templ), timeoutSeconds);
    // Read only after the wait, so that the text is complete, and before the file is removed.
    const std::vector<uint8_t> text = ReadWholeFile(templ);
    result.errorText.assign(text.begin(), text.end());
    unlink(templ);
    return result;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    // Text ending in a newline adds no empty last line: "a\n" gives one line, while "a\n\nb" gives
    // "a", "" and "b".
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

int FirstDifferentFrameFile(const std::string& dirA, const std::string& dirB, int count) {
    for (int n = 1; n <= count; ++n) {
        char name[32];
        std::snprintf(name, sizeof name, "/%06d.png", n);
        const std::vector<uint8_t> a = ReadWholeFile(dirA + name), b = ReadWholeFile(dirB + name);
        // Two missing files would compare as equal, so an empty first one already counts as a
        // difference.
        if (a.empty() || a != b) return n;
    }
    return 0;
}

void WriteWholeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}
