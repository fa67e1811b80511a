// Every frame shown, also written as an indexed PNG whose pixel values are
// the palette indices, so tests and scripts can compare frames exactly; kept
// as it shows and written in the line's next pause, so the pass never waits on it.
#include <fcntl.h>
#include <png.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/moments.h"
#include "platform/platform.h"
#include "platform/screen/displays.h"
#include "platform/start/host_config.h"

namespace {
constexpr int kWidth = 320, kHeight = 200;

// libpng and zlib draw their working memory from this arena, emptied after
// every file, so writing frames allocates nothing from the heap.
alignas(16) unsigned char arena[1 << 20];
size_t arenaUsed = 0;  // bytes of the arena handed out for the file being written, 0..1 MiB

png_voidp ArenaAlloc(png_structp, png_alloc_size_t size) {
    const size_t rounded = (size + 15) & ~static_cast<size_t>(15);
    if (rounded > sizeof arena - arenaUsed) return nullptr;
    void* block = arena + arenaUsed;
    arenaUsed += rounded;
    return block;
}

void ArenaFree(png_structp, png_voidp) {
}

// One encoded file before it goes to disk; an indexed 320 x 200 frame takes far less.
unsigned char output[96 * 1024];
size_t outputUsed = 0;  // bytes of output filled by the encoder so far
// Frame files written so far: the next one is numbered one more. A frame that cannot be written
// takes no number, so the files stay a sequence without gaps. Written by WriteFrameFile alone.
unsigned long frameNumber = 0;
// Frames shown since the last one that could be written (0 while every frame is); WriteFrameFile's.
unsigned long framesNotWritten = 0;

// Frames shown and not yet written, oldest first: room for a pass that grows a mark (eight frames
// and the pass's own) and more, taken with the program so writing frames allocates nothing.
constexpr int kWaitingRoom = 16;
struct WaitingFrame {
    uint8_t pixels[kWidth * kHeight];
    uint8_t colours[768];
};
WaitingFrame waiting[kWaitingRoom];  // filled by FrameFileKeep, emptied by WriteOldest
int waitingFirst = 0;                // the oldest waiting frame's slot, 0..15; WriteOldest moves it on
int waitingCount = 0;                // frames waiting, 0..16; FrameFileKeep and WriteOldest
// How long the last file took, for whether a pause has room for another; WriteOldest's.
long lastWriteNanos = 0;
// A file is being written: a stop from inside it (libpng's error) writes no more on its way out.
bool writingFile = false;

void WriteToOutput(png_structp png, png_bytep data, png_size_t length) {
    if (length > sizeof output - outputUsed) png_error(png, "frame file too large");
    std::memcpy(output + outputUsed, data, length);
    outputUsed += length;
}

void FlushNothing(png_structp) {
}

void OnPngError(png_structp png, png_const_charp message) {
    StopWithError(1, "frame file", message);
    (void)png;
}

void OnPngWarning(png_structp, png_const_charp) {
}

bool Encode(const uint8_t* pixels, const uint8_t* registers) {
    arenaUsed = 0;
    outputUsed = 0;
    png_structp png = png_create_write_struct_2(PNG_LIBPNG_VER_STRING, nullptr, OnPngError, OnPngWarning, nullptr,
                                                ArenaAlloc, ArenaFree);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    if (!info) return false;
    png_set_write_fn(png, nullptr, WriteToOutput, FlushNothing);
    png_set_IHDR(png, info, kWidth, kHeight, 8, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_color palette[256];
    for (int i = 0; i < 256; ++i) {
        const uint8_t r = registers[3 * i], g = registers[3 * i + 1], b = registers[3 * i + 2];
        palette[i].red = static_cast<png_byte>((r << 2) | (r >> 4));
        palette[i].green = static_cast<png_byte>((g << 2) | (g >> 4));
        palette[i].blue = static_cast<png_byte>((b << 2) | (b >> 4));
    }
    png_set_PLTE(png, info, palette, 256);
    png_set_compression_level(png, 1);
    png_write_info(png, info);
    for (int y = 0; y < kHeight; ++y) png_write_row(png, const_cast<png_bytep>(pixels + y * kWidth));
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

// One line on standard error, written without the heap, as everything of a frame is.
void Report(const char* line) {
    for (size_t done = 0, size = std::strlen(line); done < size;) {
        const ssize_t put = write(2, line + done, size - done);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return;
        done += static_cast<size_t>(put);
    }
}

// The encoded frame into the file at path, under a temporary name renamed at the end, so a
// reader never sees half a frame; 0, or the error, with nothing left behind.
int WriteFile(const char* path, const char* temporary) {
    const int file = open(temporary, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (file < 0) return errno;
    int failure = 0;
    for (size_t done = 0; done < outputUsed && !failure;) {
        const ssize_t put = write(file, output + done, outputUsed - done);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) failure = put < 0 ? errno : ENOSPC;
        else done += static_cast<size_t>(put);
    }
    if (close(file) != 0 && !failure && errno != EINTR) failure = errno;
    if (!failure && rename(temporary, path) != 0) failure = errno;
    // What was written of it holds room that the next frame may need.
    if (failure) unlink(temporary);
    return failure;
}

// The frame into the next numbered file; one that cannot be written is counted, and said once.
void WriteFrameFile(const uint8_t* pixels, const uint8_t* registers) {
    if (!Encode(pixels, registers)) StopWithError(1, "frame file", "out of working memory");
    char path[4096];
    std::snprintf(path, sizeof path, "%s/%06lu.png", hostConfig.framesDir, frameNumber + 1);
    char temporary[4200];
    std::snprintf(temporary, sizeof temporary, "%s.part", path);
    // Frame files are a record, not the game: a full disk costs frames, never the game.
    const int failure = WriteFile(path, temporary);
    char line[4400];
    if (failure) {
        if (framesNotWritten++ == 0) {
            std::snprintf(line, sizeof line,
                          "kelmo: %s: %s; no frame files until there is room, the game goes on\n", path,
                          std::strerror(failure));
            Report(line);
        }
        return;
    }
    if (framesNotWritten > 0) {
        std::snprintf(line, sizeof line, "kelmo: %s: frame files written again; %lu frames shown were not written\n",
                      path, framesNotWritten);
        Report(line);
        framesNotWritten = 0;
    }
    ++frameNumber;
}

// The oldest waiting frame into its file, timed.
void WriteOldest() {
    const WaitingFrame& frame = waiting[waitingFirst];
    writingFile = true;
    const timespec start = MonotonicNow();
    WriteFrameFile(frame.pixels, frame.colours);
    lastWriteNanos = NanosecondsBetween(start, MonotonicNow());
    writingFile = false;
    waitingFirst = (waitingFirst + 1) % kWaitingRoom;
    --waitingCount;
}
}  // namespace

void FrameFileKeep(const uint8_t* pixels, const uint8_t* registers) {
    // More frames without a pause than a pass makes (a flood of moves): the oldest goes to its file now.
    if (waitingCount == kWaitingRoom) WriteOldest();
    WaitingFrame& frame = waiting[(waitingFirst + waitingCount) % kWaitingRoom];
    std::memcpy(frame.pixels, pixels, sizeof frame.pixels);
    std::memcpy(frame.colours, registers, sizeof frame.colours);
    ++waitingCount;
}

void FrameFilesWriteWaiting(const timespec& pauseEnds) {
    if (writingFile) return;
    // One a pause at least, so they never pile up; more while the pause has room for another.
    while (waitingCount > 0) {
        WriteOldest();
        if (NanosecondsBetween(MonotonicNow(), pauseEnds) <= lastWriteNanos) return;
    }
}

void FrameFilesWriteAll() {
    while (waitingCount > 0 && !writingFile) WriteOldest();
}
