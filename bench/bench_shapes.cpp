// Drawing workloads of the second kind: filled polygons of every shape,
// filled ellipses, thick lines and anti-aliased lines and polygons, for zel
// and its peers (OpenCV for the aliased fills, cairo for strokes and
// anti-aliasing).
#include "spans.h"
#include "workloads.h"

#include <benchmark/benchmark.h>
#include <cairo.h>
#include <opencv2/imgproc.hpp>
#include <zel.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

using namespace bench;

namespace {

constexpr double kPi = 3.14159265358979323846;

using Shape = std::vector<Point>;

// The polygon kinds, each a seeded list of vertex lists in 1024 x 1024.
enum class Kind { convex, star, crossing, thousand, huge, spread };

std::vector<Shape> makeShapes(Kind kind) {
    Rng rng(100 + static_cast<int>(kind));
    std::vector<Shape> out;
    auto regular = [&](int n, int cx, int cy, int r) {
        Shape s;
        for (int k = 0; k < n; k++) {
            const double a = 2 * kPi * k / n;
            s.push_back({cx + static_cast<int>(std::lround(r * std::cos(a))),
                         cy + static_cast<int>(std::lround(r * std::sin(a)))});
        }
        return s;
    };
    switch (kind) {
    case Kind::convex: // regular 12-gons, radius 10..60
        for (int i = 0; i < 10000; i++)
            out.push_back(regular(12, rng.below(kDrawSize), rng.below(kDrawSize),
                                  10 + rng.below(51)));
        break;
    case Kind::star: // the polygons workload
        for (const Polygon &p : polygons())
            out.emplace_back(p.begin(), p.end());
        break;
    case Kind::crossing: // 12 vertices anywhere in a 200 x 200 box
        for (int i = 0; i < 10000; i++) {
            const int x0 = rng.below(kDrawSize - 200), y0 = rng.below(kDrawSize - 200);
            Shape s;
            for (int k = 0; k < 12; k++)
                s.push_back({x0 + rng.below(201), y0 + rng.below(201)});
            out.push_back(s);
        }
        break;
    case Kind::thousand: // star-shaped 1,000-gons, radius 100..400
        for (int i = 0; i < 100; i++) {
            const int cx = 200 + rng.below(kDrawSize - 400), cy = 200 + rng.below(kDrawSize - 400);
            Shape s;
            for (int k = 0; k < 1000; k++) {
                const double a = 2 * kPi * k / 1000;
                const int r = 100 + rng.below(301);
                s.push_back({cx + static_cast<int>(std::lround(r * std::cos(a))),
                             cy + static_cast<int>(std::lround(r * std::sin(a)))});
            }
            out.push_back(s);
        }
        break;
    case Kind::spread: // 12 vertices anywhere within 100 of a centre anywhere
        for (int i = 0; i < 10000; i++) {
            const int cx = rng.below(kDrawSize), cy = rng.below(kDrawSize);
            Shape s;
            for (int k = 0; k < 12; k++)
                s.push_back({cx - 100 + rng.below(201), cy - 100 + rng.below(201)});
            out.push_back(s);
        }
        break;
    case Kind::huge: // 12 vertices anywhere in +-20,000 around the image
        for (int i = 0; i < 1000; i++) {
            Shape s;
            for (int k = 0; k < 12; k++)
                s.push_back({rng.below(40001) - 20000 + kDrawSize / 2,
                             rng.below(40001) - 20000 + kDrawSize / 2});
            out.push_back(s);
        }
        break;
    }
    return out;
}

const std::vector<Shape> &shapes(Kind kind) {
    static const std::vector<Shape> all[] = {makeShapes(Kind::convex), makeShapes(Kind::star),
                                             makeShapes(Kind::crossing),
                                             makeShapes(Kind::thousand), makeShapes(Kind::huge),
                                             makeShapes(Kind::spread)};
    return all[static_cast<int>(kind)];
}

// Order matters: the callers draw with colour 1 and countZel takes 0 as background, so white has
// to be allocated first and black second.
zelImagePtr makeImage() {
    zelImagePtr im = zelImageCreate(kDrawSize, kDrawSize);
    zelImageColorAllocate(im, 255, 255, 255);
    zelImageColorAllocate(im, 0, 0, 0);
    return im;
}

// A palette image of white and black, or an opaque white RGBA image; the
// anti-aliasing colour is black on both.
zelImagePtr makeImage(bool rgba) {
    if (!rgba) {
        zelImagePtr im = makeImage();
        zelImageSetAntiAliased(im, 1);
        return im;
    }
    zelImagePtr im = zelImageCreateRGBA(kDrawSize, kDrawSize);
    zelImageFilledRectangle(im, 0, 0, kDrawSize - 1, kDrawSize - 1, zelRGB(255, 255, 255));
    zelImageSetAntiAliased(im, zelRGB(0, 0, 0));
    return im;
}

void countRgba(benchmark::State &state, zelImagePtr im) {
    std::size_t n = 0;
    for (int y = 0; y < im->height; y++)
        for (int x = 0; x < im->width; x++)
            n += im->rgbaPixels[y][x] != zelRGB(255, 255, 255);
    state.counters["pixels"] = static_cast<double>(n);
}

void countArgb(benchmark::State &state, cairo_surface_t *surface) {
    cairo_surface_flush(surface);
    const unsigned char *data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    std::size_t n = 0;
    for (int y = 0; y < kDrawSize; y++)
        for (int x = 0; x < kDrawSize; x++) {
            std::uint32_t v;
            std::memcpy(&v, data + static_cast<std::size_t>(y) * stride + 4 * x, sizeof v);
            n += v != 0xFFFFFFFFu;
        }
    state.counters["pixels"] = static_cast<double>(n);
}

// Runs after the timed loop. The image isn't cleared between shapes or iterations, so the counter
// gives the area covered by all shapes together, and a pixel hit many times counts once.
void countZel(benchmark::State &state, zelImagePtr im) {
    std::size_t n = 0;
    for (int y = 0; y < im->height; y++)
        for (int x = 0; x < im->width; x++)
            n += im->pixels[y][x] != 0;
    state.counters["pixels"] = static_cast<double>(n);
}

// Rows start stride bytes apart, which may be more than the width, so the offset is y * stride +
// x. Any non-zero byte counts once: a faint edge pixel of value 1 weighs as much as one of 255.
void countBytes(benchmark::State &state, const unsigned char *data, int stride) {
    std::size_t n = 0;
    for (int y = 0; y < kDrawSize; y++)
        for (int x = 0; x < kDrawSize; x++)
            n += data[static_cast<std::size_t>(y) * stride + x] != 0;
    state.counters["pixels"] = static_cast<double>(n);
}

// The pixels a zel row drew, on either kind, and the image released.
void countAndDestroy(benchmark::State &state, zelImagePtr im) {
    if (zelImageIsRGBA(im))
        countRgba(state, im);
    else
        countZel(state, im);
    zelImageDestroy(im);
}

struct Cairo {
    cairo_surface_t *surface;
    cairo_t *cr;
    cairo_format_t format;
    // A8, or ARGB32 painted opaque white first (as zel's RGBA rows start).
    explicit Cairo(bool antialias, cairo_format_t format = CAIRO_FORMAT_A8) : format(format) {
        surface = cairo_image_surface_create(format, kDrawSize, kDrawSize);
        cr = cairo_create(surface);
        if (format == CAIRO_FORMAT_ARGB32) {
            cairo_set_source_rgba(cr, 1, 1, 1, 1);
            cairo_paint(cr);
        }
        cairo_set_antialias(cr, antialias ? CAIRO_ANTIALIAS_DEFAULT : CAIRO_ANTIALIAS_NONE);
        cairo_set_source_rgba(cr, 0, 0, 0, 1);
    }
    ~Cairo() {
        cairo_surface_flush(surface);
        cairo_destroy(cr);
        cairo_surface_destroy(surface);
    }
    void count(benchmark::State &state) {
        cairo_surface_flush(surface);
        if (format == CAIRO_FORMAT_ARGB32) {
            countArgb(state, surface);
            return;
        }
        countBytes(state, cairo_image_surface_get_data(surface),
                   cairo_image_surface_get_stride(surface));
    }
};

// ---- Filled polygons ------------------------------------------------------------

void polyZel(benchmark::State &state, Kind kind, int color, bool rgba = false) {
    zelImagePtr im = makeImage(rgba);
    std::vector<zelPoint> pts;
    const auto &all = shapes(kind);
    for (auto _ : state) {
        for (const Shape &s : all) {
            pts.clear();
            for (const Point &p : s)
                pts.push_back({p.x, p.y});
            zelImageFilledPolygon(im, pts.data(), static_cast<int>(pts.size()), color);
        }
        benchmark::ClobberMemory();
    }
    countAndDestroy(state, im);
}

void polyOpencv(benchmark::State &state, Kind kind) {
    cv::Mat m(kDrawSize, kDrawSize, CV_8UC1, cv::Scalar(0));
    std::vector<cv::Point> pts;
    const auto &all = shapes(kind);
    for (auto _ : state) {
        for (const Shape &s : all) {
            pts.clear();
            for (const Point &p : s)
                pts.push_back({p.x, p.y});
            const cv::Point *list = pts.data();
            const int n = static_cast<int>(pts.size());
            cv::fillPoly(m, &list, &n, 1, cv::Scalar(1), cv::LINE_8);
        }
        benchmark::ClobberMemory();
    }
    countBytes(state, m.data, static_cast<int>(m.step));
}

// Even-odd paths, on A8 or on ARGB32 against zel's RGBA images.
void polyCairo(benchmark::State &state, Kind kind, bool antialias,
               cairo_format_t format = CAIRO_FORMAT_A8) {
    Cairo c(antialias, format);
    cairo_set_fill_rule(c.cr, CAIRO_FILL_RULE_EVEN_ODD);
    const auto &all = shapes(kind);
    for (auto _ : state) {
        for (const Shape &s : all) {
            cairo_move_to(c.cr, s[0].x + 0.5, s[0].y + 0.5);
            for (const Point &p : s)
                cairo_line_to(c.cr, p.x + 0.5, p.y + 0.5);
            cairo_close_path(c.cr);
            cairo_fill(c.cr);
        }
        cairo_surface_flush(c.surface);
    }
    c.count(state);
}

// ---- Filled ellipses ----------------------------------------------------------------

void filledEllipsesZel(benchmark::State &state) {
    zelImagePtr im = makeImage();
    for (auto _ : state) {
        for (const Ellipse &e : ellipses())
            zelImageFilledEllipse(im, e.cx, e.cy, e.w, e.h, 1);
        benchmark::ClobberMemory();
    }
    countZel(state, im);
    zelImageDestroy(im);
}

void filledEllipsesOpencv(benchmark::State &state) {
    cv::Mat m(kDrawSize, kDrawSize, CV_8UC1, cv::Scalar(0));
    for (auto _ : state) {
        // OpenCV wants half axes where zel is given the full width and height: a width of 40
        // becomes a half axis of 20.
        for (const Ellipse &e : ellipses())
            cv::ellipse(m, {e.cx, e.cy}, {e.w / 2, e.h / 2}, 0, 0, 360, cv::Scalar(1), cv::FILLED,
                        cv::LINE_8);
        benchmark::ClobberMemory();
    }
    countBytes(state, m.data, static_cast<int>(m.step));
}

// ---- Thick and anti-aliased lines ------------------------------------------------

constexpr int kStrokeCount = 10000;

void strokesZel(benchmark::State &state, int width, int color, bool rgba = false) {
    zelImagePtr im = makeImage(rgba);
    zelImageSetThickness(im, width);
    const auto &all = lines();
    for (auto _ : state) {
        for (int i = 0; i < kStrokeCount; i++)
            zelImageLine(im, all[i].x1, all[i].y1, all[i].x2, all[i].y2, color);
        benchmark::ClobberMemory();
    }
    countAndDestroy(state, im);
}

void strokesCairo(benchmark::State &state, int width, bool antialias,
                  cairo_format_t format = CAIRO_FORMAT_A8) {
    Cairo c(antialias, format);
    cairo_set_line_width(c.cr, width);
    cairo_set_line_cap(c.cr, CAIRO_LINE_CAP_SQUARE);
    const auto &all = lines();
    for (auto _ : state) {
        for (int i = 0; i < kStrokeCount; i++) {
            cairo_move_to(c.cr, all[i].x1 + 0.5, all[i].y1 + 0.5);
            cairo_line_to(c.cr, all[i].x2 + 0.5, all[i].y2 + 0.5);
            cairo_stroke(c.cr);
        }
        cairo_surface_flush(c.surface);
    }
    c.count(state);
}

// ---- Limits: the same spans stored with memset ------------------------------------

// The spans zel draws for shapes 0 .. count-1, on a palette image of the
// given thickness, stored again with memset.
void spansLimit(benchmark::State &state, std::size_t count,
                const std::function<void(zelImagePtr, std::size_t)> &draw,
                const std::function<Reach(std::size_t)> &reach, int thickness = 1) {
    zelImagePtr im = makeImage();
    zelImageSetThickness(im, thickness);
    const auto spans = recordSpans(im, count, draw, reach);
    zelImageDestroy(im);
    limitSpans(state, spans);
}

void polyLimit(benchmark::State &state, Kind kind) {
    const auto &all = shapes(kind);
    spansLimit(
        state, all.size(),
        [&all](zelImagePtr to, std::size_t i) {
            std::vector<zelPoint> pts;
            for (const Point &p : all[i])
                pts.push_back({p.x, p.y});
            zelImageFilledPolygon(to, pts.data(), static_cast<int>(pts.size()), 1);
        },
        [&all](std::size_t i) { return pointsReach(all[i].data(), all[i].size()); });
}

void filledEllipsesLimit(benchmark::State &state) {
    spansLimit(
        state, ellipses().size(),
        [](zelImagePtr to, std::size_t i) {
            const Ellipse &e = ellipses()[i];
            zelImageFilledEllipse(to, e.cx, e.cy, e.w, e.h, 1);
        },
        [](std::size_t i) { return ellipseReach(ellipses()[i]); });
}

// A thick line reaches, in each row, the run its slope gives plus the
// width it is thick across, measured along the row.
Reach strokeReach(const Line &l, int width) {
    const int dx = l.x2 - l.x1, dy = l.y2 - l.y1;
    Reach r = boxReach(std::min(l.x1, l.x2) - width - 2, std::min(l.y1, l.y2) - width - 2,
                       std::max(l.x1, l.x2) + width + 2, std::max(l.y1, l.y2) + width + 2);
    if (dy == 0)
        return r;
    const double slope = static_cast<double>(dx) / dy;
    const double across = width * std::hypot(dx, dy) / std::abs(dy);
    const int half = static_cast<int>(std::abs(slope) / 2 + across) + width + 2;
    r.window = [l, slope, half](int y, int *x0, int *x1) {
        const int x = l.x1 + static_cast<int>(std::lround((y - l.y1) * slope));
        *x0 = x - half;
        *x1 = x + half;
    };
    return r;
}

void strokesLimit(benchmark::State &state, int width) {
    const auto &all = lines();
    spansLimit(
        state, kStrokeCount,
        [&all](zelImagePtr to, std::size_t i) {
            zelImageLine(to, all[i].x1, all[i].y1, all[i].x2, all[i].y2, 1);
        },
        [&all, width](std::size_t i) { return strokeReach(all[i], width); }, width);
}

} // namespace

// After the name come the function, a tag that BENCHMARK_CAPTURE requires, and the function's own
// arguments, whose number varies. Name replaces the default name, so the tag doesn't appear in the
// output.
#define ZEL_SHAPES(name, ...)                                                               \
    BENCHMARK_CAPTURE(__VA_ARGS__)->Name(name)->Unit(benchmark::kMillisecond)

ZEL_SHAPES("poly_convex/zel", polyZel, c, Kind::convex, 1);
ZEL_SHAPES("poly_convex/opencv", polyOpencv, c, Kind::convex);
ZEL_SHAPES("poly_star/zel", polyZel, s, Kind::star, 1);
ZEL_SHAPES("poly_star/opencv", polyOpencv, s, Kind::star);
ZEL_SHAPES("poly_crossing/zel", polyZel, x, Kind::crossing, 1);
ZEL_SHAPES("poly_crossing/opencv", polyOpencv, x, Kind::crossing);
ZEL_SHAPES("poly_1000/zel", polyZel, t, Kind::thousand, 1);
ZEL_SHAPES("poly_1000/opencv", polyOpencv, t, Kind::thousand);
ZEL_SHAPES("poly_huge/zel", polyZel, h, Kind::huge, 1);
ZEL_SHAPES("poly_huge/opencv", polyOpencv, h, Kind::huge);
ZEL_SHAPES("poly_spread/zel", polyZel, p, Kind::spread, 1);
ZEL_SHAPES("poly_spread/opencv", polyOpencv, p, Kind::spread);
ZEL_SHAPES("poly_convex/limit", polyLimit, c, Kind::convex);
ZEL_SHAPES("poly_star/limit", polyLimit, s, Kind::star);
ZEL_SHAPES("polygons/limit", polyLimit, s, Kind::star); // the same 12-gons
ZEL_SHAPES("poly_crossing/limit", polyLimit, x, Kind::crossing);
ZEL_SHAPES("poly_1000/limit", polyLimit, t, Kind::thousand);
ZEL_SHAPES("poly_huge/limit", polyLimit, h, Kind::huge);
ZEL_SHAPES("poly_spread/limit", polyLimit, p, Kind::spread);
BENCHMARK(filledEllipsesLimit)->Name("filled_ellipses/limit")->Unit(benchmark::kMillisecond);
ZEL_SHAPES("thick3/limit", strokesLimit, t3, 3);
ZEL_SHAPES("thick9/limit", strokesLimit, t9, 9);
BENCHMARK(filledEllipsesZel)->Name("filled_ellipses/zel")->Unit(benchmark::kMillisecond);
BENCHMARK(filledEllipsesOpencv)->Name("filled_ellipses/opencv")->Unit(benchmark::kMillisecond);
ZEL_SHAPES("thick3/zel", strokesZel, t3, 3, 1);
ZEL_SHAPES("thick3/cairo", strokesCairo, t3, 3, false);
ZEL_SHAPES("thick9/zel", strokesZel, t9, 9, 1);
ZEL_SHAPES("thick9/cairo", strokesCairo, t9, 9, false);
ZEL_SHAPES("aa_lines/zel", strokesZel, a, 1, zelColorAntiAliased);
ZEL_SHAPES("aa_lines/cairo", strokesCairo, a, 1, true);
ZEL_SHAPES("aa_polygons/zel", polyZel, a, Kind::star, zelColorAntiAliased);
ZEL_SHAPES("aa_polygons/cairo", polyCairo, a, Kind::star, true);
ZEL_SHAPES("aa_lines_rgba/zel", strokesZel, r, 1, zelColorAntiAliased, true);
ZEL_SHAPES("aa_lines_rgba/cairo", strokesCairo, r, 1, true, CAIRO_FORMAT_ARGB32);
ZEL_SHAPES("aa_polygons_rgba/zel", polyZel, r, Kind::star, zelColorAntiAliased, true);
ZEL_SHAPES("aa_polygons_rgba/cairo", polyCairo, r, Kind::star, true, CAIRO_FORMAT_ARGB32);
