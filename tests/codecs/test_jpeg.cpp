// The JPEG reader: every colour space and coding, checked against libjpeg
// decoding the same bytes directly; the options; damaged, oversized and
// hostile streams.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "codecs/jpeg_common.h"
#include "core/detail.h"
#include "jpeg_util.h"
#include "zel.h"

namespace {

using jpegutil::Bytes;
using jpegutil::Kind;
using jpegutil::Spec;

// Passing no options leaves the colour budget to the reader, and the tests that do so expect a
// palette image of at most zelPaletteSize colours. The caller owns the result and has to destroy
// it.
zelImagePtr readBytes(const Bytes &bytes, const zelQuantizeOptions *options = nullptr) {
    return zelImageCreateFromJpegPtr(static_cast<int>(bytes.size()), bytes.data(), options);
}

// The image's pixels as packed RGB.
std::vector<unsigned char> rgbOf(zelImagePtr im) {
    std::vector<unsigned char> rgb;
    for (int y = 0; y < im->height; y++)
        for (int x = 0; x < im->width; x++) {
            // The pixel is used as an index into the red, green and blue tables, so this helper
            // suits palette images only. The RGBA test goes through zelImageGetPixel instead.
            const int c = im->pixels[y][x];
            rgb.push_back(static_cast<unsigned char>(im->red[c]));
            rgb.push_back(static_cast<unsigned char>(im->green[c]));
            rgb.push_back(static_cast<unsigned char>(im->blue[c]));
        }
    return rgb;
}

// Every pixel names a slot below colorCount that is in use; at most
// colors slots; no transparency in a JPEG.
void expectWellFormed(zelImagePtr im, int colors) {
    // A failed ASSERT leaves only this helper, not the test that called it. Callers therefore
    // check for null again before they touch the image.
    ASSERT_NE(im, nullptr);
    EXPECT_LE(im->colorCount, colors);
    EXPECT_GE(im->colorCount, 1);
    EXPECT_EQ(im->transparent, -1);
    for (int y = 0; y < im->height; y++)
        for (int x = 0; x < im->width; x++) {
            const int c = im->pixels[y][x];
            // This has to be an ASSERT, because c is the index into slotFree on the next line. It
            // also stops at the first bad pixel instead of reporting each one.
            ASSERT_LT(c, im->colorCount);
            ASSERT_EQ(im->slotFree[c], 0);
        }
}

// The function returns a value, so it can't use ASSERT. A size mismatch is recorded as a failure,
// and the comparison then runs over the shorter length so that it stays inside both buffers.
double psnrAgainst(zelImagePtr im, const jpegutil::Decoded &ref) {
    const std::vector<unsigned char> rgb = rgbOf(im);
    EXPECT_EQ(rgb.size(), ref.rgb.size());
    return jpegutil::psnr(ref.rgb.data(), rgb.data(), std::min(rgb.size(), ref.rgb.size()));
}

TEST(JpegRead, EveryKindMatchesLibjpeg) {
    struct Case {
        const char *name;
        Spec spec;
        // 99 amounts to "no difference". By the usual PSNR formula, a single pixel of a 48 x 40
        // picture that is off by one level in all three channels already drops the result to about
        // 81 dB. The colour cases allow 38 dB because reducing to 256 colours loses some detail.
        double least; // dB against libjpeg's own decoding
    };
    // Grey has fewer than 256 levels: kept exactly.
    const Case cases[] = {
        {"grey", {48, 40, Kind::gray, false, 0, 90}, 99},
        {"grey progressive", {48, 40, Kind::gray, true, 0, 90}, 99},
        {"colour", {64, 48, Kind::color, false, 0, 90}, 38},
        {"colour progressive", {64, 48, Kind::color, true, 0, 90}, 38},
        {"colour restarts", {64, 48, Kind::color, false, 1, 90}, 38},
        {"odd size progressive restarts", {37, 23, Kind::color, true, 2, 80}, 38},
        {"CMYK", {40, 32, Kind::cmyk, false, 0, 90}, 38},
        {"inverted CMYK", {40, 32, Kind::cmykInverted, false, 0, 90}, 38},
        {"inverted CMYK progressive", {40, 32, Kind::cmykInverted, true, 1, 90}, 38},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const jpegutil::Rgb original = jpegutil::photo(c.spec.width, c.spec.height);
        const Bytes bytes = jpegutil::encode(c.spec, original);
        ASSERT_FALSE(bytes.empty());
        const jpegutil::Decoded ref = jpegutil::decode(bytes);
        ASSERT_TRUE(ref.ok);
        // The reference itself looks like the picture (CMYK the right way
        // round), not only like the reader.
        if (c.spec.kind != Kind::gray) {
            // Grey is left out because the photo is in colour and a grey stream can't give that
            // colour back. The bound is low, since it only has to tell a right picture from an
            // inverted or swapped one, not measure coding loss.
            EXPECT_GT(jpegutil::psnr(original.data(), ref.rgb.data(), original.size()), 24);
        }
        // No message handler is set here, so stderr is captured around the read alone. An
        // undamaged stream has to decode without printing even a warning.
        testing::internal::CaptureStderr();
        zelImagePtr im = readBytes(bytes);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        expectWellFormed(im, zelPaletteSize);
        if (im == nullptr)
            continue;
        EXPECT_EQ(im->width, c.spec.width);
        EXPECT_EQ(im->height, c.spec.height);
        EXPECT_GE(psnrAgainst(im, ref), c.least);
        zelImageDestroy(im);
    }
}

TEST(JpegRead, ContextFileAndBytesAgree) {
    const Spec spec{50, 30, Kind::color, true, 1, 85};
    const Bytes bytes = jpegutil::encode(spec, jpegutil::photo(spec.width, spec.height));
    // The three values are the colour budget, the dither switch and the largest side, where 0
    // means no scaling. Dithering to 64 colours makes the comparison cover the quantiser's output
    // as well as the decoded pixels.
    const zelQuantizeOptions options{64, 1, 0};

    zelImagePtr fromBytes = readBytes(bytes, &options);
    ASSERT_NE(fromBytes, nullptr);

    // The context gets a separate block from zelMalloc because the vector owns its own storage.
    // After handing the block over, the test frees only the context and never the copy directly.
    void *copy = zelMalloc(bytes.size());
    std::memcpy(copy, bytes.data(), bytes.size());
    zelIOCtx *ctx = zelNewDynamicCtx(static_cast<int>(bytes.size()), copy);
    zelImagePtr fromCtx = zelImageCreateFromJpegCtx(ctx, &options);
    ctx->freeCtx(ctx);

    FILE *file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    // Writing leaves the position at the end of the file, where a reader would find nothing. C
    // also requires a repositioning call between writing to a stream and reading from it.
    std::rewind(file);
    zelImagePtr fromFile = zelImageCreateFromJpeg(file, &options);
    std::fclose(file);

    ASSERT_NE(fromCtx, nullptr);
    ASSERT_NE(fromFile, nullptr);
    EXPECT_EQ(zelImageCompare(fromBytes, fromCtx), 0);
    EXPECT_EQ(zelImageCompare(fromBytes, fromFile), 0);
    zelImageDestroy(fromBytes);
    zelImageDestroy(fromCtx);
    zelImageDestroy(fromFile);
}

// colors 0: an RGBA image of exactly the pixels libjpeg decodes, opaque;
// a largest side then averages them down.
TEST(JpegRead, ColorsZeroGivesTheDecodedPixelsAsRgba) {
    const Spec specs[] = {{48, 40, Kind::color, false, 0, 90},
                          {37, 23, Kind::color, true, 1, 80},
                          {30, 20, Kind::gray, false, 0, 90}};
    for (const Spec &spec : specs) {
        SCOPED_TRACE(testing::Message() << spec.width << "x" << spec.height);
        const Bytes bytes = jpegutil::encode(spec, jpegutil::photo(spec.width, spec.height));
        const jpegutil::Decoded ref = jpegutil::decode(bytes);
        ASSERT_TRUE(ref.ok);
        const zelQuantizeOptions rgba{0, 0, 0};
        zelImagePtr im = readBytes(bytes, &rgba);
        ASSERT_NE(im, nullptr);
        ASSERT_TRUE(zelImageIsRGBA(im));
        ASSERT_EQ(im->width, spec.width);
        ASSERT_EQ(im->height, spec.height);
        // Mismatches are counted and checked once, so a wrong decode gives one failure with a
        // total instead of one for each pixel.
        int wrong = 0;
        for (int y = 0; y < im->height; y++)
            for (int x = 0; x < im->width; x++) {
                // The reference holds three bytes per pixel, for grey pictures too, with rows
                // packed without padding. Pixel (x, y) therefore starts at (y * width + x) * 3.
                const unsigned char *p = &ref.rgb[(static_cast<std::size_t>(y) * spec.width + x) * 3];
                wrong += zelImageGetPixel(im, x, y) != static_cast<int>(zelRGB(p[0], p[1], p[2]));
            }
        EXPECT_EQ(wrong, 0);
        zelImageDestroy(im);
        // The same bytes are read again with a largest side of 12. The 48 x 40 picture shrinks by
        // a factor of 4, while 37 x 23 gives a fractional factor, so source pixels are shared
        // between neighbours.
        const zelQuantizeOptions small{0, 0, 12};
        im = readBytes(bytes, &small);
        ASSERT_NE(im, nullptr);
        EXPECT_TRUE(zelImageIsRGBA(im));
        EXPECT_EQ(std::max(im->width, im->height), 12);
        // The bottom right corner is where averaging runs up against the picture's edge. Its alpha
        // has to stay at 255, so the area beyond the edge must not be blended in as transparent.
        EXPECT_EQ(zelColorAlpha(zelImageGetPixel(im, im->width - 1, im->height - 1)), 255);
        zelImageDestroy(im);
    }
}

TEST(JpegRead, ColorsAreClampedAndDitheringKeepsTheBudget) {
    const Spec spec{96, 64, Kind::color, false, 0, 92};
    const Bytes bytes = jpegutil::encode(spec, jpegutil::photo(spec.width, spec.height));
    const jpegutil::Decoded ref = jpegutil::decode(bytes);
    struct Case {
        int colors;
        int budget; // the number of colours the option comes to
    };
    // (0 asks for an RGBA image instead.)
    const Case cases[] = {{2, 2},  {16, 16},   {256, 256},   {-7, 256},
                          {1, 2},  {257, 256}, {100000, 256}};
    for (const Case &c : cases) {
        for (int dither = 0; dither < 2; dither++) {
            SCOPED_TRACE(testing::Message() << "colors " << c.colors << " dither " << dither);
            // Each budget is tried with and without dithering, and both must stay within it.
            // Out-of-range requests are not errors: 1 is raised to 2, while -7, 257 and 100000 all
            // come to 256.
            const zelQuantizeOptions options{c.colors, dither, 0};
            zelImagePtr im = readBytes(bytes, &options);
            expectWellFormed(im, c.budget);
            if (im == nullptr)
                continue;
            // Budgets of 16 and more leave the picture recognisable.
            if (c.budget >= 16) {
                // Dithering trades accuracy at single pixels for better local averages, which
                // lowers PSNR, so its bound is 2 dB lower.
                EXPECT_GT(psnrAgainst(im, ref), dither ? 24 : 26);
            }
            zelImageDestroy(im);
        }
    }
}

// Box average of the reference over each destination pixel's area, the
// filter's definition evaluated directly.
std::vector<unsigned char> areaAverage(const jpegutil::Decoded &ref, int w, int h) {
    std::vector<unsigned char> out;
    // Source pixels per destination pixel, kept as fractions. Going from 1600 x 1000 to 100 x 63
    // gives sx = 16 and sy of about 15.87.
    const double sx = static_cast<double>(ref.width) / w, sy = static_cast<double>(ref.height) / h;
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            for (int c = 0; c < 3; c++) {
                double sum = 0, weight = 0;
                // The extra 1 takes in a last row that is only partly covered. With sy at about
                // 15.87, destination row 0 uses source rows 0 to 15, and row 15 counts for about
                // 0.87. Destination row 1 starts at row 15 again with the remaining 0.13.
                const int j0 = static_cast<int>(y * sy), j1 = std::min(ref.height, static_cast<int>((y + 1) * sy) + 1);
                const int i0 = static_cast<int>(x * sx), i1 = std::min(ref.width, static_cast<int>((x + 1) * sx) + 1);
                for (int j = j0; j < j1; j++) {
                    const double wy = std::min((y + 1) * sy, j + 1.0) - std::max(y * sy, 1.0 * j);
                    // When an edge falls exactly on a pixel boundary, the extra 1 above brings in
                    // a row that has no overlap. It is skipped here, and columns are treated the
                    // same way below.
                    if (wy <= 0)
                        continue;
                    for (int i = i0; i < i1; i++) {
                        const double wx =
                            std::min((x + 1) * sx, i + 1.0) - std::max(x * sx, 1.0 * i);
                        if (wx <= 0)
                            continue;
                        sum += wx * wy * ref.rgb[(static_cast<std::size_t>(j) * ref.width + i) * 3 + c];
                        weight += wx * wy;
                    }
                }
                // Dividing by the weight actually gathered keeps the average right at the borders.
                // Adding 0.5 turns the truncating cast into rounding to nearest.
                out.push_back(static_cast<unsigned char>(sum / weight + 0.5));
            }
    return out;
}

TEST(JpegRead, MaxSideScalesWhileDecodingThenAverages) {
    const Spec spec{1600, 1000, Kind::color, false, 0, 90};
    const Bytes bytes = jpegutil::encode(spec, jpegutil::photo(spec.width, spec.height));
    const jpegutil::Decoded ref = jpegutil::decode(bytes);
    struct Case {
        int maxSide, width, height;
    };
    // The shorter side is rounded to nearest: 1000 * 100 / 1600 = 62.5 becomes 63, and 208.125
    // becomes 208. A limit above the picture's own size, such as 5000, never enlarges it.
    const Case cases[] = {{100, 100, 63}, {160, 160, 100}, {333, 333, 208}, {1600, 1600, 1000},
                          {5000, 1600, 1000}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "maxSide " << c.maxSide);
        const zelQuantizeOptions options{256, 0, c.maxSide};
        // With 0 the read still succeeds, so the call serves here to track allocation sizes. The
        // largest one is fetched before tracking is switched off.
        zel::detail::failAllocation(0);
        zelImagePtr im = readBytes(bytes, &options);
        const std::size_t largest = zel::detail::largestAllocation();
        zel::detail::stopAllocationFailures();
        expectWellFormed(im, zelPaletteSize);
        if (im == nullptr)
            continue;
        EXPECT_EQ(im->width, c.width);
        EXPECT_EQ(im->height, c.height);
        // A thumbnail is decoded at a scale not much above three times its
        // own size: nothing the size of the whole picture's pixels is
        // allocated.
        if (3 * c.maxSide <= spec.width / 2) {
            // This applies to the limits 100 and 160, as 3 * 333 = 999 is more than 800. The bound
            // is 1,600,000 bytes, a third of what the full picture takes as packed RGB.
            EXPECT_LT(largest, static_cast<std::size_t>(spec.width) * spec.height);
        }
        const std::vector<unsigned char> want = areaAverage(ref, c.width, c.height);
        const std::vector<unsigned char> got = rgbOf(im);
        // The 32 dB bound leaves room for two differences from the exact average: the reduction to
        // 256 colours, and the reduced decoding scale, where libjpeg does part of the averaging
        // itself.
        EXPECT_GT(jpegutil::psnr(want.data(), got.data(), want.size()), 32);
        zelImageDestroy(im);
    }
}

// A thumbnail resampled from the rows as libjpeg decodes them is the one
// resampled from the whole decoded picture: every colour space, baseline
// and progressive, at full and reduced decoding scales, in RGBA and
// quantised, dithered too.
TEST(JpegRead, ThumbnailsFromRowsMatchTheWholeDecode) {
    const Spec specs[] = {{200, 130, Kind::color, false, 0, 85},
                          {97, 203, Kind::gray, true, 0, 80},
                          {150, 90, Kind::cmykInverted, false, 2, 90},
                          {120, 120, Kind::cmyk, true, 0, 75}};
    // The limits 40, 60 and 17 shrink each of the pictures. 199 takes only a little off the 200
    // and 203 pixel sides, and it leaves 150 x 90 and 120 x 120 at their own size.
    const zelQuantizeOptions options[] = {{0, 0, 40}, {256, 0, 60}, {64, 1, 17}, {0, 0, 199}};
    for (const Spec &spec : specs) {
        const Bytes bytes = jpegutil::encode(spec, jpegutil::photo(spec.width, spec.height));
        for (const zelQuantizeOptions &o : options) {
            SCOPED_TRACE(testing::Message() << spec.width << "x" << spec.height << " kind "
                                            << static_cast<int>(spec.kind) << ", colors "
                                            << o.colors << ", maxSide " << o.maxSide);
            zelImagePtr rows = readBytes(bytes, &o);
            zelImagePtr whole =
                zel::detail::readJpegWhole(bytes.data(), static_cast<int>(bytes.size()), &o);
            ASSERT_NE(rows, nullptr);
            ASSERT_NE(whole, nullptr);
            EXPECT_EQ(zelImageIsRGBA(rows), o.colors == 0);
            EXPECT_EQ(zelImageCompare(rows, whole), 0);
            EXPECT_EQ(rows->colorCount, whole->colorCount);
            // The palettes must agree slot by slot, in the same order. That is stricter than
            // pixels of equal colour, and it shows that the quantiser saw the same input on both
            // paths.
            for (int i = 0; i < rows->colorCount; i++)
                ASSERT_TRUE(rows->red[i] == whole->red[i] && rows->green[i] == whole->green[i] &&
                            rows->blue[i] == whole->blue[i])
                    << "entry " << i;
            zelImageDestroy(whole);
            zelImageDestroy(rows);
        }
    }
}

// ---- Damaged and hostile streams ---------------------------------------------

struct Caught {
    // Kind and text of each message, in order of arrival.
    std::vector<std::pair<int, std::string>> messages;
    int count(int kind) const {
        int n = 0;
        for (const auto &m : messages)
            n += m.first == kind;
        return n;
    }
};

void catchMessage(int kind, const char *message, void *user) {
    // The user pointer is the Caught that readCaught registered along with this function.
    static_cast<Caught *>(user)->messages.emplace_back(kind, message);
}

// Reads bytes with the messages caught: a refused stream says why in one
// error message; an image comes with warnings at most.
zelImagePtr readCaught(const Bytes &bytes, const zelQuantizeOptions *options, Caught *caught) {
    // The handler keeps a pointer to the caller's Caught, which is usually a local variable. It is
    // removed straight after the read, since a later message would otherwise be written to an
    // object that no longer exists.
    zelSetMessageHandler(catchMessage, caught);
    zelImagePtr im = readBytes(bytes, options);
    zelSetMessageHandler(nullptr, nullptr);
    return im;
}

// Damaged input may give null or an image, unless mustFail rules the image out. In both cases the
// messages must agree with the result: exactly one error with null, and none with an image.
// Warnings are not counted. The what and at arguments name the damage and its offset, so a failure
// can be reproduced.
void expectNullOrImage(const Bytes &bytes, const char *what, std::size_t at,
                       const zelQuantizeOptions *options, bool mustFail) {
    Caught caught;
    zelImagePtr im = readCaught(bytes, options, &caught);
    if (mustFail) {
        EXPECT_EQ(im, nullptr) << what << " at " << at;
    }
    EXPECT_EQ(caught.count(zelMessageError), im == nullptr ? 1 : 0) << what << " at " << at;
    if (im != nullptr) {
        // The index check makes sense for palette images only, so callers pass either no options
        // or a colour count other than 0.
        for (int y = 0; y < im->height; y++)
            for (int x = 0; x < im->width; x++)
                ASSERT_LT(im->pixels[y][x], im->colorCount) << what << " at " << at;
        zelImageDestroy(im);
    }
}

// The pictures are tiny because the tests below decode each of them once or twice per byte.
// Together they cover progressive colour, baseline inverted CMYK and grey, with sides that are and
// are not multiples of the 8 pixel block.
std::vector<Bytes> damageFixtures() {
    return {
        jpegutil::encode({19, 13, Kind::color, true, 1, 80}, jpegutil::photo(19, 13)),
        jpegutil::encode({17, 9, Kind::cmykInverted, false, 1, 80}, jpegutil::photo(17, 9)),
        jpegutil::encode({16, 16, Kind::gray, false, 0, 60}, jpegutil::photo(16, 16)),
    };
}

TEST(JpegRead, TruncatedStreamsFailWithAMessage) {
    // Scaling and dithering are both on, so each cut is also tried on the thumbnail path, where
    // rows are resampled as they are decoded.
    const zelQuantizeOptions thumbnail{16, 1, 5};
    for (const Bytes &valid : damageFixtures())
        for (std::size_t n = 0; n < valid.size(); n++) {
            // Cut inside the coded data (before the last few bytes, which
            // may hold only padding and the end marker): refused.
            const bool inData = n < valid.size() * 3 / 4;
            const Bytes cut(valid.begin(), valid.begin() + static_cast<long>(n));
            expectNullOrImage(cut, "truncated", n, nullptr, inData);
            expectNullOrImage(cut, "truncated thumbnail", n, &thumbnail, inData);
        }
}

TEST(JpegRead, CorruptBytesFailWithAMessage) {
    static const unsigned char kFlips[] = {0x01, 0x80, 0xff, 0x10, 0x42};
    const zelQuantizeOptions options{8, 1, 7};
    for (const Bytes &valid : damageFixtures())
        for (std::size_t at = 0; at < valid.size(); at++) {
            Bytes bad = valid;
            // None of the masks is 0, so the byte really changes. Mask and options depend only on
            // the offset, which makes a failure repeatable. Some flips still leave a decodable
            // stream, so failure is not demanded.
            bad[at] ^= kFlips[at % 5];
            expectNullOrImage(bad, "flipped", at, at % 2 ? &options : nullptr, false);
        }
}

TEST(JpegRead, NotAJpegIsNull) {
    const Bytes cases[] = {
        {},
        {0xff},
        {0xff, 0xd8},
        {0xff, 0xd8, 0xff, 0xd9},
        {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0, 0, 0},
    };
    for (const Bytes &bytes : cases)
        expectNullOrImage(bytes, "not a JPEG", bytes.size(), nullptr, true);
    // Bad arguments, as opposed to bad data: a negative size, a null buffer and a null context.
    // Only the null result is checked here, not the messages.
    EXPECT_EQ(zelImageCreateFromJpegPtr(-1, "", nullptr), nullptr);
    EXPECT_EQ(zelImageCreateFromJpegPtr(4, nullptr, nullptr), nullptr);
    EXPECT_EQ(zelImageCreateFromJpegCtx(nullptr, nullptr), nullptr);
}

// Each failure says why in libjpeg's words (or the reader's own), and
// damage the decoder gets over is a warning beside an image.
TEST(JpegRead, MessagesSayWhy) {
    const Bytes valid = jpegutil::encode({24, 16, Kind::color, false, 0, 80}, jpegutil::photo(24, 16));
    Bytes extraneous = valid;
    // Offset 2 is just after the start-of-image marker. The stream is still recognised as a JPEG,
    // and libjpeg skips the stray bytes up to the next marker with a warning.
    extraneous.insert(extraneous.begin() + 2, {0x12, 0x34, 0x56});
    struct Case {
        const char *name;
        Bytes bytes;
        long long limit; // 0: the default
        int kind;
        const char *text;
    };
    const Case cases[] = {
        {"empty", {}, 0, zelMessageError, "Empty input file"},
        {"cut short", Bytes(valid.begin(), valid.begin() + static_cast<long>(valid.size() / 2)), 0,
         zelMessageError, "Premature end of JPEG file"},
        {"a PNG", {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'}, 0, zelMessageError,
         "Not a JPEG file"},
        {"over the limit", valid, 24 * 16 - 1, zelMessageError, "24 x 16 pixels is beyond the pixel limit"},
        {"extraneous bytes", extraneous, 0, zelMessageWarning, "Corrupt JPEG data"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The limit is global, so it is set for this one read and put back to the default, with 0,
        // before any check can leave the test. The 24 x 16 picture has 384 pixels, so a limit of
        // 383 is just too small.
        zelSetPixelLimit(c.limit);
        Caught caught;
        zelImagePtr im = readCaught(c.bytes, nullptr, &caught);
        zelSetPixelLimit(0);
        EXPECT_EQ(im == nullptr, c.kind == zelMessageError);
        zelImageDestroy(im);
        // Exactly one message is expected, for warnings too. It has to be an ASSERT because the
        // lines below index the first entry.
        ASSERT_EQ(caught.messages.size(), 1u);
        EXPECT_EQ(caught.messages[0].first, c.kind);
        EXPECT_NE(caught.messages[0].second.find(c.text), std::string::npos)
            << caught.messages[0].second;
        // Searching backwards from position 0 can only match at the start, so this tests for the
        // prefix.
        EXPECT_EQ(caught.messages[0].second.rfind("zel-jpeg ", 0), 0u);
        EXPECT_EQ(caught.messages[0].second.back(), '\n');
    }
}

// The offset of the first SOFn marker's height field.
std::size_t frameHeaderAt(const Bytes &jpeg) {
    // The search begins after the two byte start marker and accepts baseline (0xc0) and
    // progressive (0xc2) frames. The marker takes two bytes, the segment length two and the sample
    // precision one, which puts the height at i + 5 and the width at i + 7. The loop bound keeps
    // all of them inside the stream. A result of 0 means not found, as a real offset is at least
    // 7.
    for (std::size_t i = 2; i + 9 < jpeg.size(); i++)
        if (jpeg[i] == 0xff && (jpeg[i + 1] == 0xc0 || jpeg[i + 1] == 0xc2))
            return i + 5;
    return 0;
}

class JpegLimit : public testing::Test {
  protected:
    // This runs even when an ASSERT ends the test early, so a lowered limit can't leak into the
    // tests that follow.
    void TearDown() override { zelSetPixelLimit(0); }
};

TEST_F(JpegLimit, HugeHeadersAreRefusedBeforeAllocating) {
    for (bool progressive : {false, true}) {
        Bytes bytes =
            jpegutil::encode({16, 16, Kind::color, progressive, 0, 80}, jpegutil::photo(16, 16));
        const std::size_t at = frameHeaderAt(bytes);
        ASSERT_GT(at, 0u);
        // 65000 x 65000, far over the default limit.
        bytes[at] = bytes[at + 2] = 0xfd;
        // The sizes are 16 bit big-endian fields: 0xfd * 256 + 0xe8 = 65000. The product,
        // 4,225,000,000, doesn't fit a signed 32 bit integer, so the limit check has to hold up
        // there too.
        bytes[at + 1] = bytes[at + 3] = 0xe8;
        zel::detail::failAllocation(0);
        expectNullOrImage(bytes, "huge", at, nullptr, true);
        // No single allocation may reach 64 KiB, which shows that the refusal comes from the
        // header alone, before any buffer is sized to the claimed dimensions.
        EXPECT_LT(zel::detail::largestAllocation(), 1u << 16);
        zel::detail::stopAllocationFailures();
    }
    // A lowered limit refuses a small image, and restoring it lets it in.
    const Bytes small = jpegutil::encode({20, 10, Kind::gray, false, 0, 80}, jpegutil::photo(20, 10));
    // The picture has 20 * 10 = 200 pixels. 199 refuses it and 200 accepts it, so the limit itself
    // is still allowed.
    zelSetPixelLimit(199);
    expectNullOrImage(small, "over a lowered limit", 0, nullptr, true);
    zelSetPixelLimit(200);
    zelImagePtr im = readBytes(small);
    EXPECT_NE(im, nullptr);
    zelImageDestroy(im);
}

// A progressive stream with one of its scans repeated count times before the
// end marker.
Bytes withRepeatedScan(const Bytes &jpeg, int count) {
    // Inside coded data a 0xff byte is followed by a stuffed 0 or a restart marker, so 0xff 0xda
    // there can't be mistaken for a new scan. The last match begins the final scan, which runs up
    // to the end marker.
    std::size_t lastScan = 0;
    for (std::size_t i = 2; i + 1 < jpeg.size(); i++)
        if (jpeg[i] == 0xff && jpeg[i + 1] == 0xda)
            lastScan = i;
    // The stream is taken to end with the two byte end marker. It is left out of the copied range
    // and written once after the repeats, because a decoder would stop at the first one.
    const std::size_t end = jpeg.size() - 2; // the end marker
    Bytes out(jpeg.begin(), jpeg.begin() + static_cast<long>(end));
    for (int i = 0; i < count; i++)
        out.insert(out.end(), jpeg.begin() + static_cast<long>(lastScan),
                   jpeg.begin() + static_cast<long>(end));
    out.push_back(0xff);
    out.push_back(0xd9);
    return out;
}

TEST(JpegRead, ThousandsOfScansAreRefused) {
    const Bytes jpeg =
        jpegutil::encode({64, 64, Kind::color, true, 0, 80}, jpegutil::photo(64, 64));
    // A repeated refinement scan is only a warning: a few are read.
    zelImagePtr few = readBytes(withRepeatedScan(jpeg, 20));
    EXPECT_NE(few, nullptr);
    zelImageDestroy(few);
    // Each progressive scan can make the decoder go over the whole picture again, so a small file
    // could demand a great deal of work. The reader must give up with one error instead of working
    // through all 5000.
    expectNullOrImage(withRepeatedScan(jpeg, 5000), "5000 scans", 0, nullptr, true);
}

} // namespace
