// The GIF reader's block path (a frame stored row after row and as wide as
// the screen, decoded in one call straight into the image) against its
// row-by-row path: the same pixels, palette, free slots, transparency,
// interlace flag and messages for frames of every placement, indices beyond
// the table, damaged streams, and every truncation and many flipped bytes.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "gif_util.h"
#include "zel.h"
#include "codecs/gif_common.h"

namespace {

using gifutil::Bytes;
using gifutil::Color;

// Holds what a read leaves behind, copied out so that the image can be destroyed before two reads
// are compared. When no image is made the other fields keep their defaults, but messages are still
// kept, so two failed reads are equal only if they reported the same text.
struct Outcome {
    bool made = false;
    std::vector<unsigned char> pixels;
    std::vector<int> palette; // colorCount, then red, green, blue of every slot
    std::vector<int> slotFree;
    int transparent = 0;
    int interlace = 0;
    std::string messages;
};

bool operator==(const Outcome &a, const Outcome &b) {
    return a.made == b.made && a.pixels == b.pixels && a.palette == b.palette &&
           a.slotFree == b.slotFree && a.transparent == b.transparent &&
           a.interlace == b.interlace && a.messages == b.messages;
}

// Appends the texts without a separator; the number passed first is dropped, so it plays no part
// in the comparison.
void collect(int, const char *text, void *user) { *static_cast<std::string *>(user) += text; }

Outcome readWith(const Bytes &bytes, bool plain) {
    Outcome o;
    // The extra byte keeps the request above zero for an empty input, which the prefix loops do
    // pass. The copy is skipped in that case because data() of an empty vector may be null.
    void *copy = zelMalloc(bytes.size() + 1);
    if (!bytes.empty())
        std::memcpy(copy, bytes.data(), bytes.size());
    zelIOCtx *ctx = zelNewDynamicCtx(static_cast<int>(bytes.size()), copy);
    zelSetMessageHandler(collect, &o.messages);
    // Both paths get the same kind of context over the same bytes, so a difference in the outcome
    // can only come from the reader chosen here.
    zelImagePtr im = plain ? zel::detail::gif::readGifPlain(ctx) : zelImageCreateFromGifCtx(ctx);
    // The handler holds a pointer to the local o, so it has to be cleared before o leaves this
    // function; a later message would otherwise be written through a dangling pointer.
    zelSetMessageHandler(nullptr, nullptr);
    ctx->freeCtx(ctx);
    if (im == nullptr)
        return o;
    o.made = true;
    for (int y = 0; y < im->height; y++)
        o.pixels.insert(o.pixels.end(), im->pixels[y], im->pixels[y] + im->width);
    o.palette.push_back(im->colorCount);
    // Goes through the whole palette, not just the first colorCount slots, so values that one path
    // leaves in unused slots count as a difference too.
    for (int i = 0; i < zelPaletteSize; i++) {
        o.palette.insert(o.palette.end(), {im->red[i], im->green[i], im->blue[i]});
        o.slotFree.push_back(im->slotFree[i]);
    }
    o.transparent = im->transparent;
    o.interlace = im->interlace;
    zelImageDestroy(im);
    return o;
}

void expectSame(const Bytes &bytes, const std::string &what) {
    const Outcome fast = readWith(bytes, false);
    const Outcome plain = readWith(bytes, true);
    // A non-fatal check, so one bad input does not end the loops of the callers. The text shows
    // only made and messages: if those agree, the difference lies in the pixels, the palette, the
    // free slots or the two flags.
    EXPECT_TRUE(fast == plain) << what << ": made " << fast.made << " / " << plain.made
                               << ", messages \"" << fast.messages << "\" / \""
                               << plain.messages << "\"";
}

std::uint32_t nextRandom(std::uint32_t &seed) {
    // A linear congruential step modulo 2^32. The lowest bits of such a generator repeat after
    // short periods, so eight are dropped and 24 are returned. From seed 7 the new seed is
    // 1025555898 and the result 4006077.
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
}

std::vector<Color> table(int colors) {
    std::vector<Color> t;
    // The casts wrap modulo 256: entry 5 is (265 - 256, 255 - 145, 38) = (9, 110, 38). As 53 is
    // odd, no two of up to 256 entries share a red value, so a wrong index shows up as a wrong
    // colour.
    for (int i = 0; i < colors; i++)
        t.push_back({static_cast<std::uint8_t>(i * 53), static_cast<std::uint8_t>(255 - i * 29),
                     static_cast<std::uint8_t>(i * 7 + 3)});
    return t;
}

// Pixels in runs, with rows repeating the one above, values below limit;
// the values of the last third appear only further down.
std::vector<std::uint8_t> pixels(int width, int height, int limit, std::uint32_t seed) {
    std::vector<std::uint8_t> p(static_cast<size_t>(width) * height);
    for (int y = 0; y < height; y++) {
        // With limit 16 the upper half draws from 0 to 10 and the lower half from 0 to 15. A
        // reader that settles which slots are in use from the first rows would miss 11 to 15. A
        // single row counts as lower half, since height / 2 is 0.
        const auto top = static_cast<std::uint32_t>(y < height / 2 ? limit - limit / 3 : limit);
        for (int x = 0; x < width; x++) {
            const size_t at = static_cast<size_t>(y) * width + x;
            const std::uint32_t r = nextRandom(seed);
            // Where there is no pixel above or to the left, the choice falls through to a fresh
            // value, which takes a second number from the generator.
            if (y > 0 && r % 3 == 0)
                p[at] = p[at - width];
            else if (x > 0 && r % 3 == 1)
                p[at] = p[at - 1];
            else
                p[at] = static_cast<std::uint8_t>(nextRandom(seed) % top);
        }
    }
    return p;
}

// The screen and the frame's rectangle on it, which may reach past the screen or lie below it. The
// block path is meant for frames at left 0, as wide as the screen and not interlaced; the other
// placements must agree as well.
struct Placement {
    const char *name;
    int screenWidth, screenHeight;
    int left, top, width, height;
    bool interlace;
};

TEST(GifFast, BlockPathReadsAsTheRowPath) {
    const std::vector<Placement> placements = {
        {"whole screen", 37, 21, 0, 0, 37, 21, false},
        {"one column", 1, 9, 0, 0, 1, 9, false},
        {"one row", 40, 1, 0, 0, 40, 1, false},
        {"lower rows", 19, 12, 0, 5, 19, 4, false},
        {"taller than the screen", 17, 8, 0, 3, 17, 11, false},
        {"below the screen", 17, 8, 0, 9, 17, 3, false},
        {"wider than the screen", 16, 8, 0, 0, 20, 8, false},
        {"narrower", 16, 8, 2, 1, 9, 5, false},
        {"past the right edge", 16, 8, 10, 2, 9, 5, false},
        {"interlaced", 23, 19, 0, 0, 23, 19, true},
        {"interlaced and clipped", 23, 9, 0, 2, 23, 13, true},
    };
    // A valueLimit above colors yields indices without a table entry: 4 colours with limit 8 give
    // 4 to 7, which need codes of 3 bits. A background may lie beyond the table too, as 9 does
    // with 8 colours.
    struct Tables {
        const char *name;
        int colors, codeSize, transparent, valueLimit, background;
    };
    const std::vector<Tables> tables = {
        {"every value in the table", 16, 0, -1, 16, 3},
        {"some unused", 16, 0, -1, 11, 15},
        {"beyond the table", 4, 3, -1, 8, 1},
        {"transparent beyond the table", 4, 3, 6, 8, 0},
        {"transparent in the table", 8, 0, 2, 8, 9},
        {"wide codes", 2, 8, 200, 256, 0},
    };
    std::uint32_t seed = 7;
    for (const Placement &p : placements) {
        for (const Tables &t : tables) {
            for (bool local : {false, true}) {
                gifutil::Gif g;
                g.width = p.screenWidth;
                g.height = p.screenHeight;
                // With a local table the global one shrinks to 4 entries, so a background such as
                // 15 then lies outside it while the frame's own indices still fit the local table.
                g.global = table(local ? 4 : t.colors);
                g.background = t.background;
                gifutil::Frame f;
                f.left = p.left;
                f.top = p.top;
                f.width = p.width;
                f.height = p.height;
                f.interlace = p.interlace;
                if (local)
                    f.local = table(t.colors);
                f.codeSize = t.codeSize;
                f.control = t.transparent >= 0;
                f.transparent = t.transparent;
                // pixels() takes the seed by value, so it is advanced here to give each
                // combination a different picture.
                f.pixels = pixels(p.width, p.height, t.valueLimit, seed++);
                g.frames.push_back(f);
                const std::string what = std::string(p.name) + ", " + t.name +
                                         (local ? ", local table" : "");
                const Bytes bytes = gifutil::build(g);
                expectSame(bytes, what);
                // Starts with the empty input and stops short of the whole stream, which was
                // compared just above.
                for (size_t n = 0; n < bytes.size(); n += 3)
                    expectSame(Bytes(bytes.begin(), bytes.begin() + static_cast<long>(n)),
                               what + ", prefix " + std::to_string(n));

                // A stream that codes more pixels than the frame, and one
                // that ends before its last pixel.
                gifutil::Gif longer = g;
                // The frame keeps its size and only the coded data grows, by seven pixels of index
                // 1, an entry that even the smallest table has.
                longer.frames[0].pixels.resize(f.pixels.size() + 7, 1);
                expectSame(gifutil::build(longer), what + ", long stream");
                gifutil::Gif shorter = g;
                shorter.frames[0].pixels.pop_back();
                expectSame(gifutil::build(shorter), what + ", short stream");
            }
        }
    }
}

TEST(GifFast, BlockPathReadsTheWritersFilesAsTheRowPath) {
    // What giflib's coder writes (strings, clears, codes of every width),
    // with rows that bring new colours far down the image; the widest image
    // is decoded in several bands of rows.
    struct Size {
        int width, height;
        std::vector<int> colors;
    };
    std::uint32_t seed = 11;
    for (const Size &size : {Size{61, 43, {2, 5, 16, 200}}, Size{300, 170, {16}}}) {
        const int width = size.width, height = size.height;
        for (int colors : size.colors) {
            zelImagePtr im = zelImageCreate(width, height);
            // Colours stay within range because colors is at most 200, so 255 - i does not go
            // below 55.
            for (int i = 0; i < colors; i++)
                zelImageColorAllocate(im, i, 255 - i, (i * 3) & 255);
            // Leaves a hole in the slots, so the written numbers differ from the image's own. It
            // needs more than 4 colours because pixels of value 3 are moved to slot 4 below.
            if (colors > 4)
                zelImageColorDeallocate(im, 3);
            const std::vector<std::uint8_t> values = pixels(width, height, colors, seed++);
            for (int y = 0; y < height; y++)
                for (int x = 0; x < width; x++) {
                    const int v = values[static_cast<size_t>(y) * width + x];
                    im->pixels[y][x] = static_cast<unsigned char>(colors > 4 && v == 3 ? 4 : v);
                }
            zelImageColorTransparent(im, colors > 2 ? 1 : -1);
            const Bytes bytes = gifutil::writeGif(im);
            zelImageDestroy(im);
            ASSERT_FALSE(bytes.empty());
            const std::string what = std::to_string(width) + " x " + std::to_string(height) +
                                     ", " + std::to_string(colors) + " colours";
            expectSame(bytes, what);
            // Bounds the work for large files: a file of 3000 bytes gets step 11, so prefixes lie
            // 77 bytes apart and flips 121. Whatever the size, that is at most 43 prefixes and 28
            // flips.
            const size_t step = bytes.size() / 300 + 1;
            for (size_t n = 0; n < bytes.size(); n += 7 * step)
                expectSame(Bytes(bytes.begin(), bytes.begin() + static_cast<long>(n)),
                           what + ", prefix " + std::to_string(n));
            for (size_t n = 0; n < bytes.size(); n += 11 * step) {
                Bytes flipped = bytes;
                // Flips one bit, chosen by the position: with step 1 the offsets 0, 11 and 22 flip
                // bits 0, 3 and 6, so both low and high bits of codes and header fields get hit.
                flipped[n] ^= static_cast<unsigned char>(1u << (n % 8));
                expectSame(flipped, what + ", flipped " + std::to_string(n));
            }
        }
    }
}

} // namespace
