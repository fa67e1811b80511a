// A DOSBox peer that reports its modem lines over and over: the nullmodem forms take
// each FF xx pair in the time of a character on the line, as they take data bytes, so a
// flood of them keeps the reader no busier than a line at that rate, and the game keeps
// its pace, goes on sending and ends when told.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cable.h"
#include "fault_support.h"
#include "line_peer.h"

namespace {

using Clock = std::chrono::steady_clock;

// Pairs that report RTS on and DTR off, as DOSBox does when its lines change.
std::vector<uint8_t> LineReports(size_t pairs) {
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i < pairs; ++i) bytes.insert(bytes.end(), {0xFF, 0x01});
    return bytes;
}

// The CPU ticks each thread of a process has used, by thread id.
std::vector<std::pair<int, long>> ThreadTicks(int pid) {
    std::vector<std::pair<int, long>> ticks;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* dir = opendir(tasks.c_str());
    if (!dir) return ticks;
    while (const dirent* entry = readdir(dir)) {
        const int tid = std::atoi(entry->d_name);
        if (tid <= 0) continue;
        std::ifstream in(tasks + "/" + entry->d_name + "/stat");
        std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const size_t close = all.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream fields(all.substr(close + 2));
        std::string field;
        long used = 0;
        // After the name: state is field 3; utime and stime are fields 14 and 15.
        for (int i = 3; i <= 15 && fields >> field; ++i)
            if (i >= 14) used += std::strtol(field.c_str(), nullptr, 10);
        ticks.emplace_back(tid, used);
    }
    closedir(dir);
    return ticks;
}

// The most any one thread used between two readings.
long BusiestThread(const std::vector<std::pair<int, long>>& before, const std::vector<std::pair<int, long>>& after) {
    long most = 0;
    for (const auto& [tid, used] : after) {
        long earlier = 0;
        for (const auto& [t, u] : before)
            if (t == tid) earlier = u;
        most = std::max(most, used - earlier);
    }
    return most;
}

TEST(LineReportsFlood, LineReportsAsFastAsTheSocketTakesCostNoCoreAndTheGameKeepsItsPace) {
    TcpPeer peer;
    Player player;
    player.Start("nullmodem:" + peer.Setting().substr(std::string("tcp:").size()));
    ASSERT_TRUE(peer.Accept(10));
    player.Say({40, 140}, 0);
    ASSERT_TRUE(WaitUntil([&] { return player.FrameCount() >= 10; }));

    // Nothing but reports, as fast as the socket takes them: data bytes among them would be
    // paced, and would hide reports taken for nothing.
    const std::vector<uint8_t> pattern = LineReports(2048);
    const auto threadsBefore = ThreadTicks(player.pid);
    const long ticksBefore = CpuTicks(player.pid);
    const int framesBefore = player.FrameCount();
    const size_t heardBefore = peer.Received().size();
    const auto start = Clock::now();
    const size_t taken = peer.Flood(pattern, size_t{1} << 31, 4000);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const long busiest = BusiestThread(threadsBefore, ThreadTicks(player.pid));
    const long ticks = CpuTicks(player.pid) - ticksBefore;
    const int frames = player.FrameCount() - framesBefore;
    const size_t heard = peer.Received().size() - heardBefore;

    const double ticksPerSecond = static_cast<double>(sysconf(_SC_CLK_TCK));
    const double busiestShare = busiest / ticksPerSecond / seconds;
    EXPECT_LT(busiestShare, 0.2) << "a thread of the program spun on the reports";
    EXPECT_GE(frames, static_cast<int>(seconds * 3)) << "the game lost its pace";
    EXPECT_GE(heard, static_cast<size_t>(seconds * 3) * PointerFrame(0, 0).size()) << "the game stopped sending";
    const auto asked = Clock::now();
    EXPECT_EQ(player.Quit(10), 0);
    const double quitSeconds = std::chrono::duration<double>(Clock::now() - asked).count();
    EXPECT_LT(quitSeconds, 3);
    ReportFigure("nullmodem_line_reports",
                 std::to_string(taken / 1024) + " kB of FF 01 pairs offered in " + std::to_string(seconds).substr(0, 3) +
                     " s; busiest thread " + std::to_string(static_cast<int>(busiestShare * 100)) + "% of a core, process " +
                     std::to_string(ticks) + " CPU ticks; " + std::to_string(frames) + " frames; Esc ended it in " +
                     std::to_string(quitSeconds).substr(0, 4) + " s");
}

class LineReportsPacing : public LineTest {
protected:
    void TearDown() override {
        LineTest::TearDown();
        if (peer >= 0) close(peer);
        if (listener >= 0) close(listener);
    }
    int listener = -1;
    int peer = -1;
};

// At 9600 bit/s a character takes about 1.04 ms: 960 pairs before a data byte hold it back
// a second, as 960 data bytes would.
TEST_F(LineReportsPacing, EachLineReportTakesACharactersTimeBeforeTheNextByte) {
    uint16_t port = 0;
    listener = ListenOnLoopbackPort(port);
    ASSERT_NE(port, 0);
    UseCom1("nullmodem:127.0.0.1:" + std::to_string(port));
    PortPrepare('1');
    OpenLink(LinkSettings{'1', "9600", 'N', '8', '1'});
    peer = AcceptWithin(listener, 10000);
    ASSERT_GE(peer, 0);
    ASSERT_EQ(ReadFrom(peer, 2), (LineBytes{0xFF, 0x03}));

    std::vector<uint8_t> bytes = LineReports(960);
    bytes.push_back('x');
    const auto sent = Clock::now();
    ASSERT_EQ(send(peer, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
    EXPECT_EQ(TakeFromRing(1), (LineBytes{'x'}));
    const double seconds = std::chrono::duration<double>(Clock::now() - sent).count();
    EXPECT_GE(seconds, 0.95) << "the reports took no line time";
}

}  // namespace
