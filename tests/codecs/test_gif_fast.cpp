// The GIF readers, decoding with zel's LZW decoder (the first-frame reader's
// block path decoding a frame stored row after row and as wide as the screen
// straight into the image), against their reference paths, row by row
// through giflib's own line decoder: the same pixels, palette, free slots,
// transparency, interlace flag and messages for frames of every placement,
// indices beyond the table, damaged code streams, and every truncation and
// many flipped bytes; and zel's LZW encoder's streams read through giflib's
// decoder as the images written.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "gif_util.h"
#include "zel.h"
#include "codecs/gif_common.h"

namespace {

using gifutil::Bytes;
using gifutil::Color;

// Holds what one read shows its caller, so that two reads compare as single values. The defaults
// describe a refused read, where only the messages are left to compare.
struct Outcome {
    bool made = false;
    std::vector<unsigned char> pixels;
    std::vector<int> palette; // colorCount, then red, green, blue of every slot
    std::vector<int> slotFree;
    int transparent = 0;
    int interlace = 0;
    std::string messages;
};

// Messages take part in the comparison, so two reads that both fail still differ when they say
// different things or say them in a different order.
bool operator==(const Outcome &a, const Outcome &b) {
    return a.made == b.made && a.pixels == b.pixels && a.palette == b.palette &&
           a.slotFree == b.slotFree && a.transparent == b.transparent &&
           a.interlace == b.interlace && a.messages == b.messages;
}

// Appends instead of assigning, so several messages from one read run together in the order they
// came. The user pointer must name a std::string that lives until the handler is taken off again.
void collect(int, const char *text, void *user) { *static_cast<std::string *>(user) += text; }

// Runs one read on a private copy of the bytes and flattens the result. The plain flag picks the
// reference path; everything else is the same for both, so a difference can only come from the
// readers.
Outcome readWith(const Bytes &bytes, bool plain) {
    Outcome o;
    // The extra byte keeps the request above zero for an empty input, which the prefix loops do
    // pass.
    void *copy = zelMalloc(bytes.size() + 1);
    // An empty vector may have a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (!bytes.empty())
        std::memcpy(copy, bytes.data(), bytes.size());
    zelIOCtx *ctx = zelNewDynamicCtx(static_cast<int>(bytes.size()), copy);
    // The handler is on only during the read itself, and it comes off before o is returned, so it
    // never holds the address of a string that has moved.
    zelSetMessageHandler(collect, &o.messages);
    zelImagePtr im = plain ? zel::detail::gif::readGifPlain(ctx) : zelImageCreateFromGifCtx(ctx);
    zelSetMessageHandler(nullptr, nullptr);
    ctx->freeCtx(ctx);
    // A refusal still returns the collected messages, with made left false.
    if (im == nullptr)
        return o;
    o.made = true;
    // Each row is a pointer of its own, so the rows are appended one at a time to give a single
    // run of width times height indices.
    for (int y = 0; y < im->height; y++)
        o.pixels.insert(o.pixels.end(), im->pixels[y], im->pixels[y] + im->width);
    o.palette.push_back(im->colorCount);
    // Walks all zelPaletteSize slots and not just those below colorCount, so stray values left in
    // unused slots also count as a difference.
    for (int i = 0; i < zelPaletteSize; i++) {
        o.palette.insert(o.palette.end(), {im->red[i], im->green[i], im->blue[i]});
        o.slotFree.push_back(im->slotFree[i]);
    }
    o.transparent = im->transparent;
    o.interlace = im->interlace;
    zelImageDestroy(im);
    return o;
}

// Every frame of the frame reader, as colours, with the messages.
std::pair<std::vector<gifutil::Picture>, std::string> framesWith(const Bytes &bytes, bool plain) {
    // Compares colours and not palette indices, unlike readWith, so the slot numbering of the
    // frames plays no part here.
    std::string messages;
    zelSetMessageHandler(collect, &messages);
    std::vector<zelImagePtr> frames = gifutil::readFrames(bytes, nullptr, nullptr, plain);
    zelSetMessageHandler(nullptr, nullptr);
    std::vector<gifutil::Picture> pictures;
    // The pictures are taken before the images are destroyed below, and are all that outlives this
    // function.
    for (zelImagePtr im : frames)
        pictures.push_back(gifutil::pictureOf(im));
    gifutil::destroyAll(frames);
    return {pictures, messages};
}

// Reads the same bytes by both paths and expects equal outcomes, refusals included. It checks
// agreement only: a mistake shared by both paths passes here, so the tests also compare some
// results with known pixels. The checks don't stop the test, so a long sweep goes on after a
// mismatch.
void expectSame(const Bytes &bytes, const std::string &what, bool frames = false) {
    const Outcome fast = readWith(bytes, false);
    const Outcome plain = readWith(bytes, true);
    EXPECT_TRUE(fast == plain) << what << ": made " << fast.made << " / " << plain.made
                               << ", messages \"" << fast.messages << "\" / \""
                               << plain.messages << "\"";
    if (frames) {
        EXPECT_TRUE(framesWith(bytes, false) == framesWith(bytes, true)) << what << ", frames";
    }
}

// A linear congruential step on 32 bits, where unsigned overflow wraps by definition. The low
// eight bits repeat with short periods and are shifted away, leaving values below 2^24. The seed
// is advanced in place, so fixed seeds give the same data on every run.
std::uint32_t nextRandom(std::uint32_t &seed) {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
}

// The casts wrap each channel modulo 256: entry 1 is (53, 226, 10), and entry 9 has green 255 -
// 261 = -6, stored as 250. As 53 is odd, the reds of up to 256 entries all differ, so no two
// indices share a colour.
std::vector<Color> table(int colors) {
    std::vector<Color> t;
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
        // With limit 16 the upper half draws from 16 - 5 = 11 values, 0 to 10, and the lower half
        // from all 16. With limit 2 the third rounds to nothing and both halves draw alike.
        const auto top = static_cast<std::uint32_t>(y < height / 2 ? limit - limit / 3 : limit);
        for (int x = 0; x < width; x++) {
            const size_t at = static_cast<size_t>(y) * width + x;
            const std::uint32_t r = nextRandom(seed);
            // A remainder of 0 copies from above and 1 from the left; where there is no such
            // neighbour, in the first row or column, the pixel falls through to a fresh value.
            // Only that branch draws a second random number.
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

struct Placement {
    const char *name;
    int screenWidth, screenHeight;
    int left, top, width, height;
    bool interlace;
};

TEST(GifFast, BlockPathReadsAsTheRowPath) {
    // The first six frames are stored row after row, start at column 0 and are as wide as their
    // screen. Each of the other five breaks at least one of these conditions. Several frames reach
    // below or beyond the screen, so clipping is met in both groups.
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
    // Here valueLimit is the exclusive bound of the pixel values, and a transparent value of -1
    // means the frame gets no graphic control.
    struct Tables {
        const char *name;
        int colors, codeSize, transparent, valueLimit, background;
    };
    // With 4 colours and code size 3 the literals run from 0 to 7, so indices 4 to 7 have no table
    // entry. The background index can lie beyond the table too, as 9 does with 8 colours.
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
                // When the frame has its own table, the global one is cut to four entries, so for
                // the cases of 16, 8 and 2 colours the two tables differ in size.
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
                f.pixels = pixels(p.width, p.height, t.valueLimit, seed++);
                g.frames.push_back(f);
                const std::string what = std::string(p.name) + ", " + t.name +
                                         (local ? ", local table" : "");
                const Bytes bytes = gifutil::build(g);
                expectSame(bytes, what);
                // Every third length is tried, starting with the empty file. The full length was
                // compared just above.
                for (size_t n = 0; n < bytes.size(); n += 3)
                    expectSame(Bytes(bytes.begin(), bytes.begin() + static_cast<long>(n)),
                               what + ", prefix " + std::to_string(n));

                // A stream that codes more pixels than the frame, and one
                // that ends before its last pixel.
                gifutil::Gif longer = g;
                // Only the pixel list grows. The frame keeps its declared width and height, so the
                // seven extra pixels have no place in it.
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
    // What zel's coder writes (strings, clears, codes of every width), with
    // rows that bring new colours far down the image.
    struct Size {
        int width, height;
        std::vector<int> colors;
    };
    std::uint32_t seed = 11;
    for (const Size &size : {Size{61, 43, {2, 5, 16, 200}}, Size{300, 170, {16}}}) {
        const int width = size.width, height = size.height;
        for (int colors : size.colors) {
            zelImagePtr im = zelImageCreate(width, height);
            for (int i = 0; i < colors; i++)
                zelImageColorAllocate(im, i, 255 - i, (i * 3) & 255);
            // Slot 3 is given back to leave a gap in the palette, and the drawing loop below puts
            // 4 wherever the value is 3, so no pixel names the free slot.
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
            // Later steps divide up and index this buffer, so an empty result ends the test here.
            ASSERT_FALSE(bytes.empty());
            // giflib's decoder reads zel's stream as the image written.
            zelImagePtr back = gifutil::readGifPlain(bytes);
            ASSERT_NE(back, nullptr);
            // This ties the reference reader to the source image, which the agreement checks that
            // follow can't do by themselves.
            EXPECT_EQ(gifutil::pictureOf(back), gifutil::pictureOf(im));
            zelImageDestroy(back);
            zelImageDestroy(im);
            const std::string what = std::to_string(width) + " x " + std::to_string(height) +
                                     ", " + std::to_string(colors) + " colours";
            expectSame(bytes, what);
            // Keeps the work bounded for large files: at most 43 prefixes and 28 flips whatever
            // the size. A file of 900 bytes has step 4, so it's cut every 28 bytes and flipped
            // every 44.
            const size_t step = bytes.size() / 300 + 1;
            for (size_t n = 0; n < bytes.size(); n += 7 * step)
                expectSame(Bytes(bytes.begin(), bytes.begin() + static_cast<long>(n)),
                           what + ", prefix " + std::to_string(n));
            for (size_t n = 0; n < bytes.size(); n += 11 * step) {
                Bytes flipped = bytes;
                // The position picks the bit, so different bits get flipped along the file: byte
                // 11 has bit 3 changed.
                flipped[n] ^= static_cast<unsigned char>(1u << (n % 8));
                expectSame(flipped, what + ", flipped " + std::to_string(n));
            }
        }
    }
}

// Each image is written once and read by both paths, and both results are held against the source
// image and not just against each other.
TEST(GifFast, EncoderStreamsReadInGiflibAsWritten) {
    // Noise of every depth (whose strings fill the table again and again),
    // long runs, a single pixel, one long column, interlaced noise.
    struct Kind {
        const char *name;
        int width, height, colors;
        bool noise, interlace;
    };
    const Kind kinds[] = {
        {"1-bit noise", 97, 31, 2, true, false},   {"3-bit noise", 64, 64, 7, true, false},
        {"8-bit noise", 300, 200, 256, true, false}, {"runs", 500, 40, 12, false, false},
        {"one pixel", 1, 1, 1, true, false},       {"one column", 1, 3000, 5, true, false},
        {"interlaced", 45, 77, 40, true, true},
    };
    std::uint32_t seed = 3;
    for (const Kind &k : kinds) {
        SCOPED_TRACE(k.name);
        zelImagePtr im = zelImageCreate(k.width, k.height);
        for (int i = 0; i < k.colors; i++)
            zelImageColorAllocate(im, i, (i * 7) & 255, 255 - i);
        // Without noise the index changes every 37 columns and every 5 rows: at x = 74, y = 10 it
        // is (2 + 2) % 12 = 4. Equal pixels in long stretches make long strings, where noise makes
        // short ones.
        for (int y = 0; y < k.height; y++)
            for (int x = 0; x < k.width; x++)
                im->pixels[y][x] = static_cast<unsigned char>(
                    k.noise ? nextRandom(seed) % k.colors : (x / 37 + y / 5) % k.colors);
        zelImageInterlace(im, k.interlace ? 1 : 0);
        const Bytes bytes = gifutil::writeGif(im);
        zelImagePtr plain = gifutil::readGifPlain(bytes);
        zelImagePtr fast = gifutil::readGif(bytes);
        ASSERT_NE(plain, nullptr);
        ASSERT_NE(fast, nullptr);
        EXPECT_EQ(gifutil::pictureOf(plain), gifutil::pictureOf(im));
        EXPECT_EQ(gifutil::pictureOf(fast), gifutil::pictureOf(im));
        zelImageDestroy(plain);
        zelImageDestroy(fast);
        zelImageDestroy(im);
    }
    // The animation writer's frames, through both frame readers.
    for (gifutil::Scene scene : {gifutil::Scene::cursor, gifutil::Scene::transparent,
                                 gifutil::Scene::manyColours}) {
        SCOPED_TRACE(gifutil::sceneName(scene));
        std::vector<zelImagePtr> frames = gifutil::scene(scene);
        const Bytes bytes = gifutil::writeAnimation(frames, std::vector<int>(frames.size(), 5));
        const auto plain = framesWith(bytes, true);
        // Stops on a wrong frame count, because the loop below indexes both lists by the same
        // number.
        ASSERT_EQ(plain.first.size(), frames.size());
        for (size_t i = 0; i < frames.size(); i++)
            EXPECT_EQ(plain.first[i], gifutil::pictureOf(frames[i])) << "frame " << i;
        // The pair holds the messages as well as the pictures, so both must match.
        EXPECT_TRUE(framesWith(bytes, false) == plain);
        gifutil::destroyAll(frames);
    }
}

// The code lists are written out by hand, which allows sequences a proper encoder would not
// produce. Each one goes through both the first-frame reader and the frame reader.
TEST(GifFast, DamagedCodeStreamsReadAsInGiflib) {
    // A 4 x 2 frame of code size 2: literals 0..3, clear 4, end 5, strings
    // from 6. Where the pixels are given, both decoders must give them.
    struct Case {
        const char *name;
        std::vector<int> codes;
        std::vector<int> pixels; // empty: as giflib's decoder gives, or null
        int width = 4;
        int height = 2;
    };
    // In the first case, 1 and 1 give two pixels and define string 6 as 1 1. Code 6 gives two more
    // and defines 7. Code 8 is then the entry still being defined: the previous string 1 1 plus
    // its own first pixel, so three more. The final 2 makes eight pixels.
    std::vector<Case> cases = {
        {"strings, and the string being defined", {4, 1, 1, 6, 8, 2, 5}, {1, 1, 1, 1, 1, 1, 1, 2}},
        {"codes without a clear first", {3, 0, 6, 7, 0, 0, 5}, {3, 0, 3, 0, 0, 3, 0, 0}},
        {"a clear in the middle", {4, 2, 2, 6, 4, 3, 6, 3, 3, 5}, {2, 2, 2, 2, 3, 3, 3, 3}},
        {"a code beyond the table", {4, 1, 7, 0, 0, 0, 0, 0, 0, 5}, {}},
        {"a code beyond the table, its string used later", {4, 1, 7, 3, 8, 7, 6, 9, 5}, {}},
        {"a string code first", {4, 6, 1, 1, 1, 1, 1, 1, 1, 5}, {}},
        {"the string being defined right after a clear", {4, 1, 4, 6, 1, 1, 1, 1, 1, 5}, {}},
        {"an end code too soon", {4, 1, 2, 5}, {}},
        {"the data ends too soon", {4, 1, 2, 3}, {}},
        {"only a clear", {4}, {}},
        {"the end code of a clear stream", {4, 5}, {}},
    };
    // A table filled by literals and never cleared (each entry two pixels),
    // then its last entries.
    Case full{"a full table and no clear", {4}, {}, 4097, 1};
    // The first literal defines nothing and each later one adds an entry, so 4091 literals fill
    // entries 6 to 4095 exactly. With the three strings of two pixels below, that makes the
    // frame's 4097 pixels.
    for (int i = 0; i < 4091; i++)
        full.codes.push_back(i * 5 / 3 % 4);
    full.codes.insert(full.codes.end(), {4095, 4000, 4095, 5});
    for (int i = 0; i < 4091; i++)
        full.pixels.push_back(i * 5 / 3 % 4);
    // Entry e holds literals e - 6 and e - 5, since entry 6 is made of literals 0 and 1. Entry
    // 4095 is therefore literals 4089 and 4090, the last two.
    for (int e : {4095, 4000, 4095})
        for (int k = e - 6; k < e - 4; k++)
            full.pixels.push_back(k * 5 / 3 % 4);
    cases.push_back(full);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Four table entries cover all four literals, so the indices come back unchanged and can
        // be compared with the expected pixels directly.
        gifutil::Gif g{c.width, c.height, table(4), 0, 0, -1, {}};
        gifutil::Frame f;
        f.width = c.width;
        f.height = c.height;
        f.codes = c.codes;
        g.frames.push_back(f);
        const Bytes bytes = gifutil::build(g);
        expectSame(bytes, c.name, true);
        // Agreement of the two paths was checked just above, so holding one result to the
        // written-out pixels settles both.
        if (!c.pixels.empty()) {
            zelImagePtr im = gifutil::readGif(bytes);
            ASSERT_NE(im, nullptr);
            std::vector<int> got;
            for (int y = 0; y < c.height; y++)
                for (int x = 0; x < c.width; x++)
                    got.push_back(im->pixels[y][x]);
            EXPECT_EQ(got, c.pixels);
            zelImageDestroy(im);
        }
    }
}

TEST(GifFast, ScrambledCodeStreamsReadAsInGiflib) {
    // Bytes of zel's code streams replaced at random, a few at a time, so
    // that codes beyond the table, early ends and broken chains all arise;
    // both frame readers too, over an animation.
    std::uint32_t seed = 5;
    // The left half is noise over 200 values and the right half over only 3, so one stream holds
    // both short strings and longer, often repeated ones.
    zelImagePtr noise = zelImageCreate(120, 50);
    for (int i = 0; i < 200; i++)
        zelImageColorAllocate(noise, i, i, 255 - i);
    for (int y = 0; y < 50; y++)
        for (int x = 0; x < 120; x++)
            noise->pixels[y][x] = static_cast<unsigned char>(nextRandom(seed) % (x < 60 ? 200 : 3));
    const Bytes still = gifutil::writeGif(noise);
    zelImageDestroy(noise);
    std::vector<zelImagePtr> frames = gifutil::scene(gifutil::Scene::newColours);
    const Bytes animation = gifutil::writeAnimation(frames, std::vector<int>(frames.size(), 2));
    gifutil::destroyAll(frames);
    for (const Bytes *whole : {&still, &animation}) {
        for (int round = 0; round < 600; round++) {
            Bytes scrambled = *whole;
            // Between one and four replacements. Two may hit the same byte, or a new value may
            // equal the old, so a round can change less than it draws.
            const int changes = 1 + static_cast<int>(nextRandom(seed) % 4);
            // Past the header and global table, where the code streams lie.
            const size_t from = whole->size() / 4;
            // The highest index reached is size - 2, so the last byte stays as it was: for 1000
            // bytes the range is 250 to 998. The value on the right is drawn from the seed before
            // the position on the left, an order C++17 fixes for assignment.
            for (int i = 0; i < changes; i++)
                scrambled[from + nextRandom(seed) % (whole->size() - from - 1)] =
                    static_cast<unsigned char>(nextRandom(seed));
            // The frame reader is compared only on the animation; the still image goes through the
            // first-frame reader alone.
            expectSame(scrambled, "round " + std::to_string(round), whole == &animation);
        }
    }
}

} // namespace
