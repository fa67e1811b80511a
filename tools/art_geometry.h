// The shapes the game's art is drawn from, as signed distances (negative inside), shared by
// the tools that draw the six pictures and the icons so both draw the same marks.
#pragma once
#include <algorithm>
#include <cmath>

struct Vec {
    double x, y;
};

inline double Length(Vec v) { return std::sqrt(v.x * v.x + v.y * v.y); }
// The vector's length.

inline double RoundBoxDistance(Vec p, Vec centre, double halfX, double halfY, double radius) {
    const double qx = std::fabs(p.x - centre.x) - (halfX - radius);
    const double qy = std::fabs(p.y - centre.y) - (halfY - radius);
    const double outside = Length({std::max(qx, 0.0), std::max(qy, 0.0)});
    return outside + std::min(std::max(qx, qy), 0.0) - radius;
}
// From p to a box of those half sizes around centre, its corners rounded by radius.

inline double CircleDistance(Vec p, Vec centre, double radius) {
    return Length({p.x - centre.x, p.y - centre.y}) - radius;
}
// From p to the circle.

inline double SegmentDistance(Vec p, Vec a, Vec b) {
    const Vec ab{b.x - a.x, b.y - a.y}, ap{p.x - a.x, p.y - a.y};
    const double t = std::clamp((ap.x * ab.x + ap.y * ab.y) / (ab.x * ab.x + ab.y * ab.y), 0.0, 1.0);
    return Length({ap.x - ab.x * t, ap.y - ab.y * t});
}
// From p to the segment a..b (never negative).

inline double Smooth(double edge0, double edge1, double v) {
    const double t = std::clamp((v - edge0) / (edge1 - edge0), 0.0, 1.0);
    return t * t * (3 - 2 * t);
}
// 0 at edge0 or before, 1 at edge1 or after, smoothly between.
