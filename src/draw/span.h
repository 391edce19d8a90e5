// The bounds and span helpers shared by the shape and fill operations.
// Not installed.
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
#ifndef ZEL_DRAW_SPAN_H
#define ZEL_DRAW_SPAN_H

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "zel.h"
#include "core/once_mask.h"
#include "core/rgba.h"

namespace zel::detail {

using i64 = std::int64_t;
// Products of two coordinate differences need 66 bits at worst.
__extension__ typedef __int128 i128;
// Pixel counts of a shape: up to 2^64 for a rectangle over the whole plane.
__extension__ typedef unsigned __int128 u128;

constexpr int degreesPerTurn = 360;
// The trigonometric tables hold 1024 times the true value.
constexpr int tableScale = 1024;
constexpr int byteMask = 0xff;

// The positions at which drawing can change the image, inclusive.
struct Bounds {
    i64 xLo, xHi, yLo, yHi;
    bool empty() const { return xLo > xHi || yLo > yHi; }
};

// Where a brush stamp can change the image: a stamp at x covers
// x - bw/2 .. x - bw/2 + bw - 1. b holds the image's bounds on entry.
inline void brushReach(const zelImage *im, Bounds *b) {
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
inline bool reach(const zelImage *im, int color, Bounds *b) {
    if (color == zelColorStyled || color == zelColorStyledBrushed)
        return false;
    *b = {0, i64{im->width} - 1, 0, i64{im->height} - 1};
    if (im->width <= 0 || im->height <= 0)
        return true;
    if (color == zelColorBrushed)
        brushReach(im, b);
    return true;
}

inline bool hasStyle(const zelImage *im) {
    return im->styleColors != nullptr && im->styleCount > 0;
}

// Where a styled pixel can change the image: the brush's reach when the
// style can stamp the brush, else the image itself; nowhere without a style
// or without pixels. A pixel outside only moves the style on.
inline void styledReach(const zelImage *im, int color, Bounds *b) {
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
inline void fastBounds(const zelImage *im, int color, Bounds *b, bool *styled) {
    *styled = color == zelColorStyled || color == zelColorStyledBrushed;
    if (*styled)
        styledReach(im, color, b);
    else
        reach(im, color, b);
}

// Moves the style on by n entries, as n styled pixels that draw nothing
// would.
inline void advanceStyle(zelImagePtr im, u128 n) {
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
inline int clampCoord(i64 v) {
    if (v < INT_MIN)
        return INT_MIN;
    if (v > INT_MAX)
        return INT_MAX;
    return static_cast<int>(v);
}

// Columns l..r of a row of packed colours.
inline void fillRun(Pixel *row, i64 l, i64 r, Pixel value) {
    std::fill(row + l, row + r + 1, value);
}

// Columns l..r of a row: short runs in a few overlapping stores, which
// beats the call of memset.
inline void fillRun(unsigned char *row, i64 l, i64 r, unsigned char value) {
    const i64 n = r - l + 1;
#if defined(__SSE2__)
    constexpr i64 vector = 16;
    if (n > vector && n <= 4 * vector) {
        const __m128i fill = _mm_set1_epi8(static_cast<char>(value));
        // From both ends toward the middle; stores may overlap.
        _mm_storeu_si128(reinterpret_cast<__m128i *>(row + l), fill);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(row + r - (vector - 1)), fill);
        if (n > 2 * vector) {
            _mm_storeu_si128(reinterpret_cast<__m128i *>(row + l + vector), fill);
            _mm_storeu_si128(reinterpret_cast<__m128i *>(row + r - (2 * vector - 1)), fill);
        }
        return;
    }
#endif
    if (n > 16) {
        std::memset(row + l, value, static_cast<size_t>(n));
        return;
    }
    if (n >= 8) {
        const std::uint64_t word = 0x0101010101010101ULL * value;
        std::memcpy(row + l, &word, sizeof word);
        std::memcpy(row + r - 7, &word, sizeof word);
        return;
    }
    if (n >= 4) {
        const std::uint32_t word = 0x01010101U * value;
        std::memcpy(row + l, &word, sizeof word);
        std::memcpy(row + r - 3, &word, sizeof word);
        return;
    }
    row[l] = value;
    row[r] = value;
    row[l + (n >> 1)] = value;
}

// ---- Pixel writers --------------------------------------------------------
//
// A shape's geometry is worked out once and hands the pixels it covers to a
// writer, a template parameter of its loops, so that one rasteriser serves
// every kind of image and colour. Every writer has
//   pixel(x, y)         draw one pixel, inside the image
//   span(y, x0, x1)     draw columns x0..x1 (x0 <= x1) of row y, inside
// and `plain`, true where the colour keeps no state and reads nothing but
// the pixel it changes (the order of the pixels then cannot show). The
// writers:
//   PaletteWriter   stores a palette index
//   RgbaStore       stores a packed colour (zelBlendReplace, or an opaque
//                   colour laid over)
//   RgbaOver        lays a translucent colour over each pixel, once per
//                   visit: for shapes that visit each pixel once
//   OnceMark        lays a translucent colour over each pixel at its first
//                   visit only, marking it in the call's mask
//                   (core/once_mask.h): shapes that may visit a pixel twice
//                   open one with a BlendOnce
//   SpecialWriter   a special colour (style, brush, tile, anti-aliasing
//                   colour) through zelImageSetPixel, pixel by pixel
// withWriter(im, color, f) calls f once with the writer for the image's kind
// and the colour; withPlainWriter does so for plain colours only. Both
// dispatch once per shape, never per pixel.

struct PaletteWriter {
    static constexpr bool plain = true;
    unsigned char **rows;
    unsigned char value;
    void pixel(i64 x, i64 y) const { rows[y][x] = value; }
    void span(i64 y, i64 x0, i64 x1) const { fillRun(rows[y], x0, x1, value); }
};

struct RgbaStore {
    static constexpr bool plain = true;
    Pixel **rows;
    Pixel value;
    void pixel(i64 x, i64 y) const { rows[y][x] = value; }
    void span(i64 y, i64 x0, i64 x1) const { fillRun(rows[y], x0, x1, value); }
};

struct RgbaOver {
    static constexpr bool plain = true;
    Pixel **rows;
    Over over;
    void pixel(i64 x, i64 y) const {
        Pixel &p = rows[y][x];
        p = over.blend(p);
    }
    void span(i64 y, i64 x0, i64 x1) const {
        over.blendRun(rows[y] + x0, static_cast<std::size_t>(x1 - x0 + 1));
    }
};

struct OnceMark {
    static constexpr bool plain = true;
    OnceMask *mask;
    Pixel **rows;
    Over over; // a copy of the call's blend, which a walk keeps in registers
    void pixel(i64 x, i64 y) const {
        if (mask->firstVisit(x, y)) {
            Pixel &p = rows[y][x];
            p = over.blend(p);
        }
    }
    void span(i64 y, i64 x0, i64 x1) const {
        if ((x0 ^ x1) >> OnceMask::tileShift != 0) {
            mask->markRun(y, x0, x1);
            return;
        }
        // Within one tile (the short spans of thick lines): the pixels not
        // drawn before, mostly all of them.
        const std::uint64_t fresh = mask->firstVisits(y, x0, x1);
        const i64 base = x0 & ~i64{OnceMask::tileSide - 1};
        if (fresh >> (x0 - base) == (std::uint64_t{2} << (x1 - x0)) - 1)
            over.blendRun(rows[y] + x0, static_cast<std::size_t>(x1 - x0 + 1));
        else
            mask->blendBits(over, y, base, fresh);
    }
};

struct SpecialWriter {
    static constexpr bool plain = false;
    zelImagePtr im;
    int color;
    void pixel(i64 x, i64 y) const {
        zelImageSetPixel(im, static_cast<int>(x), static_cast<int>(y), color);
    }
    void span(i64 y, i64 x0, i64 x1) const {
        for (i64 x = x0; x <= x1; x++)
            pixel(x, y);
    }
};

// The writer of a plain colour on im, handed to f. A shape that is never
// drawn while a once-only mask is open passes onceMarks false, so that f is
// not made for that writer too (one instantiation more of a large f can
// cost the others their inlining).
template <bool onceMarks = true, class F>
decltype(auto) withPlainWriter(zelImagePtr im, int color, F &&f) {
    if (!im->isRGBA)
        return f(PaletteWriter{im->pixels, static_cast<unsigned char>(color & byteMask)});
    const Pixel c = toPixel(color);
    if (im->blending == zelBlendReplace || alphaOf(c) == channelMax)
        return f(RgbaStore{im->rgbaPixels, c});
    if constexpr (onceMarks) {
        if (OnceMask *mask = onceMaskOf(im); mask != nullptr && mask->color() == c)
            return f(OnceMark{mask, im->rgbaPixels, Over(c)});
    }
    return f(RgbaOver{im->rgbaPixels, Over(c)});
}

// The writer of any colour on im, handed to f.
template <bool onceMarks = true, class F>
decltype(auto) withWriter(zelImagePtr im, int color, F &&f) {
    if (isSpecial(color))
        return f(SpecialWriter{im, color});
    return withPlainWriter<onceMarks>(im, color, static_cast<F &&>(f));
}

// Draws one pixel within the bounds of reach(): plain colours straight into
// the row, which then lies inside the image. Loops over many pixels take a
// writer instead, found once.
inline void putVisible(zelImagePtr im, int x, int y, int color) {
    if (isSpecial(color))
        zelImageSetPixel(im, x, y, color);
    else if (im->isRGBA)
        putPixel(im, x, y, toPixel(color));
    else
        im->pixels[y][x] = static_cast<unsigned char>(color & byteMask);
}

// Draws columns x0..x1 of row y with a styled colour: the pixels within the
// bounds go to the pixel setter, the others only move the style on.
inline void styledSpan(zelImagePtr im, i64 x0, i64 x1, const Bounds &b, i64 y,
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

// Sorts [first, last) by less, stably: for the few entries that the shapes
// sort (crossings of a row, edges by their first row) faster than std::sort.
// The lanes of stepped edges keep their own in-place form of it, moving
// every array of an entry along.
template <class T, class Less>
void insertionSort(T *first, T *last, Less less) {
    for (T *i = first + (first != last); i < last; i++) {
        const T v = *i;
        T *j = i;
        for (; j > first && less(v, *(j - 1)); j--)
            *j = *(j - 1);
        *j = v;
    }
}

// Whether both ends, and so the whole walk, lie within the bounds.
inline bool walkWithin(const Bounds &b, i64 x1, i64 y1, i64 x2, i64 y2) {
    return std::min(x1, x2) >= b.xLo && std::max(x1, x2) <= b.xHi &&
           std::min(y1, y2) >= b.yLo && std::max(y1, y2) <= b.yHi;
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

constexpr LineWalk makeWalk(i64 x1, i64 y1, i64 x2, i64 y2) {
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

// Whether pixel k (counted from 0) of a dashed walk is drawn: the flag has
// flipped once for every zelDashLength pixels counted so far.
inline bool dashOn(i64 k) { return ((k + 1) / zelDashLength) % 2 == 0; }

// How many of the pixels 0 .. n-1 of a walk are drawn: all of them, or for a
// dashed walk those that dashOn() lets through. Dashes and gaps alternate
// every zelDashLength pixels, counted from one pixel before the first.
inline i64 drawnBefore(i64 n, bool dashed) {
    if (!dashed)
        return n;
    const i64 period = 2 * zelDashLength;
    return (n + 1) / period * zelDashLength +
           std::min<i64>((n + 1) % period, zelDashLength) - 1;
}

// Minor steps taken after k major steps: the walk rounds k * dMinor / len
// to the nearest whole number, halves upward.
// Below this length every product of the walk fits 64 bits, which spares
// the 128-bit division on all but absurdly long lines.
constexpr i64 narrowWalkLimit = i64{1} << 30;

inline i64 minorAt(const LineWalk &w, i64 k) {
    if (w.len == 0)
        return 0;
    if (w.len < narrowWalkLimit)
        return (2 * k * w.dMinor + w.len) / (2 * w.len);
    const i128 num = i128{2} * k * w.dMinor + w.len;
    return static_cast<i64>(num / (i128{2} * w.len));
}

// The first k in lo..hi with minorAt(k) >= m, or hi when none below hi is
// (minorAt grows with k).
inline i64 firstMinorAtLeast(const LineWalk &w, i64 m, i64 lo, i64 hi) {
    while (lo < hi) {
        const i64 mid = lo + (hi - lo) / 2;
        if (minorAt(w, mid) >= m)
            hi = mid;
        else
            lo = mid + 1;
    }
    return lo;
}

// Visits every pixel of the walk from the start, exactly as the midpoint
// rule steps: the minor coordinate moves when the decision is not negative.
template <class Visit>
constexpr void walkAll(const LineWalk &w, Visit visit) {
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

// The decision value after k steps, the one that decides step k + 1.
inline i64 decisionAt(const LineWalk &w, i64 k) {
    if (w.len < narrowWalkLimit)
        return 2 * w.dMinor * (k + 1) - w.len - 2 * w.len * minorAt(w, k);
    const i128 d = i128{2} * w.dMinor * (k + 1) - w.len -
                   i128{2} * w.len * minorAt(w, k);
    return static_cast<i64>(d);
}

// ---- Lines, shared by every shape built of them (lines.cpp) -------------

// A plain-colour walk that lies inside the image, every pixel handed to the
// writer once.
template <class W>
void lineInsideWith(W writer, i64 x1, i64 y1, i64 x2, i64 y2) {
    // A walk of at most one step visits just its two ends, and with a plain
    // colour the order does not show. Arcs are mostly such lines.
    if (x2 - x1 >= -1 && x2 - x1 <= 1 && y2 - y1 >= -1 && y2 - y1 <= 1) {
        writer.pixel(x1, y1);
        if (x2 != x1 || y2 != y1)
            writer.pixel(x2, y2);
        return;
    }
    const LineWalk w = makeWalk(x1, y1, x2, y2);
    if (w.xMajor)
        walkAll(w, [writer](i64, i64 a, i64 b) { writer.pixel(a, b); });
    else
        walkAll(w, [writer](i64, i64 a, i64 b) { writer.pixel(b, a); });
}

// A solid line by either route.
void line(zelImagePtr im, i64 x1, i64 y1, i64 x2, i64 y2, int color,
          bool reference);
// A line as the public calls draw it: thick when the image's thickness is
// above 1 (square ends), else the one-pixel walk.
void strokeLine(zelImagePtr im, i64 x1, i64 y1, i64 x2, i64 y2, int color,
                bool reference);
// An edge of an outline: as strokeLine, with round ends when thick.
void strokeEdge(zelImagePtr im, i64 x1, i64 y1, i64 x2, i64 y2, int color,
                bool reference);
// lineInsideWith for a plain colour of im.
void lineInside(zelImagePtr im, i64 x1, i64 y1, i64 x2, i64 y2, int color);
// The fast route of a solid line once its bounds are known. Shapes made of
// many lines (arcs, outlines) find the bounds once.
void lineWithin(zelImagePtr im, const Bounds &bounds, bool styled, i64 x1,
                i64 y1, i64 x2, i64 y2, int color);

// The degrees an arc from s to e covers: an end below the start moves on by
// as many whole turns as adding 360 until it is not below would add. Arcs
// and pie slices share the rule, so a pie covers exactly its arc's degrees.
struct ArcRange {
    i64 start, end;
};

inline ArcRange normalisedArc(int s, int e) {
    i64 start = s;
    i64 end = e;
    if (end < start)
        end += (start - end + degreesPerTurn - 1) / degreesPerTurn * degreesPerTurn;
    return {start, end};
}

// A degree of any sign as an index into the trigonometric tables: -90 is 270.
inline int tableDegree(i64 deg) {
    return static_cast<int>(((deg % degreesPerTurn) + degreesPerTurn) % degreesPerTurn);
}

// floor(sqrt(v)) for v below 2^120. Below 2^64 a double's root is within
// one of the truth and needs no long double arithmetic, which is a library
// call for 128-bit integers.
inline u128 isqrt(u128 v) {
    u128 r = 0;
    if (v >> 64 == 0) {
        const auto low = static_cast<std::uint64_t>(v);
        r = static_cast<std::uint64_t>(std::sqrt(static_cast<double>(low)));
    } else {
        r = static_cast<u128>(__builtin_sqrtl(static_cast<long double>(v)));
    }
    while (r * r > v)
        r--;
    while ((r + 1) * (r + 1) <= v)
        r++;
    return r;
}

} // namespace zel::detail

#endif // ZEL_DRAW_SPAN_H
