// Filled polygons with many crossings per row: the stepped rows of the
// fast route against the reference, pixel for pixel.
#include <gtest/gtest.h>

#include <algorithm>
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
TEST(FilledPolygons, ManyCrossingsMatchTheReference) {
    std::mt19937 rng(21);
    auto uni = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    constexpr int w = 64, h = 48;
    for (int iter = 0; iter < 400; iter++) {
        const int kind = iter % 4;
        std::vector<zelPoint> pts(static_cast<size_t>(kind == 3 ? uni(33, 48) : uni(3, 30)));
        const int margin = kind == 0 ? 0 : 20;
        for (zelPoint &p : pts)
            p = {uni(-margin, w - 1 + margin), uni(-margin, h - 1 + margin)};
        if (kind == 2) {
            const int far = (1 << 28) + uni(-3, 3);
            pts[static_cast<size_t>(uni(0, static_cast<int>(pts.size()) - 1))] = {
                uni(0, 1) ? far : -far, uni(0, h)};
        }
        SCOPED_TRACE(std::to_string(iter) + describe(pts));
        const int color = uni(1, 5);
        Image a = makeImage(w, h);
        zelImageFilledPolygon(a.get(), pts.data(), static_cast<int>(pts.size()), color);
        ASSERT_EQ(snapshot(a.get()), modelImage(pts, w, h, color));
        // The reference walks every pixel of a span, outside ones too.
        if (kind != 2) {
            Image b = makeImage(w, h);
            zel::detail::filledPolygonReference(b.get(), pts.data(), static_cast<int>(pts.size()),
                                                color);
            ASSERT_EQ(snapshot(a.get()), snapshot(b.get()));
        }
    }
}

} // namespace
