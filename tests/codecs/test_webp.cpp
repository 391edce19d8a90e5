// WebP: the writers give the very bytes of libwebp's own one-call encoders
// (and its animation encoder's frames), the reader gives what libwebp
// decodes; damaged, cut-short, oversized and foreign streams fail with a
// message; Pillow reads what is written.
#include <gtest/gtest.h>

#include <webp/decode.h>
#include <webp/demux.h>
#include <webp/encode.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "pillow_view.h"
#include "zel.h"

namespace {

using Bytes = std::vector<unsigned char>;

// An asymmetric palette image: a gradient of a few hundred pixels in 200
// colours, a transparent block at the top right, a dark bar at the left.
zelImagePtr fixture(int width, int height, int shift = 0) {
    // Takes 201 palette slots in all, so the image fits a palette without losing colours. The
    // falling blue component, 255 - i, keeps the 200 gradient colours distinct, and shift changes
    // both colours and pattern so that animation frames differ.
    zelImagePtr im = zelImageCreate(width, height);
    int slots[200];
    for (int i = 0; i < 200; i++)
        slots[i] = zelImageColorAllocate(im, (i * 7 + shift) % 256, (i * 13) % 256, 255 - i);
    const int clear = zelImageColorAllocate(im, 255, 0, 255);
    zelImageColorTransparent(im, clear);
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++)
            zelImageSetPixel(im, x, y, slots[(x * 3 + y * 5 + shift) % 200]);
    // The bar is drawn after the block and wins where they meet. At 1 x 1 both cover the only
    // pixel, which ends up opaque; at 64 x 48 the block spans columns 42 to 63 and rows 0 to 16,
    // the bar columns 0 to 8.
    zelImageFilledRectangle(im, width * 2 / 3, 0, width - 1, height / 3, clear);
    zelImageFilledRectangle(im, 0, 0, width / 8, height - 1, slots[0]);
    return im;
}

// The image's pixels as RGBA (the transparent index alpha 0).
Bytes rgbaOf(zelImagePtr im) {
    // Works on palette images only, as it looks each index up in the colour tables. A transparent
    // pixel keeps its slot's colour here, (255, 0, 255, 0); visibleRgbaOf clears it where a
    // comparison must not see it.
    Bytes out;
    for (int y = 0; y < im->height; y++)
        for (int x = 0; x < im->width; x++) {
            const int c = im->pixels[y][x];
            out.push_back(static_cast<unsigned char>(im->red[c]));
            out.push_back(static_cast<unsigned char>(im->green[c]));
            out.push_back(static_cast<unsigned char>(im->blue[c]));
            out.push_back(c == im->transparent ? 0 : 255);
        }
    return out;
}

// Copies the writer's buffer into a vector and frees the original. A failed write gives an empty
// vector, so callers test for that.
Bytes webpOf(zelImagePtr im, int quality) {
    int size = 0;
    void *data = zelImageWebpPtr(im, &size, quality);
    Bytes bytes;
    if (data != nullptr)
        bytes.assign(static_cast<unsigned char *>(data), static_cast<unsigned char *>(data) + size);
    zelFree(data);
    return bytes;
}

// libwebp's own one-call encoding of rgba.
Bytes encodeRgba(const Bytes &rgba, int width, int height, int quality) {
    // The rows are packed, so the stride is width * 4. When libwebp fails it reports size 0 and
    // the result is empty. Its output must be released with WebPFree, not zelFree.
    std::uint8_t *out = nullptr;
    const std::size_t size =
        quality == zelWebpLossless
            ? WebPEncodeLosslessRGBA(rgba.data(), width, height, width * 4, &out)
            : WebPEncodeRGBA(rgba.data(), width, height, width * 4, static_cast<float>(quality),
                             &out);
    Bytes bytes(out, out + size);
    WebPFree(out);
    return bytes;
}

// An RGBA image of smooth colours and every kind of alpha, with its pixels.
zelImagePtr rgbaFixture(int width, int height, Bytes *rgba) {
    zelImagePtr im = zelImageCreateRGBA(width, height);
    zelImageSetBlending(im, zelBlendReplace);
    rgba->clear();
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++) {
            const int r = x * 5 % 256, g = y * 9 % 256, b = (x + y) * 3 % 256;
            // The first quarter of the columns is opaque and the rest runs through many alphas. At
            // 45 x 31, pixel (11, 0) gets 341 % 256 = 85 and pixel (16, 16) gets 768 % 256 = 0, so
            // full transparency is covered too.
            const int a = x < width / 4 ? 255 : (x * 31 + y * 17) % 256;
            zelImageSetPixel(im, x, y, static_cast<int>(zelRGBA(r, g, b, a)));
            // The expected bytes are read back from the image instead of taken from r, g, b and a,
            // so they are what the image really holds when the encoder gets it.
            const int c = zelImageGetPixel(im, x, y);
            for (int v : {zelColorRed(c), zelColorGreen(c), zelColorBlue(c), zelColorAlpha(c)})
                rgba->push_back(static_cast<unsigned char>(v));
        }
    return im;
}

// libwebp's own one-call encoding of the same pixels.
Bytes referenceOf(zelImagePtr im, int quality) {
    // The palette is expanded first, with the transparent slot's colour left in, so libwebp gets
    // four bytes for each pixel.
    const Bytes rgba = rgbaOf(im);
    std::uint8_t *out = nullptr;
    const std::size_t size =
        quality == zelWebpLossless
            ? WebPEncodeLosslessRGBA(rgba.data(), im->width, im->height, im->width * 4, &out)
            : WebPEncodeRGBA(rgba.data(), im->width, im->height, im->width * 4,
                             static_cast<float>(quality), &out);
    Bytes bytes(out, out + size);
    WebPFree(out);
    return bytes;
}

// Collects each message's kind and text in order of arrival, so tests can check how many there
// were as well as what they say.
struct Caught {
    std::vector<std::pair<int, std::string>> messages;
};

// The user pointer is the Caught given to zelSetMessageHandler. The text is copied into a string,
// so it does not matter how long the library keeps it.
void catchMessage(int kind, const char *message, void *user) {
    static_cast<Caught *>(user)->messages.emplace_back(kind, message);
}

// The handler is removed before returning because it points at the caller's local Caught; a later
// message would otherwise write to an object that is gone.
zelImagePtr readCaught(const Bytes &bytes, const zelQuantizeOptions *options, Caught *caught) {
    zelSetMessageHandler(catchMessage, caught);
    zelImagePtr im = zelImageCreateFromWebpPtr(static_cast<int>(bytes.size()), bytes.data(), options);
    zelSetMessageHandler(nullptr, nullptr);
    return im;
}

// The palette image's pixels as RGBA, alpha 0 on the transparent slot (its
// colour then does not count).
Bytes visibleRgbaOf(zelImagePtr im) {
    Bytes rgba = rgbaOf(im);
    for (std::size_t i = 0; i < rgba.size(); i += 4)
        if (rgba[i + 3] == 0)
            rgba[i] = rgba[i + 1] = rgba[i + 2] = 0;
    return rgba;
}

TEST(WebpWrite, BytesAreLibwebpsOwn) {
    // Takes in both ends of the lossy range as well as the lossless value, which is a separate
    // mode and not a quality.
    const int qualities[] = {0, 50, 90, 100, zelWebpLossless};
    for (const auto &[w, h] : {std::pair{64, 48}, std::pair{1, 1}, std::pair{301, 7}}) {
        zelImagePtr im = fixture(w, h);
        for (int q : qualities) {
            SCOPED_TRACE(testing::Message() << w << "x" << h << " quality " << q);
            const Bytes bytes = webpOf(im, q);
            ASSERT_FALSE(bytes.empty());
            // Comparing bytes and not pixels also pins the encoder settings: a different setting
            // that changes the stream shows up even if the picture looks the same.
            EXPECT_EQ(bytes, referenceOf(im, q));
        }
        zelImageDestroy(im);
    }
}

// RGBA images are written as their pixels are, and read back (colors 0)
// as libwebp decodes them: exactly, lossless or lossy.
TEST(WebpRgba, WrittenAndReadExactly) {
    Bytes rgba;
    zelImagePtr im = rgbaFixture(45, 31, &rgba);
    for (int q : {zelWebpLossless, 70}) {
        SCOPED_TRACE(testing::Message() << "quality " << q);
        const Bytes bytes = webpOf(im, q);
        // Shows that the RGBA pixels reach the encoder unchanged, for lossless and lossy alike.
        EXPECT_EQ(bytes, encodeRgba(rgba, 45, 31, q));
        int w = 0, h = 0;
        // The expected pixels come from libwebp decoding the same stream. That allows an exact
        // comparison at quality 70 too, where the source itself is no longer matched.
        std::uint8_t *ref = WebPDecodeRGBA(bytes.data(), bytes.size(), &w, &h);
        ASSERT_NE(ref, nullptr);
        const zelQuantizeOptions options{0, 0, 0};
        zelImagePtr back =
            zelImageCreateFromWebpPtr(static_cast<int>(bytes.size()), bytes.data(), &options);
        ASSERT_NE(back, nullptr);
        ASSERT_TRUE(zelImageIsRGBA(back));
        ASSERT_EQ(back->width, 45);
        ASSERT_EQ(back->height, 31);
        // Mismatches are counted and checked once, so a broken reader gives one failure and not up
        // to 45 * 31 = 1395 of them.
        int wrong = 0;
        for (int y = 0; y < 31; y++)
            for (int x = 0; x < 45; x++) {
                const std::uint8_t *p = ref + (y * 45 + x) * 4;
                wrong += zelImageGetPixel(back, x, y) !=
                         static_cast<int>(zelRGBA(p[0], p[1], p[2], p[3]));
            }
        EXPECT_EQ(wrong, 0);
        if (q == zelWebpLossless) {
            // Lossless: the very pixels (only fully transparent ones may
            // lose their colour).
            for (int y = 0; y < 31; y++)
                for (int x = 0; x < 45; x++) {
                    // Skips pixels such as (16, 16), whose alpha is 0.
                    if (zelColorAlpha(zelImageGetPixel(im, x, y)) != 0) {
                        ASSERT_EQ(zelImageGetPixel(back, x, y), zelImageGetPixel(im, x, y));
                    }
                }
        }
        WebPFree(ref);
        zelImageDestroy(back);
    }
    zelImageDestroy(im);
}

TEST(WebpRead, LosslessIsExactAndLossyIsLibwebpsDecoding) {
    zelImagePtr im = fixture(50, 30);
    const Bytes lossless = webpOf(im, zelWebpLossless);
    zelImagePtr back = zelImageCreateFromWebpPtr(static_cast<int>(lossless.size()), lossless.data(), nullptr);
    ASSERT_NE(back, nullptr);
    EXPECT_NE(back->transparent, -1);
    // The slots may come back in another order, so colours are compared and not indexes. Clearing
    // the colour under alpha 0 keeps the transparent slot's own colour out of it.
    EXPECT_EQ(visibleRgbaOf(back), visibleRgbaOf(im));
    zelImageDestroy(back);

    // Lossy: against libwebp's own decoding, through the quantiser.
    const Bytes lossy = webpOf(im, 95);
    int w = 0, h = 0;
    std::uint8_t *ref = WebPDecodeRGBA(lossy.data(), lossy.size(), &w, &h);
    ASSERT_NE(ref, nullptr);
    back = zelImageCreateFromWebpPtr(static_cast<int>(lossy.size()), lossy.data(), nullptr);
    ASSERT_NE(back, nullptr);
    ASSERT_EQ(back->width, w);
    ASSERT_EQ(back->height, h);
    const Bytes got = rgbaOf(back);
    // Sums squared differences over the three colour channels of opaque pixels. Divided by 3 *
    // opaque this is the mean squared error, and the limit of 40 is 10 * log10(255 * 255 / 40),
    // about 32 dB.
    double error = 0;
    int opaque = 0;
    for (std::size_t i = 0; i < got.size(); i += 4) {
        // A palette has one transparent slot and no partial alpha, so the reader has to choose:
        // decoded alpha of 128 or more becomes opaque, anything lower transparent.
        EXPECT_EQ(got[i + 3] != 0, ref[i + 3] >= 128) << i / 4;
        if (ref[i + 3] >= 128) {
            opaque++;
            for (int k = 0; k < 3; k++)
                error += (got[i + k] - ref[i + k]) * (got[i + k] - ref[i + k]);
        }
    }
    // 256 colours of a noisy picture: above 32 dB (a swap or a flip of the
    // channels or rows is far below).
    EXPECT_LT(error / (3.0 * opaque), 40.0);
    WebPFree(ref);
    zelImageDestroy(back);

    // The options: a largest side, fewer colours; a context and a file give
    // the same.
    const zelQuantizeOptions options{16, 1, 20};
    back = zelImageCreateFromWebpPtr(static_cast<int>(lossless.size()), lossless.data(), &options);
    ASSERT_NE(back, nullptr);
    // The 50 x 30 image is fitted to a largest side of 20, which gives 20 by 30 * 20 / 50 = 12.
    EXPECT_EQ(back->width, 20);
    EXPECT_EQ(back->height, 12);
    EXPECT_LE(back->colorCount, 16);
    FILE *file = std::tmpfile();
    std::fwrite(lossless.data(), 1, lossless.size(), file);
    // The file position is at the end after writing, so without this the reader would find no
    // bytes.
    std::rewind(file);
    zelImagePtr fromFile = zelImageCreateFromWebp(file, &options);
    std::fclose(file);
    ASSERT_NE(fromFile, nullptr);
    EXPECT_EQ(zelImageCompare(back, fromFile), 0);
    zelImageDestroy(fromFile);
    zelImageDestroy(back);
    zelImageDestroy(im);
}

TEST(WebpRead, DamageFailsWithAMessage) {
    // Kept small because each stream is decoded twice for each of its bytes, once cut short and
    // once damaged.
    zelImagePtr im = fixture(23, 17);
    const Bytes streams[] = {webpOf(im, zelWebpLossless), webpOf(im, 80)};
    zelImageDestroy(im);
    for (const Bytes &valid : streams) {
        // Tries each proper prefix, from no bytes at all to all but the last one.
        for (std::size_t n = 0; n < valid.size(); n++) {
            Caught caught;
            zelImagePtr cut = readCaught(Bytes(valid.begin(), valid.begin() + static_cast<long>(n)),
                                         nullptr, &caught);
            // No prefix may give a partial picture, and each must report exactly one error, not a
            // chain of them.
            EXPECT_EQ(cut, nullptr) << "cut at " << n;
            ASSERT_EQ(caught.messages.size(), 1u) << "cut at " << n;
            EXPECT_EQ(caught.messages[0].first, zelMessageError);
            zelImageDestroy(cut);
        }
        for (std::size_t at = 0; at < valid.size(); at++) {
            Bytes bad = valid;
            // Flips one bit, in a position that moves with the offset: byte 10 has bit 2 flipped,
            // byte 15 bit 7.
            bad[at] ^= static_cast<unsigned char>(1u << (at % 8));
            Caught caught;
            zelImagePtr got = readCaught(bad, nullptr, &caught);
            // A flipped bit may still leave a stream that decodes, so either outcome is accepted.
            // What must hold is that a null result comes with one message and an image with none.
            EXPECT_EQ(caught.messages.size(), got == nullptr ? 1u : 0u) << "flipped at " << at;
            if (got != nullptr) {
                EXPECT_EQ(got->width, 23);
                EXPECT_EQ(got->height, 17);
            }
            zelImageDestroy(got);
        }
    }
}

TEST(WebpRead, MessagesSayWhy) {
    zelImagePtr im = fixture(24, 16);
    const Bytes valid = webpOf(im, 80);
    zelImageDestroy(im);
    struct Case {
        const char *name;
        Bytes bytes;
        long long limit;
        const char *text;
    };
    // The stream cut by 9 bytes still has its header, so it must be told apart from data that is
    // no WebP at all. The limit of 383 is one below the image's 384 pixels, which tests the exact
    // boundary.
    const Case cases[] = {
        {"empty", {}, 0, "not a WebP file"},
        {"a PNG", {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0, 0, 13}, 0, "not a WebP file"},
        {"cut short", Bytes(valid.begin(), valid.begin() + static_cast<long>(valid.size() - 9)), 0,
         "ends before its image is complete"},
        {"over the limit", valid, 24 * 16 - 1, "24 x 16 pixels is beyond the pixel limit"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        zelSetPixelLimit(c.limit);
        Caught caught;
        EXPECT_EQ(readCaught(c.bytes, nullptr, &caught), nullptr);
        // The limit is a global setting, so it is put back before the assertions; a failing ASSERT
        // returns at once and would leave it set for later tests.
        zelSetPixelLimit(0);
        ASSERT_EQ(caught.messages.size(), 1u);
        EXPECT_EQ(caught.messages[0].first, zelMessageError);
        // rfind with position 0 can only match at the start, so this is a prefix test.
        EXPECT_EQ(caught.messages[0].second.rfind("zel-webp error: ", 0), 0u);
        EXPECT_NE(caught.messages[0].second.find(c.text), std::string::npos)
            << caught.messages[0].second;
    }
    EXPECT_EQ(zelImageCreateFromWebpPtr(-1, "", nullptr), nullptr);
    EXPECT_EQ(zelImageCreateFromWebpPtr(4, nullptr, nullptr), nullptr);
    EXPECT_EQ(zelImageCreateFromWebpCtx(nullptr, nullptr), nullptr);
}

// Takes half of what it is offered, a short write and not an outright error. Writers have to
// compare the count with the size they asked for to notice it.
int refusingPutBuf(zelIOCtx *, const void *, int size) { return size / 2; }

TEST(WebpWrite, OutputsAgreeAndFailuresAreReported) {
    zelImagePtr im = fixture(40, 30);
    const Bytes fromPtr = webpOf(im, 75);
    FILE *file = std::tmpfile();
    EXPECT_EQ(zelImageWebp(im, file, 75), 0);
    // The writer leaves the file position just after its last byte, so ftell gives the length to
    // read back.
    Bytes fromFile(static_cast<std::size_t>(std::ftell(file)));
    std::rewind(file);
    EXPECT_EQ(std::fread(fromFile.data(), 1, fromFile.size(), file), fromFile.size());
    std::fclose(file);
    EXPECT_EQ(fromFile, fromPtr);

    Caught caught;
    zelSetMessageHandler(catchMessage, &caught);
    // Only the fourth member, the function that takes a block of bytes, is set. The writer can
    // therefore send its output no other way.
    zelIOCtx refusing = {nullptr, nullptr, nullptr, refusingPutBuf, nullptr, nullptr, nullptr};
    // On Linux this device opens normally and fails writes for lack of space. Where it cannot be
    // opened, its row below counts as -1 without a call, and the expected number of messages drops
    // by one.
    FILE *full = std::fopen("/dev/full", "wb");
    int size = 7;
    // A braced list is evaluated in order, so all these calls have run, and their messages have
    // arrived, before the count is taken below.
    const std::pair<const char *, int> failures[] = {
        {"quality -1", zelImageWebpCtx(im, &refusing, -1)},
        {"quality 101", zelImageWebp(im, stdout, 101)},
        {"quality 255 by Ptr", zelImageWebpPtr(im, &size, 255) == nullptr && size == 0 ? -1 : 0},
        {"refused bytes", zelImageWebpCtx(im, &refusing, 75)},
        {"a full device", full != nullptr ? zelImageWebp(im, full, 75) : -1},
    };
    const std::size_t withMessages = caught.messages.size();
    // Null arguments must fail without a message, unlike the failures above; the count is compared
    // again at the end to show that none was added.
    const std::pair<const char *, int> quiet[] = {
        {"null image", zelImageWebpCtx(nullptr, &refusing, 75)},
        {"null context", zelImageWebpCtx(im, nullptr, 75)},
        {"null size", zelImageWebpPtr(im, nullptr, 75) == nullptr ? -1 : 0},
    };
    zelSetMessageHandler(nullptr, nullptr);
    if (full != nullptr)
        std::fclose(full);
    for (const auto &f : failures)
        EXPECT_EQ(f.second, -1) << f.first;
    for (const auto &f : quiet)
        EXPECT_EQ(f.second, -1) << f.first;
    // Five messages are expected when the full device could be opened and four when it could not,
    // as the bool subtracts 1.
    EXPECT_EQ(withMessages, std::size(failures) - (full == nullptr));
    EXPECT_EQ(caught.messages.size(), withMessages);
    for (const auto &m : caught.messages)
        EXPECT_EQ(m.second.rfind("zel-webp error: ", 0), 0u) << m.second;
    zelImageDestroy(im);
}

// Frames through the writer, then through libwebp's own demuxer and
// animation decoder: the count, the delays, the loop count and each
// composed frame (lossless: exact).
TEST(WebpAnimation, FramesDelaysAndLoopsAsWritten) {
    zelIOCtx *ctx = zelNewDynamicCtx(1024, nullptr);
    zelWebpWriter *w = zelWebpWriterNew(ctx, 30, 20, 3, zelWebpLossless);
    ASSERT_NE(w, nullptr);
    // Three different delays, so that a swapped or repeated one changes the timing.
    const int delays[] = {100, 40, 250};
    std::vector<Bytes> frames;
    for (int i = 0; i < 3; i++) {
        zelImagePtr frame = fixture(30, 20, i * 11);
        // The expected pixels are saved before the frame is destroyed, which happens straight
        // after it is added: the writer must not need the image later.
        frames.push_back(visibleRgbaOf(frame));
        EXPECT_EQ(zelWebpWriterAdd(w, frame, delays[i]), 0);
        zelImageDestroy(frame);
    }
    // Refused frames leave the writer going.
    zelImagePtr wrong = zelImageCreate(31, 20);
    // No handler is set here, so the messages go to stderr and are captured there.
    testing::internal::CaptureStderr();
    EXPECT_EQ(zelWebpWriterAdd(w, wrong, 10), -1);
    EXPECT_EQ(zelWebpWriterAdd(w, nullptr, 10), -1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("zel-webp error: "), std::string::npos);
    zelImageDestroy(wrong);
    EXPECT_EQ(zelWebpWriterEnd(w), 0);
    int size = 0;
    // The stream is complete only once the writer has ended, and it has to be taken out before the
    // context is freed.
    void *data = zelDPExtractData(ctx, &size);
    ctx->freeCtx(ctx);
    const Bytes bytes(static_cast<unsigned char *>(data), static_cast<unsigned char *>(data) + size);
    zelFree(data);

    // WebPData only points at the vector's bytes, so the vector has to outlive the demuxer and the
    // decoder.
    const WebPData whole{bytes.data(), bytes.size()};
    WebPDemuxer *demux = WebPDemux(&whole);
    ASSERT_NE(demux, nullptr);
    EXPECT_EQ(WebPDemuxGetI(demux, WEBP_FF_LOOP_COUNT), 3u);
    WebPDemuxDelete(demux);
    WebPAnimDecoderOptions options;
    WebPAnimDecoderOptionsInit(&options);
    options.color_mode = MODE_RGBA;
    WebPAnimDecoder *dec = WebPAnimDecoderNew(&whole, &options);
    ASSERT_NE(dec, nullptr);
    WebPAnimInfo info;
    ASSERT_TRUE(WebPAnimDecoderGetInfo(dec, &info));
    EXPECT_EQ(info.frame_count, 3u);
    int end = 0;
    // The bound of 3 keeps i inside frames even if the file holds more frames than were added.
    for (int i = 0; i < 3 && WebPAnimDecoderHasMoreFrames(dec); i++) {
        std::uint8_t *pixels = nullptr;
        ASSERT_TRUE(WebPAnimDecoderGetNext(dec, &pixels, &end));
        // The decoder owns the canvas and reuses it for the next frame, so the pixels are copied
        // before the colours under alpha 0 are cleared as in visibleRgbaOf.
        Bytes got(pixels, pixels + 30 * 20 * 4);
        for (std::size_t k = 0; k < got.size(); k += 4)
            if (got[k + 3] == 0)
                got[k] = got[k + 1] = got[k + 2] = 0;
        EXPECT_EQ(got, frames[static_cast<std::size_t>(i)]) << "frame " << i;
    }
    // Also catches a loop that stopped early: after two frames the time would be only 140.
    EXPECT_EQ(end, 100 + 40 + 250); // the end of the last frame
    WebPAnimDecoderDelete(dec);

    // The reader gives the first frame.
    zelImagePtr first = zelImageCreateFromWebpPtr(size, bytes.data(), nullptr);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(visibleRgbaOf(first), frames[0]);
    zelImageDestroy(first);

    if (pillow::available()) {
        // The prefix holds width, height, mode and the number of frames.
        EXPECT_EQ(pillow::view(bytes, ".webp", {}).substr(0, 12), "30 20 RGBA 3");
    }
}

TEST(WebpAnimation, WriterFailures) {
    zelIOCtx *ctx = zelNewDynamicCtx(64, nullptr);
    testing::internal::CaptureStderr();
    EXPECT_EQ(zelWebpWriterNew(nullptr, 10, 10, 0, 50), nullptr);
    EXPECT_EQ(zelWebpWriterNew(ctx, 0, 10, 0, 50), nullptr);
    // WebP sides go up to 16383, so this is the first height out of range.
    EXPECT_EQ(zelWebpWriterNew(ctx, 10, 16384, 0, 50), nullptr);
    EXPECT_EQ(zelWebpWriterNew(ctx, 10, 10, 0, 101), nullptr);
    // A loop count of -1 is accepted, unlike the bad sizes and quality above.
    zelWebpWriter *w = zelWebpWriterNew(ctx, 10, 10, -1, 50);
    ASSERT_NE(w, nullptr);
    // Ending fails but still finishes with the writer, so w can be given a new one below.
    EXPECT_EQ(zelWebpWriterEnd(w), -1); // no frame
    zelIOCtx refusing = {nullptr, nullptr, nullptr, refusingPutBuf, nullptr, nullptr, nullptr};
    w = zelWebpWriterNew(&refusing, 10, 10, 0, 50);
    zelImagePtr frame = fixture(10, 10);
    EXPECT_EQ(zelWebpWriterAdd(w, frame, -5), -1);
    // The refused delay of -5 does not spoil the writer. Adding succeeds even on the refusing
    // context; the lost bytes only show when the writer ends.
    EXPECT_EQ(zelWebpWriterAdd(w, frame, 5), 0);
    EXPECT_EQ(zelWebpWriterEnd(w), -1); // refused bytes
    zelImageDestroy(frame);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("took fewer bytes"), std::string::npos) << err;
    EXPECT_EQ(zelWebpWriterAdd(nullptr, nullptr, 0), -1);
    EXPECT_EQ(zelWebpWriterEnd(nullptr), -1);
    int size = 0;
    // The first context served the refused creations and the writer ended without frames, so it
    // must still be empty.
    zelFree(zelDPExtractData(ctx, &size));
    EXPECT_EQ(size, 0); // nothing written by the failed writers
    ctx->freeCtx(ctx);
}

TEST(WebpWrite, PillowReadsStills) {
    if (!pillow::available())
        GTEST_SKIP() << "no Pillow";
    zelImagePtr im = fixture(40, 30);
    const Bytes rgba = visibleRgbaOf(im);
    // Writes the expected pixel as "r,g,b,a", the form pillow::view uses, so whole strings can be
    // compared. The 40 is the fixture's width.
    auto at = [&](int x, int y) {
        const unsigned char *p = &rgba[(static_cast<std::size_t>(y) * 40 + x) * 4];
        return std::to_string(p[0]) + "," + std::to_string(p[1]) + "," + std::to_string(p[2]) + "," +
               std::to_string(p[3]);
    };
    // Pixel (3, 20) lies in the bar, columns 0 to 5, and (20, 20) in the gradient, left of the
    // transparent block that starts at column 26. A flip or a channel swap would change the text.
    EXPECT_EQ(pillow::view(webpOf(im, zelWebpLossless), ".webp", {{3, 20}, {20, 20}}),
              "40 30 RGBA 1 " + at(3, 20) + " " + at(20, 20));
    // Lossy coding may change colours, so only the header and the corner's alpha are checked, not
    // the colour.
    const std::string lossy = pillow::view(webpOf(im, 60), ".webp", {{39, 0}});
    EXPECT_EQ(lossy.substr(0, 13), "40 30 RGBA 1 ");
    EXPECT_EQ(lossy.substr(lossy.size() - 2), ",0"); // the transparent corner
    zelImageDestroy(im);
}

} // namespace
