// A private X server with a window manager, so a test can drive the program's
// real window with xdotool and look at what it draws.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

// In a fixture's SetUp: skips the test, naming what to install, when a tool of the X session is missing.
#define SKIP_WITHOUT_X_TOOLS()                                                                          \
    do {                                                                                                \
        const std::string missingXTools = XDisplay::MissingTools();                                    \
        if (!missingXTools.empty())                                                                     \
            GTEST_SKIP() << "not installed: " << missingXTools << " (scripts/setup-deps --tests)";     \
    } while (false)

struct Screenshot {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> rgb;  // 0xRRGGBB, row after row
    uint32_t At(int x, int y) const { return rgb[static_cast<size_t>(y) * width + x]; }
};

// Reads an image as xwd writes it (ZPixmap, 24 or 32 bits a pixel); false if it is not one.
bool ParseXwd(const std::vector<uint8_t>& bytes, Screenshot& shot);

class XDisplay {
public:
    // The tools a session needs that are not on PATH, separated by spaces; empty when all are.
    static std::string MissingTools();

    // Starts Xvfb on a free display of this size, then openbox; DISPLAY points at it until the end.
    bool Start(const std::string& scratchDir, int width, int height, std::string& problem);
    ~XDisplay();

    // Runs a shell command against this display, killed after timeoutSeconds; its exit code.
    int Run(const std::string& command, std::string* output = nullptr, int timeoutSeconds = 10);

    // The program's windows (class kelmo) whose titles match an extended regular expression, one id a
    // line, waiting up to seconds for one; empty when none. The titles are UTF-8, which xdotool's --name
    // does not read.
    std::string GameWindows(const std::string& titlePattern, int seconds = 0, bool onlyVisible = false);

    // What the window shows now; an empty shot if xwd failed.
    Screenshot Shot(const std::string& window);

    // Starts a program on this display without waiting, its remembered settings in the scratch directory
    // (XDG_CONFIG_HOME); its process id.
    int Spawn(const std::vector<std::string>& argv);

private:
    int serverPid = -1;
    int managerPid = -1;
    std::vector<int> spawned;
    std::string oldDisplay;
    bool hadDisplay = false;
    bool displaySet = false;
    std::string configHome;  // the scratch directory's settings home, for what Spawn starts
};
