// PNG reader: fixtures of every colour type, bit depth, tRNS form and
// interlace are written with libpng directly; every pixel, palette entry,
// free flag, transparent index and warning of the result is checked against
// values computed here from the fixture. Damaged streams must fail cleanly.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "alloc_failure.h"
#include "png_outcome.h"
#include "png_util.h"
#include "zel.h"
#include "core/detail.h"

namespace {

using Bytes = std::vector<unsigned char>;
using pngutil::PngData;

const char kAlphaWarning[] = "zel-png warning: alpha channel not supported\n";
const char kTransparencyWarning[] =
    "zel-png warning: only single-color, 100% transparency supported\n";
const char kSetjmpMessage[] = "zel-png error: setjmp returns error condition\n";
const char kFatalPrefix[] = "zel-png:  fatal libpng error: ";

// Reads bytes through a memory context over a copy of them.
zelImagePtr readPng(const Bytes &bytes) {
    void *block = zelMalloc(bytes.size() + 1);
    if (!bytes.empty())
        std::memcpy(block, bytes.data(), bytes.size());
    zelIOCtx *ctx = zelNewDynamicCtx(static_cast<int>(bytes.size()), block);
    zelImagePtr im = zelImageCreateFromPngCtx(ctx);
    ctx->freeCtx(ctx);
    return im;
}

struct ReadResult {
    zelImagePtr im;
    std::string err;
};

ReadResult readCapturing(const Bytes &bytes) {
    testing::internal::CaptureStderr();
    zelImagePtr im = readPng(bytes);
    return {im, testing::internal::GetCapturedStderr()};
}

// ---- What a read must give, computed from the fixture's own samples ------

using Rgb = std::array<int, 3>;

int cubeLevel(int v) { return (v + 25) / 51; }

// The 8-bit value of a sample as the reader sees it (16-bit samples lose
// their low byte).
int to8(const PngData &png, int v) { return png.bitDepth == 16 ? v >> 8 : v; }

struct Expected {
    int colorCount = 0;
    std::vector<Rgb> entries; // palette entries that must be exactly so
    int transparent = -1;
    std::vector<int> index;   // per pixel
};

Expected expectedFor(const PngData &png) {
    Expected e;
    const int type = png.colorType;
    if (type == pngutil::kPalette) {
        e.colorCount = static_cast<int>(png.palette.size());
        for (const auto &c : png.palette)
            e.entries.push_back({c[0], c[1], c[2]});
    } else if (type == pngutil::kGray || type == pngutil::kGrayAlpha) {
        if (png.bitDepth < 8) {
            const int n = 1 << png.bitDepth;
            e.colorCount = n;
            for (int i = 0; i < n; i++)
                e.entries.push_back({i * 255 / (n - 1), i * 255 / (n - 1), i * 255 / (n - 1)});
        } else {
            e.colorCount = 256;
            for (int i = 0; i < 256; i++)
                e.entries.push_back({i, i, i});
        }
        if (png.hasTrnsColor) {
            const int maxSample = png.bitDepth == 16 ? 65535 : (1 << png.bitDepth) - 1;
            if (png.trnsGray <= maxSample)
                e.transparent = to8(png, png.trnsGray);
        }
    } else {
        e.colorCount = 256;
        if (png.hasTrnsColor) {
            e.entries.push_back({to8(png, png.trnsRed) & 255, to8(png, png.trnsGreen) & 255,
                                 to8(png, png.trnsBlue) & 255});
            e.transparent = 0;
        }
        for (int r = 0; r < 6; r++)
            for (int g = 0; g < 6; g++)
                for (int b = 0; b < 6; b++)
                    e.entries.push_back({51 * r, 51 * g, 51 * b});
    }
    if (type == pngutil::kPalette && !png.trnsAlpha.empty()) {
        int lowest = 256;
        for (size_t i = 0; i < png.trnsAlpha.size(); i++)
            if (png.trnsAlpha[i] < 255 && png.trnsAlpha[i] < lowest) {
                lowest = png.trnsAlpha[i];
                e.transparent = static_cast<int>(i);
            }
    }
    const bool rgb = type == pngutil::kRgb || type == pngutil::kRgbAlpha;
    for (std::uint32_t y = 0; y < png.height; y++)
        for (std::uint32_t x = 0; x < png.width; x++) {
            if (!rgb) {
                e.index.push_back(to8(png, png.sample(x, y)));
                continue;
            }
            // The fixtures keep every channel within 12 of a cube level, so
            // the nearest cube entry is unambiguous.
            const Rgb c = {to8(png, png.sample(x, y, 0)), to8(png, png.sample(x, y, 1)),
                           to8(png, png.sample(x, y, 2))};
            const int cube = 36 * cubeLevel(c[0]) + 6 * cubeLevel(c[1]) + cubeLevel(c[2]);
            if (!png.hasTrnsColor) {
                e.index.push_back(cube);
                continue;
            }
            // The transparent colour comes first in the quantiser's palette,
            // so it wins over an equal cube entry and over anything at
            // distance 0 from it.
            const Rgb cubeColor = {51 * cubeLevel(c[0]), 51 * cubeLevel(c[1]), 51 * cubeLevel(c[2])};
            e.index.push_back(cubeColor == e.entries[0] || c == e.entries[0] ? 0 : cube + 1);
        }
    return e;
}

void expectImage(zelImagePtr im, const PngData &png) {
    ASSERT_NE(im, nullptr);
    const Expected e = expectedFor(png);
    ASSERT_EQ(im->width, static_cast<int>(png.width));
    ASSERT_EQ(im->height, static_cast<int>(png.height));
    EXPECT_EQ(im->colorCount, e.colorCount);
    EXPECT_EQ(im->transparent, e.transparent);
    EXPECT_EQ(im->interlace, png.interlace ? 1 : 0);
    for (size_t i = 0; i < e.entries.size(); i++) {
        const Rgb got = {im->red[i], im->green[i], im->blue[i]};
        EXPECT_EQ(got, e.entries[i]) << "slot " << i;
    }
    bool used[256] = {};
    int wrong = 0;
    for (std::uint32_t y = 0; y < png.height; y++)
        for (std::uint32_t x = 0; x < png.width; x++) {
            const int want = e.index[y * png.width + x];
            used[want & 255] = true;
            if (im->pixels[y][x] != want && wrong++ < 5)
                ADD_FAILURE() << "pixel " << x << "," << y << " is " << int(im->pixels[y][x])
                              << ", expected " << want;
        }
    EXPECT_EQ(wrong, 0);
    for (int i = 0; i < 256; i++)
        EXPECT_EQ(im->slotFree[i] != 0, !used[i]) << "slot " << i;
}

// ---- Fixtures -------------------------------------------------------------

constexpr std::uint32_t kW = 13;
constexpr std::uint32_t kH = 9;

// Samples that cover each format's range unevenly, so that swapped indices,
// wrong scaling or lost rows show.
PngData fixture(int colorType, int bitDepth, bool interlace) {
    PngData png = pngutil::makePng(kW, kH, colorType, bitDepth, interlace);
    const int maxSample = (1 << bitDepth) - 1;
    if (colorType == pngutil::kPalette) {
        // Fewer entries used than present at 8 bits: unused slots come back
        // free.
        const int entries = bitDepth == 8 ? 200 : 1 << bitDepth;
        for (int i = 0; i < entries; i++)
            png.palette.push_back({static_cast<std::uint8_t>(i * 7 + 3),
                                   static_cast<std::uint8_t>(255 - i),
                                   static_cast<std::uint8_t>(i * 13)});
        const int usedEntries = bitDepth == 8 ? 150 : entries;
        for (std::uint32_t y = 0; y < kH; y++)
            for (std::uint32_t x = 0; x < kW; x++)
                png.sample(x, y) = static_cast<std::uint16_t>((x * 5 + y * 3 + x * y) % usedEntries);
        return png;
    }
    static const int kDeltas[] = {0, 12, -12, 5, -7, 1, -1, 9};
    for (std::uint32_t y = 0; y < kH; y++)
        for (std::uint32_t x = 0; x < kW; x++)
            for (int c = 0; c < png.channels(); c++) {
                const std::uint32_t seed = x * 31 + y * 17 + static_cast<std::uint32_t>(c) * 7 + x * y;
                const bool colour = (colorType == pngutil::kRgb || colorType == pngutil::kRgbAlpha) &&
                                    c < 3;
                int v;
                if (colour) {
                    int v8 = static_cast<int>(seed % 6) * 51 + kDeltas[(seed / 6) % 8];
                    v8 = v8 < 0 ? 0 : v8 > 255 ? 255 : v8;
                    v = bitDepth == 16 ? v8 << 8 | static_cast<int>((seed * 37) & 255) : v8;
                } else {
                    v = static_cast<int>((seed * 2654435761u) >> 7) & maxSample;
                }
                png.sample(x, y, c) = static_cast<std::uint16_t>(v);
            }
    return png;
}

// tRNS forms for one colour type; each with the warnings reading must print.
struct TrnsForm {
    const char *name;
    std::vector<std::uint8_t> alpha; // palette
    bool color = false;              // grey / truecolour
    std::uint16_t gray = 0, red = 0, green = 0, blue = 0;
    bool warns = false;
};

TrnsForm alphaForm(const char *name, std::vector<std::uint8_t> alpha, bool warns) {
    return {name, std::move(alpha), false, 0, 0, 0, 0, warns};
}

TrnsForm colorForm(const char *name, std::uint16_t gray, std::uint16_t red = 0,
                   std::uint16_t green = 0, std::uint16_t blue = 0) {
    return {name, {}, true, gray, red, green, blue, false};
}

std::vector<TrnsForm> trnsForms(int colorType, int bitDepth) {
    std::vector<TrnsForm> forms = {alphaForm("none", {}, false)};
    switch (colorType) {
    case pngutil::kPalette:
        forms.push_back(alphaForm("single clear", {255, 0}, false));
        forms.push_back(alphaForm("partial", {255, 128}, true));
        if (bitDepth > 1) {
            forms.push_back(alphaForm("clear among opaque", {255, 0, 255}, false));
            forms.push_back(alphaForm("several", {40, 20, 20}, true));
        }
        break;
    case pngutil::kGray: {
        const std::uint16_t g = bitDepth == 16 ? 0x1234 : bitDepth == 8 ? 7 : bitDepth == 4 ? 5 : 1;
        forms.push_back(colorForm("grey", g));
        break;
    }
    case pngutil::kRgb:
        if (bitDepth == 16)
            forms.push_back(colorForm("cube colour", 0, 0xff12, 0x0034, 0xff56));
        else
            forms.push_back(colorForm("cube colour", 0, 255, 0, 255));
        break;
    default:
        break; // no tRNS with an alpha channel
    }
    return forms;
}

PngData withTrns(PngData png, const TrnsForm &f) {
    png.trnsAlpha = f.alpha;
    png.hasTrnsColor = f.color;
    png.trnsGray = f.gray;
    png.trnsRed = f.red;
    png.trnsGreen = f.green;
    png.trnsBlue = f.blue;
    return png;
}

// ---- Tests ----------------------------------------------------------------

TEST(PngRead, EveryFormatTrnsAndInterlace) {
    for (const pngutil::Format &format : pngutil::allFormats()) {
        for (const TrnsForm &form : trnsForms(format.colorType, format.bitDepth)) {
            for (bool interlace : {false, true}) {
                SCOPED_TRACE(testing::Message() << "type " << format.colorType << " depth "
                                                << format.bitDepth << " tRNS " << form.name
                                                << (interlace ? " interlaced" : ""));
                const PngData png =
                    withTrns(fixture(format.colorType, format.bitDepth, interlace), form);
                const ReadResult r = readCapturing(pngutil::encodePng(png));
                expectImage(r.im, png);
                std::string warnings;
                if (format.colorType & 4)
                    warnings += kAlphaWarning;
                if (form.warns)
                    warnings += kTransparencyWarning;
                EXPECT_EQ(r.err, warnings);
                zelImageDestroy(r.im);
            }
        }
    }
}

TEST(PngRead, TransparencyEdgeCases) {
    struct Case {
        const char *name;
        PngData png;
        int transparent;
    };
    std::vector<Case> cases;
    // Grey values no sample of the depth can hold mark no pixel.
    PngData g8 = fixture(pngutil::kGray, 8, false);
    g8.hasTrnsColor = true;
    g8.trnsGray = 300;
    cases.push_back({"8-bit grey 300", g8, -1});
    PngData g2 = fixture(pngutil::kGray, 2, false);
    g2.hasTrnsColor = true;
    g2.trnsGray = 9;
    cases.push_back({"2-bit grey 9", g2, -1});
    // A truecolour tRNS colour off the cube: exactly matching pixels are
    // transparent.
    PngData rgb = fixture(pngutil::kRgb, 8, false);
    rgb.hasTrnsColor = true;
    rgb.trnsRed = 30;
    rgb.trnsGreen = 140;
    rgb.trnsBlue = 230;
    for (std::uint32_t x = 0; x < kW; x += 3) {
        rgb.sample(x, 2, 0) = 30;
        rgb.sample(x, 2, 1) = 140;
        rgb.sample(x, 2, 2) = 230;
    }
    cases.push_back({"off-cube colour", rgb, 0});
    // A suggested palette in a truecolour file changes nothing.
    PngData suggested = fixture(pngutil::kRgbAlpha, 8, true);
    suggested.palette = {{1, 2, 3}, {4, 5, 6}};
    cases.push_back({"suggested palette", suggested, -1});

    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        testing::internal::CaptureStderr();
        zelImagePtr im = readPng(pngutil::encodePng(c.png));
        testing::internal::GetCapturedStderr(); // libpng may warn about range
        ASSERT_NE(im, nullptr);
        EXPECT_EQ(im->transparent, c.transparent);
        if (c.png.colorType == pngutil::kRgb) {
            for (std::uint32_t x = 0; x < kW; x += 3)
                EXPECT_EQ(im->pixels[2][x], 0);
            EXPECT_EQ(im->red[0], 30);
            EXPECT_EQ(im->green[0], 140);
            EXPECT_EQ(im->blue[0], 230);
        } else {
            expectImage(im, c.png);
        }
        zelImageDestroy(im);
    }
}

TEST(PngRead, NotASignatureIsNullAndSaysSo) {
    const Bytes valid = pngutil::encodePng(fixture(pngutil::kGray, 8, false));
    std::vector<Bytes> inputs;
    for (size_t n = 0; n < 8; n++)
        inputs.emplace_back(valid.begin(), valid.begin() + static_cast<long>(n));
    Bytes wrong = valid;
    wrong[1] = 'Q';
    inputs.push_back(wrong);
    inputs.push_back(Bytes(100, 0));
    for (const Bytes &in : inputs) {
        const ReadResult r = readCapturing(in);
        EXPECT_EQ(r.im, nullptr) << in.size();
        EXPECT_EQ(r.err, "zel-png error: not a PNG file\n") << in.size();
        zelImageDestroy(r.im);
    }
}

// A null result must come with the fatal message and the recovery message;
// a result must be exactly what the (damaged) bytes decode to.
void expectCleanOutcome(const Bytes &bytes, const char *what, size_t at) {
    const ReadResult r = readCapturing(bytes);
    const pngutil::Decoded ref = pngutil::decodePng(bytes);
    if (r.im == nullptr) {
        EXPECT_FALSE(ref.ok) << what << " at " << at;
        const size_t fatal = r.err.find(kFatalPrefix);
        EXPECT_NE(fatal, std::string::npos) << what << " at " << at << ": " << r.err;
        EXPECT_EQ(r.err.find(kSetjmpMessage), r.err.size() - std::strlen(kSetjmpMessage))
            << what << " at " << at << ": " << r.err;
        return;
    }
    ASSERT_TRUE(ref.ok) << what << " at " << at << ": read an image libpng refuses";
    SCOPED_TRACE(testing::Message() << what << " at " << at);
    expectImage(r.im, ref.png);
    zelImageDestroy(r.im);
}

// Small, so that every byte can be damaged in turn. Truecolour is only cut
// short: damaged truecolour data decodes to colours whose nearest cube
// entry this test does not model.
PngData damageFixture(int colorType, int bitDepth, bool interlace) {
    PngData full = fixture(colorType, bitDepth, interlace);
    PngData png = pngutil::makePng(7, 5, colorType, bitDepth, interlace);
    png.palette = full.palette;
    for (std::uint32_t y = 0; y < png.height; y++)
        for (std::uint32_t x = 0; x < png.width; x++)
            for (int c = 0; c < png.channels(); c++)
                png.sample(x, y, c) = full.sample(x + 3, y + 2, c);
    return png;
}

std::vector<PngData> damageFixtures(bool withTruecolour) {
    std::vector<PngData> fixtures = {
        withTrns(damageFixture(pngutil::kPalette, 4, true), alphaForm("", {255, 0}, false)),
        withTrns(damageFixture(pngutil::kGray, 16, false), colorForm("", 0x1234)),
        damageFixture(pngutil::kGrayAlpha, 8, true),
    };
    if (withTruecolour)
        fixtures.push_back(damageFixture(pngutil::kRgb, 16, true));
    return fixtures;
}

TEST(PngRead, TruncatedStreamsFailCleanly) {
    for (const PngData &png : damageFixtures(true)) {
        const Bytes valid = pngutil::encodePng(png);
        // Up to the end of IEND's data the stream is incomplete.
        for (size_t n = 8; n < valid.size(); n++)
            expectCleanOutcome(Bytes(valid.begin(), valid.begin() + static_cast<long>(n)),
                               "truncated", n);
    }
}

TEST(PngRead, CorruptBytesFailCleanly) {
    static const unsigned char kFlips[] = {0x01, 0x80, 0xff, 0x10};
    for (const PngData &png : damageFixtures(false)) {
        const Bytes valid = pngutil::encodePng(png);
        // Every byte after the signature, flipped as it stands (CRC
        // failures) and with its chunk's CRC repaired (bad IHDR fields,
        // broken compressed data, bad lengths).
        for (size_t at = 8; at < valid.size(); at++) {
            {
                const unsigned char flip = kFlips[at % 4];
                Bytes bad = valid;
                bad[at] ^= flip;
                expectCleanOutcome(bad, "flipped", at);
                long chunk = -1;
                for (const char *type : {"IHDR", "PLTE", "tRNS", "IDAT", "IEND"}) {
                    const long c = pngutil::findChunk(bad, type);
                    if (c >= 0 && static_cast<size_t>(c) + 8 <= at &&
                        at < static_cast<size_t>(c) + 8 + pngutil::chunkLength(bad, c))
                        chunk = c;
                }
                if (chunk >= 0) {
                    pngutil::fixChunkCrc(bad, chunk);
                    expectCleanOutcome(bad, "flipped, CRC fixed", at);
                }
            }
        }
    }
}

// ---- Size limit -----------------------------------------------------------

const char kImageDataMessage[] = "zel-png error: cannot allocate image data\n";
// Far more than a refused read needs, far less than a refused image.
constexpr std::size_t kSmallAllocation = 1 << 20;

// The stream of a w x h image whose header claims claimedW x claimedH.
Bytes withClaimedSize(const PngData &png, std::uint32_t claimedW, std::uint32_t claimedH) {
    Bytes bytes = pngutil::encodePng(png);
    const long ihdr = pngutil::findChunk(bytes, "IHDR");
    EXPECT_GE(ihdr, 0);
    const std::uint32_t sides[] = {claimedW, claimedH};
    for (int i = 0; i < 2; i++)
        for (int b = 0; b < 4; b++)
            bytes[static_cast<size_t>(ihdr) + 8 + 4 * i + b] =
                static_cast<unsigned char>(sides[i] >> (24 - 8 * b));
    pngutil::fixChunkCrc(bytes, ihdr);
    return bytes;
}

// A grey image of any size with samples that differ from pixel to pixel.
PngData greyRamp(std::uint32_t w, std::uint32_t h) {
    PngData png = pngutil::makePng(w, h, pngutil::kGray, 8);
    for (std::uint32_t y = 0; y < h; y++)
        for (std::uint32_t x = 0; x < w; x++)
            png.sample(x, y) = static_cast<std::uint16_t>((x * 3 + y * 7) % 256);
    return png;
}

// Reads while counting allocations; the largest request goes to *largest.
ReadResult readCounting(const Bytes &bytes, std::size_t *largest) {
    zel::detail::failAllocation(0);
    ReadResult r = readCapturing(bytes);
    *largest = zel::detail::largestAllocation();
    zel::detail::stopAllocationFailures();
    return r;
}

class PngLimit : public testing::Test {
  protected:
    void TearDown() override { zelSetPixelLimit(0); }
};

TEST_F(PngLimit, HugeHeadersAreRefusedBeforeAllocating) {
    EXPECT_EQ(zelSetPixelLimit(0), 1LL << 28); // the default, left in place
    struct Case {
        const char *name;
        int colorType;
        std::uint32_t w, h;
    };
    const Case cases[] = {
        {"grey 1000000 x 1000000", pngutil::kGray, 1000000, 1000000},
        {"RGB 1000000 x 1000000", pngutil::kRgb, 1000000, 1000000},
        {"palette 1000000 x 1000000", pngutil::kPalette, 1000000, 1000000},
        {"one over the default", pngutil::kGray, 16385, 16384},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PngData png = pngutil::makePng(1, 1, c.colorType, 8);
        if (c.colorType == pngutil::kPalette)
            png.palette.push_back({1, 2, 3});
        std::size_t largest = 0;
        const ReadResult r = readCounting(withClaimedSize(png, c.w, c.h), &largest);
        EXPECT_EQ(r.im, nullptr);
        EXPECT_EQ(r.err, kImageDataMessage);
        EXPECT_LT(largest, kSmallAllocation);
        zelImageDestroy(r.im);
    }
    // A side beyond a million is refused by libpng as it reads the header.
    std::size_t largest = 0;
    const ReadResult r = readCounting(withClaimedSize(greyRamp(1, 1), 1000001, 1), &largest);
    EXPECT_EQ(r.im, nullptr);
    EXPECT_NE(r.err.find(kFatalPrefix), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(kSetjmpMessage), std::string::npos) << r.err;
    EXPECT_LT(largest, kSmallAllocation);
}

TEST_F(PngLimit, TheDefaultPassesTheLargestSizes) {
    // Exactly at the default: the size is accepted and the block obtained;
    // the stream then runs dry (its data holds one pixel).
    std::size_t largest = 0;
    const ReadResult r = readCounting(withClaimedSize(greyRamp(1, 1), 16384, 16384), &largest);
    EXPECT_EQ(r.im, nullptr);
    EXPECT_NE(r.err.find(kSetjmpMessage), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find(kImageDataMessage), std::string::npos) << r.err;
    EXPECT_EQ(largest, std::size_t{16384} * 16384);
    // A side of a million, the largest there is, read in full.
    const PngData wide = greyRamp(1000000, 1);
    const ReadResult w = readCapturing(pngutil::encodePng(wide));
    expectImage(w.im, wide);
    EXPECT_EQ(w.err, "");
    zelImageDestroy(w.im);
}

TEST_F(PngLimit, ALoweredLimitRefusesJustOverAndRaisingItLetsThrough) {
    struct Case {
        const char *name;
        long long limit;
        std::uint32_t w, h;
        bool accepted;
    };
    const Case cases[] = {
        {"just under", 10000, 99, 101, true},
        {"exactly at", 10000, 100, 100, true},
        {"just over", 10000, 101, 100, false},
        {"one row at the limit", 10000, 10000, 1, true},
        {"raised", 10100, 101, 100, true},
        {"raised, one over", 10099, 101, 100, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        zelSetPixelLimit(c.limit);
        const PngData png = greyRamp(c.w, c.h);
        for (bool interlace : {false, true}) {
            PngData p = png;
            p.interlace = interlace;
            const ReadResult r = readCapturing(pngutil::encodePng(p));
            if (c.accepted) {
                expectImage(r.im, p);
                EXPECT_EQ(r.err, "");
            } else {
                EXPECT_EQ(r.im, nullptr);
                EXPECT_EQ(r.err, kImageDataMessage);
            }
            zelImageDestroy(r.im);
        }
    }
    // Sides beyond a lowered limit are refused by libpng already.
    zelSetPixelLimit(100);
    const ReadResult r = readCapturing(pngutil::encodePng(greyRamp(101, 1)));
    EXPECT_EQ(r.im, nullptr);
    EXPECT_NE(r.err.find(kSetjmpMessage), std::string::npos) << r.err;
    // Each call hands back the limit it replaces; 0 or less restores the
    // default.
    EXPECT_EQ(zelSetPixelLimit(5), 100);
    EXPECT_EQ(zelSetPixelLimit(-1), 5);
    EXPECT_EQ(zelSetPixelLimit(1LL << 40), 1LL << 28);
    EXPECT_EQ(zelSetPixelLimit(0), 1LL << 40);
}

// A context that sets the pixel limit to changeTo once the read is past
// the signature, as another thread might while the header is read.
struct LimitChangingCtx {
    zelIOCtx ctx;
    const Bytes *bytes;
    size_t at;
    long long changeTo;
};

int limitChangingGetBuf(zelIOCtx *ctx, void *buf, int size) {
    auto *t = reinterpret_cast<LimitChangingCtx *>(ctx);
    if (t->at >= 8 && t->changeTo != 0) {
        zelSetPixelLimit(t->changeTo);
        t->changeTo = 0;
    }
    const size_t n = std::min(static_cast<size_t>(std::max(size, 0)), t->bytes->size() - t->at);
    std::memcpy(buf, t->bytes->data() + t->at, n);
    t->at += n;
    return static_cast<int>(n);
}

// One read judges the size by the limit it started with, whatever the limit
// becomes while the header is read.
TEST_F(PngLimit, AReadKeepsTheLimitItStartedWith) {
    const PngData png = greyRamp(101, 100);
    const Bytes bytes = pngutil::encodePng(png);
    for (bool raised : {true, false}) {
        SCOPED_TRACE(raised ? "raised during the read" : "lowered during the read");
        zelSetPixelLimit(raised ? 10000 : 0);
        LimitChangingCtx t{};
        t.ctx.getBuf = limitChangingGetBuf;
        t.bytes = &bytes;
        t.changeTo = raised ? 1LL << 30 : 100;
        testing::internal::CaptureStderr();
        zelImagePtr im = zelImageCreateFromPngCtx(&t.ctx);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(t.changeTo, 0); // the change happened during the read
        if (raised) {
            EXPECT_EQ(im, nullptr);
            EXPECT_EQ(err, kImageDataMessage);
        } else {
            expectImage(im, png);
            EXPECT_EQ(err, "");
        }
        zelImageDestroy(im);
    }
}

// A context that hands out at most one byte per call, as a pipe might.
struct TrickleCtx {
    zelIOCtx ctx;
    const Bytes *bytes;
    size_t at;
};

int trickleGetBuf(zelIOCtx *ctx, void *buf, int size) {
    auto *t = reinterpret_cast<TrickleCtx *>(ctx);
    if (size <= 0)
        return 0;
    if (t->at >= t->bytes->size())
        return 0;
    *static_cast<unsigned char *>(buf) = (*t->bytes)[t->at++];
    return 1;
}

TEST(PngRead, ShortReadsAreNotTheEnd) {
    const PngData png = fixture(pngutil::kRgb, 8, true);
    const Bytes bytes = pngutil::encodePng(png);
    TrickleCtx t{};
    t.ctx.getBuf = trickleGetBuf;
    t.bytes = &bytes;
    zelImagePtr im = zelImageCreateFromPngCtx(&t.ctx);
    expectImage(im, png);
    EXPECT_EQ(t.at, bytes.size()); // read through IEND
    zelImageDestroy(im);
}

TEST(PngRead, FromAFileStopsAfterTheStream) {
    const PngData png = fixture(pngutil::kPalette, 2, false);
    const Bytes bytes = pngutil::encodePng(png);
    FILE *f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fputs("tail", f);
    std::rewind(f);
    zelImagePtr im = zelImageCreateFromPng(f);
    expectImage(im, png);
    EXPECT_EQ(std::ftell(f), static_cast<long>(bytes.size()));
    EXPECT_EQ(std::fgetc(f), 't');
    zelImageDestroy(im);

    std::fclose(f);

    // The same stream cut short ends in the fatal-error path.
    f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size() - 20, f);
    std::rewind(f);
    testing::internal::CaptureStderr();
    EXPECT_EQ(zelImageCreateFromPng(f), nullptr);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(kFatalPrefix), std::string::npos) << err;
    EXPECT_NE(err.find(kSetjmpMessage), std::string::npos) << err;
    std::fclose(f);
}

// Without memory for the file context, both file wrappers give up quietly
// and leave the file where it was.
TEST(PngRead, FileWrappersWithoutAContextLeaveTheFileAlone) {
    const Bytes bytes = pngutil::encodePng(fixture(pngutil::kGray, 4, false));
    FILE *f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::rewind(f);
    zelImagePtr source = readPng(bytes);
    ASSERT_NE(source, nullptr);

    testing::internal::CaptureStderr();
    zel::detail::failAllocation(1, 2); // each wrapper's context record
    zelImagePtr im = zelImageCreateFromPng(f);
    const long afterRead = std::ftell(f);
    std::fseek(f, 0, SEEK_END);
    const long before = std::ftell(f);
    zelImagePng(source, f);
    const long afterWrite = std::ftell(f);
    zel::detail::stopAllocationFailures();
    const std::string err = testing::internal::GetCapturedStderr();

    EXPECT_EQ(im, nullptr);
    EXPECT_EQ(afterRead, 0);
    EXPECT_EQ(afterWrite, before);
    EXPECT_EQ(err, "");
    zelImageDestroy(im);
    zelImageDestroy(source);
    std::fclose(f);
}

// Writing and reading back keeps every pixel's colour, which pixels are
// transparent, and the interlace flag.
TEST(PngRead, RoundTripThroughTheWriter) {
    struct Case {
        const char *name;
        int colors;
        std::vector<int> freeSlots;
        int transparent;
        int interlace;
    };
    const Case cases[] = {
        {"two colours", 2, {}, -1, 0},
        {"transparent moved to 0", 12, {}, 7, 1},
        {"free slots and transparency", 40, {0, 3, 39}, 5, 0},
        {"full palette", 256, {}, 0, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        zelImagePtr im = zelImageCreate(21, 17);
        for (int i = 0; i < c.colors; i++)
            zelImageColorAllocate(im, (i * 53) % 256, (i * 29 + 100) % 256, i);
        for (int slot : c.freeSlots)
            zelImageColorDeallocate(im, slot);
        for (int y = 0; y < im->height; y++)
            for (int x = 0; x < im->width; x++) {
                int p = (x * 11 + y * 5 + x * y) % c.colors;
                while (im->slotFree[p])
                    p = (p + 1) % c.colors;
                im->pixels[y][x] = static_cast<unsigned char>(p);
            }
        zelImageColorTransparent(im, c.transparent);
        zelImageInterlace(im, c.interlace);

        int size = 0;
        auto *data = static_cast<unsigned char *>(zelImagePngPtr(im, &size));
        zelImagePtr back = readPng(Bytes(data, data + size));
        zelFree(data);
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(back->width, im->width);
        EXPECT_EQ(back->height, im->height);
        EXPECT_EQ(back->interlace, c.interlace);
        EXPECT_EQ(back->transparent >= 0, c.transparent >= 0);
        int wrong = 0;
        for (int y = 0; y < im->height; y++)
            for (int x = 0; x < im->width; x++) {
                const int a = im->pixels[y][x];
                const int b = back->pixels[y][x];
                wrong += im->red[a] != back->red[b] || im->green[a] != back->green[b] ||
                         im->blue[a] != back->blue[b] ||
                         (a == im->transparent) != (b == back->transparent) || back->slotFree[b];
            }
        EXPECT_EQ(wrong, 0);
        // Renumbering (compaction, the move to index 0) is all that may differ.
        const bool renumbered = !c.freeSlots.empty() || c.transparent > 0;
        const int allowed = renumbered ? zelDiffTransparent | zelDiffColorCount : 0;
        EXPECT_EQ(zelImageCompare(im, back) & ~allowed, 0);
        zelImageDestroy(back);
        zelImageDestroy(im);
    }
}

// Slots no pixel uses come back free, so a rewrite drops them: a truecolour
// image of three colours is written again with a four-entry palette.
TEST(PngRead, UnusedSlotsLowerTheRewrittenDepth) {
    PngData png = pngutil::makePng(5, 4, pngutil::kRgb, 8);
    const std::uint16_t colours[3][3] = {{255, 255, 255}, {0, 0, 0}, {204, 51, 102}};
    for (std::uint32_t y = 0; y < 4; y++)
        for (std::uint32_t x = 0; x < 5; x++)
            for (int c = 0; c < 3; c++)
                png.sample(x, y, c) = colours[(x + y) % 3][c];
    zelImagePtr im = readPng(pngutil::encodePng(png));
    ASSERT_NE(im, nullptr);
    EXPECT_EQ(im->colorCount, 256);
    EXPECT_EQ(im->pixels[0][0], 215); // pure white
    int size = 0;
    auto *data = static_cast<unsigned char *>(zelImagePngPtr(im, &size));
    const pngutil::Decoded again = pngutil::decodePng(data, static_cast<size_t>(size));
    zelFree(data);
    ASSERT_TRUE(again.ok) << again.error;
    EXPECT_EQ(again.png.bitDepth, 2);
    EXPECT_EQ(again.png.palette.size(), 3u);
    zelImageDestroy(im);
}

} // namespace

namespace {

// The two ways of reading: straight into the image's rows (the public call)
// and through a block of decoded rows (the plain path).
struct ReadPath {
    const char *name;
    zelImagePtr (*read)(zelIOCtx *);
    std::vector<std::string> allocationMessages; // for any colour type
};

const ReadPath kReadPaths[] = {
    {"into the image", zelImageCreateFromPngCtx,
     {"zel-png error: cannot allocate zelImage struct\n"}},
    {"through a block", zel::detail::readPngThroughBlock,
     {"zel-png error: cannot allocate image data\n",
      "zel-png error: cannot allocate row pointers\n",
      "zel-png error: cannot allocate zelImage struct\n"}},
};

// Every allocation of a read refused in turn: each ends in null with exactly
// the message of what could not be had, and leaks nothing.
TEST(PngRead, EveryRefusedAllocationHasItsMessage) {
    struct Case {
        int colorType;
        int bitDepth;
        std::set<std::string> messages;
        // Reading into the image, an interlaced image's passes go through
        // a row of their own.
        bool interlace;
    };
    const Case cases[] = {
        {pngutil::kGray, 8, {"zel-png error: cannot allocate gray palette\n"}, false},
        {pngutil::kRgb, 8, {"zel-png error: cannot allocate RGB palette\n"}, false},
        {pngutil::kPalette, 8, {}, false},
        {pngutil::kPalette, 4, {}, false},
        {pngutil::kPalette, 4, {}, true},
    };
    for (const ReadPath &path : kReadPaths) {
        for (const Case &c : cases) {
            SCOPED_TRACE(testing::Message() << path.name << ", type " << c.colorType << " depth "
                                            << c.bitDepth << " interlace " << c.interlace);
            std::set<std::string> expected = c.messages;
            expected.insert(path.allocationMessages.begin(), path.allocationMessages.end());
            if (c.interlace && path.read == zelImageCreateFromPngCtx)
                expected.insert("zel-png error: cannot allocate image data\n");
            const PngData png = fixture(c.colorType, c.bitDepth, c.interlace);
            const Bytes bytes = pngutil::encodePng(png);
            std::set<std::string> seen;
            int libpngRefusals = 0;
            zeltest::walkAllocationFailures([&](long, const auto &failed) {
                void *block = std::malloc(bytes.size()); // adopted, so released by zelFree
                std::memcpy(block, bytes.data(), bytes.size());
                zelIOCtx *ctx = zelNewDynamicCtx(static_cast<int>(bytes.size()), block);
                if (ctx == nullptr) {
                    EXPECT_TRUE(failed());
                    std::free(block);
                    return;
                }
                testing::internal::CaptureStderr();
                zelImagePtr im = path.read(ctx);
                const std::string err = testing::internal::GetCapturedStderr();
                ctx->freeCtx(ctx);
                if (!failed()) {
                    expectImage(im, png);
                    EXPECT_EQ(err, "");
                } else if (zeltest::isLibpngRefusal(err)) {
                    EXPECT_EQ(im, nullptr);
                    libpngRefusals++;
                } else {
                    EXPECT_EQ(im, nullptr);
                    EXPECT_EQ(expected.count(err), 1u) << err;
                    seen.insert(err);
                }
                zelImageDestroy(im);
            });
            EXPECT_EQ(seen, expected);
            EXPECT_GT(libpngRefusals, 0);
        }
    }
}

} // namespace

namespace {

// ---- Memory held during a read ---------------------------------------------

// The peak of the bytes held through the library's allocator (libpng's and
// zlib's included) while reading bytes, measured from the start of the read.
long long readPeak(const Bytes &bytes, zelImagePtr (*read)(zelIOCtx *), zelImagePtr *im) {
    void *block = zelMalloc(bytes.size());
    std::memcpy(block, bytes.data(), bytes.size());
    zelIOCtx *ctx = zelNewDynamicCtx(static_cast<int>(bytes.size()), block);
    zel::detail::failAllocation(0);
    *im = read(ctx);
    const long long peak = zel::detail::peakAllocatedBytes();
    zel::detail::stopAllocationFailures();
    ctx->freeCtx(ctx);
    return peak;
}

TEST(PngReadMemory, PeakStaysNearTheDecodedPixels) {
    constexpr std::uint32_t kSide = 2048;
    constexpr long long kPixels = static_cast<long long>(kSide) * kSide;
    PngData rgb = pngutil::makePng(kSide, kSide, pngutil::kRgb, 8);
    PngData indexed = pngutil::makePng(kSide, kSide, pngutil::kPalette, 8);
    for (int i = 0; i < 256; i++)
        indexed.palette.push_back({static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(255 - i),
                                   static_cast<std::uint8_t>(i * 7)});
    for (std::uint32_t y = 0; y < kSide; y++)
        for (std::uint32_t x = 0; x < kSide; x++) {
            // Cube levels only, so that the expected quantisation is exact.
            rgb.sample(x, y, 0) = static_cast<std::uint16_t>(51 * ((x + y) % 6));
            rgb.sample(x, y, 1) = static_cast<std::uint16_t>(51 * ((x / 7 + y) % 6));
            rgb.sample(x, y, 2) = static_cast<std::uint16_t>(51 * ((x * y) % 6));
            indexed.sample(x, y) = static_cast<std::uint16_t>((x * 3 + y * 5 + x * y) % 256);
        }
    // Into the image the pixels are held once; through a block, twice. The
    // rest (libpng, zlib, the rows' pointers) stays far below an eighth.
    const struct {
        const char *name;
        zelImagePtr (*read)(zelIOCtx *);
        long long copies;
    } paths[] = {{"Direct", zelImageCreateFromPngCtx, 1},
                 {"Block", zel::detail::readPngThroughBlock, 2}};
    for (const auto &path : paths)
        for (const PngData *png : {&rgb, &indexed}) {
            SCOPED_TRACE(testing::Message() << path.name << ", type " << png->colorType);
            const Bytes bytes = pngutil::encodePng(*png);
            zelImagePtr im = nullptr;
            const long long peak = readPeak(bytes, path.read, &im);
            RecordProperty(std::string(png->colorType == pngutil::kRgb ? "rgb" : "indexed") +
                               path.name + "PeakBytes",
                           std::to_string(peak));
            expectImage(im, *png);
            EXPECT_GE(peak, path.copies * kPixels);
            EXPECT_LE(peak, path.copies * kPixels + kPixels / 8);
            zelImageDestroy(im);
        }
}

} // namespace

namespace {

using zeltest::readOutcome;

// Decoding into the image and through a block give the same images and the
// same messages, for every format and for damaged streams.
TEST(PngRead, BothPathsAgree) {
    std::vector<Bytes> streams;
    for (const pngutil::Format &format : pngutil::allFormats())
        for (const TrnsForm &form : trnsForms(format.colorType, format.bitDepth))
            for (bool interlace : {false, true})
                streams.push_back(pngutil::encodePng(
                    withTrns(fixture(format.colorType, format.bitDepth, interlace), form)));
    for (const PngData &png : damageFixtures(true)) {
        const Bytes valid = pngutil::encodePng(png);
        // Odd steps through the whole stream: every chunk is cut and hit.
        for (size_t n = 8; n < valid.size(); n += 23)
            streams.emplace_back(valid.begin(), valid.begin() + static_cast<long>(n));
        for (size_t at = 8; at < valid.size(); at += 17) {
            Bytes bad = valid;
            bad[at] ^= 0x5a;
            streams.push_back(bad);
            // And with the checksum mended, so that the damage reaches the
            // decoder, most often halfway through the image.
            const long idat = pngutil::findChunk(bad, "IDAT");
            if (idat >= 0 && at >= static_cast<size_t>(idat) + 8 &&
                at < static_cast<size_t>(idat) + 8 + pngutil::chunkLength(bad, idat)) {
                pngutil::fixChunkCrc(bad, idat);
                streams.push_back(bad);
            }
        }
    }
    for (size_t i = 0; i < streams.size(); i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(readOutcome(streams[i], zelImageCreateFromPngCtx),
                  readOutcome(streams[i], zel::detail::readPngThroughBlock));
    }
}

} // namespace

namespace {

// Images made of runs of one value, of every length, with the values drawn
// from a subset of those the depth can hold: the slots in use come back the
// same through both paths and as the samples say, whether every possible
// value turns up in the first row, only in the last pixel, or never.
TEST(PngRead, BothPathsAgreeOnRunsAndSparseValues) {
    struct Shape {
        int colorType;
        int bitDepth;
    };
    const Shape shapes[] = {{pngutil::kPalette, 1}, {pngutil::kPalette, 2},
                            {pngutil::kPalette, 4}, {pngutil::kPalette, 8},
                            {pngutil::kGray, 2},    {pngutil::kGray, 4},
                            {pngutil::kGray, 8},    {pngutil::kGray, 16}};
    // repeated: rows copied from the one above, some with only their last
    // pixel changed to a value not seen before; hidden: the same with the
    // changed pixel anywhere in the row.
    enum class Spread { firstRow, lastPixel, subset, repeated, hidden };
    std::uint32_t seed = 12345;
    auto next = [&seed](std::uint32_t below) {
        seed = seed * 1664525u + 1013904223u;
        return (seed >> 8) % below;
    };
    for (const Shape &shape : shapes)
        for (std::uint32_t width : {1u, 7u, 8u, 9u, 23u, 64u, 131u, 300u, 517u})
            for (Spread spread : {Spread::firstRow, Spread::lastPixel, Spread::subset,
                                  Spread::repeated, Spread::hidden})
                for (bool interlace : {false, true}) {
                    const int depth8 = shape.bitDepth == 16 ? 8 : shape.bitDepth;
                    const std::uint32_t values = 1u << depth8;
                    const std::uint32_t height = 1 + next(12);
                    PngData png = pngutil::makePng(width, height, shape.colorType,
                                                   shape.bitDepth, interlace);
                    if (shape.colorType == pngutil::kPalette)
                        for (std::uint32_t i = 0; i < values; i++)
                            png.palette.push_back({static_cast<std::uint8_t>(i),
                                                   static_cast<std::uint8_t>(i * 3),
                                                   static_cast<std::uint8_t>(255 - i)});
                    // Runs over the whole image, crossing row ends, from
                    // a few values or from all but one.
                    const bool copied = spread == Spread::repeated || spread == Spread::hidden;
                    const std::uint32_t pool = spread == Spread::subset ? 1 + next(values)
                                               : copied                 ? 1
                                                                        : values - 1;
                    const std::uint32_t maxRun = 1 + next(40);
                    std::uint32_t left = 0;
                    std::uint32_t value = 0;
                    for (std::uint32_t y = 0; y < height; y++)
                        for (std::uint32_t x = 0; x < width; x++) {
                            if (left == 0) {
                                value = next(pool);
                                left = 1 + next(maxRun);
                            }
                            left--;
                            if (spread == Spread::firstRow && y == 0)
                                value = x % values;
                            if (spread == Spread::lastPixel && y == height - 1 && x == width - 1)
                                value = values - 1;
                            const std::uint32_t changed =
                                spread == Spread::hidden ? (y * 37 + 5) % width : width - 1;
                            if (copied && y > 0)
                                value = x == changed && y % 3 == 2
                                            ? (values - y) % values
                                            : png.sample(x, y - 1) >> (shape.bitDepth == 16 ? 8 : 0);
                            const std::uint32_t stored =
                                shape.bitDepth == 16 ? value << 8 | next(256) : value;
                            png.sample(x, y) = static_cast<std::uint16_t>(stored);
                        }
                    SCOPED_TRACE(testing::Message()
                                 << "type " << shape.colorType << " depth " << shape.bitDepth
                                 << " " << width << "x" << height << " spread "
                                 << static_cast<int>(spread) << " interlace " << interlace);
                    const Bytes bytes = pngutil::encodePng(png);
                    EXPECT_EQ(readOutcome(bytes, zelImageCreateFromPngCtx),
                              readOutcome(bytes, zel::detail::readPngThroughBlock));
                    zelImagePtr im = readPng(bytes);
                    expectImage(im, png);
                    zelImageDestroy(im);
                }
}

} // namespace
