// An RGBA image of partial alpha through every writer and back through the
// readers with colors 0: sizes kept, alpha kept where the format keeps it,
// colours within the format's loss; and 1 x 1 images and null arguments
// through the same writers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "zel.h"

namespace {

// With 13 columns, w / 2 is 6, so columns 0 to 5 are the opaque half and 6 to 12 the blue one.
// Alpha steps from 255 - 255 * 6 / 12 = 128 at column 6 down to 0 at column 12.
constexpr int kW = 13;
constexpr int kH = 7;

// Left half opaque red to green, right half blue with alpha falling to 0
// in the last column.
zelImagePtr sample(int w = kW, int h = kH) {
    zelImagePtr im = zelImageCreateRGBA(w, h);
    // Replace mode has the pixels stored as given. The tests take the expected values from this
    // image, so its partial alpha must not be blended away.
    zelImageSetBlending(im, zelBlendReplace);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // The width must be at least 2: at width 1 no column is in the left half and the alpha
            // formula would divide by w - 1 = 0. The one-pixel test builds its image itself.
            if (x < w / 2)
                zelImageSetPixel(im, x, y, zelRGB(255 - 20 * x, 20 * x, 0));
            else
                zelImageSetPixel(im, x, y, zelRGBA(0, 0, 255, 255 - 255 * x / (w - 1)));
        }
    return im;
}

// Owns a buffer that came from a writer and frees it with zelFree. A copy would free the same
// pointer twice, so the readers take it by const reference.
struct Bytes {
    void *data = nullptr;
    int size = 0;
    ~Bytes() { zelFree(data); }
};

// The leading 0 is the colour count, which asks the readers for an RGBA image instead of a palette
// one.
const zelQuantizeOptions kTruecolour = {0, 0, 0};

// Runs a reader that wants a context on bytes held in memory. The context is given its own copy,
// which is not freed here, because b still frees its buffer when it goes out of scope.
zelImagePtr fromCtx(const Bytes &b, const std::function<zelImagePtr(zelIOCtx *)> &read) {
    void *copy = zelMalloc(static_cast<size_t>(b.size));
    std::memcpy(copy, b.data, static_cast<size_t>(b.size));
    zelIOCtx *ctx = zelNewDynamicCtx(b.size, copy);
    zelImagePtr im = read(ctx);
    ctx->freeCtx(ctx);
    return im;
}

// One row of the table both tests walk. The fields also choose the checks: tolerance 0 with alpha
// asks for exact pixels, and a name starting with "Gif" asks for a transparent index, so a rename
// can drop a check.
struct Writer {
    const char *name;
    std::function<void *(zelImagePtr, int *)> write;
    std::function<zelImagePtr(const Bytes &)> read;
    int tolerance;  // largest component difference on opaque pixels
    bool alpha;     // alpha kept (else laid over white, or quantised)
};

// Decodes one frame and leaves the second unread. The reader is freed before fromCtx frees the
// context it reads from, and the image outlives both.
zelImagePtr firstGifFrame(const Bytes &b) {
    return fromCtx(b, [](zelIOCtx *in) {
        zelGifReader *r = zelGifReaderNew(in);
        zelImagePtr im = r ? zelGifReaderNext(r, nullptr) : nullptr;
        zelGifReaderFree(r);
        return im;
    });
}

// Writes the same image as two frames, so that a real animation is made while the first frame
// alone can still be compared with the source.
void *animation(zelImagePtr im, int *size, bool gif, int quality) {
    *size = 0;
    // The size is already 0 here, as the null-image test expects, and the check must come before
    // im->width is read.
    if (im == nullptr)
        return nullptr;
    zelIOCtx *out = zelNewDynamicCtx(0, nullptr);
    int ok = -1;
    if (gif) {
        zelGifWriter *w = zelGifWriterNew(out, im->width, im->height, 0);
        // If a frame is refused, the writer is still ended, as nothing else here disposes of it;
        // ok stays -1, so no data is returned.
        if (w && zelGifWriterAdd(w, im, 5) == 0 && zelGifWriterAdd(w, im, 5) == 0)
            ok = zelGifWriterEnd(w);
        else if (w)
            zelGifWriterEnd(w);
    } else {
        zelWebpWriter *w = zelWebpWriterNew(out, im->width, im->height, 0, quality);
        if (w && zelWebpWriterAdd(w, im, 50) == 0 && zelWebpWriterAdd(w, im, 50) == 0)
            ok = zelWebpWriterEnd(w);
        else if (w)
            zelWebpWriterEnd(w);
    }
    // The bytes are taken after the writer has ended and before the context is freed; a failed run
    // returns null with size still 0.
    void *data = ok == 0 ? zelDPExtractData(out, size) : nullptr;
    out->freeCtx(out);
    return data;
}

std::vector<Writer> writers() {
    // PNG goes through the context reader, while WebP, JPEG and GIF use the readers that take a
    // pointer. The GIF reader has no options and gives a palette image, which componentOf allows
    // for.
    auto png = [](const Bytes &b) {
        return fromCtx(b, [](zelIOCtx *in) { return zelImageCreateFromPngCtxEx(in, &kTruecolour); });
    };
    auto webp = [](const Bytes &b) { return zelImageCreateFromWebpPtr(b.size, b.data, &kTruecolour); };
    auto jpeg = [](const Bytes &b) { return zelImageCreateFromJpegPtr(b.size, b.data, &kTruecolour); };
    auto gif = [](const Bytes &b) { return zelImageCreateFromGifPtr(b.size, b.data); };
    return {
        {"PngPtr", [](zelImagePtr im, int *n) { return zelImagePngPtr(im, n); }, png, 0, true},
        {"PngPtrEx 0", [](zelImagePtr im, int *n) { return zelImagePngPtrEx(im, n, 0); }, png, 0, true},
        {"PngPtrEx 12", [](zelImagePtr im, int *n) { return zelImagePngPtrEx(im, n, 12); }, png, 0, true},
        {"PngCtxEx",
         [](zelImagePtr im, int *n) {
             *n = 0;
             zelIOCtx *out = zelNewDynamicCtx(0, nullptr);
             void *data = zelImagePngCtxEx(im, out, 3) == 0 ? zelDPExtractData(out, n) : nullptr;
             out->freeCtx(out);
             return data;
         },
         png, 0, true},
        {"WebpPtr lossless", [](zelImagePtr im, int *n) { return zelImageWebpPtr(im, n, zelWebpLossless); }, webp, 0, true},
        {"WebpPtr 90", [](zelImagePtr im, int *n) { return zelImageWebpPtr(im, n, 90); }, webp, 40, true},
        {"JpegPtr 95", [](zelImagePtr im, int *n) { return zelImageJpegPtr(im, n, 95); }, jpeg, 40, false},
        {"GifPtr", [](zelImagePtr im, int *n) { return zelImageGifPtr(im, n); }, gif, 24, false},
        {"GifWriter", [](zelImagePtr im, int *n) { return animation(im, n, true, 0); }, firstGifFrame, 24, false},
        {"WebpWriter lossless",
         [](zelImagePtr im, int *n) { return animation(im, n, false, zelWebpLossless); }, webp, 0, true},
    };
}

// Gives red, green, blue or alpha for part 0 to 3, whichever kind of image it gets. In a palette
// image the pixel is an index, so alpha can only be 0 on the transparent slot and 255 elsewhere.
int componentOf(zelImagePtr im, int x, int y, int part) {
    const int c = zelImageGetPixel(im, x, y);
    if (!zelImageIsRGBA(im)) {
        const int rgb[] = {im->red[c], im->green[c], im->blue[c]};
        return part < 3 ? rgb[part] : (c == im->transparent ? 0 : 255);
    }
    const int parts[] = {zelColorRed(c), zelColorGreen(c), zelColorBlue(c), zelColorAlpha(c)};
    return parts[part];
}

TEST(RgbaRoundTrip, EveryWriterAndBack) {
    zelImagePtr im = sample();
    for (const Writer &w : writers()) {
        Bytes b;
        b.data = w.write(im, &b.size);
        ASSERT_NE(b.data, nullptr) << w.name;
        ASSERT_GT(b.size, 0) << w.name;
        zelImagePtr back = w.read(b);
        ASSERT_NE(back, nullptr) << w.name;
        EXPECT_EQ(back->width, kW) << w.name;
        EXPECT_EQ(back->height, kH) << w.name;
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) {
                const int a = zelColorAlpha(zelImageGetPixel(im, x, y));
                if (w.alpha) {
                    EXPECT_NEAR(componentOf(back, x, y, 3), a, w.tolerance) << w.name << " " << x;
                }
                // Lossy formats smear the column at the edge to blue.
                const bool edge = w.tolerance > 0 && x == kW / 2 - 1;
                // Colours are compared only where the source is opaque, which is columns 0 to 5.
                // Formats with a tolerance also skip column 5, next to the blue half, and so
                // compare columns 0 to 4.
                for (int part = 0; part < 3 && a == 255 && !edge; ++part) {
                    EXPECT_NEAR(componentOf(back, x, y, part), componentOf(im, x, y, part), w.tolerance)
                        << w.name << " " << x << "," << y << " part " << part;
                }
            }
        // PNG keeps every pixel exactly, partial alpha too.
        for (int y = 0; y < kH && w.tolerance == 0 && w.alpha; ++y) {
            // The lossless WebP rows pass this condition too, not only the PNG ones. The whole
            // packed value is compared, alpha and colour at once.
            for (int x = 0; x < kW; ++x) {
                EXPECT_EQ(zelImageGetPixel(back, x, y), zelImageGetPixel(im, x, y)) << w.name;
            }
        }
        // The GIF of the sample keeps its transparent last column.
        if (std::string(w.name).rfind("Gif", 0) == 0) {
            // Both GIF rows come here by their name prefix. Row 0 is enough, as the sample's
            // columns are the same in each row.
            ASSERT_GE(back->transparent, 0) << w.name;
            EXPECT_EQ(zelImageGetPixel(back, kW - 1, 0), back->transparent) << w.name;
        }
        zelImageDestroy(back);
    }
    zelImageDestroy(im);
}

// 1 x 1 images of any alpha write and read back; null images and null sizes
// fail cleanly.
TEST(RgbaRoundTrip, TinyAndNullImages) {
    for (int color : {zelRGB(1, 2, 3), zelRGBA(9, 8, 7, 100), zelRGBA(0, 0, 0, 0)}) {
        zelImagePtr im = zelImageCreateRGBA(1, 1);
        zelImageSetBlending(im, zelBlendReplace);
        zelImageSetPixel(im, 0, 0, color);
        for (const Writer &w : writers()) {
            Bytes b;
            b.data = w.write(im, &b.size);
            ASSERT_NE(b.data, nullptr) << w.name << " " << color;
            zelImagePtr back = w.read(b);
            ASSERT_NE(back, nullptr) << w.name << " " << color;
            EXPECT_EQ(back->width, 1);
            EXPECT_EQ(back->height, 1);
            if (w.alpha) {
                // Only size and alpha are checked on one pixel. Lossy WebP may bring alpha 100
                // back as anything from 60 to 140.
                EXPECT_NEAR(componentOf(back, 0, 0, 3), zelColorAlpha(color), w.tolerance) << w.name;
            }
            zelImageDestroy(back);
        }
        zelImageDestroy(im);
    }
    zelImagePtr im = sample();
    for (const Writer &w : writers()) {
        // Starting from 7 shows that the writer itself sets the size to 0 on failure.
        int size = 7;
        EXPECT_EQ(w.write(nullptr, &size), nullptr) << w.name;
        EXPECT_EQ(size, 0) << w.name;
    }
    // Null sizes go straight to the library, because some of the table's lambdas store through the
    // pointer themselves.
    EXPECT_EQ(zelImagePngPtr(im, nullptr), nullptr);
    EXPECT_EQ(zelImageGifPtr(im, nullptr), nullptr);
    zelImageDestroy(im);
}

} // namespace
