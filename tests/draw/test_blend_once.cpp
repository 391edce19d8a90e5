// A translucent plain colour laid over an RGBA image blends each pixel a
// call touches exactly once, however often the call's walk visits it: every
// drawing call, thin and thick, on, beside and across the image's edge,
// against the pixels the same call touches in zelBlendReplace.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "zel.h"
#include "core/alloc.h"
#include "core/rgba.h"
#include "draw/draw.h"
#include "draw_helpers.h"

namespace {

using drawtest::Image;
using zel::detail::Pixel;

// A drawing call from random parameters v[0..15] (coordinates around the
// image) in colour c; ref selects the per-pixel reference route where the
// call has one.
struct Call {
    const char *name;
    void (*draw)(zelImagePtr im, const int *v, int c, bool ref);
};

std::vector<zelPoint> pointsOf(const int *v) {
    // 1 to 8 points, now and then repeating one, so that edges coincide.
    std::vector<zelPoint> pts(static_cast<size_t>(1 + (v[15] & 7)));
    for (size_t i = 0; i < pts.size(); i++)
        pts[i] = {v[2 * i % 14], v[(2 * i + 1) % 14]};
    if (pts.size() > 3 && (v[15] & 8))
        pts[2] = pts[0];
    return pts;
}

zelBitmapFont testFont() {
    // Two 3 x 3 glyphs: a hook and a dot.
    static char bits[] = {1, 1, 0, 1, 0, 0, 1, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0};
    return {2, 'a', 3, 3, bits};
}

const Call calls[] = {
    {"pixel", [](zelImagePtr im, const int *v, int c, bool) { zelImageSetPixel(im, v[0], v[1], c); }},
    {"line",
     [](zelImagePtr im, const int *v, int c, bool ref) {
         (ref ? zel::detail::lineReference : zelImageLine)(im, v[0], v[1], v[2], v[3], c);
     }},
    {"dashed line",
     [](zelImagePtr im, const int *v, int c, bool ref) {
         (ref ? zel::detail::dashedLineReference : zelImageDashedLine)(im, v[0], v[1], v[2], v[3],
                                                                       c);
     }},
    {"rectangle",
     [](zelImagePtr im, const int *v, int c, bool ref) {
         // Now and then one row or column high, where the sides lie on each other.
         const int y2 = v[4] % 4 == 0 ? v[1] : v[3];
         (ref ? zel::detail::rectangleReference : zelImageRectangle)(im, v[0], v[1], v[2], y2, c);
     }},
    {"filled rectangle",
     [](zelImagePtr im, const int *v, int c, bool ref) {
         (ref ? zel::detail::filledRectangleReference : zelImageFilledRectangle)(im, v[0], v[1],
                                                                                 v[2], v[3], c);
     }},
    {"polygon",
     [](zelImagePtr im, const int *v, int c, bool ref) {
         const std::vector<zelPoint> p = pointsOf(v);
         (ref ? zel::detail::polygonReference : zelImagePolygon)(im, p.data(),
                                                                 static_cast<int>(p.size()), c);
     }},
    {"filled polygon",
     [](zelImagePtr im, const int *v, int c, bool ref) {
         const std::vector<zelPoint> p = pointsOf(v);
         (ref ? zel::detail::filledPolygonReference : zelImageFilledPolygon)(
             im, p.data(), static_cast<int>(p.size()), c);
     }},
    {"arc",
     [](zelImagePtr im, const int *v, int c, bool ref) {
         // Part turns, whole turns and many turns.
         const int s = v[4] * 7, e = v[5] % 3 == 0 ? s + 360 * (1 + (v[6] & 3)) + v[7] : v[5] * 19;
         (ref ? zel::detail::arcReference : zelImageArc)(im, v[0], v[1], v[2] + 16, v[3] + 16, s,
                                                         e, c);
     }},
    {"filled arc",
     [](zelImagePtr im, const int *v, int c, bool ref) {
         const int s = v[4] * 7, e = v[5] % 4 == 0 ? s + 1000 : v[5] * 7;
         (ref ? zel::detail::filledArcReference : zelImageFilledArc)(
             im, v[0], v[1], v[2] + 16, v[3] + 16, s, e, c, v[6] & 7);
     }},
    {"ellipse",
     [](zelImagePtr im, const int *v, int c, bool ref) {
         (ref ? zel::detail::ellipseReference : zelImageEllipse)(im, v[0], v[1], v[2] + 16,
                                                                 v[3] + 16, c);
     }},
    {"filled ellipse",
     [](zelImagePtr im, const int *v, int c, bool ref) {
         (ref ? zel::detail::filledEllipseReference : zelImageFilledEllipse)(
             im, v[0], v[1], v[2] + 16, v[3] + 16, c);
     }},
    {"rounded rectangle",
     [](zelImagePtr im, const int *v, int c, bool) {
         zelImageRoundedRectangle(im, v[0], v[1], v[2], v[3], v[4] & 15, c);
     }},
    {"filled rounded rectangle",
     [](zelImagePtr im, const int *v, int c, bool) {
         zelImageFilledRoundedRectangle(im, v[0], v[1], v[2], v[3], v[4] & 15, c);
     }},
    {"strings",
     [](zelImagePtr im, const int *v, int c, bool) {
         zelBitmapFont font = testFont();
         zelImageString(im, &font, v[0], v[1], "abba", c);
         zelImageStringUp(im, &font, v[2], v[3], "aab", c);
     }},
};

std::vector<Pixel> pixelsOf(zelImagePtr im) {
    std::vector<Pixel> out;
    for (int y = 0; y < im->height; y++)
        out.insert(out.end(), im->rgbaPixels[y], im->rgbaPixels[y] + im->width);
    return out;
}

// Backgrounds of every alpha: empty, opaque, translucent.
Image randomBackground(std::mt19937 &rng, int w, int h) {
    Image im(zelImageCreateRGBA(w, h));
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            const Pixel c = rng();
            const unsigned pick = rng() % 3;
            im->rgbaPixels[y][x] = pick == 0 ? c | 0xFF000000u : pick == 1 ? c & 0x00FFFFFFu : c;
        }
    return im;
}

// What the call must leave on bg in colour c: the pixels the same call
// touches in zelBlendReplace with an opaque marker, each with c laid over
// it once by the reference blend, every other pixel as it was.
std::vector<Pixel> expected(const Call &call, zelImagePtr bg, const int *v, int c, int thickness) {
    Image marks(zelImageCreateRGBA(bg->width, bg->height));
    zelImageSetBlending(marks.get(), zelBlendReplace);
    zelImageSetThickness(marks.get(), thickness);
    call.draw(marks.get(), v, zelRGB(255, 255, 255), false);
    std::vector<Pixel> out = pixelsOf(bg);
    const std::vector<Pixel> touched = pixelsOf(marks.get());
    for (size_t i = 0; i < out.size(); i++)
        if (touched[i] != zel::detail::transparentBlack)
            out[i] = zel::detail::blendReference(out[i], static_cast<Pixel>(c));
    return out;
}

TEST(BlendOnce, EveryCallBlendsEachTouchedPixelOnce) {
    std::mt19937 rng(2501);
    for (const Call &call : calls) {
        for (int round = 0; round < 160; round++) {
            // Mostly small images that the shapes cross; now and then one
            // wider than a mask tile.
            const int w = round % 8 == 7 ? 150 : 1 + static_cast<int>(rng() % 40);
            const int h = round % 8 == 7 ? 90 : 1 + static_cast<int>(rng() % 30);
            std::uniform_int_distribution<int> coord(-20, std::max(w, h) + 20);
            int v[16];
            for (int &x : v)
                x = coord(rng);
            const int thickness = round % 3 == 0 ? 1 : 1 + static_cast<int>(rng() % 6);
            const int color = static_cast<int>(zelRGBA(rng() % 256, rng() % 256, rng() % 256,
                                                       1 + rng() % 254));
            Image fast = randomBackground(rng, w, h);
            const std::vector<Pixel> want = expected(call, fast.get(), v, color, thickness);
            Image ref(zelImageCreateRGBA(w, h));
            for (int y = 0; y < h; y++)
                std::copy(fast->rgbaPixels[y], fast->rgbaPixels[y] + w, ref->rgbaPixels[y]);
            zelImageSetThickness(fast.get(), thickness);
            zelImageSetThickness(ref.get(), thickness);
            call.draw(fast.get(), v, color, false);
            call.draw(ref.get(), v, color, true);
            const std::string where = std::string(call.name) + " round " + std::to_string(round) +
                                      " thickness " + std::to_string(thickness);
            ASSERT_EQ(pixelsOf(fast.get()), want) << where;
            ASSERT_EQ(pixelsOf(ref.get()), want) << where << " (reference)";
        }
    }
}

// Without memory for its mask a call blends at each visit, as it did before
// masks: the corners of a rectangular polygon take the colour twice, its
// other pixels once, on both routes. The tile table of an image of more than 256 tiles
// is allocated; four tiles are kept in the mask, and a tile that cannot be
// had blends its own pixels at each visit (the outline's top edge takes
// the first four tiles, so its corner blends once, the far corner twice).
TEST(BlendOnce, WithoutMemoryEachVisitBlends) {
    struct Case {
        const char *name;
        int w, h, x2, y2;
        bool fail;
        int firstCorner, farCorner; // blends at (1, 1) and (x2, y2)
    };
    const Case cases[] = {
        {"small", 8, 8, 6, 5, false, 1, 1},
        {"small, failing", 8, 8, 6, 5, true, 1, 1},
        {"wide", 257 * 64, 8, 300, 5, false, 1, 1},
        {"wide, no table", 257 * 64, 8, 300, 5, true, 2, 2},
        {"many tiles, failing", 300, 300, 299, 299, true, 1, 2},
    };
    const int color = zelRGBA(200, 40, 90, 120);
    const Pixel white = 0x00FFFFFFu;
    const Pixel once = zel::detail::blendReference(white, static_cast<Pixel>(color));
    const Pixel twice = zel::detail::blendReference(once, static_cast<Pixel>(color));
    for (const Case &c : cases) {
        for (const bool ref : {false, true}) {
            Image im(zelImageCreateRGBA(c.w, c.h));
            zelImageSetBlending(im.get(), zelBlendReplace);
            zelImageFilledRectangle(im.get(), 0, 0, c.w - 1, c.h - 1, static_cast<int>(white));
            zelImageSetBlending(im.get(), zelBlendOver);
            if (c.fail)
                zel::detail::failAllocation(1, 1000);
            const zelPoint box[] = {{1, 1}, {c.x2, 1}, {c.x2, c.y2}, {1, c.y2}};
            (ref ? zel::detail::polygonReference : zelImagePolygon)(im.get(), box, 4, color);
            zel::detail::stopAllocationFailures();
            const std::string where = std::string(c.name) + (ref ? ", reference" : ", fast");
            EXPECT_EQ(im->rgbaPixels[1][1], c.firstCorner == 1 ? once : twice) << where;
            EXPECT_EQ(im->rgbaPixels[c.y2][c.x2], c.farCorner == 1 ? once : twice) << where;
            EXPECT_EQ(im->rgbaPixels[1][3], once) << where;
            EXPECT_EQ(im->rgbaPixels[3][3], white) << where;
        }
    }
}

} // namespace
