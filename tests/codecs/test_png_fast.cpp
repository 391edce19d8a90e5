// The PNG codecs' own packing and unpacking of 1, 2 and 4-bit rows against
// their plain paths, where libpng packs: the same bytes, images and
// messages for every depth, every width modulo 8, both interlace methods,
// renumbered and transparent palettes, and damaged streams.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "png_outcome.h"
#include "png_util.h"
#include "zel.h"
#include "core/detail.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Every width modulo 8, and widths past the 16 and 32-byte steps of the
// vector loops.
const std::vector<int> &widths() {
    static const std::vector<int> all = [] {
        std::vector<int> w;
        for (int i = 1; i <= 17; i++)
            w.push_back(i);
        for (int i : {31, 32, 33, 63, 64, 65, 129, 130, 131, 257, 300})
            w.push_back(i);
        return w;
    }();
    return all;
}

struct Written {
    bool ok = false;
    Bytes bytes;
    std::string messages;
};

Written writeWith(zelImagePtr im, int level, bool plain) {
    Written w;
    zelIOCtx *ctx = zelNewDynamicCtx(64, nullptr);
    testing::internal::CaptureStderr();
    w.ok = plain ? zel::detail::writePngPlain(im, ctx, level) : zelImagePngCtxEx(im, ctx, level) == 0;
    w.messages = testing::internal::GetCapturedStderr();
    int size = 0;
    auto *data = static_cast<unsigned char *>(zelDPExtractData(ctx, &size));
    if (data != nullptr)
        w.bytes.assign(data, data + size);
    zelFree(data);
    ctx->freeCtx(ctx);
    return w;
}

std::uint32_t nextRandom(std::uint32_t &seed) {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
}

// colors allocated slots, pixels in runs and noise over all of them.
zelImagePtr randomImage(int w, int h, int colors, std::uint32_t &seed) {
    zelImagePtr im = zelImageCreate(w, h);
    for (int i = 0; i < colors; i++)
        zelImageColorAllocate(im, static_cast<int>(nextRandom(seed) % 256),
                              static_cast<int>(nextRandom(seed) % 256), i);
    int left = 0;
    int value = 0;
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            if (left-- <= 0) {
                value = static_cast<int>(nextRandom(seed) % static_cast<unsigned>(colors));
                left = static_cast<int>(nextRandom(seed) % 9);
            }
            im->pixels[y][x] = static_cast<unsigned char>(value);
        }
    return im;
}

TEST(PngFastPaths, WritesMatchThePlainPath) {
    std::uint32_t seed = 7;
    int cases = 0;
    for (int colors : {1, 2, 3, 4, 5, 11, 16, 17, 200})
        for (int width : widths())
            for (int interlace : {0, 1})
                for (int variant = 0; variant < 3; variant++) {
                    const int height = 1 + static_cast<int>(nextRandom(seed) % 11);
                    zelImagePtr im = randomImage(width, height, colors, seed);
                    zelImageInterlace(im, interlace);
                    // 1: renumbered (a free slot, a transparent colour off
                    // index 0); 2: a given-back slot still in use.
                    if (variant == 1 && colors > 2) {
                        for (int y = 0; y < height; y++)
                            for (int x = 0; x < width; x++)
                                if (im->pixels[y][x] == 1)
                                    im->pixels[y][x] = 2;
                        zelImageColorDeallocate(im, 1);
                        zelImageColorTransparent(im, colors - 1);
                    }
                    if (variant == 2)
                        zelImageColorDeallocate(im, im->pixels[0][0]);
                    const int level = static_cast<int>(nextRandom(seed) % 11) - 1;
                    SCOPED_TRACE(testing::Message() << colors << " colours " << width << "x"
                                                    << height << " interlace " << interlace
                                                    << " variant " << variant << " level " << level);
                    const Written fast = writeWith(im, level, false);
                    const Written plain = writeWith(im, level, true);
                    EXPECT_TRUE(fast.ok);
                    EXPECT_EQ(fast.ok, plain.ok);
                    EXPECT_EQ(fast.bytes, plain.bytes);
                    EXPECT_EQ(fast.messages, plain.messages);
                    EXPECT_TRUE(pngutil::decodePng(fast.bytes).ok);
                    zelImageDestroy(im);
                    cases++;
                }
    EXPECT_EQ(cases, 9 * static_cast<int>(widths().size()) * 2 * 3);
}

using zeltest::readOutcome;

// Indexed and grey PNGs of 1, 2 and 4 bits at every width modulo 8, whole
// and damaged: cut short, flipped, and flipped inside the image data with
// the checksum mended so that the decoder meets the damage.
TEST(PngFastPaths, ReadsMatchThePlainPath) {
    std::uint32_t seed = 99;
    int streams = 0;
    for (int colorType : {pngutil::kPalette, pngutil::kGray})
        for (int depth : {1, 2, 4})
            for (const int w : widths())
                for (bool interlace : {false, true}) {
                    const auto width = static_cast<std::uint32_t>(w);
                    const std::uint32_t height = 1 + nextRandom(seed) % 13;
                    pngutil::PngData png =
                        pngutil::makePng(width, height, colorType, depth, interlace);
                    const std::uint32_t values = 1u << depth;
                    if (colorType == pngutil::kPalette) {
                        for (std::uint32_t i = 0; i < values; i++)
                            png.palette.push_back({static_cast<std::uint8_t>(i * 9),
                                                   static_cast<std::uint8_t>(200 - i),
                                                   static_cast<std::uint8_t>(i * 5)});
                        if (width % 3 == 0)
                            png.trnsAlpha = {255, 0};
                    } else if (width % 3 == 0) {
                        png.hasTrnsColor = true;
                        png.trnsGray = 1;
                    }
                    for (auto &s : png.samples)
                        s = static_cast<std::uint16_t>(nextRandom(seed) % values);
                    const Bytes valid = pngutil::encodePng(png);
                    std::vector<Bytes> inputs = {valid};
                    // About forty cuts and forty flips a stream.
                    const size_t step = valid.size() / 40 + 7;
                    for (size_t n = 8 + width % 5; n < valid.size(); n += step + 2)
                        inputs.emplace_back(valid.begin(), valid.begin() + static_cast<long>(n));
                    const long idat = pngutil::findChunk(valid, "IDAT");
                    for (size_t at = 8 + width % 3; at < valid.size(); at += step) {
                        Bytes bad = valid;
                        bad[at] ^= static_cast<unsigned char>(1u << (at % 8));
                        inputs.push_back(bad);
                        if (idat >= 0 && at >= static_cast<size_t>(idat) + 8 &&
                            at < static_cast<size_t>(idat) + 8 + pngutil::chunkLength(bad, idat)) {
                            pngutil::fixChunkCrc(bad, idat);
                            inputs.push_back(bad);
                        }
                    }
                    for (size_t i = 0; i < inputs.size(); i++) {
                        SCOPED_TRACE(testing::Message() << "type " << colorType << " depth " << depth
                                                        << " width " << width << " interlace "
                                                        << interlace << " input " << i);
                        EXPECT_EQ(readOutcome(inputs[i], zelImageCreateFromPngCtx),
                                  readOutcome(inputs[i], zel::detail::readPngThroughBlock));
                        streams++;
                    }
                }
    EXPECT_GT(streams, 2000);
}

// Truecolour quantised here through libpng's table against libpng's own
// quantising: every cell of the table (each 5-bit colour, its low bits
// random), 8 and 16 bits, with alpha, behind tRNS colours on and off the
// cube, interlaced or not.
TEST(PngFastPaths, QuantisingMatchesLibpng) {
    std::uint32_t seed = 4242;
    struct Form {
        int colorType;
        int bitDepth;
        bool trns;
        std::uint16_t red, green, blue; // tRNS colour, 8-bit values
    };
    const Form forms[] = {
        {pngutil::kRgb, 8, false, 0, 0, 0},      {pngutil::kRgb, 16, false, 0, 0, 0},
        {pngutil::kRgbAlpha, 8, false, 0, 0, 0}, {pngutil::kRgbAlpha, 16, false, 0, 0, 0},
        {pngutil::kRgb, 8, true, 255, 0, 255},   {pngutil::kRgb, 8, true, 130, 77, 20},
        {pngutil::kRgb, 16, true, 51, 204, 0},   {pngutil::kRgb, 8, true, 7, 250, 128},
    };
    for (const Form &f : forms)
        for (bool interlace : {false, true}) {
            SCOPED_TRACE(testing::Message() << "type " << f.colorType << " depth " << f.bitDepth
                                            << " tRNS " << f.trns << " " << f.red << ","
                                            << f.green << "," << f.blue << " interlace "
                                            << interlace);
            pngutil::PngData png = pngutil::makePng(256, 128, f.colorType, f.bitDepth, interlace);
            const int scale = f.bitDepth == 16 ? 257 : 1;
            if (f.trns) {
                png.hasTrnsColor = true;
                png.trnsRed = static_cast<std::uint16_t>(f.red * scale);
                png.trnsGreen = static_cast<std::uint16_t>(f.green * scale);
                png.trnsBlue = static_cast<std::uint16_t>(f.blue * scale);
            }
            for (std::uint32_t cell = 0; cell < 32768; cell++) {
                const std::uint32_t x = cell % 256;
                const std::uint32_t y = cell / 256;
                const std::uint32_t level[3] = {cell >> 10, (cell >> 5) & 31, cell & 31};
                for (int c = 0; c < 3; c++) {
                    const std::uint32_t v8 = level[c] << 3 | nextRandom(seed) % 8;
                    png.sample(x, y, c) = static_cast<std::uint16_t>(
                        f.bitDepth == 16 ? v8 << 8 | nextRandom(seed) % 256 : v8);
                }
                if (f.colorType == pngutil::kRgbAlpha)
                    png.sample(x, y, 3) = static_cast<std::uint16_t>(nextRandom(seed) % (255 * scale));
            }
            const Bytes bytes = pngutil::encodePng(png);
            EXPECT_EQ(readOutcome(bytes, zelImageCreateFromPngCtx),
                      readOutcome(bytes, zel::detail::readPngThroughBlock));
        }
}

} // namespace
