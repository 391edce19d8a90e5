// Filled polygons with many crossings per row: the stepped rows of the
// fast route against the reference, pixel for pixel.
#include <gtest/gtest.h>

#include <algorithm>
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
// truncated, for lo.y <= y < hi.y, the last row also taking the edges
// ending on it; columns between pairs of crossings are filled.
std::vector<unsigned char> modelImage(const std::vector<zelPoint> &p, int w, int h, int color) {
    std::vector<unsigned char> out(static_cast<size_t>(w) * h, 0);
    const size_t n = p.size();
    int maxy = p[0].y;
    for (const zelPoint &v : p)
        maxy = std::max(maxy, v.y);
    for (int y = 0; y < h; y++) {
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

} // namespace
