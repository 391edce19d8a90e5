// Drawing on RGBA images: the same geometry as on palette images, and the
// fast routes held to the per-pixel reference.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "zel.h"
#include "core/rgba.h"
#include "draw/draw.h"
#include "draw_helpers.h"

namespace {

using drawtest::Image;

// ---- Same geometry on both kinds ------------------------------------------

// A shape drawn from random parameters v[0..15] (coordinates around a
// 48 x 40 image) in colour c. Every shape drawn on both kinds with an
// opaque colour must touch the same pixels; add rows here for more shapes.
struct Shape {
    const char *name;
    // The shapes below are lambdas without captures, which convert to this plain function pointer.
    // Parameters therefore reach them through v alone, and v must point to 16 ints because
    // pointsOf() reads v[15].
    void (*draw)(zelImagePtr im, const int *v, int c);
};

// The low two bits of v[15] choose 3 to 6 points. Masking also gives 0..3 for a negative value, so
// v[15] = -1 makes 6 points and v[15] = -16 makes 3. Six points use v[0] to v[11]; the remainder
// by 14 would keep more points off the last two parameters, which serve as thickness and point
// count.
std::vector<zelPoint> pointsOf(const int *v) {
    std::vector<zelPoint> pts(static_cast<size_t>(3 + (v[15] & 3)));
    for (size_t i = 0; i < pts.size(); i++)
        pts[i] = {v[2 * i % 14], v[(2 * i + 1) % 14]};
    return pts;
}

// A 3 x 3 font of two glyphs: an asymmetric hook and a dot.
const char glyphs[] = "##."
                      "#.."
                      "#.#"
                      "..."
                      ".#."
                      "...";
// The returned font holds a pointer to bits, so the array is static to outlive the call. Later
// calls write the same values again, which leaves fonts returned earlier unchanged.
zelBitmapFont testFont() {
    static char bits[sizeof glyphs];
    // The bound leaves out the terminating zero of the string literal: glyphs has 19 bytes, and i
    // runs over the 18 cells, nine per glyph.
    for (size_t i = 0; i + 1 < sizeof glyphs; i++)
        bits[i] = glyphs[i] == '#' ? 1 : 0;
    return {2, 'a', 3, 3, bits};
}

// All entries read the same v, whose values run from -16 to 60 in the test below. Entries that
// need a size, an angle or a flag shift, scale or mask a coordinate into a useful range.
const Shape shapes[] = {
    {"pixel", [](zelImagePtr im, const int *v, int c) { zelImageSetPixel(im, v[0], v[1], c); }},
    {"line", [](zelImagePtr im, const int *v, int c) { zelImageLine(im, v[0], v[1], v[2], v[3], c); }},
    {"dashed line",
     [](zelImagePtr im, const int *v, int c) { zelImageDashedLine(im, v[0], v[1], v[2], v[3], c); }},
    {"rectangle",
     [](zelImagePtr im, const int *v, int c) { zelImageRectangle(im, v[0], v[1], v[2], v[3], c); }},
    {"filled rectangle",
     [](zelImagePtr im, const int *v, int c) {
         zelImageFilledRectangle(im, v[0], v[1], v[2], v[3], c);
     }},
    {"polygon",
     [](zelImagePtr im, const int *v, int c) {
         const std::vector<zelPoint> p = pointsOf(v);
         zelImagePolygon(im, p.data(), static_cast<int>(p.size()), c);
     }},
    {"filled polygon",
     [](zelImagePtr im, const int *v, int c) {
         const std::vector<zelPoint> p = pointsOf(v);
         zelImageFilledPolygon(im, p.data(), static_cast<int>(p.size()), c);
     }},
    {"outline filled",
     [](zelImagePtr im, const int *v, int c) {
         const std::vector<zelPoint> p = pointsOf(v);
         zelImagePolygon(im, p.data(), static_cast<int>(p.size()), c);
         zelImageFill(im, v[4], v[5], c);
     }},
    {"outline filled to border",
     [](zelImagePtr im, const int *v, int c) {
         zelImageRectangle(im, v[0], v[1], v[2], v[3], c);
         // The fill starts midway between the corners, so it begins within the outline: corners at
         // x = 10 and x = 31 give 20. The outline's colour is passed both as the border and as the
         // fill colour.
         zelImageFillToBorder(im, (v[0] + v[2]) / 2, (v[1] + v[3]) / 2, c, c);
     }},
    {"arc",
     [](zelImagePtr im, const int *v, int c) {
         // Adding 16 turns -16..60 into a size of 0..76. The factors spread the angles to
         // -112..420 for the start and -304..1140 for the end, so arcs of more than one turn and
         // ends below the start both occur.
         zelImageArc(im, v[0], v[1], v[2] + 16, v[3] + 16, v[4] * 7, v[5] * 19, c);
     }},
    {"ellipses",
     [](zelImagePtr im, const int *v, int c) {
         zelImageEllipse(im, v[0], v[1], v[2] + 16, v[3] + 16, c);
         zelImageFilledEllipse(im, v[4], v[5], v[6] + 16, v[7] + 16, c);
     }},
    {"filled arc",
     [](zelImagePtr im, const int *v, int c) {
         // The mask gives a style of 0..7, which covers all combinations of the three low flag
         // bits.
         zelImageFilledArc(im, v[0], v[1], v[2] + 16, v[3] + 16, v[4] * 7, v[5] * 7, c,
                           v[6] & 7);
     }},
    {"rounded rectangles",
     [](zelImagePtr im, const int *v, int c) {
         // The mask keeps the corner radius in 0..15, also for negative parameters: -1 gives 15.
         zelImageRoundedRectangle(im, v[0], v[1], v[2], v[3], v[4] & 15, c);
         zelImageFilledRoundedRectangle(im, v[5], v[6], v[7], v[8], v[9] & 15, c);
     }},
    {"strings",
     [](zelImagePtr im, const int *v, int c) {
         // Both calls take the address of this local font, so it has to live until the second one
         // returns. The strings use just 'a' and 'b', the two glyphs the font has.
         zelBitmapFont font = testFont();
         zelImageString(im, &font, v[0], v[1], "abba", c);
         zelImageStringUp(im, &font, v[2], v[3], "aab", c);
     }},
};

// Which pixels differ from the fresh image's background.
std::vector<bool> touched(zelImagePtr im) {
    // The result holds one flag per pixel in row order, so images of equal size can be compared
    // directly although one stores colours and the other palette indices. It relies on a fresh
    // palette image being all index 0 and on shapes being drawn with another index.
    std::vector<bool> out;
    for (int y = 0; y < im->height; y++)
        for (int x = 0; x < im->width; x++)
            out.push_back(im->isRGBA ? im->rgbaPixels[y][x] != zel::detail::transparentBlack
                                     : im->pixels[y][x] != 0);
    return out;
}

// One generator with a fixed seed feeds all shapes in turn. A shape inserted in the middle of the
// table therefore changes the parameters of those after it, while one added at the end leaves the
// earlier ones as they were.
TEST(RgbaDraw, SameGeometryOnBothKinds) {
    std::mt19937 rng(25);
    std::uniform_int_distribution<int> coord(-16, 60);
    for (const Shape &shape : shapes) {
        for (int round = 0; round < 300; round++) {
            int v[16];
            for (int &x : v)
                x = coord(rng);
            // Every fourth round draws with a thickness of 1 to 4, the others with 1. It comes
            // from v[14], which no shape reads, so it does not depend on the geometry.
            const int thickness = round % 4 == 3 ? 1 + (v[14] & 3) : 1;
            Image palette = drawtest::makeImage(48, 40);
            Image rgba(zelImageCreateRGBA(48, 40));
            // This entry comes first so that the drawing colour does not get index 0, which
            // touched() takes for background.
            zelImageColorAllocate(palette.get(), 0, 0, 0);
            const int index = zelImageColorAllocate(palette.get(), 200, 100, 50);
            zelImageSetThickness(palette.get(), thickness);
            zelImageSetThickness(rgba.get(), thickness);
            shape.draw(palette.get(), v, index);
            shape.draw(rgba.get(), v, zelRGB(200, 100, 50));
            ASSERT_EQ(touched(palette.get()), touched(rgba.get()))
                << shape.name << " round " << round << " thickness " << thickness;
        }
    }
}

// ---- Fast routes against the reference ------------------------------------

// Pixels of every kind of alpha: empty, opaque, half and any.
zel::detail::Pixel randomPixel(std::mt19937 &rng) {
    // The colour bits are drawn before the case is chosen, and the first case may draw a third
    // number. How many numbers are used depends on the generator's output alone, so two generators
    // in the same state stay in step.
    const zel::detail::Pixel c = rng();
    switch (rng() % 4) {
    case 0:
        return rng() % 2 ? zel::detail::transparentBlack : (c | 0xFF000000u);
    case 1:
        return c & 0x00FFFFFFu;
    case 2:
        return (c & 0x00FFFFFFu) | 0x7F000000u;
    default:
        return c;
    }
}

// Pixels are stored straight into the rows, past blending and drawing state. Calls with equally
// seeded generators and equal sizes give identical images, and the tests below use this to make
// the copy for the reference.
Image randomRgba(std::mt19937 &rng, int w, int h) {
    Image im(zelImageCreateRGBA(w, h));
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            im->rgbaPixels[y][x] = randomPixel(rng);
    return im;
}

// Rows are appended through their own pointers, so nothing is assumed about how they lie in
// memory. The image must be RGBA, because rgbaPixels is read without a check.
std::vector<zel::detail::Pixel> pixelsOf(zelImagePtr im) {
    std::vector<zel::detail::Pixel> out;
    for (int y = 0; y < im->height; y++)
        out.insert(out.end(), im->rgbaPixels[y], im->rgbaPixels[y] + im->width);
    return out;
}

// The parameter seeds the generator and also picks the blending mode, by its parity, and the
// brush, by its remainder by 3.
class RgbaPaths : public ::testing::TestWithParam<int> {};

// Random shapes in random colours of any alpha (special colours with RGBA
// and palette brushes and tiles included), both blending modes, drawn
// through the public calls into one image and through the per-pixel
// reference into a copy: pixels, style positions and scratch buffers match.
TEST_P(RgbaPaths, FastRoutesMatchReference) {
    std::mt19937 rng(static_cast<unsigned>(GetParam()));
    auto uni = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    const int w = uni(1, 40);
    const int h = uni(1, 30);
    // The seed is drawn once and given to two generators, so a and b start with the same pixels
    // while rng moves on by a single number.
    const unsigned seed = rng();
    std::mt19937 r1(seed), r2(seed);
    Image a = randomRgba(r1, w, h);
    Image b = randomRgba(r2, w, h);
    Image brush = randomRgba(rng, uni(1, 4), uni(1, 3));
    Image paletteBrush = drawtest::randomImage(rng, uni(1, 3), uni(1, 3), 3);
    zelImageColorTransparent(paletteBrush.get(), uni(-1, 2));
    Image tile = randomRgba(rng, uni(1, 5), uni(1, 5));
    std::vector<int> style(static_cast<size_t>(uni(1, 7)));
    // About three entries in four are random colours. The others are picked evenly from
    // transparent, brushed, tiled and plain 0, so one style can switch between kinds of drawing
    // from pixel to pixel.
    for (int &e : style)
        e = uni(0, 3) ? static_cast<int>(randomPixel(rng))
                      : std::vector<int>{zelColorTransparent, zelColorBrushed, zelColorTiled,
                                         0}[static_cast<size_t>(uni(0, 3))];
    const int mode = GetParam() % 2 ? zelBlendOver : zelBlendReplace;
    for (zelImagePtr im : {a.get(), b.get()}) {
        zelImageSetBrush(im, GetParam() % 3 ? brush.get() : paletteBrush.get());
        zelImageSetTile(im, tile.get());
        zelImageSetStyle(im, style.data(), static_cast<int>(style.size()));
        zelImageSetBlending(im, mode);
    }
    const int specials[] = {zelColorStyled, zelColorBrushed, zelColorStyledBrushed, zelColorTiled};
    // Operations pile up on the same two images, so style position, scratch buffer and pixels
    // carry over from one to the next. The comparison after each operation makes a failure point
    // at the call that caused it.
    for (int op = 0; op < 120; op++) {
        const int color = uni(0, 2) ? static_cast<int>(randomPixel(rng)) : specials[uni(0, 3)];
        // One operation in five may reach 3000 beyond the image, the others 10. On an image 40
        // wide, x then runs from -3000 to 3040.
        const int spread = uni(0, 4) == 0 ? 3000 : 10;
        auto c = [&](int limit) { return uni(-spread, limit + spread); };
        const int kind = uni(0, 10);
        SCOPED_TRACE("op " + std::to_string(op) + " kind " + std::to_string(kind) + " colour " +
                     std::to_string(color));
        if (kind <= 3) {
            const int x1 = c(w), y1 = c(h);
            // Now and then a dot or a single step, whose ends may coincide.
            const int dot = uni(0, 5);
            // With dot 0 both ends are the same pixel. With dot 1 each coordinate moves by -1, 0
            // or 1 independently, which gives level, upright and diagonal steps and sometimes a
            // dot again.
            const int x2 = dot == 0 ? x1 : dot == 1 ? x1 + uni(-1, 1) : c(w);
            const int y2 = dot == 0 ? y1 : dot == 1 ? y1 + uni(-1, 1) : c(h);
            using Fn = void (*)(zelImagePtr, int, int, int, int, int);
            // kind indexes both this table and ref, so the two must list the functions in the same
            // order.
            const Fn pub[] = {zelImageLine, zelImageDashedLine, zelImageRectangle,
                              zelImageFilledRectangle};
            const Fn ref[] = {zel::detail::lineReference, zel::detail::dashedLineReference,
                              zel::detail::rectangleReference,
                              zel::detail::filledRectangleReference};
            // Large filled rectangles are skipped to bound the work of the per-pixel reference:
            // 3000 by 100 is left out, 3000 by 60 is drawn. Neither image has been touched at this
            // point, so skipping keeps them equal.
            if (kind == 3 && (std::int64_t{std::abs(x2 - x1)} * std::abs(y2 - y1) > 200000))
                continue;
            pub[kind](a.get(), x1, y1, x2, y2, color);
            ref[kind](b.get(), x1, y1, x2, y2, color);
        } else if (kind <= 5) {
            // One polygon in ten has 60 to 70 vertices, on both sides of the 64 edges above which
            // the fill works differently. The others have 1 to 9, so single points and two-point
            // polygons occur too.
            std::vector<zelPoint> pts(static_cast<size_t>(uni(0, 9) == 0 ? uni(60, 70) : uni(1, 9)));
            const int s = uni(0, 3) == 0 ? 300 : 10;
            for (zelPoint &p : pts)
                p = {uni(-s, w + s), uni(-s, h + s)};
            const int n = static_cast<int>(pts.size());
            if (kind == 4) {
                zelImagePolygon(a.get(), pts.data(), n, color);
                zel::detail::polygonReference(b.get(), pts.data(), n, color);
            } else {
                zelImageFilledPolygon(a.get(), pts.data(), n, color);
                zel::detail::filledPolygonReference(b.get(), pts.data(), n, color);
            }
        } else if (kind >= 8) {
            // Arcs, ellipses and pie slices, now and then of many turns.
            const int cx = c(w), cy = c(h), ew = uni(-2, 2 * w), eh = uni(-2, 2 * h);
            // One end angle in ten lies 361 to 3000 degrees past the start, which is up to eight
            // full turns and a part. Otherwise both angles are independent, so the end may lie
            // below the start, as in 100 to -50.
            const int s = uni(-720, 720), e = uni(0, 9) == 0 ? s + uni(361, 3000) : uni(-720, 720);
            if (kind == 8) {
                zelImageArc(a.get(), cx, cy, ew, eh, s, e, color);
                zel::detail::arcReference(b.get(), cx, cy, ew, eh, s, e, color);
            } else if (kind == 9) {
                const bool filled = uni(0, 1) == 1;
                (filled ? zelImageFilledEllipse : zelImageEllipse)(a.get(), cx, cy, ew, eh, color);
                (filled ? zel::detail::filledEllipseReference : zel::detail::ellipseReference)(
                    b.get(), cx, cy, ew, eh, color);
            } else {
                // This int hides the style vector of the enclosing scope; here it holds the arc's
                // flags, 0 to 7.
                const int style = uni(0, 7);
                zelImageFilledArc(a.get(), cx, cy, ew, eh, s, e, color, style);
                zel::detail::filledArcReference(b.get(), cx, cy, ew, eh, s, e, color, style);
            }
        } else {
            const int x = uni(0, w - 1), y = uni(0, h - 1);
            if (kind == 6) {
                zelImageFill(a.get(), x, y, color);
                zel::detail::fillReference(b.get(), x, y, color);
            } else {
                // The border is the colour of a random existing pixel, so it occurs in the image
                // at least once. Reading it from a is enough, since the checks after the previous
                // operation found a and b equal.
                const int border = static_cast<int>(a->rgbaPixels[uni(0, h - 1)][uni(0, w - 1)]);
                zelImageFillToBorder(a.get(), x, y, border, color);
                zel::detail::fillToBorderReference(b.get(), x, y, border, color);
            }
        }
        ASSERT_EQ(pixelsOf(a.get()), pixelsOf(b.get()));
        ASSERT_EQ(a->styleIndex, b->styleIndex);
        ASSERT_EQ(a->polyScratchSize, b->polyScratchSize);
    }
}

// Range leaves out its end, so the seeds are 1 to 12. Multiples of 3 use the palette brush and odd
// seeds blend over, so both brushes meet both modes: 3 and 9 blend over, 6 and 12 replace.
INSTANTIATE_TEST_SUITE_P(Seeds, RgbaPaths, ::testing::Range(1, 13));

// Degenerate shapes, where a fast route is most tempted to store a pixel
// twice: in a translucent colour each must blend as the reference does.
TEST(RgbaDraw, DegenerateShapesBlendAsTheReferenceDoes) {
    struct Case {
        int x1, y1, x2, y2;
    };
    const Case cases[] = {{2, 2, 2, 2}, {2, 2, 3, 2}, {2, 2, 3, 3}, {3, 3, 2, 4},
                          {0, 0, 0, 5}, {5, 1, 1, 1}, {4, 0, 4, 0}, {0, 5, 1, 4}};
    using Fn = void (*)(zelImagePtr, int, int, int, int, int);
    const Fn pub[] = {zelImageLine, zelImageDashedLine, zelImageRectangle, zelImageFilledRectangle};
    const Fn ref[] = {zel::detail::lineReference, zel::detail::dashedLineReference,
                      zel::detail::rectangleReference, zel::detail::filledRectangleReference};
    // The colour has to be translucent: an opaque one stored twice leaves the same pixel as stored
    // once, and the double store would go unnoticed.
    const int color = zelRGBA(200, 30, 90, 100);
    for (const Case &c : cases) {
        for (int k = 0; k < 4; k++) {
            Image a(zelImageCreateRGBA(6, 6));
            Image b(zelImageCreateRGBA(6, 6));
            pub[k](a.get(), c.x1, c.y1, c.x2, c.y2, color);
            ref[k](b.get(), c.x1, c.y1, c.x2, c.y2, color);
            EXPECT_EQ(pixelsOf(a.get()), pixelsOf(b.get())) << k << ": " << c.x1 << "," << c.y1;
            // The third point shares x with the first and y with the second. A case such as 0,0 to
            // 0,5 thus gives a flat triangle whose last two points coincide, and 2,2 to 2,2 gives
            // three equal points.
            const zelPoint pts[] = {{c.x1, c.y1}, {c.x2, c.y2}, {c.x1, c.y2}};
            for (int n = 1; n <= 3; n++) {
                Image p(zelImageCreateRGBA(6, 6));
                Image q(zelImageCreateRGBA(6, 6));
                // k selects the segment function above and here the kind of polygon: outlines for
                // 1 and 3, fills for 0 and 2.
                if (k % 2) {
                    zelImagePolygon(p.get(), pts, n, color);
                    zel::detail::polygonReference(q.get(), pts, n, color);
                } else {
                    zelImageFilledPolygon(p.get(), pts, n, color);
                    zel::detail::filledPolygonReference(q.get(), pts, n, color);
                }
                EXPECT_EQ(pixelsOf(p.get()), pixelsOf(q.get())) << n << " points";
            }
        }
    }
}

// Thick shapes (each covered pixel once, through the image's writer)
// against the reference, which tests every pixel of the box: colours of
// any alpha and special colours, both modes, square and round ends, dashes.
TEST(RgbaDraw, ThickShapesMatchTheReference) {
    std::mt19937 rng(27);
    auto uni = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    for (int round = 0; round < 40; round++) {
        const int w = uni(1, 40), h = uni(1, 30);
        const unsigned seed = rng();
        std::mt19937 r1(seed), r2(seed);
        Image a = randomRgba(r1, w, h), b = randomRgba(r2, w, h);
        Image brush = randomRgba(rng, uni(1, 3), uni(1, 3));
        std::vector<int> style(static_cast<size_t>(uni(1, 5)));
        for (int &e : style)
            e = uni(0, 3) ? static_cast<int>(randomPixel(rng)) : zelColorTransparent;
        for (zelImagePtr im : {a.get(), b.get()}) {
            zelImageSetBlending(im, round % 3 ? zelBlendOver : zelBlendReplace);
            zelImageSetBrush(im, brush.get());
            zelImageSetStyle(im, style.data(), static_cast<int>(style.size()));
        }
        for (int op = 0; op < 30; op++) {
            const int color = uni(0, 4) ? static_cast<int>(randomPixel(rng))
                                        : (uni(0, 1) ? zelColorStyled : zelColorBrushed);
            // The thickness starts at 2, so no operation here takes the one-pixel case. It is set
            // on both images before each operation.
            const int t = uni(2, 9);
            for (zelImagePtr im : {a.get(), b.get()})
                zelImageSetThickness(im, t);
            auto c = [&](int limit) { return uni(-12, limit + 12); };
            // One time in four x2 repeats x1, which gives upright lines and rectangles without
            // width. The initialisers run from left to right, so x1 is already set when x2 uses
            // it.
            const int x1 = c(w), y1 = c(h), x2 = uni(0, 3) ? c(w) : x1, y2 = c(h);
            const int kind = uni(0, 4);
            SCOPED_TRACE("round " + std::to_string(round) + " op " + std::to_string(op) +
                         " kind " + std::to_string(kind));
            if (kind == 0) {
                zelImageLine(a.get(), x1, y1, x2, y2, color);
                zel::detail::lineReference(b.get(), x1, y1, x2, y2, color);
            } else if (kind == 1) {
                zelImageDashedLine(a.get(), x1, y1, x2, y2, color);
                zel::detail::dashedLineReference(b.get(), x1, y1, x2, y2, color);
            } else if (kind == 2) {
                zelImageRectangle(a.get(), x1, y1, x2, y2, color);
                zel::detail::rectangleReference(b.get(), x1, y1, x2, y2, color);
            } else if (kind == 3) {
                // The random third vertex is drawn once and stored, so both calls get the same
                // triangle. Drawing it inside the calls would give them different points.
                const zelPoint pts[] = {{x1, y1}, {x2, y2}, {c(w), c(h)}};
                zelImagePolygon(a.get(), pts, 3, color);
                zel::detail::polygonReference(b.get(), pts, 3, color);
            } else {
                const int s = uni(0, 720), e = uni(0, 720), ew = uni(0, 2 * w), eh = uni(0, 2 * h);
                zelImageArc(a.get(), x1, y1, ew, eh, s, e, color);
                zel::detail::arcReference(b.get(), x1, y1, ew, eh, s, e, color);
            }
            ASSERT_EQ(pixelsOf(a.get()), pixelsOf(b.get()));
            ASSERT_EQ(a->styleIndex, b->styleIndex);
        }
    }
}

// Arcs and ellipses in a translucent colour, as the reference draws them:
// one and several turns, thin and thick, inside the image and cut by it,
// over a background of every alpha.
TEST(RgbaDraw, ArcsAndEllipsesBlendAsTheReferenceDoes) {
    struct Case {
        const char *name;
        int cx, cy, w, h, s, e, thickness;
    };
    // The spans count turns: 10 to 1090 is 1080 degrees, exactly three, and 0 to 725 is two turns
    // and 5 degrees. The cut case is 40 by 30 around 5,5, so it reaches to about -15 and -10, off
    // the left and top edges.
    const Case cases[] = {
        {"one turn inside", 20, 15, 30, 20, 0, 360, 1},
        {"three turns inside", 20, 15, 30, 20, 10, 1090, 1},
        {"part turns cut", 5, 5, 40, 30, -100, 900, 1},
        {"thick turns", 20, 15, 24, 18, 0, 1000, 3},
        {"tiny", 20, 15, 2, 2, 0, 725, 1},
    };
    std::mt19937 rng(7);
    for (const Case &c : cases) {
        for (const int color : {zelRGBA(200, 30, 90, 100), zelRGB(1, 2, 3), zelRGBA(9, 9, 9, 1)}) {
            SCOPED_TRACE(std::string(c.name) + " colour " + std::to_string(color));
            const unsigned seed = rng();
            std::mt19937 r1(seed), r2(seed);
            Image a = randomRgba(r1, 40, 30), b = randomRgba(r2, 40, 30);
            for (zelImagePtr im : {a.get(), b.get()})
                zelImageSetThickness(im, c.thickness);
            // Arc, ellipse and filled arcs are drawn over one another without a reset, and
            // EXPECT_EQ lets the test go on. A mismatch in an early shape can show up again in the
            // later checks, so the first failure reported is the one to look at.
            zelImageArc(a.get(), c.cx, c.cy, c.w, c.h, c.s, c.e, color);
            zel::detail::arcReference(b.get(), c.cx, c.cy, c.w, c.h, c.s, c.e, color);
            EXPECT_EQ(pixelsOf(a.get()), pixelsOf(b.get())) << "arc";
            zelImageEllipse(a.get(), c.cx, c.cy, c.w, c.h, color);
            zel::detail::ellipseReference(b.get(), c.cx, c.cy, c.w, c.h, color);
            EXPECT_EQ(pixelsOf(a.get()), pixelsOf(b.get())) << "ellipse";
            for (const int style : {zelArcPie, zelArcChord | zelArcEdged, zelArcNoFill | zelArcEdged}) {
                zelImageFilledArc(a.get(), c.cx, c.cy, c.w, c.h, c.s, c.e, color, style);
                zel::detail::filledArcReference(b.get(), c.cx, c.cy, c.w, c.h, c.s, c.e, color,
                                                style);
                EXPECT_EQ(pixelsOf(a.get()), pixelsOf(b.get())) << "filled arc " << style;
            }
        }
    }
}

// Plain-colour arcs of sizes 0..400, mostly whole turns, centred on the
// image, beside it and far off it, drawn one over another on both kinds
// (opaque, translucent and empty colours on RGBA images in both blending
// modes): the public call and the per-pixel reference leave the same
// pixels after every arc. Small images cut nearly every arc; the large one
// holds whole arcs of long lines.
TEST(RgbaDraw, PlainArcsOfEverySizeMatchTheReference) {
    std::mt19937 rng(28);
    auto uni = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    for (int round = 0; round < 8; round++) {
        const bool rgba = round % 2 == 1;
        const int w = round < 4 ? uni(1, 70) : 420, h = round < 4 ? uni(1, 50) : 410;
        const unsigned seed = rng();
        std::mt19937 r1(seed), r2(seed);
        Image a = rgba ? randomRgba(r1, w, h) : drawtest::randomImage(r1, w, h, 200);
        Image b = rgba ? randomRgba(r2, w, h) : drawtest::randomImage(r2, w, h, 200);
        // Only rounds 3 and 7 replace. Both are RGBA rounds, one with a small image and one with
        // the large, while rounds 1 and 5 cover blending over at the same two scales.
        const int mode = round % 4 == 3 ? zelBlendReplace : zelBlendOver;
        zelImageSetBlending(a.get(), mode);
        zelImageSetBlending(b.get(), mode);
        // Palette indices are widened to Pixel so that both return statements have the same type,
        // which the deduced return type requires. The comparison below then serves both kinds of
        // image.
        auto pixels = [rgba](zelImagePtr im) {
            if (rgba)
                return pixelsOf(im);
            const std::vector<unsigned char> indices = drawtest::snapshot(im);
            return std::vector<zel::detail::Pixel>(indices.begin(), indices.end());
        };
        for (int i = 0; i < 150; i++) {
            const int size = uni(0, 3) == 0 ? 8 : 400;
            // Sizes start at -2, so zero and negative widths and heights also go to both
            // functions.
            const int ew = uni(-2, size), eh = uni(-2, size);
            const int off = uni(0, 3) == 0 ? 600 : 40;
            const int cx = uni(-off, w + off), cy = uni(-off, h + off);
            // A start of 0 stands for a whole turn, 0 to 360, and comes up about three times in
            // four. The other arcs take free angles, whose end may lie below the start.
            const int s = uni(0, 3) == 0 ? uni(-400, 400) : 0;
            const int e = s == 0 ? 360 : uni(-400, 800);
            const int color = rgba ? static_cast<int>(randomPixel(rng)) : uni(0, 255);
            zelImageArc(a.get(), cx, cy, ew, eh, s, e, color);
            zel::detail::arcReference(b.get(), cx, cy, ew, eh, s, e, color);
            ASSERT_EQ(pixels(a.get()), pixels(b.get()))
                << "round " << round << " arc " << i << ": " << cx << "," << cy << " " << ew
                << "x" << eh << " " << s << ".." << e << " colour " << color;
        }
    }
}

} // namespace
