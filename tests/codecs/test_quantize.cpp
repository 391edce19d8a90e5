// The quantiser: exact palettes for few colours, truly nearest entries,
// quality on a photo-like picture, transparency and dithering.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <set>
#include <vector>

#include "codecs/quantize.h"
#include "jpeg_util.h"
#include "zel.h"

namespace {

using Rgba = std::vector<unsigned char>;

// Widens packed three-byte pixels to four bytes with alpha 255, so the quantiser sees no
// transparent pixel. The input must hold at least 3 * width * height values.
Rgba rgbaOf(const jpegutil::Rgb &rgb, int width, int height) {
    Rgba out;
    for (std::size_t i = 0; i < static_cast<std::size_t>(width) * height; i++) {
        out.insert(out.end(), {rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2], 255});
    }
    return out;
}

// Squared distance over red, green and blue; alpha is ignored, so p needs only three readable
// bytes. The largest result is 3 * 255 * 255 = 195075, well within an int, and zero means an exact
// match.
int distance2(zelImagePtr im, int c, const unsigned char *p) {
    const int dr = im->red[c] - p[0], dg = im->green[c] - p[1], db = im->blue[c] - p[2];
    return dr * dr + dg * dg + db * db;
}

// Peak signal-to-noise ratio in dB between the palette image and its source; higher is closer.
double psnrOf(zelImagePtr im, const Rgba &rgba) {
    double sum = 0;
    for (int y = 0; y < im->height; y++)
        for (int x = 0; x < im->width; x++)
            sum += distance2(im, im->pixels[y][x],
                             &rgba[(static_cast<std::size_t>(y) * im->width + x) * 4]);
    // Counts channel samples, three to a pixel, so sum / n is the mean squared error. An exact
    // image would divide by zero and is given 99 instead.
    const double n = 3.0 * im->width * im->height;
    return sum == 0 ? 99 : 10 * std::log10(255.0 * 255.0 * n / sum);
}

TEST(Quantize, FewColoursAreKeptExactly) {
    // 7 colours in an order that is not the palette's: every pixel keeps its
    // colour, with and without transparent pixels beside them.
    const unsigned char colors[7][3] = {{9, 8, 7},     {255, 0, 0}, {0, 255, 0}, {0, 0, 255},
                                        {128, 128, 1}, {1, 2, 3},   {250, 251, 252}};
    for (bool holes : {false, true}) {
        Rgba rgba;
        const int w = 13, h = 5;
        for (int i = 0; i < w * h; i++) {
            // As 5 and 7 share no factor, each full run of seven pixels visits all seven colours,
            // and i / 7 shifts where the next run starts: pixels 0 to 6 take colours 0, 5, 3, 1,
            // 6, 4, 2 and pixel 7 takes colour 1.
            const unsigned char *c = colors[(i * 5 + i / 7) % 7];
            // A hole keeps its colour bytes and loses only its alpha. All seven colours still
            // occur on opaque pixels: colour 1 falls on holes at 3 and 7, but pixel 18 is opaque.
            const bool hole = holes && i % 4 == 3;
            rgba.insert(rgba.end(), {c[0], c[1], c[2], static_cast<unsigned char>(hole ? 0 : 255)});
        }
        // The tight budget is exactly what the picture needs: 7, or 8 when transparency takes a
        // slot. The roomy one also turns dithering on, which must change nothing when every colour
        // has an exact entry.
        for (int budget : {7 + holes, 256}) {
            SCOPED_TRACE(testing::Message() << "holes " << holes << " budget " << budget);
            zelImagePtr im = zel::detail::quantizeRgba(rgba.data(), w, h, budget, budget == 256);
            ASSERT_NE(im, nullptr);
            EXPECT_EQ(im->colorCount, 7 + holes);
            EXPECT_EQ(im->transparent, holes ? 0 : -1);
            for (int i = 0; i < w * h; i++) {
                const int c = im->pixels[i / w][i % w];
                if (rgba[4 * i + 3] == 0) {
                    EXPECT_EQ(c, im->transparent);
                } else {
                    // Without holes the transparent index is -1, which no pixel can equal.
                    EXPECT_NE(c, im->transparent);
                    EXPECT_EQ(distance2(im, c, &rgba[4 * i]), 0) << i;
                }
            }
            zelImageDestroy(im);
        }
    }
}

// Without dithering every pixel takes the entry nearest to it, checked
// against every entry; and the palette is good enough for the picture.
TEST(Quantize, EveryPixelTakesItsNearestEntry) {
    const int w = 160, h = 120;
    const Rgba rgba = rgbaOf(jpegutil::photo(w, h), w, h);
    struct Case {
        int colors;
        double least; // dB
    };
    // Each case gives the palette budget and the lowest PSNR accepted for it; the floor drops with
    // the budget, from 37 dB at 256 colours to 12 dB at 2.
    for (const Case c : {Case{256, 37}, Case{64, 33}, Case{16, 26}, Case{2, 12}}) {
        SCOPED_TRACE(testing::Message() << c.colors << " colours");
        zelImagePtr im = zel::detail::quantizeRgba(rgba.data(), w, h, c.colors, false);
        ASSERT_NE(im, nullptr);
        EXPECT_EQ(im->colorCount, c.colors);
        EXPECT_EQ(im->transparent, -1);
        std::set<int> used;
        for (int i = 0; i < w * h; i++) {
            const int got = im->pixels[i / w][i % w];
            used.insert(got);
            // Starts from the distance of the chosen entry and can only shrink. Comparing
            // distances rather than indexes lets either of two equally near entries pass.
            int best = distance2(im, got, &rgba[4 * i]);
            for (int k = 0; k < im->colorCount; k++)
                best = std::min(best, distance2(im, k, &rgba[4 * i]));
            ASSERT_EQ(distance2(im, got, &rgba[4 * i]), best) << "pixel " << i;
        }
        // Runs over the whole palette, not just colorCount: a slot is marked taken exactly when
        // some pixel uses it, so an unused entry left allocated fails too.
        for (int k = 0; k < zelPaletteSize; k++)
            EXPECT_EQ(im->slotFree[k] == 0, used.count(k) == 1) << k;
        EXPECT_GE(psnrOf(im, rgba), c.least);
        zelImageDestroy(im);
    }
}

TEST(Quantize, PixelsBelowHalfAlphaShareTheTransparentSlot) {
    const int w = 64, h = 48;
    Rgba rgba = rgbaOf(jpegutil::photo(w, h), w, h);
    // A ring of alpha values around the middle; the corners fully clear.
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            unsigned char &a = rgba[(static_cast<std::size_t>(y) * w + x) * 4 + 3];
            // The sum reaches 582 and wraps at 256, so alphas lie on both sides of the half: at x
            // 10, row 19 gives 127, which is transparent, and row 20 gives 130, which is not.
            a = static_cast<unsigned char>((x * 7 + y * 3) % 256);
            if ((x < 8 || x >= w - 8) && (y < 8 || y >= h - 8))
                a = 0;
        }
    // The transparent slot counts against the budget, so with 2 colours all opaque pixels share
    // the one entry left.
    for (int colors : {2, 16, 256}) {
        for (bool dither : {false, true}) {
            SCOPED_TRACE(testing::Message() << colors << " colours, dither " << dither);
            zelImagePtr im = zel::detail::quantizeRgba(rgba.data(), w, h, colors, dither);
            ASSERT_NE(im, nullptr);
            EXPECT_EQ(im->transparent, 0);
            EXPECT_LE(im->colorCount, colors);
            for (int i = 0; i < w * h; i++)
                ASSERT_EQ(im->pixels[i / w][i % w] == 0, rgba[4 * i + 3] < 128) << i;
            zelImageDestroy(im);
        }
    }
    // Nothing but transparency: one slot.
    Rgba clear(4 * 10, 0);
    zelImagePtr im = zel::detail::quantizeRgba(clear.data(), 5, 2, 256, false);
    ASSERT_NE(im, nullptr);
    EXPECT_EQ(im->colorCount, 1);
    EXPECT_EQ(im->transparent, 0);
    zelImageDestroy(im);
}

// Dithering trades per-pixel error for the right local average: blurred,
// the dithered image is closer to the blurred picture than the plain one.
// Only the middle of the gradient is compared: near its ends the colours lie
// beyond the palette's, where no mixture of entries can reach them.
TEST(Quantize, DitheringKeepsLocalAverages) {
    // Red climbs from 64 to 191 across the width while blue falls from 191 to 64, and green climbs
    // from 64 to 190 down the height.
    const int w = 128, h = 64;
    Rgba rgba;
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            rgba.insert(rgba.end(), {static_cast<unsigned char>(64 + x), static_cast<unsigned char>(64 + 2 * y),
                                     static_cast<unsigned char>(191 - x), 255});
    // Sums the squared differences of block averages over 4 x 4 blocks, for columns 32 to 95 and
    // rows 16 to 47, one channel at a time.
    auto blurredError = [&](zelImagePtr im) {
        double sum = 0;
        for (int by = h / 4; by < h * 3 / 4; by += 4)
            for (int bx = w / 4; bx < w * 3 / 4; bx += 4)
                for (int k = 0; k < 3; k++) {
                    double want = 0, got = 0;
                    for (int y = by; y < by + 4; y++)
                        for (int x = bx; x < bx + 4; x++) {
                            const int c = im->pixels[y][x];
                            want += rgba[(static_cast<std::size_t>(y) * w + x) * 4 + k];
                            got += k == 0 ? im->red[c] : k == 1 ? im->green[c] : im->blue[c];
                        }
                    // Both totals cover 16 pixels, so dividing the square by 16 * 16 = 256
                    // compares averages: totals 32 apart are averages 2 apart and add 4.
                    sum += (want - got) * (want - got) / 256;
                }
        return sum;
    };
    zelImagePtr plain = zel::detail::quantizeRgba(rgba.data(), w, h, 8, false);
    zelImagePtr dithered = zel::detail::quantizeRgba(rgba.data(), w, h, 8, true);
    ASSERT_NE(plain, nullptr);
    ASSERT_NE(dithered, nullptr);
    EXPECT_LE(dithered->colorCount, 8);
    // The blurred error must drop to less than a quarter, not merely improve.
    EXPECT_LT(blurredError(dithered) * 4, blurredError(plain));
    zelImageDestroy(plain);
    zelImageDestroy(dithered);
}

TEST(Quantize, SettingsAndFit) {
    struct Case {
        zelQuantizeOptions in;
        int colors, dither, maxSide;
    };
    // Zero or negative colours mean 256, and other counts are held within 2 to 256. Any nonzero
    // dither turns it on, and a negative side becomes 0.
    const Case cases[] = {{{0, 0, 0}, 256, 0, 0},     {{1, 5, -3}, 2, 1, 0},
                          {{300, 1, 80}, 256, 1, 80}, {{-1, 0, 1}, 256, 0, 1},
                          {{77, 0, 0}, 77, 0, 0}};
    for (const Case &c : cases) {
        const zel::detail::QuantizeSettings s = zel::detail::quantizeSettings(&c.in);
        EXPECT_EQ(s.colors, c.colors);
        EXPECT_EQ(s.dither, c.dither != 0);
        EXPECT_EQ(s.maxSide, c.maxSide);
    }
    EXPECT_EQ(zel::detail::quantizeSettings(nullptr).colors, 256);
    struct Fit {
        int w, h, maxSide, fw, fh;
    };
    // The longer side is brought to the limit and the other follows in proportion, rounded: 4000 *
    // 160 / 6000 = 106.7 gives 107. A side never falls to 0 (5000 x 1 keeps height 1), smaller
    // pictures are not enlarged, and a limit of 0 leaves the size alone.
    const Fit fits[] = {{6000, 4000, 160, 160, 107}, {4000, 6000, 160, 107, 160},
                        {100, 50, 160, 100, 50},     {100, 50, 0, 100, 50},
                        {5000, 1, 100, 100, 1},      {33, 33, 32, 32, 32}};
    for (const Fit &f : fits) {
        // No expected size is zero, so an output left unwritten shows up as a failure.
        int fw = 0, fh = 0;
        zel::detail::fitSize(f.w, f.h, f.maxSide, &fw, &fh);
        EXPECT_EQ(fw, f.fw) << f.w << "x" << f.h << " in " << f.maxSide;
        EXPECT_EQ(fh, f.fh) << f.w << "x" << f.h << " in " << f.maxSide;
    }
}

} // namespace
