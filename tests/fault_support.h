// What the tests of a bad line, a killed peer and a flood share: a program that can be
// killed and started again, what its frames show, what the process costs, and what the
// receiver's rules make of a byte stream, worked out independently of the program.
#pragma once
#include <termios.h>

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "e2e_support.h"

bool WaitUntil(const std::function<bool()>& done, int seconds = 20);

struct Point {
    int x, y;
};

// Where a click places a mark in that cell.
Point CellPoint(int column, int row);

// One player's program with its directory, scripted input and end of the cable. Each start
// (the first, and every one after a kill) has its own input FIFO and frame directory.
struct Player {
    GameDir dir;
    std::string setting;
    std::vector<std::string> environment;
    int incarnation = 0;
    int input = -1;
    int pid = -1;
    Point pointer{0, 0};

    void Start(const std::string& cableSetting, const std::vector<std::string>& extra = {});
    // Starts the program again after Kill, on the same cable.
    void Restart();
    // SIGKILL, as a crash or a pulled plug would end it.
    void Kill();
    void Say(Point p, int buttons, const std::string& bytes = "");
    // Presses Esc and waits; the exit code, -1 when it did not end in time.
    int Quit(int seconds = 20);
    std::string FramesDir() const;
    int FrameCount() const;
    IndexedImage Frame(int number) const;  // 1-based, of this start
    IndexedImage Latest() const;
    ~Player();
};

// " 104 105 13": the keyboard bytes of a line of text and Enter, for Player::Say.
std::string TypeLine(const std::string& text);

// The process's resident memory in kB, and the CPU time it has used in clock ticks.
long ResidentKilobytes(int pid);
long CpuTicks(int pid);

// The 256 8-bit palette indices of the asset files, as the program loads them.
const std::vector<uint8_t>& BoardPicture();
const std::vector<uint8_t>& RedArrow();
const std::vector<uint8_t>& BlueArrow();

// Which player's pointer (1 red, 2 blue) is drawn at p; 0 when neither is.
int PointerPlayerAt(const IndexedImage& frame, Point p);

// Whether text row `row` starts with these characters in that colour (shadows not looked at).
bool ShowsText(const IndexedImage& frame, int row, const std::string& text, uint8_t colour);
bool ShowsTextInEitherColour(const IndexedImage& frame, int row, const std::string& text);

// The score shown for player 1 (at text cell 38, 4) or player 2 (37, 20); -1 when unreadable.
int ShownScore(const IndexedImage& frame, int player);

// The latest frames of two programs show the same board, the pointers, chat rows and
// scores left out; the number of differing pixels.
int BoardDifference(const IndexedImage& a, const IndexedImage& b, const std::vector<Point>& pointers);

// What a receiver that keeps the rules makes of the bytes it took off the line.
struct Heard {
    int moves = 0;     // move frames handed to the board with a real cell and player
    int wins = 0;      // MSG_WIN bytes
    int requests = 0;  // MSG_TOKEN_REQUEST bytes
    int turns = 0;     // MSG_YOUR_TURN bytes
    std::vector<Point> pointers;    // every peer pointer position taken, in order
    std::vector<std::string> chats;  // every chat line taken, in order
    size_t longestChat = 0;
};
Heard Hear(const std::vector<uint8_t>& line);

// The pixels of a frame that no mark in the nine cells, no text and no score can reach but
// that differ from the board picture, and are not explained by a pointer at one of the two
// lists of positions (the local one from the first list, the peer's from the second).
// chatRows: how many text rows from the top a received line may fill.
int StrayPixels(const IndexedImage& frame, const std::vector<Point>& localPointers,
                const std::vector<Point>& peerPointers, int chatRows);

// Prints a figure both to standard output and as a test property.
void ReportFigure(const std::string& key, const std::string& text);

// Whether two termios agree in everything a program could change.
bool SameSettings(const termios& a, const termios& b);
