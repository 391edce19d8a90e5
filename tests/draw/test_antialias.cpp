// Anti-aliased lines, outlines and fills: coverage against a supersampled
// model, blending through the palette, and cairo's rendering of the same
// shapes.
#include <gtest/gtest.h>

#include <cairo.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "draw_helpers.h"
#include "zel.h"
#include "draw/draw.h"

using namespace drawtest;

namespace {

constexpr int W = 40, H = 36;
constexpr double pi = 3.14159265358979323846;

// A black image whose anti-aliasing colour is white: a pixel's grey level
// reads back as its coverage (the palette has room for every blend).
Image greyImage() {
    Image im = makeImage(W, H);
    zelImageColorAllocate(im.get(), 0, 0, 0);
    zelImageSetAntiAliased(im.get(), zelImageColorAllocate(im.get(), 255, 255, 255));
    return im;
}

double coverageAt(zelImagePtr im, int x, int y) {
    return im->red[im->pixels[y][x]] / 255.0;
}

// The coverage of every pixel by the ideal shape, from 32 x 32 samples.
std::vector<double> supersample(const std::function<bool(double, double)> &inside) {
    constexpr int n = 32;
    std::vector<double> out(W * H, 0);
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++) {
            int hits = 0;
            for (int j = 0; j < n; j++)
                for (int i = 0; i < n; i++)
                    hits += inside(x - 0.5 + (i + 0.5) / n, y - 0.5 + (j + 0.5) / n);
            out[y * W + x] = static_cast<double>(hits) / (n * n);
        }
    return out;
}

double largestDifference(zelImagePtr im, const std::vector<double> &model) {
    double worst = 0;
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++)
            worst = std::max(worst, std::fabs(coverageAt(im, x, y) - model[y * W + x]));
    return worst;
}

// Ideal shapes, pixel centres at integer coordinates.
bool inRectangleAround(double px, double py, double x1, double y1, double x2, double y2,
                       double t) {
    const double dx = x2 - x1, dy = y2 - y1, len = std::hypot(dx, dy);
    const double ux = len > 0 ? dx / len : 1, uy = len > 0 ? dy / len : 0;
    const double along = (px - x1) * ux + (py - y1) * uy;
    const double across = -(px - x1) * uy + (py - y1) * ux;
    return std::fabs(across) <= t / 2 && along >= -t / 2 && along <= len + t / 2;
}

bool inPolygon(double px, double py, const std::vector<zelPoint> &p) {
    bool in = false;
    for (size_t i = 0, j = p.size() - 1; i < p.size(); j = i++)
        if ((p[i].y > py) != (p[j].y > py) &&
            px < (p[j].x - p[i].x) * (py - p[i].y) / static_cast<double>(p[j].y - p[i].y) + p[i].x)
            in = !in;
    return in;
}

bool inEllipse(double px, double py, double cx, double cy, double a, double b) {
    const double u = (px - cx) / a, v = (py - cy) / b;
    return u * u + v * v <= 1;
}

// Largest per-pixel difference tolerated against the model: the scan
// measures 16 heights per row and blends in 64 steps; the model's samples
// are 1/32 apart.
constexpr double tolerance = 0.06;

TEST(AntiAliased, LinesCoverTheirRectangle) {
    std::mt19937 rng(31);
    std::uniform_real_distribution<double> unit(0, 1);
    std::uniform_int_distribution<int> coord(-5, 44);
    for (int iter = 0; iter < 16; iter++) {
        const int x1 = coord(rng), y1 = coord(rng), x2 = coord(rng), y2 = coord(rng);
        const int t = 1 + iter % 4;
        SCOPED_TRACE(std::to_string(x1) + "," + std::to_string(y1) + " " + std::to_string(x2) +
                     "," + std::to_string(y2) + " t=" + std::to_string(t));
        Image im = greyImage();
        zelImageSetThickness(im.get(), t);
        zelImageLine(im.get(), x1, y1, x2, y2, zelColorAntiAliased);
        const auto model = supersample([&](double x, double y) {
            return inRectangleAround(x, y, x1, y1, x2, y2, t);
        });
        EXPECT_LE(largestDifference(im.get(), model), tolerance);
    }
}

TEST(AntiAliased, FilledPolygonsEllipsesAndPies) {
    std::mt19937 rng(32);
    std::uniform_int_distribution<int> coord(-4, 43), size(2, 50), angle(0, 359);
    for (int iter = 0; iter < 10; iter++) {
        std::vector<zelPoint> pts(static_cast<size_t>(3 + iter % 6));
        for (zelPoint &p : pts)
            p = {coord(rng), coord(rng)};
        Image im = greyImage();
        zelImageFilledPolygon(im.get(), pts.data(), static_cast<int>(pts.size()),
                              zelColorAntiAliased);
        EXPECT_LE(largestDifference(im.get(), supersample([&](double x, double y) {
                      return inPolygon(x, y, pts);
                  })),
                  tolerance)
            << "polygon " << iter;

        const int cx = coord(rng), cy = coord(rng), w = size(rng), h = size(rng);
        Image el = greyImage();
        zelImageFilledEllipse(el.get(), cx, cy, w, h, zelColorAntiAliased);
        EXPECT_LE(largestDifference(el.get(), supersample([&](double x, double y) {
                      return inEllipse(x, y, cx, cy, w / 2, h / 2);
                  })),
                  tolerance)
            << "ellipse " << iter;

        const int s = angle(rng), span = 1 + angle(rng);
        Image pie = greyImage();
        zelImageFilledArc(pie.get(), cx, cy, w, h, s, s + span, zelColorAntiAliased, zelArcPie);
        EXPECT_LE(largestDifference(pie.get(), supersample([&](double x, double y) {
                      if (!inEllipse(x, y, cx, cy, w / 2, h / 2))
                          return false;
                      // The parametric angle of the point on the ellipse.
                      double deg = std::atan2((y - cy) / (h / 2), (x - cx) / (w / 2)) * 180 / pi;
                      deg = std::fmod(deg - s + 720, 360);
                      return deg <= span;
                  })),
                  tolerance)
            << "pie " << s << "+" << span;
    }
}

TEST(AntiAliased, BlendsThroughThePaletteAndCoversWholePixelsWithTheColour) {
    Image im = makeImage(20, 20);
    const int blue = zelImageColorAllocate(im.get(), 0, 0, 255);
    const int red = zelImageColorAllocate(im.get(), 255, 0, 0);
    zelImageSetAntiAliased(im.get(), red);
    zelImageSetThickness(im.get(), 4);
    zelImageLine(im.get(), 2, 10, 17, 10, zelColorAntiAliased);
    // Rows 8..11 are covered whole (y 7.5 .. 12.5 minus halves), 8 and 12
    // half.
    EXPECT_EQ(zelImageGetPixel(im.get(), 10, 9), red);
    EXPECT_EQ(zelImageGetPixel(im.get(), 10, 11), red);
    const int half = zelImageGetPixel(im.get(), 10, 8);
    EXPECT_NEAR(im->red[half], 128, 3);
    EXPECT_EQ(im->green[half], 0);
    EXPECT_NEAR(im->blue[half], 127, 3);
    EXPECT_EQ(zelImageGetPixel(im.get(), 10, 12), half);
    EXPECT_EQ(zelImageGetPixel(im.get(), 10, 5), blue);
    // Components are stored as given, the ends of the int range too: the
    // blend lies between them all the same.
    Image wide = makeImage(20, 20);
    zelImageColorAllocate(wide.get(), INT_MIN, INT_MAX, 0);
    zelImageSetAntiAliased(wide.get(), zelImageColorAllocate(wide.get(), INT_MAX, INT_MIN, 255));
    zelImageSetThickness(wide.get(), 4);
    zelImageLine(wide.get(), 2, 10, 17, 10, zelColorAntiAliased);
    const int mid = zelImageGetPixel(wide.get(), 10, 8);
    constexpr double step = 4294967295.0 / 32; // one coverage level
    EXPECT_NEAR(wide->red[mid], 0, 2 * step);
    EXPECT_NEAR(wide->green[mid], 0, 2 * step);
    EXPECT_NEAR(wide->blue[mid], 127, 3);
    // Without a colour, nothing is drawn.
    Image none = makeImage(10, 10);
    zelImageLine(none.get(), 0, 0, 9, 9, zelColorAntiAliased);
    zelImageFilledEllipse(none.get(), 5, 5, 8, 8, zelColorAntiAliased);
    EXPECT_EQ(mask(none.get()).find('#'), std::string::npos);
    // On a full palette the closest colour stands in.
    Image full = makeImage(10, 10);
    for (int i = 0; i < 256; i++)
        zelImageColorAllocate(full.get(), i, 0, 0);
    zelImageSetAntiAliased(full.get(), 255);
    zelImageLine(full.get(), 0, 5, 9, 5, zelColorAntiAliased);
    EXPECT_EQ(full->colorCount, 256);
}

// Coordinates, sizes and angles at the ends of the int range: the geometry
// stays exact (the sanitizer build runs this too), shapes far beyond the
// image leave it as it was and those around it cover it whole.
TEST(AntiAliased, ShapesAtTheIntLimits) {
    constexpr int lo = INT_MIN, hi = INT_MAX;
    constexpr int S = 12;
    // What a pixel must hold: 1 the colour, 0 the background, -1 either
    // (partly covered).
    using Expect = std::function<int(int, int)>;
    const Expect all = [](int, int) { return 1; };
    const Expect none = [](int, int) { return 0; };
    // Right of and below (6, 6), the corner of a quarter plane.
    const Expect quarter = [](int x, int y) {
        return x > 6 && y > 6 ? 1 : (x < 6 || y < 6 ? 0 : -1);
    };
    struct Case {
        const char *name;
        int thickness;
        std::function<void(zelImagePtr)> draw;
        Expect expect;
    };
    const zelPoint square[] = {{lo, lo}, {hi, lo}, {hi, hi}, {lo, hi}};
    const zelPoint triangle[] = {{lo, hi}, {hi, hi}, {0, lo}};
    const zelPoint sliver[] = {{lo, lo}, {lo + 1, hi}, {lo, hi}};
    const zelPoint bowTie[] = {{lo, lo}, {hi, hi}, {hi, lo}, {lo, hi}};
    const int aa = zelColorAntiAliased;
    const Case cases[] = {
        {"filled square", 1, [&](zelImagePtr im) { zelImageFilledPolygon(im, square, 4, aa); },
         all},
        {"filled triangle", 1,
         [&](zelImagePtr im) { zelImageFilledPolygon(im, triangle, 3, aa); }, all},
        {"sliver", 1, [&](zelImagePtr im) { zelImageFilledPolygon(im, sliver, 3, aa); }, none},
        // Its right wing holds the pixels right of the diagonal.
        {"bow tie", 1, [&](zelImagePtr im) { zelImageFilledPolygon(im, bowTie, 4, aa); },
         [](int x, int y) { return x > y ? 1 : (x < y ? 0 : -1); }},
        {"polygon outline", 3, [&](zelImagePtr im) { zelImagePolygon(im, square, 4, aa); },
         none},
        {"line across", 1, [&](zelImagePtr im) { zelImageLine(im, lo, 6, hi, 6, aa); },
         [](int, int y) { return y == 6 ? 1 : 0; }},
        {"thickest line", hi, [&](zelImagePtr im) { zelImageLine(im, lo, lo, hi, hi, aa); },
         all},
        {"rectangle outline", 2,
         [&](zelImagePtr im) { zelImageRectangle(im, lo, lo, hi, hi, aa); }, none},
        {"thickest rectangle", hi,
         [&](zelImagePtr im) { zelImageRectangle(im, 0, lo, hi, hi, aa); }, all},
        {"thickest rectangle's hole", hi,
         [&](zelImagePtr im) { zelImageRectangle(im, lo, lo, hi, hi, aa); }, none},
        {"filled ellipse", 1,
         [&](zelImagePtr im) { zelImageFilledEllipse(im, 0, 0, hi, hi, aa); }, all},
        {"ellipse outline", 3, [&](zelImagePtr im) { zelImageEllipse(im, 0, 0, hi, hi, aa); },
         none},
        {"ellipse far away", 3,
         [&](zelImagePtr im) { zelImageFilledEllipse(im, lo, hi, hi, hi, aa); }, none},
        {"arc", 3, [&](zelImagePtr im) { zelImageArc(im, 0, 0, hi, hi, lo, hi, aa); }, none},
        {"pie", 1,
         [&](zelImagePtr im) { zelImageFilledArc(im, 6, 6, hi, hi, 0, 90, aa, zelArcPie); },
         quarter},
        {"whole pie", 1,
         [&](zelImagePtr im) { zelImageFilledArc(im, 6, 6, hi, hi, lo, hi, aa, zelArcPie); },
         all},
        {"chord", 1,
         [&](zelImagePtr im) { zelImageFilledArc(im, 6, 6, hi, hi, 0, 90, aa, zelArcChord); },
         none},
        {"pie edges", 1,
         [&](zelImagePtr im) {
             zelImageFilledArc(im, 6, 6, hi, hi, 0, 90, aa, zelArcNoFill | zelArcEdged);
         },
         [](int x, int y) {
             if (std::abs(x - 6) <= 1 && std::abs(y - 6) <= 1)
                 return -1;
             return (y == 6 && x > 6) || (x == 6 && y > 6) ? 1 : 0;
         }},
        {"filled rounded", 1,
         [&](zelImagePtr im) { zelImageFilledRoundedRectangle(im, lo, lo, hi, hi, hi, aa); },
         all},
        {"rounded outline", 3,
         [&](zelImagePtr im) { zelImageRoundedRectangle(im, lo, lo, hi, hi, hi, aa); }, none},
    };
    for (const bool rgba : {false, true})
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.name) + (rgba ? " (RGBA)" : ""));
            Image im(rgba ? zelImageCreateRGBA(S, S) : zelImageCreate(S, S));
            const int black = rgba ? zelRGB(0, 0, 0) : zelImageColorAllocate(im.get(), 0, 0, 0);
            const int white = zelImageColorAllocate(im.get(), 255, 255, 255);
            zelImageFilledRectangle(im.get(), 0, 0, S - 1, S - 1, black);
            zelImageSetAntiAliased(im.get(), white);
            zelImageSetThickness(im.get(), c.thickness);
            c.draw(im.get());
            for (int y = 0; y < S; y++)
                for (int x = 0; x < S; x++) {
                    const int want = c.expect(x, y);
                    if (want >= 0) {
                        EXPECT_EQ(zelImageGetPixel(im.get(), x, y), want == 1 ? white : black)
                            << x << "," << y;
                    }
                }
        }
}

// A blend that finds no free slot takes the closest colour: the first time
// in an image, a warning says so, naming the remedy. Blends found exactly
// and shapes that cover whole pixels only say nothing.
std::vector<std::string> warnings;
void keepWarning(int kind, const char *text, void *) {
    if (kind == zelMessageWarning)
        warnings.emplace_back(text);
}

TEST(AntiAliased, AFullPaletteWarnsOncePerImage) {
    zelSetMessageHandler(keepWarning, nullptr);
    auto fullImage = [] {
        Image im = makeImage(W, H);
        for (int i = 0; i < 256; i++)
            zelImageColorAllocate(im.get(), i, 0, 255 - i);
        zelImageSetAntiAliased(im.get(), 255);
        return im;
    };
    Image full = fullImage();
    // Whole pixels only: nothing to blend.
    zelImageLine(full.get(), 2, 5, 8, 5, zelColorAntiAliased);
    EXPECT_TRUE(warnings.empty());
    zelImageFilledEllipse(full.get(), 20, 18, 25, 15, zelColorAntiAliased);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].rfind("palette full: ", 0), 0u) << warnings[0];
    EXPECT_NE(warnings[0].find("zelImageCreateRGBA"), std::string::npos) << warnings[0];
    zelImageSetThickness(full.get(), 3);
    zelImageLine(full.get(), 1, 30, 38, 2, zelColorAntiAliased);
    zelImageFilledEllipse(full.get(), 10, 10, 9, 7, zelColorAntiAliased);
    EXPECT_EQ(warnings.size(), 1u);
    // Another image warns for itself.
    Image other = fullImage();
    zelImageFilledEllipse(other.get(), 20, 18, 25, 15, zelColorAntiAliased);
    EXPECT_EQ(warnings.size(), 2u);
    // A palette with room takes every blend.
    Image room = greyImage();
    zelImageFilledEllipse(room.get(), 20, 18, 25, 15, zelColorAntiAliased);
    EXPECT_EQ(warnings.size(), 2u);
    zelSetMessageHandler(nullptr, nullptr);
}

// Two images in the same state, but fresh with no blends kept: a second
// round of shapes must come out the same on both.
void expectKeptBlendsDrawAsFresh(zelImagePtr kept, zelImagePtr fresh) {
    zelFree(fresh->blendCache);
    fresh->blendCache = nullptr;
    for (zelImagePtr im : {kept, fresh}) {
        zelImageLine(im, 30, 2, 5, 33, zelColorAntiAliased);
        zelImageFilledEllipse(im, 20, 18, 25, 15, zelColorAntiAliased);
    }
    EXPECT_EQ(snapshot(kept), snapshot(fresh));
    EXPECT_EQ(zelImageCompare(kept, fresh), 0);
}

TEST(AntiAliased, KeptBlendsFollowThePalette) {
    // The image keeps the blends it found for its next shape; after the
    // palette changes, by the library or by hand, a shape must come out as
    // it would with nothing kept.
    const std::function<void(zelImagePtr)> changes[] = {
        [](zelImagePtr im) { zelImageColorDeallocate(im, 5); },
        [](zelImagePtr im) { im->red[4] = 17; },
        [](zelImagePtr im) { zelImageColorAllocate(im, 90, 90, 90); },
        [](zelImagePtr im) { zelImageSetAntiAliased(im, 0); },
        [](zelImagePtr) {},
    };
    for (const auto &change : changes) {
        Image kept = greyImage(), fresh = greyImage();
        for (zelImagePtr im : {kept.get(), fresh.get()}) {
            zelImageSetThickness(im, 3);
            zelImageLine(im, 2, 3, 37, 30, zelColorAntiAliased);
            change(im);
        }
        expectKeptBlendsDrawAsFresh(kept.get(), fresh.get());
    }
}

TEST(AntiAliased, KeptBlendsFollowSlotsTheBlendsTakeOver) {
    // Pixels holding a slot given back, or one past the palette's end, while
    // a blend takes that slot for itself: from then on those pixels show the
    // blend's colour, and what was found over them before no longer holds.
    // The same for an anti-aliasing colour past the palette's end.
    enum class Slot { freed, pastEnd, grey };
    struct Case {
        const char *name;
        Slot background;
        bool colourPastEnd;
    };
    const Case cases[] = {{"freed background", Slot::freed, false},
                          {"background past the end", Slot::pastEnd, false},
                          {"colour past the end", Slot::grey, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Image kept = makeImage(W, H), fresh = makeImage(W, H);
        for (zelImagePtr im : {kept.get(), fresh.get()}) {
            zelImageColorAllocate(im, 0, 0, 0);
            const int white = zelImageColorAllocate(im, 255, 255, 255);
            int background = im->colorCount;
            if (c.background != Slot::pastEnd)
                background = zelImageColorAllocate(im, 200, 40, 40);
            if (c.background == Slot::freed)
                zelImageColorDeallocate(im, background);
            for (int y = 0; y < H; y++)
                for (int x = 0; x < W; x++)
                    im->pixels[y][x] = static_cast<unsigned char>(background);
            zelImageSetAntiAliased(im, c.colourPastEnd ? im->colorCount : white);
            zelImageSetThickness(im, 3);
            zelImageLine(im, 2, 3, 37, 30, zelColorAntiAliased);
        }
        expectKeptBlendsDrawAsFresh(kept.get(), fresh.get());
    }
}

// Star-shaped polygons, whose outlines do not cross, are measured exactly;
// the fill skips the cells of a row that no edge touches. Against the
// reference, which measures every pixel of the row, over a patterned
// background (so every blend differs): inside the image, cut by any of its
// sides, covering it (the rows run on to the right edge), slivers, vertices
// far out, and rectangles, whose top and bottom rows are covered by half.
TEST(AntiAliased, ExactFillMatchesTheReference) {
    std::mt19937 rng(34);
    auto uni = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    for (int iter = 0; iter < 400; iter++) {
        const int w = uni(1, 60), h = uni(1, 40), kind = iter % 5;
        const int n = kind == 4 ? 4 : uni(3, 24);
        const int reach = kind == 3 ? (1 << 30) : kind == 2 ? 4 * (w + h) : (w + h) / 2;
        const int cx = uni(-reach / 4, w + reach / 4), cy = uni(-reach / 4, h + reach / 4);
        std::vector<zelPoint> pts(static_cast<size_t>(n));
        for (int k = 0; k < n; k++) {
            const double a = 2 * pi * k / n;
            // Slivers: every other vertex close to the centre.
            const double r = (kind == 1 && k % 2 == 1) ? 1.0 : uni(1, 1000) / 1000.0 * reach;
            pts[static_cast<size_t>(k)] = {cx + static_cast<int>(std::lround(r * std::cos(a))),
                                           cy + static_cast<int>(std::lround(r * std::sin(a)))};
        }
        if (kind == 4) {
            const int x1 = uni(-5, w + 5), x2 = uni(-5, w + 5), y1 = uni(-5, h + 5);
            const int y2 = uni(-5, h + 5);
            pts = {{x1, y1}, {x2, y1}, {x2, y2}, {x1, y2}};
        }
        SCOPED_TRACE(std::to_string(iter) + " " + std::to_string(w) + "x" + std::to_string(h));
        Image fast = makeImage(w, h), ref = makeImage(w, h);
        for (zelImagePtr im : {fast.get(), ref.get()})
            stripedForAntiAliasing(im);
        zelImageFilledPolygon(fast.get(), pts.data(), n, zelColorAntiAliased);
        zel::detail::filledPolygonReference(ref.get(), pts.data(), n, zelColorAntiAliased);
        ASSERT_EQ(snapshot(fast.get()), snapshot(ref.get()));
        ASSERT_EQ(fast->colorCount, ref->colorCount);
        for (int c = 0; c < fast->colorCount; c++)
            ASSERT_EQ(std::make_tuple(fast->red[c], fast->green[c], fast->blue[c]),
                      std::make_tuple(ref->red[c], ref->green[c], ref->blue[c]));
    }
}

// ---- RGBA images ------------------------------------------------------------

struct RgbaDeleter {
    void operator()(zelImagePtr im) const { zelImageDestroy(im); }
};

// Every anti-aliased shape, drawn alike on any image whose anti-aliasing
// colour is set.
const std::vector<std::pair<const char *, std::function<void(zelImagePtr, std::mt19937 &)>>> &
allShapes() {
    static const std::vector<std::pair<const char *, std::function<void(zelImagePtr, std::mt19937 &)>>>
        shapes = {
            {"line", [](zelImagePtr im, std::mt19937 &rng) {
                 std::uniform_int_distribution<int> c(-5, 44), t(1, 5);
                 zelImageSetThickness(im, t(rng));
                 zelImageLine(im, c(rng), c(rng), c(rng), c(rng), zelColorAntiAliased);
             }},
            {"rectangle", [](zelImagePtr im, std::mt19937 &rng) {
                 std::uniform_int_distribution<int> c(-5, 44), t(1, 4);
                 zelImageSetThickness(im, t(rng));
                 zelImageRectangle(im, c(rng), c(rng), c(rng), c(rng), zelColorAntiAliased);
             }},
            {"polygons", [](zelImagePtr im, std::mt19937 &rng) {
                 std::uniform_int_distribution<int> c(-4, 43), n(3, 8), t(1, 3);
                 std::vector<zelPoint> pts(static_cast<size_t>(n(rng)));
                 for (zelPoint &p : pts)
                     p = {c(rng), c(rng)};
                 zelImageSetThickness(im, t(rng));
                 zelImageFilledPolygon(im, pts.data(), static_cast<int>(pts.size()),
                                       zelColorAntiAliased);
                 zelImagePolygon(im, pts.data(), static_cast<int>(pts.size()),
                                 zelColorAntiAliased);
             }},
            {"ellipses and arcs", [](zelImagePtr im, std::mt19937 &rng) {
                 std::uniform_int_distribution<int> c(0, 39), sz(2, 50), a(0, 720), t(1, 4);
                 zelImageSetThickness(im, t(rng));
                 zelImageFilledEllipse(im, c(rng), c(rng), sz(rng), sz(rng), zelColorAntiAliased);
                 zelImageEllipse(im, c(rng), c(rng), sz(rng), sz(rng), zelColorAntiAliased);
                 zelImageArc(im, c(rng), c(rng), sz(rng), sz(rng), a(rng), a(rng),
                             zelColorAntiAliased);
             }},
            {"pies and chords", [](zelImagePtr im, std::mt19937 &rng) {
                 std::uniform_int_distribution<int> c(0, 39), sz(2, 50), a(0, 720), st(0, 7);
                 zelImageFilledArc(im, c(rng), c(rng), sz(rng), sz(rng), a(rng), a(rng),
                                   zelColorAntiAliased, st(rng));
             }},
            {"rounded rectangles", [](zelImagePtr im, std::mt19937 &rng) {
                 std::uniform_int_distribution<int> c(-3, 42), r(0, 12), t(1, 4);
                 zelImageSetThickness(im, t(rng));
                 zelImageFilledRoundedRectangle(im, c(rng), c(rng), c(rng), c(rng), r(rng),
                                                zelColorAntiAliased);
                 zelImageRoundedRectangle(im, c(rng), c(rng), c(rng), c(rng), r(rng),
                                          zelColorAntiAliased);
             }},
        };
    return shapes;
}

// The same shapes on a palette image and on an RGBA one, in opaque white
// over black: the RGBA pixel holds the exact coverage (as alpha over
// transparent black), the palette pixel that coverage in 32 steps, so the
// two agree to half a step and the palette's touched pixels are among the
// RGBA image's.
TEST(AntiAliased, RgbaCoverageIsThePaletteCoverageUnstepped) {
    std::mt19937 rng(35);
    // Unstepped: the edges take far more than 33 alphas.
    std::set<int> alphas;
    for (const auto &[name, draw] : allShapes()) {
        SCOPED_TRACE(name);
        for (int iter = 0; iter < 12; iter++) {
            Image pal = greyImage();
            std::unique_ptr<zelImage, RgbaDeleter> rgba(zelImageCreateRGBA(W, H));
            ASSERT_NE(rgba, nullptr);
            zelImageSetAntiAliased(rgba.get(), zelRGB(255, 255, 255));
            const auto seed = rng();
            std::mt19937 a(seed), b(seed);
            draw(pal.get(), a);
            draw(rgba.get(), b);
            for (int y = 0; y < H; y++)
                for (int x = 0; x < W; x++) {
                    const int c = zelImageGetPixel(rgba.get(), x, y);
                    const int alpha = zelColorAlpha(c);
                    const int level = pal->red[pal->pixels[y][x]];
                    if (alpha == 0) {
                        ASSERT_EQ(c, zelRGBA(0, 0, 0, 0)) << x << "," << y;
                        ASSERT_EQ(level, 0) << x << "," << y;
                        continue;
                    }
                    // Each shape over what earlier ones left: steps of 255/32
                    // on one side, exact on the other.
                    ASSERT_EQ(c & 0xFFFFFF, 0xFFFFFF) << x << "," << y;
                    ASSERT_NEAR(alpha, level, 12) << x << "," << y << " iter " << iter;
                    alphas.insert(alpha);
                }
        }
    }
    EXPECT_GT(alphas.size(), 200u);
}

// The colour's alpha times the coverage, laid over the pixel by the
// source-over rule, or stored as it is with zelBlendReplace.
TEST(AntiAliased, RgbaEdgesBlendTheColoursAlphaTimesTheCoverage) {
    std::unique_ptr<zelImage, RgbaDeleter> im(zelImageCreateRGBA(20, 20));
    zelImageFilledRectangle(im.get(), 0, 0, 19, 19, zelRGB(0, 0, 255));
    zelImageSetAntiAliased(im.get(), zelRGBA(255, 0, 0, 200));
    zelImageSetThickness(im.get(), 4);
    // Rows 9..11 covered whole, 8 and 12 by half: alpha 100 there.
    zelImageLine(im.get(), 2, 10, 17, 10, zelColorAntiAliased);
    const int whole = zelImageGetPixel(im.get(), 10, 10);
    EXPECT_EQ(whole, zelRGB(200, 0, 55));
    EXPECT_EQ(zelImageGetPixel(im.get(), 10, 8), zelRGB(100, 0, 155));
    EXPECT_EQ(zelImageGetPixel(im.get(), 10, 12), zelRGB(100, 0, 155));
    EXPECT_EQ(zelImageGetPixel(im.get(), 10, 6), zelRGB(0, 0, 255));
    // Over transparent pixels, and stored as it is.
    for (const int mode : {zelBlendOver, zelBlendReplace}) {
        std::unique_ptr<zelImage, RgbaDeleter> clear(zelImageCreateRGBA(20, 20));
        zelImageFilledRectangle(clear.get(), 0, 0, 19, 9, zelRGB(0, 0, 255));
        zelImageSetBlending(clear.get(), mode);
        zelImageSetAntiAliased(clear.get(), zelRGBA(255, 0, 0, 200));
        zelImageSetThickness(clear.get(), 4);
        zelImageLine(clear.get(), 2, 10, 17, 10, zelColorAntiAliased);
        EXPECT_EQ(zelImageGetPixel(clear.get(), 10, 12), zelRGBA(255, 0, 0, 100)) << mode;
        EXPECT_EQ(zelImageGetPixel(clear.get(), 10, 8),
                  mode == zelBlendReplace ? zelRGBA(255, 0, 0, 100) : zelRGB(100, 0, 155));
        EXPECT_EQ(zelImageGetPixel(clear.get(), 10, 14), zelRGBA(0, 0, 0, 0));
    }
    // No colour (-1): nothing drawn.
    std::unique_ptr<zelImage, RgbaDeleter> none(zelImageCreateRGBA(10, 10));
    zelImageSetBlending(none.get(), zelBlendReplace);
    zelImageSetAntiAliased(none.get(), -1);
    zelImageFilledEllipse(none.get(), 5, 5, 8, 8, zelColorAntiAliased);
    EXPECT_EQ(zelImageGetPixel(none.get(), 5, 5), zelRGBA(0, 0, 0, 0));
}

// The fast fill (runs of whole coverage stored at once, one prepared
// blend) against the reference, which blends every pixel by the plain
// formula, over backgrounds of every alpha, in both modes.
TEST(AntiAliased, RgbaFastFillMatchesTheReference) {
    std::mt19937 rng(36);
    auto uni = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    const int colours[] = {zelRGB(10, 200, 30), zelRGBA(250, 20, 90, 128), zelRGBA(1, 2, 3, 1),
                           zelRGBA(0, 0, 0, 0)};
    for (int iter = 0; iter < 120; iter++) {
        const int w = uni(1, 50), h = uni(1, 40), n = uni(3, 16);
        const int reach = iter % 3 == 0 ? 4 * (w + h) : (w + h) / 2;
        const int cx = uni(0, w), cy = uni(0, h);
        std::vector<zelPoint> pts(static_cast<size_t>(n));
        for (int k = 0; k < n; k++) {
            const double a = 2 * pi * k / n, r = uni(1, 1000) / 1000.0 * reach;
            pts[static_cast<size_t>(k)] = {cx + static_cast<int>(std::lround(r * std::cos(a))),
                                           cy + static_cast<int>(std::lround(r * std::sin(a)))};
        }
        const int colour = colours[iter % 4];
        const int mode = iter % 5 == 0 ? zelBlendReplace : zelBlendOver;
        SCOPED_TRACE(std::to_string(iter));
        std::unique_ptr<zelImage, RgbaDeleter> fast(zelImageCreateRGBA(w, h)),
            ref(zelImageCreateRGBA(w, h));
        for (zelImagePtr im : {fast.get(), ref.get()}) {
            for (int y = 0; y < h; y++)
                for (int x = 0; x < w; x++)
                    im->rgbaPixels[y][x] = static_cast<uint32_t>((x * 2654435761u) ^ (y * 40503u));
            zelImageSetBlending(im, mode);
            zelImageSetAntiAliased(im, colour);
        }
        zelImageFilledPolygon(fast.get(), pts.data(), n, zelColorAntiAliased);
        zel::detail::filledPolygonReference(ref.get(), pts.data(), n, zelColorAntiAliased);
        for (int y = 0; y < h; y++)
            ASSERT_TRUE(std::equal(fast->rgbaPixels[y], fast->rgbaPixels[y] + w, ref->rgbaPixels[y]))
                << "row " << y;
    }
}

// ---- Against cairo --------------------------------------------------------

// cairo's coverage of the same shape: its pixel (x, y) is the square x..x+1,
// so zel's coordinates are shifted by half a pixel.
std::vector<double> cairoCoverage(const std::function<void(cairo_t *)> &draw) {
    cairo_surface_t *s = cairo_image_surface_create(CAIRO_FORMAT_A8, W, H);
    cairo_t *cr = cairo_create(s);
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_BEST);
    cairo_set_tolerance(cr, 0.01);
    cairo_translate(cr, 0.5, 0.5);
    draw(cr);
    cairo_destroy(cr);
    cairo_surface_flush(s);
    std::vector<double> out(W * H);
    const unsigned char *data = cairo_image_surface_get_data(s);
    const int stride = cairo_image_surface_get_stride(s);
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++)
            out[y * W + x] = data[y * stride + x] / 255.0;
    cairo_surface_destroy(s);
    return out;
}

TEST(AntiAliased, AgreesWithCairo) {
    std::mt19937 rng(33);
    std::uniform_int_distribution<int> coord(0, 39), size(4, 40);
    double worst = 0, worstLine = 0, worstPolygon = 0, worstEllipse = 0;
    for (int iter = 0; iter < 40; iter++) {
        const int x1 = coord(rng), y1 = coord(rng), x2 = coord(rng), y2 = coord(rng);
        const int t = 1 + iter % 5;
        Image line = greyImage();
        zelImageSetThickness(line.get(), t);
        zelImageLine(line.get(), x1, y1, x2, y2, zelColorAntiAliased);
        worstLine = std::max(worstLine, largestDifference(line.get(), cairoCoverage([&](cairo_t *cr) {
                             cairo_set_line_width(cr, t);
                             cairo_set_line_cap(cr, CAIRO_LINE_CAP_SQUARE);
                             cairo_move_to(cr, x1, y1);
                             cairo_line_to(cr, x2, y2);
                             cairo_stroke(cr);
                         })));
        std::vector<zelPoint> pts(5);
        for (zelPoint &p : pts)
            p = {coord(rng), coord(rng)};
        Image poly = greyImage();
        zelImageFilledPolygon(poly.get(), pts.data(), 5, zelColorAntiAliased);
        worstPolygon = std::max(worstPolygon, largestDifference(poly.get(), cairoCoverage([&](cairo_t *cr) {
                             cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
                             cairo_move_to(cr, pts[0].x, pts[0].y);
                             for (const zelPoint &p : pts)
                                 cairo_line_to(cr, p.x, p.y);
                             cairo_close_path(cr);
                             cairo_fill(cr);
                         })));
        const int cx = coord(rng), cy = coord(rng), w = size(rng), h = size(rng);
        Image el = greyImage();
        zelImageFilledEllipse(el.get(), cx, cy, w, h, zelColorAntiAliased);
        worstEllipse = std::max(worstEllipse, largestDifference(el.get(), cairoCoverage([&](cairo_t *cr) {
                             cairo_save(cr);
                             cairo_translate(cr, cx, cy);
                             cairo_scale(cr, w / 2, h / 2);
                             cairo_arc(cr, 0, 0, 1, 0, 2 * pi);
                             cairo_restore(cr);
                             cairo_fill(cr);
                         })));
    }
    worst = std::max({worstLine, worstPolygon, worstEllipse});
    std::printf("largest per-pixel coverage difference from cairo: lines %.4f, polygons %.4f, "
                "ellipses %.4f\n",
                worstLine, worstPolygon, worstEllipse);
    RecordProperty("cairo_difference", std::to_string(worst));
    // Both sides measure coverage in steps of about 1/16 to 1/32.
    EXPECT_LE(worst, 0.1);
}

} // namespace
