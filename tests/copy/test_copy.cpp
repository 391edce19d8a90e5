// Copying, merging, resizing and comparing images.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "zel.h"
#include "core/detail.h"

namespace {

using zel::detail::CopyKind;

// Tests the copy, merge, resize and compare calls in two ways. Small images are checked against
// results worked out by hand; random or large ones go through the public call and through
// copyReference or copyResizedReference, and expectIdentical compares the two outcomes. For that,
// clone gives both routes their own copy of the same starting image before either runs. Since the
// palettes are compared slot by slot, a fast route must also allocate colours in the same order as
// the reference, not just show the same picture.
struct ImageDeleter {
    void operator()(zelImagePtr im) const { zelImageDestroy(im); }
};
using Image = std::unique_ptr<zelImage, ImageDeleter>;

// Also called with zero and negative sides, for which an image is still expected. EXPECT is used
// because the ASSERT macros can only leave functions that return void.
Image makeImage(int w, int h) {
    Image im(zelImageCreate(w, h));
    EXPECT_NE(im, nullptr);
    return im;
}

// Copies field by field instead of calling zelImageCopy, which is itself under test and would
// translate colours. Fields not set here, such as the style, stay as zelImageCreate left them.
Image clone(const zelImage *im) {
    Image c = makeImage(im->width, im->height);
    c->colorCount = im->colorCount;
    // The arrays are copied whole, including slots that are free or beyond colorCount. Their
    // leftover colours matter: pixels may refer to them, and expectIdentical compares all slots.
    std::memcpy(c->red, im->red, sizeof im->red);
    std::memcpy(c->green, im->green, sizeof im->green);
    std::memcpy(c->blue, im->blue, sizeof im->blue);
    std::memcpy(c->slotFree, im->slotFree, sizeof im->slotFree);
    c->transparent = im->transparent;
    c->interlace = im->interlace;
    // The width test keeps a negative width from becoming a huge size_t in the memcpy. A height of
    // zero or less ends the loop by itself.
    for (int y = 0; y < im->height && im->width > 0; y++)
        std::memcpy(c->pixels[y], im->pixels[y], static_cast<size_t>(im->width));
    return c;
}

// Same size, pixels, palette (every slot) and used range.
void expectIdentical(const zelImage *a, const zelImage *b) {
    // The sizes must be asserted first, as the pixel loops below index both images by the size of
    // a. An ASSERT leaves only this function, so callers that loop check HasFatalFailure. The
    // transparent index and the interlace flag are not compared.
    ASSERT_EQ(a->width, b->width);
    ASSERT_EQ(a->height, b->height);
    EXPECT_EQ(a->colorCount, b->colorCount);
    for (int i = 0; i < zelPaletteSize; i++) {
        ASSERT_EQ(a->red[i], b->red[i]) << "slot " << i;
        ASSERT_EQ(a->green[i], b->green[i]) << "slot " << i;
        ASSERT_EQ(a->blue[i], b->blue[i]) << "slot " << i;
        ASSERT_EQ(a->slotFree[i], b->slotFree[i]) << "slot " << i;
    }
    for (int y = 0; y < a->height; y++)
        for (int x = 0; x < a->width; x++)
            ASSERT_EQ(a->pixels[y][x], b->pixels[y][x]) << "at " << x << "," << y;
}

// Components are plain ints because merges do not clamp: the tests expect values such as 300 or
// INT_MAX in a palette.
struct Rgb {
    int r, g, b;
    bool operator==(const Rgb &o) const { return r == o.r && g == o.g && b == o.b; }
};

// Goes through the palette, so tests can state the colour shown without knowing which slot a copy
// picked. Outside the image the pixel reads as index 0, and the result is the colour of slot 0.
Rgb colorAt(zelImagePtr im, int x, int y) {
    const int p = zelImageGetPixel(im, x, y);
    return {im->red[p], im->green[p], im->blue[p]};
}

// One colour per call, in slot order.
void addColors(zelImagePtr im, std::initializer_list<Rgb> colors) {
    // Allocating does not look for an equal colour first: listing (1, 1, 1) twice fills two slots,
    // which the duplicate tests rely on.
    for (const Rgb &c : colors)
        ASSERT_GE(zelImageColorAllocate(im, c.r, c.g, c.b), 0);
}

void fill(zelImagePtr im, int color) {
    for (int y = 0; y < im->height; y++)
        for (int x = 0; x < im->width; x++)
            zelImageSetPixel(im, x, y, color);
}

// ---- zelImageCopy -------------------------------------------------------------

TEST(Copy, TranslatesColoursSkipsTransparentAndReadsZeroOutside) {
    Image src = makeImage(3, 2);
    addColors(src.get(), {{9, 9, 9}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}});
    // Rows: 1 2 3 / 3 2 1
    const int pix[2][3] = {{1, 2, 3}, {3, 2, 1}};
    for (int y = 0; y < 2; y++)
        for (int x = 0; x < 3; x++)
            zelImageSetPixel(src.get(), x, y, pix[y][x]);
    zelImageColorTransparent(src.get(), 2);

    Image dst = makeImage(6, 4);
    addColors(dst.get(), {{50, 50, 50}});
    // Source columns 1..3 of rows 0..2: column 3 and row 2 lie outside and
    // read index 0.
    zelImageCopy(dst.get(), src.get(), 2, 1, 1, 0, 3, 3);
    // Colours are allocated in the order their indices are first met:
    // transparent 2 is never looked up, then 3 (blue), 0 (grey 9), 1 (red).
    ASSERT_EQ(dst->colorCount, 4);
    // The first copied row reads indices 2, 3 and 0: skipped, blue into slot 1, grey into slot 2.
    // The second reads 2, 1 and 0, so red comes last and gets slot 3. Slot 0 keeps the
    // destination's own (50, 50, 50).
    EXPECT_EQ((Rgb{dst->red[1], dst->green[1], dst->blue[1]}), (Rgb{0, 0, 255}));
    EXPECT_EQ((Rgb{dst->red[2], dst->green[2], dst->blue[2]}), (Rgb{9, 9, 9}));
    EXPECT_EQ((Rgb{dst->red[3], dst->green[3], dst->blue[3]}), (Rgb{255, 0, 0}));
    // Transparent source pixels leave (2, 1) and (2, 2) as they were.
    const int expected[4][6] = {
        {0, 0, 0, 0, 0, 0},
        {0, 0, 0, 1, 2, 0},
        {0, 0, 0, 3, 2, 0},
        {0, 0, 2, 2, 2, 0}, // a whole row outside the source
    };
    for (int y = 0; y < 4; y++)
        for (int x = 0; x < 6; x++)
            EXPECT_EQ(zelImageGetPixel(dst.get(), x, y), expected[y][x]) << x << "," << y;
}

TEST(Copy, FullDestinationPaletteTakesTheClosestColour) {
    Image src = makeImage(2, 1);
    addColors(src.get(), {{200, 10, 10}, {12, 12, 200}});
    zelImageSetPixel(src.get(), 1, 0, 1);
    Image dst = makeImage(2, 1);
    // Fills the palette with a grey ramp, so that no slot is left and the copy has to fall back on
    // the closest colour.
    for (int i = 0; i < zelPaletteSize; i++)
        ASSERT_EQ(zelImageColorAllocate(dst.get(), i, i, i), i);
    // Changed directly, as nothing more can be allocated. Slot 77 becomes (210, 77, 77), at a
    // squared distance of 100 + 4489 + 4489 = 9078 from (200, 10, 10); the best grey is above
    // 24000 away. Slot 140 becomes pure blue, 3313 away from (12, 12, 200).
    dst->red[77] = 210; // a red at slot 77, a blue at slot 140
    dst->blue[140] = 255;
    dst->red[140] = dst->green[140] = 0;
    zelImageCopy(dst.get(), src.get(), 0, 0, 0, 0, 2, 1);
    EXPECT_EQ(zelImageGetPixel(dst.get(), 0, 0), 77);
    EXPECT_EQ(zelImageGetPixel(dst.get(), 1, 0), 140);
    EXPECT_EQ(dst->colorCount, 256);
}

TEST(Copy, WithinOneImageKeepsIndicesAndRereadsWrittenPixels) {
    // Moving right on the same rows: the walk reads what it just wrote, so
    // the first pixel repeats.
    Image im = makeImage(6, 1);
    for (int x = 0; x < 6; x++)
        zelImageSetPixel(im.get(), x, 0, x + 10);
    // Pixel 0 holds 10 and is written to pixel 1, which is then read for pixel 2, and so on. A
    // copy through a buffer would give 10, 10, 11, 12, 13, 14 instead.
    zelImageCopy(im.get(), im.get(), 1, 0, 0, 0, 5, 1);
    for (int x = 0; x < 6; x++)
        EXPECT_EQ(zelImageGetPixel(im.get(), x, 0), 10) << x;
    EXPECT_EQ(im->colorCount, 0); // no palette was touched

    // Moving two rows down in a 1 x 5 column: rows read after being written.
    Image col = makeImage(1, 5);
    for (int y = 0; y < 5; y++)
        zelImageSetPixel(col.get(), 0, y, y + 1);
    // The column holds 1 to 5. Rows 2 and 3 receive 1 and 2, and row 4 then reads row 2, which by
    // now is 1 and no longer 3.
    zelImageCopy(col.get(), col.get(), 0, 2, 0, 0, 1, 3);
    const int down[5] = {1, 2, 1, 2, 1};
    for (int y = 0; y < 5; y++)
        EXPECT_EQ(zelImageGetPixel(col.get(), 0, y), down[y]) << y;

    // Moving left is a plain move.
    Image left = makeImage(6, 1);
    for (int x = 0; x < 6; x++)
        zelImageSetPixel(left.get(), x, 0, x + 10);
    // Reading runs ahead of writing here, so the values 12 to 15 arrive intact and the last two
    // pixels keep theirs.
    zelImageCopy(left.get(), left.get(), 0, 0, 2, 0, 4, 1);
    const int moved[6] = {12, 13, 14, 15, 14, 15};
    for (int x = 0; x < 6; x++)
        EXPECT_EQ(zelImageGetPixel(left.get(), x, 0), moved[x]) << x;
}

// ---- Fast routes against the reference walks ---------------------------------

enum class PaletteMode { fresh, samePalette, fullPalette, sameImage };

// One parameter set of the random test. The mode decides how the destination palette relates to
// the source: a few colours of its own, an exact copy, no slot left, or source and destination
// being one image.
struct Walk {
    const char *name;
    PaletteMode mode;
    int size; // image side; large enough sizes take the up-front colour map
};

// Makes an image whose palette has the irregularities a colour lookup must handle: duplicates, a
// freed slot and pixels that refer to no allocated colour. The result depends only on the
// arguments and the state of rng, so a failing trial can be repeated.
Image randomImage(std::mt19937 &rng, int w, int h, int colors) {
    Image im = makeImage(w, h);
    std::uniform_int_distribution<int> comp(0, 255);
    for (int i = 0; i < colors; i++) {
        // A few duplicates, so exact lookups do not always land on the index.
        if (i > 2 && rng() % 8 == 0) {
            const int j = static_cast<int>(rng() % static_cast<unsigned>(i));
            zelImageColorAllocate(im.get(), im->red[j], im->green[j], im->blue[j]);
        } else {
            zelImageColorAllocate(im.get(), comp(rng), comp(rng), comp(rng));
        }
    }
    // Leaves a hole in about half of the larger palettes, which a later allocation may fill and a
    // lookup has to pass over.
    if (colors > 4 && rng() % 2 == 0)
        zelImageColorDeallocate(im.get(), static_cast<int>(rng() % static_cast<unsigned>(colors)));
    // Mostly indices in use, now and then one beyond colorCount; sometimes
    // only the first few, as in images that use part of their palette.
    const int choice = static_cast<int>(rng() % 4);
    // With 10 colours, the first choice gives indices 0 to 12, three of them beyond colorCount.
    // With 256 colours the excess wraps to 0 to 2 in the cast below. An empty palette can give a
    // span of 0, which is raised to 1 there because the modulo needs a divisor.
    const int span = choice == 0 ? colors + 3 : choice == 1 ? std::min(colors, 3) : colors;
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            im->pixels[y][x] =
                static_cast<unsigned char>(rng() % static_cast<unsigned>(std::max(span, 1)));
    return im;
}

class FastMatchesReference : public testing::TestWithParam<Walk> {};

// Draws images, positions, sizes and percentages at random and runs one of the four calls along
// both routes. Each trial builds its own images, so nothing carries over from one to the next
// except the generator's state.
TEST_P(FastMatchesReference, OnRandomRectangles) {
    const Walk walk = GetParam();
    // Size and mode enter the seed, so that each parameter set has its own fixed sequence.
    std::mt19937 rng(1234u + static_cast<unsigned>(walk.size) * 7u +
                     static_cast<unsigned>(walk.mode));
    const int n = walk.size;
    const int trials = n > 40 ? 40 : 300;
    for (int t = 0; t < trials; t++) {
        SCOPED_TRACE(t);
        const int sw = n / 2 + static_cast<int>(rng() % static_cast<unsigned>(n));
        const int sh = n / 2 + static_cast<int>(rng() % static_cast<unsigned>(n));
        Image src = randomImage(rng, sw, sh, 2 + static_cast<int>(rng() % 40));
        const int transparentChoice = static_cast<int>(rng() % 4);
        // Covers no transparent colour, index 0 (which is also what reading outside the source
        // yields), and an index from 0 to 7 that a small palette may not even have.
        src->transparent = transparentChoice == 0   ? -1
                           : transparentChoice == 1 ? 0
                                                    : static_cast<int>(rng() % 8);
        Image dst;
        // For samePalette the pixels are redrawn after cloning; left equal to the source, a copy
        // that did nothing could pass. For sameImage dst stays null, and the clones below are
        // taken from src.
        switch (walk.mode) {
        case PaletteMode::fresh:
            dst = randomImage(rng, n, n, static_cast<int>(rng() % 6));
            break;
        case PaletteMode::samePalette:
            dst = clone(src.get());
            for (int y = 0; y < dst->height; y++)
                for (int x = 0; x < dst->width; x++)
                    dst->pixels[y][x] = static_cast<unsigned char>(rng() % 3);
            break;
        case PaletteMode::fullPalette:
            dst = randomImage(rng, n, n, zelPaletteSize);
            break;
        case PaletteMode::sameImage:
            break;
        }
        // For a limit of 12 this gives -6 to 17, so rectangles start before, inside and beyond the
        // image.
        const auto coord = [&](int limit) {
            return static_cast<int>(rng() % static_cast<unsigned>(2 * limit)) - limit / 2;
        };
        const int dstX = coord(n), dstY = coord(n), srcX = coord(sw), srcY = coord(sh);
        // The smallest draw gives -2, so that empty and negative sizes occur among the trials too.
        const int w = static_cast<int>(rng() % static_cast<unsigned>(n + n / 2)) - 2;
        const int h = static_cast<int>(rng() % static_cast<unsigned>(n + n / 2)) - 2;
        const int pct = static_cast<int>(rng() % 121) - 10;
        const int kindChoice = static_cast<int>(rng() % 4);
        SCOPED_TRACE(testing::Message() << "kind " << kindChoice << " dst " << dstX << ","
                                        << dstY << " src " << srcX << "," << srcY << " size "
                                        << w << "x" << h << " pct " << pct << " images "
                                        << sw << "x" << sh << " and " << n << "x" << n
                                        << " transparent " << src->transparent);

        // In sameImage mode each route gets a clone that is both its source and its destination.
        // Sharing one source would let the first route's writes change what the second one reads.
        Image fastDst = walk.mode == PaletteMode::sameImage ? clone(src.get()) : clone(dst.get());
        Image refDst = walk.mode == PaletteMode::sameImage ? clone(src.get()) : clone(dst.get());
        zelImagePtr fastSrc = walk.mode == PaletteMode::sameImage ? fastDst.get() : src.get();
        zelImagePtr refSrc = walk.mode == PaletteMode::sameImage ? refDst.get() : src.get();
        switch (kindChoice) {
        case 0:
            zelImageCopy(fastDst.get(), fastSrc, dstX, dstY, srcX, srcY, w, h);
            zel::detail::copyReference(CopyKind::copy, refDst.get(), refSrc, dstX, dstY, srcX,
                                       srcY, w, h, 0);
            break;
        case 1:
            zelImageCopyMerge(fastDst.get(), fastSrc, dstX, dstY, srcX, srcY, w, h, pct);
            zel::detail::copyReference(CopyKind::merge, refDst.get(), refSrc, dstX, dstY, srcX,
                                       srcY, w, h, pct);
            break;
        case 2:
            zelImageCopyMergeGray(fastDst.get(), fastSrc, dstX, dstY, srcX, srcY, w, h, pct);
            zel::detail::copyReference(CopyKind::mergeGray, refDst.get(), refSrc, dstX, dstY,
                                       srcX, srcY, w, h, pct);
            break;
        default: {
            // Drawn once and passed to both routes. Like the source size, the target size can be
            // zero or negative.
            const int dw = static_cast<int>(rng() % static_cast<unsigned>(2 * n)) - 2;
            const int dh = static_cast<int>(rng() % static_cast<unsigned>(2 * n)) - 2;
            SCOPED_TRACE(testing::Message() << "resized to " << dw << "x" << dh);
            zelImageCopyResized(fastDst.get(), fastSrc, dstX, dstY, srcX, srcY, dw, dh, w, h);
            zel::detail::copyResizedReference(refDst.get(), refSrc, dstX, dstY, srcX, srcY, dw,
                                              dh, w, h);
            break;
        }
        }
        // A mismatch ends only expectIdentical, so the fatal failure is looked up here to stop
        // after the first bad trial instead of reporting hundreds.
        expectIdentical(fastDst.get(), refDst.get());
        if (testing::Test::HasFatalFailure())
            return;
    }
}

// Each mode runs at side 12, with many trials, and at side 96, where the colour map is prepared up
// front. The lambda turns the name field into the suffix of the test name.
INSTANTIATE_TEST_SUITE_P(
    Copy, FastMatchesReference,
    testing::Values(Walk{"Fresh", PaletteMode::fresh, 12},
                    Walk{"SamePalette", PaletteMode::samePalette, 12},
                    Walk{"FullPalette", PaletteMode::fullPalette, 12},
                    Walk{"SameImage", PaletteMode::sameImage, 12},
                    Walk{"FreshLarge", PaletteMode::fresh, 96},
                    Walk{"FullPaletteLarge", PaletteMode::fullPalette, 96},
                    Walk{"SamePaletteLarge", PaletteMode::samePalette, 96},
                    Walk{"SameImageLarge", PaletteMode::sameImage, 96}),
    [](const testing::TestParamInfo<Walk> &info) { return std::string(info.param.name); });

TEST(Copy, SamePaletteCopyIsExactUnderDuplicatesAndStrayIndices) {
    // The up-front map must not treat a duplicate colour or an index beyond
    // colorCount as its own: both go through the lookup.
    Image src = makeImage(80, 80);
    // Slots 0 and 2 are equal, and (x + y) % 6 below also uses indices 4 and 5, which have no
    // colour here.
    addColors(src.get(), {{1, 1, 1}, {2, 2, 2}, {1, 1, 1}, {4, 4, 4}});
    for (int y = 0; y < 80; y++)
        for (int x = 0; x < 80; x++)
            src->pixels[y][x] = static_cast<unsigned char>((x + y) % 6);
    // Cloned for the palette, then filled with one index, so that each pixel the copy should
    // change can be told from one it left alone.
    Image dst = clone(src.get());
    fill(dst.get(), 3);
    Image ref = clone(dst.get());
    zelImageCopy(dst.get(), src.get(), 0, 0, 0, 0, 80, 80);
    zel::detail::copyReference(CopyKind::copy, ref.get(), src.get(), 0, 0, 0, 0, 80, 80, 0);
    expectIdentical(dst.get(), ref.get());
    EXPECT_EQ(zelImageGetPixel(dst.get(), 2, 0), 0); // duplicate of slot 0
    // Indices 4 and 5 lie beyond colorCount and show black: absent from the
    // destination, so 4 allocates it and 5 finds it.
    EXPECT_EQ(dst->colorCount, 5);
    EXPECT_EQ(zelImageGetPixel(dst.get(), 4, 0), zelImageGetPixel(dst.get(), 5, 0));

    // A clean shared palette: every index maps onto itself, rows included
    // that hold only some of them, and a transparent index above them all.
    Image plain = makeImage(90, 70);
    addColors(plain.get(), {{1, 1, 1}, {2, 2, 2}, {3, 3, 3}, {4, 4, 4}, {5, 5, 5}});
    // In the upper half a row whose y is a multiple of 4 holds index 0 only, while the lower half
    // uses all five, so rows differ in which indices they bring up. Index 4, the highest, is the
    // one made transparent below.
    for (int y = 0; y < 70; y++)
        for (int x = 0; x < 90; x++)
            plain->pixels[y][x] = static_cast<unsigned char>(y < 35 ? (x * y) % 4 : (x + y) % 5);
    zelImageColorTransparent(plain.get(), 4);
    Image target = clone(plain.get());
    fill(target.get(), 2);
    Image expected = clone(target.get());
    // The offset is (+2, -2), so target (10, 5) shows source (8, 7). The 72 rows reach two past
    // the source's 70, and those read index 0.
    zelImageCopy(target.get(), plain.get(), 3, -2, 1, 0, 85, 72);
    zel::detail::copyReference(CopyKind::copy, expected.get(), plain.get(), 3, -2, 1, 0, 85, 72, 0);
    expectIdentical(target.get(), expected.get());
    EXPECT_EQ(zelImageGetPixel(target.get(), 10, 5), zelImageGetPixel(plain.get(), 8, 7));
}

TEST(Copy, UpFrontMapFindsTheFirstSlotInUseOfEachColour) {
    // Destination slots: grey 5, a freed 9, 9 again, 5 again, 7. The source
    // asks for 9, 5, 7 and a missing 8, which takes the freed slot.
    Image dstPalette = makeImage(70, 70);
    addColors(dstPalette.get(), {{5, 5, 5}, {9, 9, 9}, {9, 9, 9}, {5, 5, 5}, {7, 7, 7}});
    zelImageColorDeallocate(dstPalette.get(), 1);
    Image src = makeImage(70, 70);
    addColors(src.get(), {{9, 9, 9}, {5, 5, 5}, {7, 7, 7}, {8, 8, 8}});
    for (int y = 0; y < 70; y++)
        for (int x = 0; x < 70; x++)
            src->pixels[y][x] = static_cast<unsigned char>((x * 3 + y) % 4);
    for (const bool resize : {false, true}) {
        SCOPED_TRACE(resize ? "resize" : "copy");
        Image fast = clone(dstPalette.get());
        Image ref = clone(dstPalette.get());
        if (resize) {
            zelImageCopyResized(fast.get(), src.get(), 0, 0, 0, 0, 70, 70, 70, 70);
            zel::detail::copyResizedReference(ref.get(), src.get(), 0, 0, 0, 0, 70, 70, 70, 70);
        } else {
            zelImageCopy(fast.get(), src.get(), 0, 0, 0, 0, 70, 70);
            zel::detail::copyReference(CopyKind::copy, ref.get(), src.get(), 0, 0, 0, 0, 70, 70,
                                       0);
        }
        expectIdentical(fast.get(), ref.get());
        // Indexed by source index. Grey 9 must skip the freed slot 1 and take 2, grey 5 takes slot
        // 0 and not its duplicate 3, 7 is in slot 4, and the missing 8 is allocated into slot 1.
        const int expected[4] = {2, 0, 4, 1};
        // Four pixels are enough: the first row starts 0, 3, 2, 1, which is each source index
        // once.
        for (int x = 0; x < 4; x++)
            EXPECT_EQ(fast->pixels[0][x], expected[src->pixels[0][x]]) << x;
    }
}

// ---- Merges -------------------------------------------------------------------

Rgb mergeOnePixel(Rgb s, Rgb d, int pct, bool gray) {
    // New images hold index 0 in their pixels, so the first colour added is the one shown and no
    // pixel needs setting.
    Image src = makeImage(1, 1);
    addColors(src.get(), {{s.r, s.g, s.b}});
    Image dst = makeImage(1, 1);
    addColors(dst.get(), {{d.r, d.g, d.b}});
    if (gray)
        zelImageCopyMergeGray(dst.get(), src.get(), 0, 0, 0, 0, 1, 1, pct);
    else
        zelImageCopyMerge(dst.get(), src.get(), 0, 0, 0, 0, 1, 1, pct);
    return colorAt(dst.get(), 0, 0);
}

TEST(Merge, BlendsComponentsWithTruncation) {
    struct Case {
        Rgb s, d;
        int pct;
        bool gray;
        Rgb expected;
    };
    // At 25 percent, 10 over 200 gives 2.5 + 150 = 152.5, cut to 152. The grey merge first turns
    // the destination into its grey, so even at 0 percent red becomes 0.299 * 255 = 76.2, cut to
    // 76, in all three components, although none of the source is mixed in.
    const Case cases[] = {
        {{255, 0, 0}, {0, 0, 255}, 50, false, {127, 0, 127}},
        {{255, 0, 0}, {0, 0, 255}, 100, false, {255, 0, 0}},
        {{255, 0, 0}, {0, 0, 255}, 0, false, {0, 0, 255}},
        {{10, 20, 30}, {200, 100, 50}, 25, false, {152, 80, 45}},
        {{255, 0, 0}, {255, 255, 255}, 50, true, {255, 127, 127}},
        {{255, 0, 0}, {255, 0, 0}, 0, true, {76, 76, 76}},
        {{0, 0, 255}, {0, 255, 0}, 100, true, {0, 0, 255}},
        // pct beyond 100 extrapolates; components are not clamped.
        {{200, 0, 0}, {100, 0, 0}, 200, false, {300, 0, 0}},
        {{200, 0, 0}, {100, 0, 0}, -100, false, {0, 0, 0}},
        // Far outside 0..100 a component saturates instead of overflowing.
        {{255, 0, 0}, {0, 0, 0}, INT_MAX, false, {INT_MAX, 0, 0}},
        {{255, 0, 0}, {0, 0, 0}, INT_MIN, false, {INT_MIN, 0, 0}},
        {{0, 0, 0}, {255, 255, 255}, INT_MIN, true, {INT_MAX, INT_MAX, INT_MAX}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "pct " << c.pct << (c.gray ? " grey" : ""));
        EXPECT_EQ(mergeOnePixel(c.s, c.d, c.pct, c.gray), c.expected);
    }
}

TEST(Merge, WithinOneImageCopiesAtEveryPct) {
    for (int pct : {0, 37, 100, 250}) {
        Image im = makeImage(4, 2);
        addColors(im.get(), {{10, 0, 0}, {0, 20, 0}, {0, 0, 30}, {40, 40, 40}});
        for (int x = 0; x < 4; x++)
            zelImageSetPixel(im.get(), x, 0, x);
        // Row 1 starts as index 0 throughout. Blending over it would produce new colours at 37
        // percent, so the unchanged count of 4 together with the indices 0 to 3 shows that the
        // percentage plays no part within one image.
        zelImageCopyMerge(im.get(), im.get(), 0, 1, 0, 0, 4, 1, pct);
        for (int x = 0; x < 4; x++)
            EXPECT_EQ(zelImageGetPixel(im.get(), x, 1), x) << "pct " << pct;
        EXPECT_EQ(im->colorCount, 4);
    }
}

TEST(Merge, SlotFilledDuringTheMergeBlendsAfresh) {
    // A destination without colours: every pixel shows slot 0, free and
    // black. The first merged colour is allocated into slot 0 itself, so
    // from the second pixel on the same index holds another colour and
    // blends to another result. The images are large enough for the
    // merges' remembered results to come into play.
    struct Case {
        bool gray;
        Rgb first, rest;
    };
    // Grey of (100, 50, 25): 29.9 + 29.35 + 2.85 = 62.1.
    const Case cases[] = {{false, {100, 50, 25}, {150, 75, 37}},
                          {true, {100, 50, 25}, {131, 81, 56}}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.gray ? "grey" : "colour");
        Image src = makeImage(70, 70);
        addColors(src.get(), {{200, 100, 50}});
        Image dst = makeImage(70, 70);
        Image ref = clone(dst.get());
        if (c.gray) {
            zelImageCopyMergeGray(dst.get(), src.get(), 0, 0, 0, 0, 70, 70, 50);
            zel::detail::copyReference(CopyKind::mergeGray, ref.get(), src.get(), 0, 0, 0, 0,
                                       70, 70, 50);
        } else {
            zelImageCopyMerge(dst.get(), src.get(), 0, 0, 0, 0, 70, 70, 50);
            zel::detail::copyReference(CopyKind::merge, ref.get(), src.get(), 0, 0, 0, 0, 70,
                                       70, 50);
        }
        // The first pixel blends (200, 100, 50) over black to (100, 50, 25). Slot 0 then holds
        // that colour, so the next pixel blends over it: 100 + 50 = 150, 50 + 25 = 75, 25 + 12.5 =
        // 37. In the grey case 31.05, half of the grey 62.1, is added instead. A result remembered
        // for index 0 must therefore be dropped once the slot is filled.
        EXPECT_EQ(colorAt(dst.get(), 0, 0), c.first);
        EXPECT_EQ(colorAt(dst.get(), 1, 0), c.rest);
        EXPECT_EQ(colorAt(dst.get(), 69, 69), c.rest);
        EXPECT_EQ(dst->colorCount, 2);
        expectIdentical(dst.get(), ref.get());
    }

    // Within one image the grey merge reads its source colours from the
    // same palette: a free source slot still holding (200, 100, 50) is
    // merged over white, and the result is allocated into that very slot,
    // so the next source pixel of that index shows the new colour.
    Image im = makeImage(70, 130);
    addColors(im.get(), {{255, 255, 255}, {200, 100, 50}});
    // Freeing keeps the colour in the slot, so pixels of index 1 still show (200, 100, 50), while
    // the slot itself is open for the next allocation.
    zelImageColorDeallocate(im.get(), 1);
    for (int y = 0; y < 65; y++)
        for (int x = 0; x < 70; x++)
            im->pixels[y][x] = 1;
    Image ref = clone(im.get());
    zelImageCopyMergeGray(im.get(), im.get(), 0, 65, 0, 0, 70, 65, 50);
    zel::detail::copyReference(CopyKind::mergeGray, ref.get(), ref.get(), 0, 65, 0, 0, 70, 65,
                               50);
    // First 200 / 2 + 255 / 2 = 227.5, cut to 227, and likewise 177 and 152. That lands in slot 1,
    // so the second pixel starts from 227 instead of 200: 113.5 + 127.5 = 241, then 216 and 203.
    EXPECT_EQ(colorAt(im.get(), 0, 65), (Rgb{227, 177, 152}));
    EXPECT_EQ(colorAt(im.get(), 1, 65), (Rgb{241, 216, 203}));
    EXPECT_EQ(colorAt(im.get(), 69, 129), (Rgb{241, 216, 203}));
    expectIdentical(im.get(), ref.get());
}

// The merge formula as written, in a given precision.
template <class Real> int mergeIn(int pct, int s, int d) {
    // The exact blend is a multiple of 0.01, so the precision can only matter where it is a whole
    // number: one type may land just below it and be cut to one less, the other not. Both weights
    // are therefore formed in Real, without passing through another type.
    const Real a = static_cast<Real>(pct) / static_cast<Real>(100.0);
    const Real b = static_cast<Real>(100 - pct) / static_cast<Real>(100.0);
    return static_cast<int>(a * s + b * d);
}

TEST(Merge, UsesExtendedPrecisionWherePlainDoubleDiffers) {
    // Where long double is no wider than double the two formulas could not differ and the test
    // would have nothing to look for, so the build stops here.
    static_assert(sizeof(long double) > sizeof(double), "needs an extended long double");
    struct Found {
        int pct, s, d, expected;
    };
    std::vector<Found> found;
    for (int pct = 0; pct <= 100; pct++)
        for (int s = 0; s < 256; s++)
            for (int d = 0; d < 256; d++) {
                // The long double result is the expected one; a combination is kept only if plain
                // double would give another integer.
                const int wide = mergeIn<long double>(pct, s, d);
                if (wide != mergeIn<double>(pct, s, d))
                    found.push_back({pct, s, d, wide});
            }
    // About 0.3 % of all combinations.
    ASSERT_GT(found.size(), 1000u);
    ASSERT_LT(found.size(), 60000u);

    Image src = makeImage(1, 1);
    Image dst = makeImage(1, 1);
    // Tries about 300 combinations spread over the whole list. The step cannot be zero, because
    // more than 1000 entries were asserted above.
    for (size_t i = 0; i < found.size(); i += found.size() / 300) {
        const Found &f = found[i];
        SCOPED_TRACE(testing::Message() << "pct " << f.pct << " s " << f.s << " d " << f.d);
        // Each component its own case: red, green and blue rotate the roles.
        src->colorCount = 0;
        // Setting the counts back to 0 makes the next colour go into slot 0 again, so the pair of
        // images serves all combinations without the palettes filling up.
        dst->colorCount = 0;
        zelImageColorAllocate(src.get(), f.s, 0, f.s);
        zelImageColorAllocate(dst.get(), f.d, 0, f.d);
        // The previous merge left this pixel at the slot of its result. It has to show slot 0, the
        // colour just allocated, before the next merge.
        dst->pixels[0][0] = 0;
        zelImageCopyMerge(dst.get(), src.get(), 0, 0, 0, 0, 1, 1, f.pct);
        const Rgb got = colorAt(dst.get(), 0, 0);
        EXPECT_EQ(got.r, f.expected);
        EXPECT_EQ(got.b, f.expected);
        EXPECT_EQ(got.g, 0);
    }
}

TEST(Merge, GreyMergeUsesExtendedPrecisionToo) {
    // Grey merges over a grey destination (d, d, d): the grey is formed in
    // extended precision and held as a float, then blended.
    struct Found {
        int pct, s, d, expected;
    };
    std::vector<Found> found;
    for (int pct = 0; pct <= 100; pct++)
        for (int s = 0; s < 256; s++)
            for (int d = 0; d < 256; d += 3) {
                // The argument matters only for its type: 0.0L makes Real a long double, 0.0 a
                // double. The sum is formed in Real and narrowed to float on return, whichever
                // type was used, and only then widened again for the blend.
                const auto greyIn = [d](auto zero) {
                    using Real = decltype(zero);
                    return static_cast<float>(static_cast<Real>(0.299) * d +
                                              static_cast<Real>(0.587) * d +
                                              static_cast<Real>(0.114) * d);
                };
                const auto blendIn = [&](auto zero) {
                    using Real = decltype(zero);
                    const Real a = static_cast<Real>(pct) / static_cast<Real>(100.0);
                    const Real b = static_cast<Real>(100 - pct) / static_cast<Real>(100.0);
                    return static_cast<int>(a * s + b * static_cast<Real>(greyIn(zero)));
                };
                const int wide = blendIn(0.0L);
                if (wide != blendIn(0.0))
                    found.push_back({pct, s, d, wide});
            }
    ASSERT_FALSE(found.empty());
    Image src = makeImage(1, 1);
    Image dst = makeImage(1, 1);
    // Unlike the colour merge, only a non-empty list is asserted here. With fewer than 200 entries
    // the division gives 0, and the loop would never advance without the lower bound of 1.
    const size_t step = std::max<size_t>(1, found.size() / 200);
    for (size_t i = 0; i < found.size(); i += step) {
        const Found &f = found[i];
        SCOPED_TRACE(testing::Message() << "pct " << f.pct << " s " << f.s << " d " << f.d);
        src->colorCount = 0;
        dst->colorCount = 0;
        // With three equal components the grey merge gives three equal results, so a single
        // expected number covers the whole pixel.
        zelImageColorAllocate(src.get(), f.s, f.s, f.s);
        zelImageColorAllocate(dst.get(), f.d, f.d, f.d);
        dst->pixels[0][0] = 0;
        zelImageCopyMergeGray(dst.get(), src.get(), 0, 0, 0, 0, 1, 1, f.pct);
        EXPECT_EQ(colorAt(dst.get(), 0, 0), (Rgb{f.expected, f.expected, f.expected}));
    }
}

// ---- Resize -------------------------------------------------------------------

// Which source column each destination column of row 0 shows (-1: untouched).
std::vector<int> resizedColumns(int srcW, int dstW) {
    Image src = makeImage(srcW, 1);
    // Red carries the column number plus one, which lets the result be read back as a column. The
    // destination's only colour has blue 99, which no source colour has, and so marks pixels that
    // were not written.
    for (int i = 0; i < srcW; i++)
        addColors(src.get(), {{i + 1, 0, 0}});
    for (int x = 0; x < srcW; x++)
        zelImageSetPixel(src.get(), x, 0, x);
    Image dst = makeImage(dstW, 1);
    addColors(dst.get(), {{0, 0, 99}});
    zelImageCopyResized(dst.get(), src.get(), 0, 0, 0, 0, dstW, 1, srcW, 1);
    std::vector<int> out;
    for (int x = 0; x < dstW; x++) {
        const Rgb c = colorAt(dst.get(), x, 0);
        out.push_back(c.b == 99 ? -1 : c.r - 1);
    }
    return out;
}

TEST(Resize, RepeatsAndDropsWholeColumns) {
    struct Case {
        int srcW, dstW;
        std::vector<int> columns;
    };
    // Each source column gets a whole number of repeats, and the destination is filled from the
    // left with them. For 3 to 5 the counts are 1, 2, 2, giving 0 1 1 2 2. Where they add up to
    // less than the destination width, the columns at the right end stay as they were, shown here
    // as -1.
    const Case cases[] = {
        {3, 5, {0, 1, 1, 2, 2}},
        {4, 6, {0, 1, 1, 2, 3, 3}},
        {3, 2, {1, -1}},          // one column written, from the middle
        {5, 3, {1, 3, -1}},       // counts 0 1 0 1 0
        {3, 4, {0, 1, 2, -1}},    // counts 1 1 1: the last column is dropped
        {6, 1, {-1}},             // every count 0
        {2, 2, {0, 1}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.srcW << " to " << c.dstW);
        EXPECT_EQ(resizedColumns(c.srcW, c.dstW), c.columns);
    }
}

TEST(Resize, RowsRepeatTransparentColumnsAdvanceAndSameImageKeepsIndices) {
    Image src = makeImage(2, 2);
    addColors(src.get(), {{1, 1, 1}, {2, 2, 2}, {3, 3, 3}, {4, 4, 4}});
    zelImageSetPixel(src.get(), 0, 0, 0);
    zelImageSetPixel(src.get(), 1, 0, 1);
    zelImageSetPixel(src.get(), 0, 1, 2);
    zelImageSetPixel(src.get(), 1, 1, 3);
    // The transparent pixel still uses up its two destination columns and rows: they keep index 0,
    // and nothing after them moves to the left.
    zelImageColorTransparent(src.get(), 1);
    Image dst = makeImage(4, 4);
    addColors(dst.get(), {{7, 7, 7}});
    zelImageCopyResized(dst.get(), src.get(), 0, 0, 0, 0, 4, 4, 2, 2);
    const int expected[4][4] = {{1, 1, 0, 0}, {1, 1, 0, 0}, {2, 2, 3, 3}, {2, 2, 3, 3}};
    for (int y = 0; y < 4; y++)
        for (int x = 0; x < 4; x++)
            EXPECT_EQ(zelImageGetPixel(dst.get(), x, y), expected[y][x]) << x << "," << y;

    // Within one image: indices stay, no palette is touched.
    zelImageColorTransparent(dst.get(), -1);
    // Source pixel (2, 2) holds 3 and is repeated over the four pixels from (0, 0). The
    // transparent index was cleared before so that it cannot interfere, and (2, 0) lies just
    // outside the target and keeps its 0.
    zelImageCopyResized(dst.get(), dst.get(), 0, 0, 2, 2, 2, 2, 1, 1);
    EXPECT_EQ(zelImageGetPixel(dst.get(), 0, 0), 3);
    EXPECT_EQ(zelImageGetPixel(dst.get(), 1, 1), 3);
    EXPECT_EQ(zelImageGetPixel(dst.get(), 2, 0), 0);
    EXPECT_EQ(dst->colorCount, 4);
}

TEST(Resize, LongRunsOfCountsMatchTheReference) {
    // Long accumulations of the repeat fraction, stretching and shrinking,
    // with the rectangles running past both images.
    struct Case {
        int srcW, dstW, srcX, dstX;
    };
    // Negative positions bring the far end of a long run into view. With dstX -99000 the 64
    // visible columns lie 99000 columns into the stretched rectangle, so a small deviation in the
    // running fraction would have added up by then and would show.
    const Case cases[] = {{100000, 37, 0, 0},      {99991, 99989, -5, -99000},
                          {7, 100003, 2, -50000},  {65536, 3, -60000, 1},
                          {300000, 299999, 0, 0},  {1000, 3000, 500, 10}};
    std::mt19937 rng(99);
    Image src = randomImage(rng, 1200, 2, 200);
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.srcW << " to " << c.dstW);
        Image fast = randomImage(rng, 64, 3, 10);
        Image ref = clone(fast.get());
        zelImageCopyResized(fast.get(), src.get(), c.dstX, 0, c.srcX, 0, c.dstW, 3, c.srcW, 2);
        zel::detail::copyResizedReference(ref.get(), src.get(), c.dstX, 0, c.srcX, 0, c.dstW, 3,
                                          c.srcW, 2);
        expectIdentical(fast.get(), ref.get());
    }
}

TEST(Resize, FastRoutesMatchTheReference) {
    // Destinations large enough for the up-front colour map; palettes where
    // every index, some or few map onto themselves, and sources using all
    // 256 indices, so that every one gets mapped; rectangles past every
    // edge of both images; rows repeated over transparent holes. The plain
    // copy of the source rectangle goes the same way.
    enum Palette { fullShared, shared, fresh, fullFresh };
    std::mt19937 rng(4321);
    for (int t = 0; t < 120; t++) {
        SCOPED_TRACE(t);
        // The upper bound is excluded: pick(0, 3) gives 0, 1 or 2.
        const auto pick = [&](int lo, int hi) {
            return lo + static_cast<int>(rng() % static_cast<unsigned>(hi - lo));
        };
        const Palette palette = static_cast<Palette>(t % 4);
        const int sw = pick(30, 90), sh = pick(30, 90);
        Image src;
        if (palette == fullShared || palette == fullFresh) {
            src = makeImage(sw, sh);
            // Red equals the slot number, so all 256 colours differ and an exact match can only be
            // one slot.
            for (int i = 0; i < zelPaletteSize; i++)
                addColors(src.get(), {{i, (i * 37) & 255, 255 - i}});
            for (int y = 0; y < sh; y++)
                for (int x = 0; x < sw; x++)
                    src->pixels[y][x] = static_cast<unsigned char>(rng());
        } else {
            src = randomImage(rng, sw, sh, pick(2, 60));
        }
        // Either no transparent index, any of the 256, or the one in the source's first pixel,
        // which is certain to occur in the image.
        const int transparentChoice = pick(0, 3);
        src->transparent = transparentChoice == 0   ? -1
                           : transparentChoice == 1 ? pick(0, 256)
                                                    : src->pixels[0][0];
        Image dst;
        if (palette == fresh || palette == fullFresh) {
            dst = randomImage(rng, 80, 80, pick(0, 6));
        } else {
            // clone would give the destination the source's size, so only the palette is taken
            // over, with its free slots, onto an 80 x 80 image.
            dst = makeImage(80, 80);
            dst->colorCount = src->colorCount;
            std::memcpy(dst->red, src->red, sizeof dst->red);
            std::memcpy(dst->green, src->green, sizeof dst->green);
            std::memcpy(dst->blue, src->blue, sizeof dst->blue);
            std::memcpy(dst->slotFree, src->slotFree, sizeof dst->slotFree);
            for (int y = 0; y < 80; y++)
                for (int x = 0; x < 80; x++)
                    dst->pixels[y][x] = static_cast<unsigned char>(rng() % 4);
        }
        const int dstX = pick(-60, 70), dstY = pick(-60, 70);
        // Half the trials read inside the source only.
        const bool inside = t / 4 % 2 == 0;
        const int srcX = inside ? pick(0, sw / 2) : pick(-20, sw);
        const int srcY = inside ? pick(0, sh / 2) : pick(-20, sh);
        // The added 1 makes up for the excluded bound, so the rectangle may end exactly at the
        // source's edge. In the other branch it can reach far beyond it.
        const int srcW = inside ? pick(1, sw - srcX + 1) : pick(1, 2 * sw);
        const int srcH = inside ? pick(1, sh - srcY + 1) : pick(1, 2 * sh);
        const int dw = pick(1, 240), dh = pick(1, 240);
        SCOPED_TRACE(testing::Message() << "dst " << dstX << "," << dstY << " " << dw << "x"
                                        << dh << " src " << srcX << "," << srcY << " " << srcW
                                        << "x" << srcH << " transparent " << src->transparent);
        Image fast = clone(dst.get());
        Image ref = clone(dst.get());
        zelImageCopyResized(fast.get(), src.get(), dstX, dstY, srcX, srcY, dw, dh, srcW, srcH);
        zel::detail::copyResizedReference(ref.get(), src.get(), dstX, dstY, srcX, srcY, dw, dh,
                                          srcW, srcH);
        expectIdentical(fast.get(), ref.get());
        // Cloned from dst again, not from the resize results, so the plain copy starts from the
        // original palette.
        Image fastCopy = clone(dst.get());
        Image refCopy = clone(dst.get());
        zelImageCopy(fastCopy.get(), src.get(), dstX, dstY, srcX, srcY, srcW, srcH);
        zel::detail::copyReference(CopyKind::copy, refCopy.get(), src.get(), dstX, dstY, srcX,
                                   srcY, srcW, srcH, 0);
        expectIdentical(fastCopy.get(), refCopy.get());
        if (testing::Test::HasFatalFailure())
            return;
    }
}

TEST(Resize, EveryIndexMappedGoesTheSameWay) {
    // A source using all 256 indices in every few rows, into a destination
    // of another palette: once each index is mapped, the rest of the rows
    // are translated without lookups, with and without transparent holes.
    std::mt19937 rng(77);
    Image src = makeImage(300, 40);
    for (int i = 0; i < zelPaletteSize; i++)
        addColors(src.get(), {{255 - i, i, (i * 91) & 255}});
    for (int y = 0; y < 40; y++)
        for (int x = 0; x < 300; x++)
            src->pixels[y][x] = static_cast<unsigned char>(rng() % 3 == 0 ? rng() : x * 7 + y * 3);
    struct Case {
        int transparent, dstX, dstY, dstW, dstH, srcW, srcH;
    };
    // 300 is a transparent index no pixel can hold, since pixels are bytes, and must act like -1.
    // The others make a hole at the first, a middle and the last index.
    const Case cases[] = {
        {-1, 0, 0, 100, 30, 300, 40},  {-1, -7, 3, 200, 130, 150, 40},
        {300, 5, -9, 90, 140, 300, 35}, {5, 0, 0, 100, 30, 300, 40},
        {0, -7, 3, 200, 130, 150, 40},  {255, 11, 2, 121, 119, 299, 39},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "transparent " << c.transparent << " to " << c.dstW
                                        << "x" << c.dstH);
        src->transparent = c.transparent;
        Image dst = makeImage(120, 120);
        // Three slots are taken by colours the source does not have, which leaves 253 for its 256.
        // If nearly all source colours turn up, the last ones have to settle for the closest
        // colour, and which ones these are depends on the order of lookup.
        addColors(dst.get(), {{1, 2, 3}, {0, 0, 0}, {200, 100, 50}});
        fill(dst.get(), 2);
        Image fast = clone(dst.get());
        Image ref = clone(dst.get());
        zelImageCopyResized(fast.get(), src.get(), c.dstX, c.dstY, 0, 0, c.dstW, c.dstH, c.srcW,
                            c.srcH);
        zel::detail::copyResizedReference(ref.get(), src.get(), c.dstX, c.dstY, 0, 0, c.dstW,
                                          c.dstH, c.srcW, c.srcH);
        expectIdentical(fast.get(), ref.get());
        Image fastCopy = clone(dst.get());
        Image refCopy = clone(dst.get());
        zelImageCopy(fastCopy.get(), src.get(), c.dstX, c.dstY, 0, 0, c.srcW, c.srcH);
        zel::detail::copyReference(CopyKind::copy, refCopy.get(), src.get(), c.dstX, c.dstY, 0,
                                   0, c.srcW, c.srcH, 0);
        expectIdentical(fastCopy.get(), refCopy.get());
    }
}

TEST(Resize, FailedAllocationLeavesEverythingAsItWas) {
    Image src = makeImage(5, 4);
    addColors(src.get(), {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}});
    for (int y = 0; y < 4; y++)
        for (int x = 0; x < 5; x++)
            zelImageSetPixel(src.get(), x, y, (x + y) % 3);
    Image dst = makeImage(20, 20);
    addColors(dst.get(), {{100, 100, 100}});
    Image untouched = clone(dst.get());

    // Counts the allocations of one undisturbed resize without failing any. The count is read
    // before stopping and gives the range for the loop below.
    zel::detail::failAllocation(0);
    zelImageCopyResized(dst.get(), src.get(), 1, 1, 0, 0, 17, 13, 5, 4);
    const long calls = zel::detail::allocationsCounted();
    zel::detail::stopAllocationFailures();
    ASSERT_GT(calls, 0);
    Image resized = clone(dst.get());
    for (long n = 1; n <= calls; n++) {
        SCOPED_TRACE(n);
        // Cloned before failures are switched on, so the clone's own allocations neither fail nor
        // shift the count. n then names the nth allocation of the resize itself.
        Image attempt = clone(untouched.get());
        zel::detail::failAllocation(n);
        zelImageCopyResized(attempt.get(), src.get(), 1, 1, 0, 0, 17, 13, 5, 4);
        zel::detail::stopAllocationFailures();
        // Holds only if the resize has all its memory before it touches the destination: a colour
        // allocated ahead of the failure would show up in the palette comparison.
        expectIdentical(attempt.get(), untouched.get());
    }
    // Shows that the undisturbed call did change the image. Otherwise a resize that does nothing
    // would pass the loop above.
    EXPECT_NE(zelImageCompare(resized.get(), untouched.get()), 0);
}

// ---- Hostile sizes and positions ----------------------------------------------

TEST(CopyBadInput, AbsurdSizesAndPositionsAreSafeAndBounded) {
    // Source pixel (0, 0) is the only one of colour 20; the other pixels, and reads outside the
    // source, give index 0 with colour 10. The checks below tell by this where a pixel came from.
    Image src = makeImage(3, 3);
    addColors(src.get(), {{10, 10, 10}, {20, 20, 20}});
    zelImageSetPixel(src.get(), 0, 0, 1);
    Image dst = makeImage(10, 10);
    addColors(dst.get(), {{99, 99, 99}});
    Image before = clone(dst.get());

    // Empty or negative sizes do nothing at all: no pixel, no colour.
    const int sizes[][4] = {{0, 4, 4, 4}, {4, 0, 4, 4}, {4, 4, 0, 4}, {4, 4, 4, 0},
                            {-5, 4, 4, 4}, {4, -5, 4, 4}, {4, 4, -5, 4}, {4, 4, 4, INT_MIN}};
    for (const auto &s : sizes)
        zelImageCopyResized(dst.get(), src.get(), 0, 0, 0, 0, s[0], s[1], s[2], s[3]);
    for (int w : {0, -1, INT_MIN}) {
        zelImageCopy(dst.get(), src.get(), 0, 0, 0, 0, w, 5);
        zelImageCopyMerge(dst.get(), src.get(), 0, 0, 0, 0, 5, w, 50);
        zelImageCopyMergeGray(dst.get(), src.get(), 0, 0, 0, 0, w, w, 50);
    }
    // Compares the palette as well, so an empty rectangle must not even look up the colour of
    // index 0.
    expectIdentical(dst.get(), before.get());

    // Rectangles far outside both images: nothing drawn, only the colour of
    // index 0 (what reading outside yields) may be looked up.
    zelImageCopy(dst.get(), src.get(), INT_MIN, INT_MIN, INT_MAX, INT_MAX, INT_MAX, INT_MAX);
    zelImageCopyMerge(dst.get(), src.get(), INT_MAX, 0, INT_MIN, INT_MIN, INT_MAX, INT_MAX, 50);
    zelImageCopyResized(dst.get(), src.get(), INT_MAX, INT_MAX, INT_MIN, INT_MIN, INT_MAX,
                        INT_MAX, 1000, 1000);
    for (int y = 0; y < 10; y++)
        for (int x = 0; x < 10; x++)
            EXPECT_EQ(zelImageGetPixel(dst.get(), x, y), 0);

    // A copy from a huge rectangle over the whole destination: every pixel
    // is written, outside the source with colour 0.
    zelImageCopy(dst.get(), src.get(), -1000000, -1000000, -1000000, -1000000, INT_MAX, INT_MAX);
    // Both corners are shifted by the same amount, so destination (x, y) shows source (x, y): (0,
    // 0) is the pixel of colour 20, and (5, 5) lies outside the 3 x 3 source.
    EXPECT_EQ(colorAt(dst.get(), 0, 0), (Rgb{20, 20, 20}));
    EXPECT_EQ(colorAt(dst.get(), 5, 5), (Rgb{10, 10, 10}));
    // The same for a grey merge, one column to the right: source (0, 0)
    // lands on (1, 0).
    zelImageCopyMergeGray(dst.get(), src.get(), -999999, -1000000, -1000000, -1000000, INT_MAX,
                          INT_MAX, 50);
    const Rgb grey = mergeOnePixel({20, 20, 20}, {10, 10, 10}, 50, true);
    EXPECT_EQ(grey, (Rgb{15, 15, 15}));
    EXPECT_EQ(colorAt(dst.get(), 1, 0), grey);
    // Repeats the copy to undo the merge, so that (0, 0) shows 20 again before the next steps.
    zelImageCopy(dst.get(), src.get(), -1000000, -1000000, -1000000, -1000000, INT_MAX, INT_MAX);

    // A source rectangle absurdly larger than both images is refused
    // outright (its repeat counts alone would take seconds).
    Image kept = clone(dst.get());
    zelImageCopyResized(dst.get(), src.get(), 0, 0, 0, 0, 10, 10, INT_MAX, 3);
    zelImageCopyResized(dst.get(), src.get(), 0, 0, 0, 0, 10, 10, 3, INT_MAX);
    zelImageCopyResized(dst.get(), src.get(), INT_MIN, INT_MIN, 0, 0, INT_MAX, INT_MAX, INT_MAX,
                        INT_MAX);
    expectIdentical(dst.get(), kept.get());
    // Up to that excess it is followed to the letter: 2^24 source columns
    // onto 10, the first destination column taken 1.6 million columns in.
    zelImageCopyResized(dst.get(), src.get(), 0, 0, 0, 0, 10, 1, 1 << 24, 1);
    // The column taken lies far to the right of the three the source has, so it reads index 0. The
    // pixel showed 20 before, so 10 proves that it was written.
    EXPECT_EQ(colorAt(dst.get(), 0, 0), (Rgb{10, 10, 10}));

    // Stretching to an absurd size costs what the visible part costs.
    zelImageCopyResized(dst.get(), src.get(), 0, 0, 0, 0, INT_MAX, INT_MAX, 3, 3);
    for (int y = 0; y < 10; y++)
        for (int x = 0; x < 10; x++)
            EXPECT_EQ(colorAt(dst.get(), x, y), (Rgb{20, 20, 20})) << x << "," << y;
}

TEST(CopyBadInput, ImagesWithoutPixelsMatchTheReference) {
    // Sources and destinations with a zero or negative side: every read
    // yields index 0, every write is dropped, colours are still looked up.
    const int sizes[][2] = {{0, 0}, {0, 4}, {4, 0}, {-3, 4}, {4, -3}, {3, 3}};
    for (const auto &ss : sizes)
        for (const auto &ds : sizes) {
            SCOPED_TRACE(testing::Message() << ss[0] << "x" << ss[1] << " into " << ds[0] << "x"
                                            << ds[1]);
            Image src = makeImage(ss[0], ss[1]);
            addColors(src.get(), {{5, 6, 7}, {8, 9, 10}});
            Image base = makeImage(ds[0], ds[1]);
            addColors(base.get(), {{1, 1, 1}});
            // All four calls start one column left of the destination and one row above the
            // source, so that even the 3 x 3 pair involves reads and writes outside the images.
            for (int kind = 0; kind < 4; kind++) {
                Image fast = clone(base.get());
                Image ref = clone(base.get());
                switch (kind) {
                case 0:
                    zelImageCopy(fast.get(), src.get(), -1, 0, 0, -1, 5, 5);
                    zel::detail::copyReference(CopyKind::copy, ref.get(), src.get(), -1, 0, 0, -1,
                                               5, 5, 0);
                    break;
                case 1:
                    zelImageCopyMerge(fast.get(), src.get(), -1, 0, 0, -1, 5, 5, 30);
                    zel::detail::copyReference(CopyKind::merge, ref.get(), src.get(), -1, 0, 0,
                                               -1, 5, 5, 30);
                    break;
                case 2:
                    zelImageCopyMergeGray(fast.get(), src.get(), -1, 0, 0, -1, 5, 5, 30);
                    zel::detail::copyReference(CopyKind::mergeGray, ref.get(), src.get(), -1, 0,
                                               0, -1, 5, 5, 30);
                    break;
                default:
                    zelImageCopyResized(fast.get(), src.get(), -1, 0, 0, -1, 7, 6, 5, 5);
                    zel::detail::copyResizedReference(ref.get(), src.get(), -1, 0, 0, -1, 7, 6, 5,
                                                      5);
                    break;
                }
                SCOPED_TRACE(kind);
                expectIdentical(fast.get(), ref.get());
                // Two clones of one base must also compare as equal when there is no common area
                // to look at.
                EXPECT_EQ(zelImageCompare(fast.get(), ref.get()), 0);
            }
        }
}

// ---- Compare -------------------------------------------------------------------

TEST(Compare, ReportsEveryKindOfDifference) {
    // Reversing swaps the two palette slots and flips the index of each pixel, so both variants
    // show the same picture: pixel (0, 0) is red as index 0 in one and as index 1 in the other.
    const auto paletteImage = [](int w, int h, bool reversed) {
        Image im = makeImage(w, h);
        if (reversed)
            addColors(im.get(), {{0, 0, 255}, {255, 0, 0}});
        else
            addColors(im.get(), {{255, 0, 0}, {0, 0, 255}});
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++)
                zelImageSetPixel(im.get(), x, y, ((x + y) % 2) ^ (reversed ? 1 : 0));
        return im;
    };
    Image a = paletteImage(10, 10, false);
    EXPECT_EQ(zelImageCompare(a.get(), a.get()), 0);
    // The same colours at other indices count as equal.
    Image swapped = paletteImage(10, 10, true);
    EXPECT_EQ(zelImageCompare(a.get(), swapped.get()), 0);

    Image b = paletteImage(10, 10, false);
    zelImageInterlace(b.get(), 1);
    // Interlacing, like the transparent index and the colour count further down, sets its own flag
    // but not zelDiffImage, since the picture shown is the same. A different size or a differing
    // pixel sets zelDiffImage as well.
    EXPECT_EQ(zelImageCompare(a.get(), b.get()), zelDiffInterlace);
    zelImageColorTransparent(b.get(), 1);
    EXPECT_EQ(zelImageCompare(a.get(), b.get()), zelDiffInterlace | zelDiffTransparent);

    Image wide = paletteImage(12, 10, false);
    EXPECT_EQ(zelImageCompare(a.get(), wide.get()), zelDiffWidth | zelDiffImage);
    // Written as a number to pin the value that the width and image flags add up to, and with the
    // arguments swapped, as the order must not matter.
    EXPECT_EQ(zelImageCompare(wide.get(), a.get()), 9);
    Image tall = paletteImage(10, 3, false);
    EXPECT_EQ(zelImageCompare(tall.get(), a.get()), zelDiffHeight | zelDiffImage);

    Image more = paletteImage(10, 10, false);
    addColors(more.get(), {{1, 2, 3}}); // a slot no pixel uses
    EXPECT_EQ(zelImageCompare(a.get(), more.get()), zelDiffColorCount);

    // One pixel of another colour, in the last row of the common area.
    Image odd = paletteImage(12, 10, false);
    // (9, 9) is the last pixel that the 10 x 10 and the 12 x 10 image share. The new green also
    // adds a slot, hence the colour count flag.
    zelImageSetPixel(odd.get(), 9, 9, zelImageColorAllocate(odd.get(), 0, 255, 0));
    EXPECT_EQ(zelImageCompare(a.get(), odd.get()),
              zelDiffWidth | zelDiffImage | zelDiffPixels | zelDiffColorCount);
    // Beyond the common area nothing is compared.
    Image outer = paletteImage(12, 10, false);
    zelImageSetPixel(outer.get(), 11, 9, zelImageColorAllocate(outer.get(), 0, 255, 0));
    EXPECT_EQ(zelImageCompare(a.get(), outer.get()),
              zelDiffWidth | zelDiffImage | zelDiffColorCount);
    // A colour changed in the palette shows in the pixels that use it.
    Image recolored = paletteImage(10, 10, false);
    // Slot 1 turns from (0, 0, 255) into (0, 1, 255): a single step in one component is enough.
    // The number of colours stays 2, so no colour count flag is expected.
    recolored->green[1] = 1;
    EXPECT_EQ(zelImageCompare(a.get(), recolored.get()), zelDiffPixels | zelDiffImage);
}

} // namespace
