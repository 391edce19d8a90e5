// The limit of the fill and line rows: the pixel runs a shape sets, recorded
// from zel's own drawing, stored again with memset. It shows how far each
// row is from the stores it must make.
#ifndef ZEL_BENCH_SPANS_H
#define ZEL_BENCH_SPANS_H

#include "workloads.h"

#include <benchmark/benchmark.h>
#include <zel.h>

#include <cstddef>
#include <functional>
#include <vector>

namespace bench {

// One run of set pixels: row y, columns x .. x + n - 1.
struct Span {
    int y, x, n;
};

// The part of the image one shape can set: rows y0..y1, and in each row the
// columns window(y) gives (inclusive).
struct Reach {
    int y0, y1;
    std::function<void(int y, int *x0, int *x1)> window;
};
Reach boxReach(long long x0, long long y0, long long x1, long long y1);
// The box of a list of vertices, and of an ellipse outline or fill.
Reach pointsReach(const Point *points, std::size_t count);
Reach ellipseReach(const Ellipse &e);

// Draws shapes 0 .. count-1 one at a time with draw(im, i) on im, which must
// hold only index 0, and records the runs each sets, in drawing order.
std::vector<Span> recordSpans(zelImagePtr im, std::size_t count,
                              const std::function<void(zelImagePtr, std::size_t)> &draw,
                              const std::function<Reach(std::size_t)> &reach);

// The limit row: every span stored into a kDrawSize^2 buffer with memset
// (a lone pixel with one store).
void limitSpans(benchmark::State &state, const std::vector<Span> &spans);

} // namespace bench

#endif
