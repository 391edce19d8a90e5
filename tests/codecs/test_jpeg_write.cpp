// The JPEG writer: the bytes libjpeg writes itself and decodes, the grey and
// progressive forms, transparency over white, the three outputs agreeing,
// and every failure reported.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "jpeg_util.h"
#include "pillow_view.h"
#include "zel.h"

namespace {

using jpegutil::Bytes;

// A palette image of a photo-like picture in the colours of a 6 x 6 x 6
// cube (slots in a scrambled order, so that an index mix-up shows).
zelImagePtr photoImage(int width, int height, std::vector<unsigned char> *rgb) {
    const jpegutil::Rgb photo = jpegutil::photo(width, height);
    zelImagePtr im = zelImageCreate(width, height);
    // Maps a cube cell, 36 * r + 6 * g + b with levels 0 to 5, to the palette index of its colour.
    int slot[216];
    for (int i = 0; i < 216; i++) {
        // 97 shares no factor with 216, so the 216 steps visit each cell once and no colour is
        // allocated twice. At i = 1, c is 97: levels 2, 4 and 1, so the colour is 102, 204, 51.
        const int c = (i * 97) % 216;
        slot[c] = zelImageColorAllocate(im, c / 36 * 51, c / 6 % 6 * 51, c % 6 * 51);
    }
    rgb->clear();
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++) {
            const unsigned char *p = &photo[(static_cast<std::size_t>(y) * width + x) * 3];
            // Adding 25 before dividing by 51 rounds each component to its nearest level: 25 gives
            // 0, 26 gives 1, 130 gives 3 (153), and 255 stays at 5.
            const int c = (p[0] + 25) / 51 * 36 + (p[1] + 25) / 51 * 6 + (p[2] + 25) / 51;
            zelImageSetPixel(im, x, y, slot[c]);
            // One component per pass, red, green, blue: the factors that are false cancel the
            // other two. The values come from the palette, not the photo, so rgb holds the exact
            // pixels the writer is given.
            for (int k = 0; k < 3; k++)
                rgb->push_back(static_cast<unsigned char>(im->red[slot[c]] * (k == 0) +
                                                          im->green[slot[c]] * (k == 1) +
                                                          im->blue[slot[c]] * (k == 2)));
        }
    return im;
}

Bytes jpegOf(zelImagePtr im, int quality) {
    int size = 0;
    void *data = zelImageJpegPtr(im, &size, quality);
    Bytes bytes;
    // A failed write gives an empty vector, which callers can test; otherwise the bytes are copied
    // before the library's block is released.
    if (data != nullptr)
        bytes.assign(static_cast<unsigned char *>(data), static_cast<unsigned char *>(data) + size);
    zelFree(data);
    return bytes;
}

// The frame header: its marker (0xc0 baseline, 0xc2 progressive) and the
// number of components; 0, 0 when there is none.
std::pair<int, int> frameOf(const Bytes &jpeg) {
    // Starts after the two bytes of the start marker and takes the first match. From the 0xff, the
    // component count is at offset 9: marker 2 bytes, length 2, precision 1, height 2, width 2.
    // The loop bound keeps that offset inside the data.
    for (std::size_t i = 2; i + 9 < jpeg.size(); i++)
        if (jpeg[i] == 0xff && (jpeg[i + 1] == 0xc0 || jpeg[i + 1] == 0xc2))
            return {jpeg[i + 1], jpeg[i + 9]};
    return {0, 0};
}

TEST(JpegWrite, LibjpegDecodesWhatWasWritten) {
    struct Case {
        int width, height, quality;
        bool progressive;
    };
    // The sizes include some that are no multiple of 8, so blocks at the right and bottom edges
    // are only partly filled, down to a single pixel.
    const Case cases[] = {
        {64, 48, -1, false}, {64, 48, 95, false}, {37, 23, 90, true},
        {1, 1, 50, false},   {300, 7, 100, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " q" << c.quality);
        std::vector<unsigned char> rgb;
        zelImagePtr im = photoImage(c.width, c.height, &rgb);
        // The interlace flag of the image is what selects a progressive JPEG; the frame marker
        // checked below depends on it.
        zelImageInterlace(im, c.progressive);
        const Bytes jpeg = jpegOf(im, c.quality);
        ASSERT_FALSE(jpeg.empty());
        EXPECT_EQ(frameOf(jpeg), std::make_pair(c.progressive ? 0xc2 : 0xc0, 3));
        const jpegutil::Decoded d = jpegutil::decode(jpeg);
        ASSERT_TRUE(d.ok);
        EXPECT_EQ(d.width, c.width);
        EXPECT_EQ(d.height, c.height);
        // The very bytes libjpeg writes of the same pixels and settings.
        const Bytes ref = jpegutil::encode(
            {c.width, c.height, jpegutil::Kind::color, c.progressive, 0, c.quality < 0 ? 75 : c.quality},
            rgb);
        EXPECT_EQ(jpeg, ref);
        // A loose bound on the loss through compression; the byte comparison above is the strict
        // check.
        EXPECT_GE(jpegutil::psnr(rgb.data(), d.rgb.data(), rgb.size()), 15);
        zelImageDestroy(im);
    }
}

TEST(JpegWrite, QualityChangesTheBytesAndMinusOneIsLibjpegsDefault) {
    std::vector<unsigned char> rgb;
    zelImagePtr im = photoImage(96, 64, &rgb);
    const Bytes byDefault = jpegOf(im, -1);
    EXPECT_EQ(byDefault, jpegOf(im, 75));
    // Starting from 0 also demands that the lowest quality writes something; after that each
    // quality must give a strictly larger file than the one before.
    std::size_t last = 0;
    for (int q : {1, 30, 75, 100}) {
        const Bytes b = jpegOf(im, q);
        EXPECT_GT(b.size(), last) << "quality " << q;
        last = b.size();
    }
    zelImageDestroy(im);
}

// Grey images get one component: what decides it is the pixels laid over
// white, not the palette (unused and transparent slots may have colour).
TEST(JpegWrite, GreyImagesHaveOneComponentAndTransparencyIsWhite) {
    zelImagePtr im = zelImageCreate(32, 16);
    const int dark = zelImageColorAllocate(im, 40, 40, 40);
    const int red = zelImageColorAllocate(im, 255, 0, 0);
    const int light = zelImageColorAllocate(im, 200, 200, 200);
    zelImageColorAllocate(im, 0, 0, 255); // in the palette, on no pixel
    // Dark fills everything, then red takes the right half and light the lower left quarter, so
    // the order of the three calls matters.
    zelImageFilledRectangle(im, 0, 0, 31, 15, dark);
    zelImageFilledRectangle(im, 16, 0, 31, 15, red);
    zelImageFilledRectangle(im, 0, 8, 15, 15, light);
    // With red transparent, the right half counts as white and only greys are left to write.
    zelImageColorTransparent(im, red);
    const Bytes grey = jpegOf(im, 95);
    EXPECT_EQ(frameOf(grey).second, 1);
    const jpegutil::Decoded d = jpegutil::decode(grey);
    ASSERT_TRUE(d.ok);
    auto at = [&](int x, int y) { return &d.rgb[(static_cast<std::size_t>(y) * 32 + x) * 3]; };
    EXPECT_NEAR(at(4, 3)[0], 40, 3);
    EXPECT_NEAR(at(4, 12)[0], 200, 3);
    EXPECT_NEAR(at(24, 4)[0], 255, 3); // the transparent red, over white
    EXPECT_EQ(at(24, 4)[1], at(24, 4)[2]);

    // One pixel of colour makes it a colour JPEG.
    zelImageColorTransparent(im, -1);
    // Transparency is off by now, so red counts as a colour. The rectangle that follows paints
    // over the old red half but starts at x = 16, leaving this pixel as the only coloured one.
    zelImageSetPixel(im, 0, 0, red);
    zelImageFilledRectangle(im, 16, 0, 31, 15, dark);
    EXPECT_EQ(frameOf(jpegOf(im, 95)).second, 3);
    zelImageDestroy(im);
}

// An RGBA image is laid over white, each component rounded to nearest: the
// bytes are libjpeg's of those pixels; a grey one, in any alpha, has one
// component.
TEST(JpegWrite, RgbaImagesAreLaidOverWhite) {
    const int w = 40, h = 24;
    zelImagePtr im = zelImageCreateRGBA(w, h);
    // Pixels must be stored with their alpha as given; blending them into what is already there
    // would make the expected values below wrong.
    zelImageSetBlending(im, zelBlendReplace);
    std::vector<unsigned char> rgb;
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            // The factors keep red and green below 256 (at most 234 and 230), while blue and alpha
            // wrap, so many mixes of colour and alpha occur.
            const int r = x * 6, g = y * 10, b = (x * y) % 256, a = (x * 37 + y * 11) % 256;
            zelImageSetPixel(im, x, y, static_cast<int>(zelRGBA(r, g, b, a)));
            // The 127 turns the truncating division into rounding: a component of 6 at alpha 37
            // gives 55812 / 255, about 218.9, which becomes 219 instead of 218.
            for (int c : {r, g, b})
                rgb.push_back(static_cast<unsigned char>((c * a + 255 * (255 - a) + 127) / 255));
        }
    EXPECT_EQ(jpegOf(im, 85), jpegutil::encode({w, h, jpegutil::Kind::color, false, 0, 85}, rgb));

    zelImageFilledRectangle(im, 0, 0, w - 1, h - 1, static_cast<int>(zelRGBA(90, 90, 90, 128)));
    // At alpha 0 the red contributes nothing and all three components become 255, so the picture
    // still counts as grey.
    zelImageSetPixel(im, 3, 3, static_cast<int>(zelRGBA(255, 0, 0, 0))); // white, over white
    const Bytes grey = jpegOf(im, 85);
    EXPECT_EQ(frameOf(grey).second, 1);
    const jpegutil::Decoded d = jpegutil::decode(grey);
    ASSERT_TRUE(d.ok);
    // The expected grey is 172; the tolerance of 2 allows for lossy coding.
    EXPECT_NEAR(d.rgb[(10 * w + 10) * 3], (90 * 128 + 255 * 127 + 127) / 255, 2);
    zelImageDestroy(im);
}

struct Caught {
    std::vector<std::pair<int, std::string>> messages;
};

// The user pointer is the Caught given at registration. The text is copied into a string, so it
// can be checked after the call that reported it has ended.
void catchMessage(int kind, const char *message, void *user) {
    static_cast<Caught *>(user)->messages.emplace_back(kind, message);
}

// Claims to have taken only half of the bytes, a short count that the writer has to report as a
// failure.
int refusingPutBuf(zelIOCtx *, const void *, int size) { return size / 2; }

TEST(JpegWrite, OutputsAgreeAndFailuresAreReported) {
    std::vector<unsigned char> rgb;
    zelImagePtr im = photoImage(40, 30, &rgb);
    const Bytes fromPtr = jpegOf(im, 80);
    ASSERT_FALSE(fromPtr.empty());

    zelIOCtx *ctx = zelNewDynamicCtx(16, nullptr);
    EXPECT_EQ(zelImageJpegCtx(im, ctx, 80), 0);
    int size = 0;
    // The block is taken out before the context is freed, is still read afterwards, and is then
    // released separately with zelFree.
    void *data = zelDPExtractData(ctx, &size);
    ctx->freeCtx(ctx);
    EXPECT_EQ(Bytes(static_cast<unsigned char *>(data), static_cast<unsigned char *>(data) + size),
              fromPtr);
    zelFree(data);

    FILE *file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(zelImageJpeg(im, file, 80), 0);
    // The position right after writing is the length of the JPEG, so it has to be read before the
    // rewind.
    Bytes fromFile(static_cast<std::size_t>(std::ftell(file)));
    std::rewind(file);
    EXPECT_EQ(std::fread(fromFile.data(), 1, fromFile.size(), file), fromFile.size());
    std::fclose(file);
    EXPECT_EQ(fromFile, fromPtr);

    struct Failure {
        const char *name;
        int result;
        bool message;
    };
    Caught caught;
    // The handler must be in place before the table below, whose initialisers make the failing
    // calls.
    zelSetMessageHandler(catchMessage, &caught);
    zelIOCtx refusing = {nullptr, nullptr, nullptr, refusingPutBuf, nullptr, nullptr, nullptr};
    // On Linux this device opens normally but fails writes for lack of space. Where it cannot be
    // opened, its row below counts as failed with no message expected.
    FILE *full = std::fopen("/dev/full", "wb");
    zelImagePtr empty = zelImageCreate(0, 0);
    // A value other than 0, so the "quality -2" row can tell that a failed call resets the size.
    size = 7;
    const Failure failures[] = {
        {"quality 0", zelImageJpegCtx(im, &refusing, 0), true},
        {"quality 101", zelImageJpeg(im, stdout, 101), true},
        {"quality -2", zelImageJpegPtr(im, &size, -2) == nullptr && size == 0 ? -1 : 0, true},
        {"refused bytes", zelImageJpegCtx(im, &refusing, 80), true},
        {"a full device", full != nullptr ? zelImageJpeg(im, full, 80) : -1, full != nullptr},
        {"no pixels", empty != nullptr ? zelImageJpegCtx(empty, &refusing, 80) : -1, empty != nullptr},
        {"null image", zelImageJpegCtx(nullptr, &refusing, 80), false},
        {"null context", zelImageJpegCtx(im, nullptr, 80), false},
        {"null file", zelImageJpeg(im, nullptr, 80), false},
        {"null size", zelImageJpegPtr(im, nullptr, 80) == nullptr ? -1 : 0, false},
    };
    // Removed as soon as the calls are done, because the handler holds a pointer to a local
    // variable.
    zelSetMessageHandler(nullptr, nullptr);
    if (full != nullptr)
        std::fclose(full);
    zelImageDestroy(empty);
    std::size_t messages = 0;
    for (const Failure &f : failures) {
        SCOPED_TRACE(f.name);
        EXPECT_EQ(f.result, -1);
        // Each true adds one, giving 6 when both the device and the empty image are available.
        messages += f.message;
    }
    // Exactly one message per reported failure: a null argument must fail silently, and an extra
    // message fails the test too.
    ASSERT_EQ(caught.messages.size(), messages);
    for (const auto &m : caught.messages) {
        EXPECT_EQ(m.first, zelMessageError);
        // Searching backwards from position 0 can only match at the start, so this is a prefix
        // test.
        EXPECT_EQ(m.second.rfind("zel-jpeg error: ", 0), 0u) << m.second;
    }
    zelImageDestroy(im);
}

// Pillow reads the bytes as the same picture.
TEST(JpegWrite, PillowReadsIt) {
    if (!pillow::available())
        GTEST_SKIP() << "no Pillow";
    std::vector<unsigned char> rgb;
    zelImagePtr im = photoImage(50, 20, &rgb);
    for (int progressive : {0, 1}) {
        zelImageInterlace(im, progressive);
        const Bytes jpeg = jpegOf(im, 90);
        const jpegutil::Decoded d = jpegutil::decode(jpeg);
        ASSERT_TRUE(d.ok);
        // Pixel (7, 3) as libjpeg decodes it. Compression is lossy, so Pillow is held to this
        // value and not to the source pixel.
        const unsigned char *p = &d.rgb[(3 * 50 + 7) * 3];
        EXPECT_EQ(pillow::view(jpeg, ".jpg", {{7, 3}}),
                  "50 20 RGB 1 " + std::to_string(p[0]) + "," + std::to_string(p[1]) + "," +
                      std::to_string(p[2]) + ",255");
    }
    zelImageDestroy(im);
}

} // namespace
