// The PNG codecs' own packing and unpacking of 1, 2 and 4-bit rows against
// their plain paths, where libpng packs: the same images and messages for
// every depth, every width modulo 8, both interlace methods, renumbered and
// transparent palettes, and damaged streams; the same bytes where libpng's
// zlib compresses, a file no larger where libdeflate does.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <zlib.h>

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

// The writer's routes: the default (libdeflate), zlib's stream of rows
// packed by the writer, and the plain path (libpng packs).
enum class Route { deflated, streamed, plain };

Written writeWith(zelImagePtr im, int level, Route route) {
    Written w;
    zelIOCtx *ctx = zelNewDynamicCtx(64, nullptr);
    testing::internal::CaptureStderr();
    switch (route) {
    case Route::deflated:
        w.ok = zelImagePngCtxEx(im, ctx, level) == 0;
        break;
    case Route::streamed:
        w.ok = zel::detail::writePngStreamed(im, ctx, level);
        break;
    case Route::plain:
        w.ok = zel::detail::writePngPlain(im, ctx, level);
        break;
    }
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

// Both streams decode (through libpng) to the same header, palette,
// transparency and samples.
void expectSameContents(const Bytes &a, const Bytes &b) {
    const pngutil::Decoded da = pngutil::decodePng(a);
    const pngutil::Decoded db = pngutil::decodePng(b);
    ASSERT_TRUE(da.ok) << da.error;
    ASSERT_TRUE(db.ok) << db.error;
    EXPECT_EQ(da.png.width, db.png.width);
    EXPECT_EQ(da.png.height, db.png.height);
    EXPECT_EQ(da.png.bitDepth, db.png.bitDepth);
    EXPECT_EQ(da.png.colorType, db.png.colorType);
    EXPECT_EQ(da.png.interlace, db.png.interlace);
    EXPECT_EQ(da.png.palette, db.png.palette);
    EXPECT_EQ(da.png.trnsAlpha, db.png.trnsAlpha);
    EXPECT_EQ(da.png.samples, db.png.samples);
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
                    const int level = static_cast<int>(nextRandom(seed) % 14) - 1;
                    SCOPED_TRACE(testing::Message() << colors << " colours " << width << "x"
                                                    << height << " interlace " << interlace
                                                    << " variant " << variant << " level " << level);
                    const Written fast = writeWith(im, level, Route::deflated);
                    const Written streamed = writeWith(im, level, Route::streamed);
                    const Written plain = writeWith(im, level, Route::plain);
                    EXPECT_TRUE(fast.ok);
                    EXPECT_TRUE(streamed.ok);
                    EXPECT_TRUE(plain.ok);
                    EXPECT_EQ(streamed.bytes, plain.bytes);
                    EXPECT_EQ(fast.messages, plain.messages);
                    EXPECT_EQ(streamed.messages, plain.messages);
                    expectSameContents(fast.bytes, plain.bytes);
                    EXPECT_LE(fast.bytes.size(), plain.bytes.size());
                    zelImageDestroy(im);
                    cases++;
                }
    EXPECT_EQ(cases, 9 * static_cast<int>(widths().size()) * 2 * 3);
    // Streams of many IDAT chunks (stored, at level 0), whose checksums the
    // writer computes itself; libdeflate's one IDAT chunk is smaller.
    for (int level : {-1, 0}) {
        zelImagePtr im = randomImage(700, 300, 256, seed);
        const Written fast = writeWith(im, level, Route::deflated);
        const Written streamed = writeWith(im, level, Route::streamed);
        const Written plain = writeWith(im, level, Route::plain);
        const std::vector<std::string> types = pngutil::chunkTypes(streamed.bytes);
        EXPECT_GT(std::count(types.begin(), types.end(), "IDAT"), 3);
        EXPECT_EQ(pngutil::chunkTypes(fast.bytes),
                  (std::vector<std::string>{"IHDR", "PLTE", "IDAT", "IEND"}));
        EXPECT_TRUE(fast.ok);
        EXPECT_EQ(streamed.bytes, plain.bytes);
        expectSameContents(fast.bytes, plain.bytes);
        EXPECT_LT(fast.bytes.size(), plain.bytes.size());
        zelImageDestroy(im);
    }
}

// The filter byte of every row of a stream that is not interlaced.
std::vector<int> rowFilters(const Bytes &png, std::size_t stride) {
    Bytes z;
    for (std::size_t at = 8; at + 12 <= png.size();) {
        const std::uint32_t length = static_cast<std::uint32_t>(png[at]) << 24 |
                                     static_cast<std::uint32_t>(png[at + 1]) << 16 |
                                     static_cast<std::uint32_t>(png[at + 2]) << 8 | png[at + 3];
        if (std::memcmp(&png[at + 4], "IDAT", 4) == 0)
            z.insert(z.end(), png.begin() + static_cast<long>(at + 8),
                     png.begin() + static_cast<long>(at + 8 + length));
        at += 12 + length;
    }
    Bytes data(std::size_t{8} << 20);
    uLongf size = data.size();
    EXPECT_EQ(uncompress(data.data(), &size, z.data(), static_cast<uLong>(z.size())), Z_OK);
    std::vector<int> filters;
    for (std::size_t at = 0; at < size; at += stride)
        filters.push_back(data[at]);
    return filters;
}

// A bar chart of colors slots: a grid, bars banded in many colours, and
// four lines wandering across.
zelImagePtr chartImage(int w, int h, int colors, std::uint32_t &seed) {
    zelImagePtr im = zelImageCreate(w, h);
    for (int i = 0; i < colors; i++)
        zelImageColorAllocate(im, i * 255 / (colors - 1), (i * 97) & 255, (i * 31 + 64) & 255);
    constexpr int kGridY = 64, kGridX = 128, kPitch = 64, kInset = 8, kBand = 16;
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            im->pixels[y][x] = y % kGridY == 0 || x % kGridX == 0 ? 1 : 0;
    for (int b = 0; b * kPitch < w; b++) {
        const int top = static_cast<int>(nextRandom(seed) % static_cast<unsigned>(h));
        for (int y = top; y < h; y++)
            for (int x = b * kPitch + kInset; x < (b + 1) * kPitch - kInset && x < w; x++)
                im->pixels[y][x] = static_cast<unsigned char>(
                    colors > 2 ? 2 + (b * 7 + y / kBand) % (colors - 2) : 1);
    }
    for (int s = 0; s < 4; s++) {
        int y = static_cast<int>(nextRandom(seed) % static_cast<unsigned>(h));
        for (int x = 0; x < w; x++) {
            const int next = std::clamp(y + static_cast<int>(nextRandom(seed) % 9) - 4, 0, h - 1);
            for (int k = std::min(y, next); k <= std::max(y, next); k++)
                im->pixels[k][x] = static_cast<unsigned char>((s * 5 + 3) % colors);
            y = next;
        }
    }
    return im;
}

// Large images at the default level, where the writer marks rows for the
// Up filter and a sample picks how the whole is compressed: charts, whose
// rows repeat the rows above, and noise, of 2, 4, 16 and 200 colours, an
// odd width, the charts by both interlace methods. Each decodes as the plain path's file
// does; the charts of more than one bit a pixel come out with Up rows and
// no larger than the plain path's file, the others with no Up row.
TEST(PngFastPaths, LargeImagesFilterRowsAsTheirSampleChooses) {
    std::uint32_t seed = 11;
    constexpr int kWidth = 2049;
    for (int colors : {2, 4, 16, 200})
        for (bool noise : {false, true})
            for (int interlace : {0, 1}) {
                // Noise takes the same route interlaced or not.
                if (noise && interlace != 0)
                    continue;
                const int depth = colors <= 2 ? 1 : colors <= 4 ? 2 : colors <= 16 ? 4 : 8;
                const std::size_t stride = 1 + (std::size_t{kWidth} * depth + 7) / 8;
                const int height = static_cast<int>((std::size_t{1} << 20) / stride) + 1;
                zelImagePtr im = noise ? randomImage(kWidth, height, colors, seed)
                                       : chartImage(kWidth, height, colors, seed);
                if (noise)
                    for (int y = 0; y < height; y++)
                        for (int x = 0; x < kWidth; x++)
                            im->pixels[y][x] = static_cast<unsigned char>(
                                nextRandom(seed) % static_cast<unsigned>(colors));
                zelImageInterlace(im, interlace);
                SCOPED_TRACE(testing::Message() << colors << " colours, noise " << noise
                                                << ", interlace " << interlace);
                const Written fast = writeWith(im, -1, Route::deflated);
                const Written plain = writeWith(im, -1, Route::plain);
                ASSERT_TRUE(fast.ok);
                ASSERT_TRUE(plain.ok);
                EXPECT_EQ(fast.messages, plain.messages);
                expectSameContents(fast.bytes, plain.bytes);
                if (interlace == 0) {
                    const std::vector<int> filters = rowFilters(fast.bytes, stride);
                    ASSERT_EQ(filters.size(), static_cast<std::size_t>(height));
                    const auto up = std::count(filters.begin(), filters.end(), 2);
                    EXPECT_EQ(std::count(filters.begin(), filters.end(), 0) + up, height);
                    if (!noise && depth > 1) {
                        EXPECT_GT(up, height / 2);
                        EXPECT_LE(fast.bytes.size(), plain.bytes.size());
                    } else {
                        EXPECT_EQ(up, 0);
                    }
                }
                zelImageDestroy(im);
            }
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

// A chunk of the given type and data, its checksum computed.
Bytes chunk(const char *type, const std::string &data) {
    const auto length = static_cast<std::uint32_t>(data.size());
    Bytes c = {static_cast<unsigned char>(length >> 24), static_cast<unsigned char>(length >> 16),
               static_cast<unsigned char>(length >> 8), static_cast<unsigned char>(length)};
    for (int i = 0; i < 4; i++)
        c.push_back(static_cast<unsigned char>(type[i]));
    c.insert(c.end(), data.begin(), data.end());
    c.resize(c.size() + 4);
    pngutil::fixChunkCrc(c, 0);
    return c;
}

// The checksums of critical chunks, checked by the reader itself, against
// libpng's checking on the plain path: an image of several IDAT chunks,
// with ancillary chunks (tRNS, a text, an unknown one) and an unknown
// critical chunk, each chunk's checksum, type and data damaged in turn.
TEST(PngFastPaths, ChecksumsAreCheckedAsLibpngChecksThem) {
    std::uint32_t seed = 31337;
    pngutil::PngData png = pngutil::makePng(150, 120, pngutil::kPalette, 8);
    for (int i = 0; i < 256; i++)
        png.palette.push_back({static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i * 7),
                               static_cast<std::uint8_t>(255 - i)});
    png.trnsAlpha = {255, 255, 0};
    for (auto &s : png.samples)
        s = static_cast<std::uint16_t>(nextRandom(seed) % 256);
    const Bytes plain = pngutil::encodePng(png);
    const long idat = pngutil::findChunk(plain, "IDAT");
    ASSERT_GT(idat, 0);
    Bytes extra = chunk("tEXt", std::string("Comment\0made by the test", 24));
    const Bytes unknown = chunk("prVt", "ancillary, private");
    extra.insert(extra.end(), unknown.begin(), unknown.end());
    const Bytes withAncillary = [&] {
        Bytes b(plain.begin(), plain.begin() + idat);
        b.insert(b.end(), extra.begin(), extra.end());
        b.insert(b.end(), plain.begin() + idat, plain.end());
        return b;
    }();
    const Bytes withCritical = [&] {
        Bytes b(plain.begin(), plain.begin() + idat);
        const Bytes c = chunk("PRVT", "critical, unknown");
        b.insert(b.end(), c.begin(), c.end());
        b.insert(b.end(), plain.begin() + idat, plain.end());
        return b;
    }();
    const std::vector<std::string> allTypes = pngutil::chunkTypes(withAncillary);
    EXPECT_GE(std::count(allTypes.begin(), allTypes.end(), "IDAT"), 3);
    int criticalCrcs = 0;
    for (const Bytes *valid : {&withAncillary, &withCritical}) {
        const std::vector<std::string> types = pngutil::chunkTypes(*valid);
        size_t at = 8;
        bool pastUnknown = false;
        for (size_t c = 0; c < types.size(); c++) {
            const std::uint32_t length = pngutil::chunkLength(*valid, static_cast<long>(at));
            const size_t crcAt = at + 8 + length;
            const bool critical = (types[c][0] & 0x20) == 0;
            // The checksum's first and last byte, the type's case bit, and a
            // byte of the data.
            std::vector<std::pair<size_t, unsigned char>> hits = {
                {crcAt, 0x01}, {crcAt + 3, 0x80}, {at + 4, 0x20}};
            if (length > 0)
                hits.push_back({at + 8 + length / 2, 0x10});
            for (const auto &[where, flip] : hits) {
                Bytes bad = *valid;
                bad[where] ^= flip;
                SCOPED_TRACE(testing::Message() << types[c] << " byte " << where - at);
                const std::string fast = readOutcome(bad, zelImageCreateFromPngCtx);
                EXPECT_EQ(fast, readOutcome(bad, zel::detail::readPngThroughBlock));
                // An unknown critical chunk stops the read: later chunks
                // are never looked at.
                if (critical && where >= crcAt && !pastUnknown) {
                    EXPECT_NE(fast.find(types[c] + ": CRC error"), std::string::npos) << fast;
                    criticalCrcs++;
                }
            }
            at = crcAt + 4;
            pastUnknown = pastUnknown || types[c] == "PRVT";
        }
        EXPECT_EQ(readOutcome(*valid, zelImageCreateFromPngCtx),
                  readOutcome(*valid, zel::detail::readPngThroughBlock));
    }
    // Two hits on each of IHDR, PLTE, three IDAT and IEND, then IHDR, PLTE and
    // the unknown chunk.
    EXPECT_GE(criticalCrcs, 2 * (6 + 3));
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
