// The picture's geometry and its drawing, in plain arithmetic: the window
// binding draws with it and the tests check it without a display.
#include "platform/screen/picture_scaler.h"

#include <cmath>
#include <cstring>

namespace {

// Two bytes of each pixel at a time: red and blue in one word, alpha and green in the other.
inline uint32_t Blend(uint32_t a, uint32_t b, uint32_t weight) {
    const uint32_t keep = 256 - weight;
    const uint32_t rb = (((a & 0xFF00FFu) * keep + (b & 0xFF00FFu) * weight + 0x800080u) >> 8) & 0xFF00FFu;
    const uint32_t ag = ((((a >> 8) & 0xFF00FFu) * keep + ((b >> 8) & 0xFF00FFu) * weight + 0x800080u)) & 0xFF00FF00u;
    return rb | ag;
}

void ExpandRow(const uint8_t* source, const uint32_t* colours, const ScaleStep* columns, int width, uint32_t* out) {
    for (int x = 0; x < width; ++x) {
        const ScaleStep& c = columns[x];
        const uint32_t p = colours[source[c.first]];
        out[x] = c.weight ? Blend(p, colours[source[c.second]], c.weight) : p;
    }
}

}  // namespace

PictureRect FitPicture(int drawableWidth, int drawableHeight, bool fourByThree) {
    const long outW = drawableWidth, outH = drawableHeight;
    // 320 x 200 filled a 4:3 monitor, so its pixels were taller than wide.
    const long unitW = fourByThree ? 4 : 16;
    const long unitH = fourByThree ? 3 : 10;
    PictureRect r;
    if (outW * unitH >= outH * unitW) {
        r.h = drawableHeight;
        r.w = static_cast<int>((outH * unitW + unitH / 2) / unitH);
    } else {
        r.w = drawableWidth;
        r.h = static_cast<int>((outW * unitH + unitW / 2) / unitW);
    }
    if (r.w < 1) r.w = 1;
    if (r.h < 1) r.h = 1;
    r.x = (drawableWidth - r.w) / 2;
    r.y = (drawableHeight - r.h) / 2;
    return r;
}

int SourcePixelAt(double drawableCoordinate, int pictureStart, int pictureLength, int sourceLength) {
    const double f = std::floor((drawableCoordinate - pictureStart) * sourceLength / pictureLength);
    return f < 0 ? 0 : f > sourceLength - 1 ? sourceLength - 1 : static_cast<int>(f);
}

void MapAxis(int sourceLength, int outputLength, ScaleStep* steps) {
    // Blown up by f to `big` texels, then sampled linearly at each real pixel's centre:
    // texel position t = (o + 1/2) * big / out - 1/2, kept as the fraction num / den.
    const int64_t f = outputLength > sourceLength ? (outputLength + sourceLength - 1) / sourceLength : 1;
    const int64_t big = f * sourceLength;
    const int64_t den = 2 * static_cast<int64_t>(outputLength);
    for (int o = 0; o < outputLength; ++o) {
        int64_t num = (2 * static_cast<int64_t>(o) + 1) * big - outputLength;
        if (num < 0) num = 0;
        const int64_t texel = num / den;
        ScaleStep& s = steps[o];
        if (texel >= big - 1) {
            s.first = s.second = static_cast<uint16_t>((big - 1) / f);
            s.weight = 0;
            continue;
        }
        const int64_t a = texel / f, b = (texel + 1) / f;
        const int64_t weight = a == b ? 0 : ((num % den) * 256 + den / 2) / den;
        if (weight == 0) {
            s.first = s.second = static_cast<uint16_t>(a);
            s.weight = 0;
        } else if (weight >= 256) {
            s.first = s.second = static_cast<uint16_t>(b);
            s.weight = 0;
        } else {
            s.first = static_cast<uint16_t>(a);
            s.second = static_cast<uint16_t>(b);
            s.weight = static_cast<uint16_t>(weight);
        }
    }
}

bool ChangedSourceBox(const uint8_t* before, const uint8_t* after, PictureRect& box) {
    constexpr int w = kPictureWidth;
    int top = 0, bottom = kPictureHeight - 1;
    while (top < kPictureHeight && std::memcmp(before + top * w, after + top * w, w) == 0) ++top;
    if (top == kPictureHeight) return false;
    while (std::memcmp(before + bottom * w, after + bottom * w, w) == 0) --bottom;
    // Each row only needs looking at outside the columns already known to change.
    int left = w, right = -1;
    for (int y = top; y <= bottom; ++y) {
        const uint8_t* b = before + y * w;
        const uint8_t* a = after + y * w;
        for (int x = 0; x < left; ++x)
            if (a[x] != b[x]) {
                left = x;
                break;
            }
        for (int x = w - 1; x > right; --x)
            if (a[x] != b[x]) {
                right = x;
                break;
            }
    }
    box = PictureRect{left, top, right - left + 1, bottom - top + 1};
    return true;
}

namespace {

// The real pixels along an axis that show a source pixel in first..last.
void RealSpan(int first, int last, const ScaleStep* steps, int length, int& start, int& count) {
    int a = 0;
    while (a < length && steps[a].second < first) ++a;
    int b = length - 1;
    while (b >= a && steps[b].first > last) --b;
    start = a;
    count = b - a + 1;
}

}  // namespace

PictureRect RealBox(const PictureRect& sourceBox, const ScaleStep* columns, int width, const ScaleStep* rows,
                    int height) {
    PictureRect r;
    RealSpan(sourceBox.x, sourceBox.x + sourceBox.w - 1, columns, width, r.x, r.w);
    RealSpan(sourceBox.y, sourceBox.y + sourceBox.h - 1, rows, height, r.y, r.h);
    return r;
}

void BlendPixels(const uint32_t* a, const uint32_t* b, int weight, int count, uint32_t* out) {
    const uint32_t w = static_cast<uint32_t>(weight);
    for (int i = 0; i < count; ++i) out[i] = Blend(a[i], b[i], w);
}

void DrawPicture(const uint8_t* pixels, const uint32_t* colours, const ScaleStep* columns, const ScaleStep* rows,
                 const PictureRect& box, uint32_t* scratch, uint8_t* target, ptrdiff_t pitch) {
    // Each source row is blown up across once, into the half of scratch its parity picks:
    // the two rows a real row may blend are always neighbours, so both are at hand.
    const int width = box.w;
    int held[2] = {-1, -1};
    auto expanded = [&](int sourceRow) {
        uint32_t* row = scratch + (sourceRow & 1) * width;
        if (held[sourceRow & 1] != sourceRow) {
            ExpandRow(pixels + sourceRow * kPictureWidth, colours, columns + box.x, width, row);
            held[sourceRow & 1] = sourceRow;
        }
        return row;
    };
    for (int y = box.y; y < box.y + box.h; ++y) {
        uint32_t* out = reinterpret_cast<uint32_t*>(target + y * pitch) + box.x;
        const ScaleStep& r = rows[y];
        const uint32_t* a = expanded(r.first);
        if (r.weight == 0 || std::memcmp(pixels + r.first * kPictureWidth, pixels + r.second * kPictureWidth,
                                         kPictureWidth) == 0) {
            std::memcpy(out, a, static_cast<size_t>(width) * sizeof *out);
        } else {
            BlendPixels(a, expanded(r.second), r.weight, width, out);
        }
    }
}
