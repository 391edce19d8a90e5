// Filled ellipses, their outlines, pie slices and chords, and rounded
// rectangles.
//
// The filled ellipse is the region that zelImageArc's full turn encloses: on
// every row, the pixels from the leftmost to the rightmost pixel the arc
// draws there. So the arc of the same box lies on the fill's edge, and pie
// slices, which split the fill by angle, line up with arcs drawn over them.
// These shapes visit only the pixels where drawing can change the image
// (the image, or the brush's reach), rows top to bottom and each row left to
// right; a style moves on by the pixels visited.
#include <algorithm>
#include <cstring>

#include "zel.h"
#include "draw/draw.h"
#include "draw/ellipse.h"
#include "draw/span.h"
#include "draw/thick.h"
#include "draw/antialias.h"

namespace zel::detail {
namespace {

i64 isqrt64(i64 v) { return v <= 0 ? 0 : static_cast<i64>(isqrt(static_cast<u128>(v))); }

} // namespace

// ---- Spans ------------------------------------------------------------------

bool RowSpans::reserve(i64 firstRow, i64 lastRow) {
    first = firstRow;
    count = lastRow >= firstRow ? lastRow - firstRow + 1 : 0;
    if (count == 0)
        return true;
    lo = static_cast<i64 *>(zelMalloc(static_cast<size_t>(count) * 2 * sizeof(i64)));
    if (lo == nullptr) {
        count = 0;
        return false;
    }
    hi = lo + count;
    // Empty rows: any column widens them.
    for (i64 i = 0; i < count; i++) {
        lo[i] = INT64_MAX;
        hi[i] = INT64_MIN;
    }
    return true;
}

RowSpans::~RowSpans() { zelFree(lo); }

void addLineRows(RowSpans &spans, i64 x1, i64 y1, i64 x2, i64 y2, bool reference) {
    const i64 last = spans.first + spans.count - 1;
    if (std::max(y1, y2) < spans.first || std::min(y1, y2) > last)
        return;
    const LineWalk w = makeWalk(x1, y1, x2, y2);
    if (reference) {
        walkAll(w, [&](i64, i64 a, i64 b) {
            const i64 x = w.xMajor ? a : b;
            const i64 y = w.xMajor ? b : a;
            if (y >= spans.first && y <= last)
                spans.add(y, x, x);
        });
        return;
    }
    // A step of at most one pixel has just its two ends.
    if (x2 - x1 >= -1 && x2 - x1 <= 1 && y2 - y1 >= -1 && y2 - y1 <= 1) {
        if (y1 >= spans.first && y1 <= last)
            spans.add(y1, x1, x1);
        if (y2 >= spans.first && y2 <= last)
            spans.add(y2, x2, x2);
        return;
    }
    // Short walks, the usual lines of an arc, visit their pixels: cheaper
    // than finding each row's run.
    constexpr i64 shortWalk = 32;
    if (w.len <= shortWalk && std::min(y1, y2) >= spans.first && std::max(y1, y2) <= last) {
        if (w.xMajor)
            walkAll(w, [&](i64, i64 a, i64 b) { spans.add(b, a, a); });
        else
            walkAll(w, [&](i64, i64 a, i64 b) { spans.add(a, b, b); });
        return;
    }
    if (w.xMajor) {
        // Row b0 + s*m holds the run of steps whose minor offset is m.
        const i64 rowA = w.b0, rowB = w.b0 + w.s * w.dMinor;
        const i64 top = std::max(std::min(rowA, rowB), spans.first);
        const i64 bottom = std::min(std::max(rowA, rowB), last);
        for (i64 y = top; y <= bottom; y++) {
            const i64 m = (y - w.b0) * w.s;
            const i64 k0 = firstMinorAtLeast(w, m, 0, w.len + 1);
            const i64 k1 = firstMinorAtLeast(w, m + 1, 0, w.len + 1) - 1;
            if (k0 <= k1)
                spans.add(y, w.a0 + k0, w.a0 + k1);
        }
        return;
    }
    const i64 top = std::max(w.a0, spans.first);
    const i64 bottom = std::min(w.a0 + w.len, last);
    for (i64 y = top; y <= bottom; y++) {
        const i64 x = w.b0 + w.s * minorAt(w, y - w.a0);
        spans.add(y, x, x);
    }
}

bool ellipseSpans(const Ellipse &e, i64 firstRow, i64 lastRow, RowSpans *spans,
                  bool reference) {
    firstRow = std::max(firstRow, e.cy - e.h2);
    lastRow = std::min(lastRow, e.cy + e.h2);
    if (!spans->reserve(firstRow, lastRow))
        return false;
    if (spans->count == 0)
        return true;
    const i64 last = spans->first + spans->count - 1;
    i64 px = 0, py = 0;
    arcPoint(e.cx, e.cy, e.w2, e.h2, 0, &px, &py);
    for (int deg = 1; deg <= degreesPerTurn; deg++) {
        const int i = deg == degreesPerTurn ? 0 : deg;
        i64 x = 0, y = 0;
        arcPoint(e.cx, e.cy, e.w2, e.h2, i, &x, &y);
        // A step of at most one pixel adds just its two ends.
        if (!reference && x - px >= -1 && x - px <= 1 && y - py >= -1 && y - py <= 1) {
            if (y >= spans->first && y <= last)
                spans->add(y, x, x);
            if (py >= spans->first && py <= last)
                spans->add(py, px, px);
        } else {
            addLineRows(*spans, px, py, x, y, reference);
        }
        px = x;
        py = y;
    }
    return true;
}

// ---- Drawing spans ----------------------------------------------------------

void shapeBounds(const zelImage *im, int color, Bounds *b) {
    bool styled = false;
    fastBounds(im, color, b, &styled);
}

// ---- Outlines and rings ----------------------------------------------------

namespace {

// The border of a span shape: its pixels with a side neighbour outside it.
// inner is empty: a one-pixel outline.
template <class W>
void drawOutline(const W &w, const Bounds &b, const RowSpans &s) {
    const i64 top = std::max(b.yLo, s.first);
    const i64 bottom = std::min(b.yHi, s.first + s.count - 1);
    for (i64 y = top; y <= bottom; y++) {
        i64 l = 0, r = 0;
        if (!s.get(y, &l, &r))
            continue;
        // The pixels with both vertical neighbours inside, less the ends.
        i64 il = l + 1, ir = r - 1;
        for (const i64 ny : {y - 1, y + 1}) {
            i64 nl = 0, nr = 0;
            if (!s.get(ny, &nl, &nr)) {
                il = 1;
                ir = 0;
                break;
            }
            il = std::max(il, nl);
            ir = std::min(ir, nr);
        }
        if (il > ir) {
            drawSpan(w, b, y, l, r);
        } else {
            drawSpan(w, b, y, l, il - 1);
            drawSpan(w, b, y, ir + 1, r);
        }
    }
}

// The pixels of outer that are not in inner, row by row.
template <class W>
void drawRing(const W &w, const Bounds &b, const RowSpans &outer, const RowSpans &inner) {
    const i64 top = std::max(b.yLo, outer.first);
    const i64 bottom = std::min(b.yHi, outer.first + outer.count - 1);
    for (i64 y = top; y <= bottom; y++) {
        i64 l = 0, r = 0, il = 0, ir = 0;
        if (!outer.get(y, &l, &r))
            continue;
        if (!inner.get(y, &il, &ir) || il > r || ir < l) {
            drawSpan(w, b, y, l, r);
            continue;
        }
        drawSpan(w, b, y, l, il - 1);
        drawSpan(w, b, y, ir + 1, r);
    }
}

// Offsets lo..hi from an outline that a width of t covers, as for thick
// lines: the extra pixel of an even width lies outward on the top and left.
void widthOffsets(int t, i64 *lo, i64 *hi) {
    *lo = -(t / 2);
    *hi = *lo + t - 1;
}

// ---- Ellipses ------------------------------------------------------------------

void filledEllipse(zelImagePtr im, int cx, int cy, int w, int h, int color, bool reference) {
    if (w < 0 || h < 0)
        return;
    if (color == zelColorAntiAliased) {
        antiAliasEllipse(im, cx, cy, w / 2, h / 2, true);
        return;
    }
    Bounds b{};
    shapeBounds(im, color, &b);
    if (b.empty())
        return;
    const Ellipse e{cx, cy, w / 2, h / 2};
    RowSpans s;
    if (!ellipseSpans(e, b.yLo, b.yHi, &s, reference))
        return;
    withShapeWriter(im, color, reference, [&](const auto &w) {
        for (i64 i = 0; i < s.count; i++)
            drawSpan(w, b, s.first + i, s.lo[i], s.hi[i]);
    });
}

void ellipseOutline(zelImagePtr im, int cx, int cy, int w, int h, int color, bool reference) {
    if (w < 0 || h < 0)
        return;
    if (color == zelColorAntiAliased) {
        antiAliasEllipse(im, cx, cy, w / 2, h / 2, false);
        return;
    }
    Bounds b{};
    shapeBounds(im, color, &b);
    if (b.empty())
        return;
    const int t = thicknessOf(im);
    const i64 w2 = w / 2, h2 = h / 2;
    if (t == 1) {
        RowSpans s;
        if (ellipseSpans({cx, cy, w2, h2}, b.yLo - 1, b.yHi + 1, &s, reference))
            withShapeWriter(im, color, reference,
                            [&](const auto &w) { drawOutline(w, b, s); });
        return;
    }
    // A ring t wide: half sizes grown by -lo outward and shrunk by hi + 1
    // inward (no hole once they drop below 0).
    i64 lo = 0, hi = 0;
    widthOffsets(t, &lo, &hi);
    RowSpans outer, inner;
    if (!ellipseSpans({cx, cy, w2 - lo, h2 - lo}, b.yLo, b.yHi, &outer, reference))
        return;
    const i64 iw = w2 - hi - 1, ih = h2 - hi - 1;
    if (iw >= 0 && ih >= 0 && !ellipseSpans({cx, cy, iw, ih}, b.yLo, b.yHi, &inner, reference))
        return;
    withShapeWriter(im, color, reference,
                    [&](const auto &w) { drawRing(w, b, outer, inner); });
}

// ---- Rounded rectangles ------------------------------------------------------

struct RoundedBox {
    i64 x1, y1, x2, y2, r;
};

RoundedBox roundedBox(i64 x1, i64 y1, i64 x2, i64 y2, i64 radius) {
    if (x1 > x2)
        std::swap(x1, x2);
    if (y1 > y2)
        std::swap(y1, y2);
    const i64 r = std::clamp<i64>(radius, 0, std::min(x2 - x1, y2 - y1) / 2);
    return {x1, y1, x2, y2, r};
}

// The corners are the pixels whose centres lie on or inside the quarter
// circles of radius r about the points r inside each corner.
bool roundedSpans(const RoundedBox &q, i64 firstRow, i64 lastRow, RowSpans *s) {
    firstRow = std::max(firstRow, q.y1);
    lastRow = std::min(lastRow, q.y2);
    if (!s->reserve(firstRow, lastRow))
        return false;
    for (i64 y = firstRow; y <= lastRow; y++) {
        i64 d = 0;
        if (y < q.y1 + q.r)
            d = q.y1 + q.r - y;
        else if (y > q.y2 - q.r)
            d = y - (q.y2 - q.r);
        const i64 inset = q.r - isqrt64(q.r * q.r - d * d);
        s->add(y, q.x1 + inset, q.x2 - inset);
    }
    return true;
}

void filledRounded(zelImagePtr im, int x1, int y1, int x2, int y2, int radius, int color,
                   bool reference) {
    if (color == zelColorAntiAliased) {
        const RoundedBox q = roundedBox(x1, y1, x2, y2, radius);
        antiAliasRounded(im, q.x1, q.y1, q.x2, q.y2, q.r, true);
        return;
    }
    Bounds b{};
    shapeBounds(im, color, &b);
    if (b.empty())
        return;
    RowSpans s;
    if (!roundedSpans(roundedBox(x1, y1, x2, y2, radius), b.yLo, b.yHi, &s))
        return;
    withShapeWriter(im, color, reference, [&](const auto &w) {
        for (i64 i = 0; i < s.count; i++)
            drawSpan(w, b, s.first + i, s.lo[i], s.hi[i]);
    });
}

void roundedOutline(zelImagePtr im, int x1, int y1, int x2, int y2, int radius, int color,
                    bool reference) {
    if (color == zelColorAntiAliased) {
        const RoundedBox q = roundedBox(x1, y1, x2, y2, radius);
        antiAliasRounded(im, q.x1, q.y1, q.x2, q.y2, q.r, false);
        return;
    }
    Bounds b{};
    shapeBounds(im, color, &b);
    if (b.empty())
        return;
    const RoundedBox q = roundedBox(x1, y1, x2, y2, radius);
    const int t = thicknessOf(im);
    if (t == 1) {
        RowSpans s;
        if (roundedSpans(q, b.yLo - 1, b.yHi + 1, &s))
            withShapeWriter(im, color, reference,
                            [&](const auto &w) { drawOutline(w, b, s); });
        return;
    }
    // As a thick rectangle's frame, with the corners' radii grown and shrunk
    // by the same offsets.
    i64 lo = 0, hi = 0;
    widthOffsets(t, &lo, &hi);
    RowSpans outer, inner;
    const i64 outerRadius = q.r > 0 ? q.r - lo : 0;
    if (!roundedSpans(roundedBox(q.x1 + lo, q.y1 + lo, q.x2 + hi, q.y2 + hi, outerRadius), b.yLo,
                      b.yHi, &outer))
        return;
    if (q.x1 + hi + 1 <= q.x2 + lo - 1 && q.y1 + hi + 1 <= q.y2 + lo - 1 &&
        !roundedSpans(roundedBox(q.x1 + hi + 1, q.y1 + hi + 1, q.x2 + lo - 1, q.y2 + lo - 1,
                                 std::max<i64>(q.r - hi - 1, 0)),
                      b.yLo, b.yHi, &inner))
        return;
    withShapeWriter(im, color, reference,
                    [&](const auto &w) { drawRing(w, b, outer, inner); });
}

} // namespace

void filledEllipseReference(zelImagePtr im, int cx, int cy, int w, int h, int color) {
    filledEllipse(im, cx, cy, w, h, color, true);
}
void ellipseReference(zelImagePtr im, int cx, int cy, int w, int h, int color) {
    ellipseOutline(im, cx, cy, w, h, color, true);
}

} // namespace zel::detail

using namespace zel::detail;

extern "C" {

void zelImageFilledEllipse(zelImagePtr im, int cx, int cy, int w, int h, int color) {
    if (im == nullptr)
        return;
    filledEllipse(im, cx, cy, w, h, color, false);
}

void zelImageEllipse(zelImagePtr im, int cx, int cy, int w, int h, int color) {
    if (im == nullptr)
        return;
    ellipseOutline(im, cx, cy, w, h, color, false);
}

void zelImageFilledRoundedRectangle(zelImagePtr im, int x1, int y1, int x2, int y2,
                                    int radius, int color) {
    if (im == nullptr)
        return;
    filledRounded(im, x1, y1, x2, y2, radius, color, false);
}

void zelImageRoundedRectangle(zelImagePtr im, int x1, int y1, int x2, int y2, int radius,
                              int color) {
    if (im == nullptr)
        return;
    roundedOutline(im, x1, y1, x2, y2, radius, color, false);
}

} // extern "C"
