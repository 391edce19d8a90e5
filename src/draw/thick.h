// Lines and outlines wider than one pixel. Not installed.
//
// A thick line of width t covers the pixels whose centres lie in the
// rectangle of width t around the segment, extended by t/2 past both ends
// (square ends): with u the unit vector from the walk's start to its end and
// n the unit normal whose larger component is positive (down for lines
// nearer horizontal, right for lines nearer vertical), pixel p is covered when
// -t/2 <= n.(p - start) < t/2 and -t/2 <= u.(p - start) < |end - start| + t/2.
// A single point covers the t x t square -t/2 <= p - point < t/2. So an even
// width has its extra row or column above or left of the centre line, and
// the four lines of a rectangle make a square frame.
// Outline edges (polygons and arcs) cover the pixels within the same band
// between their two ends, plus those strictly within t/2 of either end: the
// round joins leave neither gaps nor notches where edges meet.
// Every test is exact in integers; nothing depends on rounding.
#ifndef ZEL_DRAW_THICK_H
#define ZEL_DRAW_THICK_H

#include "draw/span.h"

namespace zel::detail {

// Thicknesses above this act as this: wider than any image that can exist.
constexpr int maxThickness = 1 << 30;

// The width that drawing uses: 1 for anything below 1.
inline int thicknessOf(const zelImage *im) {
    const int t = im->thickness;
    return t < 1 ? 1 : (t > maxThickness ? maxThickness : t);
}

enum class Ends { square, round };

// One thick segment: square ends for lines, round ends for outline edges.
struct ThickSegment {
    i64 x1, y1, x2, y2; // walk start and end (see makeWalk)
    i64 dx, dy;
    u128 len2;          // squared length
    i64 t;
    Ends ends;
    // For the exact tests: floor(sqrt(len2)), whether that is exact, and
    // t^2 * len2; for the estimates, the length.
    u128 root;
    bool exactRoot;
    u128 t2len2;
    double len;
    bool xMajor;
    // The band's and the ends' column bounds as lines in the row offset
    // qy = y - y1: x = a + slope * qy (for dy, dx not 0).
    double bandA, bandB, bandSlope;
    double endA, endB, endSlope;
    // Below this distance from a whole column an estimated end is settled
    // by the exact test.
    double eps;
};

ThickSegment makeThickSegment(i64 x1, i64 y1, i64 x2, i64 y2, int t, Ends ends);

// Whether the segment covers the pixel centred on (x, y).
bool thickCovers(const ThickSegment &s, i64 x, i64 y);

// Draws a thick segment: every covered pixel within the drawing bounds once,
// rows top to bottom, each row left to right. A styled pixel takes the style
// entry that the one-pixel walk gives the pixel in its column (x-major) or
// row (y-major), ends clamped; afterwards the style has moved on exactly as
// the one-pixel walk moves it. A dashed segment leaves out the pixels whose
// walk pixel is in a gap. reference draws pixel by pixel through the pixel
// setter over the segment's bounding box.
void thickSegment(zelImagePtr im, const ThickSegment &s, int color, bool dashed,
                  bool reference);

// The one-pixel walk's pixel count of the segment from (x1, y1) to (x2, y2).
inline u128 walkPixels(i64 x1, i64 y1, i64 x2, i64 y2) {
    const i64 dx = x2 > x1 ? x2 - x1 : x1 - x2;
    const i64 dy = y2 > y1 ? y2 - y1 : y1 - y2;
    return static_cast<u128>(std::max(dx, dy)) + 1;
}

} // namespace zel::detail

#endif // ZEL_DRAW_THICK_H
