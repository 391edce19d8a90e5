// HWB colour matching and moving an image onto another image's palette.
#include <gtest/gtest.h>

#include <memory>

#include "zel.h"
#include "core/detail.h"

namespace {

using zel::detail::HWB_Diff;
using zel::detail::HWBColor;
using zel::detail::RGB_to_HWB;

struct ImageDeleter {
    void operator()(zelImagePtr im) const { zelImageDestroy(im); }
};
using Image = std::unique_ptr<zelImage, ImageDeleter>;

HWBColor hwbOf(int r, int g, int b) {
    HWBColor c{};
    EXPECT_EQ(RGB_to_HWB(static_cast<float>(r / 255.0), static_cast<float>(g / 255.0),
                         static_cast<float>(b / 255.0), &c),
              &c);
    return c;
}

TEST(Hwb, HueOfThePrimariesAndGreys) {
    struct Case {
        int r, g, b;
        float hue;
    };
    const Case cases[] = {
        {255, 0, 0, 6.0f},   {255, 255, 0, 1.0f}, {0, 255, 0, 2.0f},
        {0, 255, 255, 3.0f}, {0, 0, 255, 4.0f},   {255, 0, 255, 5.0f},
        // Lightened and darkened reds keep hue 6, never 0.
        {255, 100, 100, 6.0f}, {100, 0, 0, 6.0f},
        {0, 0, 0, -1.0f},    {255, 255, 255, -1.0f}, {128, 128, 128, -1.0f},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.r << "," << c.g << "," << c.b);
        EXPECT_FLOAT_EQ(hwbOf(c.r, c.g, c.b).hue, c.hue);
    }
    const HWBColor grey = hwbOf(128, 128, 128);
    EXPECT_FLOAT_EQ(grey.whiteness, 128.0f / 255.0f);
    EXPECT_FLOAT_EQ(grey.blackness, 127.0f / 255.0f);
    // An orange between red and yellow: hue 1 - (255 - 128) / 255.
    const HWBColor orange = hwbOf(255, 128, 0);
    EXPECT_NEAR(orange.hue, 128.0f / 255.0f, 1e-6);
    EXPECT_FLOAT_EQ(orange.whiteness, 0.0f);
    EXPECT_FLOAT_EQ(orange.blackness, 0.0f);
}

TEST(Hwb, DiffTruncatesHueBeforeWrapping) {
    struct Case {
        int c1[3];
        int c2[3];
        float expected;
    };
    const Case cases[] = {
        // Red 6 and yellow 1: five units wrap to 1.
        {{255, 0, 0}, {255, 255, 0}, 1.0f},
        {{255, 255, 0}, {255, 0, 0}, 1.0f},
        // Red and cyan lie opposite: 3.
        {{255, 0, 0}, {0, 255, 255}, 9.0f},
        // Green 2 and magenta 5: 3; blue 4 and yellow 1: 3.
        {{0, 255, 0}, {255, 0, 255}, 9.0f},
        // Green 2 and blue 4: 2.
        {{0, 255, 0}, {0, 0, 255}, 4.0f},
        // 5.22 against 6 and against 5: both truncate to 0.
        {{255, 0, 200}, {255, 0, 0}, 0.0f},
        {{255, 0, 200}, {255, 0, 255}, 0.0f},
        // Red 6 against an orange of hue about 0.5: 5.5 truncates to 5, wraps to 1.
        {{255, 0, 0}, {255, 128, 0}, 1.0f},
        // A grey matches every hue: only whiteness and blackness count.
        {{0, 0, 0}, {255, 0, 0}, 1.0f},
        {{255, 255, 255}, {0, 0, 255}, 1.0f},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.c1[0] << "," << c.c1[1] << "," << c.c1[2]
                                        << " vs " << c.c2[0] << "," << c.c2[1] << ","
                                        << c.c2[2]);
        EXPECT_FLOAT_EQ(HWB_Diff(c.c1[0], c.c1[1], c.c1[2], c.c2[0], c.c2[1], c.c2[2]),
                        c.expected);
    }
    // Whiteness and blackness add their squares.
    const float w = 100.0f / 255.0f;
    EXPECT_NEAR(HWB_Diff(255, 100, 100, 255, 0, 0), w * w, 1e-6);
    const float b = 155.0f / 255.0f;
    EXPECT_NEAR(HWB_Diff(100, 0, 0, 255, 0, 0), b * b, 1e-6);
}

TEST(Hwb, ClosestScansSlotsInUseAndBreaksTiesLow) {
    Image im(zelImageCreate(2, 2));
    EXPECT_EQ(zelImageColorClosestHWB(im.get(), 1, 2, 3), -1);
    ASSERT_EQ(zelImageColorAllocate(im.get(), 255, 0, 0), 0);
    ASSERT_EQ(zelImageColorAllocate(im.get(), 255, 0, 255), 1);
    // Hue 5.22 truncates against both: a tie that goes to slot 0.
    EXPECT_EQ(zelImageColorClosestHWB(im.get(), 255, 0, 200), 0);
    ASSERT_EQ(zelImageColorAllocate(im.get(), 0, 0, 255), 2);
    EXPECT_EQ(zelImageColorClosestHWB(im.get(), 0, 0, 200), 2);
    // A free slot is skipped even when it matches exactly.
    zelImageColorDeallocate(im.get(), 2);
    EXPECT_EQ(zelImageColorClosestHWB(im.get(), 0, 0, 255), 1);
    // A grey request compares brightness only: dark grey is nearest to the
    // dark red added last, whatever the hues.
    ASSERT_EQ(zelImageColorAllocate(im.get(), 60, 0, 0), 2);
    EXPECT_EQ(zelImageColorClosestHWB(im.get(), 30, 30, 30), 2);
    zelImageColorDeallocate(im.get(), 0);
    zelImageColorDeallocate(im.get(), 1);
    zelImageColorDeallocate(im.get(), 2);
    EXPECT_EQ(zelImageColorClosestHWB(im.get(), 0, 0, 0), -1);
}

TEST(PaletteCopy, MovesPixelsToNearestSourceColoursAndTakesThePalette) {
    Image to(zelImageCreate(5, 3));
    // Ten colours, deliberately not in hue order.
    const int colors[10][3] = {{250, 10, 10}, {10, 10, 240}, {10, 240, 10},
                               {240, 240, 10}, {5, 5, 5},     {250, 250, 250},
                               {200, 0, 200}, {0, 200, 200}, {128, 128, 128},
                               {100, 0, 0}};
    for (int i = 0; i < 10; i++)
        ASSERT_EQ(zelImageColorAllocate(to.get(), colors[i][0], colors[i][1], colors[i][2]), i);
    for (int y = 0; y < 3; y++)
        for (int x = 0; x < 5; x++)
            zelImageSetPixel(to.get(), x, y, (x + 5 * y) % 10);
    zelImageColorTransparent(to.get(), 7);
    zelImageInterlace(to.get(), 1);

    Image from(zelImageCreate(1, 1));
    ASSERT_EQ(zelImageColorAllocate(from.get(), 0, 0, 255), 0);
    ASSERT_EQ(zelImageColorAllocate(from.get(), 255, 0, 0), 1);
    ASSERT_EQ(zelImageColorAllocate(from.get(), 0, 255, 0), 2);
    ASSERT_EQ(zelImageColorAllocate(from.get(), 1, 2, 3), 3);
    zelImageColorDeallocate(from.get(), 3); // free, but below colorCount

    // The expected index of every pixel is the HWB nearest source colour.
    int expected[3][5];
    for (int y = 0; y < 3; y++)
        for (int x = 0; x < 5; x++) {
            const int p = (x + 5 * y) % 10;
            expected[y][x] = zelImageColorClosestHWB(from.get(), colors[p][0], colors[p][1],
                                                     colors[p][2]);
        }
    zelImagePaletteCopy(to.get(), from.get());

    for (int y = 0; y < 3; y++)
        for (int x = 0; x < 5; x++) {
            EXPECT_EQ(zelImageGetPixel(to.get(), x, y), expected[y][x]) << x << "," << y;
            EXPECT_NE(expected[y][x], 3);
        }
    // Spot checks against the palette: red, blue and green land on their own.
    EXPECT_EQ(zelImageGetPixel(to.get(), 0, 0), 1);
    EXPECT_EQ(zelImageGetPixel(to.get(), 1, 0), 0);
    EXPECT_EQ(zelImageGetPixel(to.get(), 2, 0), 2);

    EXPECT_EQ(to->colorCount, 4);
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(to->red[i], from->red[i]);
        EXPECT_EQ(to->green[i], from->green[i]);
        EXPECT_EQ(to->blue[i], from->blue[i]);
        EXPECT_EQ(to->slotFree[i], 0) << i; // slot 3 was free in the source
    }
    for (int i = 4; i < 10; i++)
        EXPECT_EQ(to->slotFree[i], 1) << i;
    EXPECT_EQ(to->transparent, 7);
    EXPECT_EQ(to->interlace, 1);
    // The source is untouched.
    EXPECT_EQ(from->colorCount, 4);
    EXPECT_EQ(from->slotFree[3], 1);
}

TEST(PaletteCopy, LooksUpSlotsOutOfUseAndKeepsPixelsWhenSourceIsEmpty) {
    Image to(zelImageCreate(3, 1));
    ASSERT_EQ(zelImageColorAllocate(to.get(), 0, 0, 250), 0);
    ASSERT_EQ(zelImageColorAllocate(to.get(), 250, 0, 0), 1);
    zelImageColorDeallocate(to.get(), 1);
    zelImageSetPixel(to.get(), 0, 0, 1); // holds a slot given back: still red
    zelImageSetPixel(to.get(), 1, 0, 0);
    zelImageSetPixel(to.get(), 2, 0, 1);

    Image from(zelImageCreate(1, 1));
    ASSERT_EQ(zelImageColorAllocate(from.get(), 0, 0, 255), 0);
    ASSERT_EQ(zelImageColorAllocate(from.get(), 255, 0, 0), 1);

    zelImagePaletteCopy(to.get(), from.get());
    EXPECT_EQ(zelImageGetPixel(to.get(), 0, 0), 1);
    EXPECT_EQ(zelImageGetPixel(to.get(), 1, 0), 0);
    EXPECT_EQ(zelImageGetPixel(to.get(), 2, 0), 1);
    EXPECT_EQ(to->slotFree[1], 0); // given back in to, in use in from

    // A source without a colour in use: pixels keep their indices, the
    // palette (here its free slots) is still taken over.
    Image empty(zelImageCreate(1, 1));
    ASSERT_EQ(zelImageColorAllocate(empty.get(), 9, 9, 9), 0);
    zelImageColorDeallocate(empty.get(), 0);
    // Free in both: the slot is still taken over, and in use afterwards.
    zelImageColorDeallocate(to.get(), 0);
    zelImagePaletteCopy(to.get(), empty.get());
    EXPECT_EQ(zelImageGetPixel(to.get(), 0, 0), 1);
    EXPECT_EQ(zelImageGetPixel(to.get(), 1, 0), 0);
    EXPECT_EQ(to->colorCount, 1);
    EXPECT_EQ(to->slotFree[0], 0);
    EXPECT_EQ(to->slotFree[1], 1);
    EXPECT_EQ(to->red[0], 9);
}

} // namespace
