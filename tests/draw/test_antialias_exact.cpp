// The exact anti-aliased fill's fast route against its reference on both
// kinds of image, for the outlines where the fast route's own cell sums,
// its double row of cells and the RGBA writer's blends over opaque pixels
// could part from it; and the polygons' simplicity test, whose turns are
// worked out in 64 or 128 bits by the size of the coordinates.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "draw_helpers.h"
#include "zel.h"
#include "draw/antialias.h"

using namespace drawtest;
using zel::detail::Outline;

namespace {

constexpr double pi = 3.14159265358979323846;

// A simple outline from the generator's random choices inside or around a
// w x h image.
using MakeOutline = std::function<Outline(std::mt19937 &, int, int)>;

double uniform(std::mt19937 &rng, double lo, double hi) {
    return std::uniform_real_distribution<double>(lo, hi)(rng);
}
int between(std::mt19937 &rng, int lo, int hi) {
    return std::uniform_int_distribution<int>(lo, hi)(rng);
}

Outline segment(double x1, double y1, double x2, double y2, double t, bool square) {
    Outline o;
    o.simple = true;
    o.segment(x1, y1, x2, y2, t, square);
    return o;
}

// A segment from (x, y) of the given length and angle (degrees).
Outline ray(double x, double y, double length, double degrees, double t, bool square) {
    const double a = degrees * pi / 180;
    return segment(x, y, x + length * std::cos(a), y + length * std::sin(a), t, square);
}

const std::vector<std::pair<const char *, MakeOutline>> &outlines() {
    static const std::vector<std::pair<const char *, MakeOutline>> all = {
        // Thin and thick segments at any angle, either end.
        {"segments", [](std::mt19937 &rng, int w, int h) {
             return segment(uniform(rng, -3, w + 3), uniform(rng, -3, h + 3),
                            uniform(rng, -3, w + 3), uniform(rng, -3, h + 3),
                            between(rng, 1, 5) * 0.5, between(rng, 0, 1) == 1);
         }},
        // Within a few thousandths of a degree of either axis, and on them:
        // the row parts of many cells, of one, and of two.
        {"near the axes", [](std::mt19937 &rng, int w, int h) {
             const double axis = 90.0 * between(rng, 0, 3);
             const double off = between(rng, 0, 2) == 0 ? 0 : uniform(rng, -0.3, 0.3);
             return ray(uniform(rng, -2, w + 2), uniform(rng, -2, h + 2),
                        uniform(rng, 0, 3.0 * (w + h)), axis + off, between(rng, 1, 3),
                        between(rng, 0, 1) == 1);
         }},
        // Slopes 0, 1/2, 1 and 2 between half-integer corners: the edges
        // pass exactly through the corners of cells.
        {"through cell corners", [](std::mt19937 &rng, int w, int h) {
             const double x = between(rng, -2, w + 1) - 0.5, y = between(rng, -2, h + 1) - 0.5;
             const int run = between(rng, 1, w + 2), slope = between(rng, 0, 3);
             const double dy = slope == 3 ? 2.0 * run : slope * 0.5 * run;
             const double t = between(rng, 1, 4);
             Outline o;
             o.simple = true;
             o.add({{x, y}, {x + run, y + dy}, {x + run, y + dy + t}, {x, y + t}});
             return o;
         }},
        // Squares of a single point, one pixel or less across.
        {"tiny", [](std::mt19937 &rng, int w, int h) {
             const double x = uniform(rng, -1, w), y = uniform(rng, -1, h);
             return segment(x, y, x, y, uniform(rng, 0.05, 1.2), true);
         }},
        // Ends far beyond the image, across it or beside it.
        {"huge", [](std::mt19937 &rng, int w, int h) {
             const double far = between(rng, 0, 1) == 1 ? 2e9 : 1e6;
             const double cx = uniform(rng, -2, w + 2), cy = uniform(rng, -2, h + 2);
             const double a = uniform(rng, 0, 2 * pi);
             return segment(cx - far * std::cos(a), cy - far * std::sin(a),
                            cx + far * std::cos(a), cy + far * std::sin(a),
                            between(rng, 1, 4), true);
         }},
        // Star-shaped polygons wider than the image, whose rows run past
        // its right edge.
        {"stars", [](std::mt19937 &rng, int w, int h) {
             Outline o;
             o.simple = true;
             o.rule = zel::detail::FillRule::evenOdd;
             const int n = between(rng, 3, 14);
             const double cx = uniform(rng, 0, w), cy = uniform(rng, 0, h);
             const double reach = between(rng, 0, 1) == 1 ? 2.0 * (w + h) : (w + h) / 3.0;
             zel::detail::Contour c;
             for (int k = 0; k < n; k++) {
                 const double a = 2 * pi * k / n, r = uniform(rng, 0.02, 1) * reach;
                 c.push_back({cx + r * std::cos(a), cy + r * std::sin(a)});
             }
             o.add(c);
             return o;
         }},
        // A frame: even-odd winding areas of 1 and 2 over the same row.
        {"frames", [](std::mt19937 &rng, int w, int h) {
             Outline o;
             o.simple = true;
             o.rule = zel::detail::FillRule::evenOdd;
             const double l = uniform(rng, -3, w), t = uniform(rng, -3, h);
             const double r = l + uniform(rng, 2, w + 3), b = t + uniform(rng, 2, h + 3);
             const double e = uniform(rng, 0.3, 3);
             o.add({{l, t}, {r, t}, {r, b}, {l, b}});
             o.add({{l + e, t + e}, {r - e, t + e}, {r - e, b - e}, {l + e, b - e}});
             return o;
         }},
    };
    return all;
}

struct RgbaDeleter {
    void operator()(zelImagePtr im) const { zelImageDestroy(im); }
};
using RgbaImage = std::unique_ptr<zelImage, RgbaDeleter>;

// The RGBA images drawn on: what the pixels hold before, the colour and
// the blending mode.
struct RgbaSetup {
    const char *name;
    std::function<std::uint32_t(int, int)> background;
    int colour;
    int mode;
};

const RgbaSetup rgbaSetups[] = {
    {"opaque colour over opaque pixels",
     [](int x, int y) { return static_cast<std::uint32_t>((x * 2654435761u) ^ (y * 40503u)) & 0xFFFFFFu; },
     zelRGB(10, 200, 30), zelBlendOver},
    {"translucent colour over opaque pixels",
     [](int x, int y) { return static_cast<std::uint32_t>(x * 0x10305u + y * 0x2F0107u) & 0xFFFFFFu; },
     zelRGBA(250, 20, 90, 77), zelBlendOver},
    // Opaque and not, pixel by pixel and four by four.
    {"translucent colour over pixels of any alpha",
     [](int x, int y) {
         const std::uint32_t v = (x * 2654435761u) ^ (y * 40503u);
         return ((x / 4 + y) % 3 == 0) ? v : v & 0xFFFFFFu;
     },
     zelRGBA(1, 2, 3, 200), zelBlendOver},
    {"stored as it is", [](int x, int y) { return static_cast<std::uint32_t>(x + 7 * y) & 0xFFFFFFu; },
     zelRGBA(90, 80, 70, 128), zelBlendReplace},
};

// Several outlines from one generator, each over what the ones before it
// left, drawn by the fast route and the reference on images of sizes from
// 1 x 1 up: every pixel (and on palette images every slot) the same.
TEST(AntiAliasedExact, FastFillMatchesTheReferenceOnBothKinds) {
    std::mt19937 rng(51);
    for (const auto &[name, make] : outlines()) {
        SCOPED_TRACE(name);
        for (int iter = 0; iter < 24; iter++) {
            const int w = iter == 0 ? 1 : between(rng, 2, 70), h = iter == 0 ? 1 : between(rng, 1, 40);
            std::vector<Outline> shapes;
            for (int k = 0; k < 6; k++)
                shapes.push_back(make(rng, w, h));
            SCOPED_TRACE(std::to_string(iter) + ": " + std::to_string(w) + "x" + std::to_string(h));

            Image fast = makeImage(w, h), ref = makeImage(w, h);
            for (zelImagePtr im : {fast.get(), ref.get()})
                stripedForAntiAliasing(im);
            for (const Outline &o : shapes) {
                zel::detail::antiAliasFill(fast.get(), o, false);
                zel::detail::antiAliasFill(ref.get(), o, true);
            }
            ASSERT_EQ(snapshot(fast.get()), snapshot(ref.get()));
            ASSERT_EQ(fast->colorCount, ref->colorCount);
            for (int c = 0; c < fast->colorCount; c++)
                ASSERT_EQ(std::make_tuple(fast->red[c], fast->green[c], fast->blue[c]),
                          std::make_tuple(ref->red[c], ref->green[c], ref->blue[c]));

            for (const RgbaSetup &setup : rgbaSetups) {
                SCOPED_TRACE(setup.name);
                RgbaImage f(zelImageCreateRGBA(w, h)), r(zelImageCreateRGBA(w, h));
                ASSERT_TRUE(f && r);
                for (zelImagePtr im : {f.get(), r.get()}) {
                    for (int y = 0; y < h; y++)
                        for (int x = 0; x < w; x++)
                            im->rgbaPixels[y][x] = setup.background(x, y);
                    zelImageSetBlending(im, setup.mode);
                    zelImageSetAntiAliased(im, setup.colour);
                }
                for (const Outline &o : shapes) {
                    zel::detail::antiAliasFill(f.get(), o, false);
                    zel::detail::antiAliasFill(r.get(), o, true);
                }
                for (int y = 0; y < h; y++)
                    for (int x = 0; x < w; x++)
                        ASSERT_EQ(f->rgbaPixels[y][x], r->rgbaPixels[y][x]) << x << "," << y;
            }
        }
    }
}

// Simple and not, each as given (small coordinates, turns in 64 bits) and
// scaled by 2^28 from near either end of the int range (128 bits): the
// answer does not depend on the route.
TEST(AntiAliasedExact, PolygonSimplicityIsTheSameAtEveryScale) {
    struct Case {
        const char *name;
        std::vector<zelPoint> points;
        bool simple;
    };
    const Case cases[] = {
        {"triangle", {{0, 0}, {6, 1}, {2, 5}}, true},
        {"star", {{3, 0}, {4, 2}, {7, 3}, {4, 4}, {3, 7}, {2, 4}, {0, 3}, {2, 2}}, true},
        {"bow tie", {{0, 0}, {4, 4}, {4, 0}, {0, 4}}, false},
        {"vertex on an edge", {{0, 0}, {6, 0}, {6, 6}, {4, 6}, {3, 0}, {1, 6}, {0, 6}}, false},
        {"edges overlapping in line",
         {{0, 0}, {4, 0}, {4, 1}, {2, 1}, {2, 0}, {6, 0}, {6, 2}, {0, 2}}, false},
        {"edges in line apart", {{0, 0}, {2, 0}, {2, 2}, {4, 2}, {4, 0}, {6, 0}, {6, 4}, {0, 4}},
         false},
        {"repeated vertex", {{0, 0}, {4, 0}, {4, 0}, {0, 4}}, false},
        {"two points", {{0, 0}, {4, 4}}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const int n = static_cast<int>(c.points.size());
        EXPECT_EQ(zel::detail::isSimplePolygon(c.points.data(), n), c.simple);
        for (const long long origin : {0LL, -(1LL << 31)}) {
            std::vector<zelPoint> scaled;
            for (const zelPoint &p : c.points)
                scaled.push_back({static_cast<int>(origin + (static_cast<long long>(p.x) << 28)),
                                  static_cast<int>(origin + (static_cast<long long>(p.y) << 28))});
            EXPECT_EQ(zel::detail::isSimplePolygon(scaled.data(), n), c.simple) << origin;
        }
    }
}

} // namespace
