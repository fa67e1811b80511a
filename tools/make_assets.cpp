// Draws the board picture, the two marks, the two pointers and the palette the game reads at
// start, and writes them as the six raw files into the directory named on the command line.
//
// Shapes are drawn in floating-point colour with 4 x 4 samples a pixel and then matched to the
// nearest palette entry among the ramps each picture may use. The output depends on nothing but
// this file.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "tools/art_colours.h"
#include "tools/art_geometry.h"

namespace {

constexpr int kScreenWidth = 320;
constexpr int kScreenHeight = 200;
constexpr int kArrowWidth = 72, kArrowHeight = 52;
constexpr int kSquareWidth = 72, kSquareHeight = 52;
constexpr int kCircleWidth = 71, kCircleHeight = 50;

// Board geometry the game's move test and mark placement use.
constexpr int kCellPitchX = 101, kCellPitchY = 72;
constexpr int kHotLeft = 7, kHotRight = 78, kHotBottom = 51;
// The full-size square lands at (x0 + 7, y0 - 3), the circle at (x0 + 46 - 36, y0 + 25 - 26).
constexpr int kSquareOffsetX = 7, kSquareOffsetY = -3;
constexpr int kCircleOffsetX = 10, kCircleOffsetY = -1;

// Palette layout.
constexpr int kBoard = 0;             // cell background; the square's 0 pixels land on it
constexpr int kBoardFill = 1;         // kBoard's colour, but opaque inside the ring
constexpr int kDarkFirst = 2;         // 2..9: board colour towards dark (score panel)
constexpr int kDarkCount = 8;
constexpr int kLightFirst = 10;       // 10..31: board colour towards the grid's light
constexpr int kLightCount = 22;
constexpr int kGreyFirst = 32;        // 32..63: black to white
constexpr int kGreyCount = 32;
constexpr int kRedBlendFirst = 64;    // 64..111: red ramp half-covering the board
constexpr int kBlueBlendFirst = 112;  // 112..159: blue ramp half-covering the board
constexpr int kBlendLevels = 3, kBlendSteps = 16;
constexpr int kRedFirst = 160;        // 160..191: dark red to near white
constexpr int kPlayer1Red = 173;      // player 1's text and mark colour
constexpr int kBlueFirst = 192;       // 192..223: dark blue to near white
constexpr int kPlayer2Blue = 211;     // player 2's text and mark colour
constexpr int kRampCount = 32;
constexpr int kShadeFirst = 224;      // 224..239: board colour towards black (drop shadows)
constexpr int kShadeCount = 16;
constexpr int kTextShadow = 255;      // shadow under all text, and the pointers' outline

const Rgb kGridLight{176, 190, 204};

std::array<Rgb, 256> palette;         // the colours as the display shows them
std::array<uint8_t, 768> paletteBytes;

void SetColour(int index, Rgb c) {
    // The display keeps the top 6 bits; match against what it will show, and store the low
    // bits so that 63 still reads as 255.
    const double parts[3] = {c.r, c.g, c.b};
    double shown[3];
    for (int i = 0; i < 3; ++i) {
        const int v6 = std::clamp(static_cast<int>(std::lround(parts[i] * 63.0 / 255.0)), 0, 63);
        const int byte = (v6 << 2) | (v6 >> 4);
        paletteBytes[index * 3 + i] = static_cast<uint8_t>(byte);
        shown[i] = byte;
    }
    palette[index] = {shown[0], shown[1], shown[2]};
}

// Piecewise-linear ramp through (position, colour) stops, position 0..1.
struct Stop {
    double at;
    Rgb colour;
};

Rgb Ramp(const std::vector<Stop>& stops, double t) {
    if (t <= stops.front().at) return stops.front().colour;
    for (size_t i = 1; i < stops.size(); ++i) {
        if (t <= stops[i].at) {
            const double span = stops[i].at - stops[i - 1].at;
            return Mix(stops[i - 1].colour, stops[i].colour, (t - stops[i - 1].at) / span);
        }
    }
    return stops.back().colour;
}

void BuildPalette() {
    for (int i = 0; i < 256; ++i) SetColour(i, kBlack);
    SetColour(kBoard, kBoardColour);
    SetColour(kBoardFill, kBoardColour);
    for (int i = 0; i < kDarkCount; ++i)
        SetColour(kDarkFirst + i, Mix(kBoardColour, Rgb{6, 8, 12}, (i + 1) / double(kDarkCount + 1)));
    for (int i = 0; i < kLightCount; ++i)
        SetColour(kLightFirst + i, Mix(kBoardColour, kGridLight, (i + 1) / double(kLightCount)));
    for (int i = 0; i < kGreyCount; ++i) {
        const double v = 255.0 * i / (kGreyCount - 1);
        SetColour(kGreyFirst + i, {v, v, v});
    }
    // The players' colours sit at fixed indices inside their ramps.
    const double redAt = (kPlayer1Red - kRedFirst) / double(kRampCount - 1);
    const std::vector<Stop> red = {{0.0, {52, 8, 10}},
                                   {redAt, kRed},
                                   {0.75, {255, 150, 132}},
                                   {1.0, {255, 238, 230}}};
    const double blueAt = (kPlayer2Blue - kBlueFirst) / double(kRampCount - 1);
    const std::vector<Stop> blue = {{0.0, {8, 18, 60}},
                                    {blueAt, kBlue},
                                    {0.82, {150, 200, 255}},
                                    {1.0, {230, 242, 255}}};
    for (int i = 0; i < kRampCount; ++i) {
        SetColour(kRedFirst + i, Ramp(red, i / double(kRampCount - 1)));
        SetColour(kBlueFirst + i, Ramp(blue, i / double(kRampCount - 1)));
    }
    // Edge pixels of marks and icons are part board, part mark.
    for (int level = 0; level < kBlendLevels; ++level) {
        const double a = (level + 1) / double(kBlendLevels + 1);
        for (int s = 0; s < kBlendSteps; ++s) {
            const double t = (s * 2 + 1) / double(kRampCount - 1);
            const int at = level * kBlendSteps + s;
            SetColour(kRedBlendFirst + at, Mix(kBoardColour, Ramp(red, t), a));
            SetColour(kBlueBlendFirst + at, Mix(kBoardColour, Ramp(blue, t), a));
        }
    }
    for (int i = 0; i < kShadeCount; ++i)
        SetColour(kShadeFirst + i, Mix(kBoardColour, kBlack, (i + 1) / double(kShadeCount + 1)));
    for (int i = 240; i < 255; ++i) SetColour(i, Mix(kBoardColour, kBlack, 0.5));
    SetColour(kTextShadow, {8, 8, 12});
}

std::vector<int> Range(int first, int count) {
    std::vector<int> v;
    for (int i = 0; i < count; ++i) v.push_back(first + i);
    return v;
}

std::vector<int> Join(std::initializer_list<std::vector<int>> parts) {
    std::vector<int> v;
    for (const auto& p : parts) v.insert(v.end(), p.begin(), p.end());
    return v;
}

// Nearest entry of the allowed set; on a tie the earlier one, so the board colour is kBoard.
int Nearest(Rgb c, const std::vector<int>& allowed) {
    int best = allowed.front();
    double bestDistance = 1e30;
    for (int index : allowed) {
        const Rgb& p = palette[index];
        const double dr = c.r - p.r, dg = c.g - p.g, db = c.b - p.b;
        const double d = 3 * dr * dr + 4 * dg * dg + 2 * db * db;
        if (d < bestDistance) {
            bestDistance = d;
            best = index;
        }
    }
    return best;
}

struct Canvas {
    int width, height;
    std::vector<Rgb> pixels;
    Canvas(int w, int h, Rgb fill) : width(w), height(h), pixels(size_t(w) * h, fill) {}
    Rgb& At(int x, int y) { return pixels[size_t(y) * width + x]; }
};

constexpr int kSamples = 4;

// A tube laid along the zero line of `centreLine`, lit from the upper left, with a soft drop
// shadow on what lies below, blended into the canvas.
template <typename Field>
void DrawTube(Canvas& canvas, Field centreLine, double halfWidth, Rgb base, double gloss,
              Vec shadowOffset, double shadowStrength) {
    const double lx = -0.55, ly = -0.75, lz = 1.0;
    const double ll = std::sqrt(lx * lx + ly * ly + lz * lz);
    const double hx = lx / ll, hy = ly / ll, hz = lz / ll + 1.0;
    const double hl = std::sqrt(hx * hx + hy * hy + hz * hz);
    for (int y = 0; y < canvas.height; ++y) {
        for (int x = 0; x < canvas.width; ++x) {
            Rgb tube;
            double cover = 0, shadow = 0;
            for (int sy = 0; sy < kSamples; ++sy) {
                for (int sx = 0; sx < kSamples; ++sx) {
                    const Vec p{x + (sx + 0.5) / kSamples, y + (sy + 0.5) / kSamples};
                    const double ds = std::fabs(centreLine({p.x - shadowOffset.x, p.y - shadowOffset.y}));
                    shadow += 1.0 - Smooth(halfWidth - 1.2, halfWidth + 1.6, ds);
                    const double s = centreLine(p);
                    if (std::fabs(s) > halfWidth) continue;
                    // Across the tube the surface bends round; along it, it runs flat.
                    const double e = 0.01;
                    Vec g{centreLine({p.x + e, p.y}) - centreLine({p.x - e, p.y}),
                          centreLine({p.x, p.y + e}) - centreLine({p.x, p.y - e})};
                    const double gl = Length(g);
                    if (gl > 0) g = {g.x / gl, g.y / gl};
                    const double u = s / halfWidth;
                    const double nz = std::sqrt(std::max(0.0, 1 - u * u));
                    const double nx = g.x * u, ny = g.y * u;
                    const double diffuse = std::max(0.0, (nx * lx + ny * ly + nz * lz) / ll);
                    const double specular =
                        std::pow(std::max(0.0, (nx * hx + ny * hy + nz * hz) / hl), 24.0);
                    Rgb c = Add(Scale(base, 0.38 + 0.72 * diffuse), Scale(kWhite, gloss * specular));
                    tube = Add(tube, Clamp(c));
                    cover += 1;
                }
            }
            const double n = kSamples * kSamples;
            Rgb& out = canvas.At(x, y);
            out = Mix(out, kBlack, shadowStrength * shadow / n);
            if (cover > 0) out = Mix(out, Scale(tube, 1.0 / cover), cover / n);
        }
    }
}

// The square mark: a red rounded frame. Written opaquely, so everything not part of the frame
// or its shadow must come out as the board colour, index 0.
std::vector<uint8_t> DrawSquareMark() {
    Canvas canvas(kSquareWidth, kSquareHeight, kBoardColour);
    const Vec centre{38.5, 28.5};
    const double halfSize = 21.5, corner = 10.0, halfWidth = 3.6;
    auto line = [&](Vec p) {
        return RoundBoxDistance(p, centre, halfSize - halfWidth, halfSize - halfWidth, corner - halfWidth);
    };
    DrawTube(canvas, line, halfWidth, kRed, 0.75, {1.5, 2.0}, 0.55);
    const auto allowed = Join({{kBoard}, Range(kDarkFirst, kDarkCount),
                               Range(kRedBlendFirst, kBlendLevels * kBlendSteps),
                               Range(kRedFirst, kRampCount), Range(kShadeFirst, kShadeCount)});
    std::vector<uint8_t> out;
    for (const Rgb& c : canvas.pixels) out.push_back(static_cast<uint8_t>(Nearest(c, allowed)));
    return out;
}

// The circle mark: a blue ring. Its 0 pixels are skipped, so the inside of the ring is filled
// with kBoardFill: the full-size copy then covers the smaller copies of the growing animation.
std::vector<uint8_t> DrawCircleMark() {
    Canvas canvas(kCircleWidth, kCircleHeight, kBoardColour);
    const Vec centre{35.5, 26.5};
    const double radius = 23.2, halfWidth = 3.8;
    auto line = [&](Vec p) { return CircleDistance(p, centre, radius - halfWidth); };
    DrawTube(canvas, line, halfWidth, kBlue, 0.75, {1.5, 2.0}, 0.55);
    const auto allowed = Join({{kBoard}, Range(kDarkFirst, kDarkCount),
                               Range(kBlueBlendFirst, kBlendLevels * kBlendSteps),
                               Range(kBlueFirst, kRampCount), Range(kShadeFirst, kShadeCount)});
    std::vector<uint8_t> out;
    for (int y = 0; y < kCircleHeight; ++y) {
        for (int x = 0; x < kCircleWidth; ++x) {
            int index = Nearest(canvas.At(x, y), allowed);
            const bool inside = CircleDistance({x + 0.5, y + 0.5}, centre, radius) < 0;
            if (index == kBoard && inside) index = kBoardFill;
            out.push_back(static_cast<uint8_t>(index));
        }
    }
    return out;
}

// A classic arrow pointer, tip at the sprite's top-left pixel. K outline, F body, the rest
// transparent.
const char* const kArrowShape[] = {
    "K",
    "KK",
    "KFK",
    "KFFK",
    "KFFFK",
    "KFFFFK",
    "KFFFFFK",
    "KFFFFFFK",
    "KFFFFFFFK",
    "KFFFFFFFFK",
    "KFFFFFFFFFK",
    "KFFFFFFKKKKK",
    "KFFFKFFK",
    "KFFKKFFK",
    "KFK  KFFK",
    "KK   KFFK",
    "K     KFFK",
    "      KFFK",
    "       KK",
};

std::vector<uint8_t> DrawArrow(int rampFirst, int baseIndex) {
    std::vector<uint8_t> out(size_t(kArrowWidth) * kArrowHeight, 0);
    const int rows = static_cast<int>(std::size(kArrowShape));
    for (int y = 0; y < rows; ++y) {
        const std::string row = kArrowShape[y];
        for (int x = 0; x < static_cast<int>(row.size()); ++x) {
            uint8_t& p = out[size_t(y) * kArrowWidth + x];
            if (row[x] == 'K') {
                p = kTextShadow;
            } else if (row[x] == 'F') {
                // Light along the upper-left edge, deeper towards the tail.
                int shade = baseIndex + 4 - (x + y) / 3;
                if (x == 1) shade = baseIndex + 10;
                else if (y < 11 && x == y - 1) shade += 4;
                p = static_cast<uint8_t>(std::clamp(shade, rampFirst + 4, rampFirst + kRampCount - 4));
            }
        }
    }
    return out;
}

// The empty board: three by three cells on the board colour, a # of soft raised bars between
// them, and a darker strip on the right that carries the two scores.
std::vector<uint8_t> DrawBoard() {
    Canvas canvas(kScreenWidth, kScreenHeight, kBoardColour);

    // Strip for the scores, a little sunk into the board.
    const int panelLeft = 290;
    for (int y = 0; y < kScreenHeight; ++y) {
        for (int x = panelLeft; x < kScreenWidth; ++x) {
            Rgb c = Mix(kBoardColour, Rgb{6, 8, 12}, 0.42);
            if (x == panelLeft) c = Mix(kBoardColour, kBlack, 0.7);
            if (x == panelLeft + 1) c = Mix(kBoardColour, kBlack, 0.55);
            canvas.At(x, y) = c;
        }
    }

    // Bars midway between the marks of neighbouring cells, clear of every hot area.
    const double markX = 45.5, markY = 25.5;
    const double barHalf = 1.7;
    const double left = markX - 34, right = markX + 2 * kCellPitchX + 34;
    const double top = 9.5, bottom = 186.5;
    auto grid = [&](Vec p) {
        double d = 1e9;
        for (int i = 1; i <= 2; ++i) {
            const double bx = markX + (i - 0.5) * kCellPitchX;
            const double by = markY + (i - 0.5) * kCellPitchY;
            d = std::min(d, SegmentDistance(p, {bx, top}, {bx, bottom}));
            d = std::min(d, SegmentDistance(p, {left, by}, {right, by}));
        }
        return d;
    };
    DrawTube(canvas, grid, barHalf, Rgb{140, 154, 170}, 0.35, {1.0, 1.5}, 0.5);

    // Small labels beside the scores: player 1's square above its score at (304, 32), player 2's
    // ring above its score at (296, 160).
    Canvas icons = canvas;
    const Vec squareIcon{308.5, 22.5};
    DrawTube(icons, [&](Vec p) { return RoundBoxDistance(p, squareIcon, 3.2, 3.2, 1.0); }, 1.5, kRed,
             0.5, {0.8, 1.0}, 0.5);
    const Vec ringIcon{302.0, 150.5};
    DrawTube(icons, [&](Vec p) { return CircleDistance(p, ringIcon, 3.9); }, 1.7, kBlue, 0.5,
             {0.8, 1.0}, 0.5);

    const auto boardColours = Join({{kBoard}, Range(kDarkFirst, kDarkCount),
                                    Range(kLightFirst, kLightCount), Range(kShadeFirst, kShadeCount)});
    const auto iconColours =
        Join({boardColours, Range(kRedBlendFirst, kBlendLevels * kBlendSteps),
              Range(kRedFirst, kRampCount), Range(kBlueBlendFirst, kBlendLevels * kBlendSteps),
              Range(kBlueFirst, kRampCount)});
    std::vector<uint8_t> out;
    for (int y = 0; y < kScreenHeight; ++y) {
        for (int x = 0; x < kScreenWidth; ++x) {
            const bool nearIcon = x >= panelLeft && ((y >= 12 && y < 32) || (y >= 140 && y < 160));
            out.push_back(static_cast<uint8_t>(
                nearIcon ? Nearest(icons.At(x, y), iconColours) : Nearest(canvas.At(x, y), boardColours)));
        }
    }
    return out;
}

// Every pixel a click can reach or a mark can cover must be the board colour: the square writes
// its background as index 0, and a ring's shadow is matched against that colour.
bool CellsAreClear(const std::vector<uint8_t>& board) {
    for (int c = 0; c < 3; ++c) {
        for (int r = 0; r < 3; ++r) {
            const int x0 = kCellPitchX * c, y0 = kCellPitchY * r;
            const int top = y0 + std::min({0, kSquareOffsetY, kCircleOffsetY});
            const int bottom = y0 + std::max({kHotBottom, kSquareOffsetY + kSquareHeight - 1,
                                              kCircleOffsetY + kCircleHeight - 1});
            const int leftX = x0 + std::min({kHotLeft, kSquareOffsetX, kCircleOffsetX});
            const int rightX = x0 + std::max({kHotRight, kSquareOffsetX + kSquareWidth - 1,
                                              kCircleOffsetX + kCircleWidth - 1});
            for (int y = std::max(top, 0); y <= std::min(bottom, kScreenHeight - 1); ++y)
                for (int x = leftX; x <= rightX; ++x)
                    if (board[size_t(y) * kScreenWidth + x] != kBoard) return false;
        }
    }
    return true;
}

bool WriteFile(const std::string& dir, const char* name, const uint8_t* data, size_t size) {
    const std::string path = dir + "/" + name;
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    file.close();
    if (!file) {
        std::fprintf(stderr, "make_assets: cannot write %s\n", path.c_str());
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_assets OUTDIR\n");
        return 2;
    }
    const std::string dir = argv[1];
    BuildPalette();
    const auto board = DrawBoard();
    if (!CellsAreClear(board)) {
        std::fprintf(stderr, "make_assets: the board drawing reaches into a cell\n");
        return 1;
    }
    const auto square = DrawSquareMark();
    const auto circle = DrawCircleMark();
    const auto red = DrawArrow(kRedFirst, kPlayer1Red);
    const auto blue = DrawArrow(kBlueFirst, kPlayer2Blue);
    const bool ok = WriteFile(dir, "pijlrd.raw", red.data(), red.size()) &&
                    WriteFile(dir, "pijlbl.raw", blue.data(), blue.size()) &&
                    WriteFile(dir, "vierk.raw", square.data(), square.size()) &&
                    WriteFile(dir, "rond.raw", circle.data(), circle.size()) &&
                    WriteFile(dir, "dapsel.raw", board.data(), board.size()) &&
                    WriteFile(dir, "dapsel.act", paletteBytes.data(), paletteBytes.size());
    return ok ? 0 : 1;
}
