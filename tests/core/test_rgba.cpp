// RGBA images: the kind, packed colours, the blend and the pixel calls.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "zel.h"
#include "alloc_failure.h"
#include "core/rgba.h"

namespace {

using zel::detail::Pixel;

struct ImageDeleter {
    void operator()(zelImagePtr im) const { zelImageDestroy(im); }
};
using Image = std::unique_ptr<zelImage, ImageDeleter>;

Image rgbaImage(int w, int h) {
    Image im(zelImageCreateRGBA(w, h));
    EXPECT_NE(im, nullptr);
    return im;
}

// The blend written out in double arithmetic, away from the integer
// formulation of the library, for hand-checkable spot values.
Pixel blendInDouble(Pixel dst, Pixel src) {
    const double as = 255 - (src >> 24);
    const double ad = 255 - (dst >> 24);
    const double a = as * 255 + ad * (255 - as);
    if (a == 0)
        return 0xFF000000u;
    auto mix = [&](int shift) {
        const double cs = (src >> shift) & 255;
        const double cd = (dst >> shift) & 255;
        return static_cast<Pixel>(std::floor((cs * as * 255 + cd * ad * (255 - as)) / a + 0.5));
    };
    const auto ao = static_cast<Pixel>(std::floor(a / 255 + 0.5));
    return (255 - ao) << 24 | mix(16) << 16 | mix(8) << 8 | mix(0);
}

TEST(RgbaColor, MacrosPackAndUnpack) {
    struct Case {
        int r, g, b, a;
        unsigned packed;
    };
    const Case cases[] = {
        {0x12, 0x34, 0x56, 255, 0x00123456u}, {255, 255, 255, 255, 0x00FFFFFFu},
        {0x12, 0x34, 0x56, 128, 0x7F123456u}, {0, 0, 0, 1, 0xFE000000u},
        {1, 2, 3, 254, 0x01010203u},
        // Alpha 0 is the one transparent black, whatever the components.
        {0x12, 0x34, 0x56, 0, 0xFF000000u}, {255, 255, 255, 0, 0xFF000000u},
        // Components are taken modulo 256.
        {0x112, -1, 256, 255 + 256, 0x0012FF00u},
    };
    for (const Case &c : cases) {
        const int packed = zelRGBA(c.r, c.g, c.b, c.a);
        EXPECT_EQ(static_cast<unsigned>(packed), c.packed) << c.r << " " << c.a;
        if (c.a == 255) {
            EXPECT_EQ(zelRGB(c.r, c.g, c.b), packed);
        }
        if ((c.a & 255) != 0) {
            EXPECT_EQ(zelColorRed(packed), c.r & 255);
            EXPECT_EQ(zelColorGreen(packed), c.g & 255);
            EXPECT_EQ(zelColorBlue(packed), c.b & 255);
        }
        EXPECT_EQ(zelColorAlpha(packed), c.a & 255);
    }
    static_assert(zelRGB(0xAB, 0xCD, 0xEF) == 0xABCDEF, "usable in constant expressions");
}

TEST(RgbaBlend, DivisionBy255RoundsToNearest) {
    for (unsigned x = 0; x <= 65535; x++)
        ASSERT_EQ(zel::detail::div255(x), (2 * x + 255) / 510) << x;
}

TEST(RgbaBlend, ReferenceMatchesTheDefinition) {
    struct Case {
        Pixel dst, src, out;
    };
    const Case cases[] = {
        // Opaque source replaces; empty source over an empty pixel is
        // transparent black, over anything else changes nothing.
        {0x00102030u, 0x00A0B0C0u, 0x00A0B0C0u},
        {0xFF123456u, 0xFF654321u, 0xFF000000u},
        {0x40102030u, 0xFFA0B0C0u, 0x40102030u},
        // Over an empty pixel the source comes through unchanged.
        {0xFF000000u, 0x7FA0B0C0u, 0x7FA0B0C0u},
        // Half red over opaque blue: (255 * 128 + 0) / 255 etc.
        {0x000000FFu, 0x7FFF0000u, 0x0080007Fu},
        // Half white over half black: A = 128 * 255 + 128 * 127.
        {0x7F000000u, 0x7FFFFFFFu, 0x3FAAAAAAu},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(zel::detail::blendReference(c.dst, c.src), c.out) << std::hex << c.dst << " " << c.src;
        EXPECT_EQ(blendInDouble(c.dst, c.src), c.out) << std::hex << c.dst << " " << c.src;
    }
    std::mt19937 rng(25);
    for (int i = 0; i < 200000; i++) {
        const Pixel dst = rng();
        const Pixel src = rng();
        ASSERT_EQ(zel::detail::blendReference(dst, src), blendInDouble(dst, src))
            << std::hex << dst << " " << src;
    }
}

// The fast blend against the reference for every pair of alphas and a dense
// table of components, the same Over object reused across destinations as
// a span writer does.
TEST(RgbaBlend, FastBlendMatchesReferenceEverywhere) {
    const unsigned components[] = {0, 1, 2, 3, 63, 64, 127, 128, 129, 191, 200, 253, 254, 255};
    for (unsigned as = 0; as <= 255; as++) {
        for (unsigned cs : {0u, 1u, 128u, 254u, 255u, 77u}) {
            const Pixel src = zel::detail::packPixel(cs, 255 - cs, cs / 2, as);
            const zel::detail::Over over(src);
            for (unsigned ad = 0; ad <= 255; ad++) {
                for (unsigned cd : components) {
                    const Pixel dst = zel::detail::packPixel(cd, 255 - cd, (cd * 7) & 255, ad);
                    ASSERT_EQ(over.blend(dst), zel::detail::blendReference(dst, src))
                        << std::hex << dst << " " << src;
                }
            }
        }
    }
    std::mt19937 rng(7);
    for (int i = 0; i < 1000; i++) {
        const Pixel src = rng();
        const zel::detail::Over over(src);
        for (int j = 0; j < 200; j++) {
            // A run of one destination alpha, as in a shape, then any.
            const Pixel dst = j < 100 ? 0x40000000u | (rng() & 0x00FFFFFFu) : rng();
            ASSERT_EQ(over.blend(dst), zel::detail::blendReference(dst, src))
                << std::hex << dst << " " << src;
        }
    }
}

// Runs of pixels, opaque stretches of every length among others, blended in
// one call as a span writer does.
TEST(RgbaBlend, RunsMatchReferencePixelByPixel) {
    std::mt19937 rng(11);
    for (int i = 0; i < 3000; i++) {
        const Pixel src = i % 50 == 0 ? (i % 100 == 0 ? 0u : 0xFF000000u | rng()) : rng();
        std::vector<Pixel> row(1 + rng() % 40);
        for (Pixel &p : row)
            p = rng() % 3 ? rng() & 0x00FFFFFFu : rng();
        std::vector<Pixel> expected = row;
        for (Pixel &p : expected)
            p = zel::detail::blendReference(p, src);
        zel::detail::Over(src).blendRun(row.data(), row.size());
        ASSERT_EQ(row, expected) << std::hex << src;
    }
}

TEST(RgbaBlend, CoverageScalesTheSourceAlpha) {
    struct Case {
        Pixel src;
        unsigned coverage;
        unsigned alpha;
    };
    const Case cases[] = {{0x00102030u, 255, 255}, {0x00102030u, 0, 0}, {0x00102030u, 128, 128},
                          {0x7F102030u, 128, 64}, {0x7F102030u, 1, 1}, {0xFE102030u, 254, 1},
                          {0xFE102030u, 127, 0}};
    for (const Case &c : cases) {
        const Pixel scaled = zel::detail::withCoverage(c.src, c.coverage);
        EXPECT_EQ(zel::detail::alphaOf(scaled), c.alpha) << std::hex << c.src << " " << c.coverage;
        EXPECT_EQ(scaled & 0x00FFFFFFu, c.src & 0x00FFFFFFu);
    }
}

TEST(RgbaImage, CreatedTransparentAndRefusedWhenTooLarge) {
    Image im = rgbaImage(5, 3);
    ASSERT_NE(im, nullptr);
    EXPECT_EQ(zelImageIsRGBA(im.get()), 1);
    EXPECT_EQ(im->pixels, nullptr);
    EXPECT_EQ(im->colorCount, 0);
    EXPECT_EQ(im->blending, zelBlendOver);
    for (int y = 0; y < 3; y++)
        for (int x = 0; x < 5; x++) {
            EXPECT_EQ(zelImageGetPixel(im.get(), x, y), zelRGBA(0, 0, 0, 0));
            EXPECT_EQ(im->rgbaPixels[y][x], 0xFF000000u);
        }
    EXPECT_EQ(zelImageGetPixel(im.get(), 5, 0), zelRGBA(0, 0, 0, 0));

    Image palette(zelImageCreate(2, 2));
    EXPECT_EQ(zelImageIsRGBA(palette.get()), 0);
    EXPECT_EQ(zelImageIsRGBA(nullptr), 0);

    for (const auto &[w, h] : std::vector<std::pair<int, int>>{
             {0, 5}, {5, 0}, {-1, 5}, {5, -1}, {INT_MAX, INT_MAX}, {20000, 20000}})
        EXPECT_EQ(zelImageCreateRGBA(w, h), nullptr) << w << " x " << h;
    zelSetPixelLimit(20);
    EXPECT_EQ(zelImageCreateRGBA(5, 5), nullptr);
    Image small(zelImageCreateRGBA(5, 4));
    EXPECT_NE(small, nullptr);
    zelSetPixelLimit(0);

    // Every refused allocation gives null and leaks nothing.
    zeltest::walkAllocationFailures([](long, const std::function<bool()> &failed) {
        zelImagePtr p = zelImageCreateRGBA(64, 32);
        EXPECT_EQ(p == nullptr, failed());
        zelImageDestroy(p);
    });
}

TEST(RgbaImage, ColourCallsGivePackedColours) {
    Image im = rgbaImage(2, 2);
    EXPECT_EQ(zelImageColorAllocate(im.get(), 1, 2, 3), zelRGB(1, 2, 3));
    EXPECT_EQ(zelImageColorExact(im.get(), 255, 0, 7), zelRGB(255, 0, 7));
    EXPECT_EQ(zelImageColorClosest(im.get(), 9, 8, 7), zelRGB(9, 8, 7));
    EXPECT_EQ(zelImageColorClosestHWB(im.get(), 9, 8, 7), zelRGB(9, 8, 7));
    EXPECT_EQ(zelImageColorResolve(im.get(), 255, 255, 255), 0xFFFFFF);
    // Hundreds of colours never run out.
    for (int i = 0; i < 300; i++)
        EXPECT_EQ(zelImageColorAllocate(im.get(), i, 0, 0), zelRGB(i, 0, 0));
    EXPECT_EQ(im->colorCount, 0);
    zelImageColorDeallocate(im.get(), 0);
    zelImageColorTransparent(im.get(), 3);
    EXPECT_EQ(im->transparent, -1);
    EXPECT_EQ(im->slotFree[0], 1);
}

TEST(RgbaImage, SetPixelFollowsTheBlendingMode) {
    Image im = rgbaImage(4, 1);
    const int half = zelRGBA(255, 0, 0, 128);
    zelImageSetPixel(im.get(), 0, 0, zelRGB(0, 0, 255));
    zelImageSetPixel(im.get(), 0, 0, half);
    EXPECT_EQ(static_cast<unsigned>(zelImageGetPixel(im.get(), 0, 0)), 0x0080007Fu);
    zelImageSetPixel(im.get(), 1, 0, half);
    EXPECT_EQ(zelImageGetPixel(im.get(), 1, 0), half);
    zelImageSetPixel(im.get(), 1, 0, half);
    EXPECT_EQ(static_cast<unsigned>(zelImageGetPixel(im.get(), 1, 0)),
              zel::detail::blendReference(static_cast<Pixel>(half), static_cast<Pixel>(half)));

    zelImageSetBlending(im.get(), zelBlendReplace);
    zelImageSetPixel(im.get(), 0, 0, half);
    EXPECT_EQ(zelImageGetPixel(im.get(), 0, 0), half);
    // Even a transparent colour is stored as it is, and -1 is a colour.
    zelImageSetPixel(im.get(), 2, 0, static_cast<int>(0xFF123456u));
    EXPECT_EQ(static_cast<unsigned>(zelImageGetPixel(im.get(), 2, 0)), 0xFF123456u);
    zelImageSetPixel(im.get(), 3, 0, -1);
    EXPECT_EQ(zelImageGetPixel(im.get(), 3, 0), -1);
    // Unknown modes are ignored; outside the image nothing is drawn.
    zelImageSetBlending(im.get(), 7);
    EXPECT_EQ(im->blending, zelBlendReplace);
    zelImageSetPixel(im.get(), 4, 0, 0);
    zelImageSetPixel(im.get(), -1, 0, 0);

    Image palette(zelImageCreate(1, 1));
    zelImageSetBlending(palette.get(), zelBlendReplace);
    EXPECT_EQ(palette->blending, zelBlendOver);
}

// Brushes and tiles of either kind on images of either kind.
TEST(RgbaImage, BrushesAndTilesOfEitherKind) {
    // A 2 x 1 palette source: slot 0 red, slot 1 transparent index.
    Image paletteSource(zelImageCreate(2, 1));
    zelImageColorAllocate(paletteSource.get(), 255, 0, 0);
    zelImageColorAllocate(paletteSource.get(), 0, 255, 0);
    zelImageColorTransparent(paletteSource.get(), 1);
    zelImageSetPixel(paletteSource.get(), 1, 0, 1);
    // A 2 x 1 RGBA source: opaque blue, then a blue of alpha 100.
    Image rgbaSource = rgbaImage(2, 1);
    zelImageSetPixel(rgbaSource.get(), 0, 0, zelRGB(0, 0, 255));
    zelImageSetPixel(rgbaSource.get(), 1, 0, zelRGBA(0, 0, 255, 100));

    const int white = zelRGB(255, 255, 255);
    {
        // Palette brush on RGBA: its colours, the transparent index skipped.
        Image im = rgbaImage(4, 1);
        zelImageSetBrush(im.get(), paletteSource.get());
        zelImageSetPixel(im.get(), 1, 0, zelColorBrushed);
        EXPECT_EQ(zelImageGetPixel(im.get(), 0, 0), zelRGB(255, 0, 0));
        EXPECT_EQ(zelImageGetPixel(im.get(), 1, 0), zelRGBA(0, 0, 0, 0));
        // RGBA brush on RGBA: laid over as the image's mode says.
        zelImageFilledRectangle(im.get(), 0, 0, 3, 0, white);
        zelImageSetBrush(im.get(), rgbaSource.get());
        zelImageSetPixel(im.get(), 3, 0, zelColorBrushed);
        EXPECT_EQ(zelImageGetPixel(im.get(), 2, 0), zelRGB(0, 0, 255));
        EXPECT_EQ(static_cast<unsigned>(zelImageGetPixel(im.get(), 3, 0)),
                  zel::detail::blendReference(0x00FFFFFFu, static_cast<Pixel>(zelRGBA(0, 0, 255, 100))));
        // Tiles are anchored at the origin.
        zelImageSetBlending(im.get(), zelBlendReplace);
        zelImageSetTile(im.get(), rgbaSource.get());
        zelImageFilledRectangle(im.get(), 0, 0, 3, 0, zelColorTiled);
        for (int x = 0; x < 4; x++)
            EXPECT_EQ(zelImageGetPixel(im.get(), x, 0), zelImageGetPixel(rgbaSource.get(), x % 2, 0));
    }
    {
        // RGBA brush on a palette image: colours looked up; the pixel of
        // alpha 100 (below one half) leaves the pixel as it is.
        Image im(zelImageCreate(4, 1));
        zelImageColorAllocate(im.get(), 1, 1, 1);
        zelImageSetBrush(im.get(), rgbaSource.get());
        zelImageSetPixel(im.get(), 2, 0, zelColorBrushed);
        const int blue = zelImageGetPixel(im.get(), 1, 0);
        EXPECT_EQ(blue, 1);
        EXPECT_EQ(im->blue[blue], 255);
        EXPECT_EQ(zelImageGetPixel(im.get(), 2, 0), 0);
        zelImageSetTile(im.get(), rgbaSource.get());
        zelImageSetPixel(im.get(), 0, 0, zelColorTiled);
        zelImageSetPixel(im.get(), 3, 0, zelColorTiled);
        EXPECT_EQ(zelImageGetPixel(im.get(), 0, 0), blue);
        EXPECT_EQ(zelImageGetPixel(im.get(), 3, 0), 0);
    }
}

TEST(RgbaImage, StylesAndAntiAliasedColourDrawColours) {
    Image im = rgbaImage(4, 1);
    const int style[] = {zelRGB(1, 2, 3), zelColorTransparent, zelRGBA(0, 0, 0, 0), zelRGB(9, 9, 9)};
    zelImageSetStyle(im.get(), style, 4);
    zelImageLine(im.get(), 0, 0, 3, 0, zelColorStyled);
    EXPECT_EQ(zelImageGetPixel(im.get(), 0, 0), zelRGB(1, 2, 3));
    EXPECT_EQ(zelImageGetPixel(im.get(), 1, 0), zelRGBA(0, 0, 0, 0));
    EXPECT_EQ(zelImageGetPixel(im.get(), 2, 0), zelRGBA(0, 0, 0, 0));
    EXPECT_EQ(zelImageGetPixel(im.get(), 3, 0), zelRGB(9, 9, 9));
    zelImageSetAntiAliased(im.get(), zelRGB(7, 7, 7));
    zelImageSetPixel(im.get(), 1, 0, zelColorAntiAliased);
    EXPECT_EQ(zelImageGetPixel(im.get(), 1, 0), zelRGB(7, 7, 7));
}

TEST(RgbaImage, FloodFillsComparePackedColoursAndBlendOnce) {
    // A 6 x 3 image: a border column at x 3, left part white, right part
    // holding two shades of the same grey that differ only in alpha.
    Image im = rgbaImage(6, 3);
    zelImageSetBlending(im.get(), zelBlendReplace);
    zelImageFilledRectangle(im.get(), 0, 0, 2, 2, zelRGB(255, 255, 255));
    zelImageLine(im.get(), 3, 0, 3, 2, zelRGB(0, 0, 0));
    zelImageFilledRectangle(im.get(), 4, 0, 5, 2, zelRGBA(50, 50, 50, 200));
    zelImageSetPixel(im.get(), 5, 1, zelRGBA(50, 50, 50, 199));
    zelImageSetBlending(im.get(), zelBlendOver);

    const int half = zelRGBA(255, 0, 0, 128);
    const int once = static_cast<int>(
        zel::detail::blendReference(0x00FFFFFFu, static_cast<Pixel>(half)));
    zelImageFillToBorder(im.get(), 1, 1, zelRGB(0, 0, 0), half);
    for (int y = 0; y < 3; y++)
        for (int x = 0; x < 3; x++)
            EXPECT_EQ(zelImageGetPixel(im.get(), x, y), once) << x << "," << y;
    EXPECT_EQ(zelImageGetPixel(im.get(), 3, 1), zelRGB(0, 0, 0));

    // The area fill stops at the pixel of other alpha.
    zelImageFill(im.get(), 4, 0, zelRGB(0, 0, 255));
    EXPECT_EQ(zelImageGetPixel(im.get(), 5, 2), zelRGB(0, 0, 255));
    EXPECT_EQ(zelImageGetPixel(im.get(), 5, 1), zelRGBA(50, 50, 50, 199));
    // A colour that changes nothing fills nothing (and ends).
    zelImageFill(im.get(), 0, 0, zelRGBA(0, 0, 0, 0));
    EXPECT_EQ(zelImageGetPixel(im.get(), 0, 0), once);
    // Negative borders are colours too; special colours fill nothing.
    zelImageFillToBorder(im.get(), 0, 0, -1, zelRGB(1, 1, 1));
    EXPECT_EQ(zelImageGetPixel(im.get(), 5, 1), zelRGB(1, 1, 1));
    zelImageFillToBorder(im.get(), 0, 0, zelRGB(9, 9, 9), zelColorStyled);
    EXPECT_EQ(zelImageGetPixel(im.get(), 0, 0), zelRGB(1, 1, 1));
}

// The record keeps every field of the palette-only release where it was.
    struct Release1 {
        unsigned char **pixels;
        int width, height, colorCount;
        int red[zelPaletteSize], green[zelPaletteSize], blue[zelPaletteSize];
        int slotFree[zelPaletteSize];
        int transparent;
        int *polyScratch;
        int polyScratchSize;
        zelImage *brush, *tile;
        int brushColorMap[zelPaletteSize], tileColorMap[zelPaletteSize];
        int styleCount, styleIndex;
        int *styleColors;
        int interlace, thickness, antiAliasColor;
        void *blendCache;
    };
#define ZEL_SAME_OFFSET(field) static_assert(offsetof(Release1, field) == offsetof(zelImage, field))
    ZEL_SAME_OFFSET(pixels); ZEL_SAME_OFFSET(width); ZEL_SAME_OFFSET(height);
    ZEL_SAME_OFFSET(colorCount); ZEL_SAME_OFFSET(red); ZEL_SAME_OFFSET(green);
    ZEL_SAME_OFFSET(blue); ZEL_SAME_OFFSET(slotFree); ZEL_SAME_OFFSET(transparent);
    ZEL_SAME_OFFSET(polyScratch); ZEL_SAME_OFFSET(polyScratchSize); ZEL_SAME_OFFSET(brush);
    ZEL_SAME_OFFSET(tile); ZEL_SAME_OFFSET(brushColorMap); ZEL_SAME_OFFSET(tileColorMap);
    ZEL_SAME_OFFSET(styleCount); ZEL_SAME_OFFSET(styleIndex); ZEL_SAME_OFFSET(styleColors);
    ZEL_SAME_OFFSET(interlace); ZEL_SAME_OFFSET(thickness); ZEL_SAME_OFFSET(antiAliasColor);
    ZEL_SAME_OFFSET(blendCache);
#undef ZEL_SAME_OFFSET
    static_assert(offsetof(zelImage, isRGBA) >= sizeof(Release1));

} // namespace
