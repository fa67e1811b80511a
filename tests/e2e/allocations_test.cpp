// Passes of the real program draw nothing from the heap, whatever they do: a mark of
// each player growing, a chat line sent and one received, the peer's traffic on a TCP
// cable, and the computer player's pointer, clicks and typing; also while the game is
// recorded, and while that recording is replayed.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "cable.h"
#include "e2e_support.h"
#include "recorder/recording.h"

#ifdef KELMO_COUNT_SHIM
namespace {

void Append(std::vector<uint8_t>& to, std::initializer_list<uint8_t> bytes) {
    to.insert(to.end(), bytes);
}

// What a peer sends in a game: pointers, its token, a win, a move of player 2 into
// the bottom-right cell, the turn, a line of chat, a request for the token.
std::vector<uint8_t> PeerTraffic() {
    std::vector<uint8_t> bytes;
    Append(bytes, {20, 33, 40, 32, 50, 13});
    Append(bytes, {29, 32, 32, 13});  // the lowest token there is: the program stays player 1
    Append(bytes, {27});
    Append(bytes, {20, 34, 40, 33, 50, 13});
    Append(bytes, {26, 34, 34, 34, 13});
    Append(bytes, {25});
    Append(bytes, {21, 'w', 'e', 'l', 'l', ' ', 'p', 'l', 'a', 'y', 'e', 'd', 13});
    Append(bytes, {28});
    Append(bytes, {20, 35, 40, 34, 50, 13});
    return bytes;
}

int Count(TcpPeer& peer, uint8_t type) {
    std::vector<WireMessage> sent;
    std::string problem;
    ParseWire(peer.Received(), sent, problem);
    return CountType(sent, type);
}

// The program in dir plays a game against the peer: its own mark and the peer's, "hi" sent
// and "well played" received, with the shim counting its passes' allocations; extra adds
// variables. Checks the game went as planned.
void PlayMarksChatAndTraffic(GameDir& dir, TcpPeer& peer, const std::vector<std::string>& extra = {}) {
    // Idle passes, a click into the top-left cell, "hi" and Enter, more idle passes
    // (a received mark's eight frames take eight of them).
    std::string script = "10 20 0\n15 20 0\n20 20 0\n40 25 1\n40 25 0 104 105 13\n";
    for (int i = 0; i < 16; ++i) script += std::to_string(100 + 5 * i) + " 90 0\n";
    dir.Write("input.txt", script);
    std::vector<std::string> environment = {"KELMO_VIDEO=none", "KELMO_INPUT=" + dir.File("input.txt"),
                                            "KELMO_FRAMES=" + dir.FramesDir(), "KELMO_COM1=" + peer.Setting(),
                                            std::string("LD_PRELOAD=") + KELMO_COUNT_SHIM,
                                            "KELMO_COUNT_ALLOCATIONS_TO=" + dir.File("allocations.txt")};
    environment.insert(environment.end(), extra.begin(), extra.end());
    const int pid = StartGame(dir, environment, dir.File("stderr.txt"));
    ASSERT_TRUE(peer.Accept(20));
    // The roles settle first, so the click is a move.
    peer.Send(SettlingBytes());
    // The peer speaks once the program has placed its own mark, so the click is not
    // taken up by the frames of the peer's mark.
    EXPECT_TRUE(WaitUntil([&] { return Count(peer, 26) >= 1; })) << "the local move";
    peer.Send(PeerTraffic());
    ASSERT_EQ(WaitGame(pid, 30), 0);

    std::vector<WireMessage> sent;
    std::string problem;
    ASSERT_TRUE(ParseWire(peer.Received(), sent, problem)) << problem;
    EXPECT_GE(CountType(sent, 29), 1) << "the token, asked for by the peer";
    bool chatSent = false;
    for (const WireMessage& m : sent) chatSent = chatSent || (m.type == 21 && m.payload == std::vector<uint8_t>{'h', 'i'});
    EXPECT_TRUE(chatSent);
    // The peer's circle stands in the bottom-right cell of the last frame.
    const IndexedImage last = dir.Frame(dir.FrameCount());
    const std::vector<uint8_t> board = dir.Read("dapsel.raw");
    ASSERT_EQ(last.pixels.size(), board.size());
    int changed = 0;
    for (int y = 144; y < 200; ++y)
        for (int x = 202; x < 302; ++x) changed += last.pixels[y * 320 + x] != board[y * 320 + x];
    EXPECT_GT(changed, 200);
}

// What the shim counted in the program's passes: "0\n" when they took nothing.
std::string AllocationsCounted(const GameDir& dir) {
    const std::vector<uint8_t> report = dir.Read("allocations.txt");
    return std::string(report.begin(), report.end());
}

TEST(Allocations, PassesWithMarksChatAndTrafficOnATcpCableTakeNothingFromTheHeap) {
    GameDir dir;
    TcpPeer peer;
    PlayMarksChatAndTraffic(dir, peer);
    if (HasFatalFailure()) return;
    EXPECT_EQ(AllocationsCounted(dir), "0\n");
}

// The same game recorded, then the recording replayed headless in a directory of its own: neither the
// recorder writing as the game goes nor the replay answering from the recording takes from the heap.
TEST(Allocations, PassesRecordingAGameAndReplayingItTakeNothingFromTheHeap) {
    GameDir dir;
    TcpPeer peer;
    const std::string recording = dir.File("game.rec");
    PlayMarksChatAndTraffic(dir, peer, {"KELMO_RECORD=" + recording});
    if (HasFatalFailure()) return;
    EXPECT_EQ(AllocationsCounted(dir), "0\n") << "recording";

    // The recording holds the whole game, the peer's traffic with it, so its replay covers them all.
    const std::vector<uint8_t> bytes = ReadWholeFile(recording);
    RecordingSummary summary;
    char problem[200] = "";
    ASSERT_TRUE(RecordingCheck(bytes.data(), bytes.size(), summary, problem, sizeof problem)) << problem;
    EXPECT_TRUE(summary.ended);
    EXPECT_EQ(summary.exitCode, 0);
    EXPECT_EQ(summary.frames, static_cast<uint32_t>(dir.FrameCount()));
    RecordingCursor cursor;
    ASSERT_TRUE(CursorStart(cursor, bytes.data(), bytes.size(), problem, sizeof problem)) << problem;
    size_t received = 0;
    Record r;
    while (CursorNext(cursor, r, problem, sizeof problem) == ReadOutcome::Record)
        received += r.kind == RecordKind::Received;
    EXPECT_GE(received, SettlingBytes().size() + PeerTraffic().size());

    GameDir replay;
    const RunResult result = RunGame(replay, {"KELMO_VIDEO=none", "KELMO_REPLAY=" + recording,
                                              "KELMO_FRAMES=" + replay.FramesDir(),
                                              std::string("LD_PRELOAD=") + KELMO_COUNT_SHIM,
                                              "KELMO_COUNT_ALLOCATIONS_TO=" + replay.File("allocations.txt")});
    ASSERT_EQ(result.exitCode, 0) << result.errorText;
    EXPECT_EQ(replay.FrameCount(), dir.FrameCount());
    EXPECT_EQ(AllocationsCounted(replay), "0\n") << "replaying";
}

// The computer player's passes too: it looks at the game, moves the pointer, clicks and types
// from the program's own records, so a game against it takes nothing from the heap either.
TEST(Allocations, PassesOfTheComputerPlayerMovingAndChattingTakeNothingFromTheHeap) {
    GameDir dir;
    TcpPeer peer;
    const int pid = StartGame(dir,
                              {"KELMO_VIDEO=none", "KELMO_INPUT=computer:perfect", "KELMO_FRAMES=" + dir.FramesDir(),
                               "KELMO_COM1=" + peer.Setting(), std::string("LD_PRELOAD=") + KELMO_COUNT_SHIM,
                               "KELMO_COUNT_ALLOCATIONS_TO=" + dir.File("allocations.txt")},
                              dir.File("stderr.txt"));
    ASSERT_TRUE(peer.Accept(20));
    // The lowest token: the computer is player 1 and opens.
    peer.Send(SettlingBytes());
    // The peer answers each move of the computer in the first free cell, so the computer moves again.
    uint8_t cells[9] = {};
    for (int reply = 0; reply < 2; ++reply) {
        ASSERT_TRUE(WaitUntil([&] { return Count(peer, 26) >= reply + 1; })) << "move " << reply + 1;
        std::vector<WireMessage> sent;
        std::string problem;
        ParseWire(peer.Received(), sent, problem);
        for (const WireMessage& m : sent)
            if (m.type == 26) cells[(m.payload[0] - 32) * 3 + (m.payload[1] - 32)] = 1;
        int free = 0;
        while (cells[free] != 0) ++free;
        cells[free] = 2;
        peer.Send({26, static_cast<uint8_t>(32 + free / 3), static_cast<uint8_t>(32 + free % 3), 34, 13, 25});
    }
    EXPECT_TRUE(WaitUntil([&] { return Count(peer, 26) >= 3; })) << "the third move";
    EXPECT_TRUE(WaitUntil([&] { return Count(peer, 21) >= 1; })) << "the greeting";
    kill(pid, SIGTERM);
    ASSERT_EQ(WaitGame(pid, 30), 0);

    const std::vector<uint8_t> report = dir.Read("allocations.txt");
    ASSERT_FALSE(report.empty());
    EXPECT_EQ(std::string(report.begin(), report.end()), "0\n");
}

}  // namespace
#endif
