// Anti-aliased coverage: a scan of 16 heights per pixel row, each measured
// exactly across, blended into the palette.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>
#include <numbers>

#include "zel.h"
#include "core/detail.h"
#include "core/palette_blend.h"
#include "core/rgba.h"
#include "draw/antialias.h"
#include "draw/antialias_writers.h"
#include "draw/draw.h"
#include "draw/span.h"
#include "draw/thick.h"

namespace zel::detail {
namespace {

constexpr int heights = 16;
constexpr double pi = std::numbers::pi;

double signedArea(const Contour &c) {
    double a = 0;
    for (size_t i = 0, j = c.size() - 1; i < c.size(); j = i++)
        a += (c[j].x - c[i].x) * (c[j].y + c[i].y);
    return a / 2;
}

// Points per full turn of an ellipse whose larger half size is r: the chords
// stray at most about a hundredth of a pixel from the curve.
int turnPoints(double r) {
    const double n = std::ceil(pi * std::sqrt(50 * std::max(r, 1.0)));
    return static_cast<int>(std::clamp(n, 16.0, 4096.0));
}

struct Edge {
    double x0, y0, x1, y1; // y0 < y1
    double slope;          // dx / dy
    int winding;
};

struct Crossing {
    double x;
    int winding;
};

// ---- Exact area -------------------------------------------------------------------
// For outlines whose edges never cross: each edge adds, row by row, the
// signed area it closes off to its right into the cells of the row, and a
// running sum along the row gives every pixel's covered area exactly.

// Adds the part of an edge within one row, from (xa, ya) to (xb, yb) with
// ya < yb inside the row's height of 1, x in 0..width (the pixel x spans
// x..x+1 here), into cells; dir is the edge's winding. lo and hi take in
// the cells it touches.
inline void addCells(float *cells, double xa, double xb, double d, int *lo, int *hi) {
    double x0 = xa, x1 = xb;
    if (x0 > x1)
        std::swap(x0, x1);
    const int i0 = static_cast<int>(x0);
    const int i1 = static_cast<int>(std::ceil(x1));
    *lo = std::min(*lo, i0);
    *hi = std::max(*hi, std::max(i1, i0 + 1));
    if (i1 <= i0 + 1) {
        // Within one column: the area right of the edge's middle.
        const double mid = 0.5 * (xa + xb) - i0;
        cells[i0] += static_cast<float>(d * (1 - mid));
        cells[i0 + 1] += static_cast<float>(d * mid);
        return;
    }
    const double s = 1 / (x1 - x0);
    const double f0 = x0 - i0;
    const double a0 = 0.5 * s * (1 - f0) * (1 - f0);
    const double f1 = x1 - i1 + 1;
    const double am = 0.5 * s * f1 * f1;
    cells[i0] += static_cast<float>(d * a0);
    if (i1 == i0 + 2) {
        cells[i0 + 1] += static_cast<float>(d * (1 - a0 - am));
    } else {
        const double a1 = s * (1.5 - f0);
        cells[i0 + 1] += static_cast<float>(d * (a1 - a0));
        for (int i = i0 + 2; i < i1 - 1; i++)
            cells[i] += static_cast<float>(d * s);
        const double a2 = a1 + (i1 - i0 - 3) * s;
        cells[i1 - 1] += static_cast<float>(d * (1 - a2 - am));
    }
    cells[i1] += static_cast<float>(d * am);
}

// addCells as the fast fill does it, with the same sums: ceil without the
// library call, and the parts within one or two columns, most of those of
// a steep edge, without a branch on which (a cell never holds -0, so the
// third cell's + 0 of the one-column part leaves it as it is).
inline void addCellsFast(float *cells, double xa, double xb, double d, int *lo, int *hi) {
    const double x0 = std::min(xa, xb), x1 = std::max(xa, xb);
    const int i0 = static_cast<int>(x0);
    const int t1 = static_cast<int>(x1);
    const int i1 = t1 + (static_cast<double>(t1) < x1 ? 1 : 0);
    *lo = std::min(*lo, i0);
    *hi = std::max(*hi, std::max(i1, i0 + 1));
    const double f0 = x0 - i0;
    const double f1 = x1 - i1 + 1;
    if (i1 <= i0 + 1) {
        const double mid = 0.5 * (xa + xb) - i0;
        cells[i0] += static_cast<float>(d * (1 - mid));
        cells[i0 + 1] += static_cast<float>(d * mid);
        return;
    }
    if (i1 == i0 + 2) {
        const double s = 1 / (x1 - x0);
        const double a0 = 0.5 * s * (1 - f0) * (1 - f0);
        const double am = 0.5 * s * f1 * f1;
        cells[i0] += static_cast<float>(d * a0);
        cells[i0 + 1] += static_cast<float>(d * (1 - a0 - am));
        cells[i0 + 2] += static_cast<float>(d * am);
        return;
    }
    const double s = 1 / (x1 - x0);
    const double a0 = 0.5 * s * (1 - f0) * (1 - f0);
    const double am = 0.5 * s * f1 * f1;
    cells[i0] += static_cast<float>(d * a0);
    const double a1 = s * (1.5 - f0);
    cells[i0 + 1] += static_cast<float>(d * (a1 - a0));
    const auto step = static_cast<float>(d * s);
    for (int i = i0 + 2; i < i1 - 1; i++)
        cells[i] += step;
    const double a2 = a1 + (i1 - i0 - 3) * s;
    cells[i1 - 1] += static_cast<float>(d * (1 - a2 - am));
    cells[i1] += static_cast<float>(d * am);
}

// One piece of a row part (x0 <= x1 or not) within the row's height:
// nothing right of the columns, clamped to them otherwise.
template <bool Reference>
inline void addPiece(float *cells, double w, double x0, double y0, double x1, double y1, int dir,
                     int *lo, int *hi) {
    if (y1 <= y0)
        return;
    if (x0 >= w && x1 >= w)
        return;
    x0 = std::clamp(x0, 0.0, w);
    x1 = std::clamp(x1, 0.0, w);
    if constexpr (Reference)
        addCells(cells, x0, x1, (y1 - y0) * dir, lo, hi);
    else
        addCellsFast(cells, x0, x1, (y1 - y0) * dir, lo, hi);
}

// A row part that leaves the columns: split at x = 0 and x = width where
// it crosses them. Kept out of the row loop.
template <bool Reference>
[[gnu::noinline]] void addCutRowPart(float *cells, double w, double xa, double ya, double xb,
                                     double yb, int dir, int *lo, int *hi) {
    double cuts[2];
    int n = 0;
    for (const double edge : {0.0, w})
        if ((xa - edge) * (xb - edge) < 0)
            cuts[n++] = ya + (edge - xa) * (yb - ya) / (xb - xa);
    if (n == 2 && cuts[0] > cuts[1])
        std::swap(cuts[0], cuts[1]);
    double px = xa, py = ya;
    for (int i = 0; i < n; i++) {
        const double cx = xa + (cuts[i] - ya) * (xb - xa) / (yb - ya);
        addPiece<Reference>(cells, w, px, py, cx, cuts[i], dir, lo, hi);
        px = cx;
        py = cuts[i];
    }
    addPiece<Reference>(cells, w, px, py, xb, yb, dir, lo, hi);
}

// The part of an edge within a row, cut where it leaves the columns
// 0..width: left of them it acts as a vertical edge at 0, right of them it
// changes no pixel.
// Inlined into the row loop: a call per edge and row costs more than the
// part.
template <bool Reference>
[[gnu::always_inline]] inline void addRowPart(float *cells, int width, double xa, double ya,
                                              double xb, double yb, int dir, int *lo, int *hi) {
    const auto w = static_cast<double>(width);
    // Within the columns, the usual case, there is nothing to cut.
    if (std::min(xa, xb) >= 0 && std::max(xa, xb) <= w) [[likely]]
        addPiece<Reference>(cells, w, xa, ya, xb, yb, dir, lo, hi);
    else
        addCutRowPart<Reference>(cells, w, xa, ya, xb, yb, dir, lo, hi);
}

// The last of the cells x..end that hold zero before the first that does
// not, or end; cells[x] holds zero. Four at a time where SSE2 is there.
inline int zeroRunEnd(const float *cells, int x, int end) {
    int i = x + 1;
#if defined(__SSE2__)
    const __m128 zero = _mm_setzero_ps();
    for (; i + 3 <= end; i += 4) {
        const int nonzero = _mm_movemask_ps(_mm_cmpneq_ps(_mm_loadu_ps(cells + i), zero));
        if (nonzero != 0)
            return i + __builtin_ctz(static_cast<unsigned>(nonzero)) - 1;
    }
#endif
    for (; i <= end; i++)
        if (cells[i] != 0)
            return i - 1;
    return end;
}

// The pixel rows an outline's edges reach, edges sorted by their tops.
struct Edges {
    std::vector<Edge> edges;
    i64 firstRow, lastRow;
};

// Rows are walked left to right from the first cell an edge touched: each
// cell adds into the running sum, which gives the pixel's covered area.
// walkRow finds the runs of cells no edge touched, where the sum holds,
// and hands each over at once; walkRowReference, the reference, hands over
// every pixel up to the right edge. Both leave the cells zero.
template <class Writer>
void walkRowReference(float *cells, int lo, int hi, int width, bool evenOdd, Writer &w) {
    float sum = 0;
    int x = lo;
    for (; x < width; x++) {
        sum += cells[x];
        cells[x] = 0;
        w.pixel(x, coverOf(sum, evenOdd));
    }
    for (; x <= hi; x++)
        cells[x] = 0;
}

template <class Writer>
void walkRow(float *cells, int lo, int hi, int width, bool evenOdd, Writer &w) {
    float sum = 0;
    const int visible = width - 1;
    int x = lo;
    // Cells no edge touched hold the sum, and so the coverage: the inside
    // of a shape is one run, and so is the rest of the row beyond the last
    // cell touched.
    auto run = [&](int stop) {
        w.run(x, stop, coverOf(sum, evenOdd));
        x = stop + 1;
    };
    const int end = std::min(hi, visible);
    while (x <= end) {
        if (cells[x] != 0) {
            sum += cells[x];
            cells[x] = 0;
            w.pixel(x++, coverOf(sum, evenOdd));
            continue;
        }
        run(zeroRunEnd(cells, x, end));
    }
    if (x <= visible)
        run(visible);
    // Cells past the right edge change no pixel.
    for (; x <= hi; x++)
        cells[x] = 0;
}

// The exact area of outlines whose edges do not cross.
template <bool Reference, class Writer>
void exactFill(int width, const Edges &g, bool evenOdd, Writer &w) {
    const std::vector<Edge> &edges = g.edges;
    // The fast fill takes turns between two rows of cells, so that a row's
    // sums do not wait on the stores that cleared the cells of the row
    // before (the same cells, mostly).
    const size_t stride = static_cast<size_t>(width) + 3;
    std::vector<float> buffer(Reference ? stride : 2 * stride, 0.0f);
    std::vector<size_t> active;
    active.reserve(edges.size());
    size_t next = 0;
    for (i64 row = g.firstRow; row <= g.lastRow; row++) {
        float *cells = buffer.data() + (Reference ? 0 : static_cast<size_t>(row & 1) * stride);
        // Row row spans y from row - 1/2 to row + 1/2.
        const double top = static_cast<double>(row) - 0.5, bottom = top + 1;
        while (next < edges.size() && edges[next].y0 < bottom)
            active.push_back(next++);
        int lo = width + 2, hi = -1;
        for (size_t i = 0; i < active.size();) {
            const Edge &e = edges[active[i]];
            if (e.y1 <= top) {
                active[i] = active.back();
                active.pop_back();
                continue;
            }
            i++;
            const double ya = std::max(e.y0, top), yb = std::min(e.y1, bottom);
            if (yb <= ya)
                continue;
            const double xa = e.x0 + (ya - e.y0) * e.slope + 0.5;
            const double xb = e.x0 + (yb - e.y0) * e.slope + 0.5;
            addRowPart<Reference>(cells, width, xa, ya - top, xb, yb - top, e.winding, &lo,
                                  &hi);
        }
        if (hi < lo)
            continue;
        // The pixels of the next row are most likely where this row's
        // start: fetched while this row is walked.
        if (row + 2 <= g.lastRow)
            w.prefetch(row + 2, std::min(lo, width - 1));
        w.row(row);
        if constexpr (Reference)
            walkRowReference(cells, lo, hi, width, evenOdd, w);
        else
            walkRow(cells, lo, hi, width, evenOdd, w);
    }
}

// Any outline: each row measured exactly across at 16 heights.
template <class Writer>
void scanFill(int width, const Edges &g, FillRule rule, Writer &w) {
    const std::vector<Edge> &edges = g.edges;
    // Partial coverage per pixel, and the starts and ends of whole runs.
    std::vector<float> part(static_cast<size_t>(width) + 1, 0.0f);
    std::vector<float> run(static_cast<size_t>(width) + 1, 0.0f);
    std::vector<size_t> active;
    std::vector<Crossing> xs;
    size_t next = 0;
    const float share = 1.0f / heights;
    for (i64 row = g.firstRow; row <= g.lastRow; row++) {
        int lo = width, hi = -1;
        for (int k = 0; k < heights; k++) {
            const double y = static_cast<double>(row) - 0.5 + (k + 0.5) / heights;
            while (next < edges.size() && edges[next].y0 <= y)
                active.push_back(next++);
            xs.clear();
            for (size_t i = 0; i < active.size();) {
                const Edge &e = edges[active[i]];
                if (e.y1 <= y) {
                    active[i] = active.back();
                    active.pop_back();
                    continue;
                }
                xs.push_back({e.x0 + (y - e.y0) * e.slope, e.winding});
                i++;
            }
            std::sort(xs.data(), xs.data() + xs.size(),
                      [](const Crossing &a, const Crossing &b) { return a.x < b.x; });
            int wind = 0;
            for (size_t i = 0; i + 1 < xs.size(); i++) {
                wind += rule == FillRule::evenOdd ? 1 : xs[i].winding;
                const bool inside = rule == FillRule::evenOdd ? (wind & 1) != 0 : wind != 0;
                if (!inside)
                    continue;
                // From pixel edges: pixel x spans x .. x + 1 here.
                const double ua = std::clamp(xs[i].x + 0.5, 0.0, static_cast<double>(width));
                const double ub = std::clamp(xs[i + 1].x + 0.5, 0.0, static_cast<double>(width));
                if (ub <= ua)
                    continue;
                const int ia = static_cast<int>(ua);
                const int ib = static_cast<int>(ub);
                lo = std::min(lo, ia);
                hi = std::max(hi, std::min(ib, width - 1));
                if (ia == ib) {
                    part[ia] += static_cast<float>(ub - ua) * share;
                    continue;
                }
                part[ia] += static_cast<float>(ia + 1 - ua) * share;
                run[ia + 1] += share;
                run[ib] -= share;
                part[ib] += static_cast<float>(ub - ib) * share;
            }
        }
        if (hi < lo)
            continue;
        w.row(row);
        float whole = 0;
        for (int x = lo; x <= hi; x++) {
            whole += run[x];
            const float cover = whole + part[x];
            run[x] = 0;
            part[x] = 0;
            w.pixel(x, cover);
        }
        run[hi + 1] = 0;
        part[hi + 1] = 0;
    }
}

// The outline's edges and the rows of the image they reach; false when
// they reach none.
bool edgesOf(const Outline &outline, int height, Edges *g) {
    std::vector<Edge> &edges = g->edges;
    size_t points = 0;
    for (const Contour &c : outline.contours)
        points += c.size();
    edges.reserve(points);
    double top = INFINITY, bottom = -INFINITY;
    for (const Contour &c : outline.contours) {
        for (size_t i = 0, j = c.size() - 1; i < c.size(); j = i++) {
            RealPoint a = c[j], b = c[i];
            if (a.y == b.y || !std::isfinite(a.x + a.y + b.x + b.y))
                continue;
            int winding = 1;
            if (a.y > b.y) {
                std::swap(a, b);
                winding = -1;
            }
            edges.push_back({a.x, a.y, b.x, b.y, (b.x - a.x) / (b.y - a.y), winding});
            top = std::min(top, a.y);
            bottom = std::max(bottom, b.y);
        }
    }
    if (edges.empty())
        return false;
    // Pixel rows whose square meets top..bottom, within the image.
    const double firstRow = std::max(std::floor(top + 0.5), 0.0);
    const double lastRow = std::min(std::ceil(bottom + 0.5) - 1, height - 1.0);
    if (firstRow > lastRow)
        return false;
    std::sort(edges.data(), edges.data() + edges.size(),
              [](const Edge &a, const Edge &b) { return a.y0 < b.y0; });
    g->firstRow = static_cast<i64>(firstRow);
    g->lastRow = static_cast<i64>(lastRow);
    return true;
}

template <class Writer>
void coverOutline(int width, const Outline &outline, const Edges &g, bool reference,
                  Writer &w) {
    if (outline.simple && reference)
        exactFill<true>(width, g, outline.rule == FillRule::evenOdd, w);
    else if (outline.simple)
        exactFill<false>(width, g, outline.rule == FillRule::evenOdd, w);
    else
        scanFill(width, g, outline.rule, w);
}

} // namespace

// ---- Outlines ----------------------------------------------------------------

void Outline::add(Contour c) {
    if (c.size() < 3)
        return;
    if (rule == FillRule::nonZero && signedArea(c) < 0)
        std::reverse(c.data(), c.data() + c.size());
    contours.push_back(std::move(c));
}

void Outline::segment(double x1, double y1, double x2, double y2, double t, bool squareEnds) {
    const double dx = x2 - x1, dy = y2 - y1;
    const double len = std::hypot(dx, dy);
    double ux = 1, uy = 0;
    if (len > 0) {
        ux = dx / len;
        uy = dy / len;
    } else if (!squareEnds) {
        return;
    }
    const double h = t / 2;
    const double nx = -uy * h, ny = ux * h;
    const double ex = squareEnds ? ux * h : 0, ey = squareEnds ? uy * h : 0;
    add({{x1 - ex + nx, y1 - ey + ny},
         {x2 + ex + nx, y2 + ey + ny},
         {x2 + ex - nx, y2 + ey - ny},
         {x1 - ex - nx, y1 - ey - ny}});
}

void Outline::disc(double cx, double cy, double r) {
    if (r <= 0)
        return;
    Contour c;
    arcPoints(c, cx, cy, r, r, 0, 360);
    c.pop_back();
    add(std::move(c));
}

void Outline::arcPoints(Contour &c, double cx, double cy, double a, double b, double s,
                        double e) {
    const int perTurn = turnPoints(std::max(std::fabs(a), std::fabs(b)));
    const int n = std::max(1, static_cast<int>(std::ceil((e - s) / 360 * perTurn)));
    c.reserve(c.size() + static_cast<size_t>(n) + 1);
    for (int i = 0; i <= n; i++) {
        const double deg = s + (e - s) * i / n;
        const double rad = deg * pi / 180;
        c.push_back({cx + a * std::cos(rad), cy + b * std::sin(rad)});
    }
}

// ---- Coverage -----------------------------------------------------------------

void antiAliasFill(zelImagePtr im, const Outline &outline, bool reference) {
    const int color = im->antiAliasColor;
    if (im->width <= 0 || im->height <= 0)
        return;
    // On an RGBA image every colour but -1 (none) is a colour.
    if (im->isRGBA ? color == -1 : (color < 0 || color >= zelPaletteSize))
        return;
    Edges g;
    if (!edgesOf(outline, im->height, &g))
        return;
    if (im->isRGBA) {
        if (reference) {
            RgbaCoverage<true> w(im, toPixel(color));
            coverOutline(im->width, outline, g, true, w);
        } else {
            RgbaCoverage<false> w(im, toPixel(color));
            coverOutline(im->width, outline, g, false, w);
        }
        return;
    }
    ImageBlendState *state = imageBlendState(im);
    if (state == nullptr)
        throw std::bad_alloc();
    PaletteCoverage w(im, color, &state->shapes);
    coverOutline(im->width, outline, g, reference, w);
}

// ---- Shapes -----------------------------------------------------------------------

namespace {

double width(const zelImage *im) { return thicknessOf(im); }

// The turn of a, b, c: 1 counter-clockwise on the page's axes, -1
// clockwise, 0 in line; T holds the products exactly.
template <class T>
int orient(zelPoint a, zelPoint b, zelPoint c) {
    const T v = T{i64{b.x} - a.x} * (i64{c.y} - a.y) - T{i64{b.y} - a.y} * (i64{c.x} - a.x);
    return v > 0 ? 1 : (v < 0 ? -1 : 0);
}

// Whether no two edges of the polygon meet except neighbours at their
// shared corner; checked pair by pair for small polygons only, from the
// turn of every vertex against every edge, each worked out once.
template <class T>
bool isSimpleIn(const zelPoint *p, int n) {
    constexpr int most = 64;
    signed char turn[most][most]; // turn[i][k]: vertex k against edge i
    for (int i = 0; i < n; i++) {
        const zelPoint a = p[i], b = p[i + 1 == n ? 0 : i + 1];
        if (a.x == b.x && a.y == b.y)
            return false;
        for (int k = 0; k < n; k++)
            turn[i][k] = static_cast<signed char>(orient<T>(a, b, p[k]));
    }
    for (int i = 0; i < n; i++) {
        const int i1 = i + 1 == n ? 0 : i + 1;
        for (int j = i + 2; j < n; j++) {
            if (i == 0 && j == n - 1)
                continue;
            const int j1 = j + 1 == n ? 0 : j + 1;
            // Crossing, or touching (which the exact sum would also miss).
            if (turn[i][j] * turn[i][j1] <= 0 && turn[j][i] * turn[j][i1] <= 0)
                return false;
        }
    }
    return true;
}

} // namespace

bool isSimplePolygon(const zelPoint *p, int n) {
    constexpr int checkedUpTo = 64;
    if (n < 3 || n > checkedUpTo)
        return false;
    // Differences of ints need 33 bits, their products 66: in 128 bits the
    // turn is exact over the whole int range, in 64 while every coordinate
    // is below 2^30 in size (differences below 2^31, products below 2^62).
    constexpr int small = 1 << 30;
    for (int i = 0; i < n; i++)
        if (p[i].x <= -small || p[i].x >= small || p[i].y <= -small || p[i].y >= small)
            return isSimpleIn<i128>(p, n);
    return isSimpleIn<i64>(p, n);
}

namespace {

template <class Build>
void fillBuilt(zelImagePtr im, FillRule rule, Build build, bool reference = false) {
    try {
        Outline o;
        o.rule = rule;
        build(o);
        antiAliasFill(im, o, reference);
    } catch (const std::bad_alloc &) {
        // Nothing is drawn without memory.
    }
}

// The ring between the ellipses t/2 larger and t/2 smaller, from s to e;
// a full turn is two closed curves.
void ellipseRing(Outline &o, double cx, double cy, double a, double b, double t, double s,
                 double e) {
    const double h = t / 2;
    const double ia = std::max(a - h, 0.0), ib = std::max(b - h, 0.0);
    if (e - s >= 360) {
        Contour outer, inner;
        Outline::arcPoints(outer, cx, cy, a + h, b + h, 0, 360);
        o.add(std::move(outer));
        if (ia > 0 && ib > 0) {
            Outline::arcPoints(inner, cx, cy, ia, ib, 0, 360);
            o.add(std::move(inner));
        }
        return;
    }
    Contour c;
    Outline::arcPoints(c, cx, cy, a + h, b + h, s, e);
    Contour inner;
    Outline::arcPoints(inner, cx, cy, ia, ib, s, e);
    for (size_t i = inner.size(); i-- > 0;)
        c.push_back(inner[i]);
    o.add(std::move(c));
}

void roundedContour(Contour &c, double x1, double y1, double x2, double y2, double r) {
    if (r <= 0) {
        c = {{x1, y1}, {x2, y1}, {x2, y2}, {x1, y2}};
        return;
    }
    Outline::arcPoints(c, x2 - r, y1 + r, r, r, 270, 360);
    Outline::arcPoints(c, x2 - r, y2 - r, r, r, 0, 90);
    Outline::arcPoints(c, x1 + r, y2 - r, r, r, 90, 180);
    Outline::arcPoints(c, x1 + r, y1 + r, r, r, 180, 270);
}

} // namespace

void antiAliasLine(zelImagePtr im, i64 x1, i64 y1, i64 x2, i64 y2) {
    fillBuilt(im, FillRule::nonZero, [&](Outline &o) {
        o.simple = true;
        o.segment(static_cast<double>(x1), static_cast<double>(y1), static_cast<double>(x2),
                  static_cast<double>(y2), width(im), true);
    });
}

void antiAliasEdge(zelImagePtr im, i64 x1, i64 y1, i64 x2, i64 y2) {
    const double t = width(im);
    fillBuilt(im, FillRule::nonZero, [&](Outline &o) {
        const auto ax = static_cast<double>(x1), ay = static_cast<double>(y1);
        const auto bx = static_cast<double>(x2), by = static_cast<double>(y2);
        o.segment(ax, ay, bx, by, t, false);
        o.disc(ax, ay, t / 2);
        o.disc(bx, by, t / 2);
    });
}

void antiAliasRectangle(zelImagePtr im, i64 x1, i64 y1, i64 x2, i64 y2) {
    if (x1 > x2)
        std::swap(x1, x2);
    if (y1 > y2)
        std::swap(y1, y2);
    const double h = width(im) / 2;
    fillBuilt(im, FillRule::evenOdd, [&](Outline &o) {
        o.simple = true;
        const double l = static_cast<double>(x1), t = static_cast<double>(y1);
        const double r = static_cast<double>(x2), b = static_cast<double>(y2);
        o.add({{l - h, t - h}, {r + h, t - h}, {r + h, b + h}, {l - h, b + h}});
        if (r - l > 2 * h && b - t > 2 * h)
            o.add({{l + h, t + h}, {r - h, t + h}, {r - h, b - h}, {l + h, b - h}});
    });
}

void antiAliasPolygon(zelImagePtr im, const zelPoint *p, int n, bool filled, bool reference) {
    if (n <= 0 || p == nullptr)
        return;
    if (filled) {
        fillBuilt(im, FillRule::evenOdd, [&](Outline &o) {
            o.simple = isSimplePolygon(p, n);
            Contour c;
            c.reserve(static_cast<size_t>(n));
            for (int i = 0; i < n; i++)
                c.push_back({static_cast<double>(p[i].x), static_cast<double>(p[i].y)});
            o.add(std::move(c));
        }, reference);
        return;
    }
    // The edges with round joins: the union of each edge's band and a disc
    // at every corner.
    const double t = width(im);
    fillBuilt(im, FillRule::nonZero, [&](Outline &o) {
        for (int i = 0; i < n; i++) {
            const zelPoint &a = p[i == 0 ? n - 1 : i - 1];
            o.segment(a.x, a.y, p[i].x, p[i].y, t, false);
            o.disc(p[i].x, p[i].y, t / 2);
        }
    }, reference);
}

void antiAliasArc(zelImagePtr im, i64 cx, i64 cy, i64 w2, i64 h2, i64 s, i64 e) {
    if (e == s)
        return;
    fillBuilt(im, FillRule::evenOdd, [&](Outline &o) {
        o.simple = true;
        ellipseRing(o, static_cast<double>(cx), static_cast<double>(cy), static_cast<double>(w2),
                    static_cast<double>(h2), width(im), static_cast<double>(s % 360),
                    static_cast<double>(s % 360 + std::min<i64>(e - s, 360)));
    });
}

void antiAliasEllipse(zelImagePtr im, i64 cx, i64 cy, i64 w2, i64 h2, bool filled) {
    const auto x = static_cast<double>(cx), y = static_cast<double>(cy);
    const auto a = static_cast<double>(w2), b = static_cast<double>(h2);
    fillBuilt(im, FillRule::evenOdd, [&](Outline &o) {
        o.simple = true;
        if (!filled) {
            ellipseRing(o, x, y, a, b, width(im), 0, 360);
            return;
        }
        Contour c;
        Outline::arcPoints(c, x, y, a, b, 0, 360);
        o.add(std::move(c));
    });
}

void antiAliasPie(zelImagePtr im, i64 cx, i64 cy, i64 w2, i64 h2, i64 s, i64 e, bool chord) {
    if (e == s)
        return;
    const auto x = static_cast<double>(cx), y = static_cast<double>(cy);
    fillBuilt(im, FillRule::evenOdd, [&](Outline &o) {
        o.simple = true;
        Contour c;
        const auto start = static_cast<double>(s % 360);
        Outline::arcPoints(c, x, y, static_cast<double>(w2), static_cast<double>(h2), start,
                           start + static_cast<double>(std::min<i64>(e - s, 360)));
        if (!chord && e - s < 360)
            c.push_back({x, y});
        o.add(std::move(c));
    });
}

void antiAliasRounded(zelImagePtr im, i64 x1, i64 y1, i64 x2, i64 y2, i64 r, bool filled) {
    const double h = filled ? 0.5 : width(im) / 2;
    fillBuilt(im, FillRule::evenOdd, [&](Outline &o) {
        o.simple = true;
        const auto l = static_cast<double>(x1), t = static_cast<double>(y1);
        const auto rr = static_cast<double>(x2), b = static_cast<double>(y2);
        const auto rad = static_cast<double>(r);
        Contour outer;
        if (filled) {
            // The pixels of the aliased shape reach half a pixel past its
            // corners' centres.
            roundedContour(outer, l - h, t - h, rr + h, b + h, rad > 0 ? rad + h : 0);
            o.add(std::move(outer));
            return;
        }
        roundedContour(outer, l - h, t - h, rr + h, b + h, rad > 0 ? rad + h : 0);
        o.add(std::move(outer));
        if (rr - l > 2 * h && b - t > 2 * h) {
            Contour inner;
            roundedContour(inner, l + h, t + h, rr - h, b - h, std::max(rad - h, 0.0));
            o.add(std::move(inner));
        }
    });
}

} // namespace zel::detail
