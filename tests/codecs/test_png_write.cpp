// PNG writer: every output is decoded with libpng directly and checked field
// by field (IHDR, PLTE, tRNS, every pixel index).
#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "alloc_failure.h"
#include "png_util.h"
#include "zel.h"
#include "core/detail.h"

namespace {

using Bytes = std::vector<unsigned char>;
using pngutil::Decoded;

// The bytes of a block from zelImagePngPtr or zelImagePngPtrEx, released.
Bytes takeBlock(void *block, int size) {
    auto *data = static_cast<unsigned char *>(block);
    Bytes out;
    if (data != nullptr)
        out.assign(data, data + size);
    else
        EXPECT_EQ(size, 0);
    zelFree(data);
    return out;
}

Bytes pngOf(zelImagePtr im) {
    int size = -1;
    void *data = zelImagePngPtr(im, &size);
    return takeBlock(data, size);
}

// An image with n allocated colours, each distinct, whose pixels use them in
// an irregular pattern.
zelImagePtr imageWithColors(int w, int h, int n) {
    zelImagePtr im = zelImageCreate(w, h);
    for (int i = 0; i < n; i++)
        zelImageColorAllocate(im, (i * 37) % 256, (i * 91 + 5) % 256, 255 - i);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            zelImageSetPixel(im, x, y, n > 0 ? (x * 7 + y * 3 + x * y) % n : 0);
    return im;
}

// Checks the decoded palette against the image's slots through map
// (image slot -> output index) and every pixel through the same map.
void expectWritten(const Decoded &d, zelImagePtr im, const std::vector<int> &map,
                   int colors, int bitDepth) {
    ASSERT_TRUE(d.ok) << d.error;
    EXPECT_EQ(d.png.colorType, pngutil::kPalette);
    EXPECT_EQ(d.png.bitDepth, bitDepth);
    EXPECT_EQ(d.png.width, static_cast<unsigned>(im->width));
    EXPECT_EQ(d.png.height, static_cast<unsigned>(im->height));
    ASSERT_EQ(d.png.palette.size(), static_cast<size_t>(colors));
    for (int j = 0; j < im->colorCount; j++) {
        if (map[j] < 0)
            continue;
        const auto &e = d.png.palette[map[j]];
        EXPECT_EQ(e[0], im->red[j] & 0xff) << "slot " << j;
        EXPECT_EQ(e[1], im->green[j] & 0xff) << "slot " << j;
        EXPECT_EQ(e[2], im->blue[j] & 0xff) << "slot " << j;
    }
    int wrong = 0;
    for (int y = 0; y < im->height; y++)
        for (int x = 0; x < im->width; x++)
            if (d.png.sample(x, y) != map[im->pixels[y][x]])
                wrong++;
    EXPECT_EQ(wrong, 0);
}

// The smallest PNG palette depth holding n entries.
int bitDepthOf(int n) { return n <= 2 ? 1 : n <= 4 ? 2 : n <= 16 ? 4 : 8; }

std::vector<int> identity(int n) {
    std::vector<int> map(256, -1);
    for (int i = 0; i < n; i++)
        map[i] = i;
    return map;
}

TEST(PngWrite, BitDepthFollowsTheColourCount) {
    const struct {
        int colors, depth;
    } cases[] = {{1, 1}, {2, 1}, {3, 2}, {4, 2}, {5, 4}, {16, 4}, {17, 8}, {255, 8}, {256, 8}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.colors);
        zelImagePtr im = imageWithColors(23, 11, c.colors);
        const Bytes png = pngOf(im);
        const Decoded d = pngutil::decodePng(png);
        expectWritten(d, im, identity(c.colors), c.colors, c.depth);
        EXPECT_FALSE(d.png.hasTrns());
        EXPECT_FALSE(d.png.interlace);
        EXPECT_EQ(pngutil::chunkTypes(png),
                  (std::vector<std::string>{"IHDR", "PLTE", "IDAT", "IEND"}));
        zelImageDestroy(im);
    }
}

TEST(PngWrite, FreeSlotsAreDroppedAndPixelsRenumbered) {
    zelImagePtr im = imageWithColors(19, 7, 20);
    std::vector<int> map(256, -1);
    const int kept[] = {2, 5, 11, 19};
    for (int j = 0; j < 20; j++)
        zelImageColorDeallocate(im, j);
    for (int k = 0; k < 4; k++) {
        im->slotFree[kept[k]] = 0;
        map[kept[k]] = k;
    }
    for (int y = 0; y < im->height; y++)
        for (int x = 0; x < im->width; x++)
            im->pixels[y][x] = static_cast<unsigned char>(kept[(x + 2 * y) % 4]);
    // Components are stored unclamped; the palette takes their low 8 bits.
    im->red[5] = 300;
    im->green[5] = -1;
    im->blue[5] = 511;
    EXPECT_EQ(im->colorCount, 20);
    const Decoded d = pngutil::decodePng(pngOf(im));
    expectWritten(d, im, map, 4, 2);
    ASSERT_EQ(d.png.palette.size(), 4u);
    EXPECT_EQ(d.png.palette[1], (std::array<std::uint8_t, 3>{44, 255, 255}));
    zelImageDestroy(im);
}

TEST(PngWrite, TransparentColourGoesToIndexZero) {
    struct Case {
        const char *name;
        int colors;
        int transparent;
        std::vector<int> freeSlots;
        std::vector<int> map; // slot -> output index, for slots 0..colors-1
        bool trns;
    };
    const Case cases[] = {
        {"slot 5 swaps with 0", 8, 5, {}, {5, 1, 2, 3, 4, 0, 6, 7}, true},
        {"slot 0 stays", 8, 0, {}, {0, 1, 2, 3, 4, 5, 6, 7}, true},
        {"past colorCount", 8, 8, {}, {0, 1, 2, 3, 4, 5, 6, 7}, false},
        {"far past", 8, 300, {}, {0, 1, 2, 3, 4, 5, 6, 7}, false},
        {"free slot", 8, 3, {3}, {0, 1, 2, -1, 3, 4, 5, 6}, false},
        {"none", 8, -1, {}, {0, 1, 2, 3, 4, 5, 6, 7}, false},
        // Compacted first (slots 0 and 1 free), then swapped with output 0.
        {"after compaction", 6, 4, {0, 1}, {-1, -1, 2, 1, 0, 3}, true},
        {"lowest kept slot", 6, 2, {0, 1}, {-1, -1, 0, 1, 2, 3}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        zelImagePtr im = imageWithColors(9, 13, c.colors);
        std::vector<int> map(256, -1);
        int colors = 0;
        for (int j = 0; j < c.colors; j++) {
            map[j] = c.map[j];
            colors += c.map[j] >= 0;
        }
        for (int slot : c.freeSlots)
            zelImageColorDeallocate(im, slot);
        // Keep the pixels on allocated slots.
        for (int y = 0; y < im->height; y++)
            for (int x = 0; x < im->width; x++)
                while (im->slotFree[im->pixels[y][x]])
                    im->pixels[y][x] = static_cast<unsigned char>((im->pixels[y][x] + 1) % c.colors);
        zelImageColorTransparent(im, c.transparent);
        const Bytes png = pngOf(im);
        const Decoded d = pngutil::decodePng(png);
        expectWritten(d, im, map, colors, bitDepthOf(colors));
        if (c.trns) {
            EXPECT_EQ(d.png.trnsAlpha, (std::vector<std::uint8_t>{0}));
            EXPECT_EQ(pngutil::chunkTypes(png),
                      (std::vector<std::string>{"IHDR", "PLTE", "tRNS", "IDAT", "IEND"}));
        } else {
            EXPECT_FALSE(d.png.hasTrns());
            EXPECT_EQ(pngutil::findChunk(png, "tRNS"), -1);
        }
        zelImageDestroy(im);
    }
}

bool writeFast(zelImagePtr im, zelIOCtx *out) { return zelImagePngCtxEx(im, out, -1) == 0; }

bool writePlain(zelImagePtr im, zelIOCtx *out) { return zel::detail::writePngPlain(im, out, -1); }

// Allocations of one write of im over a context that never grows.
long allocationsWriting(zelImagePtr im, bool (*write)(zelImagePtr, zelIOCtx *)) {
    zelIOCtx *ctx = zelNewDynamicCtx(1 << 16, nullptr);
    EXPECT_NE(ctx, nullptr);
    zel::detail::failAllocation(0);
    EXPECT_TRUE(write(im, ctx));
    const long allocations = zel::detail::allocationsCounted();
    zel::detail::stopAllocationFailures();
    int size = 0;
    void *data = zelDPExtractData(ctx, &size);
    EXPECT_TRUE(pngutil::decodePng(data, static_cast<size_t>(size)).ok);
    zelFree(data);
    ctx->freeCtx(ctx);
    return allocations;
}

// The image's own rows go to libpng whenever they need no renumbering; only
// otherwise is the whole image converted, at the cost of a row pointer array
// and one row each on top of what an unconverted write of the same chunks
// allocates. Rows packed by the writer itself are renumbered on the way, in
// the block that holds the packed row: no allocation more.
TEST(PngWrite, RowsAreConvertedOnlyWhenRenumbered) {
    struct Case {
        const char *name;
        int transparent;
        int freeSlot; // -1 for none
        bool trns, converted;
    };
    const Case cases[] = {
        {"all slots in use", -1, -1, false, false},
        {"transparent slot 0", 0, -1, true, false},
        {"transparent past colorCount", 12, -1, false, false},
        {"transparent slot 5", 5, -1, true, true},
        {"a free slot", -1, 3, false, true},
        {"the last slot free", -1, 11, false, true},
    };
    const auto image = [](int transparent, int freeSlot) {
        zelImagePtr im = imageWithColors(10, 7, 12);
        for (int y = 0; y < im->height; y++)
            for (int x = 0; x < im->width; x++)
                if (im->pixels[y][x] == freeSlot)
                    im->pixels[y][x] = 1;
        if (freeSlot >= 0)
            zelImageColorDeallocate(im, freeSlot);
        zelImageColorTransparent(im, transparent);
        return im;
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        zelImagePtr plain = image(c.trns ? 0 : -1, -1);
        zelImagePtr im = image(c.transparent, c.freeSlot);
        EXPECT_EQ(allocationsWriting(im, writePlain) - allocationsWriting(plain, writePlain),
                  c.converted ? 1 + im->height : 0);
        EXPECT_EQ(allocationsWriting(im, writeFast), allocationsWriting(plain, writeFast));
        zelImageDestroy(plain);
        zelImageDestroy(im);
    }
}

TEST(PngWrite, InterlacedImagesKeepTheirPixels) {
    for (int colors : {2, 9, 40}) {
        zelImagePtr im = imageWithColors(37, 29, colors);
        zelImageInterlace(im, 1);
        const Decoded d = pngutil::decodePng(pngOf(im));
        EXPECT_TRUE(d.png.interlace);
        expectWritten(d, im, identity(colors), colors, bitDepthOf(colors));
        zelImageDestroy(im);
    }
}

// The last two lines of err: libpng's fatal message, then the recovery's
// (libpng's own warnings may come first).
void expectFatalThenSetjmp(const std::string &err) {
    const std::string tail = "\nzel-png error: setjmp returns error condition\n";
    ASSERT_GT(err.size(), tail.size()) << err;
    EXPECT_EQ(err.substr(err.size() - tail.size()), tail) << err;
    const std::string rest = err.substr(0, err.size() - tail.size() + 1);
    const size_t lineStart = rest.rfind('\n', rest.size() - 2);
    const std::string fatal = rest.substr(lineStart == std::string::npos ? 0 : lineStart + 1);
    EXPECT_EQ(fatal.rfind("zel-png:  fatal libpng error: ", 0), 0u) << err;
    EXPECT_GT(fatal.size(), std::string("zel-png:  fatal libpng error: \n").size()) << err;
}

TEST(PngWrite, LibpngRefusalsEndCleanly) {
    struct Case {
        const char *name;
        int w, h, colors;
    };
    // Sizes libpng refuses before the writer looks at a single pixel (only
    // the rows zelImageCreate made exist).
    const Case cases[] = {
        {"zero width", 0, 4, 2},
        {"negative height", 4, -3, 2},
        {"wider than libpng allows", 2000000, 1, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        zelImagePtr im = imageWithColors(c.w > 0 ? c.w : 1, c.h > 0 ? c.h : 1, c.colors);
        im->width = c.w; // shapes zelImageCreate would not make
        im->height = c.h;
        testing::internal::CaptureStderr();
        int size = -1;
        void *data = zelImagePngPtr(im, &size);
        const std::string err = testing::internal::GetCapturedStderr();
        expectFatalThenSetjmp(err);
        // The memory block of a failed write is not handed out.
        EXPECT_EQ(data, nullptr);
        EXPECT_EQ(size, 0);
        zelFree(data);
        // Through a caller's context the stream simply ends where libpng
        // stopped.
        zelIOCtx *ctx = zelNewDynamicCtx(64, nullptr);
        ASSERT_NE(ctx, nullptr);
        testing::internal::CaptureStderr();
        zelImagePngCtx(im, ctx);
        expectFatalThenSetjmp(testing::internal::GetCapturedStderr());
        int partialSize = -1;
        void *partial = zelDPExtractData(ctx, &partialSize);
        ctx->freeCtx(ctx);
        EXPECT_FALSE(pngutil::decodePng(partial, static_cast<size_t>(partialSize > 0 ? partialSize : 0)).ok);
        zelFree(partial);
        im->width = c.w > 0 ? c.w : 1;
        im->height = c.h > 0 ? c.h : 1;
        zelImageDestroy(im);
    }
}

TEST(PngWrite, FileOutputStaysOpenAfterTheStream) {
    zelImagePtr im = imageWithColors(17, 5, 6);
    zelImageColorTransparent(im, 3);
    const Bytes expected = pngOf(im);
    ASSERT_GT(expected.size(), 8u);
    EXPECT_EQ(0, std::memcmp(expected.data(), "\x89PNG\r\n\x1a\n", 8));

    FILE *f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    std::fputs("XYZ", f);
    zelImagePng(im, f);
    EXPECT_EQ(std::ftell(f), static_cast<long>(3 + expected.size()));
    std::fputc('!', f); // still ours to use
    std::rewind(f);
    Bytes all(3 + expected.size() + 1);
    ASSERT_EQ(std::fread(all.data(), 1, all.size(), f), all.size());
    EXPECT_EQ(Bytes(all.begin() + 3, all.end() - 1), expected);
    EXPECT_EQ(all.back(), '!');
    std::fclose(f);
    zelImageDestroy(im);
}

// A context whose first write runs a whole other PNG write: the inner call
// must neither break the outer one's output nor its error recovery.
struct NestingCtx {
    zelIOCtx ctx;
    zelIOCtx *target;
    zelImagePtr inner;
    zelImagePtr spoil; // given a pixel past its palette once the header is out
    Bytes innerPng;
    bool done;
};

int nestingPutBuf(zelIOCtx *ctx, const void *buf, int size) {
    auto *n = reinterpret_cast<NestingCtx *>(ctx);
    if (!n->done) {
        n->done = true;
        if (n->spoil != nullptr)
            n->spoil->pixels[5][5] = 200;
        n->innerPng = pngOf(n->inner);
    }
    return zelPutBuf(buf, size, n->target);
}

TEST(PngWrite, NestedWritesKeepTheirOwnErrorRecovery) {
    for (bool outerFails : {false, true}) {
        SCOPED_TRACE(outerFails);
        zelImagePtr good = imageWithColors(12, 12, 5);
        zelImagePtr outerImage = imageWithColors(12, 12, 5);
        // Refused by libpng at once.
        zelImagePtr bad = imageWithColors(3, 3, 5);
        bad->width = 0;
        NestingCtx n{};
        n.ctx.putBuf = nestingPutBuf;
        n.target = zelNewDynamicCtx(64, nullptr);
        n.inner = outerFails ? good : bad;
        // The outer write is refused only at its end, after its first
        // writes: a pixel past the palette appears while it runs.
        n.spoil = outerFails ? outerImage : nullptr;
        testing::internal::CaptureStderr();
        zelImagePngCtx(outerImage, &n.ctx);
        const std::string err = testing::internal::GetCapturedStderr();
        expectFatalThenSetjmp(err);
        int size = 0;
        auto *data = static_cast<unsigned char *>(zelDPExtractData(n.target, &size));
        const Decoded outer = pngutil::decodePng(data, static_cast<size_t>(size));
        const Decoded inner = pngutil::decodePng(n.innerPng);
        EXPECT_EQ(outer.ok, !outerFails);
        EXPECT_EQ(inner.ok, outerFails);
        if (outer.ok)
            expectWritten(outer, good, identity(5), 5, 4);
        if (inner.ok)
            expectWritten(inner, good, identity(5), 5, 4);
        zelFree(data);
        n.target->freeCtx(n.target);
        bad->width = 3;
        zelImageDestroy(good);
        zelImageDestroy(outerImage);
        zelImageDestroy(bad);
    }
}

} // namespace

namespace {

// Every allocation of a converting write refused in turn: the output is
// either the complete stream (a refusal the memory context works around) or
// a failure told by its own message, and nothing leaks. Through the plain
// path and through rows packed here, one at a time or all at once
// (interlaced).
long memoryWriteAllocations(zelImagePtr im, bool plain, Bytes *out, std::string *err) {
    testing::internal::CaptureStderr();
    long made = 0;
    zelIOCtx *ctx = zelNewDynamicCtx(2048, nullptr);
    if (ctx != nullptr) {
        const bool written = plain ? zel::detail::writePngPlain(im, ctx, -1)
                                   : zelImagePngCtxEx(im, ctx, -1) == 0;
        int size = 0;
        auto *data = static_cast<unsigned char *>(zelDPExtractData(ctx, &size));
        ctx->freeCtx(ctx);
        if (written && data != nullptr)
            *out = Bytes(data, data + size);
        zelFree(data);
        made = written;
    }
    *err = testing::internal::GetCapturedStderr();
    return made;
}

TEST(PngWrite, EveryRefusedAllocationEndsCleanly) {
    const std::set<std::string> plainMessages = {
        "zel-png error: unable to allocate row_pointers\n",
        "zel-png error: unable to allocate rows\n"};
    const std::set<std::string> packedMessages = {
        "zel-png error: unable to allocate rows\n",
        "zel-png error: unable to allocate filtered rows\n",
        "zel-png error: unable to allocate compressed data\n"};
    std::set<std::string> seenPlain;
    std::set<std::string> seenPacked;
    for (const bool plain : {true, false})
        for (const int interlace : {0, 1}) {
            SCOPED_TRACE(testing::Message() << "plain " << plain << " interlace " << interlace);
            zelImagePtr im = imageWithColors(31, 6, 9);
            zelImageColorDeallocate(im, 4); // forces conversion
            for (int y = 0; y < im->height; y++)
                for (int x = 0; x < im->width; x++)
                    if (im->pixels[y][x] == 4)
                        im->pixels[y][x] = 5;
            zelImageInterlace(im, interlace);
            Bytes complete;
            std::string completeErr;
            ASSERT_TRUE(memoryWriteAllocations(im, plain, &complete, &completeErr));
            const std::set<std::string> &messages = plain ? plainMessages : packedMessages;
            int nullResults = 0;
            int libpngRefusals = 0;
            zeltest::walkAllocationFailures([&](long, const auto &failed) {
                Bytes out;
                std::string err;
                const bool written = memoryWriteAllocations(im, plain, &out, &err) != 0;
                if (zeltest::isLibpngRefusal(err)) {
                    libpngRefusals++;
                } else if (!err.empty()) {
                    EXPECT_EQ(messages.count(err), 1u) << err;
                    (plain ? seenPlain : seenPacked).insert(err);
                }
                if (!written || out.empty()) {
                    // No context, a growth that failed, or a write that
                    // failed: nothing to hand out.
                    EXPECT_TRUE(failed());
                    nullResults++;
                } else {
                    // Whatever comes back is the whole stream.
                    EXPECT_TRUE(err.empty()) << err;
                    EXPECT_EQ(out, complete);
                }
            });
            EXPECT_GT(libpngRefusals, 0);
            EXPECT_GE(nullResults, 3); // context record, buffer record, first block
            zelImageDestroy(im);
        }
    EXPECT_EQ(seenPlain, plainMessages);
    // Rows written here need a row block, the filtered rows and their
    // compressed form.
    EXPECT_EQ(seenPacked, packedMessages);
}

} // namespace

namespace {

// ---- Slots that pixels still use -------------------------------------------

// Every pixel of the decoded PNG has the colour its slot holds in the image,
// and exactly the pixels of the transparent slot are transparent.
void expectSameColours(const Decoded &d, zelImagePtr im, int transparent) {
    ASSERT_TRUE(d.ok) << d.error;
    int wrong = 0;
    for (int y = 0; y < im->height; y++)
        for (int x = 0; x < im->width; x++) {
            const int slot = im->pixels[y][x];
            const int out = d.png.sample(static_cast<unsigned>(x), static_cast<unsigned>(y));
            ASSERT_LT(static_cast<size_t>(out), d.png.palette.size());
            const auto &e = d.png.palette[static_cast<size_t>(out)];
            const bool clear = static_cast<size_t>(out) < d.png.trnsAlpha.size() &&
                               d.png.trnsAlpha[static_cast<size_t>(out)] == 0;
            if (e[0] != (im->red[slot] & 0xff) || e[1] != (im->green[slot] & 0xff) ||
                e[2] != (im->blue[slot] & 0xff) || clear != (slot == transparent))
                wrong++;
        }
    EXPECT_EQ(wrong, 0);
}

// A slot given back while pixels still use it (or one never handed out that
// a pixel names) is written with the colour it holds, as if allocated: the
// file is whole at every depth, and free slots no pixel uses are dropped.
TEST(PngWrite, SlotsPixelsStillUseAreWritten) {
    struct Case {
        const char *name;
        int colors;                 // allocated, each used by some pixel
        std::vector<int> freed;     // given back, still used
        std::vector<int> unused;    // given back, no pixel left on them
        int stray;                  // a pixel set to this slot (-1: none)
        int transparent;
        int written, depth, transparentOut;
    };
    const Case cases[] = {
        {"1 bit", 2, {1}, {}, -1, -1, 2, 1, -1},
        {"2 bits", 4, {2}, {}, -1, -1, 4, 2, -1},
        {"4 bits", 16, {0, 9}, {}, -1, -1, 16, 4, -1},
        {"8 bits", 40, {7}, {}, -1, -1, 40, 8, -1},
        {"full palette", 256, {255}, {}, -1, -1, 256, 8, -1},
        {"past colorCount", 3, {}, {}, 5, -1, 4, 2, -1},
        {"past colorCount at 8 bits", 20, {}, {}, 200, -1, 21, 8, -1},
        {"no colour allocated", 0, {}, {}, -1, -1, 1, 1, -1},
        {"unused free slot still dropped", 12, {8}, {3}, -1, -1, 11, 4, -1},
        {"transparent on the freed slot", 10, {4}, {}, -1, 4, 10, 4, 0},
        {"transparent elsewhere", 6, {2}, {}, -1, 5, 6, 4, 0},
        {"transparent on a dropped slot", 6, {2}, {3}, -1, 3, 5, 4, -1},
        {"transparent past colorCount, used", 3, {}, {}, 7, 7, 4, 2, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        for (int interlace : {0, 1}) {
            zelImagePtr im = imageWithColors(21, 9, c.colors);
            for (int slot : c.unused) {
                for (int y = 0; y < im->height; y++)
                    for (int x = 0; x < im->width; x++)
                        if (im->pixels[y][x] == slot)
                            im->pixels[y][x] = static_cast<unsigned char>(slot + 1);
                zelImageColorDeallocate(im, slot);
            }
            for (int slot : c.freed)
                zelImageColorDeallocate(im, slot);
            if (c.stray >= 0) {
                im->pixels[4][6] = static_cast<unsigned char>(c.stray);
                im->red[c.stray] = 12;
                im->green[c.stray] = 34;
                im->blue[c.stray] = 56;
            }
            zelImageColorTransparent(im, c.transparent);
            zelImageInterlace(im, interlace);
            const Bytes png = pngOf(im);
            const Decoded d = pngutil::decodePng(png);
            ASSERT_TRUE(d.ok) << d.error;
            EXPECT_EQ(d.png.palette.size(), static_cast<size_t>(c.written));
            EXPECT_EQ(d.png.bitDepth, c.depth);
            const int transparent = c.transparentOut >= 0 ? c.transparent : -1;
            EXPECT_EQ(d.png.trnsAlpha,
                      c.transparentOut >= 0 ? std::vector<std::uint8_t>{0}
                                            : std::vector<std::uint8_t>{});
            expectSameColours(d, im, transparent);
            // And the library's reader sees the same colours.
            zelImagePtr back = nullptr;
            {
                void *block = zelMalloc(png.size());
                std::memcpy(block, png.data(), png.size());
                zelIOCtx *in = zelNewDynamicCtx(static_cast<int>(png.size()), block);
                back = zelImageCreateFromPngCtx(in);
                in->freeCtx(in);
            }
            ASSERT_NE(back, nullptr);
            int wrong = 0;
            for (int y = 0; y < im->height; y++)
                for (int x = 0; x < im->width; x++) {
                    const int p = im->pixels[y][x];
                    const int q = back->pixels[y][x];
                    if (back->red[q] != (im->red[p] & 0xff) || back->green[q] != (im->green[p] & 0xff) ||
                        back->blue[q] != (im->blue[p] & 0xff) ||
                        (q == back->transparent) != (p == transparent))
                        wrong++;
                }
            EXPECT_EQ(wrong, 0);
            zelImageDestroy(back);
            zelImageDestroy(im);
        }
    }
}

// ---- Compression level and result ----------------------------------------------

// Rows of runs and a little noise, so that the levels give different sizes.
zelImagePtr levelImage() {
    zelImagePtr im = imageWithColors(120, 80, 9);
    for (int y = 0; y < im->height; y++)
        for (int x = 0; x < im->width; x++)
            im->pixels[y][x] = static_cast<unsigned char>(
                (x / 13 + y / 7) % 9 == 0 ? (x * 2654435761u >> 13) % 9 : (x / 13 + y / 7) % 9);
    return im;
}

Bytes pngOfLevel(zelImagePtr im, int level) {
    int size = -1;
    void *data = zelImagePngPtrEx(im, &size, level);
    return takeBlock(data, size);
}

TEST(PngWriteLevel, EveryLevelGivesTheSameImage) {
    for (int interlace : {0, 1}) {
        zelImagePtr im = levelImage();
        zelImageColorTransparent(im, 3);
        zelImageInterlace(im, interlace);
        const Bytes plain = pngOf(im);
        EXPECT_EQ(pngOfLevel(im, -1), plain);
        std::vector<size_t> sizes;
        for (int level = 0; level <= 12; level++) {
            SCOPED_TRACE(level);
            const Bytes png = pngOfLevel(im, level);
            const Decoded d = pngutil::decodePng(png);
            expectSameColours(d, im, 3);
            sizes.push_back(png.size());
            // Through a context and a file, the same bytes.
            zelIOCtx *ctx = zelNewDynamicCtx(16, nullptr);
            EXPECT_EQ(zelImagePngCtxEx(im, ctx, level), 0);
            int size = 0;
            auto *data = static_cast<unsigned char *>(zelDPExtractData(ctx, &size));
            EXPECT_EQ(Bytes(data, data + size), png);
            zelFree(data);
            ctx->freeCtx(ctx);
            FILE *f = std::tmpfile();
            ASSERT_NE(f, nullptr);
            EXPECT_EQ(zelImagePngEx(im, f, level), 0);
            EXPECT_EQ(std::ftell(f), static_cast<long>(png.size()));
            std::fclose(f);
        }
        // Level 0 stores; every other level compresses these rows, the
        // slowest the most.
        for (int level = 1; level <= 12; level++)
            EXPECT_LT(sizes[static_cast<size_t>(level)], sizes[0]) << level;
        EXPECT_LE(sizes[9], sizes[1]);
        EXPECT_LE(sizes[12], sizes[9]);
        zelImageDestroy(im);
    }
}

int refusingPutBuf(zelIOCtx *, const void *, int) { return -1; }

TEST(PngWriteLevel, FailuresAreReported) {
    zelImagePtr im = levelImage();
    // Levels outside -1..12 write nothing at all.
    for (int level : {-2, 13, 100, INT_MIN, INT_MAX}) {
        SCOPED_TRACE(level);
        testing::internal::CaptureStderr();
        int size = -1;
        EXPECT_EQ(zelImagePngPtrEx(im, &size, level), nullptr);
        EXPECT_EQ(size, 0);
        zelIOCtx *ctx = zelNewDynamicCtx(16, nullptr);
        EXPECT_EQ(zelImagePngCtxEx(im, ctx, level), -1);
        EXPECT_EQ(zelTell(ctx), 0);
        ctx->freeCtx(ctx);
        FILE *f = std::tmpfile();
        EXPECT_EQ(zelImagePngEx(im, f, level), -1);
        EXPECT_EQ(std::ftell(f), 0);
        std::fclose(f);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    }
    // libpng refusing the image.
    im->width = 0;
    testing::internal::CaptureStderr();
    zelIOCtx *ctx = zelNewDynamicCtx(16, nullptr);
    EXPECT_EQ(zelImagePngCtxEx(im, ctx, 6), -1);
    ctx->freeCtx(ctx);
    FILE *f = std::tmpfile();
    EXPECT_EQ(zelImagePngEx(im, f, -1), -1);
    std::fclose(f);
    int size = -1;
    EXPECT_EQ(zelImagePngPtrEx(im, &size, 1), nullptr);
    EXPECT_EQ(size, 0);
    expectFatalThenSetjmp(testing::internal::GetCapturedStderr());
    im->width = 120;
    // A context or file that does not take the bytes.
    zelIOCtx refusing{};
    refusing.putBuf = refusingPutBuf;
    EXPECT_EQ(zelImagePngCtxEx(im, &refusing, -1), -1);
    const std::string path = std::string(ZEL_TEST_BINARY_DIR) + "/png_level_readonly.png";
    FILE *made = std::fopen(path.c_str(), "wb");
    ASSERT_NE(made, nullptr);
    std::fclose(made);
    FILE *readOnly = std::fopen(path.c_str(), "rb");
    ASSERT_NE(readOnly, nullptr);
    EXPECT_EQ(zelImagePngEx(im, readOnly, -1), -1);
    std::fclose(readOnly);
    std::remove(path.c_str());
    zelImageDestroy(im);
}

// A null file, context or image: null or -1 and nothing else, no message.
TEST(PngWrite, NullArgumentsGiveNothing) {
    zelImagePtr im = imageWithColors(5, 5, 3);
    testing::internal::CaptureStderr();
    zelImagePng(im, nullptr);
    zelImagePngCtx(im, nullptr);
    EXPECT_EQ(zelImagePngEx(im, nullptr, -1), -1);
    EXPECT_EQ(zelImagePngCtxEx(im, nullptr, 6), -1);
    EXPECT_EQ(zelImageCreateFromPng(nullptr), nullptr);
    EXPECT_EQ(zelImageCreateFromPngCtx(nullptr), nullptr);
    EXPECT_EQ(zelImageCreateFromXbm(nullptr), nullptr);
    int size = -1;
    EXPECT_EQ(zelImagePngPtr(nullptr, &size), nullptr);
    EXPECT_EQ(size, 0);
    size = -1;
    EXPECT_EQ(zelImagePngPtrEx(nullptr, &size, -1), nullptr);
    EXPECT_EQ(size, 0);
    EXPECT_EQ(zelImagePngPtr(im, nullptr), nullptr);
    EXPECT_EQ(zelImagePngPtrEx(im, nullptr, 9), nullptr);
    zelIOCtx *ctx = zelNewDynamicCtx(16, nullptr);
    zelImagePngCtx(nullptr, ctx);
    EXPECT_EQ(zelImagePngCtxEx(nullptr, ctx, -1), -1);
    EXPECT_EQ(zelTell(ctx), 0);
    ctx->freeCtx(ctx);
    FILE *f = std::tmpfile();
    zelImagePng(nullptr, f);
    EXPECT_EQ(zelImagePngEx(nullptr, f, -1), -1);
    EXPECT_EQ(std::ftell(f), 0);
    std::fclose(f);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    zelImageDestroy(im);
}

} // namespace
