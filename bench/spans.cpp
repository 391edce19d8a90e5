/*
 * Turns drawn shapes into lists of pixel runs and replays those runs as bare stores for timing.
 * The reach functions bound where a shape may have drawn, so that recordSpans scans and wipes that
 * area instead of the whole image after every shape. limitSpans then needs only the recorded list,
 * not the image.
 */
#include "spans.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace bench {

// Accepts the corners in either order and clamps them to the kDrawSize square. The arguments are
// long long, so coordinates far outside the image still compare correctly before they are narrowed
// to int.
Reach boxReach(long long x0, long long y0, long long x1, long long y1) {
    const long long last = kDrawSize - 1;
    const int cx0 = static_cast<int>(std::clamp(std::min(x0, x1), 0LL, last));
    const int cx1 = static_cast<int>(std::clamp(std::max(x0, x1), 0LL, last));
    Reach r;
    r.y0 = static_cast<int>(std::clamp(std::min(y0, y1), 0LL, last));
    r.y1 = static_cast<int>(std::clamp(std::max(y0, y1), 0LL, last));
    // Clamping alone would move a box that misses the image onto its edge: x from -9 to -3 would
    // become column 0. Ending one row before the start leaves the caller's row loop nothing to
    // visit.
    if (std::max(x0, x1) < 0 || std::min(x0, x1) > last || std::max(y0, y1) < 0 ||
        std::min(y0, y1) > last)
        r.y1 = r.y0 - 1;
    // Captured by value, since the window is called after this function has returned.
    r.window = [cx0, cx1](int, int *a, int *b) {
        *a = cx0;
        *b = cx1;
    };
    return r;
}

// Needs at least one point: points[0] is read before count is looked at.
Reach pointsReach(const Point *points, std::size_t count) {
    long long x0 = points[0].x, x1 = x0, y0 = points[0].y, y1 = y0;
    for (std::size_t k = 1; k < count; k++) {
        x0 = std::min<long long>(x0, points[k].x);
        x1 = std::max<long long>(x1, points[k].x);
        y0 = std::min<long long>(y0, points[k].y);
        y1 = std::max<long long>(y1, points[k].y);
    }
    return boxReach(x0, y0, x1, y1);
}

// A pixel wider on every side than the box of full width w and height h.
Reach ellipseReach(const Ellipse &e) {
    return boxReach(e.cx - e.w / 2 - 1, e.cy - e.h / 2 - 1, e.cx + e.w / 2 + 1,
                    e.cy + e.h / 2 + 1);
}

// The image is all zero again before each draw, so a pixel covered by two shapes is recorded for
// both, as it was stored twice.
std::vector<Span> recordSpans(zelImagePtr im, std::size_t count,
                              const std::function<void(zelImagePtr, std::size_t)> &draw,
                              const std::function<Reach(std::size_t)> &reach) {
    std::vector<Span> spans;
    for (std::size_t i = 0; i < count; i++) {
        draw(im, i);
        const Reach r = reach(i);
        // Clipped once more to the image's own size, which need not be that of the reach.
        for (int y = std::max(r.y0, 0); y <= std::min(r.y1, im->height - 1); y++) {
            int x0 = 0, x1 = 0;
            r.window(y, &x0, &x1);
            x0 = std::max(x0, 0);
            x1 = std::min(x1, im->width - 1);
            unsigned char *row = im->pixels[y];
            // Splits the row at its zeros: 0 1 1 0 1 from column 0 gives the runs (start 1, length
            // 2) and (start 4, length 1).
            for (int x = x0; x <= x1;) {
                if (row[x] == 0) {
                    x++;
                    continue;
                }
                const int start = x;
                while (x <= x1 && row[x] != 0)
                    x++;
                spans.push_back({y, start, x - start});
                std::memset(row + start, 0, static_cast<std::size_t>(x - start));
            }
        }
    }
    // A reach too small would leave pixels behind and the row would store
    // fewer bytes than zel: say so rather than report a wrong limit.
    for (int y = 0; y < im->height; y++)
        for (int x = 0; x < im->width; x++)
            if (im->pixels[y][x] != 0) {
                std::fprintf(stderr, "spans: pixel %d,%d outside the reach of its shape\n", x, y);
                std::abort();
            }
    return spans;
}

void limitSpans(benchmark::State &state, const std::vector<Span> &spans) {
    std::vector<unsigned char> buf(static_cast<std::size_t>(kDrawSize) * kDrawSize);
    for (auto _ : state) {
        // A lone pixel is one store; a call to memset would cost more than
        // the store it makes.
        for (const Span &s : spans) {
            unsigned char *at = buf.data() + static_cast<std::size_t>(s.y) * kDrawSize + s.x;
            if (s.n == 1)
                *at = 1;
            else
                std::memset(at, 1, static_cast<std::size_t>(s.n));
        }
        // A barrier for the compiler: without it, stores that the next iteration overwrites could
        // be dropped.
        benchmark::ClobberMemory();
    }
    state.counters["spans"] = static_cast<double>(spans.size());
}

} // namespace bench
