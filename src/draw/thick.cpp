// Thick lines and outline edges: exact coverage tests, rows found from an
// estimate and settled by the exact test, clipped to the drawing bounds.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "zel.h"
#include "draw/draw.h"
#include "draw/span.h"
#include "draw/thick.h"

namespace zel::detail {
namespace {

using u64 = std::uint64_t;

// The sign of a - t * sqrt(len2) for the segment's t and len2, exactly: t
// below 2^31, len2 below 2^66, |a| below 2^68.
int compareTimesRoot(i128 a, const ThickSegment &s) {
    if (a < 0)
        return -1;
    const auto ua = static_cast<u128>(a);
    const u128 tt = static_cast<u128>(s.t);
    if (s.exactRoot) {
        const u128 b = tt * s.root;
        return ua < b ? -1 : (ua > b ? 1 : 0);
    }
    // t * root < t * sqrt(len2) < t * (root + 1), and in between the squares
    // fit 128 bits.
    if (ua <= tt * s.root)
        return -1;
    if (ua >= tt * (s.root + 1))
        return 1;
    const u128 lhs = ua * ua;
    return lhs < s.t2len2 ? -1 : (lhs > s.t2len2 ? 1 : 0);
}

bool inDisc(i64 cx, i64 cy, i64 t, i64 x, i64 y) {
    const i128 qx = x - cx;
    const i128 qy = y - cy;
    return 4 * (qx * qx + qy * qy) < i128{t} * t;
}

} // namespace

ThickSegment makeThickSegment(i64 x1, i64 y1, i64 x2, i64 y2, int t, Ends ends) {
    // The same start as the one-pixel walk, so that a segment and its
    // reverse cover the same pixels.
    const LineWalk w = makeWalk(x1, y1, x2, y2);
    ThickSegment s{};
    if (w.xMajor) {
        s.x1 = w.a0;
        s.y1 = w.b0;
        s.x2 = w.a0 + w.len;
        s.y2 = w.b0 + w.s * w.dMinor;
    } else {
        s.y1 = w.a0;
        s.x1 = w.b0;
        s.y2 = w.a0 + w.len;
        s.x2 = w.b0 + w.s * w.dMinor;
    }
    s.dx = s.x2 - s.x1;
    s.dy = s.y2 - s.y1;
    s.len2 = static_cast<u128>(i128{s.dx} * s.dx + i128{s.dy} * s.dy);
    s.t = t;
    s.ends = ends;
    s.root = isqrt(s.len2);
    s.exactRoot = s.root * s.root == s.len2;
    s.t2len2 = static_cast<u128>(t) * static_cast<u128>(t) * s.len2;
    s.len = std::sqrt(static_cast<double>(s.len2));
    s.xMajor = (s.dy < 0 ? -s.dy : s.dy) <= (s.dx < 0 ? -s.dx : s.dx);
    const double half = static_cast<double>(t) / 2;
    const auto dx = static_cast<double>(s.dx), dy = static_cast<double>(s.dy);
    const auto x0 = static_cast<double>(s.x1);
    if (s.dy != 0) {
        s.bandA = x0 - half * s.len / dy;
        s.bandB = x0 + half * s.len / dy;
        s.bandSlope = dx / dy;
    }
    if (s.dx != 0) {
        const double extra = ends == Ends::square ? half * s.len : 0;
        s.endA = x0 - extra / dx;
        s.endB = x0 + (static_cast<double>(s.len2) + extra) / dx;
        s.endSlope = -dy / dx;
    }
    s.eps = 0; // set by thickSegment for the rows it draws
    return s;
}

bool thickCovers(const ThickSegment &s, i64 x, i64 y) {
    const i128 qx = x - s.x1;
    const i128 qy = y - s.y1;
    if (s.len2 == 0) {
        if (s.ends == Ends::round)
            return inDisc(s.x1, s.y1, s.t, x, y);
        return -s.t <= 2 * qx && 2 * qx < s.t && -s.t <= 2 * qy && 2 * qy < s.t;
    }
    // The normal whose larger component is positive: the extra row or column
    // of an even width lies above or left of the centre line.
    const i128 turned = i128{s.dx} * qy - i128{s.dy} * qx;
    const i128 cross = s.xMajor ? turned : -turned;
    const i128 dot = i128{s.dx} * qx + i128{s.dy} * qy;
    // -t*L <= 2*cross < t*L
    const bool band = compareTimesRoot(2 * cross, s) < 0 && compareTimesRoot(-2 * cross, s) <= 0;
    if (s.ends == Ends::square) {
        // -t*L <= 2*dot < 2*L^2 + t*L
        const auto len2 = static_cast<i128>(s.len2);
        return band && compareTimesRoot(-2 * dot, s) <= 0 &&
               compareTimesRoot(2 * dot - 2 * len2, s) < 0;
    }
    if (band && dot >= 0 && dot <= static_cast<i128>(s.len2))
        return true;
    return inDisc(s.x1, s.y1, s.t, x, y) || inDisc(s.x2, s.y2, s.t, x, y);
}

namespace {

// Whether row y lies in the band of a horizontal segment (or, for a
// vertical one with square ends, between its ends): tests that do not
// depend on the column, made exactly.
bool rowInBand(const ThickSegment &s, i64 y) {
    const i128 turned = i128{s.dx} * (y - s.y1);
    const i128 cross = s.xMajor ? turned : -turned;
    return compareTimesRoot(2 * cross, s) < 0 && compareTimesRoot(-2 * cross, s) <= 0;
}
bool rowBetweenEnds(const ThickSegment &s, i64 y) {
    const i128 dot = i128{s.dy} * (y - s.y1);
    if (s.ends == Ends::round)
        return dot >= 0 && dot <= static_cast<i128>(s.len2);
    const auto len2 = static_cast<i128>(s.len2);
    return compareTimesRoot(-2 * dot, s) <= 0 && compareTimesRoot(2 * dot - 2 * len2, s) < 0;
}

// An estimate of the covered columns of row y, [lo, hi], each end within
// a small part of a pixel of the truth; empty when lo > hi.
void estimateRow(const ThickSegment &s, i64 y, double *lo, double *hi) {
    const double half = static_cast<double>(s.t) / 2;
    const double qy = static_cast<double>(y - s.y1);
    double l = -INFINITY;
    double h = INFINITY;
    auto clampTo = [&](double a, double b) {
        l = std::max(l, std::min(a, b));
        h = std::min(h, std::max(a, b));
    };
    auto disc = [&](i64 cx, i64 cy, double *dl, double *dh) {
        const double ry = static_cast<double>(y - cy);
        // Exact in doubles; the disc is open, so a row touching it gets
        // nothing.
        const double r2 = half * half - ry * ry;
        if (r2 <= 0) {
            *dl = 1;
            *dh = 0;
            return;
        }
        const double r = std::sqrt(r2);
        *dl = static_cast<double>(cx) - r;
        *dh = static_cast<double>(cx) + r;
    };
    if (s.len2 == 0) {
        if (s.ends == Ends::round) {
            disc(s.x1, s.y1, lo, hi);
            return;
        }
        if (2 * (y - s.y1) < -s.t || 2 * (y - s.y1) >= s.t) {
            *lo = 1;
            *hi = 0;
            return;
        }
        *lo = static_cast<double>(s.x1) - half;
        *hi = static_cast<double>(s.x1) + half;
        return;
    }
    bool bandEmpty = false;
    // Band: |dx*qy - dy*qx| <= t*L/2.
    if (s.dy != 0)
        clampTo(s.bandA + s.bandSlope * qy, s.bandB + s.bandSlope * qy);
    else
        bandEmpty = !rowInBand(s, y);
    // Along: -extra <= dx*qx + dy*qy <= L^2 + extra.
    if (s.dx != 0)
        clampTo(s.endA + s.endSlope * qy, s.endB + s.endSlope * qy);
    else
        bandEmpty = bandEmpty || !rowBetweenEnds(s, y);
    if (bandEmpty) {
        l = 1;
        h = 0;
    }
    if (s.ends == Ends::round) {
        double al = 0, ah = 0, bl = 0, bh = 0;
        disc(s.x1, s.y1, &al, &ah);
        disc(s.x2, s.y2, &bl, &bh);
        for (auto [dl, dh] : {std::pair{al, ah}, std::pair{bl, bh}}) {
            if (dl > dh)
                continue;
            if (l > h) {
                l = dl;
                h = dh;
            } else {
                l = std::min(l, dl);
                h = std::max(h, dh);
            }
        }
    }
    *lo = l;
    *hi = h;
}

inline i64 nearest(double v) { return static_cast<i64>(v >= 0 ? v + 0.5 : v - 0.5); }

// An estimate this rough only guides a scan of the columns it may be off
// by (absurd widths on long, nearly level lines).
[[gnu::noinline]] bool scanRow(const ThickSegment &s, i64 y, double lo, double hi, i64 xLo,
                               i64 xHi, i64 *left, i64 *right) {
    const double from = std::max(std::floor(lo - s.eps) - 1, static_cast<double>(xLo));
    const double to = std::min(std::ceil(hi + s.eps) + 1, static_cast<double>(xHi));
    if (from > to)
        return false;
    i64 x = static_cast<i64>(from);
    const auto end = static_cast<i64>(to);
    while (x <= end && !thickCovers(s, x, y))
        x++;
    if (x > end)
        return false;
    *left = x;
    while (x < xHi && thickCovers(s, x + 1, y))
        x++;
    *right = x;
    return true;
}

// The covered columns of row y within xLo..xHi from estimated ends lo and
// hi: the estimate decides every end that lies clear of a whole column,
// the exact test the others. False when none is covered.
[[gnu::always_inline]] inline bool settleRow(const ThickSegment &s, i64 y, double lo, double hi, i64 xLo, i64 xHi,
                      i64 *left, i64 *right) {
    const double eps = s.eps;
    if (!(lo <= hi + 2 * eps))
        return false;
    if (eps > 0.25) [[unlikely]]
        return scanRow(s, y, lo, hi, xLo, xHi, left, right);
    const double floorX = static_cast<double>(xLo) - 1, ceilX = static_cast<double>(xHi) + 1;
    lo = lo < floorX ? floorX : (lo > ceilX ? ceilX : lo);
    hi = hi < floorX ? floorX : (hi > ceilX ? ceilX : hi);
    // Nearest whole columns, and the columns just inside the ends; within
    // xLo - 1 .. xHi + 1 the conversions cannot overflow.
    const i64 kl = nearest(lo), kr = nearest(hi);
    i64 l = 0, r = 0;
    if (std::fabs(lo - static_cast<double>(kl)) <= eps)
        l = thickCovers(s, kl, y) ? kl : kl + 1;
    else
        l = kl < lo ? kl + 1 : kl;
    if (std::fabs(hi - static_cast<double>(kr)) <= eps)
        r = thickCovers(s, kr, y) ? kr : kr - 1;
    else
        r = kr > hi ? kr - 1 : kr;
    l = l < xLo ? xLo : l;
    r = r > xHi ? xHi : r;
    if (l > r)
        return false;
    *left = l;
    *right = r;
    return true;
}

// The covered columns of row y within xLo..xHi, exactly: false when none.
// The estimate decides every end that lies clear of a whole column; the
// exact test decides the others.
bool coveredRow(const ThickSegment &s, i64 y, i64 xLo, i64 xHi, i64 *left, i64 *right) {
    double lo = 0, hi = 0;
    estimateRow(s, y, &lo, &hi);
    return settleRow(s, y, lo, hi, xLo, xHi, left, right);
}

// coveredRow for a slanted line with square ends, whose four bounds are
// lines in the row, for a plain colour over rows top..bottom.
template <class W>
void squareRows(const W &w, const ThickSegment &s, i64 top, i64 bottom, i64 xLo, i64 xHi) {
    for (i64 y = top; y <= bottom; y++) {
        const auto qy = static_cast<double>(y - s.y1);
        double a1 = s.bandA + s.bandSlope * qy, b1 = s.bandB + s.bandSlope * qy;
        double a2 = s.endA + s.endSlope * qy, b2 = s.endB + s.endSlope * qy;
        if (a1 > b1)
            std::swap(a1, b1);
        if (a2 > b2)
            std::swap(a2, b2);
        const double lo = a1 > a2 ? a1 : a2;
        const double hi = b1 < b2 ? b1 : b2;
        i64 l = 0, r = 0;
        if (settleRow(s, y, lo, hi, xLo, xHi, &l, &r))
            w.span(y, l, r);
    }
}

// One side of a slanted line's rectangle bounds the columns of row qy (as
// offsets from the start) by floor((c - b * qy) / a), a > 0, b not 0: the
// bound rises from row to row when b < 0 and falls when b > 0.
struct Side {
    i64 c, b, a;
    i64 stepQ, stepR; // floor(-b / a) and its remainder
};

inline i64 floorDiv(i64 n, i64 d, i64 *rem) {
    i64 q = n / d;
    i64 r = n % d;
    if (r < 0) {
        r += d;
        q--;
    }
    *rem = r;
    return q;
}

Side makeSide(i64 c, i64 b, i64 a) {
    Side s{c, b, a, 0, 0};
    s.stepQ = floorDiv(-b, a, &s.stepR);
    return s;
}

inline i64 sideAt(const Side &s, i64 qy) {
    i64 rem = 0;
    return floorDiv(s.c - s.b * qy, s.a, &rem);
}

// A side's bound stepped from row to row: the quotient moves by a fixed step
// and the remainder carries, so each row costs a few additions and no
// division. q is a column of the image.
struct SideBound {
    i64 q, r, a, stepQ, stepR;
};

SideBound boundFrom(const Side &s, i64 qy, i64 x0) {
    SideBound b{0, 0, s.a, s.stepQ, s.stepR};
    b.q = floorDiv(s.c - s.b * qy, s.a, &b.r) + x0;
    return b;
}

[[gnu::always_inline]] inline void stepBound(SideBound &s) {
    s.r += s.stepR;
    const bool carry = s.r >= s.a;
    s.r -= carry ? s.a : 0;
    s.q += s.stepQ + (carry ? 1 : 0);
}

// The covered columns of lo <= a * qx + b * qy <= hi as two sides, [first,
// second].
void sidesOf(i64 lo, i64 hi, i64 a, i64 b, Side *first, Side *second) {
    if (a < 0) {
        a = -a;
        b = -b;
        const i64 l = -hi;
        hi = -lo;
        lo = l;
    }
    // ceil(n / a) = floor((n + a - 1) / a)
    *first = makeSide(lo + a - 1, b, a);
    *second = makeSide(hi, b, a);
}

// The first row offset in from..to at which the rising side up reaches the
// falling side down, or to when none does: up - down never falls, so before
// that row up lies below down and from there on at or above it.
i64 crossing(const Side &up, const Side &down, i64 from, i64 to) {
    auto reached = [&](i64 qy) { return sideAt(up, qy) >= sideAt(down, qy); };
    // Where the lines meet, then a step or two to the exact row.
    const double pu = static_cast<double>(up.c) / static_cast<double>(up.a);
    const double pd = static_cast<double>(down.c) / static_cast<double>(down.a);
    const double su = static_cast<double>(up.b) / static_cast<double>(up.a);
    const double sd = static_cast<double>(down.b) / static_cast<double>(down.a);
    const double meet = (pu - pd) / (su - sd);
    i64 qy = meet <= static_cast<double>(from)
                 ? from
                 : (meet >= static_cast<double>(to) ? to : static_cast<i64>(std::ceil(meet)));
    while (qy > from && reached(qy - 1))
        qy--;
    while (qy < to && !reached(qy))
        qy++;
    return qy;
}

template <class W>
[[gnu::always_inline]] inline void boundedRows(const W &w, i64 y, i64 end, SideBound &left,
                                               SideBound &right, i64 lo, i64 hi) {
    for (; y < end; y++) {
        const i64 l = left.q > lo ? left.q : lo;
        const i64 r = right.q < hi ? right.q : hi;
        if (l <= r)
            w.span(y, l, r);
        stepBound(left);
        stepBound(right);
    }
}

// Ends within this distance of the origin and widths up to the next limit
// keep every term of the sides within 62 bits.
constexpr i64 exactRowReach = i64{1} << 28;
constexpr i64 exactRowWidth = i64{1} << 24;

// squareRows exactly in integers, for slanted segments within the limits
// above; false, drawing nothing, for others. With F = floor(t * L), exact when
// F^2 = t^2 * L^2, the band -t*L <= 2*cross < t*L holds for the integer
// 2*cross exactly when -F <= 2*cross <= (exact ? F - 1 : F), and the ends
// likewise. Of the four sides two rise and two fall; the left bound is the
// larger of its pair and the right bound the smaller, so each switches from
// one side to the other once, at a corner, and between the corners every
// row steps just two sides.
template <class W>
bool exactSquareRows(const W &w, const ThickSegment &s, i64 top, i64 bottom, i64 xLo, i64 xHi) {
    if (s.dx == 0 || s.dy == 0)
        return false;
    for (const i64 v : {s.x1, s.y1, s.x2, s.y2})
        if (v < -exactRowReach || v > exactRowReach)
            return false;
    if (s.t > exactRowWidth)
        return false;
    if (top > bottom)
        return true;
    const u128 t2len2 = static_cast<u128>(s.t) * static_cast<u128>(s.t) * s.len2;
    const u128 root = isqrt(t2len2);
    const auto f = static_cast<i64>(root);
    const i64 g = root * root == t2len2 ? f - 1 : f;
    const auto len2 = static_cast<i64>(s.len2);
    // cross = dx*qy - dy*qx for x-major segments, its negation otherwise;
    // dot = dx*qx + dy*qy.
    const i64 bandA = s.xMajor ? -2 * s.dy : 2 * s.dy;
    const i64 bandB = s.xMajor ? 2 * s.dx : -2 * s.dx;
    Side bandL{}, bandR{}, endL{}, endR{};
    sidesOf(-f, g, bandA, bandB, &bandL, &bandR);
    sidesOf(-f, 2 * len2 + g, 2 * s.dx, 2 * s.dy, &endL, &endR);
    // The band's sides rise down the rows when the segment runs down to the
    // right, and the ends' sides then fall; the other way round otherwise.
    const bool bandRises = (s.dx > 0) == (s.dy > 0);
    const Side &leftUp = bandRises ? bandL : endL, &leftDown = bandRises ? endL : bandL;
    const Side &rightUp = bandRises ? bandR : endR, &rightDown = bandRises ? endR : bandR;
    const i64 qTop = top - s.y1, qEnd = bottom + 1 - s.y1;
    // The left bound is leftDown's before y1 + leftTurn and leftUp's from
    // there on; the right bound rightUp's, then rightDown's.
    const i64 leftTurn = crossing(leftUp, leftDown, qTop, qEnd);
    const i64 rightTurn = crossing(rightUp, rightDown, qTop, qEnd);
    const i64 x0 = s.x1;
    SideBound left = boundFrom(leftDown, qTop, x0);
    SideBound right = boundFrom(rightUp, qTop, x0);
    const i64 first = std::min(leftTurn, rightTurn);
    boundedRows(w, top, s.y1 + first, left, right, xLo, xHi);
    if (leftTurn <= rightTurn) {
        left = boundFrom(leftUp, first, x0);
        boundedRows(w, s.y1 + first, s.y1 + rightTurn, left, right, xLo, xHi);
        right = boundFrom(rightDown, rightTurn, x0);
    } else {
        right = boundFrom(rightDown, first, x0);
        boundedRows(w, s.y1 + first, s.y1 + leftTurn, left, right, xLo, xHi);
        left = boundFrom(leftUp, leftTurn, x0);
    }
    boundedRows(w, s.y1 + std::max(leftTurn, rightTurn), bottom + 1, left, right, xLo, xHi);
    return true;
}

// A level or upright segment with square ends, or a point, covers a box:
// -t <= 2*q < t across it gives the offsets -(t/2) .. t - 1 - t/2, and the
// ends reach as far past the segment's ends.
template <class W>
void squareBox(const W &w, const ThickSegment &s, const Bounds &b) {
    const i64 lo = -(s.t / 2), hi = lo + s.t - 1;
    const i64 left = std::max(std::min(s.x1, s.x2) + lo, b.xLo);
    const i64 right = std::min(std::max(s.x1, s.x2) + hi, b.xHi);
    const i64 top = std::max(std::min(s.y1, s.y2) + lo, b.yLo);
    const i64 bottom = std::min(std::max(s.y1, s.y2) + hi, b.yHi);
    if (left > right)
        return;
    for (i64 y = top; y <= bottom; y++)
        w.span(y, left, right);
}

// A bound, with a wide margin, on how far estimateRow's ends stray from the
// truth over rows top..bottom: a few units in the last place of the terms
// it adds up, and for round ends the rounding of a root near 0.
double estimateError(const ThickSegment &s, i64 top, i64 bottom) {
    const auto x0 = static_cast<double>(s.x1);
    const double rows = std::max(std::fabs(static_cast<double>(top - s.y1)),
                                 std::fabs(static_cast<double>(bottom - s.y1)));
    double m = 1 + std::fabs(x0) + std::fabs(static_cast<double>(s.x2)) + s.len +
               static_cast<double>(s.t);
    if (s.dy != 0)
        m += std::fabs(s.bandA - x0) + std::fabs(s.bandB - x0) + std::fabs(s.bandSlope) * rows;
    if (s.dx != 0)
        m += std::fabs(s.endA - x0) + std::fabs(s.endB - x0) + std::fabs(s.endSlope) * rows;
    double eps = 1e-13 * m;
    if (s.ends == Ends::round)
        eps += 1e-7 * static_cast<double>(s.t);
    return eps;
}

// The pixel at (x, y) for the special colours, with entry the style entry
// when the colour is styled.
void putThick(zelImagePtr im, i64 x, i64 y, int color, int entry) {
    const int xi = static_cast<int>(x);
    const int yi = static_cast<int>(y);
    if (color == zelColorStyled) {
        if (entry != zelColorTransparent && entry != zelColorStyled &&
            entry != zelColorStyledBrushed)
            zelImageSetPixel(im, xi, yi, entry);
    } else if (color == zelColorStyledBrushed) {
        if (entry != zelColorTransparent && entry != 0)
            zelImageSetPixel(im, xi, yi, zelColorBrushed);
    } else {
        zelImageSetPixel(im, xi, yi, color);
    }
}

// A covered pixel of a special colour, or a styled one with its entry.
void thickSpecial(zelImagePtr im, const LineWalk &w, i64 x, i64 y, int color, bool dashed,
                  bool styled, unsigned start, unsigned count) {
    const i64 major = w.xMajor ? x : y;
    const i64 k = std::clamp<i64>(major - w.a0, 0, w.len);
    if (dashed && !dashOn(k))
        return;
    int entry = 0;
    if (styled) {
        const u64 pos = static_cast<u64>(drawnBefore(k, dashed));
        entry = im->styleColors[(start + pos % count) % count];
    }
    putThick(im, x, y, color, entry);
}

// The reference: every pixel of the clipped box tested, each covered one
// through the pixel setter.
void thickReference(zelImagePtr im, const ThickSegment &s, const LineWalk &w, int color,
                    bool dashed, bool styled, unsigned start, unsigned count, i64 top,
                    i64 bottom, i64 leftmost, i64 rightmost) {
    const bool plain = !isSpecial(color) && !styled;
    for (i64 y = top; y <= bottom; y++)
        for (i64 x = leftmost; x <= rightmost; x++) {
            if (!thickCovers(s, x, y))
                continue;
            if (!plain) {
                thickSpecial(im, w, x, y, color, dashed, styled, start, count);
                continue;
            }
            const i64 k = std::clamp<i64>((w.xMajor ? x : y) - w.a0, 0, w.len);
            if (!dashed || dashOn(k))
                zelImageSetPixel(im, static_cast<int>(x), static_cast<int>(y), color);
        }
}

// A plain colour through the image's writer: whole runs, bounded without
// the exact test where the segment allows, and each covered pixel once.
template <class W>
void thickPlain(const W &pw, const ThickSegment &s, const LineWalk &w, bool dashed,
                const Bounds &b, i64 top, i64 bottom, i64 leftmost, i64 rightmost) {
    const bool runs = !dashed && s.ends == Ends::square;
    if (runs && (s.dx == 0 || s.dy == 0)) {
        squareBox(pw, s, b);
        return;
    }
    if (runs && exactSquareRows(pw, s, top, bottom, leftmost, rightmost))
        return;
    ThickSegment seg = s;
    seg.eps = estimateError(s, top, bottom);
    if (runs) {
        squareRows(pw, seg, top, bottom, leftmost, rightmost);
        return;
    }
    for (i64 y = top; y <= bottom; y++) {
        i64 l = 0, r = 0;
        if (!coveredRow(seg, y, leftmost, rightmost, &l, &r))
            continue;
        if (!dashed) {
            pw.span(y, l, r);
            continue;
        }
        for (i64 x = l; x <= r; x++) {
            const i64 k = std::clamp<i64>((w.xMajor ? x : y) - w.a0, 0, w.len);
            if (dashOn(k))
                pw.pixel(x, y);
        }
    }
}

} // namespace

void thickSegment(zelImagePtr im, const ThickSegment &s, int color, bool dashed,
                  bool reference) {
    Bounds b{};
    bool styled = false;
    fastBounds(im, color, &b, &styled);
    if (styled && !hasStyle(im))
        return; // no entry to take: nothing is drawn and nothing moves
    const LineWalk w = makeWalk(s.x1, s.y1, s.x2, s.y2);
    unsigned start = 0;
    unsigned count = 1;
    if (styled) {
        count = static_cast<unsigned>(im->styleCount);
        if (im->styleIndex < 0 || im->styleIndex >= im->styleCount)
            im->styleIndex = 0;
        start = static_cast<unsigned>(im->styleIndex);
    }
    const bool plain = !isSpecial(color) && !styled;
    // Every covered pixel lies within t of the segment's ends.
    const i64 top = std::max(std::min(s.y1, s.y2) - s.t, b.yLo);
    const i64 bottom = std::min(std::max(s.y1, s.y2) + s.t, b.yHi);
    const i64 leftmost = std::max(std::min(s.x1, s.x2) - s.t, b.xLo);
    const i64 rightmost = std::min(std::max(s.x1, s.x2) + s.t, b.xHi);
    if (reference) {
        thickReference(im, s, w, color, dashed, styled, start, count, top, bottom, leftmost,
                       rightmost);
    } else if (plain) {
        withPlainWriter(im, color, [&](const auto &pw) {
            thickPlain(pw, s, w, dashed, b, top, bottom, leftmost, rightmost);
        });
    } else {
        ThickSegment seg = s;
        seg.eps = estimateError(s, top, bottom);
        for (i64 y = top; y <= bottom; y++) {
            i64 l = 0, r = 0;
            if (!coveredRow(seg, y, leftmost, rightmost, &l, &r))
                continue;
            for (i64 x = l; x <= r; x++)
                thickSpecial(im, w, x, y, color, dashed, styled, start, count);
        }
    }
    if (styled)
        advanceStyle(im, static_cast<u128>(drawnBefore(w.len + 1, dashed)));
}

} // namespace zel::detail

using namespace zel::detail;

extern "C" {

void zelImageSetThickness(zelImagePtr im, int thickness) {
    if (im == nullptr)
        return;
    im->thickness = thickness;
}

void zelImageSetAntiAliased(zelImagePtr im, int color) {
    if (im == nullptr)
        return;
    im->antiAliasColor = color;
}

} // extern "C"
