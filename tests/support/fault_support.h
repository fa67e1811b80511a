// What the end-to-end tests share beyond running the program: what its frames show, what
// the process costs, and what the receiver's rules make of a byte stream, worked out
// independently of the program.
#pragma once
#include <termios.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "e2e_support.h"

// " 104 105 13": the keyboard bytes of a line of text and Enter, for Player::Type.
std::string TypeLine(const std::string& text);

// The process's resident memory in kB, and the CPU time it has used in clock ticks.
long ResidentKilobytes(int pid);
long CpuTicks(int pid);

// The 256 8-bit palette indices of the asset files, as the program loads them.
const std::vector<uint8_t>& BoardPicture();
const std::vector<uint8_t>& RedArrow();
const std::vector<uint8_t>& BlueArrow();
// The board picture as a frame with nothing placed on it.
IndexedImage EmptyBoard();

// Which player's pointer (1 red, 2 blue) is drawn at p; 0 when neither is.
int PointerPlayerAt(const IndexedImage& frame, Point p);

// The colour of a player's (1 or 2) text and score.
uint8_t TextColour(int player);

// Every lit pixel of the character's shape, in that colour, in text cell (column, row).
bool ShowsGlyph(const IndexedImage& frame, int column, int row, uint8_t code, uint8_t colour);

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
