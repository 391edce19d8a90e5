// Shapes made of one span per row: filled ellipses, pie slices, chords and
// rounded rectangles. Not installed.
#ifndef ZEL_DRAW_ELLIPSE_H
#define ZEL_DRAW_ELLIPSE_H

#include <cstdint>

#include "draw/span.h"

namespace zel::detail {

// One span of columns lo..hi per row first .. first + count - 1; a row with
// lo > hi is empty.
struct RowSpans {
    i64 first = 0;
    i64 count = 0;
    i64 *lo = nullptr;
    i64 *hi = nullptr;

    RowSpans() = default;
    RowSpans(const RowSpans &) = delete;
    RowSpans &operator=(const RowSpans &) = delete;
    ~RowSpans();
    // Room for rows firstRow..lastRow, all empty; false without memory.
    bool reserve(i64 firstRow, i64 lastRow);
    // Widens row y's span to take x0..x1.
    void add(i64 y, i64 x0, i64 x1) {
        const i64 i = y - first;
        lo[i] = x0 < lo[i] ? x0 : lo[i];
        hi[i] = x1 > hi[i] ? x1 : hi[i];
    }
    // Row y's span; false when the row is empty or not held.
    bool get(i64 y, i64 *l, i64 *r) const {
        if (y < first || y >= first + count || lo[y - first] > hi[y - first])
            return false;
        *l = lo[y - first];
        *r = hi[y - first];
        return true;
    }
};

// The point zelImageArc draws at table degree i (0..359) of the ellipse of
// half sizes w2, h2 about (cx, cy).
inline void arcPoint(i64 cx, i64 cy, i64 w2, i64 h2, int i, i64 *x, i64 *y) {
    *x = cx + w2 * zelCosT[i] / tableScale;
    *y = cy + h2 * zelSinT[i] / tableScale;
}

// An ellipse as zelImageArc takes it: centre and the half sizes w / 2, h / 2.
struct Ellipse {
    i64 cx, cy, w2, h2;
    // The arc's point at a whole degree.
    void point(i64 deg, i64 *x, i64 *y) const { arcPoint(cx, cy, w2, h2, tableDegree(deg), x, y); }
};

// Widens the spans by the pixels of the one-pixel walk from (x1, y1) to
// (x2, y2) on the rows held.
void addLineRows(RowSpans &spans, i64 x1, i64 y1, i64 x2, i64 y2, bool reference);

// The filled ellipse's spans on rows firstRow..lastRow (fewer where the
// ellipse ends); false without memory.
bool ellipseSpans(const Ellipse &e, i64 firstRow, i64 lastRow, RowSpans *spans,
                  bool reference);

// The rows and columns where drawing with color can change the image.
void shapeBounds(const zelImage *im, int color, Bounds *b);

// Calls f once with the writer a shape of color draws through: the
// image's writer, or for the reference every pixel through the pixel setter.
template <class F>
decltype(auto) withShapeWriter(zelImagePtr im, int color, bool reference, F &&f) {
    if (reference)
        return f(SpecialWriter{im, color});
    return withWriter(im, color, static_cast<F &&>(f));
}

// Draws columns x0..x1 of row y clipped to b through the writer.
template <class W>
void drawSpan(const W &w, const Bounds &b, i64 y, i64 x0, i64 x1) {
    if (y < b.yLo || y > b.yHi)
        return;
    x0 = std::max(x0, b.xLo);
    x1 = std::min(x1, b.xHi);
    if (x0 <= x1)
        w.span(y, x0, x1);
}

} // namespace zel::detail

#endif // ZEL_DRAW_ELLIPSE_H
