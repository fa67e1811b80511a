/*
 * Turns records into bytes and back, and computes the CRC-32 that frame and file records carry.
 * The writer and the cursor each remember the last time of day and the last mouse call, updated at
 * the same records, so a step or a repeat decodes against the state it was written against.
 * Decoding therefore has to begin at the head and take the records in order. CursorNext reads
 * ahead on a position of its own and moves the cursor only past a whole record; RecordingCheck
 * drives it over a complete recording and adds up the summary.
 */
#include "recorder/recording.h"

#include <cstdio>
#include <cstring>

namespace {

// Eight bytes a step (slicing by eight): a frame is checked every pass, inside the line's pace.
struct CrcTable {
    // entries[k][n] is what byte n contributes once k zero bytes have followed it, which lets
    // Crc32 look up eight bytes apart and join them by XOR.
    uint32_t entries[8][256];
    constexpr CrcTable() : entries{} {
        for (uint32_t n = 0; n < 256; ++n) {
            uint32_t c = n;
            // One bit a round, lowest first. For n = 128 seven rounds only shift it down to 1 and
            // the eighth brings in the polynomial, so the entry is 0xEDB88320.
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            entries[0][n] = c;
        }
        // Each slice pushes the one before it through one more zero byte, so the slices have to be
        // filled in rising order.
        for (int slice = 1; slice < 8; ++slice)
            for (uint32_t n = 0; n < 256; ++n)
                entries[slice][n] = (entries[slice - 1][n] >> 8) ^ entries[0][entries[slice - 1][n] & 0xFF];
    }
};
constexpr CrcTable kCrcTable;

// Built from single bytes, so neither the alignment of p nor the machine's byte order affects the
// checksum.
uint32_t LittleEndian32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

// The head: magic, version, the writer's version string.
constexpr size_t kFixedHeadSize = sizeof kRecordingMagic + 2 + 1;

// Room is a precondition: used is not compared with the buffer's size here.
void Put(RecordingWriter& w, uint8_t b) {
    w.buffer[w.used++] = b;
}

void Put16(RecordingWriter& w, uint16_t v) {
    Put(w, static_cast<uint8_t>(v & 0xFF));
    Put(w, static_cast<uint8_t>(v >> 8));
}

void Put32(RecordingWriter& w, uint32_t v) {
    for (int i = 0; i < 4; ++i) Put(w, static_cast<uint8_t>(v >> (8 * i)));
}

// Seven bits a byte, lowest first, the top bit set while more follow: 300 goes out as AC 02, and a
// value below 128 takes one byte.
void PutVarint(RecordingWriter& w, uint32_t v) {
    while (v >= 0x80) {
        Put(w, static_cast<uint8_t>(v | 0x80));
        v >>= 7;
    }
    Put(w, static_cast<uint8_t>(v));
}

void PutKind(RecordingWriter& w, RecordKind kind) {
    Put(w, static_cast<uint8_t>(kind));
}

// Reads from a cursor without going past its end; every take says whether the bytes were there.
struct Taker {
    const RecordingCursor& cursor;
    // Runs ahead of cursor.at, which stays on the record's first byte until CursorNext accepts the
    // whole record.
    size_t at;

    bool Byte(uint8_t& out) {
        if (at >= cursor.size) return false;
        out = cursor.data[at++];
        return true;
    }
    bool Sixteen(uint16_t& out) {
        uint8_t low, high;
        if (!Byte(low) || !Byte(high)) return false;
        out = static_cast<uint16_t>(low | high << 8);
        return true;
    }
    bool ThirtyTwo(uint32_t& out) {
        out = 0;
        for (int i = 0; i < 4; ++i) {
            uint8_t b;
            if (!Byte(b)) return false;
            out |= static_cast<uint32_t>(b) << (8 * i);
        }
        return true;
    }
    // -1 cut, 0 too long (five bytes at most, for 32 bits), 1 read.
    int Varint(uint32_t& out) {
        out = 0;
        for (int shift = 0; shift < 35; shift += 7) {
            uint8_t b;
            if (!Byte(b)) return -1;
            // The fifth byte has only bits 28 to 31 left to fill. 0x0F still fits; 0x10 would
            // overflow 32 bits, and a set top bit would ask for a sixth byte.
            if (shift == 28 && b > 0x0F) return 0;
            out |= static_cast<uint32_t>(b & 0x7F) << shift;
            if (!(b & 0x80)) return 1;
        }
        return 0;
    }
};

ReadOutcome Damaged(const RecordingCursor& cursor, char* problem, size_t size, const char* what) {
    std::snprintf(problem, size, "damaged at byte %zu: %s", cursor.at, what);
    return ReadOutcome::Damaged;
}

}  // namespace

uint32_t Crc32(uint32_t crc, const uint8_t* data, size_t count) {
    const auto& t = kCrcTable.entries;
    // The inversion here undoes the one at the previous call's return, so a checksum taken in
    // pieces equals one taken over all the bytes at once.
    crc = ~crc;
    for (; count >= 8; data += 8, count -= 8) {
        // The running value is folded into the first four bytes. The first byte of the step has
        // seven more behind it and so uses table 7; the eighth has none and uses table 0.
        const uint32_t one = LittleEndian32(data) ^ crc;
        const uint32_t two = LittleEndian32(data + 4);
        crc = t[7][one & 0xFF] ^ t[6][(one >> 8) & 0xFF] ^ t[5][(one >> 16) & 0xFF] ^ t[4][one >> 24] ^
              t[3][two & 0xFF] ^ t[2][(two >> 8) & 0xFF] ^ t[1][(two >> 16) & 0xFF] ^ t[0][two >> 24];
    }
    // The last bytes, seven at most, go one at a time through the plain table.
    for (; count > 0; ++data, --count) crc = t[0][(crc ^ *data) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

void WriterStart(RecordingWriter& writer, const char* programVersion) {
    writer.used = 0;
    // With nothing remembered, the first time and the first mouse call are written in full, as a
    // cursor that starts afresh needs them.
    writer.timeKnown = false;
    writer.mouseKnown = false;
    for (uint8_t b : kRecordingMagic) Put(writer, b);
    Put16(writer, kRecordingVersion);
    size_t length = std::strlen(programVersion);
    if (length > 255) length = 255;
    Put(writer, static_cast<uint8_t>(length));
    for (size_t i = 0; i < length; ++i) Put(writer, static_cast<uint8_t>(programVersion[i]));
}

// For times and mouse calls the writer's state picks the form, not the kind passed in: Time and
// TimeStep are treated alike, and so are Mouse and MouseSame.
void WriteRecord(RecordingWriter& w, const Record& r) {
    switch (r.kind) {
        case RecordKind::Time:
        case RecordKind::TimeStep: {
            // Reduced to one day, so the hour written stays below 24, which the reader insists on.
            const uint32_t cs = r.centiseconds % kCentisecondsPerDay;
            if (w.timeKnown) {
                PutKind(w, RecordKind::TimeStep);
                // Adding a day before subtracting keeps the unsigned difference from wrapping at
                // midnight: from 8639990 to 5 the step is 15.
                PutVarint(w, (cs + kCentisecondsPerDay - w.lastCentiseconds) % kCentisecondsPerDay);
            } else {
                PutKind(w, RecordKind::Time);
                const uint32_t seconds = cs / 100;
                Put(w, static_cast<uint8_t>(seconds / 3600));
                Put(w, static_cast<uint8_t>(seconds / 60 % 60));
                Put(w, static_cast<uint8_t>(seconds % 60));
                Put(w, static_cast<uint8_t>(cs % 100));
            }
            w.timeKnown = true;
            w.lastCentiseconds = cs;
            break;
        }
        case RecordKind::Random:
            PutKind(w, r.kind);
            Put16(w, r.below);
            Put16(w, r.drawn);
            break;
        case RecordKind::Mouse:
        case RecordKind::MouseSame: {
            // Laid out like lastMouse, so a single comparison covers the function and all four
            // answers.
            const uint16_t now[5] = {r.function, r.answer[0], r.answer[1], r.answer[2], r.answer[3]};
            if (w.mouseKnown && !std::memcmp(now, w.lastMouse, sizeof now)) {
                PutKind(w, RecordKind::MouseSame);
                break;
            }
            PutKind(w, RecordKind::Mouse);
            for (uint16_t v : now) Put16(w, v);
            std::memcpy(w.lastMouse, now, sizeof now);
            w.mouseKnown = true;
            break;
        }
        case RecordKind::NoKey:
        case RecordKind::KeyWaiting:
        case RecordKind::Stay:
        case RecordKind::Quit: PutKind(w, r.kind); break;
        case RecordKind::Key:
        case RecordKind::Received:
        case RecordKind::Sent:
        case RecordKind::End:
            PutKind(w, r.kind);
            Put(w, r.byte);
            break;
        case RecordKind::Frame:
            PutKind(w, r.kind);
            Put32(w, r.crc);
            PutVarint(w, r.milliseconds);
            break;
        // r.text must hold r.byte characters. The length goes ahead of them, so no terminator is
        // written.
        case RecordKind::Settings:
            PutKind(w, r.kind);
            Put(w, r.byte);
            for (int i = 0; i < r.byte; ++i) Put(w, r.text[i]);
            break;
        case RecordKind::File:
            PutKind(w, r.kind);
            Put32(w, r.count);
            Put32(w, r.crc);
            break;
    }
}

bool CursorStart(RecordingCursor& cursor, const uint8_t* data, size_t size, char* problem, size_t problemSize) {
    // The cursor keeps the pointer, not a copy, so the bytes must outlive it and any Settings text
    // decoded from it.
    cursor = RecordingCursor{data, size, 0, false, 0, false, {}};
    // Only the bytes present are compared, so a file cut inside the magic is reported as cut
    // short, not as something foreign.
    const size_t magicSeen = size < sizeof kRecordingMagic ? size : sizeof kRecordingMagic;
    if (size == 0) {
        std::snprintf(problem, problemSize, "is empty: no recording was written");
        return false;
    }
    if (std::memcmp(data, kRecordingMagic, magicSeen) != 0) {
        std::snprintf(problem, problemSize, "is not a kelmo recording");
        return false;
    }
    // The first test guards the second, which reads the length byte at index 10. With a version
    // string of 5 characters the head takes 16 bytes.
    if (size < kFixedHeadSize || size < kFixedHeadSize + data[kFixedHeadSize - 1]) {
        std::snprintf(problem, problemSize, "is cut short inside its head");
        return false;
    }
    const uint16_t version = static_cast<uint16_t>(data[8] | data[9] << 8);
    if (version != kRecordingVersion) {
        std::snprintf(problem, problemSize, "is a recording of format version %u; this kelmo reads version %u",
                      version, kRecordingVersion);
        return false;
    }
    cursor.at = kFixedHeadSize + data[kFixedHeadSize - 1];
    return true;
}

ReadOutcome CursorNext(RecordingCursor& cursor, Record& r, char* problem, size_t problemSize) {
    Taker take{cursor, cursor.at};
    // Fields that the kind does not use read as zero.
    r = Record{};
    uint8_t kind;
    if (!take.Byte(kind)) return ReadOutcome::Cut;
    r.kind = static_cast<RecordKind>(kind);
    bool whole = true;
    switch (r.kind) {
        case RecordKind::Time: {
            uint8_t h, m, s, c;
            whole = take.Byte(h) && take.Byte(m) && take.Byte(s) && take.Byte(c);
            if (!whole) break;
            if (h > 23 || m > 59 || s > 59 || c > 99)
                return Damaged(cursor, problem, problemSize, "a time of day past the day");
            // 01:02:03.04 gives 3723 seconds and so 372304.
            r.centiseconds = ((h * 60u + m) * 60u + s) * 100u + c;
            break;
        }
        case RecordKind::TimeStep: {
            uint32_t step;
            const int got = take.Varint(step);
            if (got < 0) {
                whole = false;
                break;
            }
            if (got == 0 || step >= kCentisecondsPerDay)
                return Damaged(cursor, problem, problemSize, "a step of the clock past a day");
            if (!cursor.timeKnown) return Damaged(cursor, problem, problemSize, "a step of the clock before any time");
            // Handed out as an absolute Time, which also lets the update at the end serve both
            // forms.
            r.kind = RecordKind::Time;
            r.centiseconds = (cursor.lastCentiseconds + step) % kCentisecondsPerDay;
            break;
        }
        case RecordKind::Random:
            whole = take.Sixteen(r.below) && take.Sixteen(r.drawn);
            // A draw must lie below its limit; 0 drawn for a limit of 0 is the one exception
            // accepted.
            if (whole && r.drawn >= r.below && !(r.below == 0 && r.drawn == 0))
                return Damaged(cursor, problem, problemSize, "a random number out of its range");
            break;
        case RecordKind::Mouse: {
            whole = take.Sixteen(r.function);
            for (int i = 0; whole && i < 4; ++i) whole = take.Sixteen(r.answer[i]);
            break;
        }
        case RecordKind::MouseSame:
            if (!cursor.mouseKnown) return Damaged(cursor, problem, problemSize, "a repeated mouse answer before any");
            // Filled in from the remembered call, so the caller never has to handle a repeat.
            r.kind = RecordKind::Mouse;
            r.function = cursor.lastMouse[0];
            for (int i = 0; i < 4; ++i) r.answer[i] = cursor.lastMouse[i + 1];
            break;
        case RecordKind::NoKey:
        case RecordKind::KeyWaiting:
        case RecordKind::Stay:
        case RecordKind::Quit: break;
        case RecordKind::Key:
        case RecordKind::Received:
        case RecordKind::Sent:
        case RecordKind::End: whole = take.Byte(r.byte); break;
        case RecordKind::Frame: {
            whole = take.ThirtyTwo(r.crc);
            if (!whole) break;
            const int got = take.Varint(r.milliseconds);
            if (got < 0) whole = false;
            else if (got == 0) return Damaged(cursor, problem, problemSize, "a frame's time too long");
            break;
        }
        case RecordKind::Settings:
            whole = take.Byte(r.byte);
            if (!whole) break;
            // take.at is at most size here, so the subtraction cannot wrap.
            if (cursor.size - take.at < r.byte) {
                whole = false;
                break;
            }
            r.text = cursor.data + take.at;
            take.at += r.byte;
            break;
        case RecordKind::File: whole = take.ThirtyTwo(r.count) && take.ThirtyTwo(r.crc); break;
        // The kind is a raw byte from the file and may match no enumerator, 0 included.
        default: {
            char what[48];
            std::snprintf(what, sizeof what, "a record of unknown kind %u", kind);
            return Damaged(cursor, problem, problemSize, what);
        }
    }
    // Leaves the position and the remembered state as they were, though r may already hold part of
    // the record.
    if (!whole) return ReadOutcome::Cut;
    cursor.at = take.at;
    // Remembered only once the record is whole, matching what the writer kept after writing it.
    if (r.kind == RecordKind::Time) {
        cursor.timeKnown = true;
        cursor.lastCentiseconds = r.centiseconds;
    }
    if (r.kind == RecordKind::Mouse) {
        cursor.mouseKnown = true;
        cursor.lastMouse[0] = r.function;
        for (int i = 0; i < 4; ++i) cursor.lastMouse[i + 1] = r.answer[i];
    }
    return ReadOutcome::Record;
}

bool RecordingCheck(const uint8_t* data, size_t size, RecordingSummary& summary, char* problem, size_t problemSize) {
    summary = RecordingSummary{};
    RecordingCursor cursor;
    if (!CursorStart(cursor, data, size, problem, problemSize)) return false;
    Record r;
    for (;;) {
        switch (CursorNext(cursor, r, problem, problemSize)) {
            // Reached at the plain end of the bytes too; the summary then holds the counts so far.
            case ReadOutcome::Cut: return true;
            case ReadOutcome::Damaged: return false;
            // Leaves only this switch; the record is counted in the next one.
            case ReadOutcome::Record: break;
        }
        switch (r.kind) {
            case RecordKind::NoKey:
            case RecordKind::KeyWaiting: ++summary.passes; break;
            case RecordKind::Frame:
                ++summary.frames;
                summary.milliseconds += r.milliseconds;
                break;
            case RecordKind::End:
                summary.ended = true;
                summary.exitCode = r.byte;
                // The cursor is already past the End record, so any difference from size means
                // that bytes follow it.
                if (cursor.at != size) {
                    std::snprintf(problem, problemSize, "damaged at byte %zu: bytes after the program's end", cursor.at);
                    return false;
                }
                return true;
            default: break;
        }
    }
}
