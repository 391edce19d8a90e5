// Lines, dashed lines, rectangles, polygons, arcs and the two flood fills.
//
// Every operation has two routes. The reference route hands each visited
// pixel to zelImageSetPixel in the documented order, including pixels outside
// the image, which is what line styles need. The fast route is taken for the
// colours that keep no state (plain colours, the brush and the tile): it clips
// the walk before the loop to the positions where drawing can change the
// image, keeping the order of the rest, and writes plain colours straight
// into the rows, so a shape far larger than the image costs only its visible
// part. The styled colours take a counted form of the fast route: a styled
// pixel that cannot change the image only moves the style on by one entry,
// so the pixels skipped are added to the style position in one step. Both
// routes give the same image and style position; the tests hold them to it.
// Where a plain colour makes the order invisible (the area fill, the lines
// of an arc inside the image) the fast route also picks its own order.
#include <algorithm>
#include <bit>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <numeric>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "zel.h"
#include "draw/draw.h"

namespace {

using i64 = std::int64_t;
// Products of two coordinate differences need 66 bits at worst.
__extension__ typedef __int128 i128;
// Pixel counts of a shape: up to 2^64 for a rectangle over the whole plane.
__extension__ typedef unsigned __int128 u128;

constexpr int degreesPerTurn = 360;
// The trigonometric tables hold 1024 times the true value.
constexpr int tableScale = 1024;
constexpr int byteMask = 0xff;

bool isSpecial(int color) {
    return color <= zelColorStyled && color >= zelColorTiled;
}

// The positions at which drawing can change the image, inclusive.
struct Bounds {
    i64 xLo, xHi, yLo, yHi;
    bool empty() const { return xLo > xHi || yLo > yHi; }
};

// Where a brush stamp can change the image: a stamp at x covers
// x - bw/2 .. x - bw/2 + bw - 1. b holds the image's bounds on entry.
void brushReach(const zelImage *im, Bounds *b) {
    const zelImage *brush = im->brush;
    if (brush == nullptr || brush->width <= 0 || brush->height <= 0) {
        *b = {0, -1, 0, -1};
        return;
    }
    const i64 hx = brush->width / 2;
    const i64 hy = brush->height / 2;
    b->xLo = std::max<i64>(hx - brush->width + 1, INT_MIN);
    b->xHi = std::min<i64>(b->xHi + hx, INT_MAX);
    b->yLo = std::max<i64>(hy - brush->height + 1, INT_MIN);
    b->yHi = std::min<i64>(b->yHi + hy, INT_MAX);
}

// Where a walk may start and stop without changing the result: plain
// colours and the tile only change the pixel drawn, a brush stamp only the
// rectangle around it. Returns false for the styled colours, whose position
// moves with every visited pixel, wherever it lies.
bool reach(const zelImage *im, int color, Bounds *b) {
    if (color == zelColorStyled || color == zelColorStyledBrushed)
        return false;
    *b = {0, i64{im->width} - 1, 0, i64{im->height} - 1};
    if (im->width <= 0 || im->height <= 0)
        return true;
    if (color == zelColorBrushed)
        brushReach(im, b);
    return true;
}

bool hasStyle(const zelImage *im) {
    return im->styleColors != nullptr && im->styleCount > 0;
}

// Where a styled pixel can change the image: the brush's reach when the
// style can stamp the brush, else the image itself; nowhere without a style
// or without pixels. A pixel outside only moves the style on.
void styledReach(const zelImage *im, int color, Bounds *b) {
    *b = {0, i64{im->width} - 1, 0, i64{im->height} - 1};
    if (im->width <= 0 || im->height <= 0 || !hasStyle(im)) {
        *b = {0, -1, 0, -1};
        return;
    }
    if (color == zelColorStyledBrushed) {
        brushReach(im, b);
        return;
    }
    for (int i = 0; i < im->styleCount; i++) {
        if (im->styleColors[i] == zelColorBrushed) {
            // A stamp reaches at least the image itself.
            const Bounds image = *b;
            brushReach(im, b);
            if (b->empty())
                *b = image;
            return;
        }
    }
}

// The bounds of the fast route for any colour; styled tells whether the
// skipped pixels must be counted into the style position.
void fastBounds(const zelImage *im, int color, Bounds *b, bool *styled) {
    *styled = color == zelColorStyled || color == zelColorStyledBrushed;
    if (*styled)
        styledReach(im, color, b);
    else
        reach(im, color, b);
}

// Moves the style on by n entries, as n styled pixels that draw nothing
// would.
void advanceStyle(zelImagePtr im, u128 n) {
    if (n == 0 || !hasStyle(im))
        return;
    const auto count = static_cast<unsigned>(im->styleCount);
    if (im->styleIndex < 0 || im->styleIndex >= im->styleCount)
        im->styleIndex = 0;
    const unsigned step = static_cast<unsigned>(n % count);
    im->styleIndex =
        static_cast<int>((static_cast<unsigned>(im->styleIndex) + step) % count);
}

// Coordinates beyond the int range lie outside every image; clamping keeps
// them outside while handing them to the pixel setter.
int clampCoord(i64 v) {
    if (v < INT_MIN)
        return INT_MIN;
    if (v > INT_MAX)
        return INT_MAX;
    return static_cast<int>(v);
}

// Draws one pixel within the bounds of reach(): plain colours straight into
// the row, which then lies inside the image.
inline void putVisible(zelImagePtr im, int x, int y, int color) {
    if (isSpecial(color))
        zelImageSetPixel(im, x, y, color);
    else
        im->pixels[y][x] = static_cast<unsigned char>(color & byteMask);
}

// Draws columns x0..x1 of row y, all within the bounds of reach().
void putSpan(zelImagePtr im, int x0, int x1, int y, int color) {
    if (x0 > x1)
        return;
    if (isSpecial(color)) {
        for (i64 x = x0; x <= x1; x++)
            zelImageSetPixel(im, static_cast<int>(x), y, color);
    } else {
        std::memset(im->pixels[y] + x0, color & byteMask,
                    static_cast<size_t>(x1 - x0) + 1);
    }
}

// Draws columns x0..x1 of row y with a styled colour: the pixels within the
// bounds go to the pixel setter, the others only move the style on.
void styledSpan(zelImagePtr im, i64 x0, i64 x1, const Bounds &b, i64 y,
                int color) {
    const i64 left = std::max(x0, b.xLo);
    const i64 right = std::min(x1, b.xHi);
    if (y < b.yLo || y > b.yHi || left > right) {
        advanceStyle(im, static_cast<u128>(x1 - x0 + 1));
        return;
    }
    advanceStyle(im, static_cast<u128>(left - x0));
    for (i64 x = left; x <= right; x++)
        zelImageSetPixel(im, static_cast<int>(x), static_cast<int>(y), color);
    advanceStyle(im, static_cast<u128>(x1 - right));
}

// ---- Line walk ----------------------------------------------------------

// A midpoint walk normalised to run along increasing major coordinate a,
// stepping the minor coordinate b by s.
struct LineWalk {
    bool xMajor;
    i64 a0, b0;  // start pixel
    i64 len;     // steps along the major axis
    i64 dMinor;  // minor extent
    int s;       // minor step, +1 or -1
};

LineWalk makeWalk(i64 x1, i64 y1, i64 x2, i64 y2) {
    LineWalk w{};
    const i64 dx = x2 > x1 ? x2 - x1 : x1 - x2;
    const i64 dy = y2 > y1 ? y2 - y1 : y1 - y2;
    // Exact diagonals go along x; a line and its reverse start at the end
    // with the smaller major coordinate.
    w.xMajor = dy <= dx;
    if (w.xMajor) {
        const bool swap = x1 > x2;
        w.a0 = swap ? x2 : x1;
        w.b0 = swap ? y2 : y1;
        const i64 bEnd = swap ? y1 : y2;
        w.s = bEnd > w.b0 ? 1 : -1;
        w.len = dx;
        w.dMinor = dy;
    } else {
        const bool swap = y1 > y2;
        w.a0 = swap ? y2 : y1;
        w.b0 = swap ? x2 : x1;
        const i64 bEnd = swap ? x1 : x2;
        w.s = bEnd > w.b0 ? 1 : -1;
        w.len = dy;
        w.dMinor = dx;
    }
    return w;
}

// Visits every pixel of the walk from the start, exactly as the midpoint
// rule steps: the minor coordinate moves when the decision is not negative.
template <class Visit>
void walkAll(const LineWalk &w, Visit visit) {
    const i64 incr1 = 2 * w.dMinor;
    const i64 incr2 = 2 * (w.dMinor - w.len);
    i64 d = 2 * w.dMinor - w.len;
    i64 a = w.a0;
    i64 b = w.b0;
    const i64 end = w.a0 + w.len;
    i64 k = 0;
    visit(k, a, b);
    while (a < end) {
        a++;
        k++;
        if (d < 0) {
            d += incr1;
        } else {
            b += w.s;
            d += incr2;
        }
        visit(k, a, b);
    }
}

// Minor steps taken after k major steps: the walk rounds k * dMinor / len
// to the nearest whole number, halves upward.
// Below this length every product of the walk fits 64 bits, which spares
// the 128-bit division on all but absurdly long lines.
constexpr i64 narrowWalkLimit = i64{1} << 30;

i64 minorAt(const LineWalk &w, i64 k) {
    if (w.len == 0)
        return 0;
    if (w.len < narrowWalkLimit)
        return (2 * k * w.dMinor + w.len) / (2 * w.len);
    const i128 num = i128{2} * k * w.dMinor + w.len;
    return static_cast<i64>(num / (i128{2} * w.len));
}

// The decision value after k steps, the one that decides step k + 1.
i64 decisionAt(const LineWalk &w, i64 k) {
    if (w.len < narrowWalkLimit)
        return 2 * w.dMinor * (k + 1) - w.len - 2 * w.len * minorAt(w, k);
    const i128 d = i128{2} * w.dMinor * (k + 1) - w.len -
                   i128{2} * w.len * minorAt(w, k);
    return static_cast<i64>(d);
}

// Visits the pixels of the walk that lie within the bounds, in walk order,
// jumping straight to the first of them.
template <class Visit>
void walkInside(const LineWalk &w, const Bounds &bounds, Visit visit) {
    if (bounds.empty())
        return;
    const i64 aLo = w.xMajor ? bounds.xLo : bounds.yLo;
    const i64 aHi = w.xMajor ? bounds.xHi : bounds.yHi;
    const i64 bLo = w.xMajor ? bounds.yLo : bounds.xLo;
    const i64 bHi = w.xMajor ? bounds.yHi : bounds.xHi;
    i64 k0 = std::max<i64>(0, aLo - w.a0);
    i64 k1 = std::min<i64>(w.len, aHi - w.a0);
    if (k0 > k1)
        return;
    // Minor steps that keep b inside bLo..bHi; minorAt grows with k.
    const i64 mLo = w.s > 0 ? bLo - w.b0 : w.b0 - bHi;
    const i64 mHi = w.s > 0 ? bHi - w.b0 : w.b0 - bLo;
    if (mHi < 0)
        return;
    // First k in k0..k1 with minorAt >= mLo.
    if (minorAt(w, k0) < mLo) {
        i64 lo = k0, hi = k1 + 1;
        while (lo < hi) {
            const i64 mid = lo + (hi - lo) / 2;
            if (minorAt(w, mid) >= mLo)
                hi = mid;
            else
                lo = mid + 1;
        }
        k0 = lo;
    }
    // Last k in k0..k1 with minorAt <= mHi.
    if (k0 <= k1 && minorAt(w, k1) > mHi) {
        i64 lo = k0 - 1, hi = k1;
        while (lo < hi) {
            const i64 mid = lo + (hi - lo + 1) / 2;
            if (minorAt(w, mid) <= mHi)
                lo = mid;
            else
                hi = mid - 1;
        }
        k1 = lo;
    }
    if (k0 > k1)
        return;
    const i64 incr1 = 2 * w.dMinor;
    const i64 incr2 = 2 * (w.dMinor - w.len);
    i64 d = decisionAt(w, k0);
    i64 a = w.a0 + k0;
    i64 b = w.b0 + w.s * minorAt(w, k0);
    for (i64 k = k0;; k++) {
        visit(k, a, b);
        if (k == k1)
            break;
        a++;
        if (d < 0) {
            d += incr1;
        } else {
            b += w.s;
            d += incr2;
        }
    }
}

// The dash state after a pixel has been counted: the counter wraps at
// zelDashLength and flips the flag, so the first dash is one pixel short.
struct DashState {
    bool on = true;
    int count = 0;
};

bool dashedSet(DashState &st) {
    st.count++;
    if (st.count == zelDashLength) {
        st.count = 0;
        st.on = !st.on;
    }
    return st.on;
}

// Whether pixel k (counted from 0) of a dashed walk is drawn: the flag has
// flipped once for every zelDashLength pixels counted so far.
bool dashOn(i64 k) { return ((k + 1) / zelDashLength) % 2 == 0; }

// How many of the pixels 0 .. n-1 of a walk are drawn: all of them, or for a
// dashed walk those that dashOn() lets through. Dashes and gaps alternate
// every zelDashLength pixels, counted from one pixel before the first.
i64 drawnBefore(i64 n, bool dashed) {
    if (!dashed)
        return n;
    const i64 period = 2 * zelDashLength;
    return (n + 1) / period * zelDashLength +
           std::min<i64>((n + 1) % period, zelDashLength) - 1;
}

void lineRef(zelImagePtr im, i64 x1, i64 y1, i64 x2, i64 y2, int color) {
    const LineWalk w = makeWalk(x1, y1, x2, y2);
    walkAll(w, [&](i64, i64 a, i64 b) {
        if (w.xMajor)
            zelImageSetPixel(im, clampCoord(a), clampCoord(b), color);
        else
            zelImageSetPixel(im, clampCoord(b), clampCoord(a), color);
    });
}

// The pixels within the bounds are a single run of the walk; with a styled
// colour the drawn pixels before and after that run are counted into the
// style position.
void lineFast(zelImagePtr im, const Bounds &bounds, i64 x1, i64 y1, i64 x2,
              i64 y2, int color, bool dashed, bool styled) {
    const LineWalk w = makeWalk(x1, y1, x2, y2);
    i64 next = 0; // first pixel of the walk not yet accounted for
    walkInside(w, bounds, [&](i64 k, i64 a, i64 b) {
        if (styled && next == 0)
            advanceStyle(im, static_cast<u128>(drawnBefore(k, dashed)));
        next = k + 1;
        if (dashed && !dashOn(k))
            return;
        if (w.xMajor)
            putVisible(im, static_cast<int>(a), static_cast<int>(b), color);
        else
            putVisible(im, static_cast<int>(b), static_cast<int>(a), color);
    });
    if (styled)
        advanceStyle(im, static_cast<u128>(drawnBefore(w.len + 1, dashed) -
                                           drawnBefore(next, dashed)));
}

// Whether both ends, and so the whole walk, lie within the bounds.
bool walkWithin(const Bounds &b, i64 x1, i64 y1, i64 x2, i64 y2) {
    return std::min(x1, x2) >= b.xLo && std::max(x1, x2) <= b.xHi &&
           std::min(y1, y2) >= b.yLo && std::max(y1, y2) <= b.yHi;
}

// A plain-colour walk that lies inside the image: every pixel is written
// straight into its row.
void lineInside(zelImagePtr im, i64 x1, i64 y1, i64 x2, i64 y2, int color) {
    const auto value = static_cast<unsigned char>(color & byteMask);
    unsigned char **rows = im->pixels;
    // A walk of at most one step visits just its two ends, and with a plain
    // colour the order does not show. Arcs are mostly such lines.
    if (x2 - x1 >= -1 && x2 - x1 <= 1 && y2 - y1 >= -1 && y2 - y1 <= 1) {
        rows[y1][x1] = value;
        rows[y2][x2] = value;
        return;
    }
    const LineWalk w = makeWalk(x1, y1, x2, y2);
    if (w.xMajor)
        walkAll(w, [&](i64, i64 a, i64 b) { rows[b][a] = value; });
    else
        walkAll(w, [&](i64, i64 a, i64 b) { rows[a][b] = value; });
}

// The fast route of a solid line once its bounds are known. Shapes made of
// many lines (arcs, outlines) find the bounds once.
void lineWithin(zelImagePtr im, const Bounds &bounds, bool styled, i64 x1,
                i64 y1, i64 x2, i64 y2, int color) {
    if (!styled && !isSpecial(color) && walkWithin(bounds, x1, y1, x2, y2)) {
        lineInside(im, x1, y1, x2, y2, color);
        return;
    }
    lineFast(im, bounds, x1, y1, x2, y2, color, false, styled);
}

void line(zelImagePtr im, i64 x1, i64 y1, i64 x2, i64 y2, int color,
          bool reference) {
    if (reference) {
        lineRef(im, x1, y1, x2, y2, color);
        return;
    }
    Bounds bounds{};
    bool styled = false;
    fastBounds(im, color, &bounds, &styled);
    lineWithin(im, bounds, styled, x1, y1, x2, y2, color);
}

void dashedLine(zelImagePtr im, int x1, int y1, int x2, int y2, int color,
                bool reference) {
    if (!reference) {
        Bounds bounds{};
        bool styled = false;
        fastBounds(im, color, &bounds, &styled);
        lineFast(im, bounds, x1, y1, x2, y2, color, true, styled);
        return;
    }
    const LineWalk w = makeWalk(x1, y1, x2, y2);
    DashState st;
    walkAll(w, [&](i64, i64 a, i64 b) {
        if (!dashedSet(st))
            return;
        if (w.xMajor)
            zelImageSetPixel(im, static_cast<int>(a), static_cast<int>(b), color);
        else
            zelImageSetPixel(im, static_cast<int>(b), static_cast<int>(a), color);
    });
}

// ---- Rectangles and polygons --------------------------------------------

void rectangle(zelImagePtr im, int x1, int y1, int x2, int y2, int color,
               bool reference) {
    line(im, x1, y1, x2, y1, color, reference);
    line(im, x1, y2, x2, y2, color, reference);
    line(im, x1, y1, x1, y2, color, reference);
    line(im, x2, y1, x2, y2, color, reference);
}

// Full-width rows that lie one after another in memory (as zelImageCreate
// lays them out) take one memset: a single large fill lets the C library
// stream it instead of going through the cache row by row.
bool fillWholeRows(zelImagePtr im, i64 top, i64 bottom, i64 left, i64 right,
                   int color) {
    if (im->width <= 0 || left != 0 || right != i64{im->width} - 1)
        return false;
    const auto width = static_cast<size_t>(im->width);
    unsigned char *first = im->pixels[top];
    for (i64 y = top + 1; y <= bottom; y++)
        if (im->pixels[y] != first + static_cast<size_t>(y - top) * width)
            return false;
    std::memset(first, color & byteMask, static_cast<size_t>(bottom - top + 1) * width);
    return true;
}

void filledRectangle(zelImagePtr im, int x1, int y1, int x2, int y2,
                     int color, bool reference) {
    if (x1 > x2 || y1 > y2)
        return;
    if (!reference) {
        Bounds b{};
        bool styled = false;
        fastBounds(im, color, &b, &styled);
        const i64 top = std::max<i64>(y1, b.yLo);
        const i64 bottom = std::min<i64>(y2, b.yHi);
        const i64 left = std::max<i64>(x1, b.xLo);
        const i64 right = std::min<i64>(x2, b.xHi);
        if (!styled) {
            if (!isSpecial(color) && top <= bottom &&
                fillWholeRows(im, top, bottom, left, right, color))
                return;
            for (i64 y = top; y <= bottom; y++)
                putSpan(im, static_cast<int>(left), static_cast<int>(right),
                        static_cast<int>(y), color);
            return;
        }
        // Whole rows above and below the bounds only move the style on.
        const u128 width = static_cast<u128>(i64{x2} - x1 + 1);
        if (top > bottom || left > right) {
            advanceStyle(im, width * static_cast<u128>(i64{y2} - y1 + 1));
            return;
        }
        advanceStyle(im, width * static_cast<u128>(top - y1));
        for (i64 y = top; y <= bottom; y++)
            styledSpan(im, x1, x2, b, y, color);
        advanceStyle(im, width * static_cast<u128>(y2 - bottom));
        return;
    }
    // 64-bit counters: a rectangle may end at INT_MAX.
    for (i64 y = y1; y <= y2; y++)
        for (i64 x = x1; x <= x2; x++)
            zelImageSetPixel(im, static_cast<int>(x), static_cast<int>(y), color);
}

void polygon(zelImagePtr im, const zelPoint *p, int n, int color,
             bool reference) {
    if (n <= 0 || p == nullptr)
        return;
    line(im, p[0].x, p[0].y, p[n - 1].x, p[n - 1].y, color, reference);
    for (int i = 1; i < n; i++)
        line(im, p[i - 1].x, p[i - 1].y, p[i].x, p[i].y, color, reference);
}

// Makes room for n intersections: the first buffer holds exactly n, later
// ones double until they are large enough, and none is ever shrunk. A buffer
// that cannot be had leaves the old one in place and the polygon undrawn.
bool reserveScratch(zelImagePtr im, int n) {
    if (im->polyScratch == nullptr || im->polyScratchSize <= 0) {
        auto *buf = static_cast<int *>(
            zelMalloc(static_cast<size_t>(n) * sizeof(int)));
        if (buf == nullptr)
            return false;
        if (im->polyScratch != nullptr)
            zelFree(im->polyScratch);
        im->polyScratch = buf;
        im->polyScratchSize = n;
    }
    if (im->polyScratchSize < n) {
        i64 size = im->polyScratchSize;
        while (size < n)
            size *= 2;
        // Doubling past the int range stops at what is needed.
        if (size > INT_MAX)
            size = n;
        auto *buf = static_cast<int *>(zelRealloc(
            im->polyScratch, static_cast<size_t>(size) * sizeof(int)));
        if (buf == nullptr)
            return false;
        im->polyScratch = buf;
        im->polyScratchSize = static_cast<int>(size);
    }
    return true;
}

// Collects the crossings of scan line y into the scratch buffer; returns
// their number. Edge i runs from point i-1 to point i, edge 0 from the last
// point to the first.
int crossings(zelImagePtr im, const zelPoint *p, int n, i64 y, i64 maxy) {
    int count = 0;
    for (int i = 0; i < n; i++) {
        const zelPoint &from = p[i == 0 ? n - 1 : i - 1];
        const zelPoint &to = p[i];
        if (from.y == to.y)
            continue;
        const zelPoint &lo = from.y < to.y ? from : to;
        const zelPoint &hi = from.y < to.y ? to : from;
        // Half-open in y, except that the last scan line takes the edges
        // ending on it, so the bottom row is filled too.
        const bool crosses = (lo.y <= y && y < hi.y) ||
                             (y == maxy && lo.y < y && y <= hi.y);
        if (!crosses)
            continue;
        // Wide product, then a division truncating toward zero; the result
        // lies between the edge's ends, so it fits an int.
        const i128 num = i128{y - lo.y} * (i128{hi.x} - lo.x);
        const i64 x = static_cast<i64>(num / (i64{hi.y} - lo.y)) + lo.x;
        im->polyScratch[count++] = static_cast<int>(x);
    }
    return count;
}

// An edge stepped from scan line to scan line: on row y it crosses at
// xa + sign * floor((y - ya) * |xb - xa| / (yb - ya)), which is the
// truncating division of the signed product. The quotient and remainder are
// carried exactly in unsigned 64-bit integers, which hold every product of
// two int differences.
struct SteppedEdge {
    i64 first, last; // the scan lines it crosses
    i64 xa;
    int sign;
    std::uint64_t dy, q, r, qStep, rStep;
};

// Polygons up to this many vertices step their edges in a buffer on the
// stack; larger ones compute each crossing afresh.
constexpr int steppedEdgeLimit = 64;

// Sets up the edges crossing rows first.. (first not above miny); returns
// their number.
int stepEdges(const zelPoint *p, int n, i64 first, i64 maxy, SteppedEdge *out) {
    int count = 0;
    for (int i = 0; i < n; i++) {
        const zelPoint &from = p[i == 0 ? n - 1 : i - 1];
        const zelPoint &to = p[i];
        if (from.y == to.y)
            continue;
        const zelPoint &lo = from.y < to.y ? from : to;
        const zelPoint &hi = from.y < to.y ? to : from;
        SteppedEdge e{};
        e.first = std::max<i64>(lo.y, first);
        e.last = hi.y == maxy ? i64{hi.y} : i64{hi.y} - 1;
        if (e.first > e.last)
            continue;
        e.xa = lo.x;
        const i64 dx = i64{hi.x} - lo.x;
        e.sign = dx < 0 ? -1 : 1;
        const auto adx = static_cast<std::uint64_t>(dx < 0 ? -dx : dx);
        e.dy = static_cast<std::uint64_t>(i64{hi.y} - lo.y);
        // Both differences fit 32 bits, whose division is the cheaper one.
        const auto adx32 = static_cast<std::uint32_t>(adx);
        const auto dy32 = static_cast<std::uint32_t>(e.dy);
        e.qStep = adx32 / dy32;
        e.rStep = adx32 % dy32;
        // An edge starting on the first line needs no division to begin.
        const std::uint64_t num = static_cast<std::uint64_t>(e.first - lo.y) * adx;
        if (num != 0) {
            e.q = num / e.dy;
            e.r = num % e.dy;
        }
        out[count++] = e;
    }
    return count;
}

// Hands out the crossings of consecutive scan lines: edges join when their
// first line comes up and leave after their last, so each line costs only
// the edges that cross it.
class EdgeStepper {
public:
    // edges from stepEdges(), all starting at or below the first line asked
    // for; sorts them by their first line.
    EdgeStepper(SteppedEdge *edges, int count) : edges_(edges), count_(count) {
        for (int i = 1; i < count; i++) {
            const SteppedEdge e = edges[i];
            int j = i;
            for (; j > 0 && edges[j - 1].first > e.first; j--)
                edges[j] = edges[j - 1];
            edges[j] = e;
        }
    }

    // The crossings of line y, in no particular order; lines are asked for
    // one after another.
    int crossings(i64 y, int *xs) {
        join(y);
        int found = 0;
        for (int i = 0; i < activeCount_;) {
            SteppedEdge &e = edges_[active_[i]];
            xs[found++] = crossing(e);
            step(e);
            if (e.last == y)
                active_[i] = active_[--activeCount_];
            else
                i++;
        }
        return found;
    }

    // When exactly two edges cross line y, the last line up to which they
    // stay the only ones; else y - 1.
    i64 pairUntil(i64 y) {
        join(y);
        if (activeCount_ != 2)
            return y - 1;
        i64 until = std::min(edges_[active_[0]].last, edges_[active_[1]].last);
        if (next_ < count_)
            until = std::min(until, edges_[next_].first - 1);
        return until;
    }

    // Fills lines y..until, which pairUntil() allows, between the two edges
    // with the byte value, clipped to columns xLo..xHi; leaves the last
    // line's crossings in xs, in order.
    void fillPair(unsigned char **rows, i64 y, i64 until, i64 xLo, i64 xHi, int value,
                  int *xs) {
        SteppedEdge &a = edges_[active_[0]];
        SteppedEdge &b = edges_[active_[1]];
        int lo = 0;
        int hi = 0;
        for (i64 row = y; row <= until; row++) {
            const int xa = crossing(a);
            const int xb = crossing(b);
            lo = std::min(xa, xb);
            hi = std::max(xa, xb);
            const i64 left = std::max<i64>(lo, xLo);
            const i64 right = std::min<i64>(hi, xHi);
            if (left <= right)
                std::memset(rows[row] + left, value, static_cast<size_t>(right - left) + 1);
            step(a);
            step(b);
        }
        xs[0] = lo;
        xs[1] = hi;
        for (int i = 0; i < activeCount_;) {
            if (edges_[active_[i]].last == until)
                active_[i] = active_[--activeCount_];
            else
                i++;
        }
    }

private:
    void join(i64 y) {
        while (next_ < count_ && edges_[next_].first == y)
            active_[activeCount_++] = next_++;
    }
    static int crossing(const SteppedEdge &e) {
        return static_cast<int>(e.xa + e.sign * static_cast<i64>(e.q));
    }
    static void step(SteppedEdge &e) {
        // The carry is data-dependent: kept free of branches.
        e.r += e.rStep;
        const bool carry = e.r >= e.dy;
        e.r -= carry ? e.dy : 0;
        e.q += e.qStep + (carry ? 1 : 0);
    }

private:
    SteppedEdge *edges_;
    int count_;
    int next_ = 0;
    int active_[steppedEdgeLimit] = {};
    int activeCount_ = 0;
};

// Few crossings are sorted faster by insertion; the order is the same.
constexpr int insertionSortLimit = 16;

void sortCrossings(int *xs, int count) {
    if (count == 2) {
        // The common case of a convex shape, without a branch to mispredict.
        const int lo = std::min(xs[0], xs[1]);
        const int hi = std::max(xs[0], xs[1]);
        xs[0] = lo;
        xs[1] = hi;
        return;
    }
    if (count > insertionSortLimit) {
        std::sort(xs, xs + count);
        return;
    }
    for (int i = 1; i < count; i++) {
        const int v = xs[i];
        int j = i;
        for (; j > 0 && xs[j - 1] > v; j--)
            xs[j] = xs[j - 1];
        xs[j] = v;
    }
}

void filledPolygon(zelImagePtr im, const zelPoint *p, int n, int color,
                   bool reference) {
    if (n <= 0 || p == nullptr)
        return;
    if (!reserveScratch(im, n))
        return;
    int miny = p[0].y;
    int maxy = p[0].y;
    for (int i = 1; i < n; i++) {
        miny = std::min(miny, p[i].y);
        maxy = std::max(maxy, p[i].y);
    }
    Bounds b{};
    bool styled = false;
    const bool fast = !reference;
    if (fast)
        fastBounds(im, color, &b, &styled);
    if (styled && !hasStyle(im))
        return; // no entry to take: nothing is drawn and nothing moves
    i64 first = miny;
    i64 last = maxy;
    // Rows outside the bounds still move a style on by their spans.
    if (fast && !styled) {
        first = std::max<i64>(first, b.yLo);
        last = std::min<i64>(last, b.yHi);
    }
    SteppedEdge edges[steppedEdgeLimit];
    int edgeCount = 0;
    const bool stepped = fast && n <= steppedEdgeLimit;
    if (stepped)
        edgeCount = stepEdges(p, n, first, maxy, edges);
    EdgeStepper stepper(edges, edgeCount);
    const bool plain = !isSpecial(color);
    const int value = color & byteMask;
    for (i64 y = first; y <= last; y++) {
        int *xs = im->polyScratch;
        if (stepped && plain) {
            // Runs of lines crossed by just two edges, the usual case, are
            // filled without the bookkeeping of each line.
            const i64 until = std::min(last, stepper.pairUntil(y));
            if (until >= y) {
                stepper.fillPair(im->pixels, y, until, b.xLo, b.xHi, value, xs);
                y = until;
                continue;
            }
        }
        const int count = stepped ? stepper.crossings(y, xs) : crossings(im, p, n, y, maxy);
        if (fast) {
            sortCrossings(xs, count);
            for (int i = 0; i + 1 < count; i += 2) {
                if (styled) {
                    styledSpan(im, xs[i], xs[i + 1], b, y, color);
                    continue;
                }
                const int left = static_cast<int>(std::max<i64>(xs[i], b.xLo));
                const int right = static_cast<int>(std::min<i64>(xs[i + 1], b.xHi));
                if (plain) {
                    if (left <= right)
                        std::memset(im->pixels[y] + left, value,
                                    static_cast<size_t>(right - left) + 1);
                    continue;
                }
                putSpan(im, left, right, static_cast<int>(y), color);
            }
        } else {
            std::qsort(xs, static_cast<size_t>(count), sizeof(int), zelCompareInt);
            for (int i = 0; i + 1 < count; i += 2)
                line(im, xs[i], y, xs[i + 1], y, color, true);
        }
    }
}

// ---- Arcs -----------------------------------------------------------------

void arc(zelImagePtr im, int cx, int cy, int w, int h, int s, int e, int color,
         bool reference) {
    const i64 w2 = w / 2;
    const i64 h2 = h / 2;
    i64 start = s;
    i64 end = e;
    if (end < start) {
        // As many whole turns as adding 360 until the end is not below the
        // start would add.
        end += (start - end + degreesPerTurn - 1) / degreesPerTurn * degreesPerTurn;
    }
    auto point = [&](i64 deg, i64 *x, i64 *y) {
        // Angles below 0 wrap like any other: -90 is 270.
        const int i = static_cast<int>(((deg % degreesPerTurn) + degreesPerTurn) %
                                       degreesPerTurn);
        *x = cx + w2 * zelCosT[i] / tableScale;
        *y = cy + h2 * zelSinT[i] / tableScale;
    };
    const bool styled = color == zelColorStyled || color == zelColorStyledBrushed;
    if (!reference && styled && !hasStyle(im))
        return; // no entry to take: nothing is drawn and nothing moves
    // Every further turn redraws the same lines. Without a style a line
    // gives the same pixels each time it is drawn, so the last turn alone,
    // drawn in the same order, leaves the same image.
    // (A brush or tile that is the image itself reads what the last turn drew.)
    Bounds unused{};
    const bool repeatable = !(color == zelColorBrushed && im->brush == im) &&
                            !(color == zelColorTiled && im->tile == im);
    if (!reference && repeatable && reach(im, color, &unused) &&
        end - start > degreesPerTurn)
        start = end - degreesPerTurn;
    // With a style, each turn visits the same number of pixels, so the style
    // position at the start of a line repeats after `period` turns: a line
    // of an early turn is drawn again, with the same entries, `period` turns
    // later. Only the last `period` turns (and the part turn) can show, and
    // the earlier ones are counted into the style position.
    if (!reference && styled && im->brush != im && im->tile != im &&
        end - start > degreesPerTurn) {
        u128 perTurn = 0;
        i64 ax = 0, ay = 0, bx = 0, by = 0;
        for (int d = 0; d < degreesPerTurn; d++) {
            point(d, &ax, &ay);
            point(d + 1, &bx, &by);
            perTurn += static_cast<u128>(
                std::max(ax > bx ? ax - bx : bx - ax, ay > by ? ay - by : by - ay) + 1);
        }
        const auto count = static_cast<unsigned>(im->styleCount);
        const auto step = static_cast<unsigned>(perTurn % count);
        const i64 period = count / std::gcd(step, count);
        const i64 turns = (end - start) / degreesPerTurn;
        if (turns > period) {
            advanceStyle(im, perTurn * static_cast<u128>(turns - period));
            start += (turns - period) * degreesPerTurn;
        }
    }
    i64 px = 0;
    i64 py = 0;
    point(start, &px, &py);
    // The bounds stay the same from line to line: a brush or tile that is
    // the image itself changes pixels, never sizes.
    Bounds bounds{};
    bool fastStyled = false;
    if (!reference)
        fastBounds(im, color, &bounds, &fastStyled);
    if (reference) {
        for (i64 deg = start + 1; deg <= end; deg++) {
            i64 x = 0;
            i64 y = 0;
            point(deg, &x, &y);
            line(im, px, py, x, y, color, true);
            px = x;
            py = y;
        }
        return;
    }
    // Every point lies within w2 and h2 of the centre: a plain-colour
    // ellipse whose box is inside the image draws all its lines inside.
    const i64 rx = w2 < 0 ? -w2 : w2;
    const i64 ry = h2 < 0 ? -h2 : h2;
    const bool inside = !fastStyled && !isSpecial(color) &&
                        walkWithin(bounds, cx - rx, cy - ry, cx + rx, cy + ry);
    // The table index, kept in step with the angle instead of reduced anew.
    int index = static_cast<int>(((start % degreesPerTurn) + degreesPerTurn) % degreesPerTurn);
    if (inside) {
        // Each line starts on the pixel the previous one ended on, and with
        // a plain colour the order does not show: drawn once, up front, the
        // shared ends leave lines of one step just their far end to draw.
        unsigned char **rows = im->pixels;
        const auto value = static_cast<unsigned char>(color & byteMask);
        if (end > start)
            rows[py][px] = value;
        for (i64 deg = start + 1; deg <= end; deg++) {
            if (++index == degreesPerTurn)
                index = 0;
            const i64 x = cx + w2 * zelCosT[index] / tableScale;
            const i64 y = cy + h2 * zelSinT[index] / tableScale;
            const i64 dx = x - px;
            const i64 dy = y - py;
            if (dx >= -1 && dx <= 1 && dy >= -1 && dy <= 1)
                rows[y][x] = value;
            else
                lineInside(im, px, py, x, y, color);
            px = x;
            py = y;
        }
        return;
    }
    for (i64 deg = start + 1; deg <= end; deg++) {
        if (++index == degreesPerTurn)
            index = 0;
        const i64 x = cx + w2 * zelCosT[index] / tableScale;
        const i64 y = cy + h2 * zelSinT[index] / tableScale;
        lineWithin(im, bounds, fastStyled, px, py, x, y, color);
        px = x;
        py = y;
    }
}

// ---- Flood fills ----------------------------------------------------------

// Reads and writes of the fills: the reference goes through the public pixel
// functions, the fast form touches the rows. Fills only visit pixels inside
// the image, so both see the same pixels.
struct PublicPixels {
    zelImagePtr im;
    int get(int x, int y) const { return zelImageGetPixel(im, x, y); }
    void set(int x, int y, int color) const { zelImageSetPixel(im, x, y, color); }
};

struct RowPixels {
    zelImagePtr im;
    int get(int x, int y) const { return im->pixels[y][x]; }
    void set(int x, int y, int color) const { putVisible(im, x, y, color); }
};

// A fill that has scanned its own row and is looking at a neighbouring row
// (dir -1 above, +1 below) from column col on.
struct FillFrame {
    int y;
    int left;
    int right;
    int col;
    signed char dir;
    bool flag;
};

// The pending fills, innermost last. Each nested fill runs to completion
// before its parent reads on, exactly as a recursive fill would, but the
// nesting lives on the heap instead of the call stack.
template <class T>
class HeapStack {
public:
    HeapStack() = default;
    HeapStack(const HeapStack &) = delete;
    HeapStack &operator=(const HeapStack &) = delete;
    ~HeapStack() { zelFree(items_); }

    // Room for the first entries, taken before the fill changes anything.
    bool reserve() { return grow(); }
    bool push(const T &item) {
        if (size_ == capacity_ && !grow())
            return false;
        items_[size_++] = item;
        return true;
    }
    bool empty() const { return size_ == 0; }
    T &top() { return items_[size_ - 1]; }
    void pop() { size_--; }
    T take() { return items_[--size_]; }

private:
    bool grow() {
        const size_t grown = capacity_ == 0 ? initialCapacity : capacity_ * 2;
        auto *p = static_cast<T *>(zelRealloc(items_, grown * sizeof(T)));
        if (p == nullptr)
            return false;
        items_ = p;
        capacity_ = grown;
        return true;
    }

    static constexpr size_t initialCapacity = 64;
    T *items_ = nullptr;
    size_t size_ = 0;
    size_t capacity_ = 0;
};

using FillStack = HeapStack<FillFrame>;

// The scan-line fill shared by both fills. Rule says which pixels a row scan
// passes over (passes), where a nested fill starts in a neighbouring row
// (descends) and whether a fill started at a pixel does anything (starts).
template <class Pixels, class Rule>
void scanFill(zelImagePtr im, const Pixels &px, const Rule &rule, int x, int y,
              int color) {
    const int width = im->width;
    const int height = im->height;
    FillStack stack;
    // Without memory for the pending fills the image is left as it was; if
    // the stack cannot grow later, the fill stops there, every span it has
    // painted complete.
    if (!stack.reserve())
        return;
    bool failed = false;
    // One fill's own row: scan left from the start, then right of it.
    auto begin = [&](int sx, int sy) {
        if (!rule.starts(sx, sy))
            return;
        int left = -1;
        for (int i = sx; i >= 0; i--) {
            if (!rule.passes(px.get(i, sy)))
                break;
            px.set(i, sy, color);
            left = i;
        }
        if (left < 0)
            return;
        int right = sx;
        for (int i = sx + 1; i < width; i++) {
            if (!rule.passes(px.get(i, sy)))
                break;
            px.set(i, sy, color);
            right = i;
        }
        FillFrame f{sy, left, right, left, -1, true};
        if (sy == 0) {
            if (height <= 1)
                return;
            f.dir = 1;
        }
        if (!stack.push(f))
            failed = true;
    };
    begin(x, y);
    while (!stack.empty() && !failed) {
        FillFrame &f = stack.top();
        const int ny = f.y + f.dir;
        bool nested = false;
        while (f.col <= f.right) {
            const int c = f.col++;
            if (rule.descends(px.get(c, ny))) {
                if (f.flag) {
                    f.flag = false;
                    nested = true;
                    // May move the frames: f is not touched after this.
                    begin(c, ny);
                    break;
                }
            } else {
                f.flag = true;
            }
        }
        if (nested)
            continue;
        if (f.dir < 0 && f.y < height - 1) {
            f.dir = 1;
            f.col = f.left;
            f.flag = true;
            continue;
        }
        stack.pop();
    }
}

// ---- Plain-colour area fill ------------------------------------------------

// With a plain colour the area fill recolours exactly the 4-connected area
// of the start pixel's colour, and nothing it reads or writes depends on the
// order the area is visited in: nothing but the final image can tell. So the
// fast form paints each run of a row in the same pass that finds it, and
// keeps the runs whose neighbours it has yet to look at on a stack, in
// whatever order is cheapest.

constexpr std::uint64_t everyByte = 0x0101010101010101ULL;
constexpr int wordBytes = 8;

std::uint64_t loadWord(const unsigned char *p) {
    std::uint64_t w = 0;
    std::memcpy(&w, p, sizeof w);
    return w;
}

#if defined(__SSE2__)
constexpr int blockBytes = 32;

// One bit per byte of p[0 .. 31], set where the byte is not v.
unsigned otherMask(const unsigned char *p, __m128i pattern) {
    const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
    const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16));
    const auto same = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(lo, pattern))) |
                      static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(hi, pattern)))
                          << 16;
    return ~same;
}

void storeBlock(unsigned char *p, __m128i fill) {
    _mm_storeu_si128(reinterpret_cast<__m128i *>(p), fill);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(p + 16), fill);
}
#endif

// Paints c over the pixels of v from column from on, up to column to - 1 at
// most; returns the first column not painted.
int paintRight(unsigned char *row, int from, int to, unsigned char v, unsigned char c) {
    int x = from;
#if defined(__SSE2__)
    const __m128i pattern = _mm_set1_epi8(static_cast<char>(v));
    const __m128i fill = _mm_set1_epi8(static_cast<char>(c));
    for (; to - x >= blockBytes; x += blockBytes) {
        const unsigned other = otherMask(row + x, pattern);
        if (other != 0) {
            const int n = std::countr_zero(other);
            std::memset(row + x, c, static_cast<size_t>(n));
            return x + n;
        }
        storeBlock(row + x, fill);
    }
#endif
    if constexpr (std::endian::native == std::endian::little) {
        const std::uint64_t pattern = everyByte * v;
        const std::uint64_t fill = everyByte * c;
        for (; to - x >= wordBytes; x += wordBytes) {
            const std::uint64_t diff = loadWord(row + x) ^ pattern;
            if (diff != 0) {
                const int n = std::countr_zero(diff) / CHAR_BIT;
                std::memset(row + x, c, static_cast<size_t>(n));
                return x + n;
            }
            std::memcpy(row + x, &fill, sizeof fill);
        }
    }
    for (; x < to && row[x] == v; x++)
        row[x] = c;
    return x;
}

// Paints c over the pixels of v from column from leftward, down to column to
// at most; returns the last column not painted (to - 1 if all were).
int paintLeft(unsigned char *row, int from, int to, unsigned char v, unsigned char c) {
    int x = from;
#if defined(__SSE2__)
    const __m128i pattern = _mm_set1_epi8(static_cast<char>(v));
    const __m128i fill = _mm_set1_epi8(static_cast<char>(c));
    for (; x - to + 1 >= blockBytes; x -= blockBytes) {
        unsigned char *block = row + x - blockBytes + 1;
        const unsigned other = otherMask(block, pattern);
        if (other != 0) {
            const int n = std::countl_zero(other);
            std::memset(row + x - n + 1, c, static_cast<size_t>(n));
            return x - n;
        }
        storeBlock(block, fill);
    }
#endif
    for (; x >= to && row[x] == v; x--)
        row[x] = c;
    return x;
}

// The first column in from..to-1 whose pixel is v, or to.
int findSame(const unsigned char *row, int from, int to, unsigned char v) {
    if (from >= to)
        return to;
    const void *hit = std::memchr(row + from, v, static_cast<size_t>(to - from));
    return hit == nullptr ? to : static_cast<int>(static_cast<const unsigned char *>(hit) - row);
}

// Columns lo..hi; empty when lo > hi.
struct ColumnSpan {
    int lo;
    int hi;
    bool empty() const { return lo > hi; }
};

constexpr ColumnSpan noColumns{1, 0};

// A painted run whose neighbours are still to be looked at: columns x0..x1
// of row y, found from the span parent of the row y - dir. That row holds no
// pixel of the old colour in parent, which is painted, nor in scanned, the
// span that found the parent and painted every old pixel it met there.
struct FillRun {
    int y;
    int x0;
    int x1;
    int dir;
    ColumnSpan parent;
    ColumnSpan scanned;
};

using RunStack = HeapStack<FillRun>;

struct PlainFill {
    unsigned char **rows;
    int width;
    int height;
    unsigned char old;
    unsigned char c;
    RunStack stack;

    // Paints the run of old pixels through columns x0..x1 of row y out to
    // its ends; returns them.
    void widen(unsigned char *row, int *x0, int *x1) const {
        *x0 = paintLeft(row, *x0 - 1, 0, old, c) + 1;
        *x1 = paintRight(row, *x1 + 1, width, old, c) - 1;
    }

    // Paints every run of old pixels met in columns from..to of row y and
    // queues it with its parent span and the span that found the parent.
    // Returns false when the stack cannot take a run; that run is still
    // painted to its ends, so no painted span is left incomplete.
    bool paintRuns(int y, int from, int to, ColumnSpan parent, ColumnSpan scanned, int dir) {
        unsigned char *row = rows[y];
        int x = from;
        while (x <= to) {
            const int start = findSame(row, x, to + 1, old);
            if (start > to)
                return true;
            const int end = paintRight(row, start, to + 1, old, c);
            if (!stack.push({y, start, end - 1, dir, parent, scanned})) {
                int x0 = start;
                int x1 = end - 1;
                widen(row, &x0, &x1);
                return false;
            }
            x = end + 1;
        }
        return true;
    }

    // paintRuns() over the columns of from..to outside the spans a and b,
    // which hold no old pixel.
    bool paintRunsOutside(int y, int from, int to, ColumnSpan a, ColumnSpan b,
                          ColumnSpan parent, ColumnSpan scanned, int dir) {
        if (b.lo < a.lo)
            std::swap(a, b);
        int x = from;
        for (const ColumnSpan &skip : {a, b}) {
            if (skip.empty())
                continue;
            if (skip.lo > x && !paintRuns(y, x, std::min(to, skip.lo - 1), parent, scanned, dir))
                return false;
            x = std::max(x, skip.hi + 1);
        }
        return paintRuns(y, x, to, parent, scanned, dir);
    }

    void run(int x, int y) {
        if (!stack.reserve())
            return;
        rows[y][x] = c;
        // The start has no parent row.
        if (!stack.push({y, x, x, 1, noColumns, noColumns})) {
            rows[y][x] = old;
            return;
        }
        while (!stack.empty()) {
            FillRun r = stack.take();
            widen(rows[r.y], &r.x0, &r.x1);
            const ColumnSpan span{r.x0, r.x1};
            // Onward, the whole span; back toward the parent row, only the
            // columns that nothing has looked at there yet.
            const int ahead = r.y + r.dir;
            if (ahead >= 0 && ahead < height &&
                !paintRuns(ahead, r.x0, r.x1, span, r.parent, r.dir))
                return;
            const int behind = r.y - r.dir;
            if (behind >= 0 && behind < height &&
                !paintRunsOutside(behind, r.x0, r.x1, r.parent, r.scanned, span, r.parent,
                                  -r.dir))
                return;
        }
    }
};

// Fills the area of (x, y) with the plain colour c, which differs from the
// area's colour. Like the ordered fill, it changes nothing without memory for
// its first runs, and stops with every span it has painted complete if the
// stack cannot grow later.
void plainAreaFill(zelImagePtr im, int x, int y, unsigned char c) {
    PlainFill f{im->pixels, im->width, im->height, im->pixels[y][x], c, {}};
    f.run(x, y);
}

struct BorderRule {
    int border;
    int color;
    bool starts(int, int) const { return true; }
    bool passes(int p) const { return p != border; }
    bool descends(int p) const { return p != border && p != color; }
};

struct AreaRule {
    zelImagePtr im;
    int old;
    bool tiled;
    // What the tile turns pixel (x, y) into: the pixel's own colour where the
    // tile leaves it alone.
    int tileGives(int x, int y) const {
        const zelImage *tile = im->tile;
        if (tile->width <= 0 || tile->height <= 0)
            return old;
        const int p = zelImageGetPixel(const_cast<zelImagePtr>(tile),
                                       x % tile->width, y % tile->height);
        if (p == tile->transparent || p >= tile->colorCount)
            return old;
        const int mapped = im->tileColorMap[p];
        if (mapped < 0 || mapped >= zelPaletteSize)
            return old;
        return mapped;
    }
    // A fill changes at least its start pixel or does nothing, which is what
    // bounds the number of fills.
    bool starts(int x, int y) const { return !tiled || tileGives(x, y) != old; }
    bool passes(int p) const { return p == old; }
    bool descends(int p) const { return p == old; }
};

// The colour a fill writes, or -1 when it cannot fill with it. Plain colours
// are compared as the low eight bits that the pixel setter stores, so a fill
// never chases pixels it has already painted.
int fillColor(int color, bool tiledAllowed) {
    if (isSpecial(color))
        return color == zelColorTiled && tiledAllowed ? color : -1;
    return color & byteMask;
}

void fillToBorder(zelImagePtr im, int x, int y, int border, int color,
                  bool reference) {
    if (border < 0 || !zelImageBoundsSafe(im, x, y))
        return;
    const int c = fillColor(color, false);
    if (c < 0)
        return;
    const BorderRule rule{border, c};
    if (reference)
        scanFill(im, PublicPixels{im}, rule, x, y, c);
    else
        scanFill(im, RowPixels{im}, rule, x, y, c);
}

void fill(zelImagePtr im, int x, int y, int color, bool reference) {
    if (!zelImageBoundsSafe(im, x, y))
        return;
    const int c = fillColor(color, true);
    if (c == -1)
        return;
    const int old = zelImageGetPixel(im, x, y);
    const bool tiled = c == zelColorTiled;
    if (tiled) {
        // A tile with a transparent colour would leave holes that the fill
        // could never close.
        if (im->tile == nullptr || im->tile->transparent != -1)
            return;
    } else if (old == c) {
        return;
    }
    if (!reference && !tiled) {
        plainAreaFill(im, x, y, static_cast<unsigned char>(c));
        return;
    }
    const AreaRule rule{im, old, tiled};
    if (reference)
        scanFill(im, PublicPixels{im}, rule, x, y, c);
    else
        scanFill(im, RowPixels{im}, rule, x, y, c);
}

} // namespace

namespace zel::detail {

void lineReference(zelImagePtr im, int x1, int y1, int x2, int y2, int color) {
    line(im, x1, y1, x2, y2, color, true);
}
void dashedLineReference(zelImagePtr im, int x1, int y1, int x2, int y2,
                         int color) {
    dashedLine(im, x1, y1, x2, y2, color, true);
}
void rectangleReference(zelImagePtr im, int x1, int y1, int x2, int y2,
                        int color) {
    rectangle(im, x1, y1, x2, y2, color, true);
}
void filledRectangleReference(zelImagePtr im, int x1, int y1, int x2, int y2,
                              int color) {
    filledRectangle(im, x1, y1, x2, y2, color, true);
}
void polygonReference(zelImagePtr im, const zelPoint *points, int n,
                      int color) {
    polygon(im, points, n, color, true);
}
void filledPolygonReference(zelImagePtr im, const zelPoint *points, int n,
                            int color) {
    filledPolygon(im, points, n, color, true);
}
void arcReference(zelImagePtr im, int cx, int cy, int w, int h, int s, int e,
                  int color) {
    arc(im, cx, cy, w, h, s, e, color, true);
}
void fillToBorderReference(zelImagePtr im, int x, int y, int border,
                           int color) {
    fillToBorder(im, x, y, border, color, true);
}
void fillReference(zelImagePtr im, int x, int y, int color) {
    fill(im, x, y, color, true);
}

} // namespace zel::detail

extern "C" {

void zelImageLine(zelImagePtr im, int x1, int y1, int x2, int y2, int color) {
    line(im, x1, y1, x2, y2, color, false);
}

void zelImageDashedLine(zelImagePtr im, int x1, int y1, int x2, int y2,
                        int color) {
    dashedLine(im, x1, y1, x2, y2, color, false);
}

void zelImageRectangle(zelImagePtr im, int x1, int y1, int x2, int y2,
                       int color) {
    rectangle(im, x1, y1, x2, y2, color, false);
}

void zelImageFilledRectangle(zelImagePtr im, int x1, int y1, int x2, int y2,
                             int color) {
    filledRectangle(im, x1, y1, x2, y2, color, false);
}

void zelImagePolygon(zelImagePtr im, const zelPoint *points, int n, int color) {
    polygon(im, points, n, color, false);
}

void zelImageFilledPolygon(zelImagePtr im, const zelPoint *points, int n,
                           int color) {
    filledPolygon(im, points, n, color, false);
}

// The difference, saturated: a plain subtraction of far-apart values wraps
// and would give qsort the wrong order.
int zelCompareInt(const void *a, const void *b) {
    const i64 d = i64{*static_cast<const int *>(a)} - *static_cast<const int *>(b);
    return clampCoord(d);
}

void zelImageArc(zelImagePtr im, int cx, int cy, int w, int h, int s, int e,
                 int color) {
    arc(im, cx, cy, w, h, s, e, color, false);
}

void zelImageFillToBorder(zelImagePtr im, int x, int y, int border, int color) {
    fillToBorder(im, x, y, border, color, false);
}

void zelImageFill(zelImagePtr im, int x, int y, int color) {
    fill(im, x, y, color, false);
}

} // extern "C"
