// The recording format: what the writer puts down the reader gives back, a cut anywhere
// still reads as the records before it, and bytes no writer makes are named.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "recorder/recording.h"

namespace {

// Value-initialising clears the fields a kind doesn't use. Show compares the numeric fields
// whatever the kind, so a leftover value here would make a correct round trip look like a
// mismatch.
Record Make(RecordKind kind) {
    Record r{};
    r.kind = kind;
    return r;
}

Record Byte(RecordKind kind, uint8_t byte) {
    Record r = Make(kind);
    r.byte = byte;
    return r;
}

Record Time(uint32_t centiseconds) {
    Record r = Make(RecordKind::Time);
    r.centiseconds = centiseconds;
    return r;
}

Record Mouse(uint16_t function, uint16_t ax, uint16_t bx, uint16_t cx, uint16_t dx) {
    Record r = Make(RecordKind::Mouse);
    r.function = function;
    r.answer[0] = ax;
    r.answer[1] = bx;
    r.answer[2] = cx;
    r.answer[3] = dx;
    return r;
}

Record Frame(uint32_t crc, uint32_t milliseconds) {
    Record r = Make(RecordKind::Frame);
    r.crc = crc;
    r.milliseconds = milliseconds;
    return r;
}

// The array has 13 bytes because the literal ends in a zero; AGame takes sizeof minus 1, so the
// recorded length is 12. Both lines live at namespace scope because records hold only a pointer to
// their text, which must stay valid after AGame returns.
const uint8_t kSettingsLine[] = "1 2400 N 8 1";
const std::vector<uint8_t> kLongLine(255, 'x');

// A start-up and two passes as the program records them, with each kind and each edge of a value.
std::vector<Record> AGame() {
    Record settings = Byte(RecordKind::Settings, sizeof kSettingsLine - 1);
    settings.text = kSettingsLine;
    Record longSettings = Byte(RecordKind::Settings, 255);
    longSettings.text = kLongLine.data();
    Record emptySettings = Byte(RecordKind::Settings, 0);
    Record file = Make(RecordKind::File);
    // A Settings record keeps its text length in byte, which makes 255 the longest line it can
    // describe. File uses count and crc instead.
    file.count = 64000;
    file.crc = 0xDEADBEEF;
    Record random = Make(RecordKind::Random);
    random.below = 64;
    random.drawn = 63;
    Record none = Make(RecordKind::Random);  // a draw below 0 gives 0
    // The order matters, since the short forms depend on what came before. An identical mouse
    // answer can be written as a repeat, and a later time as a step. With 8640000 centiseconds in
    // a day, going from 8639999 to 5 is a step of 6 over midnight; the later times give steps of 0
    // and 8000000.
    return {
        Mouse(0, 0xFFFF, 3, 0, 0),
        settings, longSettings, emptySettings, file,
        Time(kCentisecondsPerDay - 1),  // a second before midnight
        random, none,
        Byte(RecordKind::Received, 0), Byte(RecordKind::Received, 255),
        Byte(RecordKind::Sent, 20), Byte(RecordKind::Sent, 13),
        Time(5),  // after midnight: a step over it
        Frame(0xFFFFFFFF, 0), Mouse(3, 0, 1, 160, 100), Mouse(3, 0, 1, 160, 100), Make(RecordKind::Stay),
        Make(RecordKind::NoKey),
        Time(5), Time(5 + 8000000),  // no step, the longest step
        Frame(0, 0xFFFFFFFF), Mouse(3, 0, 0, 161, 100), Make(RecordKind::KeyWaiting), Byte(RecordKind::Key, 27),
        Make(RecordKind::Quit),
        Byte(RecordKind::End, 0),
    };
}

// The writer is static and shared by every call, so WriterStart must reset it before any record is
// written. The result is a copy and survives the next call. An empty list gives the head alone,
// which the tests use to measure records or to put raw bytes after it.
std::vector<uint8_t> Encode(const std::vector<Record>& records) {
    static RecordingWriter writer;
    WriterStart(writer, "1.0.0");
    for (const Record& r : records) WriteRecord(writer, r);
    return std::vector<uint8_t>(writer.buffer, writer.buffer + writer.used);
}

// Decodes until the end; the outcome that stopped it, and the problem it named.
ReadOutcome Decode(const std::vector<uint8_t>& bytes, std::vector<Record>& out, std::string& problem) {
    char text[160] = "";
    RecordingCursor cursor;
    if (!CursorStart(cursor, bytes.data(), bytes.size(), text, sizeof text)) {
        problem = text;
        return ReadOutcome::Damaged;
    }
    for (;;) {
        // A new Record for each read keeps one record's fields from carrying over into the next.
        // Records read before a failure stay in out, so a caller can compare them even when the
        // outcome is Cut or Damaged.
        Record r;
        const ReadOutcome outcome = CursorNext(cursor, r, text, sizeof text);
        if (outcome != ReadOutcome::Record) {
            problem = text;
            return outcome;
        }
        out.push_back(r);
    }
}

// Flattens a record to one string, so a failed comparison prints both sides in full. Settings text
// is compared by content, with byte as its length, because the pointers of a written and a read
// record can differ.
std::string Show(const Record& r) {
    std::string s = std::to_string(static_cast<int>(r.kind)) + ":" + std::to_string(r.byte) + "," +
                    std::to_string(r.below) + "," + std::to_string(r.drawn) + "," + std::to_string(r.function);
    for (uint16_t v : r.answer) s += "," + std::to_string(v);
    s += "," + std::to_string(r.centiseconds) + "," + std::to_string(r.crc) + "," + std::to_string(r.count) + "," +
         std::to_string(r.milliseconds);
    if (r.kind == RecordKind::Settings) s += "," + std::string(reinterpret_cast<const char*>(r.text), r.byte);
    return s;
}

// What a record means, whichever of its two forms it was read in.
std::string Meaning(Record r) {
    // The reader reports which form it met, while AGame holds only the full forms, so the two
    // short kinds are folded into their full ones. The remainder makes times that differ by a
    // whole day equal: 8640005 and 5 both become 5.
    if (r.kind == RecordKind::TimeStep) r.kind = RecordKind::Time;
    if (r.kind == RecordKind::MouseSame) r.kind = RecordKind::Mouse;
    r.centiseconds %= kCentisecondsPerDay;
    return Show(r);
}

}  // namespace

TEST(RecordingFormat, EveryRecordReadsBackAsWrittenInItsShortestForm) {
    const std::vector<Record> game = AGame();
    const std::vector<uint8_t> bytes = Encode(game);
    std::vector<Record> read;
    std::string problem;
    // Ends on the bytes' end, after the End record.
    ASSERT_EQ(Decode(bytes, read, problem), ReadOutcome::Cut) << problem;
    // Stops the test on a count mismatch, since the loop below indexes both lists by the same
    // position.
    ASSERT_EQ(read.size(), game.size());
    for (size_t i = 0; i < game.size(); ++i) EXPECT_EQ(Meaning(read[i]), Meaning(game[i])) << "record " << i;

    // A repeated mouse answer takes one byte, a time after the first its step, a sample's worth of play a few.
    const size_t head = Encode({}).size();
    // The first answer takes a kind byte and five 16-bit values, 1 + 10 = 11; the identical second
    // one is a lone kind byte.
    EXPECT_EQ(Encode({Mouse(3, 0, 0, 1, 2), Mouse(3, 0, 0, 1, 2)}).size() - head, 11u + 1u);
    // A full time is a kind byte and four clock bytes. The next is 112 - 100 = 12 later, which
    // fits in one byte after its kind.
    EXPECT_EQ(Encode({Time(100), Time(112)}).size() - head, 5u + 2u);
    // One kind byte, four checksum bytes and one for 125, as a varint byte holds values up to 127.
    EXPECT_EQ(Encode({Frame(7, 125)}).size() - head, 6u);
    RecordingSummary summary;
    char text[160];
    ASSERT_TRUE(RecordingCheck(bytes.data(), bytes.size(), summary, text, sizeof text)) << text;
    EXPECT_EQ(summary.passes, 2u);
    EXPECT_EQ(summary.frames, 2u);
    // The largest 32-bit frame time must reach the summary undiminished; the other frame adds 0.
    EXPECT_EQ(summary.milliseconds, 0xFFFFFFFFull);
    EXPECT_TRUE(summary.ended);
    EXPECT_EQ(summary.exitCode, 0);
}

TEST(RecordingFormat, ACutAnywhereReadsAsTheWholeRecordsBeforeIt) {
    const std::vector<uint8_t> bytes = Encode(AGame());
    // Where each record of the whole recording ends.
    std::vector<Record> whole;
    std::vector<size_t> ends;
    char text[160] = "";
    RecordingCursor cursor;
    ASSERT_TRUE(CursorStart(cursor, bytes.data(), bytes.size(), text, sizeof text));
    const size_t head = cursor.at;
    // One r serves the whole loop, while Decode makes a new one for each record. A field
    // CursorNext left over from the previous record would therefore show up as a difference in the
    // comparison below.
    for (Record r; CursorNext(cursor, r, text, sizeof text) == ReadOutcome::Record;) {
        whole.push_back(r);
        ends.push_back(cursor.at);
    }
    ASSERT_EQ(ends.back(), bytes.size());
    std::string problem;
    // The full length is left out, so the final End record is always incomplete and summary.ended
    // must stay false for each cut.
    for (size_t cut = 0; cut < bytes.size(); ++cut) {
        // Copying the prefix into its own vector puts the cut at the end of the storage, so a
        // memory checker can notice a read beyond it. At cut 0 the vector is empty and data() may
        // be null.
        const std::vector<uint8_t> part(bytes.begin(), bytes.begin() + static_cast<long>(cut));
        RecordingSummary summary;
        const bool good = RecordingCheck(part.data(), part.size(), summary, text, sizeof text);
        if (cut < head) {
            EXPECT_FALSE(good) << cut;
            EXPECT_TRUE(std::strstr(text, cut ? "cut short inside its head" : "is empty")) << cut << ": " << text;
            continue;
        }
        ASSERT_TRUE(good) << cut << ": " << text;
        EXPECT_FALSE(summary.ended) << cut;
        std::vector<Record> read;
        ASSERT_EQ(Decode(part, read, problem), ReadOutcome::Cut) << cut << ": " << problem;
        // Counts the records that end at or before the cut. The first record is 11 bytes long, so
        // a cut 10 bytes past the head expects none and a cut at 11 expects one.
        size_t wholeBefore = 0;
        while (wholeBefore < ends.size() && ends[wholeBefore] <= cut) ++wholeBefore;
        ASSERT_EQ(read.size(), wholeBefore) << cut;
        // Show is used, not Meaning: both lists come from the reader, so even the short or full
        // form must agree.
        for (size_t i = 0; i < read.size(); ++i) EXPECT_EQ(Show(read[i]), Show(whole[i])) << cut << " record " << i;
    }
}

TEST(RecordingFormat, BytesNoWriterMakesAreNamedWithWhereTheyAre) {
    const std::vector<uint8_t> head = Encode({});
    const size_t at = head.size();
    struct Case {
        const char* what;
        std::vector<uint8_t> records;
        size_t offset;  // from the first record
        const char* problem;
    };
    // Varints carry seven bits a byte, lowest first. The step of a day is 44 * 128 + 15 * 16384 +
    // 4 * 2097152 = 8640000, exactly one day and so already too long. The row after it reaches
    // 2^32, which must not wrap to a step of 0. A draw must lie below its limit, so 10 of 10
    // fails, and a limit of 0 allows only 0.
    const Case cases[] = {
        {"kind 0", {0}, 0, "unknown kind 0"},
        {"kind 17", {6, 17}, 1, "unknown kind 17"},
        {"24 o'clock", {1, 24, 0, 0, 0}, 0, "past the day"},
        {"60 seconds", {1, 0, 0, 60, 0}, 0, "past the day"},
        {"a step of a day", {1, 0, 0, 0, 0, 2, 0x80, 0xac, 0x8f, 0x4}, 5, "past a day"},
        {"a varint of six bytes", {1, 0, 0, 0, 0, 2, 0x80, 0x80, 0x80, 0x80, 0x10}, 5, "past a day"},
        {"a step first", {2, 1}, 0, "before any time"},
        {"a repeated mouse first", {5}, 0, "before any"},
        {"a draw out of range", {3, 10, 0, 10, 0}, 0, "out of its range"},
        {"a draw below nothing", {3, 0, 0, 1, 0}, 0, "out of its range"},
        {"a frame time too long", {13, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}, 0, "too long"},
        {"bytes after the end", {16, 0, 6}, 2, "after the program's end"},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bytes = head;
        bytes.insert(bytes.end(), c.records.begin(), c.records.end());
        RecordingSummary summary;
        char text[160] = "";
        EXPECT_FALSE(RecordingCheck(bytes.data(), bytes.size(), summary, text, sizeof text)) << c.what;
        const std::string expected = "damaged at byte " + std::to_string(at + c.offset) + ": ";
        // Searching backwards from position 0 can match only at the start, so this tests for a
        // prefix. The colon in expected keeps byte 12 from matching byte 120.
        EXPECT_EQ(std::string(text).rfind(expected, 0), 0u) << c.what << ": " << text;
        EXPECT_NE(std::string(text).find(c.problem), std::string::npos) << c.what << ": " << text;
    }
}

TEST(RecordingFormat, AHeadOfAnotherProgramOrVersionIsRefused) {
    std::vector<uint8_t> good = Encode({Byte(RecordKind::End, 0)});
    std::vector<uint8_t> otherVersion = good;
    otherVersion[8] = 2;
    std::vector<uint8_t> longVersionString = good;
    // Byte 10 is the length of the version string, 5 for "1.0.0".
    longVersionString[10] = 200;  // the writer's version would run past the bytes
    const std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', 13, 10, 26, 10, 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
    const std::vector<uint8_t> shortMagic = {'K', 'E', 'L'};
    struct Case {
        const char* what;
        // A reference, so the vectors above must outlive the table.
        const std::vector<uint8_t>& bytes;
        const char* problem;
    };
    const Case cases[] = {
        {"another program's file", png, "is not a kelmo recording"},
        {"the start of a magic", shortMagic, "is cut short inside its head"},
        {"format version 2", otherVersion, "format version 2; this kelmo reads version 1"},
        {"a version string past the end", longVersionString, "is cut short inside its head"},
    };
    for (const Case& c : cases) {
        RecordingSummary summary;
        char text[160] = "";
        EXPECT_FALSE(RecordingCheck(c.bytes.data(), c.bytes.size(), summary, text, sizeof text)) << c.what;
        EXPECT_NE(std::string(text).find(c.problem), std::string::npos) << c.what << ": " << text;
    }
    RecordingSummary summary;
    char text[160] = "";
    // The unaltered recording passes, which shows that the two altered copies are refused for
    // their one changed byte.
    EXPECT_TRUE(RecordingCheck(good.data(), good.size(), summary, text, sizeof text)) << text;
}

TEST(RecordingFormat, TheChecksumIsTheUsualCrc32AndContinues) {
    const uint8_t digits[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    EXPECT_EQ(Crc32(0, digits, sizeof digits), 0xCBF43926u);
    // A finished checksum is also a valid starting value, so data can be fed in pieces: four
    // digits, then five, give the same result as all nine at once.
    EXPECT_EQ(Crc32(Crc32(0, digits, 4), digits + 4, 5), 0xCBF43926u);
    EXPECT_EQ(Crc32(0, digits, 0), 0u);
}
