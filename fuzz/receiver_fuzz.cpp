// Any byte stream on the line, through the UART, the receive interrupt and the ring into
// PollLink, with the rules, the frames and the mark animation behind it.
//
// The input is the stream as it arrives. A 0x11 (XON) never reaches the ring, so it also
// marks where the main loop makes a pass; a pass also comes whenever the ring is full.
// A 0x13 (XOFF), dropped by the interrupt as well, makes the local player click in the
// next pass, where the peer's pointer is (a pointer frame puts it on any cell).
//
// Time is the host's fake clock: it moves only by the pauses after the bytes sent (20 ms
// each), as on the line, so a flood of requests meets the drain's limit at the same step
// on every run. It starts a second before midnight, so most inputs cross the day's end.
//
// The local pointer is a scripted mouse: off the screen, but for those clicks.
//
// Most of the time went into drawing that repeats checks already made; two game procedures
// come through here (the link's -Wl,--wrap) to leave it out:
// - ComposeFrame writes the same places and takes the same branches whatever the scene
//   holds, so a frame whose other inputs were composed before, in any input, is not
//   composed again: only what it does to the state is done;
// - AnimateMark leaves the same pixels for the same cell and kind, whatever lay below
//   (a circle's transparent pixels are not written). It runs for real to be recorded, and
//   one time in 64 after that, checked against the record; the other times the recorded
//   pixels are put in place.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "game/pass.h"
#include "game/state.h"
#include "graphics/assets.h"
#include "input/mouse.h"
#include "link/messages.h"
#include "link/serial.h"
#include "platform/inputs/inputs.h"
#include "platform/platform.h"
#include "platform/screen/screen.h"
#include "platform/start/host_config.h"
#include "platform/testing.h"

void RealComposeFrame() __asm__("__real__Z12ComposeFramev");
void RealAnimateMark(uint16_t x0, uint16_t y0, uint16_t kind) __asm__("__real__Z11AnimateMarkttt");

namespace {

constexpr uint16_t kCom1 = 0x3F8;
constexpr uint8_t kPassMark = 0x11;
constexpr uint8_t kClickMark = 0x13;
constexpr uint16_t kLocalToken = 0x4A3C;
// Right of the screen, where no part of the pointer is drawn.
constexpr int16_t kAsideX = 320, kAsideY = 200;
constexpr uint32_t kStartMillisecond = ((23 * 60 + 59) * 60 + 59) * 1000u;  // 23:59:59.00
constexpr uint32_t kCentisecondsPerDay = 24u * 60 * 60 * 100;
// The drain's limit, and the most a pass may take: the token request and the pointer it
// sends first (7 bytes, 14 cs), the limit, the one step that ran past it (a token frame
// answered, 4 bytes, 8 cs), a local move with its turn and a win (7 bytes, 14 cs), and a
// centisecond for the clock's rounding.
constexpr uint32_t kDrainLimitCentiseconds = 100;
constexpr uint32_t kLongestPassCentiseconds = 14 + kDrainLimitCentiseconds + 8 + 14 + 1;

void Fail(const char* what) {
    std::fprintf(stderr, "receiver_fuzz: %s\n", what);
    std::abort();
}

// ---------------------------------------------------------------------------
// Frames composed once
// ---------------------------------------------------------------------------

// What ComposeFrame reads besides the scene, hashed: the player, the turn, the scores, both
// pointers (the local one as sampled), both lines, and while a line shows, its stamp and the
// second, which decide whether this frame lets it expire. Keep in step with graphics/frame.cpp.
struct FrameHash {
    uint64_t h = 0x9E3779B97F4A7C15u;
    void Add(uint64_t word) {
        h = (h ^ word) * 0xBF58476D1CE4E5B9u;
        h ^= h >> 31;
    }
    void Add(const PascalString& line) {
        Add(line.length);
        for (int i = 0; i < line.length; i += 8) {
            uint64_t word = 0;
            std::memcpy(&word, line.chars + i, line.length - i < 8 ? line.length - i : 8);
            Add(word);
        }
    }
};

uint64_t HashOfFrameInputs() {
    FrameHash f;
    f.Add(localPlayer | uint64_t{turn} << 8 | uint64_t{localScore} << 24 | uint64_t{peerScore} << 40);
    uint64_t expiry = 0;
    if (incomingLine.length != 0)
        expiry = uint64_t{1} << 63 | uint64_t{CurrentSecond()} << 48 | uint64_t{incomingStamp} << 32;
    f.Add(peerX | uint64_t{peerY} << 16 | expiry);
    f.Add(static_cast<uint16_t>(localX) | uint64_t{static_cast<uint16_t>(localY)} << 16);
    f.Add(outgoingLine);
    f.Add(incomingLine);
    return f.h | 1;  // 0 marks a free slot
}

// Every frame composed in this process, by the hash of its inputs, with whether it let the
// line expire. Among the most it holds, 786432, two frames share a 64-bit hash with a chance
// below one in ten million. Once it is that full, new frames are composed every time.
constexpr size_t kFrameSlots = size_t{1} << 20;
uint64_t composedFrames[kFrameSlots];
bool expiredLine[kFrameSlots];
size_t composedCount = 0;

// The slot that holds hash, or the free one where it would go.
size_t SlotOf(uint64_t hash) {
    size_t slot = hash & (kFrameSlots - 1);
    while (composedFrames[slot] != 0 && composedFrames[slot] != hash) slot = (slot + 1) & (kFrameSlots - 1);
    return slot;
}

// ---------------------------------------------------------------------------
// The scripted pointer
// ---------------------------------------------------------------------------

int scriptWriter = -1;  // the pipe's end the script is written into; kept open, so the script never ends
// The sample the script holds (the last line taken), and whether a newer line waits to be taken.
int16_t heldX = kAsideX, heldY = kAsideY;
uint16_t heldButtons = 0;
bool sampleWaiting = false;
// A 0x13 came: the next pass clicks. Written by the input loop, taken by Pass.
bool clickAsked = false;

// buttons: 0 or 1 (the left one), so it reads as buttonCode too.
void PutSample(int16_t x, int16_t y, uint16_t buttons) {
    char line[32];
    const int length = std::snprintf(line, sizeof line, "%d %d %u\n", x, y, buttons);
    if (write(scriptWriter, line, length) != length) Fail("cannot write the pointer's script");
    heldX = x;
    heldY = y;
    heldButtons = buttons;
    sampleWaiting = true;
}

// What ComposeFrame does first; taken here when a new line waits, so the frame's hash sees it.
void TakeWaitingSample() {
    if (!sampleWaiting) return;
    SamplePointer();
    sampleWaiting = false;
}

// ---------------------------------------------------------------------------
// The mark animation, recorded
// ---------------------------------------------------------------------------

struct MarkRecord {
    uint16_t x0, y0, kind;
    bool usable;     // false when the pixels take more runs than a record holds: it always runs for real
    uint32_t asked;  // animations of this cell and kind since the record was made
    // The pixels it writes, as runs along the rows, and what the last copy wrote there.
    static constexpr int kMostRuns = 2048;
    int runCount;
    int32_t runStart[kMostRuns];
    int16_t runLength[kMostRuns];
    uint8_t value[kImageBytes];
};

// Cells and kinds seen, 18 once every cell had both marks; past this many, it always runs for real.
constexpr int kMostRecords = 32;
MarkRecord records[kMostRecords];
int recordCount = 0;
// Of this many animations of one cell and kind, one runs for real.
constexpr uint32_t kRealAnimationEvery = 64;
// The scene was found to be the empty picture and nothing has drawn on it since: only the
// animation draws marks, and ResetScene puts back that same picture. Cleared by every animation.
bool sceneConfirmedEmpty = false;
uint8_t sceneBefore[kImageBytes];
uint8_t sceneWithZeros[kImageBytes];

// The recorded pixels over a scene; the animation's own checks were made when it ran.
void PutRecordedMark(const MarkRecord& r, uint8_t* scene) {
    for (int i = 0; i < r.runCount; ++i) std::memcpy(scene + r.runStart[i], r.value + r.runStart[i], r.runLength[i]);
}

// Runs the animation on a scene of zeros and on one of 0xFF: a pixel it wrote reads the same in both.
void Record(MarkRecord& r) {
    std::memcpy(sceneBefore, sceneBuffer, kImageBytes);
    std::memset(sceneBuffer, 0x00, kImageBytes);
    RealAnimateMark(r.x0, r.y0, r.kind);
    std::memcpy(sceneWithZeros, sceneBuffer, kImageBytes);
    std::memset(sceneBuffer, 0xFF, kImageBytes);
    RealAnimateMark(r.x0, r.y0, r.kind);
    std::memcpy(r.value, sceneBuffer, kImageBytes);
    std::memcpy(sceneBuffer, sceneBefore, kImageBytes);
    r.usable = true;
    r.asked = 0;
    r.runCount = 0;
    for (int i = 0; i < kImageBytes; ++i) {
        if (sceneWithZeros[i] != r.value[i]) continue;
        const int last = r.runCount - 1;
        if (last >= 0 && r.runStart[last] + r.runLength[last] == i && i % kScreenWidth != 0) {
            ++r.runLength[last];
        } else if (r.runCount == MarkRecord::kMostRuns) {
            r.usable = false;
            return;
        } else {
            r.runStart[r.runCount] = i;
            r.runLength[r.runCount] = 1;
            ++r.runCount;
        }
    }
}

MarkRecord* RecordFor(uint16_t x0, uint16_t y0, uint16_t kind) {
    for (int i = 0; i < recordCount; ++i) {
        MarkRecord& r = records[i];
        if (r.x0 == x0 && r.y0 == y0 && r.kind == kind) return r.usable ? &r : nullptr;
    }
    if (recordCount == kMostRecords) return nullptr;
    MarkRecord& r = records[recordCount++];
    r.x0 = x0;
    r.y0 = y0;
    r.kind = kind;
    Record(r);
    return r.usable ? &r : nullptr;
}

}  // namespace

// A frame composed before made all the checks this one would: only what it did to the state
// is done again. That is the pointer sample (the one the script holds, taken again when the
// start values stand in its place) and the expiry of the line.
extern "C" void __wrap__Z12ComposeFramev() {
    TakeWaitingSample();
    if (localX != heldX || localY != heldY || buttonCode != heldButtons) SamplePointer();
    const uint64_t hash = HashOfFrameInputs();
    const size_t slot = SlotOf(hash);
    const bool lineShows = incomingLine.length != 0;
    if (composedFrames[slot] == hash) {
        if (expiredLine[slot]) incomingLine.length = 0;
        return;
    }
    RealComposeFrame();
    if (composedCount >= kFrameSlots / 4 * 3) return;
    composedFrames[slot] = hash;
    expiredLine[slot] = lineShows && incomingLine.length == 0;
    ++composedCount;
}

extern "C" void __wrap__Z11AnimateMarkttt(uint16_t x0, uint16_t y0, uint16_t kind) {
    sceneConfirmedEmpty = false;
    MarkRecord* r = RecordFor(x0, y0, kind);
    if (!r) {
        RealAnimateMark(x0, y0, kind);
        return;
    }
    if (++r->asked % kRealAnimationEvery == 0) {
        std::memcpy(sceneBefore, sceneBuffer, kImageBytes);
        RealAnimateMark(x0, y0, kind);
        PutRecordedMark(*r, sceneBefore);
        if (std::memcmp(sceneBefore, sceneBuffer, kImageBytes) != 0)
            Fail("the mark animation left other pixels than before for the same cell and kind");
        return;
    }
    // Its eight frames: the first, and seven alike that see what the first left (an expired line).
    __wrap__Z12ComposeFramev();
    __wrap__Z12ComposeFramev();
    PutRecordedMark(*r, sceneBuffer);
}

namespace {

// ---------------------------------------------------------------------------
// Start-up
// ---------------------------------------------------------------------------

// The real asset files, read once by the game's own loader into exactly sized blocks,
// so a write past any image or sprite is a heap overflow.
bool Prepare() {
    hostConfig = HostConfig{};
    displayBinding = VideoBinding::None;
    SkipDelaysForTests(true);
    char here[4096];
    if (!getcwd(here, sizeof here) || chdir(KELMO_RUN_DIR) != 0) Fail("cannot enter the run directory");
    LoadAssets();
    if (chdir(here) != 0) Fail("cannot return to the working directory");
    SetVideoMode(0x13);
    LoadPalette();
    int pipeEnds[2];
    if (pipe2(pipeEnds, O_CLOEXEC) != 0) Fail("cannot make the pointer's script");
    scriptWriter = pipeEnds[1];
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", pipeEnds[0]);
    inputBinding = InputBinding::Script;
    ScriptOpen(path);
    InitMouse();
    PutSample(kAsideX, kAsideY, 0);
    TakeWaitingSample();
    return true;
}

// The state the start-up leaves before the first pass; the clock and the draws start
// the same way every time, so an input always does the same.
void StartUp() {
    FakeClockForTests(true, kStartMillisecond);
    SeedRandomForTests(1);
    sceneConfirmedEmpty = false;
    clickAsked = false;
    SetStartValues();
    std::memset(payload, 0, sizeof payload);
    localToken = kLocalToken;
    ResetPortSpace();
    OpenLink(LinkSettings{'1', "9600", 'N', '8', '1'});
    ResetScene();
}

// ---------------------------------------------------------------------------
// Invariants
// ---------------------------------------------------------------------------

uint16_t Waiting() {
    return static_cast<uint16_t>((ringHead.load() - ringTail.load()) & 0xFF);
}

uint32_t CentisecondOfDay() {
    const TimeOfDay t = GetTimeOfDay();
    return ((t.hours * 60u + t.minutes) * 60u + t.seconds) * 100u + t.hundredths;
}

bool BoardEmpty() {
    for (uint8_t cell : board.cells)
        if (cell != 0) return false;
    return true;
}

void CheckState() {
    for (uint8_t cell : board.cells)
        if (cell > 2) Fail("a board cell holds no player");
    if (turn != 1 && turn != 2) Fail("turn is neither 1 nor 2");
    if (localPlayer != 1 && localPlayer != 2) Fail("localPlayer is neither 1 nor 2");
    // A frame holds at most 254 stored bytes with its 13.
    if (incomingLine.length > 253) Fail("a chat line longer than a frame can carry");
    if (ringHead.load() > 255 || ringTail.load() > 255) Fail("a ring index outside the ring");
    if ((frameType == 0) != (payloadCapacity == 0)) Fail("frame type and capacity disagree");
    if (frameType != 0 && frameType != MSG_POINTER && frameType != MSG_CHAT && frameType != MSG_MOVE &&
        frameType != MSG_TOKEN)
        Fail("a frame of no known type is open");
    if (payloadCapacity != 0 && payloadCapacity != 255) Fail("payload capacity is neither 0 nor 255");
    if (payloadCount >= 255 || (payloadCapacity == 0 && payloadCount != 0)) Fail("payload count out of step");
    if (peerToken != 0 && peerToken == localToken) Fail("the peer's token equals this machine's");
    // Marks reach the scene only with their cell; an empty board shows the empty picture.
    if (!BoardEmpty()) {
        sceneConfirmedEmpty = false;
    } else if (!sceneConfirmedEmpty) {
        if (std::memcmp(sceneBuffer, boardImage, kImageBytes) != 0)
            Fail("the scene shows a mark the board does not hold");
        sceneConfirmedEmpty = true;
    }
}

// A flood must neither hold the loop past the drain's limit nor be cut off before it.
void CheckPassTime(uint32_t startCentisecond) {
    const uint32_t took = (CentisecondOfDay() + kCentisecondsPerDay - startCentisecond) % kCentisecondsPerDay;
    if (took > kLongestPassCentiseconds) Fail("a pass ran on past the drain's limit");
    if (Waiting() != 0 && took < kDrainLimitCentiseconds) Fail("a pass left bytes waiting before its limit");
}

// One pass of the main loop, as the program makes it. The pointer it samples: the left
// button down where the peer's pointer is when a click was asked for, else aside. A pass
// always samples, so no more than this one line ever waits in the script.
void Pass() {
    if (clickAsked) PutSample(static_cast<int16_t>(peerX), static_cast<int16_t>(peerY), 1);
    else if (heldX != kAsideX || heldY != kAsideY || heldButtons != 0) PutSample(kAsideX, kAsideY, 0);
    clickAsked = false;
    const uint32_t start = CentisecondOfDay();
    RunPass();
    CheckPassTime(start);
    CheckState();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool prepared = Prepare();
    (void)prepared;
    StartUp();
    for (size_t i = 0; i < size; ++i) {
        // The receive side waits for room in a full ring; here nobody else would make it.
        while (Waiting() == 255) Pass();
        UartByteArrived(kCom1, data[i]);
        if (data[i] == kPassMark) Pass();
        if (data[i] == kClickMark) clickAsked = true;
    }
    // A pass may leave bytes for the next one when they keep it busy too long.
    do {
        Pass();
    } while (Waiting() != 0);
    CloseLink();
    return 0;
}
