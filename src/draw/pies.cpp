// Pie slices and chords of the filled ellipse.
//
// A pie slice from s to e degrees holds the pixels of the filled ellipse
// whose direction from the centre lies at or after the direction of degree s
// and before that of degree e, going clockwise. The direction of degree d is
// (w/2 * zelCosT[d], h/2 * zelSinT[d]), which points at the arc's point of
// that degree; the centre pixel counts as lying at degree 0. So slices that
// make up a full turn cover the filled ellipse once, and every pixel belongs
// to exactly one of them. A chord holds the pixels of the filled ellipse on
// the arc's side of the line through the arc's two end points, that line
// included.
#include <algorithm>

#include "zel.h"
#include "draw/draw.h"
#include "draw/ellipse.h"
#include "draw/span.h"
#include "draw/thick.h"
#include "draw/antialias.h"

namespace zel::detail {
namespace {

struct Vec {
    i128 x, y;
};

i128 cross(Vec u, Vec v) { return u.x * v.y - u.y * v.x; }

// 0 for directions from 0 up to (not including) 180 degrees, else 1.
int half(Vec v) { return v.y > 0 || (v.y == 0 && v.x > 0) ? 0 : 1; }

// Whether direction u comes before direction v, counting clockwise on
// screen from degree 0; a zero u (the centre) counts as degree 0.
bool before(Vec u, Vec v) {
    if (u.x == 0 && u.y == 0)
        u = {1, 0};
    const int hu = half(u), hv = half(v);
    if (hu != hv)
        return hu < hv;
    return cross(u, v) > 0;
}

// The angular range [a, b) of a slice, or the full turn.
struct Sector {
    bool full;
    bool empty;
    Vec a, b;
    // Whether direction q (the centre counting as degree 0) lies in it.
    bool holds(Vec q) const {
        if (full)
            return true;
        if (empty)
            return false;
        const bool afterA = !before(q, a);
        const bool beforeB = before(q, b);
        return before(a, b) ? afterA && beforeB : afterA || beforeB;
    }
};

// The first x in lo..hi + 1 at which pred becomes true; pred is false and
// then true along the row.
template <class Pred>
i64 firstTrue(i64 lo, i64 hi, Pred pred) {
    i64 l = lo, h = hi + 1;
    while (l < h) {
        const i64 mid = l + (h - l) / 2;
        if (pred(mid))
            h = mid;
        else
            l = mid + 1;
    }
    return l;
}

// The first x in l..r at which pred differs from pred(l), or r + 1; pred
// changes at most once along the row.
template <class Pred>
i64 flipOf(i64 l, i64 r, Pred pred) {
    const bool first = pred(l);
    if (pred(r) == first)
        return r + 1;
    return firstTrue(l + 1, r, [&](i64 x) { return pred(x) != first; });
}

// Draws the runs of l..r where in(x) holds, left to right; in is constant
// between the cuts c1 and c2.
template <class In, class Draw>
void drawRuns(i64 l, i64 r, i64 c1, i64 c2, In in, Draw draw) {
    if (c1 > c2)
        std::swap(c1, c2);
    const i64 cuts[] = {l, c1, c2, r + 1};
    i64 runStart = 0;
    bool open = false;
    for (int i = 0; i < 3; i++) {
        const i64 a = cuts[i];
        const i64 b = cuts[i + 1] - 1;
        if (a > b)
            continue;
        const bool inside = in(a);
        if (inside && !open) {
            runStart = a;
            open = true;
        } else if (!inside && open) {
            draw(runStart, a - 1);
            open = false;
        }
    }
    if (open)
        draw(runStart, r);
}


Vec direction(const Ellipse &el, i64 deg) {
    const int i = tableDegree(deg);
    // A flat box still has a direction for every degree.
    const i64 w2 = std::max<i64>(el.w2, 1);
    const i64 h2 = std::max<i64>(el.h2, 1);
    return {i128{w2} * zelCosT[i], i128{h2} * zelSinT[i]};
}

void fillPart(zelImagePtr im, const Ellipse &el, ArcRange range, bool chord, int color,
              bool reference) {
    Bounds b{};
    shapeBounds(im, color, &b);
    if (b.empty() || range.end == range.start)
        return;
    RowSpans spans;
    if (!ellipseSpans(el, b.yLo, b.yHi, &spans, reference))
        return;
    const bool full = range.end - range.start >= degreesPerTurn;
    const Sector sector{full, false, direction(el, range.start), direction(el, range.end)};
    i64 sx = 0, sy = 0, ex = 0, ey = 0, mx = 0, my = 0;
    el.point(range.start, &sx, &sy);
    el.point(range.end, &ex, &ey);
    el.point(range.start + (range.end - range.start) / 2, &mx, &my);
    const Vec chordDir{ex - sx, ey - sy};
    const i128 side = cross(chordDir, {mx - sx, my - sy});
    const bool point = sx == ex && sy == ey;
    // Which side of the chord's line a pixel is on, times the arc's side.
    auto chordSide = [&](i64 x, i64 y) { return cross(chordDir, {x - sx, y - sy}); };
    auto inChord = [&](i64 x, i64 y) {
        if (full)
            return true;
        if (point)
            return x == sx && y == sy;
        const i128 c = chordSide(x, y);
        if (side == 0)
            return c == 0;
        return side > 0 ? c >= 0 : c <= 0;
    };
    withShapeWriter(im, color, reference, [&](const auto &w) {
        auto draw = [&](i64 y, i64 x0, i64 x1) { drawSpan(w, b, y, x0, x1); };
        for (i64 i = 0; i < spans.count; i++) {
            const i64 y = spans.first + i;
            i64 l = spans.lo[i], r = spans.hi[i];
            if (l > r)
                continue;
            // Only the columns that can change the image matter.
            l = std::max(l, b.xLo);
            r = std::min(r, b.xHi);
            if (l > r)
                continue;
            // A chord that has shrunk to a point or a line is no half-plane.
            if (reference || (chord && !full && (point || side == 0))) {
                for (i64 x = l; x <= r; x++) {
                    const bool in = chord ? inChord(x, y) : sector.holds({x - el.cx, y - el.cy});
                    if (in)
                        draw(y, x, x);
                }
                continue;
            }
            if (chord) {
                auto in = [&](i64 x) { return inChord(x, y); };
                drawRuns(l, r, flipOf(l, r, in), r + 1, in, [&](i64 a, i64 c) { draw(y, a, c); });
                continue;
            }
            auto in = [&](i64 x) { return sector.holds({x - el.cx, y - el.cy}); };
            const i64 c1 = flipOf(l, r, [&](i64 x) { return before({x - el.cx, y - el.cy}, sector.a); });
            const i64 c2 = flipOf(l, r, [&](i64 x) { return before({x - el.cx, y - el.cy}, sector.b); });
            drawRuns(l, r, c1, c2, in, [&](i64 a, i64 c) { draw(y, a, c); });
        }
    });
}

void filledArc(zelImagePtr im, int cx, int cy, int w, int h, int s, int e, int color,
               int style, bool reference) {
    if (w < 0 || h < 0)
        return;
    const Ellipse el{cx, cy, w / 2, h / 2};
    const ArcRange range = normalisedArc(s, e);
    const bool chord = (style & zelArcChord) != 0;
    // The edges meet the fill or the arc, and each other at the centre.
    const BlendOnce once(im, color, (style & (zelArcNoFill | zelArcEdged)) != 0);
    if ((style & zelArcNoFill) == 0 && color == zelColorAntiAliased)
        antiAliasPie(im, el.cx, el.cy, el.w2, el.h2, range.start, range.end, chord);
    else if ((style & zelArcNoFill) == 0)
        fillPart(im, el, range, chord, color, reference);
    else if (reference)
        arcReference(im, cx, cy, w, h, s, e, color);
    else
        zelImageArc(im, cx, cy, w, h, s, e, color);
    if ((style & zelArcEdged) == 0 || range.end == range.start)
        return;
    i64 sx = 0, sy = 0, ex = 0, ey = 0;
    el.point(range.start, &sx, &sy);
    el.point(range.end, &ex, &ey);
    if (chord) {
        strokeEdge(im, sx, sy, ex, ey, color, reference);
        return;
    }
    strokeEdge(im, el.cx, el.cy, sx, sy, color, reference);
    strokeEdge(im, el.cx, el.cy, ex, ey, color, reference);
}

} // namespace

void filledArcReference(zelImagePtr im, int cx, int cy, int w, int h, int s, int e, int color,
                        int style) {
    filledArc(im, cx, cy, w, h, s, e, color, style, true);
}

} // namespace zel::detail

using namespace zel::detail;

extern "C" {

void zelImageFilledArc(zelImagePtr im, int cx, int cy, int w, int h, int s, int e, int color,
                       int style) {
    if (im == nullptr)
        return;
    filledArc(im, cx, cy, w, h, s, e, color, style, false);
}

} // extern "C"
