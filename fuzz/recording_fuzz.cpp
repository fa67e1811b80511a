// Any bytes through the recording's reader. RecordingCheck and a walk of CursorNext agree on
// what they hold; the cursor only moves forward, a whole record at a time, and never past the
// bytes; a settings line lies inside them; and the records read, written again in the
// writer's shortest form and read once more, are the same records.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "recorder/recording.h"

namespace {

[[noreturn]] void Fail(const char* what, size_t at) {
    std::fprintf(stderr, "recording_fuzz: %s (record at byte %zu)\n", what, at);
    std::abort();
}

constexpr size_t kHeadSize = sizeof kRecordingMagic + 2 + 1;

// The bytes a record of this kind takes, read from the header's description alone; 0 for a
// kind no writer makes. A varint counts up to its last byte, there or not, so a record is whole
// when all of them are there; its value, in 64 bits so that none is lost, goes to varintValue.
size_t RecordLength(const uint8_t* data, size_t size, size_t at, uint64_t& varintValue) {
    varintValue = 0;
    const auto varint = [&](size_t from) -> size_t {
        size_t n = 0;
        for (; from + n < size && n < 6; ++n) {
            varintValue |= static_cast<uint64_t>(data[from + n] & 0x7F) << (7 * n);
            if (!(data[from + n] & 0x80)) break;
        }
        return n + 1;
    };
    switch (static_cast<RecordKind>(data[at])) {
        case RecordKind::Time: return 5;
        case RecordKind::TimeStep: return 1 + varint(at + 1);
        case RecordKind::Random: return 5;
        case RecordKind::Mouse: return 11;
        case RecordKind::MouseSame:
        case RecordKind::NoKey:
        case RecordKind::KeyWaiting:
        case RecordKind::Stay:
        case RecordKind::Quit: return 1;
        case RecordKind::Key:
        case RecordKind::Received:
        case RecordKind::Sent:
        case RecordKind::End: return 2;
        case RecordKind::Frame: return 5 + varint(at + 5);
        case RecordKind::Settings: return at + 1 < size ? 2 + data[at + 1] : 2;
        case RecordKind::File: return 9;
    }
    return 0;
}

struct Walk {
    bool started = false;
    std::vector<Record> records;
    std::vector<size_t> starts;   // where each record begins
    RecordingSummary summary{};   // counted from the records, as RecordingCheck counts them
    ReadOutcome stop = ReadOutcome::Cut;  // how the walk ended, unless at an End record
    size_t stoppedAt = 0;         // the cursor then
    size_t recordsStart = 0;      // where the first record begins
};

// Every record up to the first End, Cut or Damaged, each step held against the bytes.
Walk WalkThrough(const uint8_t* data, size_t size) {
    Walk walk;
    RecordingCursor cursor;
    char problem[200] = "";
    walk.started = CursorStart(cursor, data, size, problem, sizeof problem);
    const bool headWhole = size >= kHeadSize && size >= kHeadSize + data[kHeadSize - 1];
    const bool headGood = headWhole && !std::memcmp(data, kRecordingMagic, sizeof kRecordingMagic) &&
                          (data[8] | data[9] << 8) == kRecordingVersion;
    if (walk.started != headGood) Fail(walk.started ? "took a bad head" : "refused a good head", 0);
    if (!walk.started) {
        if (!problem[0]) Fail("refused a head without a reason", 0);
        return walk;
    }
    if (cursor.at != kHeadSize + data[kHeadSize - 1]) Fail("the first record is not right after the head", cursor.at);
    walk.recordsStart = cursor.at;
    uint64_t value = 0;
    uint32_t lastCentiseconds = 0;
    for (;;) {
        const size_t before = cursor.at;
        Record r;
        problem[0] = 0;
        const ReadOutcome outcome = CursorNext(cursor, r, problem, sizeof problem);
        if (outcome != ReadOutcome::Record) {
            if (cursor.at != before) Fail("the cursor moved on a record it did not read", before);
            if (outcome == ReadOutcome::Cut && before < size) {
                const size_t length = RecordLength(data, size, before, value);
                if (length == 0) Fail("a record of unknown kind taken for a cut one", before);
                if (before + length <= size) Fail("a whole record taken for a cut one", before);
            }
            if (outcome == ReadOutcome::Damaged) {
                char expected[64];
                std::snprintf(expected, sizeof expected, "damaged at byte %zu: ", before);
                if (std::strncmp(problem, expected, std::strlen(expected)) != 0 || !problem[std::strlen(expected)])
                    Fail("damage reported without its place or reason", before);
            }
            walk.stop = outcome;
            walk.stoppedAt = before;
            return walk;
        }
        if (cursor.at <= before || cursor.at > size) Fail("the cursor went back, stood still or past the end", before);
        if (cursor.at - before != RecordLength(data, size, before, value))
            Fail("the cursor stepped over more or less than the record", before);
        // Varint values kept whole: a frame's milliseconds, a step of the clock from the last time.
        if (data[before] == static_cast<uint8_t>(RecordKind::Frame) && r.milliseconds != value)
            Fail("a frame's milliseconds read as another number", before);
        if (data[before] == static_cast<uint8_t>(RecordKind::TimeStep) &&
            (value >= kCentisecondsPerDay || r.centiseconds != (lastCentiseconds + value) % kCentisecondsPerDay))
            Fail("a step of the clock read as another time", before);
        if (r.kind == RecordKind::Time) lastCentiseconds = r.centiseconds;
        if (r.kind == RecordKind::Settings && r.text != data + before + 2)
            Fail("a settings line outside its record", before);
        walk.records.push_back(r);
        walk.starts.push_back(before);
        switch (r.kind) {
            case RecordKind::NoKey:
            case RecordKind::KeyWaiting: ++walk.summary.passes; break;
            case RecordKind::Frame:
                ++walk.summary.frames;
                walk.summary.milliseconds += r.milliseconds;
                break;
            case RecordKind::End:
                walk.summary.ended = true;
                walk.summary.exitCode = r.byte;
                walk.stoppedAt = cursor.at;
                return walk;
            default: break;
        }
    }
}

void CheckAgreement(const uint8_t* data, size_t size, const Walk& walk) {
    RecordingSummary summary;
    char problem[200] = "";
    const bool good = RecordingCheck(data, size, summary, problem, sizeof problem);
    const bool walkGood = walk.started && walk.stop != ReadOutcome::Damaged &&
                          !(walk.summary.ended && walk.stoppedAt != size);
    if (good != walkGood)
        Fail(good ? "RecordingCheck took what the walk refuses" : "RecordingCheck refused a good walk", walk.stoppedAt);
    if (!good) {
        if (!problem[0]) Fail("RecordingCheck refused without a reason", walk.stoppedAt);
        return;
    }
    if (summary.passes != walk.summary.passes || summary.frames != walk.summary.frames ||
        summary.milliseconds != walk.summary.milliseconds || summary.ended != walk.summary.ended ||
        summary.exitCode != walk.summary.exitCode)
        Fail("RecordingCheck and the walk count differently", walk.stoppedAt);
}

bool SameRecord(const Record& a, const Record& b) {
    if (a.kind != b.kind || a.byte != b.byte || a.below != b.below || a.drawn != b.drawn || a.function != b.function ||
        std::memcmp(a.answer, b.answer, sizeof a.answer) != 0 || a.centiseconds != b.centiseconds || a.crc != b.crc ||
        a.count != b.count || a.milliseconds != b.milliseconds)
        return false;
    return a.kind != RecordKind::Settings || !std::memcmp(a.text, b.text, a.byte);
}

// The records through the writer, its buffer emptied as the recorder empties it.
std::vector<uint8_t> Encode(const char* version, const std::vector<Record>& records) {
    static RecordingWriter writer;
    std::vector<uint8_t> out;
    WriterStart(writer, version);
    for (const Record& r : records) {
        if (writer.used + kLongestRecord > kWriterBufferSize) {
            out.insert(out.end(), writer.buffer, writer.buffer + writer.used);
            writer.used = 0;
        }
        WriteRecord(writer, r);
    }
    out.insert(out.end(), writer.buffer, writer.buffer + writer.used);
    return out;
}

void CheckWrittenAgain(const uint8_t* data, const Walk& walk) {
    char version[256];
    const size_t length = data[kHeadSize - 1];
    std::memcpy(version, data + kHeadSize, length);
    version[length] = 0;
    const std::vector<uint8_t> again = Encode(version, walk.records);
    if (!std::memchr(version, 0, length) && std::memcmp(again.data(), data, kHeadSize + length) != 0)
        Fail("the head written again differs", 0);
    // The shortest form: a repeat, a step of the clock, the fewest varint bytes.
    const size_t readLength = walk.stoppedAt - walk.recordsStart;
    const size_t writtenLength = again.size() - (kHeadSize + std::strlen(version));
    if (writtenLength > readLength) Fail("the records written again take more bytes than they were read from", 0);

    const Walk reread = WalkThrough(again.data(), again.size());
    if (!reread.started) Fail("the records written again have a bad head", 0);
    if (reread.records.size() != walk.records.size())
        Fail("the records written again read as another number of records", reread.stoppedAt);
    for (size_t i = 0; i < walk.records.size(); ++i)
        if (!SameRecord(walk.records[i], reread.records[i]))
            Fail("a record written again reads differently", walk.starts[i]);
    if (reread.stoppedAt != again.size() || (!reread.summary.ended && reread.stop != ReadOutcome::Cut))
        Fail("the records written again do not end where the writer stopped", reread.stoppedAt);
    // Written from what it wrote, the writer writes the same bytes.
    if (Encode(version, reread.records) != again) Fail("writing the records a second time gives other bytes", 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const Walk walk = WalkThrough(data, size);
    CheckAgreement(data, size, walk);
    if (walk.started) CheckWrittenAgain(data, walk);
    return 0;
}
