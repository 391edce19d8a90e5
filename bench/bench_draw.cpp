// Drawing workloads: rectangle fill, lines, filled polygons, ellipse
// outlines and flood fills, for zel, the limit and the peers.
#include "workloads.h"

#include <benchmark/benchmark.h>
#include <cairo.h>
#include <opencv2/imgproc.hpp>
#include <pixman.h>
#include <zel.h>

#include <cmath>
#include <cstring>
#include <vector>

using namespace bench;

namespace {

// Times the same drawing work in zel and its peers, with memset as the limit for rectangles and
// flood fills. Each benchmark sets up its canvas and calls the shared geometry generator before
// the timed loop, then draws the whole workload once per iteration. Fills alternate between two
// values so that no pass finds its work already done. Lines, polygons and ellipses are redrawn in
// one colour over the last pass, so the pixel count taken after the loop does not depend on the
// number of iterations.
constexpr double kPi = 3.14159265358979323846;

// A zel image with two colours besides the background, for fills that
// alternate so that every iteration changes every pixel.
zelImagePtr makeImage(int size) {
    zelImagePtr im = zelImageCreate(size, size);
    zelImageColorAllocate(im, 255, 255, 255);
    zelImageColorAllocate(im, 0, 0, 0);
    zelImageColorAllocate(im, 255, 0, 0);
    zelImageColorAllocate(im, 0, 0, 255);
    return im;
}

// Pixels a drawing left set: the same workload should touch about the same
// pixels in every implementation, which the report shows beside the times.
void countZel(benchmark::State &state, zelImagePtr im) {
    // Any index but 0 counts as drawn, so this relies on the drawing colour being nonzero and on
    // the background staying 0.
    std::size_t n = 0;
    for (int y = 0; y < im->height; y++)
        for (int x = 0; x < im->width; x++)
            n += im->pixels[y][x] != 0;
    state.counters["pixels"] = static_cast<double>(n);
}

void countBytes(benchmark::State &state, const unsigned char *data, int width, int height,
                int stride) {
    std::size_t n = 0;
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++)
            n += data[static_cast<std::size_t>(y) * stride + x] != 0;
    state.counters["pixels"] = static_cast<double>(n);
}

void countCairo(benchmark::State &state, cairo_surface_t *surface) {
    // Cairo may hold back drawing, so the surface has to be flushed before its bytes are read
    // directly.
    cairo_surface_flush(surface);
    countBytes(state, cairo_image_surface_get_data(surface), cairo_image_surface_get_width(surface),
               cairo_image_surface_get_height(surface), cairo_image_surface_get_stride(surface));
}

// Returns the context and hands the surface back through the pointer. The context holds its own
// reference to the surface, so the caller must release both.
cairo_t *makeCairo(cairo_surface_t **surface, int size) {
    *surface = cairo_image_surface_create(CAIRO_FORMAT_A8, size, size);
    cairo_t *cr = cairo_create(*surface);
    // Without antialiasing a pixel is either fully covered or untouched, which keeps the nonzero
    // count comparable with the other libraries; soft edges would add partly covered pixels.
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
    cairo_set_line_width(cr, 1.0);
    // An A8 surface stores alpha alone, so the opaque alpha is what marks a pixel and the black
    // has no effect.
    cairo_set_source_rgba(cr, 0, 0, 0, 1);
    return cr;
}

// ---- Filled rectangle over the whole image --------------------------------

void fillRectZel(benchmark::State &state) {
    zelImagePtr im = makeImage(kFillSize);
    int c = 1;
    for (auto _ : state) {
        // The corners are the first and last pixel, hence kFillSize - 1, where cv::Rect below
        // takes a width and a height.
        zelImageFilledRectangle(im, 0, 0, kFillSize - 1, kFillSize - 1, c);
        // Swaps 1 and 2: 1 ^ 3 = 2 and 2 ^ 3 = 1. The value never becomes 0 or 3.
        c ^= 3;
        benchmark::ClobberMemory();
    }
    zelImageDestroy(im);
}

void fillRectMemset(benchmark::State &state) {
    std::vector<unsigned char> buf(static_cast<std::size_t>(kFillSize) * kFillSize);
    int c = 1;
    for (auto _ : state) {
        // One byte is one pixel, so this writes as many bytes as the rectangle has pixels.
        std::memset(buf.data(), c, buf.size());
        c ^= 3;
        benchmark::ClobberMemory();
    }
}

void fillRectPixman(benchmark::State &state) {
    // Pixman wants 32-bit words, so the size * size bytes are held as a quarter as many words.
    // This needs kFillSize to be a multiple of four, as does the row stride, which is given in
    // bytes.
    std::vector<std::uint32_t> buf(static_cast<std::size_t>(kFillSize) * kFillSize / 4);
    pixman_image_t *img =
        pixman_image_create_bits(PIXMAN_a8, kFillSize, kFillSize, buf.data(), kFillSize);
    // Pixman rectangles hold 16-bit sizes, so kFillSize must not exceed 65535.
    pixman_rectangle16_t rect = {0, 0, static_cast<std::uint16_t>(kFillSize),
                                 static_cast<std::uint16_t>(kFillSize)};
    bool dark = true;
    for (auto _ : state) {
        // The a8 format keeps only the alpha, cut from 16 bits to 8: 0xffff is stored as 255 and
        // 0x8000 as 128. Changing the colour channels instead would leave every pass writing the
        // same bytes.
        pixman_color_t color = {0, 0, 0, static_cast<std::uint16_t>(dark ? 0xffff : 0x8000)};
        // The SRC operator replaces the old pixels; nothing is blended with what the last pass
        // left.
        pixman_image_fill_rectangles(PIXMAN_OP_SRC, img, &color, 1, &rect);
        dark = !dark;
        benchmark::ClobberMemory();
    }
    // The image only borrows buf, which is declared earlier and so outlives it.
    pixman_image_unref(img);
}

void fillRectOpencv(benchmark::State &state) {
    cv::Mat m(kFillSize, kFillSize, CV_8UC1, cv::Scalar(0));
    int c = 1;
    for (auto _ : state) {
        cv::rectangle(m, cv::Rect(0, 0, kFillSize, kFillSize), cv::Scalar(c), cv::FILLED);
        c ^= 3;
        benchmark::ClobberMemory();
    }
}

// ---- Lines ------------------------------------------------------------------

void linesZel(benchmark::State &state) {
    zelImagePtr im = makeImage(kDrawSize);
    lines(); // generated before the clock starts
    for (auto _ : state) {
        for (const Line &l : lines())
            zelImageLine(im, l.x1, l.y1, l.x2, l.y2, 1);
        benchmark::ClobberMemory();
    }
    countZel(state, im);
    zelImageDestroy(im);
}

void linesOpencv(benchmark::State &state) {
    cv::Mat m(kDrawSize, kDrawSize, CV_8UC1, cv::Scalar(0));
    lines(); // generated before the clock starts
    for (auto _ : state) {
        for (const Line &l : lines())
            cv::line(m, {l.x1, l.y1}, {l.x2, l.y2}, cv::Scalar(1), 1, cv::LINE_8);
        benchmark::ClobberMemory();
    }
    // m.step is the distance in bytes between rows, which for this one-channel Mat is what
    // countBytes takes as its stride.
    countBytes(state, m.data, kDrawSize, kDrawSize, static_cast<int>(m.step));
}

void linesCairo(benchmark::State &state) {
    cairo_surface_t *surface = nullptr;
    cairo_t *cr = makeCairo(&surface, kDrawSize);
    lines(); // generated before the clock starts
    for (auto _ : state) {
        // Pixel centres, so that a one-pixel line covers whole pixels.
        for (const Line &l : lines()) {
            cairo_move_to(cr, l.x1 + 0.5, l.y1 + 0.5);
            cairo_line_to(cr, l.x2 + 0.5, l.y2 + 0.5);
            // Stroking also clears the path, so each line is drawn by itself, as in the zel and
            // OpenCV loops, and none is carried into the next.
            cairo_stroke(cr);
        }
        // Completes pending drawing inside the timed loop, so that deferred work is charged to the
        // pass that asked for it.
        cairo_surface_flush(surface);
    }
    countCairo(state, surface);
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
}

// ---- Filled 12-gons ------------------------------------------------------------

void polygonsZel(benchmark::State &state) {
    zelImagePtr im = makeImage(kDrawSize);
    zelPoint pts[kPolygonSides];
    polygons(); // generated before the clock starts
    for (auto _ : state) {
        for (const Polygon &p : polygons()) {
            // The workload's points are converted to the library's own type inside the timed loop.
            // The OpenCV version does the same, so both carry this small cost.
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
            // fillPoly takes an array of contours and an array of their lengths; a single polygon
            // is passed as one-element arrays by address.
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
            // Starts at 1 because the move above placed vertex 0; closing the path then adds the
            // edge from the last vertex back to it.
            for (int k = 1; k < kPolygonSides; k++)
                cairo_line_to(cr, p[k].x + 0.5, p[k].y + 0.5);
            cairo_close_path(cr);
            // Filling clears the path, so the next polygon starts from an empty one.
            cairo_fill(cr);
        }
        cairo_surface_flush(surface);
    }
    countCairo(state, surface);
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
}

// ---- Ellipse outlines --------------------------------------------------------------

void ellipsesZel(benchmark::State &state) {
    zelImagePtr im = makeImage(kDrawSize);
    ellipses(); // generated before the clock starts
    for (auto _ : state) {
        for (const Ellipse &e : ellipses())
            zelImageArc(im, e.cx, e.cy, e.w, e.h, 0, 360, 1);
        benchmark::ClobberMemory();
    }
    countZel(state, im);
    zelImageDestroy(im);
}

void ellipsesOpencv(benchmark::State &state) {
    cv::Mat m(kDrawSize, kDrawSize, CV_8UC1, cv::Scalar(0));
    ellipses(); // generated before the clock starts
    for (auto _ : state) {
        // OpenCV takes half axes in whole pixels, so the full width and height are halved and
        // rounded down: a width of 101 gives 50.
        for (const Ellipse &e : ellipses())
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
            cairo_translate(cr, e.cx + 0.5, e.cy + 0.5);
            // The unit circle becomes the ellipse: a width of 100 scales by 50, so the path
            // reaches 50 pixels either side of the centre. Width and height must not be zero,
            // since Cairo puts the context into an error state on a scale that cannot be inverted.
            cairo_scale(cr, e.w / 2.0, e.h / 2.0);
            cairo_arc(cr, 0, 0, 1, 0, 2 * kPi);
            // The path is not part of the saved state and survives this call, while the scale is
            // undone. Stroking before it would stretch the pen along with the circle.
            cairo_restore(cr);
            cairo_stroke(cr);
        }
        cairo_surface_flush(surface);
    }
    countCairo(state, surface);
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
}

// ---- Flood fills -----------------------------------------------------------------------

constexpr int kMazeWall = 3;

// Makes the canvas for a flood fill: blank, or with walls of index 3, a value the fills never use
// as they alternate between 1 and 2. The walls therefore stop every pass and stay in place.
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
        // Each pass recolours the region left by the one before: 0 to 1, then 1 to 2, then back to
        // 1. The start at (0, 0) must be open, not a wall.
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
        // Writes the whole square, so in the maze case it also covers the wall pixels that a flood
        // fill leaves alone.
        std::memset(buf.data(), c, buf.size());
        c ^= 3;
        benchmark::ClobberMemory();
    }
}

void floodOpencv(benchmark::State &state, bool maze) {
    const int size = maze ? kMazeSize : kFillSize;
    cv::Mat m(size, size, CV_8UC1, cv::Scalar(0));
    if (maze)
        drawMaze(m.data, size, kMazeWall);
    int c = 1;
    for (auto _ : state) {
        // Zero differences let the fill spread only to pixels equal to their neighbour, and
        // connectivity 4 keeps it from slipping diagonally between walls.
        cv::floodFill(m, cv::Point(0, 0), cv::Scalar(c), nullptr, cv::Scalar(0), cv::Scalar(0),
                      4);
        c ^= 3;
        benchmark::ClobberMemory();
    }
}

} // namespace

// For benchmarks that take only the state. The flood fills need a maze flag as well, so they are
// registered with BENCHMARK_CAPTURE below.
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
ZEL_BENCH(ellipsesZel, "ellipses/zel");
ZEL_BENCH(ellipsesOpencv, "ellipses/opencv");
ZEL_BENCH(ellipsesCairo, "ellipses/cairo");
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
