// Running the real program in a scratch directory, and reading its frame files.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct IndexedImage {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> pixels;   // palette indices, row after row
    std::vector<uint8_t> palette;  // 3 bytes an entry
};

struct RunResult {
    int exitCode = -1;       // -1 when it had to be killed
    std::string errorText;   // what it wrote to standard error
};

// A scratch directory holding a copy of the built assets and "kelmo.ini".
struct GameDir {
    GameDir();
    ~GameDir();
    std::string path;
    std::string File(const std::string& name) const;
    void Write(const std::string& name, const std::string& content) const;
    std::vector<uint8_t> Read(const std::string& name) const;
    std::string FramesDir() const;       // created on first use
    int FrameCount() const;
    IndexedImage Frame(int number) const;  // 1-based
};

// Runs the program in dir with only these variables set (plus PATH); gives up after timeoutSeconds.
RunResult RunGame(const GameDir& dir, const std::vector<std::string>& environment, int timeoutSeconds = 30);

// Starts the program without waiting; returns its process id.
int StartGame(const GameDir& dir, const std::vector<std::string>& environment, const std::string& errorFile);

// Waits for a started program; -1 when it had to be killed after timeoutSeconds.
int WaitGame(int pid, int timeoutSeconds);

bool ReadIndexedPng(const std::string& path, IndexedImage& image);

// How many numbered frame files a directory holds.
int CountFrameFiles(const std::string& dir);

// Frame file `number` (1-based) of a directory; empty when it cannot be read.
IndexedImage ReadFrameFile(const std::string& dir, int number);

// One program, headless, with its scripted input on a FIFO and its COM1 on a cable.
struct ScriptedGame {
    GameDir dir;
    int input = -1;
    int pid = -1;
    // Starts the program; the FIFO is opened read-write so the open never waits for it.
    void Start(const std::string& cableSetting);
    // Writes one line of scripted input: the pointer, the buttons, then " b1 b2 ..." bytes.
    void SayLine(int x, int y, int buttons, const std::string& bytes = "");
    ~ScriptedGame();
};

std::vector<uint8_t> ReadWholeFile(const std::string& path);

bool RunningUnderSanitizer();
