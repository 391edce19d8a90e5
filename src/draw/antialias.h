// Anti-aliased drawing: shapes as closed outlines in real coordinates,
// blended by the share of each pixel's area they cover. Not installed.
//
// Pixel (x, y) is the square from x - 1/2 to x + 1/2 and y - 1/2 to y + 1/2,
// so the integer coordinates of the calls are pixel centres. The covered
// area is measured exactly for outlines whose edges do not cross, else
// exactly across each row and at 16 evenly spaced heights within it. The
// geometry hands each row's coverage to a writer of the image's kind: on a
// palette image a pixel covered whole takes the colour, a partly covered
// one the blend (in 32 steps) of the colour with what it holds, resolved in
// the palette (exact, else a new slot, else the closest); on an RGBA image
// the colour is laid over the pixel with its alpha times the exact
// coverage. An uncovered pixel stays.
#ifndef ZEL_DRAW_ANTIALIAS_H
#define ZEL_DRAW_ANTIALIAS_H

#include <vector>

#include "draw/span.h"

namespace zel::detail {

struct RealPoint {
    double x, y;
};
using Contour = std::vector<RealPoint>;

enum class FillRule { evenOdd, nonZero };

// An outline being built; pieces added for the nonzero rule are all turned
// the same way, so that their union is what gets covered.
struct Outline {
    std::vector<Contour> contours;
    FillRule rule = FillRule::nonZero;
    // No two edges cross and no contour overlaps another: the area is then
    // measured exactly; otherwise at 16 heights per row.
    bool simple = false;

    // Rectangle of width t around the segment, its ends extended by t/2
    // (square) or not at all (butt).
    void segment(double x1, double y1, double x2, double y2, double t, bool squareEnds);
    // Disc of radius r.
    void disc(double cx, double cy, double r);
    // The ellipse with half sizes a and b from s to e degrees (clockwise on
    // screen), as a polyline appended to c.
    static void arcPoints(Contour &c, double cx, double cy, double a, double b, double s,
                          double e);
    // Adds c, turned positive for the nonzero rule.
    void add(Contour c);
};

// Covers the outline with the image's anti-aliasing colour (nothing when it
// has none). Out of memory draws nothing. The reference route measures
// every pixel of a row in turn; the other skips where no edge passes, with
// the same result.
void antiAliasFill(zelImagePtr im, const Outline &outline, bool reference = false);

// Whether no two edges of the polygon meet but neighbours at their shared
// corner (false beyond 64 vertices, which are not checked): its area is
// then measured exactly.
bool isSimplePolygon(const zelPoint *p, int n);

// Entry points of the shapes, each a no-op without memory.
void antiAliasLine(zelImagePtr im, i64 x1, i64 y1, i64 x2, i64 y2);
// An outline edge: the band between its ends and a disc at each.
void antiAliasEdge(zelImagePtr im, i64 x1, i64 y1, i64 x2, i64 y2);
void antiAliasRectangle(zelImagePtr im, i64 x1, i64 y1, i64 x2, i64 y2);
void antiAliasPolygon(zelImagePtr im, const zelPoint *p, int n, bool filled, bool reference);
void antiAliasArc(zelImagePtr im, i64 cx, i64 cy, i64 w2, i64 h2, i64 s, i64 e);
void antiAliasEllipse(zelImagePtr im, i64 cx, i64 cy, i64 w2, i64 h2, bool filled);
void antiAliasPie(zelImagePtr im, i64 cx, i64 cy, i64 w2, i64 h2, i64 s, i64 e, bool chord);
void antiAliasRounded(zelImagePtr im, i64 x1, i64 y1, i64 x2, i64 y2, i64 r, bool filled);

} // namespace zel::detail

#endif // ZEL_DRAW_ANTIALIAS_H
