// Drawing modes: line styles, brushes and tiles behind the special colours.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "zel.h"

namespace {

// Because the owner is a unique_ptr, a failed ASSERT that returns early from a test still releases
// its images.
struct ImageDeleter {
    void operator()(zelImagePtr im) const { zelImageDestroy(im); }
};
using Image = std::unique_ptr<zelImage, ImageDeleter>;

// A null result is reported with EXPECT because ASSERT can't be used in a function that returns a
// value. The caller still receives the null image.
Image makeImage(int w, int h) {
    Image im(zelImageCreate(w, h));
    EXPECT_NE(im, nullptr);
    return im;
}

// The pixels of row y as a vector, for compact expectations.
std::vector<int> row(zelImagePtr im, int y, int x0, int x1) {
    // Both ends are included, so columns 0 to 7 give eight values. An x1 below x0 gives an empty
    // vector.
    std::vector<int> out;
    for (int x = x0; x <= x1; x++)
        out.push_back(zelImageGetPixel(im, x, y));
    return out;
}

// Copies the rows top to bottom without gaps, so pixel (x, y) lands at index y * width + x.
// referenceStamp writes into a snapshot using the same layout.
std::vector<unsigned char> snapshot(zelImagePtr im) {
    std::vector<unsigned char> out;
    for (int y = 0; y < im->height; y++)
        out.insert(out.end(), im->pixels[y], im->pixels[y] + im->width);
    return out;
}

// Goes strictly left to right, because each styled pixel uses up one style entry. Another order
// would give the same entries to different pixels and break the row expectations.
void styledRun(zelImagePtr im, int x0, int x1, int y, int color) {
    for (int x = x0; x <= x1; x++)
        zelImageSetPixel(im, x, y, color);
}

// A brush whose palette is ordered unlike its colours, with an asymmetric
// pattern: pixel (x, y) holds (x + 2y) % colours.
Image patternImage(int w, int h, int colours) {
    Image im = makeImage(w, h);
    // The components differ from slot to slot, so on a fresh target each brush slot gets a target
    // slot of its own. Slot 0 is (250, 0, 100) and slot 1 is (233, 3, 101).
    for (int i = 0; i < colours; i++)
        zelImageColorAllocate(im.get(), 250 - 17 * i, 3 * i, 100 + i);
    // The factor 2 on y makes swapped axes visible from three colours up: (1, 0) holds 1, but (0,
    // 1) holds 2.
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            zelImageSetPixel(im.get(), x, y, (x + 2 * y) % colours);
    return im;
}

// ---- Styles ------------------------------------------------------------

TEST(Modes, StyleRepeatsAdvancesPerPixelAndPersists) {
    Image im = makeImage(10, 2);
    const int T = zelColorTransparent;
    std::vector<int> style = {1, 2, T};
    zelImageSetStyle(im.get(), style.data(), 3);
    style[0] = 9; // the image keeps its own copy
    // Columns 2 and 5 are where the transparent entry falls in the first run. The 5 put there
    // beforehand shows that the entry leaves a pixel alone instead of writing 0.
    zelImageSetPixel(im.get(), 2, 0, 5);
    zelImageSetPixel(im.get(), 5, 0, 5);
    styledRun(im.get(), 0, 6, 0, zelColorStyled);
    EXPECT_EQ(row(im.get(), 0, 0, 7), (std::vector<int>{1, 2, 5, 1, 2, 5, 1, 0}));
    // Seven pixels went through three entries, and 7 % 3 = 1, so the next styled pixel takes the
    // entry holding 2.
    EXPECT_EQ(im->styleIndex, 1);
    // The next run continues where the last stopped.
    styledRun(im.get(), 0, 3, 1, zelColorStyled);
    EXPECT_EQ(row(im.get(), 1, 0, 3), (std::vector<int>{2, 0, 1, 2}));
    // Pixels outside the image take their entry too.
    zelImageSetPixel(im.get(), -5, -5, zelColorStyled); // takes T
    zelImageSetPixel(im.get(), 50, 0, zelColorStyled);  // takes 1
    zelImageSetPixel(im.get(), 9, 1, zelColorStyled);
    EXPECT_EQ(zelImageGetPixel(im.get(), 9, 1), 2);
    // Setting a style again restarts it.
    zelImageSetStyle(im.get(), style.data(), 3);
    EXPECT_EQ(im->styleIndex, 0);
    zelImageSetPixel(im.get(), 8, 1, zelColorStyled);
    EXPECT_EQ(zelImageGetPixel(im.get(), 8, 1), 9);
    // So does passing the image's own style back in.
    zelImageSetStyle(im.get(), im->styleColors, im->styleCount);
    EXPECT_EQ(im->styleIndex, 0);
    EXPECT_EQ(im->styleCount, 3);
    styledRun(im.get(), 0, 2, 0, zelColorStyled);
    EXPECT_EQ(row(im.get(), 0, 0, 2), (std::vector<int>{9, 2, 5}));
}

// Draws one styled pixel for each kind of entry and checks both the pixel and the style position.
// The brush is a single pixel, so a stamp that strayed from (1, 0) would show up in the
// neighbours.
TEST(Modes, StyleEntriesOfEveryKind) {
    Image brush = makeImage(1, 1);
    zelImageColorAllocate(brush.get(), 1, 1, 1);
    Image tile = makeImage(2, 1);
    zelImageColorAllocate(tile.get(), 2, 2, 2);
    zelImageColorAllocate(tile.get(), 3, 3, 3);
    zelImageSetPixel(tile.get(), 1, 0, 1);

    // Entries that name no special colour are stored as one byte: 300 - 256 = 44, and -8 becomes
    // 256 - 8 = 248.
    const struct {
        int entry;
        int expect; // pixel (1, 0) afterwards, starting from 200
    } cases[] = {
        {7, 7},
        {300, 44},                   // low eight bits
        {-1, 255},                   // a plain colour like any other
        {-8, 248},
        {zelColorAntiAliased, 200},  // no anti-aliasing colour set
        {zelColorTransparent, 200},  // untouched
        {zelColorBrushed, 1},        // brush slot 0 -> target slot 1
        {zelColorTiled, 3},          // tile (1, 0) is tile slot 1 -> 3
        {zelColorStyled, 200},       // styled inside a style: nothing
        {zelColorStyledBrushed, 200},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.entry);
        Image im = makeImage(3, 1);
        zelImageColorAllocate(im.get(), 0, 0, 0);
        zelImageSetBrush(im.get(), brush.get());
        zelImageSetTile(im.get(), tile.get());
        // The table's results 1 and 3 depend on these slots. Black takes slot 0, the brush colour
        // slot 1 and the two tile colours slots 2 and 3.
        ASSERT_EQ(im->brushColorMap[0], 1);
        ASSERT_EQ(im->tileColorMap[1], 3);
        // A background of 200 tells "nothing drawn" apart from "drew colour 0", which a blank
        // pixel could not do.
        zelImageSetPixel(im.get(), 1, 0, 200);
        // The second entry is a probe. No case expects 4, so finding it at (2, 0) later proves
        // that the first entry was used up, even when it drew nothing.
        const int style[] = {c.entry, 4};
        zelImageSetStyle(im.get(), style, 2);
        zelImageSetPixel(im.get(), 1, 0, zelColorStyled);
        EXPECT_EQ(zelImageGetPixel(im.get(), 1, 0), c.expect);
        EXPECT_EQ(zelImageGetPixel(im.get(), 0, 0), 0);
        EXPECT_EQ(zelImageGetPixel(im.get(), 2, 0), 0);
        // The position advanced past the entry whatever it drew.
        EXPECT_EQ(im->styleIndex, 1);
        zelImageSetPixel(im.get(), 2, 0, zelColorStyled);
        EXPECT_EQ(zelImageGetPixel(im.get(), 2, 0), 4);
    }
}

TEST(Modes, MissingOrEmptyStyleDrawsNothing) {
    Image brush = makeImage(1, 1);
    zelImageColorAllocate(brush.get(), 1, 1, 1);
    const int entries[] = {3, 4};
    // The four cases are a style never set, a zero count, a negative count, and a null array with
    // a positive count. Each must leave styleColors null.
    const struct {
        const int *colors;
        int count;
        bool callSet;
    } cases[] = {{nullptr, 0, false},
                 {entries, 0, true},
                 {entries, -4, true},
                 {nullptr, 2, true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.count << " " << c.callSet);
        Image im = makeImage(2, 2);
        zelImageSetBrush(im.get(), brush.get());
        if (c.callSet) {
            // A working style first: the empty one must replace it.
            zelImageSetStyle(im.get(), entries, 2);
            // If the earlier style survived this call, the plain styled pixel at (0, 0) would come
            // out as 3.
            zelImageSetStyle(im.get(), c.colors, c.count);
        }
        zelImageSetPixel(im.get(), 0, 0, zelColorStyled);
        zelImageSetPixel(im.get(), 1, 1, zelColorStyledBrushed);
        EXPECT_EQ(snapshot(im.get()), std::vector<unsigned char>(4, 0));
        EXPECT_EQ(im->styleColors, nullptr);
    }
}

TEST(Modes, StyledBrushStampsOnlyForOnEntries) {
    Image brush = makeImage(1, 1);
    zelImageColorAllocate(brush.get(), 9, 9, 9);
    Image im = makeImage(12, 1);
    // Taking slot 0 first pushes the brush colour to slot 1, so a stamp differs from the blank
    // background.
    zelImageColorAllocate(im.get(), 0, 0, 0);
    zelImageSetBrush(im.get(), brush.get()); // brush colour -> slot 1
    const int style[] = {1, 0, 0};
    zelImageSetStyle(im.get(), style, 3);
    styledRun(im.get(), 0, 6, 0, zelColorStyledBrushed);
    EXPECT_EQ(row(im.get(), 0, 0, 6), (std::vector<int>{1, 0, 0, 1, 0, 0, 1}));
    // Only 0 and the transparent entry are off; the value is never drawn.
    const int mixed[] = {zelColorTransparent, 7, -1, 0, 300};
    zelImageSetStyle(im.get(), mixed, 5);
    styledRun(im.get(), 7, 11, 0, zelColorStyledBrushed);
    EXPECT_EQ(row(im.get(), 0, 7, 11), (std::vector<int>{0, 1, 1, 0, 1}));
    EXPECT_EQ(im->styleIndex, 0);
}

// ---- Brushes -------------------------------------------------------------

// The stamp as the rules describe it, pixel by pixel, on a copy of the
// target's pixels; used as the reference for the real stamp.
void referenceStamp(std::vector<unsigned char> &pixels, int w, int h,
                    const zelImage &target, zelImagePtr brush, int x, int y) {
    // The colour map comes from the target itself, so this reference checks placement, clipping
    // and skipped pixels, but not how the map was built. SetBrushMapsColoursOnce covers that.
    const int bw = brush->width, bh = brush->height;
    for (int r = 0; r < bh; r++) {
        for (int c = 0; c < bw; c++) {
            const int p = zelImageGetPixel(brush, c, r);
            // A transparent index of -1 matches no pixel, since stored pixels are bytes.
            if (p == brush->transparent || p >= brush->colorCount)
                continue;
            // The sums are 64-bit because callers pass INT_MIN and INT_MAX, where subtracting half
            // the brush could overflow an int. The halving rounds down: a width of 4 at x = 10
            // starts at column 8 and ends at 11.
            const std::int64_t tx = std::int64_t{x} - bw / 2 + c;
            const std::int64_t ty = std::int64_t{y} - bh / 2 + r;
            if (tx < 0 || ty < 0 || tx >= w || ty >= h)
                continue;
            pixels[static_cast<size_t>(ty * w + tx)] =
                static_cast<unsigned char>(target.brushColorMap[p]);
        }
    }
}

TEST(Modes, BrushStampCoversTheCentredRectangle) {
    // The even sizes pin down which side gets the extra pixel. The first and last cases hang over
    // opposite corners: the 5 x 2 brush at (19, 19) starts at column 17, so its last two columns
    // are cut off.
    const struct {
        int bw, bh, x, y;
        int left, top; // first covered column and row
    } cases[] = {
        {3, 3, 0, 0, -1, -1}, {4, 4, 10, 10, 8, 8}, {1, 1, 5, 5, 5, 5},
        {2, 5, 7, 3, 6, 1},   {5, 2, 19, 19, 17, 18},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.bw << "x" << c.bh << " at " << c.x
                                        << "," << c.y);
        Image brush = makeImage(c.bw, c.bh);
        zelImageColorAllocate(brush.get(), 0, 0, 0);
        zelImageColorAllocate(brush.get(), 255, 0, 0);
        for (int y = 0; y < c.bh; y++)
            for (int x = 0; x < c.bw; x++)
                zelImageSetPixel(brush.get(), x, y, 1);
        Image im = makeImage(20, 20);
        zelImageSetBrush(im.get(), brush.get());
        const int ink = im->brushColorMap[1];
        // If the ink were 0 it would equal the blank background, and the comparison below could
        // not tell covered pixels from uncovered ones.
        ASSERT_EQ(ink, 1);
        zelImageSetPixel(im.get(), c.x, c.y, zelColorBrushed);
        for (int y = 0; y < 20; y++)
            for (int x = 0; x < 20; x++) {
                const bool covered = x >= c.left && x < c.left + c.bw &&
                                     y >= c.top && y < c.top + c.bh;
                ASSERT_EQ(zelImageGetPixel(im.get(), x, y), covered ? ink : 0)
                    << x << "," << y;
            }
    }
}

TEST(Modes, BrushTransparentIndexLeavesTargetPixels) {
    // The brush rows are 0 1 2, then 2 0 1, then 1 2 0. With slot 2 transparent and the others
    // shifted up by one, the middle row leaves 0 1 2 on the target.
    Image brush = patternImage(3, 3, 3); // pixel (x, y) is (x + 2y) % 3
    Image im = makeImage(5, 5);
    zelImageColorAllocate(im.get(), 1, 1, 1);
    for (int y = 0; y < 5; y++)
        for (int x = 0; x < 5; x++)
            zelImageSetPixel(im.get(), x, y, 0);
    zelImageSetBrush(im.get(), brush.get()); // brush slot i -> target slot i + 1
    // Set after the brush was attached and still obeyed, so the transparent index is read when
    // stamping. The colour map, by contrast, is fixed when the brush is set.
    zelImageColorTransparent(brush.get(), 2);
    zelImageSetPixel(im.get(), 2, 2, zelColorBrushed);
    EXPECT_EQ(row(im.get(), 1, 1, 3), (std::vector<int>{1, 2, 0}));
    EXPECT_EQ(row(im.get(), 2, 1, 3), (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(row(im.get(), 3, 1, 3), (std::vector<int>{2, 0, 1}));
    EXPECT_EQ(row(im.get(), 0, 0, 4), (std::vector<int>(5, 0)));
    // Without a transparent index the whole rectangle is overwritten.
    zelImageColorTransparent(brush.get(), -1);
    zelImageSetPixel(im.get(), 2, 2, zelColorBrushed);
    EXPECT_EQ(row(im.get(), 1, 1, 3), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(row(im.get(), 2, 1, 3), (std::vector<int>{3, 1, 2}));
    EXPECT_EQ(row(im.get(), 3, 1, 3), (std::vector<int>{2, 3, 1}));
}

TEST(Modes, BrushStampMatchesReferenceEverywhere) {
    // The standard fixes the output of mt19937 for a given seed, and plain remainders avoid the
    // library's distributions, whose results vary by implementation. A failing round can therefore
    // be repeated anywhere.
    std::mt19937 rng(7);
    const int w = 13, h = 9;
    for (int round = 0; round < 300; round++) {
        const int bw = 1 + static_cast<int>(rng() % 6);
        const int bh = 1 + static_cast<int>(rng() % 6);
        const int colours = 1 + static_cast<int>(rng() % 4);
        Image brush = patternImage(bw, bh, colours);
        // Some pixels beyond the brush's used palette range.
        if (rng() % 3 == 0)
            zelImageSetPixel(brush.get(), 0, bh - 1, colours + 1);
        // The argument runs from -1, meaning none, up to the number of colours, which is one past
        // the last allocated slot.
        zelImageColorTransparent(brush.get(),
                                 static_cast<int>(rng() % (colours + 2)) - 1);
        Image im = makeImage(w, h);
        zelImageColorAllocate(im.get(), 7, 7, 7);
        for (int i = 0; i < w * h; i++)
            zelImageSetPixel(im.get(), i % w, i / w, 0);
        zelImageSetBrush(im.get(), brush.get());
        // x runs from -4 to 16 and y from -4 to 12, so stamps land inside, across an edge or
        // wholly outside. A brush 6 wide at x = -4 covers columns -7 to -2 and must draw nothing.
        int x = static_cast<int>(rng() % (w + 8)) - 4;
        int y = static_cast<int>(rng() % (h + 8)) - 4;
        // Every fiftieth round goes to the ends of the int range, alternating which axis gets the
        // minimum, to exercise overflow in the clipping.
        if (round % 50 == 0) {
            x = round % 100 ? INT_MAX : INT_MIN;
            y = round % 100 ? INT_MIN : INT_MAX;
        }
        std::vector<unsigned char> expect = snapshot(im.get());
        referenceStamp(expect, w, h, *im, brush.get(), x, y);
        zelImageSetPixel(im.get(), x, y, zelColorBrushed);
        ASSERT_EQ(snapshot(im.get()), expect)
            << bw << "x" << bh << " at " << x << "," << y;
    }
}

TEST(Modes, SetBrushMapsColoursOnce) {
    Image brush = makeImage(1, 1);
    zelImageColorAllocate(brush.get(), 10, 20, 30); // present in the target
    zelImageColorAllocate(brush.get(), 40, 50, 60); // absent
    zelImageColorAllocate(brush.get(), 10, 20, 30); // duplicate
    Image im = makeImage(4, 1);
    zelImageColorAllocate(im.get(), 0, 0, 0);
    zelImageColorAllocate(im.get(), 10, 20, 30);
    zelImageSetBrush(im.get(), brush.get());
    // Only the absent colour adds a slot. The duplicate shares slot 1 with the first entry.
    EXPECT_EQ(im->colorCount, 3);
    EXPECT_EQ(im->brushColorMap[0], 1);
    EXPECT_EQ(im->brushColorMap[1], 2);
    EXPECT_EQ(im->brushColorMap[2], 1);
    EXPECT_EQ(zelImageColorExact(im.get(), 40, 50, 60), 2);
    // The image keeps the caller's pointer, not a copy. The brush must stay alive while it is
    // used, and pixels changed in it later appear in the next stamp.
    EXPECT_EQ(im->brush, brush.get());

    // Later palette changes are not seen until the brush is set again.
    brush->red[1] = 0;
    brush->green[1] = 0;
    brush->blue[1] = 0;
    // Makes the brush's only pixel use slot 1, whose colour has just changed, so the stamp reveals
    // which map entry is in force.
    zelImageSetPixel(brush.get(), 0, 0, 1);
    zelImageSetPixel(im.get(), 0, 0, zelColorBrushed);
    EXPECT_EQ(zelImageGetPixel(im.get(), 0, 0), 2);
    zelImageSetBrush(im.get(), brush.get());
    // The changed colour is now black, which the target already has in slot 0.
    EXPECT_EQ(im->brushColorMap[1], 0);
    zelImageSetPixel(im.get(), 0, 0, zelColorBrushed);
    EXPECT_EQ(zelImageGetPixel(im.get(), 0, 0), 0);

    // Free and transparent slots of the brush are mapped too.
    zelImageColorDeallocate(brush.get(), 2);
    zelImageColorTransparent(brush.get(), 0);
    Image other = makeImage(1, 1);
    zelImageSetBrush(other.get(), brush.get());
    // Slots 0 and 2 were given the same components and share target slot 0, so three brush slots
    // need only two colours.
    EXPECT_EQ(other->colorCount, 2);
    EXPECT_EQ(other->brushColorMap[0], 0);
    EXPECT_EQ(other->brushColorMap[1], 1);
    EXPECT_EQ(other->brushColorMap[2], 0);
}

TEST(Modes, SetBrushOnFullPaletteUsesClosest) {
    for (const bool tile : {false, true}) {
        SCOPED_TRACE(tile ? "tile" : "brush");
        Image src = makeImage(1, 1);
        zelImageColorAllocate(src.get(), 0, 0, 3);   // absent, nearest 0
        zelImageColorAllocate(src.get(), 200, 0, 0); // present at 200
        Image im = makeImage(1, 1);
        // The palette becomes a red ramp with no room left. The source colour (0, 0, 3) differs
        // from slot 0 in blue alone, and from every other slot in red as well.
        for (int i = 0; i < zelPaletteSize; i++)
            zelImageColorAllocate(im.get(), i, 0, 0);
        if (tile)
            zelImageSetTile(im.get(), src.get());
        else
            zelImageSetBrush(im.get(), src.get());
        const int *map = tile ? im->tileColorMap : im->brushColorMap;
        EXPECT_EQ(map[0], 0);
        EXPECT_EQ(map[1], 200);
        EXPECT_EQ(im->colorCount, 256);
        // The nearest slot is borrowed as it is. Its blue must not be altered to suit the source.
        EXPECT_EQ(im->blue[0], 0);
    }
}

TEST(Modes, AbsentZeroSizeOrOutOfRangeSourcesDrawNothing) {
    Image im = makeImage(6, 6);
    zelImageColorAllocate(im.get(), 0, 0, 0);
    // Nothing set yet.
    zelImageSetPixel(im.get(), 2, 2, zelColorBrushed);
    zelImageSetPixel(im.get(), 2, 2, zelColorTiled);
    // The single entry is on, so the missing brush is the only reason that the styled brush draws
    // nothing.
    const int on[] = {1};
    zelImageSetStyle(im.get(), on, 1);
    zelImageSetPixel(im.get(), 2, 2, zelColorStyledBrushed);
    EXPECT_EQ(snapshot(im.get()), std::vector<unsigned char>(36, 0));

    // Zero-size sources.
    for (const auto &size : {std::pair{0, 3}, std::pair{3, 0}, std::pair{0, 0},
                             std::pair{-2, 2}}) {
        Image empty = makeImage(size.first, size.second);
        zelImageColorAllocate(empty.get(), 255, 255, 255);
        zelImageSetBrush(im.get(), empty.get());
        zelImageSetTile(im.get(), empty.get());
        zelImageSetPixel(im.get(), 2, 2, zelColorBrushed);
        zelImageSetPixel(im.get(), 3, 3, zelColorTiled);
        EXPECT_EQ(snapshot(im.get()), std::vector<unsigned char>(36, 0));
    }

    // Pixels naming slots beyond the source's palette are skipped.
    Image src = makeImage(2, 2);
    zelImageColorAllocate(src.get(), 255, 255, 255);
    // Slot 1 equals the source's colour count, the first value out of range, while 200 lies far
    // beyond it. The two pixels left at 0 form a diagonal, which the stamp reproduces.
    zelImageSetPixel(src.get(), 1, 0, 1);
    zelImageSetPixel(src.get(), 0, 1, 200);
    zelImageSetBrush(im.get(), src.get());
    zelImageSetTile(im.get(), src.get());
    const int ink = im->brushColorMap[0];
    ASSERT_NE(ink, 0);
    zelImageSetPixel(im.get(), 1, 1, zelColorBrushed); // covers 0..1
    EXPECT_EQ(row(im.get(), 0, 0, 1), (std::vector<int>{ink, 0}));
    EXPECT_EQ(row(im.get(), 1, 0, 1), (std::vector<int>{0, ink}));
    zelImageSetPixel(im.get(), 4, 4, zelColorTiled); // tile (0, 0)
    zelImageSetPixel(im.get(), 5, 4, zelColorTiled); // tile (1, 0)
    zelImageSetPixel(im.get(), 4, 5, zelColorTiled); // tile (0, 1)
    EXPECT_EQ(row(im.get(), 4, 4, 5), (std::vector<int>{ink, 0}));
    EXPECT_EQ(row(im.get(), 5, 4, 5), (std::vector<int>{0, 0}));

    // A null source removes the brush or tile.
    zelImageSetBrush(im.get(), nullptr);
    zelImageSetTile(im.get(), nullptr);
    EXPECT_EQ(im->brush, nullptr);
    EXPECT_EQ(im->tile, nullptr);
    // Earlier stamps are still on the image, so the comparison is with its current content instead
    // of a blank one.
    const std::vector<unsigned char> before = snapshot(im.get());
    zelImageSetPixel(im.get(), 3, 0, zelColorBrushed);
    zelImageSetPixel(im.get(), 3, 0, zelColorTiled);
    EXPECT_EQ(snapshot(im.get()), before);
}

// ---- Tiles ---------------------------------------------------------------

TEST(Modes, TileIsAnchoredAtTheImageOrigin) {
    // Eight is no multiple of five, so the pattern breaks at each tile seam: column 8 of row 0
    // restarts at 0, where an unbroken pattern would hold 3. The 30 x 20 image also ends in
    // partial tiles on the right and at the bottom.
    Image tile = patternImage(8, 8, 5);
    zelImageColorTransparent(tile.get(), 4);
    Image im = makeImage(30, 20);
    zelImageColorAllocate(im.get(), 1, 2, 3);
    zelImageSetTile(im.get(), tile.get()); // tile slot i -> target slot i + 1
    for (int i = 0; i < 5; i++)
        ASSERT_EQ(im->tileColorMap[i], i + 1);
    // Draw in a scrambled order: the result depends only on the position.
    std::vector<int> order(30 * 20);
    for (size_t i = 0; i < order.size(); i++)
        order[i] = static_cast<int>(i);
    std::shuffle(order.begin(), order.end(), std::mt19937(3));
    for (const int i : order)
        zelImageSetPixel(im.get(), i % 30, i / 30, zelColorTiled);
    for (int y = 0; y < 20; y++)
        for (int x = 0; x < 30; x++) {
            // Tile slot 4 is transparent and leaves the background 0. The other slots appear one
            // higher, so a drawn pixel is never 0.
            const int p = (x % 8 + 2 * (y % 8)) % 5;
            ASSERT_EQ(zelImageGetPixel(im.get(), x, y), p == 4 ? 0 : p + 1)
                << x << "," << y;
        }
    // By hand, (10, 3) wraps to tile position (2, 3), which holds 8 % 5 = 3 and so draws 4.
    EXPECT_EQ(zelImageGetPixel(im.get(), 10, 3), (2 + 6) % 5 + 1);
    EXPECT_EQ(zelImageGetPixel(im.get(), 16, 16), 1);
    // Outside the image, negative coordinates included, nothing is written.
    const std::vector<unsigned char> before = snapshot(im.get());
    // (-8, -8) has remainder 0 on both axes and would pass for a valid tile position, so only the
    // bounds check keeps it from being written.
    for (const auto &p : {std::pair{-1, 0}, std::pair{0, -1}, std::pair{-8, -8},
                          std::pair{30, 0}, std::pair{INT_MIN, INT_MIN}})
        zelImageSetPixel(im.get(), p.first, p.second, zelColorTiled);
    EXPECT_EQ(snapshot(im.get()), before);
}

} // namespace
