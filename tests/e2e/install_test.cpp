// The program as `cmake --install` puts it, under a prefix and a DESTDIR it was not built for: every
// file the install lists is there, and the installed program, started from an empty home and a
// directory without "kelmo.ini", finds the pictures installed beside it and plays as the build's does.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "loopback.h"

namespace {

constexpr const char* kPrefix = "/opt/kelmo-moved";
// A few passes with the pointer moving and a click on a cell (the cable has nobody at the far end), then Esc.
constexpr const char* kInput = "0 0 0\n100 60 0\n160 100 1\n160 100 0\n200 150 0 27\n";

std::string Text(const std::vector<uint8_t>& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) lines.push_back(line);
    return lines;
}

// The program of that name on this test's PATH, or empty.
std::string OnPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path ? path : "/usr/bin:/bin");
    for (std::string dir; std::getline(dirs, dir, ':');)
        if (!dir.empty() && access((dir + "/" + name).c_str(), X_OK) == 0) return dir + "/" + name;
    return "";
}

// The install prefix the build was configured with, from its cache.
std::string ConfiguredPrefix() {
    std::ifstream cache(std::string(KELMO_BUILD_DIR) + "/CMakeCache.txt");
    const std::string key = "CMAKE_INSTALL_PREFIX:PATH=";
    for (std::string line; std::getline(cache, line);)
        if (line.rfind(key, 0) == 0) return line.substr(key.size());
    return "";
}

struct Outcome {
    int exitCode;
    std::string errorText;
    std::vector<IndexedImage> frames;
};

// A scratch area with the program installed into a DESTDIR of its own, under a prefix it was not built for.
class Installed : public ::testing::Test {
protected:
    void SetUp() override {
        root = scratch.File("root");
        const std::string cmake = OnPath("cmake");
        ASSERT_FALSE(cmake.empty()) << "no cmake on PATH";
        const int pid = StartProgram(scratch.path, {cmake, "--install", KELMO_BUILD_DIR, "--prefix", kPrefix},
                                     {"PATH=/usr/bin:/bin", "DESTDIR=" + root}, scratch.File("install.txt"),
                                     scratch.File("install.txt"));
        ASSERT_EQ(WaitGame(pid, 120), 0) << Text(scratch.Read("install.txt"));
        // The paths as installed, without the DESTDIR.
        manifest = Lines(Text(ReadWholeFile(std::string(KELMO_BUILD_DIR) + "/install_manifest.txt")));
        for (const std::string& path : manifest)
            if (path.size() > 6 && path.compare(path.size() - 6, 6, "/kelmo") == 0) binary = root + path;
        ASSERT_FALSE(binary.empty()) << "the install lists no program";
    }

    // The program run headless from the directory `where`, with the scripted input, writing its frames
    // into a new directory, and listening on a loopback port nobody dials.
    Outcome Play(const std::string& program, const std::string& where, const std::vector<std::string>& extra) {
        const std::string frames = scratch.File("frames" + std::to_string(++runs));
        EXPECT_EQ(mkdir(frames.c_str(), 0755), 0);
        const uint16_t port = FreeLoopbackPort();
        EXPECT_NE(port, 0);
        std::vector<std::string> env = {"PATH=/usr/bin:/bin", "KELMO_VIDEO=none", "KELMO_INPUT=" + scratch.File("input.txt"),
                                        "KELMO_FRAMES=" + frames,
                                        "KELMO_COM1=tcp-listen:127.0.0.1:" + std::to_string(port)};
        env.insert(env.end(), extra.begin(), extra.end());
        scratch.Write("input.txt", kInput);
        const int pid = StartProgram(where, {program}, env, scratch.File("out.txt"), scratch.File("err.txt"));
        Outcome run{WaitGame(pid, 30), Text(scratch.Read("err.txt")), {}};
        for (int i = 1; i <= CountFrameFiles(frames); ++i) run.frames.push_back(ReadFrameFile(frames, i));
        return run;
    }

    // The build's own program in a directory holding the game's files, with this board picture.
    Outcome Reference(const std::vector<uint8_t>& board) {
        GameDir dir;
        dir.Write("dapsel.raw", Text(board));
        Outcome run = Play(KELMO_BINARY, dir.path, {"HOME=" + dir.path});
        EXPECT_EQ(run.exitCode, 0) << run.errorText;
        EXPECT_FALSE(run.frames.empty());
        return run;
    }

    static void ExpectSameFrames(const Outcome& got, const Outcome& want) {
        ASSERT_EQ(got.frames.size(), want.frames.size());
        for (size_t i = 0; i < got.frames.size(); ++i) {
            SCOPED_TRACE("frame " + std::to_string(i + 1));
            EXPECT_EQ(got.frames[i].width, 320);
            EXPECT_EQ(got.frames[i].height, 200);
            EXPECT_TRUE(got.frames[i].pixels == want.frames[i].pixels);
            EXPECT_TRUE(got.frames[i].palette == want.frames[i].palette);
        }
    }

    // An empty directory in the scratch area.
    std::string EmptyDir(const std::string& name) {
        const std::string path = scratch.File(name);
        EXPECT_EQ(mkdir(path.c_str(), 0755), 0) << path;
        return path;
    }

    GameDir scratch;
    std::string root;                   // the DESTDIR
    std::vector<std::string> manifest;  // install_manifest.txt, a path a line
    std::string binary;                 // the installed program, under root
    int runs = 0;                       // programs run so far, for their frame directories
};

// One install serves every check: it takes the longest.
TEST_F(Installed, EveryListedFileIsThereAndTheProgramPlaysFromThePicturesBesideIt) {
    ASSERT_FALSE(manifest.empty());
    for (const std::string& path : manifest) {
        SCOPED_TRACE(path);
        EXPECT_EQ(path.rfind(std::string(kPrefix) + "/", 0), 0u) << "outside the prefix";
        struct stat st;
        EXPECT_EQ(lstat((root + path).c_str(), &st), 0);
    }
    struct stat st;
    ASSERT_EQ(stat(binary.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0111, 0111u);

    // From an empty home and a directory without "kelmo.ini": the player's directory is made.
    const std::string home = EmptyDir("home"), work = EmptyDir("work");
    const std::string players = home + "/.local/share/kelmo";
    const std::vector<uint8_t> board = ReadWholeFile(std::string(KELMO_RUN_DIR) + "/dapsel.raw");
    ASSERT_EQ(board.size(), 64000u);
    const Outcome first = Play(binary, work, {"HOME=" + home});
    ASSERT_EQ(first.exitCode, 0) << first.errorText;
    EXPECT_EQ(Text(ReadWholeFile(players + "/kelmo.ini")), "COM1\r\n");
    EXPECT_NE(access((work + "/kelmo.ini").c_str(), F_OK), 0) << "nothing lands in the working directory";
    const Outcome asBuilt = Reference(board);
    ExpectSameFrames(first, asBuilt);

    // The player's own board replaces the installed one.
    std::vector<uint8_t> own = board;
    for (size_t i = 0; i < own.size(); i += 5) own[i] = static_cast<uint8_t>(own[i] ^ 0x0F);
    std::ofstream(players + "/dapsel.raw", std::ios::binary) << Text(own);
    const Outcome second = Play(binary, work, {"HOME=" + home});
    ASSERT_EQ(second.exitCode, 0) << second.errorText;
    ExpectSameFrames(second, Reference(own));
    ASSERT_FALSE(second.frames.empty());
    EXPECT_FALSE(second.frames[0].pixels == asBuilt.frames[0].pixels) << "the player's board did not show";

    // A picture missing from the install is reported with every place it was looked for.
    const std::string builtFor = ConfiguredPrefix() + "/share/kelmo/rond.raw";
    if (access(builtFor.c_str(), F_OK) == 0) GTEST_SKIP() << builtFor << " is installed on this machine";
    const std::string installed = root + kPrefix + "/share/kelmo/rond.raw";
    ASSERT_EQ(unlink(installed.c_str()), 0);
    const std::string otherHome = EmptyDir("home-missing");
    const Outcome missing = Play(binary, EmptyDir("work-missing"), {"HOME=" + otherHome});
    EXPECT_EQ(missing.exitCode, 2);
    EXPECT_NE(missing.errorText.find(otherHome + "/.local/share/kelmo/rond.raw: file not found, nor "),
              std::string::npos)
        << missing.errorText;
    EXPECT_NE(missing.errorText.find(" nor " + installed), std::string::npos) << missing.errorText;
    EXPECT_NE(missing.errorText.find(" nor " + builtFor), std::string::npos) << missing.errorText;
    EXPECT_TRUE(missing.frames.empty());
}

}  // namespace
