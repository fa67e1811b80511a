// Draws the program's icon at the desktop's sizes as PNG files, and the 64 x 64 one as an RGBA
// array for the window to show.
//
//     make_icons OUTDIR NAME    writes OUTDIR/SxS/NAME.png for each size S and OUTDIR/window_icon.inc
//
// The icon is a corner of the board: the board's colour, a cross of its raised bars, player 1's
// red square in the upper left cell and player 2's blue ring in the lower right, drawn with the
// proportions, colours and light of tools/make_assets.cpp. Every length is rounded to whole
// pixels for the size at hand, so the small icons have straight edges on pixel edges rather
// than blur. The output depends on nothing but this file.
#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "tools/art_colours.h"
#include "tools/art_geometry.h"

namespace {

const Rgb kBarColour{140, 154, 170};

// The marks' proportions in the game: the square's frame 43 pixels across with a corner of 10
// and a tube 7.2 thick; the ring, a little larger, 7.6 thick.
constexpr double kCornerShare = 10.0 / 43.0;
constexpr double kTubeShare = 7.2 / 43.0;

// One size's layout, in pixels.
struct Layout {
    int size;
    double tileInset, tileCorner;
    double barLeft, barRight, barEnd;  // the cross's bars span barEnd..size - barEnd
    double cell;                       // a cell's side; cells start at tileInset
    double markInset, markTube;
    bool lit;  // large enough for the tubes' light and shadow to read
};

Layout LayOut(int size) {
    Layout l{};
    l.size = size;
    l.tileInset = std::floor(size / 32.0);
    l.tileCorner = std::max(2.0, std::round(size * 0.15));
    const double bar = 2 * std::max(1.0, std::round(size / 32.0));
    l.barLeft = size / 2.0 - bar / 2;
    l.barRight = size / 2.0 + bar / 2;
    l.barEnd = l.tileInset + std::max(1.0, std::round(size / 12.0));
    l.cell = l.barLeft - l.tileInset;
    l.markInset = std::max(1.0, std::round(l.cell * 0.08));
    l.markTube = std::max(1.0, std::round((l.cell - 2 * l.markInset) * kTubeShare));
    l.lit = size >= 48;
    return l;
}

// The tube's surface colour where `s` is the signed distance from its centre line and `g` the
// direction across it, lit from the upper left as the game's marks and bars are.
Rgb Tube(Rgb base, double gloss, double s, double halfWidth, Vec g) {
    const double lx = -0.55, ly = -0.75, lz = 1.0;
    const double ll = std::sqrt(lx * lx + ly * ly + lz * lz);
    const double hx = lx / ll, hy = ly / ll, hz = lz / ll + 1.0;
    const double hl = std::sqrt(hx * hx + hy * hy + hz * hz);
    const double u = std::clamp(s / halfWidth, -1.0, 1.0);
    const double nz = std::sqrt(std::max(0.0, 1 - u * u));
    const double nx = g.x * u, ny = g.y * u;
    const double diffuse = std::max(0.0, (nx * lx + ny * ly + nz * lz) / ll);
    const double specular = std::pow(std::max(0.0, (nx * hx + ny * hy + nz * hz) / hl), 24.0);
    return Clamp(Add(Scale(base, 0.38 + 0.72 * diffuse), Scale(kWhite, gloss * specular)));
}

// A stroke along the zero line of a distance field.
struct Stroke {
    double s;         // signed distance from the centre line
    double half;      // half the stroke's width
    Vec across;       // unit direction of growing s
    Rgb base;
    double gloss;
};

Vec Normalised(Vec v) {
    const double l = Length(v);
    return l > 0 ? Vec{v.x / l, v.y / l} : Vec{0, 0};
}

// The strokes at point p, back to front: the two bars, the square, the ring.
int StrokesAt(const Layout& l, Vec p, Stroke out[4]) {
    int n = 0;
    const double mid = l.size / 2.0, barHalf = (l.barRight - l.barLeft) / 2;
    const double a = l.barEnd, b = l.size - l.barEnd;
    // Bars: the field runs across each bar; past its ends it is pushed out of reach.
    const double outOfReach = 1e9;
    // Unlit, the bars would outshine the marks: they take a darker shade of the same grey.
    const Rgb bar = l.lit ? kBarColour : Mix(kBoardColour, kBarColour, 0.6);
    out[n++] = {p.y >= a && p.y <= b ? p.x - mid : outOfReach, barHalf, {1, 0}, bar, 0.35};
    out[n++] = {p.x >= a && p.x <= b ? p.y - mid : outOfReach, barHalf, {0, 1}, bar, 0.35};

    const double side = l.cell - 2 * l.markInset, t = l.markTube;
    const Vec squareCentre{l.tileInset + l.cell / 2, l.tileInset + l.cell / 2};
    auto squareLine = [&](Vec q) {
        return RoundBoxDistance(q, squareCentre, side / 2 - t / 2, side / 2 - t / 2,
                                std::max(0.0, side * kCornerShare - t / 2));
    };
    const double e = 0.01;
    out[n++] = {squareLine(p), t / 2,
                Normalised({squareLine({p.x + e, p.y}) - squareLine({p.x - e, p.y}),
                            squareLine({p.x, p.y + e}) - squareLine({p.x, p.y - e})}),
                kRed, 0.75};
    const Vec ringCentre{l.size - l.tileInset - l.cell / 2, l.size - l.tileInset - l.cell / 2};
    out[n++] = {CircleDistance(p, ringCentre, side / 2 - t / 2), t / 2,
                Normalised({p.x - ringCentre.x, p.y - ringCentre.y}), kBlue, 0.75};
    return n;
}

struct Rgba {
    double r = 0, g = 0, b = 0, a = 0;  // premultiplied
};

// One sample of the icon.
Rgba Sample(const Layout& l, Vec p) {
    const double tile = RoundBoxDistance(p, {l.size / 2.0, l.size / 2.0}, l.size / 2.0 - l.tileInset,
                                         l.size / 2.0 - l.tileInset, l.tileCorner);
    if (tile > 0) return {};
    Rgb c = kBoardColour;
    Stroke strokes[4];
    const int n = StrokesAt(l, p, strokes);
    if (l.lit) {
        // The soft drop shadow the game's tubes cast on the board below them.
        const Vec offset{l.size / 48.0 * 1.5, l.size / 48.0 * 2.0};
        Stroke shifted[4];
        StrokesAt(l, {p.x - offset.x, p.y - offset.y}, shifted);
        double shadow = 0;
        for (int i = 0; i < n; ++i) {
            const double soft = l.size / 48.0;
            shadow = std::max(shadow, 1.0 - Smooth(shifted[i].half - soft, shifted[i].half + 1.4 * soft,
                                                   std::fabs(shifted[i].s)));
        }
        c = Mix(c, kBlack, 0.55 * shadow);
    }
    for (int i = 0; i < n; ++i) {
        const Stroke& s = strokes[i];
        if (std::fabs(s.s) > s.half) continue;
        c = l.lit ? Tube(s.base, s.gloss, s.s, s.half, s.across) : s.base;
    }
    return {c.r, c.g, c.b, 1.0};
}

// The icon at one size, straight RGBA bytes, top row first.
std::vector<uint8_t> DrawIcon(int size) {
    const Layout l = LayOut(size);
    const int samples = 8;
    std::vector<uint8_t> out(size_t(size) * size * 4);
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            Rgba sum;
            for (int sy = 0; sy < samples; ++sy) {
                for (int sx = 0; sx < samples; ++sx) {
                    const Rgba s = Sample(l, {x + (sx + 0.5) / samples, y + (sy + 0.5) / samples});
                    sum.r += s.r * s.a;
                    sum.g += s.g * s.a;
                    sum.b += s.b * s.a;
                    sum.a += s.a;
                }
            }
            uint8_t* px = &out[(size_t(y) * size + x) * 4];
            if (sum.a > 0) {
                px[0] = static_cast<uint8_t>(std::lround(std::clamp(sum.r / sum.a, 0.0, 255.0)));
                px[1] = static_cast<uint8_t>(std::lround(std::clamp(sum.g / sum.a, 0.0, 255.0)));
                px[2] = static_cast<uint8_t>(std::lround(std::clamp(sum.b / sum.a, 0.0, 255.0)));
            }
            px[3] = static_cast<uint8_t>(std::lround(255.0 * sum.a / (samples * samples)));
        }
    }
    return out;
}

bool WritePng(const std::string& path, int size, const std::vector<uint8_t>& rgba) {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    bool ok = false;
    if (png && info && !setjmp(png_jmpbuf(png))) {
        png_init_io(png, file);
        png_set_IHDR(png, info, size, size, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
                     PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_set_compression_level(png, 9);
        png_write_info(png, info);
        for (int y = 0; y < size; ++y)
            png_write_row(png, &rgba[size_t(y) * size * 4]);
        png_write_end(png, nullptr);
        ok = true;
    }
    png_destroy_write_struct(&png, &info);
    return std::fclose(file) == 0 && ok;
}

bool WriteArray(const std::string& path, int size, const std::vector<uint8_t>& rgba) {
    FILE* file = std::fopen(path.c_str(), "w");
    if (!file) return false;
    std::fprintf(file,
                 "// Generated by tools/make_icons.cpp. The window's icon: %d x %d pixels, top row first,\n"
                 "// four bytes a pixel, red, green, blue and alpha (not premultiplied).\n"
                 "static constexpr int kWindowIconSize = %d;\n"
                 "static const unsigned char kWindowIconRgba[%d * %d * 4] = {\n",
                 size, size, size, size, size);
    for (size_t i = 0; i < rgba.size(); ++i)
        std::fprintf(file, "%s%3u,%s", i % 16 == 0 ? "    " : "", rgba[i], i % 16 == 15 ? "\n" : " ");
    std::fprintf(file, "};\n");
    return std::fclose(file) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: make_icons OUTDIR NAME\n");
        return 2;
    }
    const std::string dir = argv[1], name = argv[2];
    for (int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
        const std::string sub = dir + "/" + std::to_string(size) + "x" + std::to_string(size);
        mkdir(sub.c_str(), 0755);
        const std::string path = sub + "/" + name + ".png";
        const auto icon = DrawIcon(size);
        if (!WritePng(path, size, icon)) {
            std::fprintf(stderr, "make_icons: cannot write %s\n", path.c_str());
            return 1;
        }
        if (size == 64 && !WriteArray(dir + "/window_icon.inc", size, icon)) {
            std::fprintf(stderr, "make_icons: cannot write %s/window_icon.inc\n", dir.c_str());
            return 1;
        }
    }
    return 0;
}
