// A disk that fills under KELMO_FRAMES costs frame files, never the game: the program says so
// once, leaves no partial file, plays on (a move still reaches the peer), writes frames again
// once there is room, says so once, and the files stay numbered without gaps.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "cable.h"
#include "e2e_support.h"
#include "fault_support.h"

namespace {

// Two ways to run out of room without a full disk of the machine's own.
enum class Room {
    FileSizeLimit,    // RLIMIT_FSIZE below a frame: every write fails with EFBIG and raises SIGXFSZ
    SmallFilesystem,  // a 64 kB tmpfs in a mount namespace of the test's own: ENOSPC, as on a real disk
};

const char* RoomName(Room room) {
    return room == Room::FileSizeLimit ? "FileSizeLimit" : "SmallFilesystem";
}

void PrintTo(Room room, std::ostream* os) {
    *os << RoomName(room);
}

// The numbers of the frame files a directory holds, in order, and whether anything else is there.
std::vector<int> FrameNumbers(const std::string& dir, std::vector<std::string>& others) {
    std::vector<int> numbers;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            const std::string name = e->d_name;
            if (name == "." || name == "..") continue;
            if (name.size() == 10 && name.compare(6, 4, ".png") == 0 &&
                std::all_of(name.begin(), name.begin() + 6, ::isdigit))
                numbers.push_back(std::stoi(name.substr(0, 6)));
            else
                others.push_back(name);
        }
        closedir(d);
    }
    std::sort(numbers.begin(), numbers.end());
    return numbers;
}

size_t Occurrences(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// Takes the small filesystem away again, before the scratch directory that holds it goes.
struct Unmount {
    std::string path;
    ~Unmount() {
        if (!path.empty()) umount2(path.c_str(), MNT_DETACH);
    }
};

class FullDiskUnderTheFrames : public ::testing::TestWithParam<Room> {};

TEST_P(FullDiskUnderTheFrames, CostsFrameFilesNotTheGame) {
    const Room room = GetParam();
    Player player;
    TcpPeer peer;
    const std::string frames = player.dir.File("small");
    ASSERT_EQ(mkdir(frames.c_str(), 0755), 0);
    Unmount unmount;

    rlimit before{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
    if (room == Room::SmallFilesystem) {
        // Private to this test process and its children, so nothing outlives it.
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("tmpfs", frames.c_str(), "tmpfs", 0, "size=64k") != 0)
            GTEST_SKIP() << "no small filesystem here (a tmpfs in a mount namespace needs root): "
                         << std::strerror(errno);
        unmount.path = frames;
    } else {
        // Lowered around the start alone, so only the program inherits it. SIGXFSZ is left
        // at its default, so the program's own handling is what keeps it alive.
        rlimit small = before;
        small.rlim_cur = 512;  // below the PNG header and palette of any frame
        signal(SIGXFSZ, SIG_DFL);
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    }
    std::vector<std::string> environment = {"KELMO_FRAMES=" + frames};
#ifdef KELMO_COUNT_SHIM
    // Counted from the first frame file on: the frames not written, and the lines saying so, take nothing either.
    environment.push_back(std::string("LD_PRELOAD=") + KELMO_COUNT_SHIM);
    environment.push_back("KELMO_COUNT_ALLOCATIONS_TO=" + player.dir.File("allocations.txt"));
#endif
    player.Start(peer.Setting(), environment);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &before), 0);
    ASSERT_TRUE(peer.Accept(20));
    peer.Send(SettlingBytes());
    std::vector<WireMessage> messages;
    std::string problem;
    ParseWire(peer.Received(), messages, problem);
    const int pointersAtSettling = CountType(messages, 20);

    const std::string errorFile = player.dir.File("stderr1.txt");
    auto errorText = [&] {
        const std::vector<uint8_t> text = ReadWholeFile(errorFile);
        return std::string(text.begin(), text.end());
    };
    const std::string stopped = "no frame files until there is room, the game goes on";
    const std::string resumed = "frame files written again";
    ASSERT_TRUE(WaitUntil([&] { return errorText().find(stopped) != std::string::npos; }, 30)) << errorText();
    const int writtenBeforeFull = CountFrameFiles(frames);
    if (room == Room::FileSizeLimit) {
        EXPECT_EQ(writtenBeforeFull, 0);
    } else {
        EXPECT_GT(writtenBeforeFull, 0);
    }

    // The game goes on without its record: a few passes after the peer's token the roles have
    // settled, and a click's move reaches the peer.
    ASSERT_TRUE(WaitUntil([&] {
        ParseWire(peer.Received(), messages, problem);
        return CountType(messages, 20) >= pointersAtSettling + 3;
    })) << problem;
    player.Say(CellPoint(1, 1), 1);
    player.Say(CellPoint(1, 1), 0);
    ASSERT_TRUE(WaitUntil([&] {
        ParseWire(peer.Received(), messages, problem);
        return CountType(messages, 26) >= 1;
    })) << problem;
    EXPECT_EQ(CountFrameFiles(frames), writtenBeforeFull);

    // Room again: the limit lifted, or the filesystem grown.
    if (room == Room::FileSizeLimit) {
        ASSERT_EQ(prlimit(player.pid, RLIMIT_FSIZE, &before, nullptr), 0) << std::strerror(errno);
    } else {
        ASSERT_EQ(mount(nullptr, frames.c_str(), nullptr, MS_REMOUNT, "size=8m"), 0) << std::strerror(errno);
    }
    ASSERT_TRUE(WaitUntil([&] { return CountFrameFiles(frames) >= writtenBeforeFull + 3; })) << errorText();
    EXPECT_EQ(player.Quit(), 0) << errorText();

    const std::string text = errorText();
    EXPECT_EQ(Occurrences(text, stopped), 1u) << text;
    EXPECT_EQ(Occurrences(text, resumed), 1u) << text;
    // The first frame written again takes the number after the last one written before.
    char first[32];
    std::snprintf(first, sizeof first, "%06d.png: ", writtenBeforeFull + 1);
    EXPECT_NE(text.find(std::string(first) + resumed), std::string::npos) << text;
    EXPECT_EQ(Occurrences(text, "\n"), 2u) << text;

    std::vector<std::string> others;
    const std::vector<int> numbers = FrameNumbers(frames, others);
    EXPECT_TRUE(others.empty()) << "left behind: " << others.front();
    ASSERT_GT(numbers.size(), static_cast<size_t>(writtenBeforeFull));
    for (size_t i = 0; i < numbers.size(); ++i) EXPECT_EQ(numbers[i], static_cast<int>(i) + 1);
    const IndexedImage last = ReadFrameFile(frames, numbers.back());
    EXPECT_EQ(last.width, 320);
    EXPECT_EQ(last.height, 200);
#ifdef KELMO_COUNT_SHIM
    const std::vector<uint8_t> allocations = ReadWholeFile(player.dir.File("allocations.txt"));
    EXPECT_EQ(std::string(allocations.begin(), allocations.end()), "0\n") << "heap allocations after the first frame";
#endif

    // "...; 42 frames shown were not written": the count for the figure.
    const size_t notWritten = text.find(" frames shown were not written");
    ASSERT_NE(notWritten, std::string::npos) << text;
    const size_t count = text.rfind(' ', notWritten - 1);
    ReportFigure(std::string("full_disk_") + RoomName(room),
                 std::to_string(writtenBeforeFull) + " frames written before the disk was full, " +
                     text.substr(count + 1, notWritten - count - 1) + " not written, a move sent meanwhile, " +
                     std::to_string(numbers.size() - writtenBeforeFull) +
                     " written after there was room, numbered on without a gap; no partial file left");
}

INSTANTIATE_TEST_SUITE_P(Ways, FullDiskUnderTheFrames, ::testing::Values(Room::FileSizeLimit, Room::SmallFilesystem),
                         [](const ::testing::TestParamInfo<Room>& info) { return RoomName(info.param); });

}  // namespace
