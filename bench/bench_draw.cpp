// Drawing workloads: rectangle fill, lines, filled polygons, ellipse
// outlines and flood fills, for zel, the limit and the peers.
#include "plain_check.h"
#include "spans.h"
#include "workloads.h"

#include <benchmark/benchmark.h>
#include <cairo.h>
#include <opencv2/imgproc.hpp>
#include <pixman.h>
#include <zel.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

using namespace bench;

namespace {

// Times each drawing workload in zel and its peers, always onto one image set up before the loop.
// Lines, polygons and ellipses come from shared lists, so every implementation draws the same
// shapes, and the non-zero pixels are counted after timing. Fills instead switch between two
// values, so that no iteration finds its work already done. Fill limits are a memset of the whole
// buffer; line and ellipse limits record the spans zel draws and pass them to limitSpans. The
// iteration types hold the state of rows that a plain loop runs as well.
constexpr double kPi = 3.14159265358979323846;

// A zel image with two colours besides the background, for fills that
// alternate so that every iteration changes every pixel.
zelImagePtr makeImage(int size) {
    zelImagePtr im = zelImageCreate(size, size);
    // The order matters: index 0 is the background that countZel treats as untouched, 1 and 2 are
    // the pair the fills alternate between, and 3 serves as the maze wall.
    zelImageColorAllocate(im, 255, 255, 255);
    zelImageColorAllocate(im, 0, 0, 0);
    zelImageColorAllocate(im, 255, 0, 0);
    zelImageColorAllocate(im, 0, 0, 255);
    return im;
}

// Pixels a drawing left set: the same workload should touch about the same
// pixels in every implementation, which the report shows beside the times.
void countZel(benchmark::State &state, zelImagePtr im) {
    // Runs after the timing loop, so the scan costs the benchmark nothing. A pixel drawn in many
    // iterations or by several shapes still counts once.
    std::size_t n = 0;
    for (int y = 0; y < im->height; y++)
        for (int x = 0; x < im->width; x++)
            n += im->pixels[y][x] != 0;
    state.counters["pixels"] = static_cast<double>(n);
}

// Rows start stride bytes apart, which may be more than width: with a stride of 12, pixel (1, 2)
// is byte 25. Stopping at width keeps padding bytes out of the count.
void countBytes(benchmark::State &state, const unsigned char *data, int width, int height,
                int stride) {
    std::size_t n = 0;
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++)
            n += data[static_cast<std::size_t>(y) * stride + x] != 0;
    state.counters["pixels"] = static_cast<double>(n);
}

void countCairo(benchmark::State &state, cairo_surface_t *surface) {
    // Cairo may still hold pending drawing, so it must be flushed before the pixels are read
    // directly.
    cairo_surface_flush(surface);
    countBytes(state, cairo_image_surface_get_data(surface), cairo_image_surface_get_width(surface),
               cairo_image_surface_get_height(surface), cairo_image_surface_get_stride(surface));
}

// Returns the context and hands the surface back through the pointer. The caller must release
// both, because the context only holds its own reference to the surface.
cairo_t *makeCairo(cairo_surface_t **surface, int size) {
    *surface = cairo_image_surface_create(CAIRO_FORMAT_A8, size, size);
    cairo_t *cr = cairo_create(*surface);
    // Without antialiasing a pixel is either set or left alone, as in the other implementations,
    // which keeps the pixel counts comparable.
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
    cairo_set_line_width(cr, 1.0);
    // An A8 surface stores only alpha, so the 1 is what marks a pixel and the black has no effect.
    cairo_set_source_rgba(cr, 0, 0, 0, 1);
    return cr;
}

// ---- Filled rectangle over the whole image --------------------------------

void fillRectZel(benchmark::State &state) {
    zelImagePtr im = makeImage(kFillSize);
    int c = 1;
    for (auto _ : state) {
        // Both corners belong to the rectangle, hence the - 1.
        zelImageFilledRectangle(im, 0, 0, kFillSize - 1, kFillSize - 1, c);
        // Flips between the two fill colours: 1 ^ 3 = 2 and 2 ^ 3 = 1, so c never becomes 0 or 3.
        c ^= 3;
        benchmark::ClobberMemory();
    }
    zelImageDestroy(im);
}

void fillRectMemset(benchmark::State &state) {
    std::vector<unsigned char> buf(static_cast<std::size_t>(kFillSize) * kFillSize);
    int c = 1;
    for (auto _ : state) {
        std::memset(buf.data(), c, buf.size());
        c ^= 3;
        benchmark::ClobberMemory();
    }
}

// One iteration of each row that a plain loop checks too (plain_check.h):
// the benchmark and the plain loop make exactly the same calls.
struct FillRectPixman {
    // pixman takes its bits as 32-bit words, so the one-byte pixels are stored four to a word. The
    // buffer must be declared before img, whose initializer uses its address.
    std::vector<std::uint32_t> buf =
        std::vector<std::uint32_t>(static_cast<std::size_t>(kFillSize) * kFillSize / 4);
    // The last argument is the row stride in bytes. It has to be a multiple of 4, and so does
    // kFillSize.
    pixman_image_t *img =
        pixman_image_create_bits(PIXMAN_a8, kFillSize, kFillSize, buf.data(), kFillSize);
    // Selects one of two alpha values, and alpha is all an A8 image keeps. Flipping it after each
    // call makes the next fill change every pixel.
    bool dark = true;
    FillRectPixman() = default;
    // A copy would release the same pixman image a second time.
    FillRectPixman(const FillRectPixman &) = delete;
    FillRectPixman &operator=(const FillRectPixman &) = delete;
    ~FillRectPixman() { pixman_image_unref(img); }
    void operator()() {
        // The rectangle's fields are 16 bits wide, so kFillSize may not exceed 65535.
        pixman_rectangle16_t rect = {0, 0, static_cast<std::uint16_t>(kFillSize),
                                     static_cast<std::uint16_t>(kFillSize)};
        pixman_color_t color = {0, 0, 0, static_cast<std::uint16_t>(dark ? 0xffff : 0x8000)};
        // SRC replaces the destination, so the half-strength alpha is stored as it is and not
        // blended with the previous fill.
        pixman_image_fill_rectangles(PIXMAN_OP_SRC, img, &color, 1, &rect);
        dark = !dark;
    }
};

// A plain-loop factory for an iteration type.
template <class Run> PlainRun plainRun() {
    // The shared pointer lets the returned lambda be copied although types such as FillRectPixman
    // can't be. The state is built once here, before the first call, and lives as long as some
    // copy of the lambda.
    auto run = std::make_shared<Run>();
    return [run] { (*run)(); };
}

void fillRectPixman(benchmark::State &state) {
    FillRectPixman run;
    for (auto _ : state) {
        run();
        benchmark::ClobberMemory();
    }
}
// The name is the same as the one the benchmark is registered under below, which ties the two
// measurements together.
ZEL_PLAIN_CHECK("fill_rect/pixman", plainRun<FillRectPixman>);

void fillRectOpencv(benchmark::State &state) {
    cv::Mat m(kFillSize, kFillSize, CV_8UC1, cv::Scalar(0));
    int c = 1;
    for (auto _ : state) {
        // cv::Rect takes a width and a height, so the full size is passed here where zel takes the
        // last pixel.
        cv::rectangle(m, cv::Rect(0, 0, kFillSize, kFillSize), cv::Scalar(c), cv::FILLED);
        c ^= 3;
        benchmark::ClobberMemory();
    }
}

// ---- Lines ------------------------------------------------------------------

struct LinesZel {
    zelImagePtr im = makeImage(kDrawSize);
    LinesZel() { lines(); } // generated before the clock starts
    LinesZel(const LinesZel &) = delete;
    LinesZel &operator=(const LinesZel &) = delete;
    ~LinesZel() { zelImageDestroy(im); }
    void operator()() {
        for (const Line &l : lines())
            zelImageLine(im, l.x1, l.y1, l.x2, l.y2, 1);
    }
};

// Needs neither a destructor nor deleted copies, because cv::Mat manages its own memory by
// reference count.
struct LinesOpencv {
    cv::Mat m = cv::Mat(kDrawSize, kDrawSize, CV_8UC1, cv::Scalar(0));
    LinesOpencv() { lines(); }
    void operator()() {
        for (const Line &l : lines())
            cv::line(m, {l.x1, l.y1}, {l.x2, l.y2}, cv::Scalar(1), 1, cv::LINE_8);
    }
};

struct LinesCairo {
    // Must be declared before cr: the initializer of cr fills this pointer in through makeCairo,
    // and in the reverse order the nullptr here would overwrite it.
    cairo_surface_t *surface = nullptr;
    cairo_t *cr = makeCairo(&surface, kDrawSize);
    LinesCairo() { lines(); }
    LinesCairo(const LinesCairo &) = delete;
    LinesCairo &operator=(const LinesCairo &) = delete;
    ~LinesCairo() {
        cairo_destroy(cr);
        cairo_surface_destroy(surface);
    }
    void operator()() {
        // Pixel centres, so that a one-pixel line covers whole pixels.
        for (const Line &l : lines()) {
            // Integer coordinates are pixel edges in Cairo. A vertical line at x = 3 is drawn at
            // 3.5 and covers 3 to 4, whereas at 3.0 it would straddle two columns.
            cairo_move_to(cr, l.x1 + 0.5, l.y1 + 0.5);
            cairo_line_to(cr, l.x2 + 0.5, l.y2 + 0.5);
            // Stroking also clears the path, so each line starts afresh.
            cairo_stroke(cr);
        }
        // Flushing in the iteration puts any drawing Cairo has deferred inside the measured time.
        cairo_surface_flush(surface);
    }
};

void linesZel(benchmark::State &state) {
    LinesZel run;
    for (auto _ : state) {
        run();
        benchmark::ClobberMemory();
    }
    countZel(state, run.im);
}

void linesOpencv(benchmark::State &state) {
    LinesOpencv run;
    for (auto _ : state) {
        run();
        benchmark::ClobberMemory();
    }
    // OpenCV's step is the row distance in bytes, which is the stride countBytes expects.
    countBytes(state, run.m.data, kDrawSize, kDrawSize, static_cast<int>(run.m.step));
}

void linesCairo(benchmark::State &state) {
    LinesCairo run;
    for (auto _ : state)
        run();
    countCairo(state, run.surface);
}

ZEL_PLAIN_CHECK("lines/zel", plainRun<LinesZel>);
ZEL_PLAIN_CHECK("lines/opencv", plainRun<LinesOpencv>);
ZEL_PLAIN_CHECK("lines/cairo", plainRun<LinesCairo>);

// The rows of a one-pixel line: those its slope allows around the line
// through its end points, widened by a pixel.
Reach lineReach(const Line &l) {
    // Starts from the bounding box of the end points. Sloped lines then get a narrower window for
    // each row.
    Reach r = boxReach(l.x1, l.y1, l.x2, l.y2);
    const int dx = l.x2 - l.x1, dy = l.y2 - l.y1;
    // A horizontal line already fills its box, and the division by dy below would fail.
    if (dy == 0)
        return r;
    // Columns moved per row, the inverse of the usual slope, because the window is asked for by
    // row.
    const double slope = static_cast<double>(dx) / dy;
    // A flat line covers about slope pixels in a row, half on each side. From (0, 0) to (100, 10)
    // the slope is 10 and half is 10 / 2 + 2 = 7, so row 5 has its centre at 50 and a window from
    // 43 to 57.
    const int half = static_cast<int>(std::abs(slope)) / 2 + 2;
    // Captures by value because the window is called after this function has returned.
    r.window = [l, slope, half](int y, int *x0, int *x1) {
        const int x = l.x1 + static_cast<int>(std::lround((y - l.y1) * slope));
        *x0 = x - half;
        *x1 = x + half;
    };
    return r;
}

void linesLimit(benchmark::State &state) {
    zelImagePtr im = makeImage(kDrawSize);
    // The first callback draws line i, the second says where that line can have left pixels. Both
    // index the same list, so i means the same line in each.
    const auto spans = recordSpans(
        im, lines().size(),
        [](zelImagePtr to, std::size_t i) {
            const Line &l = lines()[i];
            zelImageLine(to, l.x1, l.y1, l.x2, l.y2, 1);
        },
        [](std::size_t i) { return lineReach(lines()[i]); });
    // The spans are used after the image is gone, so they must not refer to its pixels.
    zelImageDestroy(im);
    limitSpans(state, spans);
}

// ---- Filled 12-gons ------------------------------------------------------------

void polygonsZel(benchmark::State &state) {
    zelImagePtr im = makeImage(kDrawSize);
    zelPoint pts[kPolygonSides];
    polygons(); // generated before the clock starts
    for (auto _ : state) {
        for (const Polygon &p : polygons()) {
            // Converting the points is part of the timed work, here and in the OpenCV row.
            for (int k = 0; k < kPolygonSides; k++)
                pts[k] = {p[k].x, p[k].y};
            zelImageFilledPolygon(im, pts, kPolygonSides, 1);
        }
        benchmark::ClobberMemory();
    }
    countZel(state, im);
    zelImageDestroy(im);
}

void polygonsOpencv(benchmark::State &state) {
    cv::Mat m(kDrawSize, kDrawSize, CV_8UC1, cv::Scalar(0));
    cv::Point pts[kPolygonSides];
    polygons(); // generated before the clock starts
    for (auto _ : state) {
        for (const Polygon &p : polygons()) {
            for (int k = 0; k < kPolygonSides; k++)
                pts[k] = {p[k].x, p[k].y};
            // fillPoly takes an array of contours with an array of lengths, so a single polygon is
            // passed as the address of one pointer and of one count.
            const cv::Point *list = pts;
            const int n = kPolygonSides;
            cv::fillPoly(m, &list, &n, 1, cv::Scalar(1), cv::LINE_8);
        }
        benchmark::ClobberMemory();
    }
    countBytes(state, m.data, kDrawSize, kDrawSize, static_cast<int>(m.step));
}

void polygonsCairo(benchmark::State &state) {
    cairo_surface_t *surface = nullptr;
    cairo_t *cr = makeCairo(&surface, kDrawSize);
    polygons(); // generated before the clock starts
    for (auto _ : state) {
        for (const Polygon &p : polygons()) {
            cairo_move_to(cr, p[0].x + 0.5, p[0].y + 0.5);
            for (int k = 1; k < kPolygonSides; k++)
                cairo_line_to(cr, p[k].x + 0.5, p[k].y + 0.5);
            // Joins the last vertex back to p[0]. The fill that follows also clears the path for
            // the next polygon.
            cairo_close_path(cr);
            cairo_fill(cr);
        }
        cairo_surface_flush(surface);
    }
    countCairo(state, surface);
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
}

// ---- Ellipse outlines --------------------------------------------------------------

void ellipsesZel(benchmark::State &state, const std::vector<Ellipse> &(*list)()) {
    zelImagePtr im = makeImage(kDrawSize);
    list(); // generated before the clock starts
    for (auto _ : state) {
        for (const Ellipse &e : list())
            zelImageArc(im, e.cx, e.cy, e.w, e.h, 0, 360, 1);
        benchmark::ClobberMemory();
    }
    countZel(state, im);
    zelImageDestroy(im);
}

void ellipsesOpencv(benchmark::State &state, const std::vector<Ellipse> &(*list)()) {
    cv::Mat m(kDrawSize, kDrawSize, CV_8UC1, cv::Scalar(0));
    list(); // generated before the clock starts
    for (auto _ : state) {
        // OpenCV wants half axes as integers, so an odd size loses half a pixel: w = 7 gives 3,
        // where the Cairo row uses 3.5. Small differences in the pixel counts can come from this.
        for (const Ellipse &e : list())
            cv::ellipse(m, {e.cx, e.cy}, {e.w / 2, e.h / 2}, 0, 0, 360, cv::Scalar(1), 1,
                        cv::LINE_8);
        benchmark::ClobberMemory();
    }
    countBytes(state, m.data, kDrawSize, kDrawSize, static_cast<int>(m.step));
}

void ellipsesCairo(benchmark::State &state) {
    cairo_surface_t *surface = nullptr;
    cairo_t *cr = makeCairo(&surface, kDrawSize);
    ellipses(); // generated before the clock starts
    for (auto _ : state) {
        for (const Ellipse &e : ellipses()) {
            // Path in the scaled space, stroke in pixels.
            cairo_save(cr);
            // The translation comes before the scale so that the centre is still given in pixels.
            cairo_translate(cr, e.cx + 0.5, e.cy + 0.5);
            cairo_scale(cr, e.w / 2.0, e.h / 2.0);
            cairo_arc(cr, 0, 0, 1, 0, 2 * kPi);
            // Restoring drops the scale but keeps the path. Stroked with the scale still active,
            // the one-unit pen would be stretched by e.w / 2 and e.h / 2.
            cairo_restore(cr);
            cairo_stroke(cr);
        }
        cairo_surface_flush(surface);
    }
    countCairo(state, surface);
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
}

void ellipsesLimit(benchmark::State &state, const std::vector<Ellipse> &(*list)()) {
    zelImagePtr im = makeImage(kDrawSize);
    // Drawn with the same zelImageArc arguments as the zel row, so the limit covers exactly the
    // pixels zel sets.
    const auto spans = recordSpans(
        im, list().size(),
        [list](zelImagePtr to, std::size_t i) {
            const Ellipse &e = list()[i];
            zelImageArc(to, e.cx, e.cy, e.w, e.h, 0, 360, 1);
        },
        [list](std::size_t i) { return ellipseReach(list()[i]); });
    zelImageDestroy(im);
    limitSpans(state, spans);
}

// ---- Flood fills -----------------------------------------------------------------------

constexpr int kMazeWall = 3;

zelImagePtr makeFillImage(bool maze, int size) {
    zelImagePtr im = makeImage(size);
    if (maze)
        for (int y = 0; y < size; y++)
            for (int x = 0; x < size; x++)
                if (isMazeWall(x, y, size))
                    im->pixels[y][x] = kMazeWall;
    return im;
}

void floodZel(benchmark::State &state, bool maze) {
    const int size = maze ? kMazeSize : kFillSize;
    zelImagePtr im = makeFillImage(maze, size);
    int c = 1;
    for (auto _ : state) {
        // Each fill recolours what the last one left: 0 to 1, then 1 to 2, then 2 to 1. This needs
        // (0, 0) to be a corridor pixel and c to differ from the present colour, which the flip
        // below ensures.
        zelImageFill(im, 0, 0, c);
        c ^= 3;
        benchmark::ClobberMemory();
    }
    zelImageDestroy(im);
}

void floodMemset(benchmark::State &state, bool maze) {
    const int size = maze ? kMazeSize : kFillSize;
    std::vector<unsigned char> buf(static_cast<std::size_t>(size) * size);
    int c = 1;
    for (auto _ : state) {
        // Writes the whole square even for the maze, so walls that a flood fill leaves alone are
        // counted in this limit.
        std::memset(buf.data(), c, buf.size());
        c ^= 3;
        benchmark::ClobberMemory();
    }
}

void floodOpencv(benchmark::State &state, bool maze) {
    const int size = maze ? kMazeSize : kFillSize;
    cv::Mat m(size, size, CV_8UC1, cv::Scalar(0));
    // drawMaze gets no stride, so it relies on the rows of the new Mat lying directly one after
    // another.
    if (maze)
        drawMaze(m.data, size, kMazeWall);
    int c = 1;
    for (auto _ : state) {
        // Zero tolerance up and down admits only pixels equal to the seed. The final 4 selects
        // four-way connectivity, so the fill can't slip diagonally between wall pixels.
        cv::floodFill(m, cv::Point(0, 0), cv::Scalar(c), nullptr, cv::Scalar(0), cv::Scalar(0),
                      4);
        c ^= 3;
        benchmark::ClobberMemory();
    }
}

} // namespace

// For functions that take only the state. Those with a further argument are registered through
// BENCHMARK_CAPTURE, whose middle argument is just a label.
#define ZEL_BENCH(fn, name) BENCHMARK(fn)->Name(name)->Unit(benchmark::kMillisecond)

ZEL_BENCH(fillRectZel, "fill_rect/zel");
ZEL_BENCH(fillRectMemset, "fill_rect/limit");
ZEL_BENCH(fillRectPixman, "fill_rect/pixman");
ZEL_BENCH(fillRectOpencv, "fill_rect/opencv");
ZEL_BENCH(linesZel, "lines/zel");
ZEL_BENCH(linesOpencv, "lines/opencv");
ZEL_BENCH(linesCairo, "lines/cairo");
ZEL_BENCH(polygonsZel, "polygons/zel");
ZEL_BENCH(polygonsOpencv, "polygons/opencv");
ZEL_BENCH(polygonsCairo, "polygons/cairo");
ZEL_BENCH(linesLimit, "lines/limit");
BENCHMARK_CAPTURE(ellipsesZel, small, ellipses)->Name("ellipses/zel")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ellipsesOpencv, small, ellipses)
    ->Name("ellipses/opencv")
    ->Unit(benchmark::kMillisecond);
ZEL_BENCH(ellipsesCairo, "ellipses/cairo");
BENCHMARK_CAPTURE(ellipsesLimit, small, ellipses)
    ->Name("ellipses/limit")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ellipsesZel, large, largeEllipses)
    ->Name("ellipses_large/zel")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ellipsesOpencv, large, largeEllipses)
    ->Name("ellipses_large/opencv")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ellipsesLimit, large, largeEllipses)
    ->Name("ellipses_large/limit")
    ->Unit(benchmark::kMillisecond);
// The captured flag picks the image: false floods an empty one of kFillSize, true a maze of
// kMazeSize.
BENCHMARK_CAPTURE(floodZel, whole, false)->Name("flood_whole/zel")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(floodMemset, whole, false)
    ->Name("flood_whole/limit")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(floodOpencv, whole, false)
    ->Name("flood_whole/opencv")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(floodZel, maze, true)->Name("flood_maze/zel")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(floodMemset, maze, true)->Name("flood_maze/limit")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(floodOpencv, maze, true)
    ->Name("flood_maze/opencv")
    ->Unit(benchmark::kMillisecond);
