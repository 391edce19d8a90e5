// The header-only C++ layer: handles release what they own exactly once,
// and the span overloads pass the right counts.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <string_view>
#include <cstring>
#include <utility>
#include <vector>

#include "jpeg_util.h"
#include "zel.hpp"

namespace {

// Follows one image through creation, move and release. At each point exactly one owner may exist,
// since a second one would destroy the same image again.
TEST(CppHeader, ImageHandleOwnsAndMoves) {
    zel::Image im = zel::createImage(4, 3);
    ASSERT_TRUE(im);
    EXPECT_EQ(im->width, 4);
    // The first colour allocated in a new image gets index 0 and raises colorCount to 1. The
    // moved-to handle is checked for that count below, which shows that it holds this same image.
    EXPECT_EQ(zelImageColorAllocate(im.get(), 1, 2, 3), 0);
    zel::Image moved = std::move(im);
    // Reading im after the move is deliberate: the source must test as empty, or both destructors
    // would release one image.
    EXPECT_FALSE(im);
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->colorCount, 1);
    // Released handles hand ownership back to C.
    zelImagePtr raw = moved.release();
    EXPECT_FALSE(moved);
    // After release() no handle owns the image, so it has to be destroyed by hand.
    zelImageDestroy(raw);
    // Failure is an empty handle, not an exception.
    EXPECT_FALSE(zel::createImage(INT_MAX, INT_MAX));
}

TEST(CppHeader, RgbaImagesAndColours) {
    zel::Image im = zel::createRGBA(3, 2);
    ASSERT_TRUE(im);
    EXPECT_EQ(zelImageIsRGBA(im.get()), 1);
    EXPECT_FALSE(zel::createRGBA(0, 2));
    // The same values as the C macros, in constant expressions too.
    static_assert(zel::rgb(0x12, 0x34, 0x56) == 0x123456);
    static_assert(zel::rgba(1, 2, 3, 0) == zelRGBA(9, 9, 9, 0));
    const int cases[][4] = {{0, 0, 0, 255}, {255, 128, 1, 128}, {7, 8, 9, 0}, {300, -1, 2, 1}};
    for (const auto &c : cases) {
        EXPECT_EQ(zel::rgba(c[0], c[1], c[2], c[3]), zelRGBA(c[0], c[1], c[2], c[3]));
        EXPECT_EQ(zel::rgb(c[0], c[1], c[2]), zelRGB(c[0], c[1], c[2]));
    }
    zelImageSetPixel(im.get(), 2, 1, zel::rgba(10, 20, 30, 40));
    EXPECT_EQ(zelImageGetPixel(im.get(), 2, 1), zel::rgba(10, 20, 30, 40));
}

// Passes a single block from a to b to c and checks pointer and size at each step.
TEST(CppHeader, BufferFreesItsBlockOnce) {
    auto *block = static_cast<unsigned char *>(zelMalloc(5));
    ASSERT_NE(block, nullptr);
    std::memcpy(block, "abcde", 5);
    // The size counts bytes, not a string length: the block has no terminator, so index 4 is its
    // last valid byte.
    zel::Buffer a(block, 5);
    EXPECT_EQ(a.size(), 5u);
    EXPECT_EQ(a.bytes()[4], 'e');
    zel::Buffer b = std::move(a);
    EXPECT_TRUE(a.empty());
    // The size has to drop along with the pointer. A leftover 5 beside a null pointer would make
    // bytes() describe memory that is not there.
    EXPECT_EQ(a.size(), 0u);
    // The same address shows that a move hands the block over instead of copying it.
    EXPECT_EQ(b.data(), block);
    zel::Buffer c;
    EXPECT_FALSE(c);
    // Here c is still empty, so the assignment has nothing to free. The next assignment replaces a
    // block that c does own.
    c = std::move(b);
    EXPECT_EQ(c.bytes().size(), 5u);
    c = zel::Buffer(zelMalloc(1), 1); // the old block goes back to zelFree
    unsigned char *kept = c.release();
    EXPECT_TRUE(c.empty());
    zelFree(kept);
    // A null block never reports a size.
    EXPECT_EQ(zel::Buffer(nullptr, 10).size(), 0u);
}

// The context must stay the first member: freeCtx receives only a pointer to it and casts that
// back to the whole struct. The counter is reached through a pointer because it has to outlive the
// object, which deletes itself.
struct CountingCtx {
    zelIOCtx ctx;
    int *frees;
};

TEST(CppHeader, IOCtxHandleCallsItsOwnFreeOnce) {
    int frees = 0;
    // The empty braces zero the whole struct, so freeCtx is the one callback that is set.
    auto *custom = new CountingCtx{};
    custom->frees = &frees;
    // A lambda without captures converts to a plain function pointer. It can't capture the
    // counter, so it finds it through the struct.
    custom->ctx.freeCtx = [](zelIOCtx *ctx) {
        auto *self = reinterpret_cast<CountingCtx *>(ctx);
        // The count goes up before the delete, because self can't be read afterwards.
        ++*self->frees;
        delete self;
    };
    {
        zel::IOCtx handle(&custom->ctx);
        // Locals are destroyed in reverse order: other goes first and runs the callback, then
        // handle, which must be empty by then. A count of 2 would mean that the move left both
        // owning the context.
        zel::IOCtx other = std::move(handle);
        EXPECT_EQ(frees, 0);
    }
    EXPECT_EQ(frees, 1);
    // An empty handle and a context without freeCtx are left alone.
    { zel::IOCtx empty; }
    // This context lives on the stack with a null freeCtx, so the handle must neither call through
    // the pointer nor free the memory. The count therefore stays at 1.
    zelIOCtx bare{};
    { zel::IOCtx handle(&bare); }
    EXPECT_EQ(frees, 1);
}

TEST(CppHeader, StyleSpanCarriesItsLength) {
    zel::Image im = zel::createImage(6, 1);
    ASSERT_TRUE(im);
    // The transparent entry in the middle still takes up a place in the pattern, so it counts
    // towards the length of 3.
    const std::vector<int> style = {3, zelColorTransparent, 4};
    zel::setStyle(im.get(), style);
    EXPECT_EQ(im->styleCount, 3);
    for (int x = 0; x < 6; x++)
        zelImageSetPixel(im.get(), x, 0, zelColorStyled);
    // Three entries repeat over six pixels: x = 0, 1, 2 take 3, transparent, 4, and x = 3, 4, 5
    // take the same again. A transparent entry leaves the pixel at the 0 of a new image. A wrong
    // length would shift or break the second half.
    const std::vector<int> expect = {3, 0, 4, 3, 0, 4};
    for (int x = 0; x < 6; x++)
        EXPECT_EQ(zelImageGetPixel(im.get(), x, 0), expect[static_cast<size_t>(x)]);
    // An empty span removes the style.
    zel::setStyle(im.get(), std::span<const int>());
    EXPECT_EQ(im->styleColors, nullptr);
    EXPECT_EQ(im->styleCount, 0);
}

TEST(CppHeader, PolygonSpansCarryTheirLength) {
    // Only the first three points form the shape; the fourth lies beyond
    // the span and must not be drawn.
    const std::vector<zelPoint> points = {{1, 1}, {8, 2}, {3, 7}, {9, 9}};
    // The span covers three of the four points in the vector, so its length differs from that of
    // the storage behind it.
    const std::span<const zelPoint> triangle(points.data(), 3);
    for (const bool filled : {false, true}) {
        SCOPED_TRACE(filled ? "filled" : "outline");
        // Each pass starts with new images, so the outline can't hide an error in the filled
        // shape.
        zel::Image viaSpan = zel::createImage(10, 10);
        zel::Image viaC = zel::createImage(10, 10);
        ASSERT_TRUE(viaSpan && viaC);
        if (filled) {
            zel::filledPolygon(viaSpan.get(), triangle, 5);
            zelImageFilledPolygon(viaC.get(), points.data(), 3, 5);
        } else {
            zel::polygon(viaSpan.get(), triangle, 5);
            zelImagePolygon(viaC.get(), points.data(), 3, 5);
        }
        // Counts the pixels the C call sets, because two blank images would also compare as equal.
        int drawn = 0;
        for (int y = 0; y < 10; y++)
            for (int x = 0; x < 10; x++) {
                drawn += zelImageGetPixel(viaC.get(), x, y) == 5;
                ASSERT_EQ(zelImageGetPixel(viaSpan.get(), x, y),
                          zelImageGetPixel(viaC.get(), x, y))
                    << x << "," << y;
            }
        EXPECT_GT(drawn, 0);
        // (9,9) is the fourth point. It would be coloured if the overload passed 4 instead of 3.
        EXPECT_EQ(zelImageGetPixel(viaSpan.get(), 9, 9), 0);
    }
}

TEST(CppHeader, DrawScopeRestoresAndArcStylesCombine) {
    zel::Image im = zel::createImage(40, 40);
    zelImageColorAllocate(im.get(), 255, 255, 255);
    const int red = zelImageColorAllocate(im.get(), 255, 0, 0);
    // A thickness set before the scope gives the restore a known value to return to: 3, then 7
    // inside, then 3 again.
    zelImageSetThickness(im.get(), 3);
    {
        zel::DrawScope scope(im.get(), 7, red);
        EXPECT_EQ(im->thickness, 7);
        EXPECT_EQ(im->antiAliasColor, red);
    }
    EXPECT_EQ(im->thickness, 3);
    // No anti-alias colour was set before the scope, so -1 is the earlier value coming back.
    EXPECT_EQ(im->antiAliasColor, -1);
    zel::Image a = zel::createImage(40, 40), b = zel::createImage(40, 40);
    zel::filledArc(a.get(), 20, 20, 30, 20, 10, 200, 1,
                   zel::ArcStyle::chord | zel::ArcStyle::edged);
    zelImageFilledArc(b.get(), 20, 20, 30, 20, 10, 200, 1, zelArcChord | zelArcEdged);
    // The mask keeps only the pixel bit of the comparison, so other kinds of difference don't
    // count.
    EXPECT_EQ(zelImageCompare(a.get(), b.get()) & zelDiffPixels, 0);
    EXPECT_EQ(static_cast<int>(zel::ArcStyle::noFill | zel::ArcStyle::edged), 6);
}

TEST(CppHeader, MemoryContextsWriteExtractAndReadCopies) {
    zel::IOCtx out = zel::memoryCtx();
    ASSERT_TRUE(out);
    EXPECT_EQ(zelPutBuf("hello", 5, out.get()), 5);
    // The extracted bytes get an owner of their own, while out still owns and later frees the
    // context itself.
    zel::Buffer bytes = zel::extractData(out.get());
    ASSERT_TRUE(bytes);
    ASSERT_EQ(bytes.size(), 5u);
    EXPECT_EQ(std::memcmp(bytes.data(), "hello", 5), 0);

    // Reading from the caller's own (stack) bytes: the context gets a copy.
    const unsigned char source[] = {1, 2, 3, 250};
    zel::IOCtx in = zel::memoryCtx(std::span<const unsigned char>(source));
    ASSERT_TRUE(in);
    // Starting from zeros, the array can match the source only if the read filled it.
    unsigned char back[4] = {};
    // This read takes all four bytes, so the next zelGetC stands at the end and returns -1.
    EXPECT_EQ(zelGetBuf(back, 4, in.get()), 4);
    EXPECT_EQ(std::memcmp(back, source, 4), 0);
    EXPECT_EQ(zelGetC(in.get()), -1);
    // The extracted block is the library's own and goes back to zelFree.
    zel::Buffer copy = zel::extractData(in.get());
    // The context was already read to its end, yet extraction still gives all four bytes and not
    // just an unread rest.
    ASSERT_EQ(copy.size(), 4u);
    EXPECT_NE(copy.data(), source);
    // 250 is above 127, so it would come back negative if the bytes were handled as signed char.
    EXPECT_EQ(copy.bytes()[3], 250);

    // An empty span is valid input: it gives a usable context that is at its end from the start,
    // not an empty handle.
    zel::IOCtx none = zel::memoryCtx(std::span<const unsigned char>());
    ASSERT_TRUE(none);
    EXPECT_EQ(zelGetC(none.get()), -1);
}

TEST(CppHeader, PngBytesReadBackFromASpan) {
    zel::Image im = zel::createImage(4, 2);
    ASSERT_TRUE(im);
    zelImageColorAllocate(im.get(), 10, 20, 30);
    zelImageColorAllocate(im.get(), 200, 100, 0);
    zelImageSetPixel(im.get(), 3, 1, 1);
    zelImageSetPixel(im.get(), 0, 0, 1);
    zel::Buffer png = zel::pngBytes(im.get());
    ASSERT_TRUE(png);
    ASSERT_GT(png.size(), 8u);
    // The span overload reads a copy: the buffer is still ours afterwards.
    zel::Image back = zel::createFromPng(png.bytes());
    ASSERT_TRUE(back);
    EXPECT_EQ(zelImageCompare(im.get(), back.get()), 0);
    EXPECT_EQ(png.bytes()[1], 'P');
    // Broken input is an empty handle.
    EXPECT_FALSE(zel::createFromPng(png.bytes().first(png.size() / 2)));
    EXPECT_FALSE(zel::createFromPng(std::span<const unsigned char>()));

    // At a level: the same image; a level past 12 gives nothing.
    zel::Buffer stored = zel::pngBytes(im.get(), 0);
    ASSERT_TRUE(stored);
    EXPECT_EQ(zelImageCompare(im.get(), zel::createFromPng(stored.bytes()).get()), 0);
    EXPECT_FALSE(zel::pngBytes(im.get(), 13));
    zel::IOCtx out = zel::memoryCtx();
    EXPECT_TRUE(zel::writePng(im.get(), out.get(), 9));
    EXPECT_FALSE(zel::writePng(im.get(), out.get(), -2));
    EXPECT_FALSE(zel::writePng(im.get(), static_cast<FILE *>(nullptr)));
}

TEST(CppHeader, JpegScaleAndQuantisingPngFromSpans) {
    const jpegutil::Spec spec{30, 20, jpegutil::Kind::color, false, 0, 90};
    const jpegutil::Bytes jpeg = jpegutil::encode(spec, jpegutil::photo(30, 20));
    const zelQuantizeOptions options{32, 0, 0};
    zel::Image im = zel::createFromJpeg(jpeg, &options);
    ASSERT_TRUE(im);
    // The C call returns a raw pointer that no handle owns. The check that follows is not a fatal
    // one, so the destroy after it is reached even on a mismatch.
    zelImagePtr direct =
        zelImageCreateFromJpegPtr(static_cast<int>(jpeg.size()), jpeg.data(), &options);
    EXPECT_EQ(zelImageCompare(im.get(), direct), 0);
    zelImageDestroy(direct);
    EXPECT_FALSE(zel::createFromJpeg(std::span(jpeg).first(jpeg.size() / 2)));

    zel::Image small = zel::scale(im.get(), 10, 7);
    ASSERT_TRUE(small);
    EXPECT_EQ(small->width, 10);
    // A zero width gives an empty handle, like the other failures.
    EXPECT_FALSE(zel::scale(im.get(), 0, 7));

    zel::Buffer png = zel::pngBytes(im.get());
    zel::Image back = zel::createFromPngEx(png.bytes(), &options);
    ASSERT_TRUE(back);
    // Only the differences in zelDiffImage count here, unlike the unmasked comparison with the
    // direct call above.
    EXPECT_EQ(zelImageCompare(im.get(), back.get()) & zelDiffImage, 0);
}

TEST(CppHeader, JpegAndWebpWritersReadersAndAnimations) {
    zel::Image im = zel::createImage(12, 8);
    zelImageColorAllocate(im.get(), 10, 20, 30);
    zelImageSetPixel(im.get(), 2, 1, zelImageColorAllocate(im.get(), 255, 0, 0));
    for (int quality : {-1, 90}) {
        const zel::Buffer jpeg = zel::jpegBytes(im.get(), quality);
        int size = 0;
        void *direct = zelImageJpegPtr(im.get(), &size, quality);
        ASSERT_TRUE(jpeg);
        EXPECT_EQ(jpeg.size(), static_cast<std::size_t>(size));
        EXPECT_EQ(std::memcmp(jpeg.bytes().data(), direct, jpeg.size()), 0);
        zelFree(direct);
        EXPECT_TRUE(zel::createFromJpeg(jpeg.bytes()));
    }
    EXPECT_FALSE(zel::jpegBytes(im.get(), 0));
    zel::IOCtx out = zel::memoryCtx();
    EXPECT_TRUE(zel::writeJpeg(im.get(), out.get(), 50));
    EXPECT_TRUE(zel::writeWebp(im.get(), out.get(), 50));
    EXPECT_FALSE(zel::writeWebp(im.get(), static_cast<FILE *>(nullptr), 50));

    const zel::Buffer webp = zel::webpBytes(im.get(), zelWebpLossless);
    ASSERT_TRUE(webp);
    zel::Image back = zel::createFromWebp(webp.bytes());
    ASSERT_TRUE(back);
    EXPECT_EQ(zelImageCompare(im.get(), back.get()) & zelDiffImage, 0);
    EXPECT_FALSE(zel::createFromWebp(webp.bytes().first(webp.size() / 2)));

    zel::IOCtx anim = zel::memoryCtx();
    {
        zel::WebpWriter w = zel::webpWriter(anim.get(), 12, 8, 0, 80);
        ASSERT_TRUE(w);
        EXPECT_EQ(zelWebpWriterAdd(w.get(), im.get(), 100), 0);
        // Dropped without endWebp: written all the same.
    }
    const zel::Buffer dropped = zel::extractData(anim.get());
    EXPECT_TRUE(zel::createFromWebp(dropped.bytes()));
    zel::WebpWriter w = zel::webpWriter(anim.get(), 12, 8, 0, 80);
    EXPECT_FALSE(zel::endWebp(w)); // no frame
    EXPECT_FALSE(w);
}

// Each view overload draws exactly what the C call draws for a terminated
// copy of the same characters, and nothing of the characters after the view.
TEST(CppHeader, GifBytesAnimationsAndFrames) {
    zel::Image im = zel::createImage(6, 4);
    zelImageColorAllocate(im.get(), 10, 20, 30);
    const int red = zelImageColorAllocate(im.get(), 255, 0, 0);
    zelImageSetPixel(im.get(), 2, 1, red);
    const zel::Buffer bytes = zel::gifBytes(im.get());
    ASSERT_FALSE(bytes.empty());
    zel::Image back = zel::createFromGif(bytes.bytes());
    ASSERT_TRUE(back);
    EXPECT_EQ(zelImageCompare(im.get(), back.get()), 0);
    EXPECT_FALSE(zel::createFromGif(std::span<const unsigned char>()));

    zel::IOCtx out = zel::memoryCtx();
    {
        // Dropping the handle ends the GIF.
        zel::GifWriter w = zel::gifWriter(out.get(), 6, 4);
        // The writer sits in an inner block so that it is destroyed, and the GIF finished, before
        // the bytes are taken out of the context.
        ASSERT_TRUE(w);
        EXPECT_EQ(zelGifWriterAdd(w.get(), im.get(), 5), 0);
        // The second frame differs from the first by this one pixel, which is looked up again
        // after reading.
        zelImageSetPixel(im.get(), 3, 1, red);
        EXPECT_EQ(zelGifWriterAdd(w.get(), im.get(), 6), 0);
    }
    const zel::Buffer anim = zel::extractData(out.get());
    ASSERT_FALSE(anim.empty());
    // A semicolon is the GIF trailer byte, so finding it last shows that the stream was closed.
    EXPECT_EQ(anim.bytes().back(), ';');
    zel::IOCtx in = zel::memoryCtx(anim.bytes());
    zel::GifReader r = zel::gifReader(in.get());
    ASSERT_TRUE(r);
    int delay = 0;
    // The returned frame is a temporary and is released at once, yet the reader still goes on to
    // the second frame.
    EXPECT_TRUE(zel::nextFrame(r.get(), &delay));
    EXPECT_EQ(delay, 5);
    zel::Image second = zel::nextFrame(r.get(), &delay);
    ASSERT_TRUE(second);
    EXPECT_EQ(delay, 6);
    // Compares two pixels of one frame rather than a pixel with red, so the check doesn't depend
    // on how the decoded palette is numbered.
    EXPECT_EQ(zelImageGetPixel(second.get(), 3, 1), zelImageGetPixel(second.get(), 2, 1));
    EXPECT_FALSE(zel::nextFrame(r.get()));

    zel::IOCtx other = zel::memoryCtx();
    zel::GifWriter w = zel::gifWriter(other.get(), 6, 4, -1);
    // Ending a writer without frames reports failure but still empties the handle, so its
    // destructor has nothing left to end.
    EXPECT_FALSE(zel::endGif(w)); // no frame
    EXPECT_FALSE(w);
}

TEST(CppHeader, TextViewsNeedNoTerminator) {
    // Four 3 x 2 glyphs for codes 'a'..'d' (and the same units as UTF-16),
    // each a different asymmetric shape.
    static const char bits[] = {1, 0, 0, 1, 1, 0,  0, 1, 1, 0, 0, 1,
                                1, 1, 1, 0, 0, 0,  0, 0, 1, 1, 1, 1};
    // Four glyphs from 'a' on, each 3 wide and 2 high, use 4 * 3 * 2 = 24 bytes, the length of
    // bits.
    zelBitmapFont font = {4, 'a', 3, 2, bits};
    const std::string_view all = "abcd";
    const std::u16string_view all16 = u"abcd";
    // The C call needs a zero at the end, while the view ends at its length.
    const unsigned short terminated16[] = {'b', 'c', 0};

    // Returns every pixel row by row, so a stray glyph is noticed wherever it lands.
    const auto pixels = [](zelImagePtr im) {
        std::vector<int> out;
        for (int y = 0; y < im->height; y++)
            for (int x = 0; x < im->width; x++)
                out.push_back(zelImageGetPixel(im, x, y));
        return out;
    };
    for (int variant = 0; variant < 4; variant++) {
        SCOPED_TRACE(variant);
        zel::Image viaView = zel::createImage(12, 12);
        zel::Image viaC = zel::createImage(12, 12);
        ASSERT_TRUE(viaView && viaC);
        switch (variant) {
        case 0:
            // substr(1, 2) is "bc" with 'd' directly behind it in memory. An overload that ignored
            // the length would draw the 'd' too.
            zel::string(viaView.get(), &font, 1, 2, all.substr(1, 2), 7);
            zelImageString(viaC.get(), &font, 1, 2, "bc", 7);
            break;
        case 1:
            zel::stringUp(viaView.get(), &font, 1, 10, all.substr(1, 2), 7);
            zelImageStringUp(viaC.get(), &font, 1, 10, "bc", 7);
            break;
        case 2:
            zel::string16(viaView.get(), &font, 1, 2, all16.substr(1, 2), 7);
            zelImageString16(viaC.get(), &font, 1, 2, terminated16, 7);
            break;
        default:
            zel::stringUp16(viaView.get(), &font, 1, 10, all16.substr(1, 2), 7);
            zelImageStringUp16(viaC.get(), &font, 1, 10, terminated16, 7);
            break;
        }
        const std::vector<int> drawn = pixels(viaC.get());
        // The C result must not be blank, or two empty images would pass.
        EXPECT_NE(drawn, std::vector<int>(drawn.size(), 0));
        EXPECT_EQ(pixels(viaView.get()), drawn);
    }
}

TEST(CppHeader, TrueTypeTextFromViews) {
    const std::string_view paths =
        "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf|unused";
    // The view stops before the '|', so no terminator follows the path. Code that took its data()
    // as a C string would look for a file with "|unused" in its name.
    const std::string_view path = paths.substr(0, paths.find('|'));
    const std::string terminatedPath(path);
    const std::string_view line = "Hello, world";

    zel::TextRect viaView{};
    int viaC[8] = {};
    // With a null image the call measures the text without drawing. A null return means success,
    // otherwise it is the message.
    EXPECT_EQ(zel::stringTTF(nullptr, viaView, 1, path, 20.0, 0.3, 5, 40,
                             line.substr(0, 5)),
              nullptr);
    EXPECT_EQ(zelImageStringTTF(nullptr, viaC, 1, terminatedPath.c_str(), 20.0,
                                0.3, 5, 40, "Hello"),
              nullptr);
    for (size_t i = 0; i < 8; i++)
        EXPECT_EQ(viaView[i], viaC[i]) << i;
    // The measured text has an extent.
    EXPECT_NE(viaView[2], viaView[0]);

    // Failures come back as the library's message.
    zel::TextRect unused{};
    EXPECT_NE(zel::stringTTF(nullptr, unused, 1, "/nonexistent/font.ttf", 12.0,
                             0.0, 0, 0, "x"),
              nullptr);
}

TEST(CppHeader, ShapedTextForwardsToTheCCalls) {
    const std::string path = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
    zel::TextRect viaView{};
    int viaC[8] = {};
    const std::string list = path + ";DejaVu Serif";
    // Both views are cut from longer strings: the font list ends before the ';' and the text after
    // "Hello".
    EXPECT_EQ(zel::stringFT(nullptr, viaView, 1, std::string_view(list).substr(0, path.size()),
                            20.0, 0.3, 5, 40, std::string_view("Hello world").substr(0, 5)),
              nullptr);
    EXPECT_EQ(zelImageStringFT(nullptr, viaC, 1, path.c_str(), 20.0, 0.3, 5, 40, "Hello"),
              nullptr);
    for (size_t i = 0; i < 8; i++)
        EXPECT_EQ(viaView[i], viaC[i]) << i;
    EXPECT_NE(viaView[2], viaView[0]);
    zelTextOptions mono{zelTextMonochrome, 0, 0, 0, nullptr, 0};
    EXPECT_EQ(zel::stringFT(nullptr, viaView, 1, path, 20.0, 0.0, 0, 0, "x", &mono), nullptr);

    const unsigned char junk[16] = {1, 2, 3};
    // The array converts to a span of 16 bytes, which hold no font, so registering fails. The name
    // is then unknown, and unregistering it fails as well.
    EXPECT_EQ(zel::fontRegister("junk", junk), -1);
    EXPECT_EQ(zel::fontUnregister("junk"), -1);
}

} // namespace
