// The colours the game's art is drawn in, and the arithmetic of mixing them, shared by the
// tools that draw the six pictures and the icons so both show the same game.
#pragma once
#include <algorithm>

struct Rgb {
    double r = 0, g = 0, b = 0;
};

inline Rgb Mix(Rgb a, Rgb b, double t) {
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}
// a towards b by t (0..1).

inline Rgb Scale(Rgb a, double f) { return {a.r * f, a.g * f, a.b * f}; }
// Every channel times f.

inline Rgb Add(Rgb a, Rgb b) { return {a.r + b.r, a.g + b.g, a.b + b.b}; }
// Channel by channel.

inline Rgb Clamp(Rgb a) {
    return {std::clamp(a.r, 0.0, 255.0), std::clamp(a.g, 0.0, 255.0), std::clamp(a.b, 0.0, 255.0)};
}
// Each channel into 0..255.

inline const Rgb kBoardColour{28, 36, 44};
inline const Rgb kBlack{0, 0, 0};
inline const Rgb kWhite{255, 255, 255};
inline const Rgb kRed{236, 60, 52};
inline const Rgb kBlue{64, 144, 255};
