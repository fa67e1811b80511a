// Frame files are written in the line's pauses, not in the pass that shows the frames: each frame
// shown gets its numbered file, in order and as it was shown, by the next pause or on the way out.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "platform/platform.h"
#include "platform/screen/screen.h"
#include "platform/start/host_config.h"
#include "platform/testing.h"

namespace {

// A frame and the colours it was shown in, as its file must hold them.
struct Shown {
    std::vector<uint8_t> pixels;
    std::vector<uint8_t> palette;  // 8-bit, as a frame file stores them
};

// The frame files of a directory in the order of their numbers; the numbers go on from one test to
// the next in this process, so the first is whatever came before plus one.
std::vector<std::filesystem::path> FramePaths(const std::string& dir) {
    std::vector<std::filesystem::path> paths;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) paths.push_back(entry.path());
    std::sort(paths.begin(), paths.end());
    return paths;
}

// Frame n of a sequence in which every frame differs, its colours changed every third one: the
// colour registers set, and what its file must hold.
Shown Frame(int n) {
    Shown shown;
    shown.pixels.resize(64000);
    for (size_t i = 0; i < shown.pixels.size(); ++i) shown.pixels[i] = static_cast<uint8_t>(i / 320 + i % 320 * n);
    const uint8_t tint = static_cast<uint8_t>(n / 3 % 64);
    for (int c = 0; c < 256; ++c) {
        const uint8_t rgb[3] = {static_cast<uint8_t>(c % 64), tint, static_cast<uint8_t>(63 - c % 64)};
        WriteColourRegister(static_cast<uint8_t>(c), rgb[0], rgb[1], rgb[2]);
        for (uint8_t v : rgb) shown.palette.push_back(static_cast<uint8_t>((v << 2) | (v >> 4)));
    }
    return shown;
}

Shown Show(int n) {
    Shown shown = Frame(n);
    ShowFrame(shown.pixels.data());
    return shown;
}

class FrameFiles : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/kelmo-frame-files-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        hostConfig = HostConfig{};
        hostConfig.framesDir = dir.c_str();
        displayBinding = VideoBinding::None;
        SkipDelaysForTests(false);
        VideoBiosSetMode(0x13);
    }

    void TearDown() override {
        VideoBiosSetMode(3);
        hostConfig.framesDir = nullptr;
        SkipDelaysForTests(true);
        std::filesystem::remove_all(dir);
    }

    // The directory holds these frames' files, numbered on without a gap, each as it was shown.
    void ExpectFiles(const std::vector<Shown>& shown, const std::string& what = "") const {
        const std::vector<std::filesystem::path> paths = FramePaths(dir);
        ASSERT_EQ(paths.size(), shown.size()) << what;
        for (size_t n = 0; n < shown.size(); ++n) {
            IndexedImage file;
            ASSERT_TRUE(ReadIndexedPng(paths[n], file)) << what << paths[n];
            EXPECT_TRUE(file.pixels == shown[n].pixels) << what << paths[n];
            EXPECT_TRUE(file.palette == shown[n].palette) << what << paths[n];
            if (n > 0) {
                EXPECT_EQ(std::stoi(paths[n].stem()), std::stoi(paths[n - 1].stem()) + 1) << what << paths[n];
            }
        }
    }

    std::string dir;
};

// A growing mark's eight frames and the pass's own come without a pause: nothing is written
// until the line's pause, which writes them all.
TEST_F(FrameFiles, AreWrittenInTheLinesPauseNotInThePass) {
    std::vector<Shown> shown;
    for (int n = 1; n <= 9; ++n) shown.push_back(Show(n));
    EXPECT_EQ(FramePaths(dir).size(), 0u);
    // Long enough for all nine, also under a sanitizer.
    Delay(300);
    ExpectFiles(shown);
}

// More frames between two pauses than wait for one, and frames left waiting when the display closes.
TEST_F(FrameFiles, EveryFrameShownGetsItsFileInOrder) {
    std::vector<Shown> shown;
    for (int n = 1; n <= 40; ++n) shown.push_back(Show(n));
    Delay(1);
    for (int n = 41; n <= 45; ++n) shown.push_back(Show(n));
    VideoBiosSetMode(3);
    ExpectFiles(shown);
}

// Frames still waiting when the program ends by its regular shutdown or stops on an error.
TEST_F(FrameFiles, WaitingFramesAreWrittenOnEveryWayOut) {
    struct Case {
        const char* name;
        void (*leave)();
        int code;
    } cases[] = {
        {"EndProgram", [] { EndProgram(0); }, 0},
        {"StopWithError", [] { StopWithError(2, "a file", "missing"); }, 2},
    };
    for (const Case& c : cases) {
        EXPECT_EXIT(
            {
                for (int n = 1; n <= 4; ++n) Show(n);
                c.leave();
            },
            ::testing::ExitedWithCode(c.code), "")
            << c.name;
        std::vector<Shown> shown;
        for (int n = 1; n <= 4; ++n) shown.push_back(Frame(n));
        ExpectFiles(shown, std::string(c.name) + ": ");
        for (const auto& path : FramePaths(dir)) std::filesystem::remove(path);
    }
}

}  // namespace
