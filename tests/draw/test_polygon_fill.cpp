// Filled polygons with many crossings per row: the stepped rows of the
// fast route against the reference, pixel for pixel.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "draw_helpers.h"
#include "zel.h"
#include "draw/draw.h"

using namespace drawtest;

namespace {

std::string describe(const std::vector<zelPoint> &pts) {
    std::string s;
    for (const zelPoint &p : pts)
        s += " (" + std::to_string(p.x) + "," + std::to_string(p.y) + ")";
    return s;
}

__extension__ typedef __int128 i128;

// The even-odd rule by rows: edge i runs from vertex i - 1 to vertex i and
// crosses row y at lo.x + (y - lo.y) * (hi.x - lo.x) / (hi.y - lo.y),
// truncated, for lo.y <= y < hi.y, the last row maxy also taking the edges
// ending on it. The crossings of row y, sorted; the fill joins them in pairs.
std::vector<i128> rowCrossings(const std::vector<zelPoint> &p, long long y, int maxy) {
    const size_t n = p.size();
    std::vector<i128> xs;
    for (size_t i = 0; i < n; i++) {
        const zelPoint &from = p[i == 0 ? n - 1 : i - 1], &to = p[i];
        if (from.y == to.y)
            continue;
        const zelPoint &lo = from.y < to.y ? from : to, &hi = from.y < to.y ? to : from;
        if ((lo.y <= y && y < hi.y) || (y == maxy && lo.y < y && y <= hi.y))
            xs.push_back(lo.x + i128{y - lo.y} * (i128{hi.x} - lo.x) / (i128{hi.y} - lo.y));
    }
    std::sort(xs.begin(), xs.end());
    return xs;
}

// Columns between pairs of crossings are filled.
std::vector<unsigned char> modelImage(const std::vector<zelPoint> &p, int w, int h, int color) {
    std::vector<unsigned char> out(static_cast<size_t>(w) * h, 0);
    int maxy = p[0].y;
    for (const zelPoint &v : p)
        maxy = std::max(maxy, v.y);
    for (int y = 0; y < h; y++) {
        const std::vector<i128> xs = rowCrossings(p, y, maxy);
        for (size_t i = 0; i + 1 < xs.size(); i += 2)
            for (i128 x = std::max<i128>(xs[i], 0); x <= std::min<i128>(xs[i + 1], w - 1); x++)
                out[static_cast<size_t>(y) * w + static_cast<size_t>(x)] =
                    static_cast<unsigned char>(color);
    }
    return out;
}

// Vertices anywhere in a box around the image: edges cross one another
// inside runs of rows, so their crossings change order from row to row.
// Some boxes lie inside the image, some reach out of it, and some
// polygons have a vertex far out (about 2^28, on either side of the reach
// of 32-bit stepping) or more edges than a run keeps in its own arrays.
// Polygons of many edges (over 64) are stepped in lanes throughout: jagged
// stars, whose short edges join and leave on almost every row, and random
// ones, inside the image, reaching out of it, or with a vertex far out.
TEST(FilledPolygons, ManyCrossingsMatchTheReference) {
    std::mt19937 rng(21);
    auto uni = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    constexpr int w = 64, h = 48;
    constexpr double turn = 6.283185307179586;
    for (int iter = 0; iter < 600; iter++) {
        const int kind = iter % 6;
        const bool many = kind >= 4;
        std::vector<zelPoint> pts(static_cast<size_t>(
            many ? uni(65, 300) : kind == 3 ? uni(33, 48) : uni(3, 30)));
        // Every other polygon of many edges lies inside the image.
        const bool inside = kind == 0 || (many && iter % 4 >= 2);
        const int margin = inside ? 0 : 20;
        if (kind == 4) {
            const int cx = inside ? w / 2 : uni(-10, w + 10);
            const int cy = inside ? h / 2 : uni(-10, h + 10);
            for (size_t k = 0; k < pts.size(); k++) {
                const double a = turn * static_cast<double>(k) / static_cast<double>(pts.size());
                const int r = uni(3, inside ? h / 2 - 1 : 40);
                pts[k] = {cx + static_cast<int>(std::lround(r * std::cos(a))),
                          cy + static_cast<int>(std::lround(r * std::sin(a)))};
            }
        } else {
            for (zelPoint &p : pts)
                p = {uni(-margin, w - 1 + margin), uni(-margin, h - 1 + margin)};
        }
        const bool far = kind == 2 || (kind == 5 && iter % 4 == 1);
        if (far) {
            const int reach = (1 << 28) + uni(-3, 3);
            pts[static_cast<size_t>(uni(0, static_cast<int>(pts.size()) - 1))] = {
                uni(0, 1) ? reach : -reach, uni(0, h)};
        }
        SCOPED_TRACE(std::to_string(iter) + describe(pts));
        const int color = uni(1, 5);
        Image a = makeImage(w, h);
        zelImageFilledPolygon(a.get(), pts.data(), static_cast<int>(pts.size()), color);
        ASSERT_EQ(snapshot(a.get()), modelImage(pts, w, h, color));
        // The reference walks every pixel of a span, outside ones too.
        if (!far) {
            Image b = makeImage(w, h);
            zel::detail::filledPolygonReference(b.get(), pts.data(), static_cast<int>(pts.size()),
                                                color);
            ASSERT_EQ(snapshot(a.get()), snapshot(b.get()));
        }
    }
}

// The pixels of every row's spans, counted row by row as the fill pairs the
// sorted crossings.
i128 rowWalkPixels(const std::vector<zelPoint> &p) {
    int miny = p[0].y, maxy = p[0].y;
    for (const zelPoint &v : p) {
        miny = std::min(miny, v.y);
        maxy = std::max(maxy, v.y);
    }
    i128 total = 0;
    for (long long y = miny; y <= maxy; y++) {
        const std::vector<i128> xs = rowCrossings(p, y, maxy);
        for (size_t i = 0; i + 1 < xs.size(); i += 2)
            total += xs[i + 1] - xs[i] + 1;
    }
    return total;
}

std::vector<int> pixelsOf(zelImagePtr im) {
    std::vector<int> out;
    for (int y = 0; y < im->height; y++)
        for (int x = 0; x < im->width; x++)
            out.push_back(zelImageGetPixel(im, x, y));
    return out;
}

// Styled polygons, self-intersecting as random vertices make them, of few
// edges or many, reaching far above and below small images of both kinds,
// with and without a brush in the style, in styles of up to thousands of
// entries: the rows off the image are counted, not walked, and must leave
// the style where the per-pixel walk leaves it, with the same pixels on the
// image.
TEST(FilledPolygons, StyledRowsOffTheImageMatchTheReference) {
    std::mt19937 rng(33);
    auto uni = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    for (int iter = 0; iter < 240; iter++) {
        const bool rgba = iter % 2 != 0;
        const int w = uni(1, 12), h = uni(1, 10);
        // Now and then more edges than the fill steps on the stack.
        std::vector<zelPoint> pts(static_cast<size_t>(iter % 6 == 5 ? uni(65, 120) : uni(1, 9)));
        const int reach = uni(0, 3) == 0 ? 20 : 300;
        for (zelPoint &p : pts)
            p = {uni(-reach, reach), uni(-2 * reach, 2 * reach)};
        // Shared rows: edges joining and leaving on one row, level edges.
        if (pts.size() > 3 && uni(0, 1))
            pts[1].y = pts[3].y;
        std::vector<int> style(static_cast<size_t>(uni(0, 3) == 0 ? uni(1, 5) : uni(50, 3000)));
        for (int &c : style) {
            const int pick = uni(0, 9);
            c = pick == 0 ? zelColorTransparent
                : pick == 1 ? zelColorBrushed
                : rgba ? zelRGBA(uni(0, 255), uni(0, 255), uni(0, 255), uni(0, 255))
                       : uni(1, 4);
        }
        const int color = uni(0, 2) == 0 ? zelColorStyledBrushed : zelColorStyled;
        // Now and then a position out of range, as a caller may leave it.
        const int size = static_cast<int>(style.size());
        const int start = uni(0, 9) == 0 ? (uni(0, 1) ? -uni(1, 9) : size + uni(0, 9))
                                         : uni(0, size - 1);
        SCOPED_TRACE(std::to_string(iter) + (rgba ? " rgba " : " palette ") + std::to_string(w) +
                     "x" + std::to_string(h) + " style " + std::to_string(style.size()) +
                     " from " + std::to_string(start) + " colour " + std::to_string(color) +
                     describe(pts));
        Image brush(rgba ? zelImageCreateRGBA(3, 2) : zelImageCreate(3, 2));
        if (!rgba)
            zelImageColorAllocate(brush.get(), 9, 99, 199);
        zelImageSetPixel(brush.get(), 2, 1, rgba ? zelRGBA(200, 10, 30, 120) : 0);
        Image a(rgba ? zelImageCreateRGBA(w, h) : zelImageCreate(w, h));
        Image b(rgba ? zelImageCreateRGBA(w, h) : zelImageCreate(w, h));
        for (zelImagePtr im : {a.get(), b.get()}) {
            for (int i = 0; !rgba && i < 5; i++)
                zelImageColorAllocate(im, 50 * i, 255 - 40 * i, 13 * i);
            zelImageSetBrush(im, brush.get());
            zelImageSetStyle(im, style.data(), static_cast<int>(style.size()));
            im->styleIndex = start;
        }
        zelImageFilledPolygon(a.get(), pts.data(), static_cast<int>(pts.size()), color);
        zel::detail::filledPolygonReference(b.get(), pts.data(), static_cast<int>(pts.size()),
                                            color);
        ASSERT_EQ(a->styleIndex, b->styleIndex);
        ASSERT_EQ(pixelsOf(a.get()), pixelsOf(b.get()));
    }
}

// Polygons of every size of coordinate, their rows anywhere in the int
// range, on the image or far from it: long edges whose crossings swap places
// many times, nearly parallel ones, edges leaving from the same vertex. The
// style position after the fill is the start plus the pixels of all spans,
// counted here row by row; the style has only transparent entries, so that
// no pixel drawn on the image hides a wrong count. A position out of range
// starts again from 0 at the first pixel, and stays where it is without one.
TEST(FilledPolygons, StyledRowsAnywhereCountEveryPixel) {
    std::mt19937 rng(34);
    auto uni = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    for (int iter = 0; iter < 120; iter++) {
        const bool rgba = iter % 2 != 0;
        const int height = uni(1, 4000);
        const int placing = iter % 4;
        const long long top = placing == 0   ? INT_MIN
                              : placing == 1 ? INT_MAX - height
                              : placing == 2 ? -height / 2
                                             : uni(INT_MIN, INT_MAX - height);
        const int xReach = uni(0, 2) == 0 ? 100 : INT_MAX;
        std::vector<zelPoint> pts(static_cast<size_t>(uni(3, 12)));
        for (zelPoint &p : pts)
            p = {uni(-xReach, xReach), static_cast<int>(top + uni(0, height))};
        if (iter % 3 == 0) {
            // Two long edges a few columns apart, crossing far from the image.
            const int x = uni(INT_MIN / 2, INT_MAX / 2), d = uni(1, 5);
            pts[0] = {x, static_cast<int>(top)};
            pts[1] = {x + d, static_cast<int>(top + height)};
            pts[2] = {x - uni(0, 3), static_cast<int>(top + height)};
            pts[3] = {x + d + uni(0, 3), static_cast<int>(top)};
        }
        const int period = iter % 5 == 0 ? uni(1, 3) : uni(1, 1 << 20);
        const int start = iter % 3 == 0 ? period + uni(0, 9) : uni(0, period - 1);
        SCOPED_TRACE(std::to_string(iter) + " style " + std::to_string(period) + describe(pts));
        std::vector<int> style(static_cast<size_t>(period), zelColorTransparent);
        Image im(rgba ? zelImageCreateRGBA(7, 5) : zelImageCreate(7, 5));
        zelImageSetStyle(im.get(), style.data(), period);
        im->styleIndex = start;
        zelImageFilledPolygon(im.get(), pts.data(), static_cast<int>(pts.size()), zelColorStyled);
        const i128 pixels = rowWalkPixels(pts);
        const int from = start < period ? start : 0;
        ASSERT_EQ(im->styleIndex, pixels == 0 ? start : static_cast<int>((from + pixels) % period));
    }
}

} // namespace
