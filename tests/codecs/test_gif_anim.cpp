// Animated GIF: what the writer stores (rectangles, tables, disposal, loop
// count) read back by giflib directly, the frames it shows read back by the
// frame reader, its failures; the frame reader's composing on streams built
// byte by byte.
#include <gtest/gtest.h>

#include <malloc.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "gif_util.h"
#include "zel.h"

namespace {

using gifutil::Bytes;
using gifutil::Color;
using gifutil::Picture;
using gifutil::Scene;

struct Box {
    int x0, y0, x1, y1;
    bool operator==(const Box &) const = default;
};

// Where two pictures differ, computed here pixel by pixel.
Box changedBox(const Picture &a, const Picture &b, int width) {
    Box box{width, 1 << 30, -1, -1};
    for (size_t p = 0; p < a.size(); p++)
        if (a[p] != b[p]) {
            const int x = static_cast<int>(p % width), y = static_cast<int>(p / width);
            box.x0 = std::min(box.x0, x);
            box.y0 = std::min(box.y0, y);
            box.x1 = std::max(box.x1, x + 1);
            box.y1 = std::max(box.y1, y + 1);
        }
    return box.x1 < 0 ? Box{0, 0, 1, 1} : box;
}

TEST(GifAnimation, FramesComeBackAndOnlyChangesAreStored) {
    for (Scene which : {Scene::cursor, Scene::newColours, Scene::transparent, Scene::interlaced,
                        Scene::manyColours}) {
        SCOPED_TRACE(gifutil::sceneName(which));
        std::vector<zelImagePtr> frames = gifutil::scene(which, 40, 26, 7);
        std::vector<int> delays;
        for (size_t i = 0; i < frames.size(); i++)
            delays.push_back(static_cast<int>(i * 7));
        const Bytes bytes = gifutil::writeAnimation(frames, delays, 3);
        ASSERT_FALSE(bytes.empty());

        std::vector<int> readDelays;
        std::vector<zelImagePtr> back = gifutil::readFrames(bytes, &readDelays);
        ASSERT_EQ(back.size(), frames.size());
        EXPECT_EQ(readDelays, delays);
        std::vector<Picture> pictures;
        for (size_t i = 0; i < frames.size(); i++) {
            pictures.push_back(gifutil::pictureOf(frames[i]));
            EXPECT_EQ(gifutil::pictureOf(back[i]), pictures[i]) << "frame " << i;
            EXPECT_EQ(back[i]->interlace, frames[i]->interlace);
        }

        const gifutil::Stored stored = gifutil::readStored(bytes);
        ASSERT_TRUE(stored.ok);
        EXPECT_EQ(stored.version, "GIF89a");
        EXPECT_EQ(stored.loops, 3);
        ASSERT_EQ(stored.frames.size(), frames.size());
        EXPECT_EQ((Box{stored.frames[0].left, stored.frames[0].top, stored.frames[0].width,
                       stored.frames[0].height}),
                  (Box{0, 0, 40, 26}));
        for (size_t i = 1; i < frames.size(); i++) {
            const gifutil::StoredFrame &f = stored.frames[i];
            const gifutil::StoredFrame &prior = stored.frames[i - 1];
            EXPECT_EQ(f.interlace, frames[i]->interlace != 0);
            // Frames left in place are stored as the box of what changed;
            // after a disposal to background the box also covers what was
            // cleared.
            if (prior.disposal != 2) {
                const Box box = changedBox(pictures[i - 1], pictures[i], 40);
                EXPECT_EQ((Box{f.left, f.top, f.left + f.width, f.top + f.height}), box)
                    << "frame " << i;
            }
        }
        // One global table while the colours fit it: the new colours of
        // later frames join it, 200 others do not.
        for (size_t i = 0; i < frames.size(); i++) {
            const bool ownColours = which == Scene::manyColours && i > 0;
            EXPECT_EQ(stored.frames[i].localColors > 0, ownColours) << "frame " << i;
        }
        if (which == Scene::transparent) {
            // The hole moves right: each frame before it is disposed of.
            EXPECT_EQ(stored.frames[0].disposal, 2);
            EXPECT_EQ(stored.frames[1].disposal, 2);
            EXPECT_EQ(stored.frames[4].disposal, 1);
        }
        gifutil::destroyAll(back);
        gifutil::destroyAll(frames);
    }
}

// The same picture with its palette in reverse slot order; with duplicate,
// one colour also has a second slot, used in every other column.
zelImagePtr reordered(zelImagePtr im, bool duplicate) {
    zelImagePtr out = zelImageCreate(im->width, im->height);
    int map[zelPaletteSize] = {};
    for (int j = im->colorCount - 1; j >= 0; j--)
        map[j] = zelImageColorAllocate(out, im->red[j], im->green[j], im->blue[j]);
    const int first = im->pixels[0][0];
    const int twin = duplicate ? zelImageColorAllocate(out, im->red[first], im->green[first],
                                                       im->blue[first])
                               : -1;
    for (int y = 0; y < im->height; y++)
        for (int x = 0; x < im->width; x++) {
            const int v = im->pixels[y][x];
            out->pixels[y][x] =
                static_cast<unsigned char>(twin >= 0 && v == first && x % 2 ? twin : map[v]);
        }
    zelImageColorTransparent(out, im->transparent >= 0 ? map[im->transparent] : -1);
    zelImageInterlace(out, im->interlace);
    return out;
}

// From the second frame on the writer looks up only the bytes that differ
// from the frame before, when the slots mean the same; frames whose slots
// differ take the plain way, and must give the same bytes.
TEST(GifAnimation, RowsKnownFromTheFrameBeforeGiveTheSameBytes) {
    for (Scene which : {Scene::cursor, Scene::newColours, Scene::transparent, Scene::interlaced,
                        Scene::manyColours}) {
        SCOPED_TRACE(gifutil::sceneName(which));
        std::vector<zelImagePtr> frames = gifutil::scene(which, 40, 26, 7);
        const std::vector<int> delays(frames.size(), 3);
        const Bytes fast = gifutil::writeAnimation(frames, delays);
        ASSERT_FALSE(fast.empty());
        for (bool duplicate : {false, true}) {
            std::vector<zelImagePtr> plain{frames[0]};
            for (size_t i = 1; i < frames.size(); i++)
                plain.push_back(reordered(frames[i], duplicate && i % 2 == 1));
            EXPECT_EQ(gifutil::writeAnimation(plain, delays), fast) << duplicate;
            for (size_t i = 1; i < plain.size(); i++)
                zelImageDestroy(plain[i]);
        }
        gifutil::destroyAll(frames);
    }
}

TEST(GifAnimation, SmallestFramesLoopsAndDelays) {
    zelImagePtr dot = zelImageCreate(1, 1);
    zelImageColorAllocate(dot, 9, 8, 7);
    zelImagePtr other = zelImageCreate(1, 1);
    zelImageColorAllocate(other, 1, 2, 3);
    struct Case {
        std::vector<zelImagePtr> frames;
        std::vector<int> delays, stored;
        int loops;
    };
    const Case cases[] = {
        {{dot}, {0}, {0}, -1},
        {{dot, dot, other, dot}, {-5, 70000, 3, 65535}, {0, 65535, 3, 65535}, 0},
        {{other, dot}, {1, 2}, {1, 2}, 65535},
    };
    for (const Case &c : cases) {
        const Bytes bytes = gifutil::writeAnimation(c.frames, c.delays, c.loops);
        const gifutil::Stored stored = gifutil::readStored(bytes);
        ASSERT_TRUE(stored.ok);
        EXPECT_EQ(stored.loops, c.loops);
        std::vector<int> delays;
        std::vector<zelImagePtr> back = gifutil::readFrames(bytes, &delays);
        ASSERT_EQ(back.size(), c.frames.size());
        EXPECT_EQ(delays, c.stored);
        for (size_t i = 0; i < back.size(); i++)
            EXPECT_EQ(gifutil::pictureOf(back[i]), gifutil::pictureOf(c.frames[i]));
        gifutil::destroyAll(back);
    }
    zelImageDestroy(dot);
    zelImageDestroy(other);
}

// A context that records what reaches it and refuses every write from a
// given byte on.
struct Recording {
    zelIOCtx ctx;
    Bytes bytes;
    long failFrom;
};

int recordPut(zelIOCtx *ctx, const void *buf, int size) {
    auto *r = reinterpret_cast<Recording *>(ctx);
    if (r->failFrom >= 0 && static_cast<long>(r->bytes.size()) + size > r->failFrom)
        return -1;
    r->bytes.insert(r->bytes.end(), static_cast<const unsigned char *>(buf),
                    static_cast<const unsigned char *>(buf) + size);
    return size;
}

struct Caught {
    std::vector<std::string> messages;
};

void catchMessage(int, const char *text, void *user) {
    static_cast<Caught *>(user)->messages.push_back(text);
}

Recording recording(long failFrom = -1) {
    Recording r{};
    r.ctx.putBuf = recordPut;
    r.failFrom = failFrom;
    return r;
}

TEST(GifAnimation, FailuresWriteNothingMore) {
    std::vector<zelImagePtr> frames = gifutil::scene(Scene::cursor, 20, 12, 3);
    zelImagePtr small = zelImageCreate(19, 12);
    zelImageColorAllocate(small, 0, 0, 0);
    Recording r = recording();
    EXPECT_EQ(zelGifWriterNew(nullptr, 4, 4, 0), nullptr);
    for (const auto &[w, h, loops] : {std::tuple{0, 4, 0}, std::tuple{4, -1, 0},
                                      std::tuple{65536, 4, 0}, std::tuple{4, 4, -2},
                                      std::tuple{4, 4, 65536}})
        EXPECT_EQ(zelGifWriterNew(&r.ctx, w, h, loops), nullptr);
    EXPECT_EQ(zelGifWriterAdd(nullptr, frames[0], 1), -1);
    EXPECT_EQ(zelGifWriterEnd(nullptr), -1);
    EXPECT_TRUE(r.bytes.empty());

    // No frame: nothing at all is written.
    zelGifWriter *w = zelGifWriterNew(&r.ctx, 20, 12, 0);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(zelGifWriterEnd(w), -1);
    EXPECT_TRUE(r.bytes.empty());

    for (zelImagePtr bad : {small, static_cast<zelImagePtr>(nullptr)}) {
        Recording out = recording();
        w = zelGifWriterNew(&out.ctx, 20, 12, 0);
        ASSERT_EQ(zelGifWriterAdd(w, frames[0], 5), 0);
        ASSERT_EQ(zelGifWriterAdd(w, frames[1], 5), 0);
        const size_t before = out.bytes.size();
        EXPECT_EQ(zelGifWriterAdd(w, bad, 5), -1);
        EXPECT_EQ(zelGifWriterAdd(w, frames[2], 5), -1);
        EXPECT_EQ(zelGifWriterEnd(w), -1);
        EXPECT_EQ(out.bytes.size(), before);
    }

    // A context that fails part way: the writer reports it, and the bytes
    // that arrived are a prefix of the whole GIF.
    Recording whole = recording();
    w = zelGifWriterNew(&whole.ctx, 20, 12, 0);
    for (zelImagePtr f : frames)
        ASSERT_EQ(zelGifWriterAdd(w, f, 5), 0);
    ASSERT_EQ(zelGifWriterEnd(w), 0);
    zelSetMessageHandler([](int, const char *, void *) {}, nullptr);
    for (long cut = 0; cut < static_cast<long>(whole.bytes.size()); cut += 7) {
        Recording part = recording(cut);
        w = zelGifWriterNew(&part.ctx, 20, 12, 0);
        bool failed = false;
        for (zelImagePtr f : frames)
            failed = zelGifWriterAdd(w, f, 5) != 0 || failed;
        failed = zelGifWriterEnd(w) != 0 || failed;
        EXPECT_TRUE(failed) << cut;
        ASSERT_LE(part.bytes.size(), whole.bytes.size());
        EXPECT_TRUE(std::equal(part.bytes.begin(), part.bytes.end(), whole.bytes.begin()));
    }
    zelSetMessageHandler(nullptr, nullptr);
    zelImageDestroy(small);
    gifutil::destroyAll(frames);
}

// A 16 x 16 frame of count distinct colours, pixel p drawn in slot p % count;
// slot clear, when given, is transparent.
zelImagePtr colours(int count, int tint, int clear = -1) {
    zelImagePtr im = zelImageCreate(16, 16);
    for (int i = 0; i < count; i++)
        zelImageColorAllocate(im, i, 255 - i, tint);
    for (int p = 0; p < 256; p++)
        im->pixels[p / 16][p % 16] = static_cast<unsigned char>(p % count);
    zelImageColorTransparent(im, clear);
    return im;
}

// Turning pixels transparent needs the frame before disposed of to a
// transparent index, and a frame drawing all 256 colours leaves none: that
// frame's successor is refused, with a message, and the writer stops.
TEST(GifAnimation, TransparencyAfterAFrameOf256ColoursIsRefused) {
    zelImagePtr full = colours(256, 0);
    zelImagePtr few = colours(4, 9);
    zelImagePtr clear = colours(1, 0, 0);
    zelImagePtr holed = colours(256, 0, 255);
    const std::vector<zelImagePtr> cases[] = {{full, clear}, {few, full, holed}};
    Caught caught;
    for (const std::vector<zelImagePtr> &frames : cases) {
        SCOPED_TRACE(frames.size());
        Recording out = recording();
        zelGifWriter *w = zelGifWriterNew(&out.ctx, 16, 16, 0);
        for (size_t i = 0; i + 1 < frames.size(); i++)
            ASSERT_EQ(zelGifWriterAdd(w, frames[i], 3), 0);
        const size_t before = out.bytes.size();
        zelSetMessageHandler(catchMessage, &caught);
        caught.messages.clear();
        EXPECT_EQ(zelGifWriterAdd(w, frames.back(), 3), -1);
        EXPECT_EQ(caught.messages, std::vector<std::string>{
                                       "zel-gif error: cannot turn pixels transparent after a "
                                       "frame of 256 colours\n"});
        EXPECT_EQ(zelGifWriterAdd(w, few, 3), -1);
        EXPECT_EQ(zelGifWriterEnd(w), -1);
        EXPECT_EQ(caught.messages.size(), 1u);
        zelSetMessageHandler([](int, const char *, void *) {}, nullptr);
        // Nothing of the refused frame nor of the one before it: what came
        // out (nothing, while the global table is not settled) are frames
        // before those two.
        EXPECT_EQ(out.bytes.size(), before);
        std::vector<zelImagePtr> back = gifutil::readFrames(out.bytes);
        ASSERT_LE(back.size(), frames.size() - 2);
        if (!back.empty()) {
            EXPECT_EQ(gifutil::pictureOf(back[0]), gifutil::pictureOf(few));
        }
        gifutil::destroyAll(back);
        zelSetMessageHandler(nullptr, nullptr);
    }
    for (zelImagePtr im : {full, few, clear, holed})
        zelImageDestroy(im);
}

// What giflib's own reading of an animation shows frame by frame: each
// frame laid over the screen (its transparent index leaves what is under
// it), then disposed of to transparent or to what was under it.
std::vector<Picture> giflibFrames(const Bytes &bytes) {
    constexpr int kDisposeBackground = 2, kDisposePrevious = 3;
    const gifutil::Stored s = gifutil::readStored(bytes);
    std::vector<Picture> shown;
    if (!s.ok)
        return shown;
    Picture screen(static_cast<size_t>(s.width) * s.height, gifutil::Rgba{0, 0, 0, 0});
    for (const gifutil::StoredFrame &f : s.frames) {
        const std::vector<Color> &table = f.localColors > 0 ? f.local : s.global;
        const Picture under = screen;
        for (int y = 0; y < f.height && f.top + y < s.height; y++)
            for (int x = 0; x < f.width && f.left + x < s.width; x++) {
                const int v = f.pixels[static_cast<size_t>(y) * f.width + x];
                if (v == f.transparent)
                    continue;
                const Color c = v < static_cast<int>(table.size()) ? table[v] : Color{};
                screen[static_cast<size_t>(f.top + y) * s.width + f.left + x] =
                    gifutil::Rgba{c[0], c[1], c[2], 255};
            }
        shown.push_back(screen);
        if (f.disposal == kDisposePrevious)
            screen = under;
        for (int y = f.top; f.disposal == kDisposeBackground && y < f.top + f.height; y++)
            for (int x = f.left; x < f.left + f.width; x++)
                if (x < s.width && y < s.height)
                    screen[static_cast<size_t>(y) * s.width + x] = gifutil::Rgba{0, 0, 0, 0};
    }
    return shown;
}

// RGBA frames are reduced by the writer, which keeps an entry free for the
// transparent index: after an opaque frame of far more than 256 colours, a
// frame with a transparent hole and an opaque one after it are written, and
// read back (by zel and by giflib) transparent where alpha was below one
// half, elsewhere close to the colours given.
TEST(GifAnimation, RgbaFramesOfManyColoursMayTurnTransparent) {
    constexpr int kWidth = 64, kHeight = 48;
    auto photo = [&](int shift, bool hole) {
        zelImagePtr im = zelImageCreateRGBA(kWidth, kHeight);
        zelImageSetBlending(im, zelBlendReplace);
        std::uint32_t seed = 7;
        for (int y = 0; y < kHeight; y++)
            for (int x = 0; x < kWidth; x++) {
                seed = seed * 1664525u + 1013904223u;
                const int noise = static_cast<int>(seed >> 28); // 0..15
                const int u = x + shift;
                const bool inHole = hole && x >= 20 && x < 40 && y >= 10 && y < 30;
                // Inside the hole: alpha 0 and 100 (transparent), 200 (kept).
                const int alpha = !inHole ? 255 : x < 27 ? 0 : x < 34 ? 100 : 200;
                zelImageSetPixel(im, x, y,
                                 static_cast<int>(zelRGBA(u * 3 + noise, y * 5 + noise,
                                                          (u * y) % 200 + noise, alpha)));
            }
        return im;
    };
    std::vector<zelImagePtr> frames = {photo(0, false), photo(0, true), photo(4, false)};
    zelImagePtr reduced = zelImageToPalette(frames[0], nullptr);
    ASSERT_EQ(reduced->colorCount, 256); // as a still, it takes every entry
    zelImageDestroy(reduced);

    const Bytes bytes = gifutil::writeAnimation(frames, {4, 4, 4});
    ASSERT_FALSE(bytes.empty());
    std::vector<zelImagePtr> back = gifutil::readFrames(bytes);
    const std::vector<Picture> viaGiflib = giflibFrames(bytes);
    ASSERT_EQ(back.size(), frames.size());
    ASSERT_EQ(viaGiflib.size(), frames.size());
    for (size_t i = 0; i < frames.size(); i++) {
        SCOPED_TRACE(i);
        const Picture shown = gifutil::pictureOf(back[i]);
        EXPECT_EQ(shown, viaGiflib[i]);
        long error = 0;
        int worst = 0;
        int opaque = 0;
        for (int y = 0; y < kHeight; y++)
            for (int x = 0; x < kWidth; x++) {
                const int c = zelImageGetPixel(frames[i], x, y);
                const gifutil::Rgba &p = shown[static_cast<size_t>(y) * kWidth + x];
                const bool clear = zelColorAlpha(c) < 128;
                ASSERT_EQ(p[3] == 0, clear) << x << "," << y;
                if (clear)
                    continue;
                opaque++;
                for (int k = 0; k < 3; k++) {
                    const int d = std::abs(p[k] - (c >> (16 - 8 * k) & 0xff));
                    error += d;
                    worst = std::max(worst, d);
                }
            }
        // 255 colours over a noisy gradient: about 7 apart on average; a
        // frame drawn with a wrong table would be far off.
        EXPECT_LT(static_cast<double>(error) / (3.0 * opaque), 9.0);
        EXPECT_LE(worst, 36);
    }
    gifutil::destroyAll(back);
    gifutil::destroyAll(frames);
}

// What lies next to that failure comes back exactly: 255 colours leave an
// entry to clear to, frames that turn nothing transparent need none after
// 256 colours (the frame reader then gives the screen's 256 colours all
// their own slots), and a frame that draws fewer than the 256 colours it
// shows can be cleared.
TEST(GifAnimation, FramesNextToAFullTableComeBack) {
    // Two pixels swapped with one left between them (drawn over with an
    // unused entry as transparent index), and two recoloured the same way
    // (a local table with a transparent index).
    zelImagePtr swapped = colours(256, 0);
    std::swap(swapped->pixels[0][0], swapped->pixels[0][2]);
    zelImagePtr recoloured = colours(256, 0);
    recoloured->red[0] = recoloured->green[2] = 77;
    zelImagePtr nearly = colours(256, 0);
    nearly->red[0] = 77;
    const std::vector<zelImagePtr> cases[] = {
        {colours(255, 0), colours(1, 0, 0)},
        {colours(255, 0), colours(255, 0, 250)},
        {colours(256, 0), swapped},
        {colours(256, 0), recoloured},
        {colours(256, 0), colours(256, 40), colours(256, 0)},
        // 256 colours on the screen, but the frame draws only one of them
        // (pixel 0): an entry is left to clear to.
        {nearly, colours(256, 0), colours(1, 0, 0)},
    };
    for (const std::vector<zelImagePtr> &frames : cases) {
        SCOPED_TRACE(&frames - cases);
        const Bytes bytes = gifutil::writeAnimation(frames, std::vector<int>(frames.size(), 2));
        ASSERT_FALSE(bytes.empty());
        std::vector<zelImagePtr> back = gifutil::readFrames(bytes);
        ASSERT_EQ(back.size(), frames.size());
        for (size_t i = 0; i < back.size(); i++)
            EXPECT_EQ(gifutil::pictureOf(back[i]), gifutil::pictureOf(frames[i])) << i;
        gifutil::destroyAll(back);
    }
    for (std::vector<zelImagePtr> frames : cases)
        gifutil::destroyAll(frames);
}

// Frames that each bring colours of their own: while they fit, they join
// the global table, so no frame needs a table of its own, and the file is
// held back until the table is settled; once it is full (here after 32
// frames of 8 new colours, 256 in all), frames that bring colours get local
// tables again, and the file streams.
TEST(GifAnimation, ColoursOfLaterFramesJoinTheGlobalTable) {
    std::vector<zelImagePtr> frames;
    for (int k = 0; k < 40; k++) {
        zelImagePtr im = zelImageCreate(24, 8);
        for (int i = 0; i < 8; i++)
            zelImageColorAllocate(im, k * 6, i * 30, 200 - k);
        for (int y = 0; y < 8; y++)
            for (int x = 0; x < 24; x++)
                im->pixels[y][x] = static_cast<unsigned char>((x + y + k) % 8);
        frames.push_back(im);
    }
    Recording out = recording();
    zelGifWriter *w = zelGifWriterNew(&out.ctx, 24, 8, 0);
    std::vector<size_t> written;
    for (zelImagePtr f : frames) {
        ASSERT_EQ(zelGifWriterAdd(w, f, 4), 0);
        written.push_back(out.bytes.size());
    }
    ASSERT_EQ(zelGifWriterEnd(w), 0);
    // Held until the 33rd frame is added, which writes the 32nd and fills
    // the table.
    EXPECT_EQ(written[31], 0u);
    EXPECT_GT(written[32], 0u);
    EXPECT_GT(written[39], written[32]);

    const gifutil::Stored stored = gifutil::readStored(out.bytes);
    ASSERT_TRUE(stored.ok);
    EXPECT_EQ(stored.globalColors, 256);
    ASSERT_EQ(stored.frames.size(), frames.size());
    for (size_t i = 0; i < frames.size(); i++)
        EXPECT_EQ(stored.frames[i].localColors > 0, i >= 32) << "frame " << i;
    std::vector<zelImagePtr> back = gifutil::readFrames(out.bytes);
    ASSERT_EQ(back.size(), frames.size());
    for (size_t i = 0; i < frames.size(); i++)
        EXPECT_EQ(gifutil::pictureOf(back[i]), gifutil::pictureOf(frames[i])) << "frame " << i;
    gifutil::destroyAll(back);
    gifutil::destroyAll(frames);
}

// ---- The frame reader on streams built byte by byte -------------------------

const std::vector<Color> kFour = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {250, 250, 250}};
constexpr gifutil::Rgba kRed{255, 0, 0, 255}, kGreen{0, 255, 0, 255}, kBlue{0, 0, 255, 255},
    kWhite{250, 250, 250, 255}, kClear{0, 0, 0, 0};

gifutil::Frame frame(int left, int top, int width, int height, std::vector<std::uint8_t> pixels,
                     int disposal = 0, int transparent = -1) {
    gifutil::Frame f;
    f.left = left;
    f.top = top;
    f.width = width;
    f.height = height;
    f.pixels = std::move(pixels);
    f.control = true;
    f.disposal = disposal;
    f.transparent = transparent;
    f.delay = 4;
    return f;
}

// Two frames of 256 colours each, the second over the right half of a 32 x
// 16 screen, which then shows 384 colours.
gifutil::Gif manyColours() {
    gifutil::Gif g;
    g.width = 32;
    g.height = 16;
    gifutil::Frame a = frame(0, 0, 32, 16, {});
    gifutil::Frame b = frame(16, 0, 16, 16, {});
    for (int i = 0; i < zelPaletteSize; i++) {
        a.local.push_back(Color{static_cast<std::uint8_t>(i), 0, 100});
        b.local.push_back(Color{0, static_cast<std::uint8_t>(i), 200});
    }
    for (int p = 0; p < 32 * 16; p++)
        a.pixels.push_back(static_cast<std::uint8_t>(p % 256));
    for (int p = 0; p < 16 * 16; p++)
        b.pixels.push_back(static_cast<std::uint8_t>(p));
    g.frames = {a, b};
    return g;
}

TEST(GifAnimation, ReaderComposesAsDecodersShow) {
    struct Case {
        const char *name;
        std::vector<gifutil::Frame> frames;
        std::vector<Picture> shown;
    };
    const Case cases[] = {
        {"transparent pixels keep what lies below",
         {frame(0, 0, 3, 1, {0, 1, 2}), frame(0, 0, 3, 1, {3, 1, 3}, 1, 1)},
         {{kRed, kGreen, kBlue}, {kWhite, kGreen, kWhite}}},
        {"disposal to background: transparent when the frame had a transparent index",
         {frame(0, 0, 3, 1, {0, 1, 2}, 1), frame(1, 0, 2, 1, {3, 0}, 2, 0),
          frame(0, 0, 1, 1, {1})},
         {{kRed, kGreen, kBlue}, {kRed, kWhite, kBlue}, {kGreen, kClear, kClear}}},
        {"disposal to background: the background colour otherwise",
         {frame(0, 0, 3, 1, {0, 0, 0}, 2), frame(2, 0, 1, 1, {1})},
         {{kRed, kRed, kRed}, {kBlue, kBlue, kGreen}}},
        {"disposal to previous",
         {frame(0, 0, 3, 1, {0, 0, 0}, 1), frame(1, 0, 1, 1, {1}, 3), frame(2, 0, 1, 1, {3})},
         {{kRed, kRed, kRed}, {kRed, kGreen, kRed}, {kRed, kRed, kWhite}}},
        // Frames to be restored or cleared that lie off the screen (right
        // of it, below it, both, or at its very edge) leave nothing to
        // restore: the screen stays as the frame before left it.
        {"restored frames off the screen",
         {frame(0, 0, 3, 1, {0, 0, 0}, 1), frame(1, 0, 1, 1, {1}, 3), frame(5, 0, 2, 1, {3, 3}, 3),
          frame(0, 0, 1, 1, {1}, 3), frame(1, 4, 1, 1, {3}, 3), frame(9, 9, 1, 1, {3}, 3),
          frame(3, 0, 1, 1, {3}, 3), frame(2, 0, 1, 1, {2})},
         {{kRed, kRed, kRed},
          {kRed, kGreen, kRed},
          {kRed, kRed, kRed},
          {kGreen, kRed, kRed},
          {kRed, kRed, kRed},
          {kRed, kRed, kRed},
          {kRed, kRed, kRed},
          {kRed, kRed, kBlue}}},
        {"a restored first frame off the screen, then one cleared off it",
         {frame(4, 0, 1, 1, {1}, 3), frame(0, 0, 1, 1, {1}, 1), frame(7, 0, 1, 1, {0}, 2, 0),
          frame(1, 0, 1, 1, {0})},
         {{kBlue, kBlue, kBlue}, {kGreen, kBlue, kBlue}, {kGreen, kBlue, kBlue},
          {kGreen, kRed, kBlue}}},
        {"a first frame smaller than the screen, and one past it",
         {frame(1, 0, 1, 1, {0}), frame(2, 0, 5, 1, {3, 3, 3, 3, 3})},
         {{kBlue, kRed, kBlue}, {kBlue, kRed, kWhite}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        gifutil::Gif g;
        g.width = 3;
        g.height = 1;
        g.global = kFour;
        g.background = 2;
        g.frames = c.frames;
        std::vector<int> delays;
        std::vector<zelImagePtr> back = gifutil::readFrames(gifutil::build(g), &delays);
        ASSERT_EQ(back.size(), c.shown.size());
        for (size_t i = 0; i < back.size(); i++) {
            EXPECT_EQ(gifutil::pictureOf(back[i]), c.shown[i]) << "frame " << i;
            EXPECT_EQ(delays[i], 4);
        }
        gifutil::destroyAll(back);
    }
}

TEST(GifAnimation, ReaderFramesWithMoreThan256ColoursOnScreen) {
    // Two frames of 256 colours each, the second over the right half: the
    // screen then shows 384 colours; the second frame's pixels come out
    // exactly, the rest as their closest colour.
    const gifutil::Gif g = manyColours();
    std::vector<zelImagePtr> back = gifutil::readFrames(gifutil::build(g));
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[1]->colorCount, 256);
    for (int y = 0; y < 16; y++)
        for (int x = 16; x < 32; x++) {
            const int v = back[1]->pixels[y][x];
            EXPECT_EQ(back[1]->green[v], y * 16 + x - 16);
            EXPECT_EQ(back[1]->blue[v], 200);
        }
    gifutil::destroyAll(back);

    // A frame whose table is full, drawing one pixel over an earlier frame:
    // the earlier colours take the slots the table has but the screen does
    // not show, and come out exactly.
    gifutil::Gif full;
    full.width = 3;
    full.height = 1;
    full.global = kFour;
    full.frames = {frame(0, 0, 3, 1, {0, 1, 2}), frame(1, 0, 1, 1, {5})};
    for (int i = 0; i < 256; i++)
        full.frames[1].local.push_back(Color{static_cast<std::uint8_t>(i), 1, 1});
    back = gifutil::readFrames(gifutil::build(full));
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(gifutil::pictureOf(back[1]),
              (Picture{kRed, gifutil::Rgba{5, 1, 1, 255}, kBlue}));
    EXPECT_EQ(back[1]->pixels[0][1], 5);
    gifutil::destroyAll(back);
}

// Everything a frame reader hands out about an image.
struct Whole {
    std::vector<int> state; // size, palette, free slots, colour count, flags
    std::vector<unsigned char> pixels;
    bool operator==(const Whole &) const = default;
};

Whole wholeOf(zelImagePtr im) {
    Whole w;
    w.state = {im->width, im->height, im->colorCount, im->transparent, im->interlace};
    for (int i = 0; i < zelPaletteSize; i++)
        w.state.insert(w.state.end(), {im->red[i], im->green[i], im->blue[i], im->slotFree[i]});
    for (int y = 0; y < im->height; y++)
        w.pixels.insert(w.pixels.end(), im->pixels[y], im->pixels[y] + im->width);
    return w;
}

std::vector<Whole> wholeFrames(const Bytes &bytes, bool plain) {
    std::vector<zelImagePtr> frames = gifutil::readFrames(bytes, nullptr, nullptr, plain);
    std::vector<Whole> out;
    for (zelImagePtr im : frames)
        out.push_back(wholeOf(im));
    gifutil::destroyAll(frames);
    return out;
}

// The frame reader makes a frame from the one before it where only part of
// the screen changed; the plain reader makes each afresh from the screen.
// Random animations over few colours, so that tables overlap, transparent
// indices move onto colours the screen shows, frames bring colours their
// table lacks and draw over them, disposals clear and restore, and slots
// given to such colours come to be wanted by the table again: both readers
// give the same pixels, palettes, free slots and transparent indices.
TEST(GifAnimation, ReaderFramesMadeFromTheFrameBeforeAreAsIfMadeAfresh) {
    std::uint32_t seed = 11;
    auto next = [&](int n) {
        seed = seed * 1664525u + 1013904223u;
        return static_cast<int>((seed >> 8) % static_cast<std::uint32_t>(n));
    };
    const std::vector<Color> pool = {{255, 0, 0},   {0, 255, 0},     {0, 0, 255}, {250, 250, 250},
                                     {0, 0, 0},     {255, 255, 0},   {9, 9, 9},   {128, 0, 128},
                                     {0, 128, 128}, {200, 100, 50}};
    // Tables of 256 leave only the slots the screen does not show to the
    // colours they lack; half their entries come from the pool.
    auto table = [&](int size) {
        std::vector<Color> t;
        for (int i = 0; i < size; i++)
            t.push_back(size < zelPaletteSize || next(2) == 0
                            ? pool[next(static_cast<int>(pool.size()))]
                            : Color{static_cast<std::uint8_t>(i * 7),
                                    static_cast<std::uint8_t>(next(4)),
                                    static_cast<std::uint8_t>(i * 29)});
        return t;
    };
    int differing = 0;
    for (int round = 0; round < 300; round++) {
        gifutil::Gif g;
        g.width = 4 + next(next(2) == 0 ? 10 : 40);
        g.height = 3 + next(8);
        const int sizes[] = {2, 8, zelPaletteSize};
        g.global = table(sizes[next(3)]);
        g.background = next(10);
        const int frames = 3 + next(10);
        // Most frames keep the table and transparent index of the one before.
        std::vector<Color> local;
        int transparent = -1;
        for (int k = 0; k < frames; k++) {
            const int w = k == 0 ? g.width : 1 + next(g.width);
            const int h = k == 0 ? g.height : 1 + next(g.height);
            if (k == 0 || next(4) == 0) {
                local.clear();
                if (next(3) == 0)
                    local = table(next(3) == 0 ? zelPaletteSize : 16);
            }
            const int colors = static_cast<int>(local.empty() ? g.global.size() : local.size());
            if (k == 0 || next(4) == 0 || transparent >= colors + 1)
                transparent = next(3) == 0 ? -1 : next(colors < zelPaletteSize ? colors + 1 : 6);
            // Some frames of one colour, so that long runs arise.
            const int few = colors < 6 ? colors : 6;
            const int oneColour = next(4) == 0 ? next(few) : -1;
            std::vector<std::uint8_t> pixels;
            for (int p = 0; p < w * h; p++)
                pixels.push_back(static_cast<std::uint8_t>(
                    oneColour >= 0 ? oneColour : next(3) == 0 ? next(colors) : next(few)));
            gifutil::Frame f = frame(next(g.width - w + 1), next(g.height - h + 1), w, h,
                                     std::move(pixels), next(5) == 0 ? next(4) : 1, transparent);
            f.local = local;
            g.frames.push_back(std::move(f));
        }
        const Bytes bytes = gifutil::build(g);
        const std::vector<Whole> plain = wholeFrames(bytes, true);
        const std::vector<Whole> fast = wholeFrames(bytes, false);
        ASSERT_EQ(fast.size(), g.frames.size()) << "round " << round;
        ASSERT_EQ(plain.size(), fast.size());
        for (size_t k = 0; k < fast.size(); k++) {
            EXPECT_TRUE(fast[k] == plain[k]) << "round " << round << ", frame " << k;
            differing += k > 0 && !(plain[k] == plain[k - 1]);
        }
    }
    // The rounds change the frames they show.
    EXPECT_GT(differing, 1000);

    // A screen of more than 256 colours, some of which take the closest
    // slot; then one colour of the frame's table is drawn over, which leaves
    // its slot to one of them.
    gifutil::Gif many = manyColours();
    gifutil::Frame c = frame(16, 0, 1, 1, {1});
    c.local = many.frames[1].local;
    many.frames.push_back(c);
    const Bytes manyBytes = gifutil::build(many);
    EXPECT_EQ(wholeFrames(manyBytes, false), wholeFrames(manyBytes, true));

    // The writer's animations, whose frames change a little each.
    for (Scene scene : {Scene::cursor, Scene::transparent, Scene::newColours,
                        Scene::interlaced, Scene::manyColours}) {
        SCOPED_TRACE(gifutil::sceneName(scene));
        std::vector<zelImagePtr> frames = gifutil::scene(scene, 40, 24, 12);
        const Bytes bytes = gifutil::writeAnimation(frames, std::vector<int>(frames.size(), 5));
        gifutil::destroyAll(frames);
        EXPECT_EQ(wholeFrames(bytes, false), wholeFrames(bytes, true));
    }
}

TEST(GifAnimation, ReaderEndsCleanlyAndItsMemoryStaysFlat) {
    EXPECT_EQ(zelGifReaderNew(nullptr), nullptr);
    zelGifReaderFree(nullptr);
    EXPECT_EQ(zelGifReaderNext(nullptr, nullptr), nullptr);

    gifutil::Gif g;
    g.width = 4;
    g.height = 4;
    g.global = kFour;
    for (int i = 0; i < 3000; i++) {
        gifutil::Frame f = frame(i % 4, 0, 1, 1, {static_cast<std::uint8_t>(i % 2)});
        f.local = kFour; // a table of its own, which giflib would keep
        g.frames.push_back(f);
    }
    const Bytes bytes = gifutil::build(g);
    void *block = zelMalloc(bytes.size());
    std::memcpy(block, bytes.data(), bytes.size());
    zelIOCtx *ctx = zelNewDynamicCtx(static_cast<int>(bytes.size()), block);
    zelGifReader *r = zelGifReaderNew(ctx);
    ASSERT_NE(r, nullptr);
    size_t count = 0;
    size_t held = 0;
    while (zelImagePtr im = zelGifReaderNext(r, nullptr)) {
        zelImageDestroy(im);
        if (++count == 100)
            held = mallinfo2().uordblks;
    }
    const size_t after = mallinfo2().uordblks;
    EXPECT_EQ(count, 3000u);
    EXPECT_EQ(zelGifReaderNext(r, nullptr), nullptr);
#if !defined(__SANITIZE_ADDRESS__)
    // 2900 frames later the heap holds no more than it did (giflib would
    // have kept over 2 MB of tables).
    EXPECT_LT(after, held + 64 * 1024);
#endif
    (void)after;
    (void)held;
    zelGifReaderFree(r);
    ctx->freeCtx(ctx);
}

} // namespace
