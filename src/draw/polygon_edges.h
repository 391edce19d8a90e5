// The edges of a polygon as the scan-line fill sees them. Not installed.
#ifndef ZEL_DRAW_POLYGON_EDGES_H
#define ZEL_DRAW_POLYGON_EDGES_H

#include <algorithm>

#include "zel.h"
#include "draw/span.h"

namespace zel::detail {

// Edge i runs from vertex i - 1 to vertex i, edge 0 from the last vertex to
// the first; lo is its upper end (the smaller y), hi its lower one. It
// crosses rows first..last.
struct PolygonEdge {
    zelPoint lo, hi;
    i64 first, last;
};

// Edge i of the n vertices p, whose last row is maxy, over rows
// from..upto. Rows are half-open in y, except that the last row takes the
// edges ending on it, so that the bottom row is filled too. False for a
// level edge, which crosses no row, and for one crossing none of these.
inline bool edgeWithin(const zelPoint *p, int n, int i, i64 maxy, i64 from, i64 upto,
                       PolygonEdge *e) {
    const zelPoint &a = p[i == 0 ? n - 1 : i - 1];
    const zelPoint &b = p[i];
    if (a.y == b.y)
        return false;
    e->lo = a.y < b.y ? a : b;
    e->hi = a.y < b.y ? b : a;
    e->first = std::max<i64>(e->lo.y, from);
    e->last = std::min<i64>(e->hi.y == maxy ? i64{e->hi.y} : i64{e->hi.y} - 1, upto);
    return e->first <= e->last;
}

} // namespace zel::detail

#endif // ZEL_DRAW_POLYGON_EDGES_H
