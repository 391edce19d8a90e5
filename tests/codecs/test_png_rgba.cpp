// RGBA images and PNG: written as 8-bit RGB when every pixel is opaque and
// RGBA otherwise, through every route and level, decoding (with libpng) to
// exactly the image's colours; read with options->colors 0 from every
// colour type, bit depth, tRNS form and interlace into exactly the colours
// libpng's raw samples give; damaged streams give null, never part of an
// image.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

#include "png_util.h"
#include "zel.h"
#include "core/detail.h"

namespace {

using Bytes = std::vector<unsigned char>;
using pngutil::PngData;

std::uint32_t nextRandom(std::uint32_t &seed) {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
}

// ---- Writing ---------------------------------------------------------------------

enum class Route { deflated, streamed, plain };

Bytes write(zelImagePtr im, int level, Route route) {
    zelIOCtx *ctx = zelNewDynamicCtx(64, nullptr);
    bool ok = false;
    switch (route) {
    case Route::deflated:
        ok = zelImagePngCtxEx(im, ctx, level) == 0;
        break;
    case Route::streamed:
        ok = zel::detail::writePngStreamed(im, ctx, level);
        break;
    case Route::plain:
        ok = zel::detail::writePngPlain(im, ctx, level);
        break;
    }
    int size = 0;
    auto *data = static_cast<unsigned char *>(zelDPExtractData(ctx, &size));
    Bytes out;
    if (ok && data != nullptr)
        out.assign(data, data + size);
    zelFree(data);
    ctx->freeCtx(ctx);
    return out;
}

// Runs of colours with a little noise, so that every filter has its rows;
// alpha: how many pixels in 8 are translucent (0: all opaque).
zelImagePtr rgbaImage(int w, int h, int alpha, std::uint32_t &seed) {
    zelImagePtr im = zelImageCreateRGBA(w, h);
    int left = 0;
    int colour = 0;
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            if (left-- <= 0) {
                colour = static_cast<int>(nextRandom(seed) & 0xffffff);
                left = static_cast<int>(nextRandom(seed) % 7);
            }
            int c = colour + (x * 3 + y) % 5;
            if (alpha > 0 && static_cast<int>(nextRandom(seed) % 8) < alpha) {
                const int a = static_cast<int>(nextRandom(seed) % 4 == 0 ? 0 : nextRandom(seed) % 255);
                c = zelRGBA(zelColorRed(c), zelColorGreen(c), zelColorBlue(c), a);
            }
            im->rgbaPixels[y][x] = static_cast<std::uint32_t>(c);
        }
    return im;
}

// The decoded file holds exactly the image's colours: 8-bit RGB when the
// image is opaque, RGBA otherwise.
void expectHolds(const Bytes &png, zelImagePtr im) {
    bool alpha = false;
    for (int y = 0; y < im->height; y++)
        for (int x = 0; x < im->width; x++)
            alpha |= zelColorAlpha(zelImageGetPixel(im, x, y)) != 255;
    const pngutil::Decoded d = pngutil::decodePng(png);
    ASSERT_TRUE(d.ok) << d.error;
    ASSERT_EQ(d.png.width, static_cast<std::uint32_t>(im->width));
    ASSERT_EQ(d.png.height, static_cast<std::uint32_t>(im->height));
    EXPECT_EQ(d.png.bitDepth, 8);
    ASSERT_EQ(d.png.colorType, alpha ? pngutil::kRgbAlpha : pngutil::kRgb);
    EXPECT_EQ(d.png.interlace, im->interlace != 0);
    int wrong = 0;
    for (int y = 0; y < im->height; y++)
        for (int x = 0; x < im->width; x++) {
            const int c = zelImageGetPixel(im, x, y);
            const auto ux = static_cast<std::uint32_t>(x);
            const auto uy = static_cast<std::uint32_t>(y);
            int got = zelRGB(d.png.sample(ux, uy, 0), d.png.sample(ux, uy, 1),
                             d.png.sample(ux, uy, 2));
            if (alpha)
                got = zelRGBA(zelColorRed(got), zelColorGreen(got), zelColorBlue(got),
                              d.png.sample(ux, uy, 3));
            wrong += got != c;
        }
    EXPECT_EQ(wrong, 0);
}

// The image data of a stream, inflated: the filter byte and bytes of every
// row.
Bytes inflated(const Bytes &png) {
    Bytes z;
    std::size_t at = 8;
    while (at + 12 <= png.size()) {
        const std::uint32_t length = static_cast<std::uint32_t>(png[at]) << 24 |
                                     static_cast<std::uint32_t>(png[at + 1]) << 16 |
                                     static_cast<std::uint32_t>(png[at + 2]) << 8 | png[at + 3];
        if (std::string(png.begin() + static_cast<long>(at) + 4,
                        png.begin() + static_cast<long>(at) + 8) == "IDAT")
            z.insert(z.end(), png.begin() + static_cast<long>(at) + 8,
                     png.begin() + static_cast<long>(at + 8 + length));
        at += 12 + length;
    }
    Bytes out(1 << 22);
    uLongf size = out.size();
    EXPECT_EQ(uncompress(out.data(), &size, z.data(), static_cast<uLong>(z.size())), Z_OK);
    out.resize(size);
    return out;
}

// Every route, level, interlace method and width modulo 8 gives the image
// exactly; the rows packed and filtered here are libpng's own filtered rows
// (its adaptive choice, byte for byte) and compress no larger by default.
TEST(PngRgba, WritesHoldEveryPixel) {
    std::uint32_t seed = 11;
    for (int alpha : {0, 1, 8})
        for (int width : {1, 2, 3, 5, 7, 8, 9, 16, 31, 64, 97})
            for (int interlace : {0, 1}) {
                const int height = 1 + static_cast<int>(nextRandom(seed) % 13);
                zelImagePtr im = rgbaImage(width, height, alpha, seed);
                zelImageInterlace(im, interlace);
                const int level = static_cast<int>(nextRandom(seed) % 14) - 1;
                SCOPED_TRACE(testing::Message() << "alpha " << alpha << " " << width << "x"
                                                << height << " interlace " << interlace
                                                << " level " << level);
                const Bytes fast = write(im, level, Route::deflated);
                const Bytes streamed = write(im, level, Route::streamed);
                const Bytes plain = write(im, level, Route::plain);
                expectHolds(fast, im);
                expectHolds(streamed, im);
                EXPECT_EQ(streamed, plain);
                EXPECT_EQ(inflated(fast), inflated(plain));
                zelImageDestroy(im);
            }
    zelImagePtr im = rgbaImage(300, 200, 1, seed);
    const Bytes fast = write(im, -1, Route::deflated);
    const Bytes plain = write(im, -1, Route::plain);
    expectHolds(fast, im);
    EXPECT_EQ(inflated(fast), inflated(plain));
    EXPECT_LE(fast.size(), plain.size());
    zelImageDestroy(im);
}

// What the writer gives the reader gives back, through the file and memory
// calls alike; a fully transparent pixel of any colour is transparent black.
TEST(PngRgba, RoundTrip) {
    std::uint32_t seed = 5;
    zelImagePtr im = rgbaImage(37, 23, 3, seed);
    im->rgbaPixels[0][0] = 0xFF123456u; // alpha 0, components left over
    im->rgbaPixels[0][1] = 0x80FFFFFFu;
    for (int interlace : {0, 1}) {
        zelImageInterlace(im, interlace);
        int size = 0;
        void *data = zelImagePngPtr(im, &size);
        ASSERT_NE(data, nullptr);
        zelIOCtx *in = zelNewDynamicCtx(size, data);
        zelQuantizeOptions options = {0, 0, 0};
        zelImagePtr back = zelImageCreateFromPngCtxEx(in, &options);
        in->freeCtx(in);
        ASSERT_NE(back, nullptr);
        EXPECT_TRUE(zelImageIsRGBA(back));
        EXPECT_EQ(back->interlace, interlace);
        EXPECT_EQ(zelImageGetPixel(back, 0, 0), zelRGBA(0, 0, 0, 0));
        int wrong = 0;
        for (int y = 0; y < im->height; y++)
            for (int x = (y == 0 ? 1 : 0); x < im->width; x++)
                wrong += zelImageGetPixel(back, x, y) != zelImageGetPixel(im, x, y);
        EXPECT_EQ(wrong, 0);
        zelImageDestroy(back);
    }
    zelImageDestroy(im);
}

// ---- Reading ---------------------------------------------------------------------

// A sample of depth bits as 8 bits: scaled up exactly, or 16 bits rounded
// to nearest.
int to8(int v, int depth) {
    if (depth == 16)
        return (2 * v + 257) / 514;
    return v * 255 / ((1 << depth) - 1);
}

// The packed colour libpng's raw samples of (x, y) stand for.
int expectedColour(const PngData &p, std::uint32_t x, std::uint32_t y) {
    int r = 0, g = 0, b = 0, a = 255;
    switch (p.colorType) {
    case pngutil::kPalette: {
        const int i = p.sample(x, y);
        r = p.palette[static_cast<std::size_t>(i)][0];
        g = p.palette[static_cast<std::size_t>(i)][1];
        b = p.palette[static_cast<std::size_t>(i)][2];
        if (static_cast<std::size_t>(i) < p.trnsAlpha.size())
            a = p.trnsAlpha[static_cast<std::size_t>(i)];
        break;
    }
    case pngutil::kGray:
    case pngutil::kGrayAlpha:
        r = g = b = to8(p.sample(x, y), p.bitDepth);
        if (p.colorType == pngutil::kGrayAlpha)
            a = to8(p.sample(x, y, 1), p.bitDepth);
        else if (p.hasTrnsColor && p.sample(x, y) == p.trnsGray)
            a = 0;
        break;
    default:
        r = to8(p.sample(x, y, 0), p.bitDepth);
        g = to8(p.sample(x, y, 1), p.bitDepth);
        b = to8(p.sample(x, y, 2), p.bitDepth);
        if (p.colorType == pngutil::kRgbAlpha)
            a = to8(p.sample(x, y, 3), p.bitDepth);
        else if (p.hasTrnsColor && p.sample(x, y, 0) == p.trnsRed &&
                 p.sample(x, y, 1) == p.trnsGreen && p.sample(x, y, 2) == p.trnsBlue)
            a = 0;
    }
    return zelRGBA(r, g, b, a);
}

// Random samples of every value of the depth, a tRNS of each kind the type
// allows, the colour key used by some pixels.
PngData fixture(int colorType, int depth, bool interlace, bool trns, std::uint32_t &seed) {
    PngData p = pngutil::makePng(13, 11, colorType, depth, interlace);
    const int top = (1 << depth) - 1;
    for (auto &s : p.samples)
        s = static_cast<std::uint16_t>(nextRandom(seed) % (static_cast<unsigned>(top) + 1));
    if (colorType == pngutil::kPalette) {
        for (int i = 0; i <= top; i++)
            p.palette.push_back({static_cast<std::uint8_t>(nextRandom(seed)),
                                 static_cast<std::uint8_t>(nextRandom(seed)),
                                 static_cast<std::uint8_t>(nextRandom(seed))});
        if (trns)
            for (int i = 0; i < (top + 1) / 2 + 1; i++)
                p.trnsAlpha.push_back(static_cast<std::uint8_t>(i == 0 ? 0 : nextRandom(seed)));
    } else if (trns && (colorType == pngutil::kGray || colorType == pngutil::kRgb)) {
        p.hasTrnsColor = true;
        p.trnsGray = p.sample(3, 2);
        p.trnsRed = p.sample(3, 2, 0);
        if (colorType == pngutil::kRgb) {
            p.trnsGreen = p.sample(3, 2, 1);
            p.trnsBlue = p.sample(3, 2, 2);
            for (int c = 0; c < 3; c++)
                p.sample(9, 7, c) = p.sample(3, 2, c);
        }
    }
    return p;
}

bool samePixels(zelImagePtr a, zelImagePtr b) {
    if (a->width != b->width || a->height != b->height)
        return false;
    for (int y = 0; y < a->height; y++)
        for (int x = 0; x < a->width; x++)
            if (zelImageGetPixel(a, x, y) != zelImageGetPixel(b, x, y))
                return false;
    return true;
}

zelImagePtr readWith(const Bytes &bytes, const zelQuantizeOptions &options) {
    void *block = zelMalloc(bytes.size() + 1);
    std::copy(bytes.begin(), bytes.end(), static_cast<unsigned char *>(block));
    zelIOCtx *ctx = zelNewDynamicCtx(static_cast<int>(bytes.size()), block);
    zelImagePtr im = zelImageCreateFromPngCtxEx(ctx, &options);
    ctx->freeCtx(ctx);
    return im;
}

zelImagePtr readRgba(const Bytes &bytes) { return readWith(bytes, {0, 0, 0}); }

// A thumbnail read, which resamples the rows as they are decoded.
const zelQuantizeOptions kThumbnail = {0, 0, 5};

TEST(PngRgba, ReadsEveryFormatExactly) {
    std::uint32_t seed = 3;
    for (const pngutil::Format &f : pngutil::allFormats())
        for (bool interlace : {false, true})
            for (bool trns : {false, true}) {
                if (trns && (f.colorType & 4) != 0)
                    continue; // an alpha channel takes no tRNS
                SCOPED_TRACE(testing::Message() << "type " << f.colorType << " depth "
                                                << f.bitDepth << " interlace " << interlace
                                                << " tRNS " << trns);
                const Bytes bytes =
                    pngutil::encodePng(fixture(f.colorType, f.bitDepth, interlace, trns, seed));
                const pngutil::Decoded raw = pngutil::decodePng(bytes);
                ASSERT_TRUE(raw.ok) << raw.error;
                testing::internal::CaptureStderr();
                zelImagePtr im = readRgba(bytes);
                EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
                ASSERT_NE(im, nullptr);
                EXPECT_TRUE(zelImageIsRGBA(im));
                ASSERT_EQ(im->width, static_cast<int>(raw.png.width));
                ASSERT_EQ(im->height, static_cast<int>(raw.png.height));
                EXPECT_EQ(im->interlace, interlace ? 1 : 0);
                int wrong = 0;
                for (std::uint32_t y = 0; y < raw.png.height; y++)
                    for (std::uint32_t x = 0; x < raw.png.width; x++)
                        wrong += zelImageGetPixel(im, static_cast<int>(x), static_cast<int>(y)) !=
                                 expectedColour(raw.png, x, y);
                EXPECT_EQ(wrong, 0);
                zelImageDestroy(im);
            }
    // Every 16-bit value rounds to the nearest 8-bit one.
    PngData ramp = pngutil::makePng(256, 256, pngutil::kGray, 16);
    for (std::uint32_t i = 0; i < 65536; i++)
        ramp.samples[i] = static_cast<std::uint16_t>(i);
    zelImagePtr im = readRgba(pngutil::encodePng(ramp));
    ASSERT_NE(im, nullptr);
    int wrong = 0;
    for (int i = 0; i < 65536; i++) {
        const int v = (2 * i + 257) / 514;
        wrong += zelImageGetPixel(im, i % 256, i / 256) != zelRGB(v, v, v);
    }
    EXPECT_EQ(wrong, 0);
    zelImageDestroy(im);
}

// A thumbnail read resamples the rows as libpng decodes them, to exactly
// the pixels of scaling the whole picture read first: every colour type,
// bit depth and tRNS form (interlaced ones are read whole), in RGBA and
// quantised; 16-bit samples are cut to 8 bits for the quantiser, so those
// are compared in RGBA only.
TEST(PngRgba, ThumbnailsFromRowsMatchScalingTheWholeRead) {
    std::uint32_t seed = 11;
    const zelQuantizeOptions quantised = {16, 0, 5}, sixteen = {16, 0, 0};
    for (const pngutil::Format &f : pngutil::allFormats())
        for (bool interlace : {false, true})
            for (bool trns : {false, true}) {
                if (trns && (f.colorType & 4) != 0)
                    continue;
                SCOPED_TRACE(testing::Message() << "type " << f.colorType << " depth "
                                                << f.bitDepth << " interlace " << interlace
                                                << " tRNS " << trns);
                const Bytes bytes =
                    pngutil::encodePng(fixture(f.colorType, f.bitDepth, interlace, trns, seed));
                zelImagePtr whole = readRgba(bytes);
                ASSERT_NE(whole, nullptr);
                zelImagePtr small = readWith(bytes, kThumbnail);
                ASSERT_NE(small, nullptr);
                zelImagePtr scaled = zelImageScale(whole, 5, 4, nullptr);
                EXPECT_TRUE(zelImageIsRGBA(small));
                EXPECT_EQ(small->interlace, interlace ? 1 : 0);
                EXPECT_TRUE(samePixels(small, scaled));
                if (f.bitDepth <= 8) {
                    zelImagePtr few = readWith(bytes, quantised);
                    zelImagePtr want = zelImageScale(whole, 5, 4, &sixteen);
                    ASSERT_NE(few, nullptr);
                    ASSERT_NE(want, nullptr);
                    EXPECT_FALSE(zelImageIsRGBA(few));
                    EXPECT_EQ(few->colorCount, want->colorCount);
                    EXPECT_TRUE(samePixels(few, want));
                    zelImageDestroy(want);
                    zelImageDestroy(few);
                }
                zelImageDestroy(scaled);
                zelImageDestroy(small);
                zelImageDestroy(whole);
            }
}

// Cut short or with a byte changed anywhere (the checksum of a changed
// image data chunk mended, so that the decoder meets the damage): null with
// a message, or, where the damage changes nothing libpng reads, the whole
// image; never part of one.
TEST(PngRgba, DamagedStreamsGiveNullWithTheirMessages) {
    std::uint32_t seed = 9;
    for (bool interlace : {false, true}) {
        const Bytes whole =
            pngutil::encodePng(fixture(pngutil::kRgbAlpha, 8, interlace, false, seed));
        zelImagePtr intact = readRgba(whole);
        ASSERT_NE(intact, nullptr);
        zelImagePtr intactSmall = readWith(whole, kThumbnail);
        ASSERT_NE(intactSmall, nullptr);
        const long idat = pngutil::findChunk(whole, "IDAT");
        const std::uint32_t idatLength = pngutil::chunkLength(whole, idat);
        int refused = 0;
        for (std::size_t cut = 0; cut < whole.size(); cut++) {
            SCOPED_TRACE(cut);
            const Bytes part(whole.begin(), whole.begin() + static_cast<long>(cut));
            for (const zelQuantizeOptions &options : {zelQuantizeOptions{0, 0, 0}, kThumbnail}) {
                testing::internal::CaptureStderr();
                zelImagePtr im = readWith(part, options);
                const std::string err = testing::internal::GetCapturedStderr();
                EXPECT_EQ(im, nullptr) << "maxSide " << options.maxSide;
                if (cut >= 8) {
                    EXPECT_NE(err, "") << "maxSide " << options.maxSide;
                }
                zelImageDestroy(im);
            }
        }
        for (std::uint32_t i = 2; i < idatLength; i++) {
            Bytes damaged = whole;
            damaged[static_cast<std::size_t>(idat) + 8 + i] ^= 0x5a;
            pngutil::fixChunkCrc(damaged, idat);
            testing::internal::CaptureStderr();
            zelImagePtr im = readRgba(damaged);
            zelImagePtr small = readWith(damaged, kThumbnail);
            const std::string err = testing::internal::GetCapturedStderr();
            if (im == nullptr) {
                refused++;
                EXPECT_NE(err, "") << i;
            } else {
                EXPECT_TRUE(samePixels(im, intact)) << i;
            }
            // The thumbnail is refused as the whole read is, or is the
            // intact picture's.
            EXPECT_EQ(small == nullptr, im == nullptr) << i;
            if (small != nullptr) {
                EXPECT_TRUE(samePixels(small, intactSmall)) << i;
            }
            zelImageDestroy(small);
            zelImageDestroy(im);
        }
        EXPECT_GT(refused, 0);
        zelImageDestroy(intactSmall);
        zelImageDestroy(intact);
    }
}

// maxSide scales the RGBA image down as zelImageScale scales it.
TEST(PngRgba, MaxSideGivesTheScaledImage) {
    std::uint32_t seed = 4;
    zelImagePtr im = rgbaImage(40, 20, 2, seed);
    int size = 0;
    void *data = zelImagePngPtr(im, &size);
    zelIOCtx *in = zelNewDynamicCtx(size, data);
    zelQuantizeOptions options = {0, 0, 10};
    zelImagePtr small = zelImageCreateFromPngCtxEx(in, &options);
    in->freeCtx(in);
    ASSERT_NE(small, nullptr);
    EXPECT_TRUE(zelImageIsRGBA(small));
    zelImagePtr scaled = zelImageScale(im, 10, 5, nullptr);
    ASSERT_NE(scaled, nullptr);
    EXPECT_TRUE(samePixels(small, scaled));
    zelImageDestroy(scaled);
    zelImageDestroy(small);
    zelImageDestroy(im);
}

TEST(PngRgba, ThePixelLimitHolds) {
    std::uint32_t seed = 1;
    const Bytes bytes = pngutil::encodePng(fixture(pngutil::kRgb, 8, false, false, seed));
    zelSetPixelLimit(13 * 11 - 1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(readRgba(bytes), nullptr);
    EXPECT_NE(testing::internal::GetCapturedStderr(), "");
    zelSetPixelLimit(13 * 11);
    zelImagePtr im = readRgba(bytes);
    EXPECT_NE(im, nullptr);
    zelImageDestroy(im);
    zelSetPixelLimit(0);
}

} // namespace
