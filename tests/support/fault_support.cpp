/*
 * Judges what a 320 x 200 frame shows by comparing its palette indices with the board picture, the
 * two pointer sprites and the font, and works out what a receiver makes of a recorded byte stream.
 * Asset loads the pictures on first use and keeps them, and the mask of both sprites is built from
 * them once; the frame checks share these. Most of the frame checks first test the picture's size
 * and give a result that means unreadable or not shown when it is wrong. The rest reads a
 * process's memory and processor time from /proc, prints figures and compares terminal settings.
 */
#include "fault_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>

#include "graphics/font.h"

namespace {
constexpr int kWidth = 320, kHeight = 200;
// Each sprite is read as 72 x 52 = 3744 bytes, one a pixel, row after row, with its top left
// corner at the pointer's position.
constexpr int kArrowWidth = 72, kArrowHeight = 52;
constexpr uint8_t kPlayer1Colour = 173, kPlayer2Colour = 211;

const std::vector<uint8_t>& Asset(const char* name) {
    static std::vector<uint8_t> files[3];
    static const char* names[3] = {"dapsel.raw", "pijlrd.raw", "pijlbl.raw"};
    for (int i = 0; i < 3; ++i)
        if (!std::strcmp(name, names[i])) {
            // An empty result is not remembered as loaded: the next call tries the file again. The
            // vectors are static, so the references handed out stay valid for the whole run.
            if (files[i].empty()) files[i] = ReadWholeFile(std::string(KELMO_RUN_DIR) + "/" + name);
            return files[i];
        }
    static const std::vector<uint8_t> none;
    return none;
}

// The pixels either pointer sprite draws (its value is not 0).
const std::vector<bool>& ArrowMask() {
    static std::vector<bool> mask;
    if (mask.empty()) {
        mask.assign(kArrowWidth * kArrowHeight, false);
        // The size checks let a sprite that did not load count as drawing nothing. The mask is
        // kept once built.
        for (int i = 0; i < kArrowWidth * kArrowHeight; ++i)
            mask[i] = (i < static_cast<int>(RedArrow().size()) && RedArrow()[i] != 0) ||
                      (i < static_cast<int>(BlueArrow().size()) && BlueArrow()[i] != 0);
    }
    return mask;
}

bool UnderArrow(int x, int y, Point at) {
    const int c = x - at.x, r = y - at.y;
    // For a pointer at (100, 50), pixel (171, 101) gives c = 71 and r = 51, which is the last
    // entry, 51 * 72 + 71 = 3743.
    return c >= 0 && c < kArrowWidth && r >= 0 && r < kArrowHeight && ArrowMask()[r * kArrowWidth + c];
}

int LitPixels(uint8_t code) {
    int n = 0;
    // A glyph is 8 bytes in the font, one for each pixel row, so the set bits add up to its lit
    // pixels.
    for (int i = 0; i < 8; ++i) n += __builtin_popcount(fontShapes[8 * code + i]);
    return n;
}

// A pixel a mark in one of the nine cells can reach, at any step of its growth.
bool InACell(int x, int y) {
    // The middle cell covers x 108 to 181 and y 69 to 120. For the top row the range begins at -3,
    // above the picture, which does no harm.
    for (int c = 0; c < 3; ++c)
        for (int r = 0; r < 3; ++r)
            if (x >= 101 * c + 7 && x <= 101 * c + 80 && y >= 72 * r - 3 && y <= 72 * r + 48) return true;
    return false;
}

bool InAScore(int x, int y) {
    // 296 is text column 37, the leftmost that ShownScore reads. The two bands are text rows 4 and
    // 20, each with one extra pixel line below.
    return x >= 296 && ((y >= 32 && y < 41) || (y >= 160 && y < 169));
}
}  // namespace

std::string TypeLine(const std::string& text) {
    std::string bytes;
    // "Hi" becomes " 72 105 13": the leading space is what Player::Say needs, and 13 is Enter.
    // Going through unsigned char keeps bytes above 127 from turning negative.
    for (unsigned char c : text) bytes += " " + std::to_string(c);
    return bytes + " 13";
}

long ResidentKilobytes(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    // The number starts after the six characters of "VmRSS:"; strtol skips the blanks before it
    // and stops at the unit. A process that has gone, or has no such line, gives -1.
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    return -1;
}

long CpuTicks(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The program's name stands in brackets and may itself hold spaces or brackets, so fields can
    // only be counted from the last closing one. Two characters further on, the state begins.
    const size_t close = all.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream fields(all.substr(close + 2));
    std::string field;
    long utime = 0, stime = 0;
    // After the name: state is field 3; utime and stime are fields 14 and 15.
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14) utime = std::strtol(field.c_str(), nullptr, 10);
        if (i == 15) stime = std::strtol(field.c_str(), nullptr, 10);
    }
    return utime + stime;
}

const std::vector<uint8_t>& BoardPicture() {
    return Asset("dapsel.raw");
}

IndexedImage EmptyBoard() {
    // The palette stays empty, which is enough for BoardDifference, since it compares indices
    // only.
    IndexedImage board;
    board.width = 320;
    board.height = 200;
    board.pixels = BoardPicture();
    return board;
}

const std::vector<uint8_t>& RedArrow() {
    return Asset("pijlrd.raw");
}

const std::vector<uint8_t>& BlueArrow() {
    return Asset("pijlbl.raw");
}

int PointerPlayerAt(const IndexedImage& frame, Point p) {
    if (frame.pixels.size() != static_cast<size_t>(kWidth * kHeight)) return 0;
    int red = 0, blue = 0;
    for (int r = 0; r < kArrowHeight; ++r)
        for (int c = 0; c < kArrowWidth; ++c) {
            const int x = p.x + c, y = p.y + r;
            if (x < 0 || x >= kWidth || y < 0 || y >= kHeight) continue;
            const uint8_t a = RedArrow()[r * kArrowWidth + c], b = BlueArrow()[r * kArrowWidth + c];
            // Where both sprites have the same value, the pixel cannot tell the players apart.
            if (a == b) continue;
            const uint8_t shown = frame.pixels[y * kWidth + x];
            red += a != 0 && shown == a;
            blue += b != 0 && shown == b;
        }
    // One colour must have more than three times the other's matches and more than 20 of its own,
    // so chance matches in the board do not decide. 70 red against 20 blue is player 1; 60 against
    // 20 is undecided and gives 0.
    if (red > 3 * blue && red > 20) return 1;
    if (blue > 3 * red && blue > 20) return 2;
    return 0;
}

uint8_t TextColour(int player) {
    return player == 1 ? kPlayer1Colour : kPlayer2Colour;
}

bool ShowsGlyph(const IndexedImage& frame, int column, int row, uint8_t code, uint8_t colour) {
    for (int i = 0; i < 8; ++i)
        for (int j = 0; j < 8; ++j)
            if ((fontShapes[8 * code + i] >> (7 - j)) & 1 &&
                frame.pixels[(8 * row + i) * kWidth + 8 * column + j] != colour)
                return false;
    return true;
}

bool ShowsText(const IndexedImage& frame, int row, const std::string& text, uint8_t colour) {
    if (frame.pixels.size() != static_cast<size_t>(kWidth * kHeight)) return false;
    // A row has 320 / 8 = 40 columns, so text beyond that is not looked at.
    for (size_t i = 0; i < text.size() && i < 40; ++i)
        if (!ShowsGlyph(frame, static_cast<int>(i), row, static_cast<uint8_t>(text[i]), colour)) return false;
    return true;
}

bool ShowsTextInEitherColour(const IndexedImage& frame, int row, const std::string& text) {
    return ShowsText(frame, row, text, TextColour(1)) || ShowsText(frame, row, text, TextColour(2));
}

int ShownScore(const IndexedImage& frame, int player) {
    if (frame.pixels.size() != static_cast<size_t>(kWidth * kHeight)) return -1;
    const int row = player == 1 ? 4 : 20;
    const uint8_t colour = TextColour(player);
    int value = -1;
    // Player 1's score has columns 38 and 39, player 2's 37 to 39.
    for (int column = player == 1 ? 38 : 37; column < 40; ++column) {
        // A digit's lit pixels can hold another's ('8' holds '0'): the fullest match is the one.
        int best = -1, bestLit = -1;
        for (int d = 0; d < 10; ++d)
            if (ShowsGlyph(frame, column, row, static_cast<uint8_t>('0' + d), colour) && LitPixels('0' + d) > bestLit) {
                best = d;
                bestLit = LitPixels('0' + d);
            }
        // The first column without a digit ends the number; if that is the very first one, -1 is
        // returned. A "1" followed by a "2" goes from -1 to 1 to 12.
        if (best < 0) break;
        value = (value < 0 ? 0 : value * 10) + best;
    }
    return value;
}

int BoardDifference(const IndexedImage& a, const IndexedImage& b, const std::vector<Point>& pointers) {
    if (a.pixels.size() != static_cast<size_t>(kWidth * kHeight) || b.pixels.size() != a.pixels.size()) return -1;
    int differing = 0;
    // Leaves out the top text row with the line below it, and the bottom text row, which starts at
    // 192.
    for (int y = 9; y < 191; ++y)
        for (int x = 0; x < kWidth; ++x) {
            if (InAScore(x, y)) continue;
            bool underPointer = false;
            for (const Point& p : pointers)
                underPointer = underPointer || (x >= p.x && x < p.x + kArrowWidth && y >= p.y && y < p.y + kArrowHeight);
            if (!underPointer && a.pixels[y * kWidth + x] != b.pixels[y * kWidth + x]) ++differing;
        }
    return differing;
}

Heard Hear(const std::vector<uint8_t>& line) {
    Heard heard;
    uint8_t payload[256] = {};
    uint16_t count = 0, capacity = 0;
    uint8_t type = 0;
    for (uint8_t b : line) {
        if (b == 0x11 || b == 0x13) continue;  // the receive interrupt takes these
        // The closing 13 is stored too, and the chat branch finds the end of its text by it. The
        // payload is not cleared between frames, so one shortened on the wire is read together
        // with bytes left from earlier ones.
        if (count < capacity) payload[count++] = b;
        // With no frame open both are 0, so this runs for each such byte and changes nothing. An
        // open frame that reaches 255 bytes is dropped here.
        if (count == capacity) {
            type = 0;
            capacity = 0;
            count = 0;
        }
        if (b == 13) {
            if (type == 20) {
                // Values travel with 32 added, and coordinates as two digits in base 64: 20, 33,
                // 40, 33, 42, 13 gives 1, 8, 1, 10, so x = 72 and y = 74.
                for (int i = 0; i < 4; ++i) payload[i] = static_cast<uint8_t>(payload[i] - 32);
                heard.pointers.push_back({static_cast<int16_t>(payload[0] * 64 + payload[1]),
                                          static_cast<int16_t>(payload[2] * 64 + payload[3])});
            } else if (type == 21) {
                std::string text;
                for (int i = 0; i < 255 && payload[i] != 13; ++i) text += static_cast<char>(payload[i]);
                heard.longestChat = std::max(heard.longestChat, text.size());
                heard.chats.push_back(text);
            } else if (type == 26) {
                // A byte below 32 wraps round to 224 or more and so fails the range checks. 33,
                // 34, 33 becomes 1, 2, 1 and counts as a move.
                for (int i = 0; i < 3; ++i) payload[i] = static_cast<uint8_t>(payload[i] - 32);
                if (payload[0] <= 2 && payload[1] <= 2 && (payload[2] == 1 || payload[2] == 2)) ++heard.moves;
            }
            type = 0;
            capacity = 0;
            count = 0;
        }
        // Counted wherever the byte stands, also in the middle of a frame.
        heard.turns += b == 25;
        heard.wins += b == 27;
        heard.requests += b == 28;
        // A type byte inside an unfinished frame abandons that frame and starts a new one.
        if (b == 26 || b == 29 || b == 20 || b == 21) {
            type = b;
            capacity = 255;
            count = 0;
        }
    }
    return heard;
}

int StrayPixels(const IndexedImage& frame, const std::vector<Point>& localPointers,
                const std::vector<Point>& peerPointers, int chatRows) {
    if (frame.pixels.size() != static_cast<size_t>(kWidth * kHeight)) return -1;
    const std::vector<uint8_t>& board = BoardPicture();
    std::vector<Point> differing;
    // Text rows: the received line from the top, shadows one pixel down; the typed line in row 24.
    const int firstFreeRow = chatRows > 0 ? 8 * chatRows + 1 : 0;
    for (int y = firstFreeRow; y < 192; ++y)
        for (int x = 0; x < kWidth; ++x)
            if (!InACell(x, y) && !InAScore(x, y) && frame.pixels[y * kWidth + x] != board[y * kWidth + x])
                differing.push_back({x, y});
    if (differing.empty()) return 0;
    size_t fewest = differing.size();
    // Tries each local position in turn: what its arrow does not cover must lie wholly under one
    // single peer arrow. The first pair that explains every pixel gives 0.
    for (const Point& local : localPointers) {
        std::vector<Point> left;
        for (const Point& p : differing)
            if (!UnderArrow(p.x, p.y, local)) left.push_back(p);
        if (left.empty()) return 0;
        // The box around the leftover pixels rules out most peer positions by four comparisons,
        // before the pixels are tested one by one.
        int minX = kWidth, minY = kHeight, maxX = -1, maxY = -1;
        for (const Point& p : left) {
            minX = std::min(minX, p.x);
            minY = std::min(minY, p.y);
            maxX = std::max(maxX, p.x);
            maxY = std::max(maxY, p.y);
        }
        for (const Point& peer : peerPointers) {
            if (minX < peer.x || minY < peer.y || maxX >= peer.x + kArrowWidth || maxY >= peer.y + kArrowHeight) continue;
            bool all = true;
            for (const Point& p : left) all = all && UnderArrow(p.x, p.y, peer);
            if (all) return 0;
        }
        // When no pair fits, the result is the smallest leftover of any local position. Without
        // local positions it stays at all differing pixels, and the peer positions are not tried.
        fewest = std::min(fewest, left.size());
    }
    return static_cast<int>(fewest);
}

void ReportFigure(const std::string& key, const std::string& text) {
    // Printed for whoever follows the run, and recorded below so that it also ends up in the
    // test's result file.
    std::cout << "[  FIGURE  ] " << key << ": " << text << std::endl;
    ::testing::Test::RecordProperty(key, text);
}

bool SameSettings(const termios& a, const termios& b) {
    // Compared field by field and not as one block of memory, because padding between the fields
    // may differ without any setting being different.
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
           cfgetispeed(&a) == cfgetispeed(&b) && cfgetospeed(&a) == cfgetospeed(&b) &&
           std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}
