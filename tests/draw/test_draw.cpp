// Lines, dashed lines, rectangles, polygons and arcs.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "draw_helpers.h"
#include "zel.h"
#include "core/detail.h"
#include "draw/draw.h"

using namespace drawtest;
namespace detail = zel::detail;

namespace {

using i64 = std::int64_t;
__extension__ typedef __int128 i128;
using Pixels = std::vector<std::pair<int, int>>;

// One drawing operation reached through the public call and through the
// plain per-pixel path.
struct LineFn {
    const char *name;
    void (*draw)(zelImagePtr, int, int, int, int, int);
};
const LineFn lineFns[] = {{"public", zelImageLine}, {"reference", detail::lineReference}};
const LineFn dashedFns[] = {{"public", zelImageDashedLine},
                            {"reference", detail::dashedLineReference}};

// The pixels of a line in walk order, from the rule that each step along the
// major axis takes the minor position nearest the ideal line, halves moving
// on. Only steps whose major coordinate lies in majorMin..majorMax are listed.
std::vector<std::pair<i64, i64>> modelLine(i64 x1, i64 y1, i64 x2, i64 y2,
                                           i64 majorMin, i64 majorMax,
                                           bool *xMajorOut) {
    const i64 dx = std::llabs(x2 - x1);
    const i64 dy = std::llabs(y2 - y1);
    const bool xMajor = dy <= dx;
    *xMajorOut = xMajor;
    i64 a0 = x1, b0 = y1, a1 = x2, b1 = y2;
    if (!xMajor) {
        std::swap(a0, b0);
        std::swap(a1, b1);
    }
    if (a0 > a1) {
        std::swap(a0, a1);
        std::swap(b0, b1);
    }
    const i64 len = a1 - a0;
    const i64 minor = b1 > b0 ? b1 - b0 : b0 - b1;
    const i64 step = b1 > b0 ? 1 : -1;
    std::vector<std::pair<i64, i64>> out;
    const i64 kFirst = std::max<i64>(0, majorMin - a0);
    const i64 kLast = std::min<i64>(len, majorMax - a0);
    for (i64 k = kFirst; k <= kLast; k++) {
        i64 m = 0;
        if (len > 0) {
            const i128 t = i128{k} * minor;
            m = static_cast<i64>(t / len);
            if (2 * (t % len) >= len)
                m++;
        }
        const i64 b = b0 + step * m;
        out.push_back(xMajor ? std::make_pair(a0 + k, b) : std::make_pair(b, a0 + k));
    }
    return out;
}

// ---- Lines ----------------------------------------------------------------

TEST(Lines, ExactPixelsAndOrderBothPaths) {
    struct Case {
        int x1, y1, x2, y2;
        Pixels order;
    };
    const Case cases[] = {
        {5, 5, 5, 5, {{5, 5}}},
        {0, 0, 4, 2, {{0, 0}, {1, 1}, {2, 1}, {3, 2}, {4, 2}}},
        {4, 2, 0, 0, {{0, 0}, {1, 1}, {2, 1}, {3, 2}, {4, 2}}},
        {0, 0, 2, 4, {{0, 0}, {1, 1}, {1, 2}, {2, 3}, {2, 4}}},
        {0, 4, 2, 0, {{2, 0}, {1, 1}, {1, 2}, {0, 3}, {0, 4}}},
        // Diagonals go along x, from the left end.
        {3, 0, 0, 3, {{0, 3}, {1, 2}, {2, 1}, {3, 0}}},
        {6, 1, 2, 1, {{2, 1}, {3, 1}, {4, 1}, {5, 1}, {6, 1}}},
        {1, 6, 1, 3, {{1, 3}, {1, 4}, {1, 5}, {1, 6}}},
        // A decision of exactly 0 steps the minor coordinate.
        {0, 0, 1, 2, {{0, 0}, {1, 1}, {1, 2}}},
        {0, 5, 6, 3, {{0, 5}, {1, 5}, {2, 4}, {3, 4}, {4, 4}, {5, 3}, {6, 3}}},
    };
    for (const LineFn &fn : lineFns) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(fn.name) + " " + std::to_string(c.x1) + "," +
                         std::to_string(c.y1) + " " + std::to_string(c.x2) + "," +
                         std::to_string(c.y2));
            Image im = makeImage(8, 8);
            recordOrder(im.get());
            fn.draw(im.get(), c.x1, c.y1, c.x2, c.y2, zelColorStyled);
            EXPECT_EQ(visitOrder(im.get()), c.order);
            EXPECT_EQ(im->styleIndex, static_cast<int>(c.order.size()));
        }
    }
}

// Random lines against the nearest-pixel model, pixel order and the style
// position (which counts the pixels outside the image too) included.
TEST(Lines, MatchNearestPixelModel) {
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> coord(-12, 40);
    for (const LineFn &fn : lineFns) {
        for (int iter = 0; iter < 400; iter++) {
            const int x1 = coord(rng), y1 = coord(rng), x2 = coord(rng), y2 = coord(rng);
            SCOPED_TRACE(std::string(fn.name) + " " + std::to_string(x1) + "," +
                         std::to_string(y1) + " " + std::to_string(x2) + "," +
                         std::to_string(y2));
            Image im = makeImage(29, 23);
            recordOrder(im.get());
            fn.draw(im.get(), x1, y1, x2, y2, zelColorStyled);
            bool xMajor = false;
            const auto full = modelLine(x1, y1, x2, y2, INT_MIN, INT_MAX, &xMajor);
            Image expected = makeImage(29, 23);
            for (size_t k = 0; k < full.size(); k++)
                zelImageSetPixel(expected.get(), static_cast<int>(full[k].first),
                                 static_cast<int>(full[k].second), static_cast<int>(k + 1));
            EXPECT_EQ(snapshot(im.get()), snapshot(expected.get()));
            EXPECT_EQ(im->styleIndex, static_cast<int>(full.size()) % orderStyleLength);
        }
    }
}

// Ends far outside the int range of the 32-bit products: the visible pixels
// still lie on the nearest-pixel model, and only they cost time.
TEST(Lines, FarOutsideEndsDrawModelPixels) {
    struct Case {
        int x1, y1, x2, y2;
    };
    const Case cases[] = {
        {INT_MIN, INT_MIN, INT_MAX, INT_MAX},
        {-2000000000, 10, 2000000000, 30},
        {INT_MIN, 0, INT_MAX, 47},
        {INT_MAX, 5, INT_MIN, 40},
        {30, INT_MIN, 20, INT_MAX},
        {-1000000000, -800000000, 1000000000, 800000020},
        {-5, 2000000000, 60, -2000000000},
    };
    const int w = 64, h = 48;
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.x1) + "," + std::to_string(c.y1) + " " +
                     std::to_string(c.x2) + "," + std::to_string(c.y2));
        enum Mode { plain, dashed, brushed };
        for (Mode mode : {plain, dashed, brushed}) {
            SCOPED_TRACE(mode);
            Image im = makeImage(w, h);
            // A 3 x 3 brush of one colour reaches one pixel past the line.
            Image brush = makeImage(3, 3);
            zelImageColorAllocate(im.get(), 0, 0, 0);
            zelImageColorAllocate(brush.get(), 255, 0, 0);
            zelImageSetBrush(im.get(), brush.get());
            const int reachOut = mode == brushed ? 1 : 0;
            if (mode == brushed)
                zelImageLine(im.get(), c.x1, c.y1, c.x2, c.y2, zelColorBrushed);
            else
                (mode == dashed ? zelImageDashedLine : zelImageLine)(im.get(), c.x1, c.y1,
                                                                     c.x2, c.y2, 3);
            bool xMajor = false;
            const i64 dx = std::llabs(i64{c.x2} - c.x1);
            const i64 dy = std::llabs(i64{c.y2} - c.y1);
            const auto pix = modelLine(c.x1, c.y1, c.x2, c.y2, -reachOut,
                                       (dy <= dx ? w : h) - 1 + reachOut, &xMajor);
            // The walk's pixel number of a model pixel, for the dashes.
            const i64 first = xMajor ? std::min(c.x1, c.x2) : std::min(c.y1, c.y2);
            Image expected = makeImage(w, h);
            int drawn = 0;
            for (const auto &p : pix) {
                const i64 k = (xMajor ? p.first : p.second) - first;
                if (mode == dashed && ((k + 1) / zelDashLength) % 2 != 0)
                    continue;
                for (i64 oy = -reachOut; oy <= reachOut; oy++)
                    for (i64 ox = -reachOut; ox <= reachOut; ox++) {
                        const i64 x = p.first + ox, y = p.second + oy;
                        if (x >= 0 && x < w && y >= 0 && y < h) {
                            zelImageSetPixel(expected.get(), static_cast<int>(x),
                                             static_cast<int>(y), 3);
                            drawn++;
                        }
                    }
            }
            EXPECT_GT(drawn, 0);
            EXPECT_EQ(mask(im.get()), mask(expected.get()));
        }
    }
}

TEST(Lines, DashesAndStylePosition) {
    for (const LineFn &fn : dashedFns) {
        SCOPED_TRACE(fn.name);
        // Drawn: columns 0..2, then four off, four on, ...
        for (bool reversed : {false, true}) {
            Image im = makeImage(20, 2);
            if (reversed)
                fn.draw(im.get(), 15, 0, 0, 0, 1);
            else
                fn.draw(im.get(), 0, 0, 15, 0, 1);
            std::string row;
            for (int x = 0; x < 17; x++)
                row += zelImageGetPixel(im.get(), x, 0) ? '#' : '.';
            EXPECT_EQ(row, "###....####....#.");
        }
        // Gaps are not passed on, so they do not advance the style; the
        // dash state is not kept between calls.
        Image im = makeImage(20, 20);
        recordOrder(im.get());
        fn.draw(im.get(), 0, 0, 15, 0, zelColorStyled);
        EXPECT_EQ(im->styleIndex, 8);
        EXPECT_EQ(zelImageGetPixel(im.get(), 7, 0), 4);
        fn.draw(im.get(), 0, 1, 0, 19, zelColorStyled);
        EXPECT_EQ(visitOrder(im.get()).size(), 8u + 11u);
        EXPECT_EQ(zelImageGetPixel(im.get(), 0, 1), 9);
        EXPECT_EQ(zelImageGetPixel(im.get(), 0, 4), 0);
        EXPECT_EQ(zelImageGetPixel(im.get(), 0, 8), 12);
    }
}

// ---- Rectangles -------------------------------------------------------------

TEST(Rectangles, OutlineVisitsCornersTwiceInEdgeOrder) {
    const std::function<void(zelImagePtr, int, int, int, int, int)> fns[] = {
        zelImageRectangle, detail::rectangleReference};
    for (const auto &fn : fns) {
        for (bool swapped : {false, true}) {
            Image im = makeImage(6, 4);
            recordOrder(im.get());
            if (swapped)
                fn(im.get(), 3, 2, 0, 0, zelColorStyled);
            else
                fn(im.get(), 0, 0, 3, 2, zelColorStyled);
            EXPECT_EQ(im->styleIndex, 14);
            std::vector<int> got;
            for (int y = 0; y < 3; y++)
                for (int x = 0; x < 4; x++)
                    got.push_back(zelImageGetPixel(im.get(), x, y));
            // (x1,y1)-(x2,y1), (x1,y2)-(x2,y2), (x1,y1)-(x1,y2), (x2,y1)-(x2,y2)
            const std::vector<int> straight = {9, 2, 3, 12, 10, 0, 0, 13, 11, 6, 7, 14};
            // With the corners swapped the same edges run in the other order:
            // bottom first, then top, right side, left side.
            const std::vector<int> reversed = {12, 6, 7, 9, 13, 0, 0, 10, 14, 2, 3, 11};
            EXPECT_EQ(got, swapped ? reversed : straight);
        }
    }
}

TEST(Rectangles, FilledRowsLeftToRightAndReversedCornersDrawNothing) {
    const std::function<void(zelImagePtr, int, int, int, int, int)> fns[] = {
        zelImageFilledRectangle, detail::filledRectangleReference};
    for (const auto &fn : fns) {
        Image im = makeImage(5, 4);
        recordOrder(im.get());
        fn(im.get(), 1, 1, 3, 2, zelColorStyled);
        EXPECT_EQ(visitOrder(im.get()),
                  (Pixels{{1, 1}, {2, 1}, {3, 1}, {1, 2}, {2, 2}, {3, 2}}));
        fn(im.get(), 2, 2, 1, 1, zelColorStyled);
        fn(im.get(), 1, 3, 2, 2, 7);
        fn(im.get(), 3, 0, 2, 0, 7);
        EXPECT_EQ(im->styleIndex, 6);
        fn(im.get(), 4, 3, 4, 3, 7);
        EXPECT_EQ(zelImageGetPixel(im.get(), 4, 3), 7);
        EXPECT_EQ(visitOrder(im.get()).size(), 7u);
    }
    // Far beyond the image in every direction: the visible part only.
    Image im = makeImage(7, 3);
    zelImageFilledRectangle(im.get(), INT_MIN, INT_MIN, INT_MAX, INT_MAX, 300);
    EXPECT_EQ(snapshot(im.get()), std::vector<unsigned char>(21, 44));
    zelImageFilledRectangle(im.get(), INT_MIN, 1, 2, INT_MAX, -1);
    EXPECT_EQ(zelImageGetPixel(im.get(), 2, 1), 255);
    EXPECT_EQ(zelImageGetPixel(im.get(), 3, 1), 44);
    EXPECT_EQ(zelImageGetPixel(im.get(), 2, 0), 44);
    // The same with a brush and a tile, which only the stamps and tile
    // pixels near the image can reach.
    Image brush = makeImage(2, 2);
    Image tile = makeImage(2, 1);
    zelImageColorAllocate(brush.get(), 1, 2, 3);
    zelImageColorAllocate(tile.get(), 4, 5, 6);
    zelImageColorAllocate(tile.get(), 7, 8, 9);
    zelImageSetPixel(tile.get(), 1, 0, 1);
    zelImageSetBrush(im.get(), brush.get());
    zelImageSetTile(im.get(), tile.get());
    zelImageFilledRectangle(im.get(), INT_MIN, INT_MIN, INT_MAX, INT_MAX, zelColorBrushed);
    EXPECT_EQ(snapshot(im.get()), std::vector<unsigned char>(21, im->brushColorMap[0]));
    const zelPoint huge[] = {{INT_MIN, INT_MIN}, {INT_MAX, INT_MIN}, {0, INT_MAX}};
    zelImageFilledPolygon(im.get(), huge, 3, zelColorTiled);
    for (int x = 0; x < 7; x++)
        EXPECT_EQ(zelImageGetPixel(im.get(), x, 1), im->tileColorMap[x % 2]);
}

TEST(Rectangles, FullWidthFillsMatchReference) {
    struct Case {
        int x1, y1, x2, y2, color;
    };
    const Case cases[] = {
        {0, 0, 8, 5, 7},          {0, 2, 8, 3, 300},   {-5, -5, 20, 20, -1},
        {0, 4, 8, 9, 3},          {1, 0, 8, 5, 9},     {0, 0, 7, 5, 9},
        {-100000, 5, 100000, 5, 2}, {0, 6, 8, 9, 4},   {0, -3, 8, -1, 4},
    };
    // Rows laid out by zelImageCreate, and rows a caller has rearranged.
    for (bool swapped : {false, true}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(testing::Message() << "swapped " << swapped << " rect " << c.x1
                                            << "," << c.y1 << " " << c.x2 << "," << c.y2);
            Image fast = makeImage(9, 6);
            Image plain = makeImage(9, 6);
            for (zelImagePtr im : {fast.get(), plain.get()}) {
                for (int y = 0; y < 6; y++)
                    for (int x = 0; x < 9; x++)
                        im->pixels[y][x] = static_cast<unsigned char>(x * 7 + y * 3);
                if (swapped)
                    std::swap(im->pixels[2], im->pixels[4]);
            }
            zelImageFilledRectangle(fast.get(), c.x1, c.y1, c.x2, c.y2, c.color);
            detail::filledRectangleReference(plain.get(), c.x1, c.y1, c.x2, c.y2, c.color);
            EXPECT_EQ(snapshot(fast.get()), snapshot(plain.get()));
            for (zelImagePtr im : {fast.get(), plain.get()})
                if (swapped)
                    std::swap(im->pixels[2], im->pixels[4]);
        }
    }
}

// ---- Polygons ---------------------------------------------------------------

TEST(Polygons, OutlineClosingEdgeFirst) {
    using PolyFn = void (*)(zelImagePtr, const zelPoint *, int, int);
    for (PolyFn fn : {PolyFn{zelImagePolygon}, PolyFn{detail::polygonReference}}) {
        Image im = makeImage(8, 8);
        recordOrder(im.get());
        fn(im.get(), nullptr, 0, zelColorStyled);
        EXPECT_EQ(im->styleIndex, 0);
        const zelPoint one[] = {{3, 4}};
        fn(im.get(), one, 1, zelColorStyled);
        EXPECT_EQ(im->styleIndex, 1);
        EXPECT_EQ(visitOrder(im.get()), (Pixels{{3, 4}}));

        Image two = makeImage(8, 8);
        recordOrder(two.get());
        const zelPoint seg[] = {{0, 0}, {3, 0}};
        fn(two.get(), seg, 2, zelColorStyled);
        EXPECT_EQ(two->styleIndex, 8);
        EXPECT_EQ(zelImageGetPixel(two.get(), 0, 0), 5);

        // Edges: p0-p2 (closing), then p0-p1, then p1-p2.
        Image tri = makeImage(8, 8);
        recordOrder(tri.get());
        const zelPoint t[] = {{0, 0}, {4, 0}, {0, 3}};
        fn(tri.get(), t, 3, zelColorStyled);
        EXPECT_EQ(tri->styleIndex, 4 + 5 + 5);
        EXPECT_EQ(zelImageGetPixel(tri.get(), 0, 1), 2);   // closing edge
        EXPECT_EQ(zelImageGetPixel(tri.get(), 2, 0), 7);   // second edge
        // The last edge runs from its left end, p2, to p1.
        EXPECT_EQ(zelImageGetPixel(tri.get(), 0, 3), 10);
        EXPECT_EQ(zelImageGetPixel(tri.get(), 4, 0), 14);
    }
}

using FillPolyFn = void (*)(zelImagePtr, const zelPoint *, int, int);
const FillPolyFn fillPolyFns[] = {zelImageFilledPolygon, detail::filledPolygonReference};

TEST(Polygons, FilledShapes) {
    struct Case {
        std::vector<zelPoint> points;
        std::string expected;
    };
    const Case cases[] = {
        {{{0, 0}, {4, 0}, {2, 4}},
         "#####..\n#####..\n.###...\n.###...\n..#....\n.......\n.......\n"},
        {{{0, 0}, {3, 0}, {3, 3}, {0, 3}},
         "####...\n####...\n####...\n####...\n.......\n.......\n.......\n"},
        {{{0, 0}, {6, 0}, {6, 6}, {3, 3}, {0, 6}},
         "#######\n#######\n#######\n#######\n###.###\n##...##\n#.....#\n"},
        // Vertices given clockwise or counter-clockwise fill the same.
        {{{2, 4}, {4, 0}, {0, 0}},
         "#####..\n#####..\n.###...\n.###...\n..#....\n.......\n.......\n"},
        // Self-intersecting bow tie: even-odd pairs.
        {{{0, 0}, {6, 6}, {6, 0}, {0, 6}},
         "#.....#\n##...##\n###.###\n#######\n###.###\n##...##\n#.....#\n"},
        // A horizontal line of points only has its bottom-row rule.
        {{{1, 2}, {5, 2}}, ".......\n.......\n.......\n.......\n.......\n.......\n.......\n"},
    };
    for (FillPolyFn fn : fillPolyFns) {
        for (const Case &c : cases) {
            Image im = makeImage(7, 7);
            fn(im.get(), c.points.data(), static_cast<int>(c.points.size()), 1);
            EXPECT_EQ(mask(im.get()), c.expected);
        }
        // Row 3 of the concave shape is two spans meeting at column 3, drawn
        // left to right: the shared pixel is visited twice.
        Image im = makeImage(7, 7);
        recordOrder(im.get());
        const zelPoint concave[] = {{0, 0}, {6, 0}, {6, 6}, {3, 3}, {0, 6}};
        fn(im.get(), concave, 5, zelColorStyled);
        EXPECT_EQ(zelImageGetPixel(im.get(), 0, 3), (7 * 3 + 1) % orderStyleLength);
        EXPECT_EQ(zelImageGetPixel(im.get(), 3, 3), 7 * 3 + 5);
        EXPECT_EQ(zelImageGetPixel(im.get(), 6, 3), 7 * 3 + 8);
        // Rows 4 to 6 add 6, 4 and 2 pixels.
        EXPECT_EQ(zelImageGetPixel(im.get(), 6, 6), 7 * 3 + 8 + 6 + 4 + 2);
        EXPECT_EQ(im->styleIndex, 41);
    }
}

TEST(Polygons, ScratchBufferGrowsByDoubling) {
    std::vector<zelPoint> pts;
    for (int i = 0; i < 40; i++)
        pts.push_back({i % 7, (i * 3) % 5});
    for (FillPolyFn fn : fillPolyFns) {
        Image im = makeImage(8, 8);
        EXPECT_EQ(im->polyScratchSize, 0);
        fn(im.get(), pts.data(), 0, 1);
        EXPECT_EQ(im->polyScratch, nullptr);
        const std::pair<int, int> steps[] = {{5, 5}, {12, 20}, {3, 20}, {20, 20}, {21, 40}};
        for (const auto &[n, size] : steps) {
            fn(im.get(), pts.data(), n, 1);
            EXPECT_EQ(im->polyScratchSize, size) << n;
        }
        Image first12 = makeImage(8, 8);
        fn(first12.get(), pts.data(), 12, 1);
        EXPECT_EQ(first12->polyScratchSize, 12);
        fn(first12.get(), pts.data(), 25, 1);
        EXPECT_EQ(first12->polyScratchSize, 48);
    }
}

// A buffer that cannot be had or grown leaves the polygon undrawn and the
// buffer as it was.
TEST(Polygons, RefusedBufferDrawsNothing) {
    const zelPoint square[] = {{0, 0}, {3, 0}, {3, 3}, {0, 3}};
    const zelPoint many[] = {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 0},
                             {5, 5}, {4, 5}, {3, 5}, {2, 5}, {1, 5}, {0, 5}};
    for (FillPolyFn fn : fillPolyFns) {
        Image im = makeImage(8, 8);
        detail::failAllocation(1);
        fn(im.get(), square, 4, 1);
        detail::stopAllocationFailures();
        EXPECT_EQ(im->polyScratch, nullptr);
        EXPECT_EQ(im->polyScratchSize, 0);
        EXPECT_EQ(mask(im.get()).find('#'), std::string::npos);

        fn(im.get(), square, 4, 2);
        int *const buffer = im->polyScratch;
        ASSERT_NE(buffer, nullptr);
        Image drawn = makeImage(8, 8);
        zelImageFilledRectangle(drawn.get(), 0, 0, 3, 3, 2);
        detail::failAllocation(1);
        fn(im.get(), many, 12, 3);
        detail::stopAllocationFailures();
        EXPECT_EQ(im->polyScratch, buffer);
        EXPECT_EQ(im->polyScratchSize, 4);
        EXPECT_EQ(snapshot(im.get()), snapshot(drawn.get()));
        fn(im.get(), many, 12, 3);
        EXPECT_EQ(im->polyScratchSize, 16);
        EXPECT_EQ(zelImageGetPixel(im.get(), 5, 5), 3);
    }
}

// The scan-line rule evaluated exactly for the rows of the image.
std::string modelFilledPolygon(const std::vector<zelPoint> &p, int w, int h) {
    const int n = static_cast<int>(p.size());
    int maxy = INT_MIN;
    for (const zelPoint &q : p)
        maxy = std::max(maxy, q.y);
    Image im = makeImage(w, h);
    for (int y = 0; y < h; y++) {
        std::vector<i64> xs;
        for (int i = 0; i < n; i++) {
            const zelPoint a = p[(i + n - 1) % n], b = p[i];
            if (a.y == b.y)
                continue;
            const zelPoint lo = a.y < b.y ? a : b, hi = a.y < b.y ? b : a;
            if ((lo.y <= y && y < hi.y) || (y == maxy && lo.y < y && y <= hi.y))
                xs.push_back(static_cast<i64>(i128{i64{y} - lo.y} * (i64{hi.x} - lo.x) /
                                              (i64{hi.y} - lo.y)) +
                             lo.x);
        }
        std::sort(xs.begin(), xs.end());
        for (size_t i = 0; i + 1 < xs.size(); i += 2)
            for (i64 x = std::max<i64>(xs[i], 0); x <= std::min<i64>(xs[i + 1], w - 1); x++)
                zelImageSetPixel(im.get(), static_cast<int>(x), y, 1);
    }
    return mask(im.get());
}

// Vertices far outside the image: products that 32 bits cannot hold, a
// division truncating toward zero, and only the visible rows cost time.
TEST(Polygons, FarOutsideVerticesUseWideArithmetic) {
    const std::vector<std::vector<zelPoint>> cases = {
        {{-100000, -99990}, {100000, 100010}, {-100000, 100010}},
        {{-100000, -99990}, {100003, 100010}, {-100000, 100010}},
        {{INT_MIN, INT_MIN}, {INT_MAX, INT_MAX}, {INT_MIN, INT_MAX}},
        {{INT_MIN, 5}, {INT_MAX, 0}, {INT_MAX, 30}, {-7, INT_MAX}, {INT_MIN, 20}},
        {{-2000000000, -1999999999}, {2000000000, 2000000000}, {30, 2000000000}},
    };
    for (const auto &pts : cases) {
        Image im = makeImage(40, 30);
        zelImageFilledPolygon(im.get(), pts.data(), static_cast<int>(pts.size()), 1);
        const std::string expected = modelFilledPolygon(pts, 40, 30);
        EXPECT_EQ(mask(im.get()), expected);
        EXPECT_NE(expected.find('#'), std::string::npos);
        EXPECT_NE(expected.find('.'), std::string::npos);
    }
    // Where the 32-bit evaluation does not overflow, the reference path and
    // the model agree too.
    const std::vector<zelPoint> small = {{-300, -200}, {250, 7}, {9, 400}, {-40, 35}};
    Image im = makeImage(40, 30);
    detail::filledPolygonReference(im.get(), small.data(), 4, 1);
    EXPECT_EQ(mask(im.get()), modelFilledPolygon(small, 40, 30));
}

TEST(Polygons, CompareIntOrdersEveryPair) {
    struct Case {
        int a, b, sign;
    };
    const Case cases[] = {{3, 5, -1}, {5, 3, 1}, {4, 4, 0}, {INT_MAX, -1, 1},
                          {INT_MIN, 1, -1}, {INT_MIN, INT_MAX, -1}, {INT_MAX, INT_MIN, 1},
                          {-7, -7, 0}};
    for (const Case &c : cases) {
        const int r = zelCompareInt(&c.a, &c.b);
        EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " " << c.b;
    }
    // The difference itself where it fits.
    const int a = 10, b = 3;
    EXPECT_EQ(zelCompareInt(&a, &b), 7);
    EXPECT_EQ(zelCompareInt(&b, &a), -7);
    std::vector<int> v = {INT_MAX, -5, INT_MIN, 0, 7, INT_MIN + 1, INT_MAX - 1, -5};
    std::qsort(v.data(), v.size(), sizeof(int), zelCompareInt);
    EXPECT_TRUE(std::is_sorted(v.begin(), v.end()));
}

// ---- Arcs -------------------------------------------------------------------

using ArcFn = void (*)(zelImagePtr, int, int, int, int, int, int, int);
const ArcFn arcFns[] = {zelImageArc, detail::arcReference};

TEST(Arcs, WholeDegreePointsTruncatedTowardCentre) {
    // The single line of an arc from d to d + 1 joins the points of d and d + 1.
    struct Case {
        int s;
        Pixels pixels; // sorted
    };
    const Case cases[] = {
        {0, {{99, 50}, {100, 50}}},
        {90, {{50, 74}, {50, 75}}},
        {180, {{0, 50}, {1, 50}}},
        {270, {{50, 25}, {50, 26}}},
        {-90, {{50, 25}, {50, 26}}},
        {359, {{99, 50}, {100, 50}}}, // 359 -> (100, 50): 50 * 1023 / 1024 = 49, -17 * 25 / 1024 = 0
    };
    for (ArcFn fn : arcFns) {
        for (const Case &c : cases) {
            Image im = makeImage(120, 100);
            fn(im.get(), 50, 50, 100, 50, c.s, c.s + 1, 1);
            Pixels got;
            for (int y = 0; y < 100; y++)
                for (int x = 0; x < 120; x++)
                    if (zelImageGetPixel(im.get(), x, y))
                        got.push_back({x, y});
            std::sort(got.begin(), got.end());
            EXPECT_EQ(got, c.pixels) << c.s;
        }
    }
}

// Plain-colour arcs whose box lies inside the image, touches one of its
// edges or just crosses it, of every size down to a point: both paths agree.
TEST(Arcs, BoxesAtTheImageEdgesMatchReference) {
    std::mt19937 rng(9);
    auto uni = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    const int w = 64, h = 48;
    Image a = makeImage(w, h), b = makeImage(w, h);
    for (int i = 0; i < 400; i++) {
        const int aw = uni(-70, 70), ah = uni(-50, 50);
        const int rx = std::abs(aw / 2), ry = std::abs(ah / 2);
        // Centre so that the box ends on an edge, one pixel short of it or
        // one past it.
        const int slack = uni(-1, 1);
        int cx = uni(0, 1) ? rx + slack : w - 1 - rx - slack;
        int cy = uni(0, 1) ? ry + slack : h - 1 - ry - slack;
        if (uni(0, 2) == 0) {
            cx = uni(0, w - 1);
            cy = uni(0, h - 1);
        }
        const int s = uni(-400, 400), color = uni(0, 300);
        // Now and then an end that leaves nothing to draw.
        const int e = uni(0, 9) == 0 ? s - 360 * uni(0, 2) : uni(-400, 800);
        zelImageArc(a.get(), cx, cy, aw, ah, s, e, color);
        detail::arcReference(b.get(), cx, cy, aw, ah, s, e, color);
        ASSERT_EQ(snapshot(a.get()), snapshot(b.get()))
            << i << ": " << cx << "," << cy << " " << aw << "x" << ah << " " << s << ".." << e;
    }
}

TEST(Arcs, AngleRangesAndTurns) {
    auto draw = [](ArcFn fn, int s, int e, int color, int w = 30, int h = 20) {
        Image im = makeImage(40, 30);
        recordOrder(im.get());
        fn(im.get(), 20, 15, w, h, s, e, color);
        return im;
    };
    for (ArcFn fn : arcFns) {
        // Equal angles: no line at all.
        EXPECT_EQ(draw(fn, 10, 10, zelColorStyled)->styleIndex, 0);
        // 350..10 is the 20 lines through 0 degrees, as is -10..10.
        Image wrap = draw(fn, 350, 10, 1);
        EXPECT_EQ(snapshot(wrap.get()), snapshot(draw(fn, 350, 370, 1).get()));
        EXPECT_EQ(snapshot(wrap.get()), snapshot(draw(fn, -10, 10, 1).get()));
        Image styled = draw(fn, 350, 10, zelColorStyled);
        Image styled2 = draw(fn, -10, 10, zelColorStyled);
        EXPECT_EQ(styled->styleIndex, styled2->styleIndex);
        EXPECT_GT(styled->styleIndex, 20);
        // Adding whole turns may land the end on the start: nothing drawn.
        EXPECT_EQ(draw(fn, 100, -980, zelColorStyled)->styleIndex, 0);
        // A zero-size ellipse is 360 one-pixel lines on the centre.
        EXPECT_EQ(draw(fn, 0, 360, zelColorStyled, 0, 1)->styleIndex,
                  360 % orderStyleLength);
        // Further turns redraw the same ellipse; a style sees every turn.
        Image once = draw(fn, 0, 360, 1);
        EXPECT_EQ(snapshot(once.get()), snapshot(draw(fn, 0, 1080, 1).get()));
        EXPECT_EQ(snapshot(once.get()), snapshot(draw(fn, 40, 400, 1).get()));
        EXPECT_EQ(snapshot(once.get()), snapshot(draw(fn, 100, 100 + 3 * 360 + 7, 1).get()));
    }
    // The centre pixel of the zero-size ellipse.
    Image im = makeImage(5, 5);
    zelImageArc(im.get(), 2, 3, 0, 1, 0, 360, 4);
    EXPECT_EQ(mask(im.get()), ".....\n.....\n.....\n..#..\n.....\n");
}

// ---- Both paths agree ---------------------------------------------------------

class DrawPaths : public ::testing::TestWithParam<int> {};

// Random shapes in random colours, the special ones included, drawn through
// the public calls into one image and through the plain per-pixel path into
// a copy: images, palettes, style positions and scratch buffers must match.
TEST_P(DrawPaths, SameImagesAndState) {
    std::mt19937 rng(static_cast<unsigned>(GetParam()));
    auto uni = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    const int w = uni(0, 8) == 0 ? uni(0, 1) : uni(1, 30);
    const int h = uni(0, 8) == 0 ? uni(0, 1) : uni(1, 30);
    const unsigned seed = rng();
    std::mt19937 r1(seed), r2(seed);
    Image a = randomImage(r1, w, h, 6);
    Image b = randomImage(r2, w, h, 6);
    Image brush = randomImage(rng, uni(1, 4), uni(1, 4), 3);
    zelImageColorTransparent(brush.get(), uni(-1, 2));
    Image tile = randomImage(rng, uni(1, 5), uni(1, 5), 4);
    zelImageColorTransparent(tile.get(), uni(0, 1) ? -1 : uni(0, 3));
    const int specials[] = {zelColorStyled, zelColorBrushed, zelColorStyledBrushed,
                            zelColorTiled, zelColorTransparent, -1, 300, 255};
    std::vector<int> style(static_cast<size_t>(uni(1, 7)));
    for (int &e : style)
        e = uni(0, 1) ? uni(0, 5)
                      : std::vector<int>{zelColorTransparent, zelColorBrushed, zelColorTiled,
                                         300, -1}[static_cast<size_t>(uni(0, 4))];
    for (zelImagePtr im : {a.get(), b.get()}) {
        zelImageSetBrush(im, brush.get());
        zelImageSetTile(im, tile.get());
        zelImageSetStyle(im, style.data(), static_cast<int>(style.size()));
    }
    for (int op = 0; op < 150; op++) {
        const int color = uni(0, 1) ? uni(0, 5) : specials[uni(0, 7)];
        // Mostly near the image, sometimes far out.
        const int spread = uni(0, 4) == 0 ? 3000 : 12;
        auto c = [&](int limit) { return uni(-spread, limit + spread); };
        const int kind = uni(0, 6);
        SCOPED_TRACE("op " + std::to_string(op) + " kind " + std::to_string(kind) +
                     " colour " + std::to_string(color));
        if (kind <= 3) {
            const int x1 = c(w), y1 = c(h), x2 = c(w), y2 = c(h);
            using Fn = void (*)(zelImagePtr, int, int, int, int, int);
            const Fn pub[] = {zelImageLine, zelImageDashedLine, zelImageRectangle,
                              zelImageFilledRectangle};
            const Fn ref[] = {detail::lineReference, detail::dashedLineReference,
                              detail::rectangleReference, detail::filledRectangleReference};
            // Keep reference filled rectangles small enough to walk.
            if (kind == 3 && (i64{std::abs(x2 - x1)} * std::abs(y2 - y1) > 200000))
                continue;
            pub[kind](a.get(), x1, y1, x2, y2, color);
            ref[kind](b.get(), x1, y1, x2, y2, color);
        } else if (kind <= 5) {
            // Now and then more vertices than the fast route steps on its stack.
            std::vector<zelPoint> pts(static_cast<size_t>(uni(0, 9) == 0 ? uni(60, 70) : uni(1, 9)));
            const int s = uni(0, 3) == 0 ? 300 : 12;
            for (zelPoint &p : pts)
                p = {uni(-s, w + s), uni(-s, h + s)};
            if (kind == 4) {
                zelImagePolygon(a.get(), pts.data(), static_cast<int>(pts.size()), color);
                detail::polygonReference(b.get(), pts.data(), static_cast<int>(pts.size()), color);
            } else {
                zelImageFilledPolygon(a.get(), pts.data(), static_cast<int>(pts.size()), color);
                detail::filledPolygonReference(b.get(), pts.data(), static_cast<int>(pts.size()),
                                               color);
            }
        } else {
            const int cx = c(w), cy = c(h), aw = uni(-40, 60), ah = uni(-40, 60);
            const int s = uni(-400, 400), e = uni(-400, 800);
            zelImageArc(a.get(), cx, cy, aw, ah, s, e, color);
            detail::arcReference(b.get(), cx, cy, aw, ah, s, e, color);
        }
        ASSERT_EQ(snapshot(a.get()), snapshot(b.get()));
        ASSERT_EQ(a->styleIndex, b->styleIndex);
        ASSERT_EQ(a->polyScratchSize, b->polyScratchSize);
    }
    EXPECT_EQ(a->colorCount, b->colorCount);
}

INSTANTIATE_TEST_SUITE_P(Seeds, DrawPaths, ::testing::Range(1, 25));

// An image that is its own brush or tile reads back what the shape has just
// drawn, so no drawing can be left out or reordered: arcs of many turns
// included (the fast path skips them only once they repeat), thin and thick,
// both paths must agree.
TEST(DrawPaths, ImageAsItsOwnBrushAndTile) {
    std::mt19937 rng(99);
    auto uni = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    for (int round = 0; round < 80; round++) {
        const unsigned seed = rng();
        std::mt19937 r1(seed), r2(seed);
        const int iw = uni(3, 12), ih = uni(3, 12);
        Image a = randomImage(r1, iw, ih, 5);
        Image b = randomImage(r2, iw, ih, 5);
        const int style[] = {zelColorBrushed, zelColorTiled, 2, zelColorTransparent,
                             zelColorBrushed};
        const int styleCount = uni(1, 5);
        const int transparent = uni(-1, 4);
        const int thickness = uni(0, 3) == 0 ? uni(2, 3) : 1;
        // The tile alone may be the image itself, the brush another or none.
        const int brushKind = uni(0, 3);
        Image smallBrush = randomImage(rng, uni(1, 3), uni(1, 3), 4);
        for (zelImagePtr im : {a.get(), b.get()}) {
            zelImageSetBrush(im, brushKind == 0 ? nullptr
                                 : brushKind == 1 ? smallBrush.get()
                                                  : im);
            zelImageSetTile(im, im);
            zelImageSetStyle(im, style, styleCount);
            zelImageColorTransparent(im, transparent);
            zelImageSetThickness(im, thickness);
        }
        const int colors[] = {zelColorBrushed, zelColorTiled, zelColorStyled,
                              zelColorStyledBrushed};
        const int color = colors[uni(0, 3)];
        const int cx = uni(-3, iw + 2), cy = uni(-3, ih + 2), w = uni(0, 2 * iw),
                  h = uni(0, 2 * ih);
        const int s = uni(0, 359), e = s + uni(361, 360 * (thickness > 1 ? 12 : 40));
        SCOPED_TRACE(testing::Message() << "round " << round << " colour " << color
                                        << " thickness " << thickness << " degrees " << e - s);
        zelImageArc(a.get(), cx, cy, w, h, s, e, color);
        detail::arcReference(b.get(), cx, cy, w, h, s, e, color);
        const int x1 = uni(-9, 15), y1 = uni(-9, 15), x2 = uni(-9, 15), y2 = uni(-9, 15);
        zelImageLine(a.get(), x1, y1, x2, y2, color);
        detail::lineReference(b.get(), x1, y1, x2, y2, color);
        zelImageFilledRectangle(a.get(), x1, y1, x2 + 9, y2 + 9, color);
        detail::filledRectangleReference(b.get(), x1, y1, x2 + 9, y2 + 9, color);
        ASSERT_EQ(snapshot(a.get()), snapshot(b.get()));
        ASSERT_EQ(a->styleIndex, b->styleIndex);
    }
}

// A dot of an arc stamped with the image itself, once a turn (the style's one
// stamping entry comes round every 360 pixels): each stamp moves the row one
// pixel to the left, so the pixels about the dot stay the same for some turns
// while those further right move on. The turns may be skipped only once the
// whole row repeats, as far as a stamp of the image reaches.
TEST(DrawPaths, ArcStampedWithTheImageItselfWatchesTheWholeStamp) {
    std::vector<int> style(360, 0);
    style[0] = 1;
    auto drawn = [&](bool reference) {
        Image im = makeImage(16, 1);
        zelImageColorAllocate(im.get(), 0, 0, 0);
        zelImageColorAllocate(im.get(), 255, 255, 255);
        for (int x = 10; x < 16; x++)
            im->pixels[0][x] = 1;
        zelImageSetBrush(im.get(), im.get());
        zelImageSetStyle(im.get(), style.data(), 360);
        (reference ? detail::arcReference : zelImageArc)(im.get(), 7, 0, 0, 0, 0, 360 * 40,
                                                         zelColorStyledBrushed);
        return im;
    };
    Image fast = drawn(false);
    Image plain = drawn(true);
    EXPECT_EQ(mask(plain.get()), "################\n");
    EXPECT_EQ(snapshot(fast.get()), snapshot(plain.get()));
    EXPECT_EQ(fast->styleIndex, plain->styleIndex);
}

// A thick arc stamped with the image itself draws its whole turns, then the
// part of a turn left: the same as an arc of the whole turns followed by one
// of the rest.
TEST(DrawPaths, ThickArcStampedWithTheImageItselfEndsWithItsPartTurn) {
    std::mt19937 rng(5);
    auto uni = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    for (int round = 0; round < 20; round++) {
        const unsigned seed = rng();
        std::mt19937 r1(seed), r2(seed);
        Image a = randomImage(r1, 10, 9, 5);
        Image b = randomImage(r2, 10, 9, 5);
        const int thickness = uni(2, 3), transparent = uni(-1, 4);
        for (zelImagePtr im : {a.get(), b.get()}) {
            zelImageSetBrush(im, im);
            zelImageColorTransparent(im, transparent);
            zelImageSetThickness(im, thickness);
        }
        const int cx = uni(0, 9), cy = uni(0, 8), w = uni(0, 12), h = uni(0, 12);
        const int s = uni(0, 359), whole = s + 360 * uni(1, 6), e = whole + uni(1, 359);
        SCOPED_TRACE(testing::Message() << "round " << round);
        zelImageArc(a.get(), cx, cy, w, h, s, e, zelColorBrushed);
        detail::arcReference(b.get(), cx, cy, w, h, s, whole, zelColorBrushed);
        detail::arcReference(b.get(), cx, cy, w, h, whole, e, zelColorBrushed);
        ASSERT_EQ(snapshot(a.get()), snapshot(b.get()));
    }
}

// ---- Styled shapes far outside the image -------------------------------------

// A style of seven distinct entries: entry i is slot i + 1.
constexpr int styleLength = 7;
void setSevenStyle(zelImagePtr im) {
    std::vector<int> style(styleLength);
    for (int i = 0; i < styleLength; i++)
        style[static_cast<size_t>(i)] = i + 1;
    zelImageSetStyle(im, style.data(), styleLength);
}

// Shapes with a style that reach far beyond the image: the public calls must
// leave the same pixels and style position as the per-pixel walk.
TEST(StyledShapes, FarOutsideMatchReference) {
    const int w = 23, h = 17;
    using Draw = std::function<void(zelImagePtr, bool)>;
    const std::pair<const char *, Draw> shapes[] = {
        {"line", [](zelImagePtr im, bool ref) {
             (ref ? detail::lineReference : zelImageLine)(im, -900000, -40, 700000, 60,
                                                          zelColorStyled);
         }},
        {"steep line", [](zelImagePtr im, bool ref) {
             (ref ? detail::lineReference : zelImageLine)(im, 30, 800000, -4, -600000,
                                                          zelColorStyledBrushed);
         }},
        {"dashed", [](zelImagePtr im, bool ref) {
             (ref ? detail::dashedLineReference : zelImageDashedLine)(im, 500001, 9, -300000,
                                                                      3, zelColorStyled);
         }},
        {"dashed brushed", [](zelImagePtr im, bool ref) {
             (ref ? detail::dashedLineReference
                  : zelImageDashedLine)(im, 11, -200003, 2, 300000, zelColorStyledBrushed);
         }},
        {"rectangle", [](zelImagePtr im, bool ref) {
             (ref ? detail::rectangleReference : zelImageRectangle)(im, -90000, 5, 8, 400000,
                                                                    zelColorStyled);
         }},
        {"filled rectangle", [](zelImagePtr im, bool ref) {
             (ref ? detail::filledRectangleReference
                  : zelImageFilledRectangle)(im, -700, -600, 900, 800, zelColorStyled);
         }},
        {"filled rectangle brushed", [](zelImagePtr im, bool ref) {
             (ref ? detail::filledRectangleReference
                  : zelImageFilledRectangle)(im, -1, -500, 1000, 16, zelColorStyledBrushed);
         }},
        {"filled polygon", [](zelImagePtr im, bool ref) {
             const zelPoint pts[] = {{-800, -300}, {900, 10}, {12, 700}, {-50, 8}};
             (ref ? detail::filledPolygonReference : zelImageFilledPolygon)(im, pts, 4,
                                                                            zelColorStyled);
         }},
        {"arc", [](zelImagePtr im, bool ref) {
             (ref ? detail::arcReference : zelImageArc)(im, 10, 150008, 400000, 300000, 80, 300,
                                                        zelColorStyled);
         }},
        {"arc of many turns", [](zelImagePtr im, bool ref) {
             (ref ? detail::arcReference : zelImageArc)(im, 11, 9, 30, 22, -45,
                                                        360 * 41 + 100, zelColorStyled);
         }},
        {"arc of many turns brushed", [](zelImagePtr im, bool ref) {
             (ref ? detail::arcReference : zelImageArc)(im, 3, 15, 41, 9, 10, 360 * 23 - 7,
                                                        zelColorStyledBrushed);
         }},
    };
    Image brush = makeImage(3, 2);
    zelImageColorAllocate(brush.get(), 250, 0, 0);
    zelImageColorAllocate(brush.get(), 0, 250, 0);
    zelImageSetPixel(brush.get(), 2, 1, 1);
    // Styles with and without brush stamps and transparent entries, of
    // lengths that do and do not divide the pixel counts.
    const std::vector<std::vector<int>> styles = {
        {1, 2, 3, 4, 5, 6, 7},
        {zelColorBrushed, 2, zelColorTransparent, 0, zelColorBrushed},
        {3, zelColorTransparent},
        {zelColorTiled, 5, 0, 6},
    };
    Image tile = makeImage(2, 3);
    zelImageColorAllocate(tile.get(), 1, 2, 3);
    zelImageColorAllocate(tile.get(), 4, 5, 6);
    zelImageSetPixel(tile.get(), 1, 2, 1);
    for (const auto &[name, draw] : shapes) {
        for (const auto &style : styles) {
            SCOPED_TRACE(std::string(name) + " style of " + std::to_string(style.size()));
            Image a = makeImage(w, h);
            Image b = makeImage(w, h);
            for (zelImagePtr im : {a.get(), b.get()}) {
                for (int i = 0; i < 8; i++)
                    zelImageColorAllocate(im, 30 * i, 255 - 30 * i, 7 * i);
                zelImageSetBrush(im, brush.get());
                zelImageSetTile(im, tile.get());
                zelImageSetStyle(im, style.data(), static_cast<int>(style.size()));
                im->styleIndex = static_cast<int>(style.size()) - 1;
            }
            draw(a.get(), false);
            draw(b.get(), true);
            EXPECT_EQ(snapshot(a.get()), snapshot(b.get()));
            EXPECT_EQ(a->styleIndex, b->styleIndex);
            EXPECT_NE(mask(b.get()).find('#'), std::string::npos);
        }
    }
}

// Shapes over the whole coordinate plane: far too many pixels to visit one
// by one, yet each visible pixel takes the entry its position in the walk
// gives it, and the style ends where the full count puts it.
TEST(StyledShapes, WholePlaneFinishesWithTheCountedPosition) {
    const int w = 9, h = 5;
    const i128 span = i128{1} << 32; // pixels from INT_MIN to INT_MAX
    auto entryAt = [](i128 ordinal) { return static_cast<int>(ordinal % styleLength) + 1; };

    Image line = makeImage(w, h);
    setSevenStyle(line.get());
    zelImageLine(line.get(), INT_MAX, 2, INT_MIN, 2, zelColorStyled);
    EXPECT_EQ(line->styleIndex, static_cast<int>(span % styleLength));
    for (int x = 0; x < w; x++)
        EXPECT_EQ(zelImageGetPixel(line.get(), x, 2), entryAt(i128{x} - INT_MIN)) << x;

    Image rect = makeImage(w, h);
    setSevenStyle(rect.get());
    zelImageFilledRectangle(rect.get(), INT_MIN, INT_MIN, INT_MAX, INT_MAX, zelColorStyled);
    EXPECT_EQ(rect->styleIndex, static_cast<int>(span * span % styleLength));
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            EXPECT_EQ(zelImageGetPixel(rect.get(), x, y),
                      entryAt((i128{y} - INT_MIN) * span + (i128{x} - INT_MIN)))
                << x << "," << y;

    // A polygon of the image's columns over every row: its spans are the
    // rectangle's rows, counted without walking the 2^32 rows.
    Image poly = makeImage(w, h);
    setSevenStyle(poly.get());
    const zelPoint columns[] = {{0, INT_MIN}, {w - 1, INT_MIN}, {w - 1, INT_MAX}, {0, INT_MAX}};
    zelImageFilledPolygon(poly.get(), columns, 4, zelColorStyled);
    EXPECT_EQ(poly->styleIndex, static_cast<int>(span * w % styleLength));
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            EXPECT_EQ(zelImageGetPixel(poly.get(), x, y), entryAt((i128{y} - INT_MIN) * w + x))
                << x << "," << y;

    // Triangles over every row, one side upright at column 0, the other
    // leaning out to INT_MAX or INT_MIN + 1: row t from the top spans
    // floor(t W / H) + 1 pixels (W = INT_MAX, H = 2^32 - 1, coprime), and
    // the sum of floor(t W / H) over t < H is (W - 1)(H - 1) / 2.
    const i128 wide = INT_MAX, high = span - 1;
    const i128 triangle = (wide - 1) * (high - 1) / 2 + wide + span;
    for (const int lean : {INT_MAX, -INT_MAX}) {
        Image slanted = makeImage(w, h);
        setSevenStyle(slanted.get());
        const zelPoint sides[] = {{0, INT_MIN}, {lean, INT_MAX}, {0, INT_MAX}};
        zelImageFilledPolygon(slanted.get(), sides, 3, zelColorStyled);
        EXPECT_EQ(slanted->styleIndex, static_cast<int>(triangle % styleLength)) << lean;
    }

    // The dashed walk passes on half of its 2^32 pixels: the first dash is
    // one pixel short, and the walk ends on the first pixel of a dash.
    Image dashed = makeImage(w, h);
    setSevenStyle(dashed.get());
    zelImageDashedLine(dashed.get(), 0, INT_MIN, 0, INT_MAX, zelColorStyled);
    EXPECT_EQ(dashed->styleIndex, static_cast<int>((span / 2) % styleLength));

    // An arc going around for every degree of the int range.
    Image arc = makeImage(w, h);
    setSevenStyle(arc.get());
    zelImageArc(arc.get(), 4, 2, 6, 4, INT_MIN, INT_MAX, zelColorStyled);
    // The same arc with the first multiple of 7 turns left out: 7 turns move
    // a style of 7 entries by a whole number of rounds.
    Image shorter = makeImage(w, h);
    setSevenStyle(shorter.get());
    const i64 turns7 = (i64{INT_MAX} - INT_MIN) / (360 * styleLength) - 1;
    detail::arcReference(shorter.get(), 4, 2, 6, 4,
                         static_cast<int>(INT_MIN + turns7 * 360 * styleLength), INT_MAX,
                         zelColorStyled);
    EXPECT_EQ(snapshot(arc.get()), snapshot(shorter.get()));
    EXPECT_EQ(arc->styleIndex, shorter->styleIndex);
}

} // namespace
