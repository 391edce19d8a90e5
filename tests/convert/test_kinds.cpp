// Between the kinds: conversions both ways, scaling that keeps or changes
// the kind, and copies, merges and resizes with an RGBA image on either
// side (the fast RGBA route held to the plain one).
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "copy/copy_kinds.h"
#include "core/rgba.h"
#include "jpeg_util.h"
#include "zel.h"

namespace {

using zel::detail::blendReference;
using zel::detail::CopyKind;

struct Image {
    explicit Image(zelImagePtr p) : im(p) {}
    Image(const Image &) = delete;
    Image &operator=(const Image &) = delete;
    ~Image() { zelImageDestroy(im); }
    zelImagePtr im;
};

// A palette image of a few colours, slot 2 transparent.
zelImagePtr paletteFixture(int w, int h) {
    zelImagePtr im = zelImageCreate(w, h);
    const int colors[4] = {zelImageColorAllocate(im, 10, 20, 30),
                           zelImageColorAllocate(im, 200, 100, 0),
                           zelImageColorAllocate(im, 0, 255, 0),
                           zelImageColorAllocate(im, 255, 255, 255)};
    zelImageColorTransparent(im, colors[2]);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            zelImageSetPixel(im, x, y, colors[(x * 3 + y) % 4]);
    return im;
}

// An RGBA image of random colours whose alphas are 0, 255 or between.
zelImagePtr rgbaFixture(int w, int h, std::uint32_t seed) {
    std::mt19937 rng(seed);
    zelImagePtr im = zelImageCreateRGBA(w, h);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            const unsigned pick = rng() % 4;
            const unsigned a = pick == 0 ? 0 : pick == 1 ? 255 : rng() % 256;
            im->rgbaPixels[y][x] = static_cast<std::uint32_t>(
                zelRGBA(rng() % 256, rng() % 256, rng() % 256, a));
        }
    return im;
}

TEST(Kinds, ConversionsBothWays) {
    Image pal(paletteFixture(9, 7));
    Image rgba(zelImageToRGBA(pal.im));
    ASSERT_NE(rgba.im, nullptr);
    ASSERT_TRUE(zelImageIsRGBA(rgba.im));
    for (int y = 0; y < 7; y++)
        for (int x = 0; x < 9; x++) {
            const int c = zelImageGetPixel(pal.im, x, y);
            const int want = c == pal.im->transparent
                                 ? zelRGBA(0, 0, 0, 0)
                                 : zelRGB(pal.im->red[c], pal.im->green[c], pal.im->blue[c]);
            ASSERT_EQ(zelImageGetPixel(rgba.im, x, y), want) << x << "," << y;
        }
    // And back: the same colours exactly, the transparent pixels in the
    // transparent slot.
    Image back(zelImageToPalette(rgba.im, nullptr));
    ASSERT_NE(back.im, nullptr);
    EXPECT_FALSE(zelImageIsRGBA(back.im));
    EXPECT_EQ(zelImageCompare(back.im, rgba.im) & zelDiffPixels, 0);
    EXPECT_EQ(zelImageCompare(back.im, pal.im) & zelDiffColorCount, 0);
    // Alpha below one half shares the transparent slot; RGBA of RGBA is a
    // copy.
    Image mixed(rgbaFixture(16, 16, 7));
    const zelQuantizeOptions few{8, 0, 0};
    Image quantised(zelImageToPalette(mixed.im, &few));
    ASSERT_NE(quantised.im, nullptr);
    EXPECT_LE(quantised.im->colorCount, 8);
    for (int y = 0; y < 16; y++)
        for (int x = 0; x < 16; x++)
            ASSERT_EQ(zelImageGetPixel(quantised.im, x, y) == quantised.im->transparent,
                      zelColorAlpha(zelImageGetPixel(mixed.im, x, y)) < 128);
    Image same(zelImageToRGBA(mixed.im));
    ASSERT_NE(same.im, nullptr);
    EXPECT_EQ(zelImageCompare(same.im, mixed.im), 0);
    Image empty(zelImageCreate(0, 3));
    EXPECT_EQ(zelImageToRGBA(empty.im), nullptr);
    EXPECT_EQ(zelImageToPalette(empty.im, nullptr), nullptr);
}

// colors 0 asks for RGBA; no options keep the kind; a palette comes out
// when colours are asked for. The JPEG reader takes the same way.
TEST(Kinds, ScalingChoosesTheKind) {
    Image rgba(zelImageCreateRGBA(48, 32));
    // A red bar, half transparent, on a clear background.
    zelImageFilledRectangle(rgba.im, 12, 8, 35, 23, zelRGBA(255, 0, 0, 128));
    Image pal(paletteFixture(48, 32));
    const zelQuantizeOptions truecolour{0, 0, 0}, sixteen{16, 0, 0};
    struct Case {
        zelImagePtr src;
        const zelQuantizeOptions *options;
        bool rgbaOut;
    };
    for (const Case &c : {Case{rgba.im, nullptr, true}, Case{rgba.im, &truecolour, true},
                          Case{rgba.im, &sixteen, false}, Case{pal.im, nullptr, false},
                          Case{pal.im, &truecolour, true}}) {
        Image small(zelImageScale(c.src, 24, 16, c.options));
        ASSERT_NE(small.im, nullptr);
        EXPECT_EQ(zelImageIsRGBA(small.im), c.rgbaOut ? 1 : 0);
    }
    // Alpha-weighted: the bar's colour stays pure red to its soft edge,
    // and the background stays clear.
    Image small(zelImageScale(rgba.im, 24, 16, nullptr));
    for (int y = 0; y < 16; y++)
        for (int x = 0; x < 24; x++) {
            const int c = zelImageGetPixel(small.im, x, y);
            if (zelColorAlpha(c) > 8) {
                EXPECT_EQ(c & 0xFFFFFF, 0xFF0000) << x << "," << y;
            }
        }
    EXPECT_EQ(zelImageGetPixel(small.im, 0, 0), zelRGBA(0, 0, 0, 0));
    EXPECT_EQ(zelImageGetPixel(small.im, 12, 8), zelRGBA(255, 0, 0, 128));

    const jpegutil::Spec spec{64, 48, jpegutil::Kind::color, false, 0, 95};
    const jpegutil::Rgb picture = jpegutil::photo(spec.width, spec.height);
    const jpegutil::Bytes jpeg = jpegutil::encode(spec, picture);
    const zelQuantizeOptions thumb{0, 0, 32};
    Image read(zelImageCreateFromJpegPtr(static_cast<int>(jpeg.size()), jpeg.data(), &thumb));
    ASSERT_NE(read.im, nullptr);
    EXPECT_TRUE(zelImageIsRGBA(read.im));
    EXPECT_EQ(read.im->width, 32);
    EXPECT_EQ(read.im->height, 24);
    EXPECT_EQ(zelColorAlpha(zelImageGetPixel(read.im, 31, 23)), 255);
}

// The fast RGBA-over-RGBA copy gives the plain route's pixels, for both
// blending modes, clipped on every side and within one image.
TEST(Kinds, FastCopyMatchesThePlainRoute) {
    std::mt19937 rng(5);
    for (int round = 0; round < 40; round++) {
        SCOPED_TRACE(round);
        Image src(rgbaFixture(13 + round % 5, 11, 100 + round));
        Image fast(rgbaFixture(17, 9 + round % 3, 200 + round));
        if (round % 3 == 0) { // opaque destinations, which take whole vectors
            zelImageSetBlending(fast.im, zelBlendReplace);
            zelImageFilledRectangle(fast.im, 2, 0, 16, 20, zelRGB(round, 90, 200));
        }
        Image plain(zelImageToRGBA(fast.im));
        const int mode = round % 2 ? zelBlendReplace : zelBlendOver;
        zelImageSetBlending(fast.im, mode);
        zelImageSetBlending(plain.im, mode);
        const int dx = static_cast<int>(rng() % 30) - 8, dy = static_cast<int>(rng() % 20) - 6;
        const int sx = static_cast<int>(rng() % 20) - 4, sy = static_cast<int>(rng() % 16) - 4;
        const int w = static_cast<int>(rng() % 20), h = static_cast<int>(rng() % 16);
        const bool within = round % 4 == 3;
        zel::detail::copyKinds(CopyKind::copy, fast.im, within ? fast.im : src.im, dx, dy, sx, sy,
                               w, h, 100, true);
        zel::detail::copyKinds(CopyKind::copy, plain.im, within ? plain.im : src.im, dx, dy, sx,
                               sy, w, h, 100, false);
        ASSERT_EQ(zelImageCompare(fast.im, plain.im), 0);
    }
}

// Rows whose sources come in runs of clear, opaque and mixed pixels, over
// opaque and mixed destinations: every route lays each pixel over as the
// reference does, whatever the length and the runs' alignment.
TEST(Kinds, OverRowRoutesMatchTheReference) {
    std::mt19937 rng(9);
    auto colour = [&](unsigned a) {
        return static_cast<std::uint32_t>(zelRGBA(rng() % 256, rng() % 256, rng() % 256, a));
    };
    for (int round = 0; round < 3000; round++) {
        const int n = static_cast<int>(rng() % 70);
        std::vector<std::uint32_t> s(static_cast<std::size_t>(n)), d(s.size());
        const bool opaqueUnder = round % 3 != 0;
        for (int i = 0; i < n;) {
            const unsigned kind = rng() % 4, run = 1 + rng() % 12;
            for (unsigned k = 0; k < run && i < n; k++, i++) {
                const unsigned a = kind == 0 ? 0 : kind == 1 ? 255 : kind == 2 ? rng() % 256
                                                                             : (rng() % 2) * 255;
                s[static_cast<std::size_t>(i)] = colour(a);
                d[static_cast<std::size_t>(i)] = colour(opaqueUnder || rng() % 4 == 0 ? 255 : rng() % 256);
            }
        }
        std::vector<std::uint32_t> want(d);
        for (std::size_t i = 0; i < want.size(); i++)
            want[i] = blendReference(want[i], s[i]);
        for (auto route : {zel::detail::OverRoute::best, zel::detail::OverRoute::sse2,
                           zel::detail::OverRoute::plain}) {
            std::vector<std::uint32_t> got(d);
            zel::detail::overRow(got.data(), s.data(), n, route);
            ASSERT_EQ(got, want) << "round " << round << ", route " << static_cast<int>(route);
        }
    }
}

// Each pair of kinds, each copy, against the blend written out per pixel.
TEST(Kinds, CopiesBetweenKinds) {
    const int red = zelRGBA(255, 0, 0, 128);
    // RGBA over RGBA: laid over, or stored in replace mode; merges lay the
    // source over at pct of its alpha, the grey one over grey.
    {
        Image src(zelImageCreateRGBA(2, 1));
        zelImageSetPixel(src.im, 0, 0, red);
        zelImageSetPixel(src.im, 1, 0, zelRGBA(0, 0, 0, 0));
        const int under = zelRGB(0, 100, 0);
        struct Case {
            int op, mode, pct;
            std::uint32_t want;
        };
        const std::uint32_t mix = blendReference(static_cast<std::uint32_t>(under),
                                                 static_cast<std::uint32_t>(red));
        const std::uint32_t half = blendReference(static_cast<std::uint32_t>(under),
                                                  static_cast<std::uint32_t>(zelRGBA(255, 0, 0, 64)));
        const std::uint32_t grey = blendReference(static_cast<std::uint32_t>(zelRGB(59, 59, 59)),
                                                  static_cast<std::uint32_t>(zelRGBA(255, 0, 0, 64)));
        for (const Case &c : {Case{0, zelBlendOver, 0, mix},
                              Case{0, zelBlendReplace, 0, static_cast<std::uint32_t>(red)},
                              Case{1, zelBlendReplace, 50, half}, Case{2, zelBlendOver, 50, grey}}) {
            SCOPED_TRACE(c.op);
            Image dst(zelImageCreateRGBA(3, 1));
            zelImageSetBlending(dst.im, zelBlendReplace);
            zelImageFilledRectangle(dst.im, 0, 0, 2, 0, under);
            zelImageSetBlending(dst.im, c.mode);
            if (c.op == 0)
                zelImageCopy(dst.im, src.im, 1, 0, 0, 0, 5, 5);
            else if (c.op == 1)
                zelImageCopyMerge(dst.im, src.im, 1, 0, 0, 0, 5, 5, c.pct);
            else
                zelImageCopyMergeGray(dst.im, src.im, 1, 0, 0, 0, 5, 5, c.pct);
            EXPECT_EQ(zelImageGetPixel(dst.im, 0, 0), under);
            EXPECT_EQ(static_cast<std::uint32_t>(zelImageGetPixel(dst.im, 1, 0)), c.want);
            // The clear pixel lays nothing over (nor greys what is under
            // it), but is stored by replace.
            EXPECT_EQ(zelImageGetPixel(dst.im, 2, 0),
                      c.op == 0 && c.mode == zelBlendReplace ? zelRGBA(0, 0, 0, 0) : under);
        }
    }
    // Palette into RGBA: opaque colours, the transparent index skipped.
    {
        Image pal(paletteFixture(6, 4));
        Image dst(zelImageCreateRGBA(8, 6));
        zelImageFilledRectangle(dst.im, 0, 0, 7, 5, zelRGB(1, 2, 3));
        zelImageCopy(dst.im, pal.im, 2, 2, 0, 0, 6, 4);
        for (int y = 0; y < 4; y++)
            for (int x = 0; x < 6; x++) {
                const int c = zelImageGetPixel(pal.im, x, y);
                const int want = c == pal.im->transparent
                                     ? zelRGB(1, 2, 3)
                                     : zelRGB(pal.im->red[c], pal.im->green[c], pal.im->blue[c]);
                ASSERT_EQ(zelImageGetPixel(dst.im, x + 2, y + 2), want);
            }
    }
    // RGBA into palette: laid over the pixel's colour, found or added.
    {
        Image src(zelImageCreateRGBA(3, 1));
        zelImageSetPixel(src.im, 0, 0, red);
        zelImageSetPixel(src.im, 1, 0, zelRGB(0, 0, 255));
        zelImageSetPixel(src.im, 2, 0, zelRGBA(9, 9, 9, 0));
        Image dst(zelImageCreate(3, 1));
        const int white = zelImageColorAllocate(dst.im, 255, 255, 255);
        zelImageCopy(dst.im, src.im, 0, 0, 0, 0, 3, 1);
        const std::uint32_t pink = blendReference(0xFFFFFFu, static_cast<std::uint32_t>(red));
        const int p = zelImageGetPixel(dst.im, 0, 0);
        EXPECT_EQ(zelRGB(dst.im->red[p], dst.im->green[p], dst.im->blue[p]),
                  static_cast<int>(pink & 0xFFFFFF));
        const int b = zelImageGetPixel(dst.im, 1, 0);
        EXPECT_EQ(zelRGB(dst.im->red[b], dst.im->green[b], dst.im->blue[b]), 0x0000FF);
        EXPECT_EQ(zelImageGetPixel(dst.im, 2, 0), white);
        EXPECT_EQ(dst.im->colorCount, 3);
    }
    // Resized: each destination pixel takes the source pixel under its
    // centre, 2 x 2 to 5 x 3 here, clipped at the destination's edge.
    {
        Image src(zelImageCreateRGBA(2, 2));
        const int colors[4] = {zelRGB(255, 0, 0), zelRGB(0, 255, 0), zelRGB(0, 0, 255),
                               zelRGB(255, 255, 0)};
        for (int i = 0; i < 4; i++)
            zelImageSetPixel(src.im, i % 2, i / 2, colors[i]);
        Image dst(zelImageCreate(5, 3));
        zelImageColorAllocate(dst.im, 0, 0, 0);
        zelImageCopyResized(dst.im, src.im, 0, 0, 0, 0, 5, 3, 2, 2);
        for (int y = 0; y < 3; y++)
            for (int x = 0; x < 5; x++) {
                const int c = zelImageGetPixel(dst.im, x, y);
                const int want = colors[(x >= 2 ? 1 : 0) + (y >= 1 ? 2 : 0)];
                ASSERT_EQ(zelRGB(dst.im->red[c], dst.im->green[c], dst.im->blue[c]), want)
                    << x << "," << y;
            }
        Image grown(zelImageCreateRGBA(4, 4));
        zelImageCopyResized(grown.im, src.im, -1, 1, 0, 0, 4, 4, 2, 2);
        EXPECT_EQ(zelImageGetPixel(grown.im, 0, 1), colors[0]);
        EXPECT_EQ(zelImageGetPixel(grown.im, 1, 1), colors[1]);
        EXPECT_EQ(zelImageGetPixel(grown.im, 2, 3), colors[3]);
        EXPECT_EQ(zelImageGetPixel(grown.im, 0, 0), zelRGBA(0, 0, 0, 0));
    }
}

} // namespace
