// A growing mark is seen in the window: each of its frames stays on the screen for a refresh of
// the display at least, read from a recording made in the window, whose frame times are the
// moments the frames went on screen.
#include <SDL.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "cable.h"
#include "e2e_support.h"
#include "recording_support.h"
#include "x_display.h"

namespace {

// One refresh of the X server's display as SDL reports it, in milliseconds; 1/60 s where it says
// nothing. Asked in a child of its own, which ends without a word: SDL's video leaves memory of the
// system's message bus behind, which a sanitizer would count against this process.
double RefreshMilliseconds() {
    const pid_t child = fork();
    if (child == 0) {
        SDL_DisplayMode mode;
        const bool known = SDL_InitSubSystem(SDL_INIT_VIDEO) == 0 && SDL_GetCurrentDisplayMode(0, &mode) == 0;
        _exit(known && mode.refresh_rate > 0 && mode.refresh_rate < 256 ? mode.refresh_rate : 0);
    }
    int status = 0;
    const int hz = child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) ? WEXITSTATUS(status) : 0;
    return 1000.0 / (hz > 0 ? hz : 60);
}

// A change of the picture in a recording: when it came, and how long the picture before it had stood.
struct Change {
    uint64_t at;     // milliseconds after the recording began
    uint64_t stood;  // since the change before
    bool inRun;      // among frames shown with no byte sent between them, as a growing mark's are
};

std::vector<Change> PictureChanges(const DecodedRecording& recording) {
    std::vector<Change> changes;
    uint64_t at = 0, lastChange = 0;
    uint32_t lastCrc = 0;
    bool anyFrame = false, sentSinceFrame = true;
    for (const PlacedRecord& placed : recording.records) {
        const Record& r = placed.record;
        if (r.kind == RecordKind::Sent) sentSinceFrame = true;
        if (r.kind != RecordKind::Frame) continue;
        at += r.milliseconds;
        if (anyFrame && r.crc != lastCrc) changes.push_back({at, at - lastChange, !sentSinceFrame});
        if (!anyFrame || r.crc != lastCrc) lastChange = at;
        anyFrame = true;
        lastCrc = r.crc;
        sentSinceFrame = false;
    }
    return changes;
}

TEST(GrowthOnScreen, EachFrameOfAGrowingMarkStaysOnTheScreenForARefresh) {
    SKIP_WITHOUT_X_TOOLS();
    Player player;
    XDisplay display;
    std::string trouble;
    ASSERT_TRUE(display.Start(player.dir.path, 1024, 768, trouble)) << trouble;
    const double refresh = RefreshMilliseconds();
    // Frame times are whole milliseconds, each cut down: a refresh may show as a millisecond less.
    const uint64_t shortest = static_cast<uint64_t>(std::ceil(refresh)) - 1;

    TcpPeer peer;
    const std::string recording = player.dir.File("growth.kelmo");
    player.Start(peer.Setting(), {"KELMO_VIDEO=window", "KELMO_RECORD=" + recording});
    ASSERT_TRUE(peer.Accept(20));
    std::vector<WireMessage> messages;
    std::string problem;
    const auto sentOf = [&](uint8_t type) {
        ParseWire(peer.Received(), messages, problem);
        return CountType(messages, type);
    };
    // Bytes that come before the serial driver is open are lost, as on the PC, and the window makes
    // that moment late: the peer speaks once the program has.
    ASSERT_TRUE(WaitUntil([&] { return sentOf(20) >= 1; }));
    peer.Send(SettlingBytes());
    const auto errorText = [&] {
        const std::vector<uint8_t> text = ReadWholeFile(player.dir.File("stderr1.txt"));
        return std::string(text.begin(), text.end());
    };
    // A few passes after the peer's token the roles have settled; then a click grows this player's
    // square in the top-left cell.
    const int pointersAtSettling = sentOf(20);
    ASSERT_TRUE(WaitUntil([&] { return sentOf(20) >= pointersAtSettling + 3; })) << problem << errorText();
    player.Say(CellPoint(0, 0), 1);
    player.Say(CellPoint(0, 0), 0);
    ASSERT_TRUE(WaitUntil([&] { return sentOf(26) >= 1; })) << problem << errorText();
    // The peer's circle grows in the bottom-right cell, in the pass that takes the move.
    const int pointersAtMove = sentOf(20);
    peer.Send({26, 34, 34, 34, 13, 25});
    ASSERT_TRUE(WaitUntil([&] { return sentOf(20) >= pointersAtMove + 3; })) << problem << errorText();
    ASSERT_EQ(player.Quit(), 0);

    const DecodedRecording decoded = DecodeRecording(ReadWholeFile(recording));
    ASSERT_EQ(decoded.problem, "");
    const std::vector<Change> changes = PictureChanges(decoded);
    ASSERT_FALSE(changes.empty());
    std::vector<uint64_t> growth, all;
    for (const Change& c : changes) {
        all.push_back(c.stood);
        if (c.inRun) growth.push_back(c.stood);
    }
    // Two marks, each at least seven new pictures (the first of the eight frames shows no copy yet).
    ASSERT_GE(growth.size(), 14u);
    std::sort(growth.begin(), growth.end());
    std::sort(all.begin(), all.end());
    std::printf("[  FIGURE  ] %zu pictures of two growing marks in the window stood %llu ms at the least, "
                "%llu ms in the median (a refresh: %.1f ms); of all %zu pictures the shortest stood %llu ms\n",
                growth.size(), static_cast<unsigned long long>(growth.front()),
                static_cast<unsigned long long>(growth[growth.size() / 2]), refresh, all.size(),
                static_cast<unsigned long long>(all.front()));
    // Every picture, a growing mark's above all, stays for a refresh before the next replaces it.
    std::string tooShort;
    for (const Change& c : changes) {
        if (c.stood < shortest)
            tooShort += " " + std::to_string(c.stood) + " ms before " + std::to_string(c.at) +
                        (c.inRun ? " (growing)" : "");
    }
    EXPECT_EQ(tooShort, "") << "pictures that stood less than " << shortest << " ms";
}

}  // namespace
