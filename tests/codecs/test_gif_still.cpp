// GIF still images: the writer's table, transparency and interlacing, read
// back by giflib directly and by the reader; the reader on streams built
// byte by byte (tables, screens, clipping, damage) and on every truncation
// and many flipped bytes of real files.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "alloc_failure.h"
#include "gif_util.h"
#include "zel.h"
#include "core/detail.h"

namespace {

using gifutil::Bytes;
using gifutil::Color;
using gifutil::Picture;

// An image with colours allocated colors times, the slots in free given
// back, drawn in diagonal bands so that every slot in use appears.
zelImagePtr banded(int width, int height, int colors, std::vector<int> freed = {},
                   int transparent = -1) {
    // Blue is 255 - i, so up to 256 allocated colours all differ, and a pixel that ends up in the
    // wrong slot shows as a wrong colour.
    zelImagePtr im = zelImageCreate(width, height);
    for (int i = 0; i < colors; i++)
        zelImageColorAllocate(im, (i * 37) & 255, (i * 91 + 7) & 255, 255 - i);
    for (int f : freed)
        zelImageColorDeallocate(im, f);
    // Built after the slots were given back, so the bands are drawn only with slots still in use.
    std::vector<int> inUse;
    for (int i = 0; i < colors; i++)
        if (!im->slotFree[i])
            inUse.push_back(i);
    // Each row starts two steps further along the list than the one above. With five slots in use,
    // the pixel at x = 3, y = 1 takes entry (3 + 2) % 5 = 0.
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++)
            if (!inUse.empty())
                im->pixels[y][x] =
                    static_cast<unsigned char>(inUse[static_cast<size_t>(x + 2 * y) % inUse.size()]);
    zelImageColorTransparent(im, transparent);
    return im;
}

// The first six fields describe the image to write, the last two what the file must hold. They
// differ because the writer packs the used slots together and rounds the table up to a power of
// two.
struct StillCase {
    int width, height, colors;
    std::vector<int> freed;
    int transparent;
    bool interlace;
    int tableSize;         // entries stored
    int storedTransparent; // -1: no graphic control
};

TEST(GifStill, WrittenTableTransparencyAndInterlaceReadBack) {
    // In the case with slots 0, 3, 4 and 19 given back, 16 of 20 remain, which needs exactly 16
    // entries. Slots 1, 2 and 5 become 0, 1 and 2, so transparent slot 5 is stored as 2. One slot
    // more than a power of two doubles the table: 17 colours take 32 entries.
    const StillCase cases[] = {
        {1, 1, 1, {}, -1, false, 2, -1},
        {5, 3, 2, {}, 1, false, 2, 1},
        {7, 13, 3, {}, -1, true, 4, -1},
        {16, 9, 5, {}, 0, true, 8, 0},
        {33, 17, 16, {}, -1, false, 16, -1},
        {40, 3, 17, {}, 16, true, 32, 16},
        {64, 64, 256, {}, 255, false, 256, 255},
        // Free slots are left out and the rest numbered in slot order.
        {20, 10, 20, {0, 3, 4, 19}, 5, false, 16, 2},
        // A transparent index that names a free slot or lies beyond the
        // palette is no transparency.
        {9, 9, 6, {2}, 2, false, 8, -1},
        {9, 9, 6, {}, 6, false, 8, -1},
        {300, 2, 4, {}, -1, true, 4, -1},
    };
    for (const StillCase &c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " colours " +
                     std::to_string(c.colors));
        zelImagePtr im = banded(c.width, c.height, c.colors, c.freed, c.transparent);
        zelImageInterlace(im, c.interlace);
        const Bytes bytes = gifutil::writeGif(im);
        ASSERT_FALSE(bytes.empty());

        // Looks at the file's own fields without going through zel's reader, so a writer fault
        // can't be hidden by a matching reader fault.
        const gifutil::Stored stored = gifutil::readStored(bytes);
        ASSERT_TRUE(stored.ok);
        // The 89a signature is expected only when a graphic control is stored; a file without
        // transparency stays plain 87a.
        EXPECT_EQ(stored.version, c.storedTransparent >= 0 ? "GIF89a" : "GIF87a");
        EXPECT_EQ(stored.globalColors, c.tableSize);
        // The frame is taken by index next, so any other count has to end the test.
        ASSERT_EQ(stored.frames.size(), 1u);
        const gifutil::StoredFrame &f = stored.frames[0];
        EXPECT_EQ(f.width, c.width);
        EXPECT_EQ(f.height, c.height);
        EXPECT_EQ(f.interlace, c.interlace);
        EXPECT_EQ(f.localColors, 0);
        EXPECT_EQ(f.transparent, c.storedTransparent);
        // Every stored pixel shows the image's colour.
        for (int y = 0; y < c.height; y++)
            for (int x = 0; x < c.width; x++) {
                // Compared through the stored table and not index by index, because a slot may
                // have been renumbered on the way out.
                const int v = im->pixels[y][x];
                const Color &s = stored.global[f.pixels[static_cast<size_t>(y) * c.width + x]];
                ASSERT_EQ(s, (Color{static_cast<std::uint8_t>(im->red[v]),
                                    static_cast<std::uint8_t>(im->green[v]),
                                    static_cast<std::uint8_t>(im->blue[v])}));
            }
        // Padding entries are black.
        int inUse = 0;
        // Counts the slots not given back; the table entries from that number up to its size are
        // padding. With 17 colours in 32 entries these are 17 to 31.
        for (int i = 0; i < c.colors; i++)
            inUse += im->slotFree[i] ? 0 : 1;
        for (int i = inUse; i < stored.globalColors; i++)
            EXPECT_EQ(stored.global[i], (Color{0, 0, 0}));

        zelImagePtr back = gifutil::readGif(bytes);
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(gifutil::pictureOf(back), gifutil::pictureOf(im));
        EXPECT_EQ(back->interlace, c.interlace ? 1 : 0);
        EXPECT_EQ(back->transparent, c.storedTransparent);
        // The colour count read back is the size of the stored table, padding included, and not
        // the number of colours the source image had.
        EXPECT_EQ(back->colorCount, c.tableSize);
        zelImageDestroy(back);
        zelImageDestroy(im);
    }
}

// A slot marked free can still be named by a pixel, and the writer has to go by the pixels. Here
// slot 0 was given back and slot 200 was never allocated, yet both must survive with their
// colours.
TEST(GifStill, SlotsGivenBackThatPixelsNameKeepTheirColour) {
    zelImagePtr im = banded(8, 4, 4, {0});
    im->pixels[1][2] = 0;   // given back
    im->pixels[2][3] = 200; // beyond colorCount: never set, black
    // Set directly, so colorCount stays at 4 while the slot gets a red of its own that the stored
    // table can be searched for.
    im->red[200] = 7;
    // The free slot counts as transparent here because a pixel names it, unlike the earlier case
    // where no pixel names the freed transparent slot.
    zelImageColorTransparent(im, 0);
    const Bytes bytes = gifutil::writeGif(im);
    const gifutil::Stored stored = gifutil::readStored(bytes);
    ASSERT_TRUE(stored.ok);
    // Slots 0 to 3 and 200, in slot order; the transparent slot is 0.
    EXPECT_EQ(stored.globalColors, 8);
    // Five slots are kept, so the table rounds up to 8, and slot 200, the fifth in order, lands at
    // entry 4.
    EXPECT_EQ(stored.frames[0].transparent, 0);
    EXPECT_EQ(stored.global[4], (Color{7, 0, 0}));
    zelImagePtr back = gifutil::readGif(bytes);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(gifutil::pictureOf(back), gifutil::pictureOf(im));
    EXPECT_EQ(back->pixels[1][2], back->transparent);
    zelImageDestroy(back);
    zelImageDestroy(im);
}

// Rows whose slots keep their numbers are written as they are; the same
// picture one slot further up, a slot given back below it, goes through the
// renumbering, and must give the same bytes.
TEST(GifStill, RowsWrittenAsTheyAreGiveTheBytesOfRenumberedRows) {
    // The three cases cover a table without transparency, an interlaced one, and one whose
    // transparent slot is the last of 200.
    for (const auto &[colors, transparent, interlace] :
         {std::tuple{2, -1, false}, std::tuple{16, 3, true}, std::tuple{200, 199, false}}) {
        zelImagePtr plain = banded(37, 11, colors, {}, transparent);
        zelImageInterlace(plain, interlace);
        // The extra colour takes slot 0, which pushes each real colour one slot up. It's given
        // back only after the others are allocated, because the pixels below count on slot i
        // having become i + 1.
        zelImagePtr shifted = zelImageCreate(37, 11);
        zelImageColorAllocate(shifted, 1, 2, 3);
        for (int i = 0; i < colors; i++)
            zelImageColorAllocate(shifted, plain->red[i], plain->green[i], plain->blue[i]);
        zelImageColorDeallocate(shifted, 0);
        // The highest value is 199 + 1 = 200, so adding one never wraps in the byte.
        for (int y = 0; y < 11; y++)
            for (int x = 0; x < 37; x++)
                shifted->pixels[y][x] = static_cast<unsigned char>(plain->pixels[y][x] + 1);
        // The transparent slot moves up along with the colours, while -1 has to stay -1 to keep
        // meaning none.
        zelImageColorTransparent(shifted, transparent >= 0 ? transparent + 1 : -1);
        zelImageInterlace(shifted, interlace);
        // Compares whole files and not pictures, so the table order, code stream and control
        // fields must all match.
        EXPECT_EQ(gifutil::writeGif(shifted), gifutil::writeGif(plain)) << colors;
        zelImageDestroy(shifted);
        zelImageDestroy(plain);
    }
}

TEST(GifStill, WritersRefuseWhatTheyCannotWrite) {
    zelImagePtr im = banded(4, 4, 3);
    // One context serves both calls that are given one, so its position at the end shows whether
    // either of them wrote before refusing.
    zelIOCtx *ctx = zelNewDynamicCtx(64, nullptr);
    EXPECT_EQ(zelImageGifCtx(nullptr, ctx), -1);
    EXPECT_EQ(zelImageGifCtx(im, nullptr), -1);
    EXPECT_EQ(zelImageGif(im, nullptr), -1);
    EXPECT_EQ(zelImageGif(nullptr, stdout), -1);
    // Starts at a value other than zero, so the check below proves that the call itself set it to
    // 0.
    int size = 7;
    EXPECT_EQ(zelImageGifPtr(nullptr, &size), nullptr);
    EXPECT_EQ(size, 0);
    // GIF stores its sizes in 16 bits, so 65535 is the widest possible and 65536 is the first
    // width that must be refused.
    zelImagePtr wide = zelImageCreate(65536, 1);
    ASSERT_NE(wide, nullptr);
    EXPECT_EQ(zelImageGifCtx(wide, ctx), -1);
    zelImageDestroy(wide);
    // Nothing reached the context.
    EXPECT_EQ(zelTell(ctx), 0);
    ctx->freeCtx(ctx);

    // Refused memory: the write fails and no block is handed out, or the
    // whole GIF is.
    zelSetMessageHandler([](int, const char *, void *) {}, nullptr);
    // Written before the allocation failures begin, as the reference for every attempt that
    // succeeds in spite of them.
    const Bytes whole = gifutil::writeGif(im);
    zeltest::walkAllocationFailures([&](long, const auto &) {
        // Reset on every attempt, or a 0 left by an earlier failure would make the check in the
        // failing branch pass by itself.
        size = 5;
        void *data = zelImageGifPtr(im, &size);
        if (data != nullptr) {
            EXPECT_EQ(Bytes(static_cast<unsigned char *>(data),
                            static_cast<unsigned char *>(data) + size),
                      whole);
            zelFree(data);
        } else {
            EXPECT_EQ(size, 0);
        }
    });
    zelSetMessageHandler(nullptr, nullptr);
    zelImageDestroy(im);
}

TEST(GifStill, FileWriterAndReaderLeaveTheFileOpenAfterTheStream) {
    zelImagePtr im = banded(10, 6, 5, {}, 2);
    FILE *f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(zelImageGif(im, f), 0);
    // Goes through the same handle right after the writer returns, so it fails to fit if the
    // writer had closed the file or left its position elsewhere. The rewind that follows is also
    // what C requires between writing and reading one stream.
    std::fputs("tail", f);
    std::rewind(f);
    zelImagePtr back = zelImageCreateFromGif(f);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(gifutil::pictureOf(back), gifutil::pictureOf(im));
    // The file belongs to the test, which closes it once, after both calls; tmpfile has it removed
    // on closing.
    std::fclose(f);
    zelImageDestroy(back);
    zelImageDestroy(im);
    EXPECT_EQ(zelImageCreateFromGif(nullptr), nullptr);
    EXPECT_EQ(zelImageCreateFromGifCtx(nullptr), nullptr);
    // Pairs a usable pointer with size 0, then size 1 with a null pointer, so each argument is
    // refused on its own account.
    const unsigned char one = 'G';
    EXPECT_EQ(zelImageCreateFromGifPtr(0, &one), nullptr);
    EXPECT_EQ(zelImageCreateFromGifPtr(1, nullptr), nullptr);
}

// ---- The reader on streams built byte by byte ------------------------------

const std::vector<Color> kFour = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {250, 250, 250}};

// Doesn't check that the pixel count fits width times height. The cases with too long or too short
// a stream make use of that.
gifutil::Frame frame(int left, int top, int width, int height, std::vector<std::uint8_t> pixels) {
    gifutil::Frame f;
    f.left = left;
    f.top = top;
    f.width = width;
    f.height = height;
    f.pixels = std::move(pixels);
    return f;
}

constexpr gifutil::Rgba kGreenRgba{0, 255, 0, 255};

// Gives raw palette indices, row by row, where pictureOf gives colours. The tests use it when it
// matters which slot a pixel names.
std::vector<int> pixelsOf(zelImagePtr im) {
    std::vector<int> v;
    for (int y = 0; y < im->height; y++)
        for (int x = 0; x < im->width; x++)
            v.push_back(im->pixels[y][x]);
    return v;
}

TEST(GifStill, FirstFrameComposedOnTheScreen) {
    // 4 x 3 screen, background 2; a 2 x 2 frame at (1, 1).
    gifutil::Gif g;
    g.width = 4;
    g.height = 3;
    g.global = kFour;
    g.background = 2;
    g.frames.push_back(frame(1, 1, 2, 2, {0, 1, 3, 0}));
    zelImagePtr im = gifutil::readGif(gifutil::build(g));
    ASSERT_NE(im, nullptr);
    // The list runs row by row, four to a row, so the frame's corner at (1, 1) is entry 5 and its
    // last pixel at (2, 2) is entry 10. The rest keeps background index 2.
    EXPECT_EQ(pixelsOf(im), (std::vector<int>{2, 2, 2, 2, 2, 0, 1, 2, 2, 3, 0, 2}));
    EXPECT_EQ(im->colorCount, 4);
    EXPECT_EQ(im->red[3], 250);
    // All four slots are in use: the frame names 0, 1 and 3, and the background names 2.
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(im->slotFree[i], 0);
    EXPECT_EQ(im->transparent, -1);
    zelImageDestroy(im);

    // A background index beyond the table gives 0; unused entries are free.
    g.background = 9;
    g.frames[0].pixels = {1, 1, 1, 1};
    im = gifutil::readGif(gifutil::build(g));
    ASSERT_NE(im, nullptr);
    EXPECT_EQ(pixelsOf(im), (std::vector<int>{0, 0, 0, 0, 0, 1, 1, 0, 0, 1, 1, 0}));
    // Slot 0 is in use only through the background pixels around the frame and slot 1 through the
    // frame itself. Nothing names slot 2, so it reads as free.
    EXPECT_EQ(im->slotFree[0], 0);
    EXPECT_EQ(im->slotFree[1], 0);
    EXPECT_EQ(im->slotFree[2], 1);
    zelImageDestroy(im);

    // With a transparent index, the screen outside the frame is transparent,
    // whatever the background entry.
    g.background = 2;
    g.frames[0].control = true;
    // No pixel of the frame has index 3, so the clear pixels expected below can only come from the
    // area around it.
    g.frames[0].transparent = 3;
    // The same file goes through both the first-frame reader and the frame reader, which must
    // compose it alike.
    for (bool frames : {false, true}) {
        std::vector<zelImagePtr> read;
        if (frames)
            read = gifutil::readFrames(gifutil::build(g));
        else
            read.push_back(gifutil::readGif(gifutil::build(g)));
        ASSERT_EQ(read.size(), 1u);
        ASSERT_NE(read[0], nullptr);
        const gifutil::Rgba clear{0, 0, 0, 0}, green{0, 255, 0, 255};
        EXPECT_EQ(gifutil::pictureOf(read[0]),
                  (Picture{clear, clear, clear, clear, clear, green, green, clear, clear, green,
                           green, clear}));
        gifutil::destroyAll(read);
    }
}

TEST(GifStill, ReadsWhatOthersReadAndGiflibRefuses) {
    // No colour table anywhere: a grey table, entry i grey i, in both
    // readers; an animation whose later frames have none either.
    gifutil::Gif grey{3, 1, {}, 0, 0, -1, {}};
    gifutil::Frame first = frame(0, 0, 3, 1, {0, 1, 2});
    first.local = kFour;
    grey.frames = {first, frame(0, 0, 2, 1, {7, 200}), frame(2, 0, 1, 1, {255})};
    // Starts at 1 because the first frame has its own four colours. The others hold values up to
    // 255, which need the literals of code size 8.
    for (size_t i = 1; i < grey.frames.size(); i++)
        grey.frames[i].codeSize = 8;
    const Bytes bytes = gifutil::build(grey);
    std::vector<zelImagePtr> frames = gifutil::readFrames(bytes);
    const gifutil::Rgba red{255, 0, 0, 255}, blue{0, 0, 255, 255};
    auto g = [](int v) {
        const auto c = static_cast<std::uint8_t>(v);
        return gifutil::Rgba{c, c, c, 255};
    };
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(gifutil::pictureOf(frames[0]), (Picture{red, kGreenRgba, blue}));
    // Each frame is drawn over what the earlier ones left. The second covers two of the three
    // pixels, so blue remains from the first until the third frame replaces it.
    EXPECT_EQ(gifutil::pictureOf(frames[1]), (Picture{g(7), g(200), blue}));
    EXPECT_EQ(gifutil::pictureOf(frames[2]), (Picture{g(7), g(200), g(255)}));
    gifutil::destroyAll(frames);
    // With the first frame gone, the first-frame reader meets a frame without a table at once.
    // That frame is two pixels wide, so the third pixel shows background index 0, which is grey 0.
    grey.frames.erase(grey.frames.begin());
    zelImagePtr im = gifutil::readGif(gifutil::build(grey));
    ASSERT_NE(im, nullptr);
    EXPECT_EQ(gifutil::pictureOf(im), (Picture{g(7), g(200), g(0)}));
    EXPECT_EQ(im->colorCount, 256);
    zelImageDestroy(im);

    // Code sizes above 8, which giflib refuses, up to 11 (the first codes
    // 12 bits wide): the pixels as declared, in both readers.
    for (int codeSize : {9, 10, 11}) {
        SCOPED_TRACE(codeSize);
        gifutil::Gif wide{100, 100, kFour, 0, 0, -1, {frame(0, 0, 100, 100, {})}};
        for (int i = 0; i < 100 * 100; i++)
            wide.frames[0].pixels.push_back(static_cast<std::uint8_t>(i * 7 / 5 % 4));
        wide.frames[0].codeSize = codeSize;
        const Bytes b = gifutil::build(wide);
        zelImagePtr read = gifutil::readGif(b);
        ASSERT_NE(read, nullptr);
        // All the values lie within the four-colour table, so the indices should come back exactly
        // as they were put in.
        EXPECT_EQ(pixelsOf(read), std::vector<int>(wide.frames[0].pixels.begin(),
                                                   wide.frames[0].pixels.end()));
        std::vector<zelImagePtr> all = gifutil::readFrames(b);
        ASSERT_EQ(all.size(), 1u);
        EXPECT_EQ(gifutil::pictureOf(all[0]), gifutil::pictureOf(read));
        gifutil::destroyAll(all);
        zelImageDestroy(read);
        bool declared = false;
        // The reference path must refuse the very same bytes, which shows that these streams were
        // really outside what giflib reads.
        EXPECT_EQ(gifutil::readGifPlain(b, &declared), nullptr);
        EXPECT_TRUE(declared);
    }
}

TEST(GifStill, ReaderTablesTransparencyAndClipping) {
    // Expected pixels are palette indices for the whole screen and not just for the frame, so each
    // case also checks what is left around it.
    struct Case {
        const char *name;
        gifutil::Gif gif;
        std::vector<int> pixels;
        int colorCount;
        int transparent;
        int interlace;
    };
    std::vector<Case> cases;
    {
        // A local table is the palette.
        gifutil::Gif g{3, 1, kFour, 0, 0, -1, {}};
        gifutil::Frame f = frame(0, 0, 3, 1, {1, 0, 1});
        f.local = {{1, 2, 3}, {4, 5, 6}};
        g.frames.push_back(f);
        cases.push_back({"local table", g, {1, 0, 1}, 2, -1, 0});
    }
    {
        // Indices beyond the table read as 0; the transparent index stays.
        gifutil::Gif g{4, 1, {{9, 9, 9}, {8, 8, 8}}, 0, 0, -1, {}};
        gifutil::Frame f = frame(0, 0, 4, 1, {1, 3, 2, 1});
        // Code size 2 lets the stream carry 0 to 3 while the table has two entries. Index 2
        // becomes 0, but 3 is the transparent index and is kept, which raises the colour count to
        // 4 so that slot 3 lies within it.
        f.codeSize = 2;
        f.control = true;
        f.transparent = 3;
        g.frames.push_back(f);
        cases.push_back({"beyond the table", g, {1, 3, 0, 1}, 4, 3, 0});
    }
    {
        // A frame reaching past the screen is clipped.
        gifutil::Gif g{3, 2, kFour, 0, 1, -1, {}};
        // Only the frame's first pixel, value 2, falls on the 3 x 2 screen, at its bottom right
        // corner. The other five lie to the right or below, and background 1 fills the rest.
        g.frames.push_back(frame(2, 1, 3, 2, {2, 3, 3, 3, 3, 3}));
        cases.push_back({"clipped", g, {1, 1, 1, 1, 1, 2}, 4, -1, 0});
    }
    {
        // A frame wholly off the screen leaves the background.
        gifutil::Gif g{2, 2, kFour, 0, 3, -1, {}};
        g.frames.push_back(frame(5, 0, 2, 2, {0, 0, 0, 0}));
        cases.push_back({"off screen", g, {3, 3, 3, 3}, 4, -1, 0});
    }
    {
        // Interlaced rows land where they belong.
        gifutil::Gif g{1, 10, kFour, 0, 0, -1, {}};
        // The expected pixels equal the ones given here, both in display order. The file stores
        // the rows as 0, 8, 4, 2, 6, 1, 3, 5, 7, 9, so a reader that ignored the flag would mix
        // them up.
        gifutil::Frame f = frame(0, 0, 1, 10, {0, 1, 2, 3, 0, 1, 2, 3, 0, 1});
        f.interlace = true;
        g.frames.push_back(f);
        cases.push_back({"interlaced", g, {0, 1, 2, 3, 0, 1, 2, 3, 0, 1}, 4, -1, 1});
    }
    {
        // Interlaced and taller than the screen.
        gifutil::Gif g{2, 3, kFour, 0, 0, -1, {}};
        gifutil::Frame f = frame(0, 1, 2, 9, {});
        // Each pixel holds its row number modulo 4. Rows 0 and 1 land on screen rows 1 and 2; row
        // 1 is stored sixth, after 0, 8, 4, 2 and 6, so the reader has to go through rows that are
        // clipped away to reach it.
        for (int i = 0; i < 18; i++)
            f.pixels.push_back(static_cast<std::uint8_t>(i / 2 % 4));
        f.interlace = true;
        g.frames.push_back(f);
        cases.push_back({"interlaced clipped", g, {0, 0, 0, 0, 1, 1}, 4, -1, 1});
    }
    {
        // An LZW stream that codes more pixels than its frame: the extra
        // pixels are never placed.
        gifutil::Gif g{2, 2, kFour, 0, 0, -1, {}};
        // Eight pixels are coded for a frame of two. Placing more than the first two would spill
        // into the second screen row, which must keep background 0.
        g.frames.push_back(frame(0, 0, 2, 1, {1, 2, 3, 3, 3, 3, 3, 3}));
        cases.push_back({"long stream", g, {1, 2, 0, 0}, 4, -1, 0});
    }
    {
        // 6000 literals and never a clear: the codes reach 12 bits, the
        // decoder's table fills and it goes on without adding strings.
        gifutil::Gif g{100, 60, kFour, 0, 0, -1, {}};
        gifutil::Frame f = frame(0, 0, 100, 60, {});
        std::vector<int> expected;
        // With code size 2 the strings begin at 6, so the 4091st literal fills entry 4095. The
        // remaining 1909 codes are read against a full table.
        for (int i = 0; i < 6000; i++) {
            f.pixels.push_back(static_cast<std::uint8_t>(i * 7 / 3 % 4));
            expected.push_back(i * 7 / 3 % 4);
        }
        f.neverClear = true;
        g.frames.push_back(f);
        cases.push_back({"codes past 4095", g, expected, 4, -1, 0});
    }
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        zelImagePtr im = gifutil::readGif(gifutil::build(c.gif));
        ASSERT_NE(im, nullptr);
        EXPECT_EQ(pixelsOf(im), c.pixels);
        EXPECT_EQ(im->colorCount, c.colorCount);
        EXPECT_EQ(im->transparent, c.transparent);
        EXPECT_EQ(im->interlace, c.interlace);
        zelImageDestroy(im);
    }
}

// Keeps the messages apart, where a single string would not show where the first one ends.
struct Caught {
    std::vector<std::string> messages;
};

// Copies the text into a string, so the pointer needn't stay valid after the call.
void catchMessage(int, const char *text, void *user) {
    static_cast<Caught *>(user)->messages.push_back(text);
}

// Each input is given to both readers, and each must refuse it without handing out an image or a
// frame.
TEST(GifStill, DamagedStreamsGiveNullAndSayWhy) {
    struct Case {
        const char *name;
        Bytes bytes;
        bool message;
    };
    std::vector<Case> cases;
    gifutil::Gif good{2, 2, kFour, 0, 0, -1, {frame(0, 0, 2, 2, {0, 1, 2, 3})}};
    cases.push_back({"empty", {}, true});
    cases.push_back({"short", {'G', 'I', 'F'}, true});
    // Thirteen bytes, the full length of a GIF header and screen description, so it's the
    // signature that is refused and not the length.
    cases.push_back({"not a GIF", {'P', 'N', 'G', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0}, true});
    {
        gifutil::Gif g = good;
        g.frames.clear();
        cases.push_back({"no image", gifutil::build(g), true});
    }
    {
        gifutil::Gif g = good;
        g.width = 0;
        cases.push_back({"empty screen", gifutil::build(g), true});
    }
    // Code size 11 already starts with codes of 12 bits, the widest GIF has. Size 12 would need
    // 13, so it's the first that must be refused.
    for (int codeSize : {12, 15}) {
        gifutil::Gif g = good;
        g.frames[0].codeSize = codeSize;
        cases.push_back({"code size beyond 11", gifutil::build(g), true});
    }
    {
        // The stream ends before the frame's last pixel.
        gifutil::Gif g = good;
        g.frames[0].pixels.pop_back();
        cases.push_back({"short stream", gifutil::build(g), true});
    }
    {
        Bytes b = gifutil::build(good);
        // The last two bytes are the empty block that ends the data and the file's closing byte.
        // Turning the first into 0x40 announces a block of 64 bytes, and dropping the second
        // leaves nothing to fill it.
        b[b.size() - 2] = 0x40; // no end of the data
        b.pop_back();
        cases.push_back({"cut after the data", b, true});
    }
    Caught caught;
    zelSetMessageHandler(catchMessage, &caught);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared for each case, so a message from the case before can't stand in for a missing
        // one.
        caught.messages.clear();
        EXPECT_EQ(gifutil::readGif(c.bytes), nullptr);
        std::vector<zelImagePtr> frames = gifutil::readFrames(c.bytes);
        EXPECT_TRUE(frames.empty());
        gifutil::destroyAll(frames);
        if (c.message) {
            // Must stop the case when the list is empty, since the checks below take its first
            // element.
            ASSERT_FALSE(caught.messages.empty());
            // Searching backwards from position 0 can match only at the very start, so this tests
            // for a prefix.
            EXPECT_EQ(caught.messages[0].rfind("zel-gif error: ", 0), 0u) << caught.messages[0];
            EXPECT_EQ(caught.messages[0].back(), '\n');
        } else {
            EXPECT_TRUE(caught.messages.empty());
        }
    }
    zelSetMessageHandler(nullptr, nullptr);
}

TEST(GifStill, PixelLimitIsCheckedBeforeAllocating) {
    zelSetMessageHandler([](int, const char *, void *) {}, nullptr);
    // The limit is global to the library, so the old value is kept here and put back at the end
    // for the tests that follow.
    const long long previous = zelSetPixelLimit(10000);
    // The first file has a screen of 20000 pixels, over the limit of 10000. The second has a small
    // screen but a frame of 100000, so the frame's own size needs its check too.
    gifutil::Gif screen{200, 100, kFour, 0, 0, -1, {frame(0, 0, 1, 1, {1})}};
    gifutil::Gif frameTooLarge{10, 10, kFour, 0, 0, -1, {frame(0, 0, 1000, 100, {1})}};
    for (const gifutil::Gif *g : {&screen, &frameTooLarge}) {
        const Bytes bytes = gifutil::build(*g);
        zel::detail::failAllocation(0);
        EXPECT_EQ(gifutil::readGif(bytes), nullptr);
        std::vector<zelImagePtr> frames = gifutil::readFrames(bytes);
        EXPECT_TRUE(frames.empty());
        // Even at one byte a pixel either picture would need well over 5000 bytes, so staying
        // below shows that the refusal came first. It's read before the hooks are stopped below.
        EXPECT_LT(zel::detail::largestAllocation(), 5000u);
        zel::detail::stopAllocationFailures();
        gifutil::destroyAll(frames);
    }

    // The frame reader holds its frames to the limit in force when it was
    // made, whatever the limit becomes while it reads.
    gifutil::Gif wideFrame{10, 10, kFour, 0, 0, -1, {frame(0, 0, 100, 40, {})}};
    // The frame has 4000 pixels, between the two limits used below, so which of them applies
    // decides whether it's read.
    wideFrame.frames[0].pixels.assign(4000, 2);
    wideFrame.frames[0].codeSize = 8;
    const Bytes bytes = gifutil::build(wideFrame);
    for (const bool raised : {false, true}) {
        SCOPED_TRACE(raised ? "limit raised" : "limit lowered");
        // Made under 1000 and then raised to 10000, the reader must still refuse the frame. Made
        // under 10000 and then lowered to 1000, it must still deliver it.
        zelSetPixelLimit(raised ? 1000 : 10000);
        zelIOCtx *ctx = zelNewDynamicCtx(static_cast<int>(bytes.size()), nullptr);
        zelPutBuf(bytes.data(), static_cast<int>(bytes.size()), ctx);
        // Writing left the position at the end of the data, so it goes back to the start before
        // the reader is made.
        zelSeek(ctx, 0);
        zelGifReader *r = zelGifReaderNew(ctx);
        ASSERT_NE(r, nullptr);
        zelSetPixelLimit(raised ? 10000 : 1000);
        zelImagePtr im = zelGifReaderNext(r, nullptr);
        EXPECT_EQ(im != nullptr, !raised);
        zelImageDestroy(im);
        zelGifReaderFree(r);
        ctx->freeCtx(ctx);
    }
    zelSetPixelLimit(previous);
    zelSetMessageHandler(nullptr, nullptr);
}

// Every prefix of a file, and the file with bytes flipped, read by both
// readers: null or what the whole file gives, never anything else.
void checkDamage(const Bytes &whole) {
    zelImagePtr expected = gifutil::readGif(whole);
    ASSERT_NE(expected, nullptr);
    const Picture picture = gifutil::pictureOf(expected);
    std::vector<zelImagePtr> frames = gifutil::readFrames(whole);
    // Keeps the pictures of the whole file's frames as the reference, so the images themselves can
    // be freed before the long loops.
    std::vector<Picture> framePictures;
    for (zelImagePtr f : frames)
        framePictures.push_back(gifutil::pictureOf(f));
    gifutil::destroyAll(frames);

    // A prefix may still be readable, for example when only bytes after the picture data are gone,
    // so an image is allowed but must then be complete.
    for (size_t n = 0; n < whole.size(); n++) {
        const Bytes part(whole.begin(), whole.begin() + static_cast<long>(n));
        zelImagePtr im = gifutil::readGif(part);
        if (im != nullptr) {
            EXPECT_EQ(gifutil::pictureOf(im), picture) << "prefix " << n;
            zelImageDestroy(im);
        }
        std::vector<zelImagePtr> got = gifutil::readFrames(part);
        // A cut file may give fewer frames but never more. Stopping here also keeps the index into
        // the reference pictures in range.
        ASSERT_LE(got.size(), framePictures.size());
        for (size_t i = 0; i < got.size(); i++)
            EXPECT_EQ(gifutil::pictureOf(got[i]), framePictures[i]) << "prefix " << n;
        gifutil::destroyAll(got);
    }
    // Flips the lowest bit, the highest bit and all eight bits of each byte in turn. The pictures
    // aren't compared, because a changed colour or index can still be a valid file; only the range
    // of the colour count is held.
    for (size_t n = 0; n < whole.size(); n++) {
        for (unsigned char mask : {0x01, 0x80, 0xff}) {
            Bytes flipped = whole;
            flipped[n] ^= mask;
            zelImagePtr im = gifutil::readGif(flipped);
            if (im != nullptr) {
                EXPECT_GE(im->colorCount, 1);
                EXPECT_LE(im->colorCount, zelPaletteSize);
                zelImageDestroy(im);
            }
            std::vector<zelImagePtr> got = gifutil::readFrames(flipped);
            gifutil::destroyAll(got);
        }
    }
    zelImageDestroy(expected);
}

TEST(GifStill, TruncatedAndFlippedFilesReadCleanly) {
    // Nearly every damaged read reports something, so the messages are swallowed here and the
    // handler is put back at the end.
    zelSetMessageHandler([](int, const char *, void *) {}, nullptr);
    zelImagePtr im = banded(23, 11, 12, {}, 4);
    zelImageInterlace(im, 1);
    checkDamage(gifutil::writeGif(im));
    zelImageDestroy(im);

    // An animation with a full first frame, a smaller one with its own table, transparency and a
    // disposal of 2, and one in the bottom right corner, so the damage also reaches fields that
    // the still image above doesn't have.
    gifutil::Gif g{6, 5, kFour, 0, 1, 0, {}};
    g.frames.push_back(frame(0, 0, 6, 5, std::vector<std::uint8_t>(30, 2)));
    gifutil::Frame f = frame(1, 1, 3, 2, {0, 1, 3, 3, 1, 0});
    f.control = true;
    f.transparent = 3;
    f.disposal = 2;
    f.local = kFour;
    g.frames.push_back(f);
    g.frames.push_back(frame(4, 3, 2, 2, {1, 1, 0, 0}));
    checkDamage(gifutil::build(g));
    zelSetMessageHandler(nullptr, nullptr);
}

TEST(GifStill, RgbaImagesAreWrittenAsTheQuantiserReducesThem) {
    // Opaque colours, a clear corner and a band of alpha under one half:
    // what comes back is what the quantiser's defaults give for the still,
    // and with 255 colours for each frame of an animation.
    std::vector<zelImagePtr> frames;
    for (int k = 0; k < 3; k++) {
        zelImagePtr im = zelImageCreateRGBA(30, 20);
        // Makes the drawing calls store their colours with alpha as given. Blending would mix the
        // clear and half clear areas into the opaque pixels under them.
        zelImageSetBlending(im, zelBlendReplace);
        for (int y = 0; y < 20; y++)
            for (int x = 0; x < 30; x++)
                zelImageSetPixel(im, x, y, zelRGB(x * 8, y * 12 + k * 40, (x * y) & 255));
        // The rectangle includes its end points, so the corner is six pixels square. The band
        // below has alpha 100, under half of 255, and moves one column to the right with each
        // frame.
        zelImageFilledRectangle(im, 0, 0, 5, 5, zelRGBA(0, 0, 0, 0));
        zelImageFilledRectangle(im, 10 + k, 8, 20 + k, 10, zelRGBA(200, 10, 10, 100));
        frames.push_back(im);
    }
    // Reduces the same image directly, as the yardstick for what the writer must do on its own
    // when it's handed an RGBA image.
    zelImagePtr reduced = zelImageToPalette(frames[0], nullptr);
    ASSERT_NE(reduced, nullptr);
    zelImagePtr still = gifutil::readGif(gifutil::writeGif(frames[0]));
    ASSERT_NE(still, nullptr);
    const Picture picture = gifutil::pictureOf(still);
    EXPECT_EQ(picture, gifutil::pictureOf(reduced));
    EXPECT_EQ(picture[0][3], 0);            // the clear corner
    // Row 8, column 12 lies inside the first frame's band, which covers columns 10 to 20. Row 15,
    // column 25 lies outside both the band and the corner, so it stays opaque.
    EXPECT_EQ(picture[8 * 30 + 12][3], 0);  // alpha under one half
    EXPECT_EQ(picture[15 * 30 + 25][3], 255);
    zelImageDestroy(still);
    zelImageDestroy(reduced);

    std::vector<zelImagePtr> back =
        gifutil::readFrames(gifutil::writeAnimation(frames, {3, 3, 3}));
    // Stops on a wrong count, because the loop takes both lists by the same index.
    ASSERT_EQ(back.size(), frames.size());
    for (size_t i = 0; i < frames.size(); i++) {
        const zelQuantizeOptions options{255, 0, 0};
        // Every frame is reduced on its own here, so a writer that shared one palette across the
        // animation would be likely to give other colours.
        zelImagePtr r = zelImageToPalette(frames[i], &options);
        EXPECT_EQ(gifutil::pictureOf(back[i]), gifutil::pictureOf(r)) << "frame " << i;
        zelImageDestroy(r);
    }
    gifutil::destroyAll(back);
    gifutil::destroyAll(frames);
}

} // namespace
