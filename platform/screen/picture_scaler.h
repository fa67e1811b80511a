// For the window binding (and its tests and benchmark): the 320 x 200 picture in a drawable of any size: where it sits, which
// source pixels each real pixel shows, and the drawing itself. The look is
// that of a whole-number blow-up at least as large as the picture followed by
// one linear shrink to its exact size: sharp, with at most one blended real
// pixel at each edge between two source pixels.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr int kPictureWidth = 320;
constexpr int kPictureHeight = 200;

struct PictureRect {
    int x, y, w, h;
};

// One real pixel along an axis: the source pixel it shows, and the next one
// blended in by `weight` 256ths (0: `first` alone, and then `second` equals it).
// Along an axis both never decrease and `second` is `first` or the one after.
struct ScaleStep {
    uint16_t first;
    uint16_t second;
    uint16_t weight;
};

PictureRect FitPicture(int drawableWidth, int drawableHeight, bool fourByThree);
// The largest 4:3 (or, with square pixels, 16:10) rectangle inside the drawable, centred; at least 1 x 1.

int SourcePixelAt(double drawableCoordinate, int pictureStart, int pictureLength, int sourceLength);
// The source pixel under a drawable coordinate along one axis; beyond the picture, the nearest edge pixel.

void MapAxis(int sourceLength, int outputLength, ScaleStep* steps);
// Fills outputLength steps, one per real pixel of the picture along that axis; lengths 1..65535.

bool ChangedSourceBox(const uint8_t* before, const uint8_t* after, PictureRect& box);
// The smallest box of the 320 x 200 source holding every pixel that differs; false when none does.

PictureRect RealBox(const PictureRect& sourceBox, const ScaleStep* columns, int width, const ScaleStep* rows,
                    int height);
// The real pixels of a width x height picture that show any source pixel of the box (picture coordinates).

void BlendPixels(const uint32_t* a, const uint32_t* b, int weight, int count, uint32_t* out);
// Each byte of out is the byte of a with weight/256 of b's blended in (weight 0..255).

void DrawPicture(const uint8_t* pixels, const uint32_t* colours, const ScaleStep* columns, const ScaleStep* rows,
                 const PictureRect& box, uint32_t* scratch, uint8_t* target, ptrdiff_t pitch);
// Draws the box of real pixels (picture coordinates) of 320 x 200 palette indices through 256 32-bit
// colours; target is the picture's top-left pixel, rows pitch bytes apart; scratch holds 2 * box.w pixels.
