// Image record, palette lookups and pixel access.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "zel.h"

namespace {

// Checks the image record by calling the library and reading the record's fields directly:
// creation, palette slots, colour lookups and clipped pixel access. Images sit in a unique_ptr
// that ends in zelImageDestroy, so they are released even when an ASSERT leaves a test early. Most
// tests pin one rule with small tables or hand-built palettes. The last one sends the same random
// calls to the library and to PaletteModel and compares results after each step, so a change to a
// palette rule has to be made in both.
struct ImageDeleter {
    void operator()(zelImagePtr im) const { zelImageDestroy(im); }
};
using Image = std::unique_ptr<zelImage, ImageDeleter>;

// Uses EXPECT because ASSERT cannot return from a function with a result; a null image is reported
// and still handed back.
Image makeImage(int w, int h) {
    Image im(zelImageCreate(w, h));
    EXPECT_NE(im, nullptr);
    return im;
}

// A palette of n distinct colours (i, 2i, 3i), slot i holding colour i.
Image paletteImage(int n) {
    Image im = makeImage(4, 4);
    // Each returned index is checked, since later tests rely on slot i holding colour i. With n =
    // 255 the blue component reaches 762, which works because components are stored without a
    // range check.
    for (int i = 0; i < n; i++)
        EXPECT_EQ(zelImageColorAllocate(im.get(), i, 2 * i, 3 * i), i);
    return im;
}

TEST(Image, FreshImageHasEmptyPaletteAndZeroPixels) {
    Image im = makeImage(7, 5);
    EXPECT_EQ(im->width, 7);
    EXPECT_EQ(im->height, 5);
    EXPECT_EQ(im->colorCount, 0);
    EXPECT_EQ(im->transparent, -1);
    EXPECT_EQ(im->interlace, 0);
    EXPECT_EQ(im->brush, nullptr);
    EXPECT_EQ(im->tile, nullptr);
    EXPECT_EQ(im->styleColors, nullptr);
    EXPECT_EQ(im->polyScratch, nullptr);
    EXPECT_EQ(im->polyScratchSize, 0);
    // Covers all slots, not just those below colorCount: the unused ones must be marked free and
    // hold zeros.
    for (int i = 0; i < zelPaletteSize; i++) {
        EXPECT_NE(im->slotFree[i], 0) << i;
        EXPECT_EQ(im->red[i] | im->green[i] | im->blue[i], 0) << i;
    }
    for (int y = 0; y < 5; y++)
        for (int x = 0; x < 7; x++)
            EXPECT_EQ(im->pixels[y][x], 0);
    // The slots hold black already, so a lookup that ignored colorCount and the free flags would
    // wrongly find slot 0.
    EXPECT_EQ(zelImageColorExact(im.get(), 0, 0, 0), -1);
    EXPECT_EQ(zelImageColorClosest(im.get(), 0, 0, 0), -1);
    EXPECT_EQ(zelImageColorAllocate(im.get(), 10, 20, 30), 0);
    EXPECT_EQ(im->colorCount, 1);
    EXPECT_EQ(im->slotFree[0], 0);
}

TEST(Image, RowsAreIndependentAndWritable) {
    // Writing through the rows directly, as the codecs do, must not bleed
    // into neighbouring rows.
    Image im = makeImage(3, 4);
    // The values 0 to 32 are all different, so a write that landed in another row or column would
    // show up in the read loop.
    for (int y = 0; y < 4; y++)
        for (int x = 0; x < 3; x++)
            im->pixels[y][x] = static_cast<unsigned char>(10 * y + x);
    for (int y = 0; y < 4; y++)
        for (int x = 0; x < 3; x++)
            EXPECT_EQ(zelImageGetPixel(im.get(), x, y), 10 * y + x);
}

TEST(Image, DegenerateSizesHaveNoPixelInside) {
    const struct {
        int w, h;
    } cases[] = {{0, 0},   {0, 5},  {5, 0},      {-3, 4},
                 {4, -3},  {-1, -1}, {INT_MIN, 3}, {3, INT_MIN}};
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
        Image im(zelImageCreate(c.w, c.h));
        ASSERT_NE(im, nullptr);
        EXPECT_EQ(im->width, c.w);
        EXPECT_EQ(im->height, c.h);
        // Runs from one before the origin to the largest size used, 5, so a 0x5 or 5x0 image is
        // probed along its whole nonzero side too. Writes must be dropped and reads give 0.
        for (int y = -1; y <= 5; y++) {
            for (int x = -1; x <= 5; x++) {
                EXPECT_EQ(zelImageBoundsSafe(im.get(), x, y), 0);
                zelImageSetPixel(im.get(), x, y, 7);
                EXPECT_EQ(zelImageGetPixel(im.get(), x, y), 0);
            }
        }
        // The palette works as usual.
        EXPECT_EQ(zelImageColorResolve(im.get(), 1, 2, 3), 0);
    }
}

TEST(Image, ImpossibleSizeFailsCleanly) {
    // Far beyond any memory: creation fails and releases what it had
    // obtained (the leak checker of the sanitizer build watches this).
    EXPECT_EQ(zelImageCreate(INT_MAX, INT_MAX), nullptr);
    // This asks for 2^44 pixels in 2^24 rows, while the next line has fewer but far wider rows, so
    // both shapes of failure are tried.
    EXPECT_EQ(zelImageCreate(1 << 20, 1 << 24), nullptr);
    EXPECT_EQ(zelImageCreate(INT_MAX, 1 << 16), nullptr);
    // A wide single row is fine and usable at its far end.
    Image wide(zelImageCreate(1 << 20, 1));
    ASSERT_NE(wide, nullptr);
    zelImageSetPixel(wide.get(), (1 << 20) - 1, 0, 9);
    EXPECT_EQ(zelImageGetPixel(wide.get(), (1 << 20) - 1, 0), 9);
}

TEST(Image, FullPaletteRefusesAllocation) {
    // Slots 0 to 254 are taken, so the next allocation gets the last one, 255, and the one after
    // that must fail without moving colorCount.
    Image im = paletteImage(255);
    EXPECT_EQ(zelImageColorAllocate(im.get(), 1000, 1000, 1000), 255);
    EXPECT_EQ(im->colorCount, 256);
    EXPECT_EQ(zelImageColorAllocate(im.get(), 7, 7, 7), -1);
    EXPECT_EQ(im->colorCount, 256);
    EXPECT_EQ(im->red[255], 1000);
    // The refused colour must not have been written anywhere.
    EXPECT_EQ(zelImageColorExact(im.get(), 7, 7, 7), -1);
    // Allocation never looks for an existing entry.
    Image dup = makeImage(1, 1);
    EXPECT_EQ(zelImageColorAllocate(dup.get(), 5, 5, 5), 0);
    EXPECT_EQ(zelImageColorAllocate(dup.get(), 5, 5, 5), 1);
}

TEST(Image, AllocateTakesLowestFreeSlotResolveTakesHighest) {
    // Both calls face the same palette with slots 3 and 7 free. Reusing a slot leaves colorCount
    // at 10, and the slot not chosen has to stay free.
    for (const bool useResolve : {false, true}) {
        SCOPED_TRACE(useResolve ? "resolve" : "allocate");
        Image im = paletteImage(10);
        zelImageColorDeallocate(im.get(), 3);
        zelImageColorDeallocate(im.get(), 7);
        const int got = useResolve
                            ? zelImageColorResolve(im.get(), 200, 201, 202)
                            : zelImageColorAllocate(im.get(), 200, 201, 202);
        EXPECT_EQ(got, useResolve ? 7 : 3);
        EXPECT_EQ(im->colorCount, 10);
        EXPECT_EQ(im->slotFree[got], 0);
        EXPECT_EQ(im->red[got], 200);
        EXPECT_EQ(im->green[got], 201);
        EXPECT_EQ(im->blue[got], 202);
        const int other = useResolve ? 3 : 7;
        EXPECT_NE(im->slotFree[other], 0);
    }
}

TEST(Image, ResolveFindsExactMatchesWithoutChangingThePalette) {
    Image im = paletteImage(6);
    EXPECT_EQ(zelImageColorAllocate(im.get(), 4, 8, 12), 6); // duplicate of 4
    zelImageColorDeallocate(im.get(), 1);
    zelImageColorDeallocate(im.get(), 2);
    // Snapshot for the comparison below. It is a plain copy of the record and is not passed to
    // zelImageDestroy; im remains the owner.
    const zelImage before = *im;
    // Exact match behind free slots, lowest of the duplicates.
    EXPECT_EQ(zelImageColorResolve(im.get(), 4, 8, 12), 4);
    EXPECT_EQ(zelImageColorExact(im.get(), 4, 8, 12), 4);
    EXPECT_EQ(im->colorCount, before.colorCount);
    for (int i = 0; i < zelPaletteSize; i++)
        EXPECT_EQ(im->slotFree[i], before.slotFree[i]) << i;
    // A free slot's stale colour is not a match: the request is stored anew.
    EXPECT_EQ(zelImageColorResolve(im.get(), 1, 2, 3), 2);
    EXPECT_EQ(im->slotFree[2], 0);
}

TEST(Image, ResolveAppendsWhenNoSlotIsFree) {
    Image im = paletteImage(3);
    EXPECT_EQ(zelImageColorResolve(im.get(), 9, 9, 9), 3);
    EXPECT_EQ(im->colorCount, 4);
    // The second request finds the colour just appended, so the palette does not grow again.
    EXPECT_EQ(zelImageColorResolve(im.get(), 9, 9, 9), 3);
    EXPECT_EQ(im->colorCount, 4);
}

TEST(Image, ResolveOnFullPaletteFallsBackToClosestBelowTheBound) {
    Image im = makeImage(1, 1);
    for (int i = 0; i < zelPaletteSize; i++)
        ASSERT_EQ(zelImageColorAllocate(im.get(), 0, 0, 0), i);
    // 3 * 255^2 is not below the starting bound; one less is.
    EXPECT_EQ(zelImageColorResolve(im.get(), 255, 255, 255), -1);
    // The distance is 255^2 + 255^2 + 254^2 = 194566, below 195075, so the lowest of the equal
    // black slots is returned.
    EXPECT_EQ(zelImageColorResolve(im.get(), 255, 255, 254), 0);
    // The closest wins, the lowest index among equals; nothing changes.
    im->red[40] = 100;
    // Fields are set directly because the palette is full. Request 111 lies 81 from slot 90 and
    // 121 from slots 40 and 41; request 104 lies 16 from both 40 and 41, and the lower index wins.
    im->red[41] = 100;
    im->red[90] = 120;
    EXPECT_EQ(zelImageColorResolve(im.get(), 111, 0, 0), 90);
    EXPECT_EQ(zelImageColorResolve(im.get(), 104, 0, 0), 40);
    EXPECT_EQ(im->colorCount, 256);
    EXPECT_EQ(im->red[90], 120);
    // Closest has no bound.
    EXPECT_EQ(zelImageColorClosest(im.get(), 255, 255, 255), 90);
}

TEST(Image, ClosestAndExactLookups) {
    Image im = makeImage(1, 1);
    const int colors[][3] = {{10, 0, 0}, {0, 10, 0}, {20, 20, 20}, {0, 0, 0},
                             {5, 5, 5}};
    for (const auto &c : colors)
        zelImageColorAllocate(im.get(), c[0], c[1], c[2]);
    // Slot 4 given back: it lies nearest to most requests below.
    zelImageColorDeallocate(im.get(), 4);
    // Requests outside 0 to 255 are measured like others: (-50, -50, -50) lies 7500 from black in
    // slot 3 but 8600 from slots 0 and 1.
    const struct {
        int r, g, b, closest, exact;
    } cases[] = {
        {5, 5, 0, 0, -1},   // 0, 1 and 3 tie at 50
        {10, 10, 0, 0, -1}, // 0 and 1 tie at 100
        {5, 5, 5, 0, -1},   // 0, 1 and 3 tie at 75; 4 is invisible
        {0, 10, 1, 1, -1},  {0, 0, 0, 3, 3},       {20, 20, 20, 2, 2},
        {10, 0, 0, 0, 0},   {300, 300, 300, 2, -1}, {-50, -50, -50, 3, -1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.r << "," << c.g << "," << c.b);
        EXPECT_EQ(zelImageColorClosest(im.get(), c.r, c.g, c.b), c.closest);
        EXPECT_EQ(zelImageColorExact(im.get(), c.r, c.g, c.b), c.exact);
    }
    // Giving a slot back only marks it free; its colour stays in the record.
    EXPECT_EQ(im->red[4], 5);
    // With every slot given back nothing is in use.
    for (int i = 0; i < 5; i++)
        zelImageColorDeallocate(im.get(), i);
    EXPECT_EQ(zelImageColorClosest(im.get(), 0, 0, 0), -1);
    EXPECT_EQ(zelImageColorExact(im.get(), 0, 0, 0), -1);
    // colorCount counts the slots opened so far, so it does not shrink even when all of them are
    // free.
    EXPECT_EQ(im->colorCount, 5);
}

TEST(Image, DeallocateKeepsPixelsAndIgnoresIndicesOutsideThePalette) {
    Image im = paletteImage(4);
    // This pixel refers to the slot about to be freed. Deallocation must not rewrite it.
    zelImageSetPixel(im.get(), 1, 1, 2);
    zelImageColorDeallocate(im.get(), 2);
    EXPECT_NE(im->slotFree[2], 0);
    EXPECT_EQ(zelImageGetPixel(im.get(), 1, 1), 2);
    EXPECT_EQ(im->colorCount, 4);
    EXPECT_EQ(im->green[2], 4);
    // Taken after the valid deallocation, so any difference found below comes from the bad
    // indices.
    const zelImage before = *im;
    for (const int bad : {-1, -6, 256, 1000, INT_MIN, INT_MAX})
        zelImageColorDeallocate(im.get(), bad);
    for (int i = 0; i < zelPaletteSize; i++)
        EXPECT_EQ(im->slotFree[i], before.slotFree[i]) << i;
    EXPECT_EQ(im->transparent, before.transparent);
}

TEST(Image, ComponentsAreStoredUncheckedAndNeverOverflowTheDistance) {
    Image im = makeImage(1, 1);
    EXPECT_EQ(zelImageColorAllocate(im.get(), INT_MAX, INT_MIN, -1), 0);
    EXPECT_EQ(zelImageColorAllocate(im.get(), 0, 0, 0), 1);
    EXPECT_EQ(zelImageColorAllocate(im.get(), 300, -20, 256), 2);
    EXPECT_EQ(im->red[0], INT_MAX);
    EXPECT_EQ(im->green[0], INT_MIN);
    EXPECT_EQ(im->blue[2], 256);
    EXPECT_EQ(zelImageColorExact(im.get(), INT_MAX, INT_MIN, -1), 0);
    // Distances this large would wrap in 32 bits.
    EXPECT_EQ(zelImageColorClosest(im.get(), 0, 1, 0), 1);
    // Against slot 0 two differences are 2^32 - 1 each, and their squares add up to almost 2^65,
    // beyond 64 bits as well. Slot 1 is about 2^63 away and must still compare as nearer.
    EXPECT_EQ(zelImageColorClosest(im.get(), INT_MIN, INT_MAX, 0), 1);
    EXPECT_EQ(zelImageColorClosest(im.get(), INT_MAX, INT_MIN, 0), 0);
    EXPECT_EQ(zelImageColorClosest(im.get(), 290, -10, 250), 2);
    // A full palette of far-away colours resolves to nothing.
    Image far = makeImage(1, 1);
    // Blue rises with i, so exact arithmetic would put slot 255 nearest. The expected 0 below
    // holds when distances this large compare as equal and the lowest index wins.
    for (int i = 0; i < zelPaletteSize; i++)
        zelImageColorAllocate(far.get(), INT_MIN, INT_MAX, INT_MIN + i);
    EXPECT_EQ(zelImageColorResolve(far.get(), INT_MAX, INT_MIN, INT_MAX), -1);
    EXPECT_EQ(zelImageColorClosest(far.get(), INT_MAX, INT_MIN, INT_MAX), 0);
}

TEST(Image, TransparentAndInterlaceAreStoredUnchanged) {
    Image im = makeImage(2, 2);
    // Neither setter checks a range or reduces the value to a flag: 300 and -7 come back as they
    // went in.
    for (const int v : {5, -1, 300, -7, 0}) {
        zelImageColorTransparent(im.get(), v);
        EXPECT_EQ(im->transparent, v);
        zelImageInterlace(im.get(), v);
        EXPECT_EQ(im->interlace, v);
    }
    // The transparent index does not stop the pixel setter.
    zelImageColorTransparent(im.get(), 3);
    zelImageSetPixel(im.get(), 0, 0, 3);
    EXPECT_EQ(zelImageGetPixel(im.get(), 0, 0), 3);
}

TEST(Image, PixelAccessClipsAndStoresLowEightBits) {
    Image im = makeImage(5, 3);
    const struct {
        int x, y, inside;
    } points[] = {{0, 0, 1},   {4, 2, 1},  {4, 0, 1},      {0, 2, 1},
                  {-1, 0, 0},  {5, 0, 0},  {0, 3, 0},      {0, -1, 0},
                  {5, 3, 0},   {-1, -1, 0}, {INT_MIN, 0, 0}, {0, INT_MAX, 0},
                  {INT_MAX, INT_MAX, 0}};
    for (const auto &p : points) {
        SCOPED_TRACE(testing::Message() << p.x << "," << p.y);
        EXPECT_EQ(zelImageBoundsSafe(im.get(), p.x, p.y), p.inside);
        zelImageSetPixel(im.get(), p.x, p.y, 77);
        EXPECT_EQ(zelImageGetPixel(im.get(), p.x, p.y), p.inside ? 77 : 0);
    }
    // Nothing outside leaked into the rows.
    int count77 = 0;
    for (int y = 0; y < 3; y++)
        for (int x = 0; x < 5; x++)
            count77 += im->pixels[y][x] == 77;
    // Four of the points lie inside the 5x3 image, one at each corner, so exactly four pixels may
    // hold 77.
    EXPECT_EQ(count77, 4);

    // Only the low byte is kept: 300 - 256 = 44, -1 gives 255 and 0x12345 gives 0x45.
    // zelColorTransparent gets no special treatment here and is stored as 250.
    const struct {
        int color, stored;
    } colors[] = {{300, 44},   {-1, 255},       {zelColorTransparent, 250},
                  {255, 255},  {256, 0},        {-8, 248},
                  {INT_MIN, 0}, {INT_MAX, 255}, {0x12345, 0x45}};
    for (const auto &c : colors) {
        zelImageSetPixel(im.get(), 2, 1, c.color);
        EXPECT_EQ(zelImageGetPixel(im.get(), 2, 1), c.stored) << c.color;
    }
    // The anti-aliased colour covers a single pixel whole, and is nothing
    // until it has a colour.
    zelImageSetPixel(im.get(), 2, 1, zelColorAntiAliased);
    // 0x45 is left from the last row of the table, which shows that the write before it changed
    // nothing.
    EXPECT_EQ(zelImageGetPixel(im.get(), 2, 1), 0x45);
    zelImageSetAntiAliased(im.get(), 9);
    zelImageSetPixel(im.get(), 2, 1, zelColorAntiAliased);
    EXPECT_EQ(zelImageGetPixel(im.get(), 2, 1), 9);
}

TEST(Image, DestroyLeavesBrushAndTileUsable) {
    Image brush = makeImage(2, 2);
    Image tile = makeImage(3, 3);
    zelImageColorAllocate(brush.get(), 1, 2, 3);
    zelImageColorAllocate(tile.get(), 4, 5, 6);
    zelImageSetPixel(tile.get(), 1, 1, 0);
    {
        // The inner block destroys this image while brush and tile live on. It only borrows them,
        // so using them afterwards must work and their own owners release them.
        Image im = makeImage(10, 10);
        zelImageSetBrush(im.get(), brush.get());
        zelImageSetTile(im.get(), tile.get());
        const int style[] = {1, 2};
        zelImageSetStyle(im.get(), style, 2);
    }
    zelImageSetPixel(brush.get(), 1, 1, 5);
    EXPECT_EQ(zelImageGetPixel(brush.get(), 1, 1), 5);
    EXPECT_EQ(zelImageColorExact(tile.get(), 4, 5, 6), 0);
    zelImageDestroy(nullptr);
}

// The palette operations against a straightforward model of the same rules,
// driven by random sequences with a tiny component range so that ties,
// duplicates, reuse and a full palette all occur.
struct PaletteModel {
    // Number of slots opened so far. It never goes down, and slots at or above it are unused.
    int count = 0;
    int r[256] = {}, g[256] = {}, b[256] = {};
    bool used[256] = {};

    // Plain int is enough because the test draws components from 0 to 255, which limits the sum to
    // 3 * 255^2 = 195075.
    int dist(int i, int cr, int cg, int cb) const {
        return (r[i] - cr) * (r[i] - cr) + (g[i] - cg) * (g[i] - cg) +
               (b[i] - cb) * (b[i] - cb);
    }
    void store(int i, int cr, int cg, int cb) {
        r[i] = cr;
        g[i] = cg;
        b[i] = cb;
        used[i] = true;
    }
    // Fills the lowest gap first and appends only when there is none. Returns -1 when all 256
    // slots are in use.
    int allocate(int cr, int cg, int cb) {
        for (int i = 0; i < count; i++)
            if (!used[i]) {
                store(i, cr, cg, cb);
                return i;
            }
        if (count == 256)
            return -1;
        store(count, cr, cg, cb);
        return count++;
    }
    int exact(int cr, int cg, int cb) const {
        for (int i = 0; i < count; i++)
            if (used[i] && dist(i, cr, cg, cb) == 0)
                return i;
        return -1;
    }
    int closest(int cr, int cg, int cb) const {
        int best = -1;
        // The first slot in use is taken as it comes. After that the strict comparison keeps the
        // lowest index among ties.
        for (int i = 0; i < count; i++)
            if (used[i] && (best == -1 || dist(i, cr, cg, cb) < dist(best, cr, cg, cb)))
                best = i;
        return best;
    }
    // The order decides the result: an exact match first, then a free slot, then appending, and
    // only on a full palette the closest colour.
    int resolve(int cr, int cg, int cb) {
        const int e = exact(cr, cg, cb);
        if (e != -1)
            return e;
        // Runs downwards, unlike allocate, so the highest free slot is reused.
        for (int i = count - 1; i >= 0; i--)
            if (!used[i]) {
                store(i, cr, cg, cb);
                return i;
            }
        if (count < 256) {
            store(count, cr, cg, cb);
            return count++;
        }
        const int c = closest(cr, cg, cb);
        // With components from 0 to 255 the bound rejects only colours at opposite corners of the
        // colour cube, such as black and white.
        return c != -1 && dist(c, cr, cg, cb) < 195075 ? c : -1;
    }
};

TEST(Image, PaletteMatchesModelOnRandomSequences) {
    // The fixed seed makes a failure repeatable with the same standard library; another library
    // may map the generator's output to different numbers.
    std::mt19937 rng(20261222);
    for (int round = 0; round < 20; round++) {
        Image im = makeImage(1, 1);
        PaletteModel model;
        // Odd rounds have only 4^3 = 64 possible colours, so exact matches and ties are frequent.
        // Even rounds use the full range and seldom repeat a colour, which fills the palette.
        std::uniform_int_distribution<int> comp(0, round % 2 ? 3 : 255);
        std::uniform_int_distribution<int> op(0, 9);
        for (int step = 0; step < 1500; step++) {
            const int cr = comp(rng), cg = comp(rng), cb = comp(rng);
            switch (op(rng)) {
            case 0:
            case 1:
            case 2:
                ASSERT_EQ(zelImageColorAllocate(im.get(), cr, cg, cb),
                          model.allocate(cr, cg, cb));
                break;
            case 3:
            case 4:
            case 5:
                ASSERT_EQ(zelImageColorResolve(im.get(), cr, cg, cb),
                          model.resolve(cr, cg, cb));
                break;
            case 6: {
                // May pick a slot at or above the count. The model's flag is already false there,
                // and the library must likewise behave as if nothing happened.
                const int slot = static_cast<int>(rng() % 256);
                zelImageColorDeallocate(im.get(), slot);
                model.used[slot] = false;
                break;
            }
            case 7:
                ASSERT_EQ(zelImageColorExact(im.get(), cr, cg, cb),
                          model.exact(cr, cg, cb));
                break;
            // Values 8 and 9 land here, so two in ten steps look up the closest colour.
            default:
                ASSERT_EQ(zelImageColorClosest(im.get(), cr, cg, cb),
                          model.closest(cr, cg, cb));
                break;
            }
            // Compared after every step and fatal, because once the two sides differ all later
            // results would differ as well.
            ASSERT_EQ(im->colorCount, model.count);
        }
        for (int i = 0; i < model.count; i++) {
            // The flags have opposite senses: slotFree is 0 where used is true. Colours are
            // compared only for slots in use.
            ASSERT_EQ(im->slotFree[i] == 0, model.used[i]) << i;
            if (model.used[i]) {
                ASSERT_EQ(im->red[i], model.r[i]);
                ASSERT_EQ(im->green[i], model.g[i]);
                ASSERT_EQ(im->blue[i], model.b[i]);
            }
        }
    }
}

} // namespace
