// Running the real program in a scratch directory, driving it as a player would, and reading its frame files.
#pragma once
#include <sys/resource.h>
#include <cstdint>
#include <functional>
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

// Starts the program without waiting, with arguments after its name; returns its process id. Like
// StartProgram, it asks no home router and starts no tor (KELMO_ROUTER=off, KELMO_ONION=off) and keeps its
// remembered settings in dir (XDG_CONFIG_HOME=dir/.config-home) unless environment says otherwise; under
// openFiles (soft and hard limits of open files) where given.
int StartGame(const GameDir& dir, const std::vector<std::string>& environment, const std::string& errorFile,
              const std::vector<std::string>& arguments = {}, const rlimit* openFiles = nullptr);

// Starts a program with exactly these arguments (the first is the program) and variables, none kept from the
// test's own but KELMO_ROUTER=off, KELMO_ONION=off and XDG_CONFIG_HOME=where/.config-home (unless given) after
// them, in the directory `where`, its standard
// output and error into those files; its process id.
int StartProgram(const std::string& where, const std::vector<std::string>& arguments,
                 const std::vector<std::string>& environment, const std::string& outputFile,
                 const std::string& errorFile);

// Waits for a started program; -1 when it had to be killed after timeoutSeconds.
int WaitGame(int pid, int timeoutSeconds);

bool ReadIndexedPng(const std::string& path, IndexedImage& image);

// How many numbered frame files a directory holds.
int CountFrameFiles(const std::string& dir);

// Frame file `number` (1-based) of a directory; empty when it cannot be read.
IndexedImage ReadFrameFile(const std::string& dir, int number);

// Whether done() held before that many seconds passed; asked again every 20 ms.
bool WaitUntil(const std::function<bool()>& done, int seconds = 20);

// A pixel of the 320 x 200 picture, where a pointer points.
struct Point {
    int x, y;
};

// Where a click places a mark in that cell.
Point CellPoint(int column, int row);

// One player's program, headless, with its directory, scripted input and end of the cable.
// Each start (the first, and every one after a kill) has its own input FIFO and frame directory.
struct Player {
    GameDir dir;
    std::string setting;
    std::vector<std::string> environment;
    std::vector<std::string> arguments;  // command-line words after the program's name, set before Start
    rlimit openFiles{0, 0};  // the limits of open files it starts under (as `ulimit -n`); {0, 0} for the test's own
    int incarnation = 0;
    int input = -1;
    int pid = -1;
    Point pointer{0, 0};

    // Starts the program with COM1 on that cable (none when empty: arguments lay it); the first of two
    // settings of a variable wins, so extra can override the headless defaults.
    void Start(const std::string& cableSetting, const std::vector<std::string>& extra = {});
    // Starts the program again after Kill, on the same cable.
    void Restart();
    // SIGKILL, as a crash or a pulled plug would end it.
    void Kill();
    // One line of scripted input: the pointer, the buttons, then " b1 b2 ..." keyboard bytes.
    void Say(Point p, int buttons, const std::string& bytes = "");
    // Keyboard bytes with the pointer where it is and no button held.
    void Type(const std::string& bytes);
    // Presses Esc and waits; the exit code, -1 when it did not end in time.
    int Quit(int seconds = 20);
    std::string FramesDir() const;
    int FrameCount() const;
    IndexedImage Frame(int number) const;  // 1-based, of this start
    IndexedImage Latest() const;
    ~Player();
};

std::vector<uint8_t> ReadWholeFile(const std::string& path);

bool RunningUnderSanitizer();

// The processes whose environment holds this mark ("NAME=value"): a launcher's copies inherit it.
std::vector<int> Marked(const std::string& mark);

// The mark for a launcher started from that directory.
std::string MarkFor(const GameDir& dir);
