// A TCP peer that sends far faster than a 9600 bit/s line: garbage and good frames mixed,
// a megabyte as fast as the socket takes it, or nothing but requests or moves. The
// program draws on, stays in its memory, acts on everything it took, and still ends
// when told to.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <random>
#include <thread>

#include "cable.h"
#include "fault_support.h"

namespace {

using Bytes = std::vector<uint8_t>;

void Append(Bytes& to, const Bytes& what) {
    to.insert(to.end(), what.begin(), what.end());
}

// Random bytes of every value between good frames of every kind.
Bytes Mixture(std::mt19937& pick, size_t size) {
    Bytes stream;
    for (int n = 0; stream.size() < size; ++n) {
        const int garbage = 10 + static_cast<int>(pick() % 30);
        for (int i = 0; i < garbage; ++i) stream.push_back(static_cast<uint8_t>(pick()));
        switch (n % 4) {
            case 0: Append(stream, PointerFrame(static_cast<int>(pick() % 320), static_cast<int>(pick() % 200))); break;
            case 1: Append(stream, {26, static_cast<uint8_t>(32 + pick() % 3), static_cast<uint8_t>(32 + pick() % 3), 34, 13}); break;
            case 2: Append(stream, ChatFrame("flood " + std::to_string(n))); break;
            case 3: stream.push_back(28); break;
        }
    }
    return stream;
}

std::vector<WireMessage> Parsed(const Bytes& wire) {
    std::vector<WireMessage> m;
    std::string problem;
    EXPECT_TRUE(ParseWire(wire, m, problem)) << problem;
    return m;
}

struct Flooded {
    TcpPeer peer;
    Player player;
    void Start() {
        player.Start(peer.Setting());
        ASSERT_TRUE(peer.Accept(10));
        player.Say({40, 140}, 0);
        ASSERT_TRUE(WaitUntil([&] { return player.FrameCount() >= 10; }));
    }
};

TEST(TcpFlood, FarFasterThanTheLineDrawsOnInBoundedMemoryAndLosesNothingHeld) {
    Flooded f;
    f.Start();
    const long memoryBefore = ResidentKilobytes(f.player.pid);

    // 8 kB in one go, ending in a chat line: the socket takes it at once; the program
    // takes it at the line's pace and must act on every good message in it.
    std::mt19937 pick(11);
    Bytes stream = Mixture(pick, 8000);
    Append(stream, ChatFrame("the flood is over"));
    Append(stream, PointerFrame(100, 100));
    const auto sent = std::chrono::steady_clock::now();
    f.peer.Send(stream);
    const double sendSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count();
    int fewestFramesASecond = 1000;
    bool over = false;
    for (int second = 0; second < 40 && !over; ++second) {
        const int before = f.player.FrameCount();
        std::this_thread::sleep_for(std::chrono::seconds(1));
        fewestFramesASecond = std::min(fewestFramesASecond, f.player.FrameCount() - before);
        over = ShowsTextInEitherColour(f.player.Latest(), 0, "the flood is over");
    }
    EXPECT_TRUE(over) << "the last line never arrived";
    EXPECT_GE(fewestFramesASecond, 3);
    std::this_thread::sleep_for(std::chrono::milliseconds(700));

    const std::vector<WireMessage> own = Parsed(f.peer.Received());
    EXPECT_EQ(CountType(own, 26), 0);
    const Heard heard = Hear(stream);
    const int placed =
        static_cast<int>(std::lround((f.player.FrameCount() - CountType(own, 20)) / 8.0));
    EXPECT_EQ(placed, heard.moves);
    EXPECT_GE(CountType(own, 29), heard.requests);
    EXPECT_LE(CountType(own, 29), heard.requests + 2);
    const long memoryAfterMixture = ResidentKilobytes(f.player.pid);

    // A megabyte offered as fast as the socket takes it: the rest stays with the sender.
    const Bytes pattern = Mixture(pick, 65536);
    const int framesBefore = f.player.FrameCount();
    const auto floodStart = std::chrono::steady_clock::now();
    const size_t taken = f.peer.Flood(pattern, 1 << 20, 2000);
    const double floodSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - floodStart).count();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const int framesDuring = f.player.FrameCount() - framesBefore;
    EXPECT_GE(framesDuring, 8) << "in about 3 s";
    const long memoryAfter = ResidentKilobytes(f.player.pid);
    EXPECT_LT(memoryAfter - memoryBefore, 2048) << memoryBefore << " kB before, " << memoryAfter << " kB after";

    kill(f.player.pid, SIGTERM);
    EXPECT_EQ(WaitGame(f.player.pid, 10), 0);
    f.player.pid = -1;

    char rate[64];
    std::snprintf(rate, sizeof rate, "%.0f", stream.size() * 8 / sendSeconds / 1e6);
    char floodRate[64];
    std::snprintf(floodRate, sizeof floodRate, "%.1f", taken * 8 / floodSeconds / 1e6);
    ReportFigure("tcp_flood",
                 std::to_string(stream.size()) + " bytes of garbage and frames sent at " + rate + " Mbit/s: " +
                     std::to_string(heard.moves) + " moves held, " + std::to_string(placed) + " placed; " +
                     std::to_string(heard.requests) + " requests held, " + std::to_string(CountType(own, 29)) +
                     " answered; the last chat line " + (over ? "shown" : "lost") + "; at least " +
                     std::to_string(fewestFramesASecond) + " frames a second; then 1 MB offered, the socket took " +
                     std::to_string(taken / 1024) + " kB at " + floodRate + " Mbit/s; memory " +
                     std::to_string(memoryBefore) + " kB before, " + std::to_string(memoryAfterMixture) +
                     " kB after the mixture, " + std::to_string(memoryAfter) + " kB after the megabyte");
}

class TcpFloodOfOneKind : public ::testing::TestWithParam<int> {};

TEST_P(TcpFloodOfOneKind, StillLetsEveryPassEndSoThePointerGoesOutAndASignalIsHeard) {
    Flooded f;
    f.Start();
    const Bytes pattern = GetParam() == 28 ? Bytes{28} : Bytes{26, 33, 33, 34, 13};
    const size_t passesBefore = CountType(Parsed(f.peer.Received()), 20);
    std::thread flood([&] { f.peer.Flood(pattern, 1 << 20, 5000); });
    std::this_thread::sleep_for(std::chrono::milliseconds(4500));
    // Each pass sends one pointer message: passes go on although the drain never runs dry.
    const size_t passes = CountType(Parsed(f.peer.Received()), 20) - passesBefore;
    EXPECT_GE(passes, 2u);
    kill(f.player.pid, SIGTERM);
    const auto asked = std::chrono::steady_clock::now();
    EXPECT_EQ(WaitGame(f.player.pid, 10), 0);
    const double quitSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count();
    f.player.pid = -1;
    flood.join();
    ReportFigure(GetParam() == 28 ? "request_flood" : "move_flood",
                 std::to_string(passes) + " passes in 4.5 s; ended " + std::to_string(quitSeconds).substr(0, 4) +
                     " s after SIGTERM");
}

INSTANTIATE_TEST_SUITE_P(Kinds, TcpFloodOfOneKind, ::testing::Values(28, 26),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::string(info.param == 28 ? "Requests" : "Moves");
                         });

}  // namespace
