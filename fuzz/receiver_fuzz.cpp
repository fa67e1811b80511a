// Any byte stream on the line, through the UART, the receive interrupt and the ring into
// PollLink, with the rules, the frames and the mark animation behind it.
//
// The input is the stream as it arrives. A 0x11 (XON) never reaches the ring, so it also
// marks where the main loop makes a pass; a pass also comes whenever the ring is full.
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
#include "platform/bindings.h"
#include "platform/host_config.h"
#include "platform/port_testing.h"

namespace {

constexpr uint16_t kCom1 = 0x3F8;
constexpr uint8_t kPassMark = 0x11;
constexpr uint16_t kLocalToken = 0x4A3C;

void Fail(const char* what) {
    std::fprintf(stderr, "receiver_fuzz: %s\n", what);
    std::abort();
}

// The real asset files, read once by the game's own loader into exactly sized blocks,
// so a write past any image or sprite is a heap overflow.
bool Prepare() {
    hostConfig = HostConfig{};
    displayBinding = VideoBinding::None;
    inputBinding = InputBinding::None;
    mousePresent = false;
    SkipDelaysForTests(true);
    char here[4096];
    if (!getcwd(here, sizeof here) || chdir(KELMO_RUN_DIR) != 0) Fail("cannot enter the run directory");
    LoadAssets();
    if (chdir(here) != 0) Fail("cannot return to the working directory");
    SetVideoMode(0x13);
    LoadPalette();
    return true;
}

// The state the start-up leaves before the first pass.
void StartUp() {
    SetStartValues();
    std::memset(payload, 0, sizeof payload);
    localToken = kLocalToken;
    ResetPortSpace();
    OpenLink(LinkSettings{'1', "9600", 'N', '8', '1'});
    ResetScene();
}

bool BoardEmpty() {
    for (uint8_t cell : board.cells)
        if (cell != 0) return false;
    return true;
}

void Check() {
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
    if (BoardEmpty() && std::memcmp(sceneBuffer, boardImage, kImageBytes) != 0)
        Fail("the scene shows a mark the board does not hold");
}

// One pass of the main loop, as the program makes it.
void Pass() {
    RunPass();
    Check();
}

uint16_t Waiting() {
    return static_cast<uint16_t>((ringHead.load() - ringTail.load()) & 0xFF);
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
    }
    // A pass may leave bytes for the next one when they keep it busy too long.
    do {
        Pass();
    } while (Waiting() != 0);
    CloseLink();
    return 0;
}
