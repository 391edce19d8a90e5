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

// floor(sqrt(v)) for v below 2^66.
u128 isqrt(u128 v) {
    auto r = static_cast<u128>(std::sqrt(static_cast<long double>(v)));
    while (r * r > v)
        r--;
    while ((r + 1) * (r + 1) <= v)
        r++;
    return r;
}

// The sign of a - t * sqrt(len2), exactly: t below 2^31, len2 below 2^66,
// |a| below 2^68.
int compareTimesRoot(i128 a, i64 t, u128 len2) {
    if (a < 0)
        return t == 0 || len2 == 0 ? (a < 0 ? -1 : 0) : -1;
    const auto ua = static_cast<u128>(a);
    const u128 root = isqrt(len2);
    const u128 tt = static_cast<u128>(t);
    if (root * root == len2) {
        const u128 b = tt * root;
        return ua < b ? -1 : (ua > b ? 1 : 0);
    }
    // t * root < t * sqrt(len2) < t * (root + 1), and in between the squares
    // fit 128 bits.
    if (ua <= tt * root)
        return -1;
    if (ua >= tt * (root + 1))
        return 1;
    const u128 lhs = ua * ua;
    const u128 rhs = tt * tt * len2;
    return lhs < rhs ? -1 : (lhs > rhs ? 1 : 0);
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
    const bool xMajor = (s.dy < 0 ? -s.dy : s.dy) <= (s.dx < 0 ? -s.dx : s.dx);
    const i128 turned = i128{s.dx} * qy - i128{s.dy} * qx;
    const i128 cross = xMajor ? turned : -turned;
    const i128 dot = i128{s.dx} * qx + i128{s.dy} * qy;
    // -t*L <= 2*cross < t*L
    const bool band = compareTimesRoot(2 * cross, s.t, s.len2) < 0 &&
                      compareTimesRoot(-2 * cross, s.t, s.len2) <= 0;
    if (s.ends == Ends::square) {
        // -t*L <= 2*dot < 2*L^2 + t*L
        const auto len2 = static_cast<i128>(s.len2);
        return band && compareTimesRoot(-2 * dot, s.t, s.len2) <= 0 &&
               compareTimesRoot(2 * dot - 2 * len2, s.t, s.len2) < 0;
    }
    if (band && dot >= 0 && dot <= static_cast<i128>(s.len2))
        return true;
    return inDisc(s.x1, s.y1, s.t, x, y) || inDisc(s.x2, s.y2, s.t, x, y);
}

namespace {

// An estimate of the covered columns of row y, [lo, hi]; empty when lo > hi.
// Only a guide: the exact test settles every boundary.
void estimateRow(const ThickSegment &s, i64 y, long double *lo, long double *hi) {
    using ld = long double;
    const ld half = static_cast<ld>(s.t) / 2;
    const ld qy = static_cast<ld>(y - s.y1);
    const ld dx = static_cast<ld>(s.dx);
    const ld dy = static_cast<ld>(s.dy);
    const ld len = std::sqrt(static_cast<ld>(s.len2));
    ld l = -INFINITY;
    ld h = INFINITY;
    auto clampTo = [&](ld a, ld b) {
        l = std::max(l, std::min(a, b));
        h = std::min(h, std::max(a, b));
    };
    auto disc = [&](i64 cx, i64 cy, ld *dl, ld *dh) {
        const ld ry = static_cast<ld>(y - cy);
        const ld r2 = half * half - ry * ry;
        if (r2 < 0) {
            *dl = 1;
            *dh = 0;
            return;
        }
        const ld r = std::sqrt(r2);
        *dl = static_cast<ld>(cx) - r;
        *dh = static_cast<ld>(cx) + r;
    };
    if (s.len2 == 0) {
        if (s.ends == Ends::round) {
            disc(s.x1, s.y1, lo, hi);
            return;
        }
        if (qy < -half || qy >= half) {
            *lo = 1;
            *hi = 0;
            return;
        }
        *lo = static_cast<ld>(s.x1) - half;
        *hi = static_cast<ld>(s.x1) + half;
        return;
    }
    const ld extra = s.ends == Ends::square ? half * len : 0;
    // Band: |dx*qy - dy*qx| <= t*L/2.
    if (s.dy != 0) {
        clampTo((dx * qy - half * len) / dy, (dx * qy + half * len) / dy);
    } else if (std::fabs(dx * qy) > half * len + 1) {
        l = 1;
        h = 0;
    }
    // Along: -extra <= dx*qx + dy*qy <= L^2 + extra.
    if (s.dx != 0) {
        clampTo((-extra - dy * qy) / dx, (static_cast<ld>(s.len2) + extra - dy * qy) / dx);
    } else {
        const ld a = dy * qy;
        if (a < -extra - 1 || a > static_cast<ld>(s.len2) + extra + 1) {
            l = 1;
            h = 0;
        }
    }
    l += static_cast<ld>(s.x1);
    h += static_cast<ld>(s.x1);
    if (s.ends == Ends::round) {
        ld al = 0, ah = 0, bl = 0, bh = 0;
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

// The covered columns of row y within xLo..xHi, exactly: false when none.
bool coveredRow(const ThickSegment &s, i64 y, i64 xLo, i64 xHi, i64 *left, i64 *right) {
    long double lo = 0, hi = 0;
    estimateRow(s, y, &lo, &hi);
    // One pixel of slack either side for the estimate's rounding.
    if (!(lo <= hi + 2))
        return false;
    const long double mid = (lo + hi) / 2;
    const long double clampedMid =
        std::clamp(mid, static_cast<long double>(xLo), static_cast<long double>(xHi));
    i64 m = static_cast<i64>(std::llround(clampedMid));
    // A covered column near the estimate's middle, if any.
    bool found = false;
    for (i64 d : {0, -1, 1, -2, 2}) {
        const i64 x = m + d;
        if (x >= xLo && x <= xHi && thickCovers(s, x, y)) {
            m = x;
            found = true;
            break;
        }
    }
    if (!found)
        return false;
    // The covered columns form one run: settle its ends from the estimate.
    const long double startL = std::clamp(std::floor(lo), static_cast<long double>(xLo),
                                          static_cast<long double>(m));
    i64 l = static_cast<i64>(startL);
    while (l < m && !thickCovers(s, l, y))
        l++;
    while (l > xLo && thickCovers(s, l - 1, y))
        l--;
    const long double startR = std::clamp(std::ceil(hi), static_cast<long double>(m),
                                          static_cast<long double>(xHi));
    i64 r = static_cast<i64>(startR);
    while (r > m && !thickCovers(s, r, y))
        r--;
    while (r < xHi && thickCovers(s, r + 1, y))
        r++;
    *left = l;
    *right = r;
    return true;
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
    // Every covered pixel lies within t of the segment's ends.
    const i64 top = std::max(std::min(s.y1, s.y2) - s.t, b.yLo);
    const i64 bottom = std::min(std::max(s.y1, s.y2) + s.t, b.yHi);
    const i64 leftmost = std::max(std::min(s.x1, s.x2) - s.t, b.xLo);
    const i64 rightmost = std::min(std::max(s.x1, s.x2) + s.t, b.xHi);
    const bool plain = !isSpecial(color) && !styled;
    const auto value = static_cast<unsigned char>(color & byteMask);
    auto pixel = [&](i64 x, i64 y) {
        const i64 major = w.xMajor ? x : y;
        const i64 k = std::clamp<i64>(major - w.a0, 0, w.len);
        if (dashed && !dashOn(k))
            return;
        if (plain) {
            if (reference)
                zelImageSetPixel(im, static_cast<int>(x), static_cast<int>(y), color);
            else
                im->pixels[y][x] = value;
            return;
        }
        int entry = 0;
        if (styled) {
            const u64 pos = static_cast<u64>(drawnBefore(k, dashed));
            entry = im->styleColors[(start + pos % count) % count];
        }
        putThick(im, x, y, color, entry);
    };
    for (i64 y = top; y <= bottom; y++) {
        if (reference) {
            for (i64 x = leftmost; x <= rightmost; x++)
                if (thickCovers(s, x, y))
                    pixel(x, y);
            continue;
        }
        i64 l = 0, r = 0;
        if (!coveredRow(s, y, leftmost, rightmost, &l, &r))
            continue;
        if (plain && !dashed) {
            std::memset(im->pixels[y] + l, value, static_cast<size_t>(r - l) + 1);
            continue;
        }
        for (i64 x = l; x <= r; x++)
            pixel(x, y);
    }
    if (styled)
        advanceStyle(im, static_cast<u128>(drawnBefore(w.len + 1, dashed)));
}

} // namespace zel::detail

using namespace zel::detail;

extern "C" {

void zelImageSetThickness(zelImagePtr im, int thickness) { im->thickness = thickness; }

void zelImageSetAntiAliased(zelImagePtr im, int color) { im->antiAliasColor = color; }

} // extern "C"
