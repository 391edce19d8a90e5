// Lines, rectangles, polygon outlines and arcs drawn thicker than one pixel.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "draw_helpers.h"
#include "zel.h"
#include "draw/draw.h"
#include "draw/span.h"

using namespace drawtest;

namespace {

using i64 = std::int64_t;
// Products here outgrow 64 bits. Ends 2^28 out on both axes, on opposite sides, give a squared
// length of about 2^59, and t = 70 multiplies that by 4900, which takes it past 2^71.
__extension__ typedef __int128 i128;

// ---- Brute-force model --------------------------------------------------
// Pixel centres are the integer points. With d the segment (from the end
// with the smaller major coordinate, as the one-pixel walk), c = L times the
// offset along the normal whose larger component is positive, and
// e = d . q for q = p - start, |d| = L:
//   band:        -t/2 <= c/L < t/2
//   square ends: -t/2 <= e/L < L + t/2
//   round ends:  0 <= e <= L^2 in the band, or |p - end| < t/2 for either end.
// Each comparison "v < t*L/2" is decided on squares, for small values only.

bool halfBelow(i128 v2, i64 t, i128 len2) { // v2 < t*L, v2 being 2v
    // t * L is positive for the widths and lengths tested, so a negative v2 is below it. Squaring
    // would lose the sign: v2 = -10 against t * L = 6 would ask 100 < 36.
    if (v2 < 0)
        return true;
    // Neither side is negative here, so the squares compare as the values do and no root is
    // rounded. The comparison is strict: with t = 3 and len2 = 4, t * L is 6, and v2 = 6 gives 36
    // < 36, so a point exactly on this edge is left out.
    return v2 * v2 < i128{t} * t * len2;
}
// The closed side. Paired with halfBelow it makes a half-open range, so a level line takes exactly
// t rows. At length 10 and t = 2, row offset q gives v2 = 20q against t * L = 20: q = -1 and q = 0
// pass both tests, q = 1 fails the other one.
bool halfAtLeastMinus(i128 v2, i64 t, i128 len2) { // v2 >= -t*L
    if (v2 >= 0)
        return true;
    // v2 is negative here, so v2 >= -t*L means |v2| <= t*L, and equality counts as covered.
    return v2 * v2 <= i128{t} * t * len2;
}

// Ends are kept in 64 bits because the difference of two int coordinates can reach 2^32 - 1.
struct Seg {
    i64 x1, y1, x2, y2;
};

// Gives a segment and its reverse the same form. The band and the square ends are closed on one
// side and open on the other, so swapped ends would otherwise cover different pixels. A tie of dx
// and dy counts as x-major. For (5,9)-(2,1), dy = 8 exceeds dx = 3 and 9 > 1, so the result is
// (2,1)-(5,9).
Seg walkOrder(i64 x1, i64 y1, i64 x2, i64 y2) {
    const i64 dx = x2 > x1 ? x2 - x1 : x1 - x2;
    const i64 dy = y2 > y1 ? y2 - y1 : y1 - y2;
    const bool swap = dy <= dx ? x1 > x2 : y1 > y2;
    return swap ? Seg{x2, y2, x1, y1} : Seg{x1, y1, x2, y2};
}

// Decides one pixel on its own, without walking the line. s must come from walkOrder, since the
// sign of c relies on the major difference being positive. The tests pass roundEnds as false for
// lines and true for polygon outlines and arcs.
bool modelCovers(Seg s, i64 t, bool roundEnds, i64 x, i64 y) {
    const i128 dx = s.x2 - s.x1, dy = s.y2 - s.y1;
    const i128 qx = x - s.x1, qy = y - s.y1;
    const i128 len2 = dx * dx + dy * dy;
    auto disc = [&](i64 cx, i64 cy) {
        const i128 ax = x - cx, ay = y - cy;
        // Distance and t/2 are both doubled, so an odd t needs no fraction. t = 3 takes a 3x3
        // block, its corners giving 4 * 2 = 8 < 9; t = 2 takes the centre alone, since a direct
        // neighbour gives 4 < 4.
        return 4 * (ax * ax + ay * ay) < i128{t} * t;
    };
    // A point has no direction. With len2 = 0 the band test would ask 0 < 0 and a point with
    // square ends would cover nothing.
    if (len2 == 0) {
        if (roundEnds)
            return disc(s.x1, s.y1);
        // For t = 4 the offsets run from -2 to 1 on both axes, so a point at 10 covers 8 to 11.
        return -t <= 2 * qx && 2 * qx < t && -t <= 2 * qy && 2 * qy < t;
    }
    const bool xMajor = (dy < 0 ? -dy : dy) <= (dx < 0 ? -dx : dx);
    // In walk order the major difference is positive, so c grows with y for an x-major line and
    // with x for a y-major one. The closed side of the band is therefore the one with the smaller
    // coordinate, and an even width puts its extra row or column there.
    const i128 c = xMajor ? dx * qy - dy * qx : dy * qx - dx * qy;
    const i128 e = dx * qx + dy * qy;
    const bool band = halfAtLeastMinus(2 * c, t, len2) && halfBelow(2 * c, t, len2);
    // e carries a factor L, so the far limit L + t/2 becomes 2e - 2 * len2 < t * L. For a level
    // line of length 10 with t = 2, offset qx must meet 20qx >= -20 and 20qx - 200 < 20, so it
    // runs from -1 to 10.
    if (!roundEnds)
        return band && halfAtLeastMinus(2 * e, t, len2) && halfBelow(2 * e - 2 * len2, t, len2);
    // The band is cut flat at both ends, and the discs add the caps. Edges that share a vertex
    // share its disc, which fills the wedge on the outer side of the corner.
    return (band && e >= 0 && e <= len2) || disc(s.x1, s.y1) || disc(s.x2, s.y2);
}

// The pixels of the image covered by any of the segments.
std::vector<unsigned char> modelImage(int w, int h, const std::vector<Seg> &segs, i64 t,
                                      bool roundEnds, int color) {
    std::vector<unsigned char> out(static_cast<size_t>(w) * h, 0);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            for (const Seg &s : segs)
                if (modelCovers(walkOrder(s.x1, s.y1, s.x2, s.y2), t, roundEnds, x, y)) {
                    out[static_cast<size_t>(y) * w + x] = static_cast<unsigned char>(color);
                    // One covering segment is enough. All segments have the same colour, so the
                    // image is their union and their order doesn't matter.
                    break;
                }
    return out;
}

std::string describe(const std::vector<Seg> &segs, int t) {
    std::string s = "t=" + std::to_string(t);
    for (const Seg &g : segs)
        s += " (" + std::to_string(g.x1) + "," + std::to_string(g.y1) + ")-(" +
             std::to_string(g.x2) + "," + std::to_string(g.y2) + ")";
    return s;
}

using Draw = void (*)(zelImagePtr, int, int, int, int, int);
// Lets one test body run the public functions and the reference ones, each against the model.
// Comparing the two with each other alone would miss a mistake they share.
struct PathFn {
    const char *name;
    Draw line;
    void (*polygon)(zelImagePtr, const zelPoint *, int, int);
};
const PathFn pathFns[] = {{"public", zelImageLine, zelImagePolygon},
                          {"reference", zel::detail::lineReference,
                           zel::detail::polygonReference}};

// ---- Rule ------------------------------------------------------------------

TEST(Thickness, LinesMatchTheRectangleModel) {
    // The fixed seed repeats the same cases on each run, so a failing segment named in the trace
    // comes up again.
    std::mt19937 rng(11);
    std::uniform_int_distribution<int> coord(-8, 30);
    std::uniform_int_distribution<int> thick(2, 9);
    for (const PathFn &fn : pathFns) {
        for (int iter = 0; iter < 300; iter++) {
            // Braces evaluate their initialisers from left to right, so the four draws have a
            // fixed order, which function arguments would not promise.
            const Seg s{coord(rng), coord(rng), coord(rng), coord(rng)};
            const int t = thick(rng);
            SCOPED_TRACE(std::string(fn.name) + " " + describe({s}, t));
            Image im = makeImage(23, 19);
            zelImageSetThickness(im.get(), t);
            fn.line(im.get(), static_cast<int>(s.x1), static_cast<int>(s.y1),
                    static_cast<int>(s.x2), static_cast<int>(s.y2), 7);
            EXPECT_EQ(snapshot(im.get()), modelImage(23, 19, {s}, t, false, 7));
            // The reverse covers the same pixels.
            Image rev = makeImage(23, 19);
            zelImageSetThickness(rev.get(), t);
            fn.line(rev.get(), static_cast<int>(s.x2), static_cast<int>(s.y2),
                    static_cast<int>(s.x1), static_cast<int>(s.y1), 7);
            EXPECT_EQ(snapshot(rev.get()), snapshot(im.get()));
        }
    }
}

// Wide lines, long lines and lines whose ends lie far outside, on both
// sides of the reach up to which rows are found in plain integers.
TEST(Thickness, WideAndFarLinesMatchTheRectangleModel) {
    std::mt19937 rng(13);
    std::uniform_int_distribution<int> inside(0, 47);
    std::uniform_int_distribution<int> dir(-60, 60);
    std::uniform_int_distribution<int> near(-500, 500);
    std::uniform_int_distribution<int> thick(2, 70);
    constexpr i64 reach = i64{1} << 28;
    for (const PathFn &fn : pathFns) {
        for (int iter = 0; iter < 240; iter++) {
            const int t = thick(rng);
            Seg s{};
            if (iter % 3 == 0) {
                s = {near(rng), near(rng), near(rng), near(rng)};
            } else {
                // Through a pixel of the image, ends just within or just
                // beyond the reach.
                const i64 px = inside(rng), py = inside(rng);
                const i64 dx = dir(rng), dy = dir(rng);
                // The 1 keeps the divisions below valid when both steps are 0. The line is then a
                // point, or two adjacent pixels when iter is odd.
                const i64 m = std::max<i64>({std::abs(dx), std::abs(dy), 1});
                // k scales the step so that the ends land beside the reach. With m = 60 the nearer
                // kind gets k = 4473923, ends 268435380 from the pixel, still short of 2^28 =
                // 268435456 after adding up to 48. The farther kind gets k = 4473925, or
                // 268435500.
                const i64 k = iter % 3 == 1 ? (reach - 60) / m : reach / m + 1;
                // On odd iterations one end moves by a column, so the line need not pass exactly
                // through the chosen pixel.
                s = {px - k * dx, py - k * dy, px + k * dx + (iter % 2), py + k * dy};
            }
            SCOPED_TRACE(std::string(fn.name) + " " + describe({s}, t));
            Image im = makeImage(48, 40);
            zelImageSetThickness(im.get(), t);
            fn.line(im.get(), static_cast<int>(s.x1), static_cast<int>(s.y1),
                    static_cast<int>(s.x2), static_cast<int>(s.y2), 5);
            EXPECT_EQ(snapshot(im.get()), modelImage(48, 40, {s}, t, false, 5));
        }
    }
}

// The row-bounding paths against the pixel-by-pixel reference: lines in
// every direction, partly or wholly outside, level, upright and nearly so,
// points and stubs, and ends far beyond the reach of the integer rows.
TEST(Thickness, FastRowsMatchTheReference) {
    std::mt19937 rng(17);
    // Bounds and results are 64-bit because ends are built from sums near the int limits; they are
    // cast to int once they are known to fit.
    auto uni = [&](i64 lo, i64 hi) { return std::uniform_int_distribution<i64>(lo, hi)(rng); };
    const int w = 64, h = 48;
    for (int iter = 0; iter < 700; iter++) {
        const int t = static_cast<int>(uni(2, 20));
        i64 x1 = uni(-25, w + 25), y1 = uni(-25, h + 25), x2 = 0, y2 = 0;
        switch (iter % 5) {
        case 0: // anywhere around the image
            x2 = uni(-25, w + 25);
            y2 = uni(-25, h + 25);
            break;
        case 1: // level or upright, or one step off
            // This case sees iter = 1, 6, 11, 16 and so on, so the parity alternates and both
            // directions get equal shares.
            if (iter % 2 == 0) {
                x2 = uni(-200, w + 200);
                y2 = y1 + uni(-1, 1);
            } else {
                x2 = x1 + uni(-1, 1);
                y2 = uni(-200, h + 200);
            }
            break;
        case 2: { // through the image, ends up to the int limits
            const i64 dx = uni(-50, 50), dy = uni(-50, 50);
            const i64 m = std::max<i64>({std::abs(dx), std::abs(dy), 1});
            // Keeps k * m at or below INT_MAX - 200. The pixel adds at most 63 and the jitter at
            // most 3, so both ends still fit an int.
            const i64 k = uni(1, (i64{INT_MAX} - 200) / m);
            x1 = uni(0, w - 1) - k * dx;
            y1 = uni(0, h - 1) - k * dy;
            // The jitter moves the second end on each axis by itself, so the slope is no longer an
            // exact multiple of the small step.
            x2 = x1 + 2 * k * dx + uni(-3, 3);
            y2 = y1 + 2 * k * dy + uni(-3, 3);
            break;
        }
        case 3: // from anywhere in the int range to the image
            // The start drawn above, in or near the image, becomes the far end, and a new start is
            // drawn from the whole int range.
            x2 = x1;
            y2 = y1;
            x1 = uni(INT_MIN, INT_MAX);
            y1 = uni(INT_MIN, INT_MAX);
            break;
        default: // points and stubs
            x2 = x1 + uni(-3, 3);
            y2 = y1 + uni(-3, 3);
            break;
        }
        const Seg s{x1, y1, x2, y2};
        SCOPED_TRACE(describe({s}, t));
        Image fast = makeImage(w, h), ref = makeImage(w, h);
        for (zelImagePtr im : {fast.get(), ref.get()})
            zelImageSetThickness(im, t);
        zelImageLine(fast.get(), static_cast<int>(x1), static_cast<int>(y1),
                     static_cast<int>(x2), static_cast<int>(y2), 6);
        zel::detail::lineReference(ref.get(), static_cast<int>(x1), static_cast<int>(y1),
                                   static_cast<int>(x2), static_cast<int>(y2), 6);
        // ASSERT ends the test at the first difference, so a broken path reports one segment and
        // not hundreds.
        ASSERT_EQ(snapshot(fast.get()), snapshot(ref.get()));
    }
}

// The exact roots that place the edges of the band: on both sides of a
// square, and on both sides of 2^64, where the root changes arithmetic.
TEST(Thickness, IntegerRootsBesideSquares) {
    using zel::detail::isqrt;
    using zel::detail::u128;
    // For k = 2^32 - 1 the last two checks below fall on either side of the change: k * k + 2 * k
    // is 2^64 - 1, and one more is 2^64.
    const u128 two32 = u128{1} << 32;
    const u128 roots[] = {1,         2,          3,          46341,
                          two32 - 1, two32,      two32 + 1,  3037000499,
                          3037000500, (u128{1} << 53) + 1, (u128{1} << 59) - 3};
    EXPECT_EQ(isqrt(0), 0u);
    for (const u128 k : roots) {
        // The trace is approximate for large roots: 2^53 + 1 has no double of its own and becomes
        // 2^53.
        SCOPED_TRACE(static_cast<double>(k));
        // These four values sit at both ends of the range that shares root k. For k = 3 they are
        // 8, 9, 15 and 16, with roots 2, 3, 3 and 4.
        EXPECT_TRUE(isqrt(k * k - 1) == k - 1);
        EXPECT_TRUE(isqrt(k * k) == k);
        EXPECT_TRUE(isqrt(k * k + 2 * k) == k);
        EXPECT_TRUE(isqrt(k * k + 2 * k + 1) == k + 1);
    }
    // Just below and at 2^64.
    EXPECT_TRUE(isqrt(~std::uint64_t{0}) == two32 - 1);
    EXPECT_TRUE(isqrt(two32 * two32) == two32);
}

TEST(Thickness, ExactWidthsOfStraightLinesAndPoints) {
    // The expected boxes are written out by hand and don't come from modelCovers, so they also
    // check the rule itself. Box edges are inclusive.
    struct Case {
        int x1, y1, x2, y2, t;
        int left, top, right, bottom; // the covered box
    };
    const Case cases[] = {
        // Horizontal: t rows, ends extended by t/2 (rounded as the
        // half-open rule gives): -t/2 <= offset < t/2.
        {5, 10, 15, 10, 2, 4, 9, 15, 10},
        {5, 10, 15, 10, 3, 4, 9, 16, 11},
        {5, 10, 15, 10, 4, 3, 8, 16, 11},
        // Vertical: the extra column of an even width is the left one.
        {10, 5, 10, 15, 2, 9, 4, 10, 15},
        {10, 5, 10, 15, 3, 9, 4, 11, 16},
        // A single point: the t x t square.
        {10, 10, 10, 10, 3, 9, 9, 11, 11},
        {10, 10, 10, 10, 4, 8, 8, 11, 11},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(describe({{c.x1, c.y1, c.x2, c.y2}}, c.t));
        Image im = makeImage(30, 30);
        zelImageSetThickness(im.get(), c.t);
        zelImageLine(im.get(), c.x1, c.y1, c.x2, c.y2, 1);
        Image box = makeImage(30, 30);
        zelImageFilledRectangle(box.get(), c.left, c.top, c.right, c.bottom, 1);
        EXPECT_EQ(mask(im.get()), mask(box.get()));
    }
}

TEST(Thickness, OutlinesMatchTheRoundJoinModel) {
    std::mt19937 rng(12);
    std::uniform_int_distribution<int> coord(-6, 26);
    std::uniform_int_distribution<int> thick(2, 8);
    std::uniform_int_distribution<int> count(1, 6);
    for (const PathFn &fn : pathFns) {
        for (int iter = 0; iter < 150; iter++) {
            // One point gives a segment from the point to itself, which the model draws as a disc.
            // Two points give the same segment there and back.
            std::vector<zelPoint> pts(static_cast<size_t>(count(rng)));
            for (zelPoint &p : pts)
                p = {coord(rng), coord(rng)};
            const int t = thick(rng);
            std::vector<Seg> segs;
            for (size_t i = 0; i < pts.size(); i++) {
                // The first edge closes the outline, running from the last vertex to vertex 0.
                const zelPoint &a = pts[i == 0 ? pts.size() - 1 : i - 1];
                segs.push_back({a.x, a.y, pts[i].x, pts[i].y});
            }
            SCOPED_TRACE(std::string(fn.name) + " " + describe(segs, t));
            Image im = makeImage(21, 21);
            zelImageSetThickness(im.get(), t);
            fn.polygon(im.get(), pts.data(), static_cast<int>(pts.size()), 3);
            EXPECT_EQ(snapshot(im.get()), modelImage(21, 21, segs, t, true, 3));
        }
    }
}

TEST(Thickness, RectanglesAreSquareFrames) {
    // Even and odd widths are both needed, because t / 2 rounds down: t = 4 gives offsets -2 to 1,
    // t = 3 gives -1 to 1.
    for (int t : {2, 3, 4, 7}) {
        SCOPED_TRACE(t);
        Image im = makeImage(40, 40);
        zelImageSetThickness(im.get(), t);
        // The corners are passed with the larger one first, so the frame must not depend on their
        // order.
        zelImageRectangle(im.get(), 30, 28, 8, 6, 1);
        // The frame: the outer box minus the inner one, each side t wide,
        // offsets lo..hi from the outline.
        const int lo = -(t / 2), hi = lo + t - 1;
        Image expected = makeImage(40, 40);
        // For t = 4 the outer box is 6,4 to 31,29 and the cleared inner one 10,8 to 27,25. That
        // leaves columns 6 to 9 on the left and 28 to 31 on the right, four each.
        zelImageFilledRectangle(expected.get(), 8 + lo, 6 + lo, 30 + hi, 28 + hi, 1);
        zelImageFilledRectangle(expected.get(), 8 + hi + 1, 6 + hi + 1, 30 + lo - 1,
                                28 + lo - 1, 0);
        EXPECT_EQ(mask(im.get()), mask(expected.get()));
        // No gaps or notches: a fill from outside reaches none of the inside.
        zelImageFill(im.get(), 0, 0, 2);
        // This is the middle of the outline: (8 + 30) / 2 and (6 + 28) / 2. A leak in the frame
        // would have turned it to colour 2.
        EXPECT_EQ(zelImageGetPixel(im.get(), 19, 17), 0);
    }
}

TEST(Thickness, ArcsAreTheirEdgesWithRoundJoins) {
    std::mt19937 rng(13);
    std::uniform_int_distribution<int> size(-4, 40);
    std::uniform_int_distribution<int> angle(-400, 800);
    std::uniform_int_distribution<int> thick(2, 6);
    for (int iter = 0; iter < 40; iter++) {
        // Sizes may be zero or negative, and the angles may be negative, beyond a full turn or in
        // falling order.
        const int w = size(rng), h = size(rng), s = angle(rng), e = angle(rng);
        const int t = thick(rng);
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h) + " " + std::to_string(s) +
                     ".." + std::to_string(e) + " t=" + std::to_string(t));
        Image im = makeImage(31, 27);
        zelImageSetThickness(im.get(), t);
        zelImageArc(im.get(), 15, 13, w, h, s, e, 5);
        i64 end = e;
        while (end < s)
            end += 360;
        std::vector<Seg> segs;
        auto point = [&](i64 deg) {
            // The remainder keeps the sign of deg in C++, so 360 is added before the second one:
            // -30 becomes 330, a valid table index.
            const int i = static_cast<int>(((deg % 360) + 360) % 360);
            // Divisions truncate towards zero, so w = 5 and w = 4 give the same half width 2, and
            // w = -3 gives -1. The model must round in the same way, as one pixel of difference
            // moves a whole edge.
            return std::pair<i64, i64>{15 + (w / 2) * zelCosT[i] / 1024,
                                       13 + (h / 2) * zelSinT[i] / 1024};
        };
        // A sweep of more than a turn keeps its last 360 edges: s = -400 and e = 800 walk from 440
        // to 799. Equal angles give no edges and an empty image.
        for (i64 d = std::max<i64>(s, end - 360); d < end; d++) {
            const auto a = point(d), b = point(d + 1);
            segs.push_back({a.first, a.second, b.first, b.second});
        }
        EXPECT_EQ(snapshot(im.get()), modelImage(31, 27, segs, t, true, 5));
        Image ref = makeImage(31, 27);
        zelImageSetThickness(ref.get(), t);
        zel::detail::arcReference(ref.get(), 15, 13, w, h, s, e, 5);
        EXPECT_EQ(snapshot(ref.get()), snapshot(im.get()));
    }
}

// ---- Special colours ----------------------------------------------------

TEST(Thickness, StylesFollowTheWalkAcrossTheWidth) {
    std::mt19937 rng(14);
    std::uniform_int_distribution<int> coord(-5, 25);
    std::uniform_int_distribution<int> thick(2, 6);
    // The transparent entry uses up a step of the style but leaves the background as it was.
    const int style[] = {1, 2, zelColorTransparent, 4, 5};
    for (const bool dashed : {false, true}) {
        for (int iter = 0; iter < 120; iter++) {
            const Seg s{coord(rng), coord(rng), coord(rng), coord(rng)};
            const int t = thick(rng);
            SCOPED_TRACE(describe({s}, t) + (dashed ? " dashed" : ""));
            Image im = makeImage(21, 21);
            zelImageSetStyle(im.get(), style, 5);
            zelImageSetThickness(im.get(), t);
            // Starting at 3 shows that the line continues from the image's own index and does not
            // restart the style.
            im->styleIndex = 3;
            (dashed ? zelImageDashedLine : zelImageLine)(
                im.get(), static_cast<int>(s.x1), static_cast<int>(s.y1),
                static_cast<int>(s.x2), static_cast<int>(s.y2), zelColorStyled);
            // Model: pixel k of the walk (its major coordinate, clamped) takes
            // entry 3 + (number of drawn walk pixels before k).
            const Seg w = walkOrder(s.x1, s.y1, s.x2, s.y2);
            const bool xMajor = std::llabs(w.y2 - w.y1) <= std::llabs(w.x2 - w.x1);
            const i64 len = xMajor ? w.x2 - w.x1 : w.y2 - w.y1;
            // For a dash length D, pixels 0 to D - 2 are on, the next D are off, the next D on
            // again. The first dash is one pixel short because of the k + 1.
            auto on = [&](i64 k) { return !dashed || ((k + 1) / zelDashLength) % 2 == 0; };
            // Gaps in a dashed line don't advance the style, so pixels are counted with on() and
            // not taken from k directly.
            auto drawnBefore = [&](i64 k) {
                i64 n = 0;
                for (i64 j = 0; j < k; j++)
                    n += on(j);
                return n;
            };
            std::vector<unsigned char> expected(21 * 21, 0);
            for (int y = 0; y < 21; y++)
                for (int x = 0; x < 21; x++) {
                    if (!modelCovers(w, t, false, x, y))
                        continue;
                    // Pixels across the width share the colour of the walk pixel with the same
                    // major coordinate. Those in the square ends lie outside the walk and take its
                    // first or last pixel: on a walk starting at x = 5, x = 3 gives k = -2,
                    // clamped to 0.
                    const i64 k = std::clamp<i64>((xMajor ? x - w.x1 : y - w.y1), 0, len);
                    if (!on(k))
                        continue;
                    // On a plain line k = 0 takes entry 3, colour 4, then come colour 5 and,
                    // wrapping round, colours 1 and 2.
                    const int entry = style[(3 + drawnBefore(k)) % 5];
                    if (entry != zelColorTransparent)
                        expected[static_cast<size_t>(y) * 21 + x] =
                            static_cast<unsigned char>(entry);
                }
            EXPECT_EQ(snapshot(im.get()), expected);
            // The walk has len + 1 pixels, both ends included. The index moves once for each drawn
            // one, whatever the thickness and even where the walk lies outside the image.
            EXPECT_EQ(im->styleIndex, (3 + drawnBefore(len + 1)) % 5);
        }
    }
}

TEST(Thickness, BrushesAndTilesStampEveryCoveredPixelInRowOrder) {
    std::mt19937 rng(15);
    std::uniform_int_distribution<int> coord(-6, 26);
    Image brush = randomImage(rng, 3, 2, 3);
    zelImageColorTransparent(brush.get(), 1);
    Image tile = randomImage(rng, 4, 3, 4);
    for (const int color : {zelColorBrushed, zelColorTiled}) {
        for (int iter = 0; iter < 60; iter++) {
            const Seg s{coord(rng), coord(rng), coord(rng), coord(rng)};
            const int t = 2 + iter % 5;
            SCOPED_TRACE(describe({s}, t) + " colour " + std::to_string(color));
            Image im = randomImage(rng, 20, 20, 6);
            // The random background shows which pixels the transparent colour of the brush left
            // alone, so the expected image has to start from a copy of it.
            Image expected = makeImage(20, 20);
            for (int y = 0; y < 20; y++)
                for (int x = 0; x < 20; x++)
                    expected->pixels[y][x] = im->pixels[y][x];
            // Both images need the brush and the tile, since the expected one is stamped pixel by
            // pixel with the same special colour.
            for (zelImagePtr target : {im.get(), expected.get()}) {
                zelImageSetBrush(target, brush.get());
                zelImageSetTile(target, tile.get());
            }
            zelImageSetThickness(im.get(), t);
            zelImageLine(im.get(), static_cast<int>(s.x1), static_cast<int>(s.y1),
                         static_cast<int>(s.x2), static_cast<int>(s.y2), color);
            const Seg w = walkOrder(s.x1, s.y1, s.x2, s.y2);
            // The loop goes four pixels past each side because a brush centred just outside still
            // reaches in. Stamps overlap and later ones overwrite earlier ones, so the order, by
            // rows and then columns, is part of the result.
            for (int y = -4; y < 24; y++)
                for (int x = -4; x < 24; x++)
                    if (modelCovers(w, t, false, x, y))
                        zelImageSetPixel(expected.get(), x, y, color);
            EXPECT_EQ(snapshot(im.get()), snapshot(expected.get()));
        }
    }
}

// ---- Defaults and bad input ----------------------------------------------

TEST(Thickness, OneZeroAndNegativeDrawTheOnePixelForms) {
    std::mt19937 rng(16);
    std::uniform_int_distribution<int> coord(-10, 40);
    // Image a keeps its default thickness while b gets t, so each of these values must act just
    // like the default.
    for (const int t : {1, 0, -1, INT_MIN}) {
        for (int iter = 0; iter < 40; iter++) {
            const int x1 = coord(rng), y1 = coord(rng), x2 = coord(rng), y2 = coord(rng);
            const zelPoint pts[] = {{x1, y1}, {x2, y2}, {coord(rng), coord(rng)}};
            Image a = makeImage(30, 30), b = makeImage(30, 30);
            recordOrder(a.get());
            recordOrder(b.get());
            zelImageSetThickness(b.get(), t);
            for (zelImagePtr im : {a.get(), b.get()}) {
                zelImageLine(im, x1, y1, x2, y2, zelColorStyled);
                zelImageDashedLine(im, x2, y1, x1, y2, zelColorStyled);
                zelImageRectangle(im, x1, y1, x2, y2, zelColorStyled);
                zelImagePolygon(im, pts, 3, zelColorStyled);
                zelImageArc(im, x1, y1, x2, y2, x1 * 7, y2 * 11, zelColorStyled);
            }
            EXPECT_EQ(snapshot(a.get()), snapshot(b.get()));
            // Equal pixels alone could hide a different number of style steps, for example outside
            // the image, so the final indices are compared too.
            EXPECT_EQ(a->styleIndex, b->styleIndex);
        }
    }
}

TEST(Thickness, HugeWidthsAndFarEndsCostOnlyTheImage) {
    // The clock covers the whole test. Work that grew with the thickness or the length of a line,
    // here up to about 2^32, would show up as time.
    const auto started = std::chrono::steady_clock::now();
    // Thicknesses near INT_MAX cover every pixel of a small image.
    for (const int t : {INT_MAX, INT_MAX - 1, 1 << 30}) {
        Image im = makeImage(40, 30);
        zelImageSetThickness(im.get(), t);
        zelImageLine(im.get(), 3, 4, 9, 20, 1);
        std::string all;
        for (int i = 0; i < 30; i++)
            all += std::string(40, '#') + '\n';
        EXPECT_EQ(mask(im.get()), all);
        // The shapes from here to the end of the loop have no expected image. They must return,
        // and soon enough for the time check below.
        const zelPoint tri[] = {{INT_MIN, INT_MIN}, {INT_MAX, 0}, {0, INT_MAX}};
        zelImagePolygon(im.get(), tri, 3, 2);
        zelImageArc(im.get(), 0, 0, INT_MAX, INT_MAX, 0, 360, 3);
        zelImageDashedLine(im.get(), INT_MIN, 5, INT_MAX, 5, 4);
    }
    // A diagonal with ends near the int limits covers what the same line
    // with near ends covers inside the image.
    Image far = makeImage(50, 50), near = makeImage(50, 50);
    for (zelImagePtr im : {far.get(), near.get()})
        zelImageSetThickness(im, 5);
    // Both lines lie on x = y with their ends far outside the image, so the same band crosses it
    // and the ends play no part.
    zelImageLine(far.get(), INT_MIN + 2, INT_MIN + 2, INT_MAX - 1, INT_MAX - 1, 1);
    zelImageLine(near.get(), -1000, -1000, 1000, 1000, 1);
    EXPECT_EQ(snapshot(far.get()), snapshot(near.get()));
    // Guards the comparison above, which two empty images would also pass.
    EXPECT_NE(mask(far.get()).find('#'), std::string::npos);
    const auto elapsed = std::chrono::steady_clock::now() - started;
    EXPECT_LT(std::chrono::duration_cast<std::chrono::seconds>(elapsed).count(), 20);
}

// Long, nearly level lines with huge widths make the row estimates rough;
// the exact test must still decide every pixel as the reference does.
TEST(Thickness, RoughEstimatesStillExact) {
    struct Case {
        int x1, y1, x2, y2, t;
    };
    const Case cases[] = {
        {INT_MIN, 5, INT_MAX, 6, 1 << 29},      {INT_MIN, 5, INT_MAX, 6, 1000001},
        {INT_MIN, 5, INT_MAX, 6, 3},            {INT_MIN, INT_MIN, INT_MAX, INT_MAX, 12345678},
        {-7, INT_MIN, 3, INT_MAX, 1 << 30},     {INT_MAX, 20, INT_MIN, 3, 77777},
        {5, -3000000, 11, 3000000, 9},          {-2000000000, 10, 2000000000, 11, 40},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(describe({{c.x1, c.y1, c.x2, c.y2}}, c.t));
        // Each case runs with square ends as a line, then with round ends as an outline.
        for (const bool outline : {false, true}) {
            Image a = makeImage(40, 30), r = makeImage(40, 30);
            zelImageSetThickness(a.get(), c.t);
            zelImageSetThickness(r.get(), c.t);
            // The third vertex adds an upright and a level edge to the slanted one, so the outline
            // is a right triangle with the same extreme coordinates.
            const zelPoint pts[] = {{c.x1, c.y1}, {c.x2, c.y2}, {c.x2, c.y1}};
            if (outline) {
                zelImagePolygon(a.get(), pts, 3, 1);
                zel::detail::polygonReference(r.get(), pts, 3, 1);
            } else {
                zelImageLine(a.get(), c.x1, c.y1, c.x2, c.y2, 1);
                zel::detail::lineReference(r.get(), c.x1, c.y1, c.x2, c.y2, 1);
            }
            EXPECT_EQ(snapshot(a.get()), snapshot(r.get())) << outline;
        }
    }
}

} // namespace
