// A refused read says why: every reader (PNG, GIF still and frame by frame,
// XBM) returns null with an error naming its format and the reason, so a
// file that is not of the format, one cut short and one beyond the pixel
// limit can be told apart; a read that succeeds says nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <zlib.h>

#include "caught_messages.h"
#include "zel.h"

namespace {

using Bytes = std::vector<unsigned char>;

using zeltest::Caught;
using zeltest::catchMessage;


// A 6 x 5 image of a few colours, as the writers give it.
Bytes written(void *(*write)(zelImagePtr, int *)) {
    // 30 pixels in all, so the pixel limit of 29 used by the cases below is the largest that must
    // refuse it.
    zelImagePtr im = zelImageCreate(6, 5);
    for (int i = 0; i < 4; i++)
        zelImageColorAllocate(im, 60 * i, 255 - 60 * i, 17 * i);
    // Uses indexes 0 to 3, the four colours allocated above.
    for (int y = 0; y < 5; y++)
        for (int x = 0; x < 6; x++)
            zelImageSetPixel(im, x, y, (x * 3 + y) % 4);
    int size = 0;
    auto *data = static_cast<unsigned char *>(write(im, &size));
    zelImageDestroy(im);
    // The bytes are copied out so that the writer's block can go back through zelFree here and
    // callers hold an ordinary vector.
    Bytes bytes(data, data + size);
    zelFree(data);
    return bytes;
}

// Takes its own copy, so the caller's bytes stay whole. A keep beyond the size would pad with
// zeros instead of cutting.
Bytes cut(Bytes bytes, std::size_t keep) {
    bytes.resize(keep);
    return bytes;
}

// Leaves out the terminating zero, so a reader gets only the characters of the text.
Bytes text(const char *s) { return Bytes(s, s + std::strlen(s)); }

// Runs a context reader over a private copy of the bytes. The block is handed to the context and
// not freed here; the caller owns the image returned, which has to outlive the context.
zelImagePtr fromContext(zelImagePtr (*read)(zelIOCtx *), const Bytes &bytes) {
    // The extra byte keeps the allocation from being of size zero for empty input; the context is
    // still told the true length.
    void *block = zelMalloc(bytes.size() + 1);
    if (!bytes.empty())
        std::memcpy(block, bytes.data(), bytes.size());
    zelIOCtx *ctx = zelNewDynamicCtx(static_cast<int>(bytes.size()), block);
    zelImagePtr im = read(ctx);
    ctx->freeCtx(ctx);
    return im;
}

zelImagePtr readPng(const Bytes &b) { return fromContext(zelImageCreateFromPngCtx, b); }
zelImagePtr readGif(const Bytes &b) { return fromContext(zelImageCreateFromGifCtx, b); }

// Every frame through the frame reader: null unless every frame came and
// the end was reached.
zelImagePtr readFrames(const Bytes &bytes) {
    void *block = zelMalloc(bytes.size() + 1);
    if (!bytes.empty())
        std::memcpy(block, bytes.data(), bytes.size());
    zelIOCtx *ctx = zelNewDynamicCtx(static_cast<int>(bytes.size()), block);
    // A null reader skips the loop, so the result stays null.
    zelGifReader *r = zelGifReaderNew(ctx);
    zelImagePtr last = nullptr;
    if (r != nullptr)
        while (zelImagePtr frame = zelGifReaderNext(r, nullptr)) {
            // Only the newest frame is kept; in the first round there is none yet and last is
            // null.
            zelImageDestroy(last);
            last = frame;
        }
    // The reader goes before the context it was made from.
    zelGifReaderFree(r);
    ctx->freeCtx(ctx);
    return last;
}

zelImagePtr readXbm(const Bytes &bytes) {
    Bytes copy = bytes;
    // Gives even empty input one byte of storage. For other input the stream's length leaves this
    // byte out.
    copy.push_back(0);
    // fmemopen may refuse a size of zero, so empty input is opened as a single zero byte.
    FILE *f = fmemopen(copy.data(), bytes.size() + (bytes.empty() ? 1 : 0), "r");
    zelImagePtr im = zelImageCreateFromXbm(f);
    std::fclose(f);
    return im;
}

// 6 x 2 = 12 pixels, each row padded to one byte. Dropping the last 8 characters removes the
// second value and the closing brace, leaving one byte of the two needed; a limit of 11 pixels
// refuses the whole text.
const char kXbm[] = "#define t_width 6\n#define t_height 2\nstatic char t_bits[] = {\n"
                    "0x01, 0x02 };\n";

struct Case {
    const char *what;
    // Holds either a plain reader function or a lambda, so one table can drive them all.
    std::function<zelImagePtr(const Bytes &)> read;
    Bytes bytes;
    long long pixelLimit; // 0: the default
    std::string message;  // the one error expected; empty: success
};

TEST(ReadFailures, EveryRefusalSaysWhy) {
    // Each file also serves as the wrong format for the other's readers.
    const Bytes png = written(zelImagePngPtr);
    const Bytes gif = written(zelImageGifPtr);
    const char kNotPng[] = "zel-png error: not a PNG file\n";
    const char kNotGif[] = "zel-gif error: not a GIF file\n";
    const std::vector<Case> cases = {
        {"PNG", readPng, png, 0, ""},
        {"PNG, empty", readPng, {}, 0, kNotPng},
        {"PNG, a GIF", readPng, gif, 0, kNotPng},
        {"PNG, beyond the limit", readPng, png, 29, "zel-png error: cannot allocate image data\n"},
        {"GIF", readGif, gif, 0, ""},
        {"GIF, empty", readGif, {}, 0, kNotGif},
        {"GIF, a PNG", readGif, png, 0, kNotGif},
        {"GIF, beyond the limit", readGif, gif, 29,
         "zel-gif error: logical screen of no size or beyond the pixel limit\n"},
        {"frames", readFrames, gif, 0, ""},
        {"frames, a PNG", readFrames, png, 0, kNotGif},
        {"frames, beyond the limit", readFrames, gif, 29,
         "zel-gif error: logical screen of no size or beyond the pixel limit\n"},
        {"XBM", readXbm, text(kXbm), 0, ""},
        {"XBM, empty", readXbm, {}, 0, "zel-xbm error: no width definition\n"},
        {"XBM, a PNG", readXbm, png, 0, "zel-xbm error: no width definition\n"},
        {"XBM, no height", readXbm, text("#define t_width 6\n"), 0,
         "zel-xbm error: no height definition\n"},
        {"XBM, no array", readXbm, text("#define t_width 6\n#define t_height 2\n"), 0,
         "zel-xbm error: no array of bytes\n"},
        {"XBM, cut short", readXbm, cut(text(kXbm), std::strlen(kXbm) - 8), 0,
         "zel-xbm error: fewer bytes than the image needs\n"},
        {"XBM, beyond the limit", readXbm, text(kXbm), 11,
         "zel-xbm error: image of 6 x 2 pixels is beyond the pixel limit\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The limit and the handler outlast the call that sets them, so both are put back right
        // after the read, before an assertion can leave the test and carry them into the next one.
        zelSetPixelLimit(c.pixelLimit);
        Caught caught;
        zelSetMessageHandler(catchMessage, &caught);
        zelImagePtr im = c.read(c.bytes);
        zelSetMessageHandler(nullptr, nullptr);
        zelSetPixelLimit(0);
        // An empty message stands for success, so the image must be present exactly when no error
        // is expected.
        EXPECT_EQ(im != nullptr, c.message.empty());
        zelImageDestroy(im);
        if (c.message.empty()) {
            EXPECT_TRUE(caught.messages.empty()) << caught.joined();
            continue;
        }
        // Exactly one message is allowed, and stopping here on any other count keeps the accesses
        // to the first one valid.
        ASSERT_EQ(caught.messages.size(), 1u) << caught.joined();
        EXPECT_EQ(caught.messages[0].first, zelMessageError);
        EXPECT_EQ(caught.messages[0].second, c.message);
    }
}

// Damage after a good start: each reader says what its codec found, with
// the error kind, and nothing is handed out.
TEST(ReadFailures, CutShortStreamsAreErrorsOfTheirCodec) {
    const Bytes png = written(zelImagePngPtr);
    const Bytes gif = written(zelImageGifPtr);
    // The last 12 bytes of a PNG are its IEND chunk, so dropping 20 also damages the chunk before
    // it. Keeping 20 ends inside IHDR, just after the width; keeping 9 of a GIF ends halfway
    // through the screen height.
    const struct {
        const char *what;
        std::function<zelImagePtr(const Bytes &)> read;
        Bytes bytes;
        const char *prefix;
    } cases[] = {
        {"PNG", readPng, cut(png, png.size() - 20), "zel-png"},
        {"PNG, header only", readPng, cut(png, 20), "zel-png"},
        {"GIF", readGif, cut(gif, gif.size() - 6), "zel-gif error: "},
        {"GIF, header only", readGif, cut(gif, 9), "zel-gif error: "},
        {"frames", readFrames, cut(gif, gif.size() - 6), "zel-gif error: "},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Caught caught;
        zelSetMessageHandler(catchMessage, &caught);
        zelImagePtr im = c.read(c.bytes);
        zelSetMessageHandler(nullptr, nullptr);
        EXPECT_EQ(im, nullptr);
        zelImageDestroy(im);
        ASSERT_FALSE(caught.messages.empty());
        // Unlike the refusals above, a damaged stream may give several messages, and each one has
        // to pass.
        for (const auto &[kind, message] : caught.messages) {
            EXPECT_EQ(kind, zelMessageError) << message;
            // Searching backwards from position 0 can match only at the start, which makes this a
            // test for a prefix.
            EXPECT_EQ(message.rfind(c.prefix, 0), 0u) << message;
            EXPECT_EQ(message.back(), '\n') << message;
        }
    }
}

// The readers of bytes in memory read as the readers of a context: the same
// image or the same refusal, with the same messages, for the whole file and
// for it cut at every length.
TEST(ReadFailures, BytesReadAsAContextDoes) {
    // Static storage lets the lambdas below use it without a capture, and only a lambda without
    // captures converts to the plain function pointer that fromContext takes.
    static constexpr zelQuantizeOptions kRgba = {0, 0, 0};
    const struct {
        const char *what;
        Bytes bytes;
        std::function<zelImagePtr(const Bytes &)> context, fromBytes;
    } cases[] = {
        {"PNG", written(zelImagePngPtr), readPng,
         [](const Bytes &b) { return zelImageCreateFromPngPtr(static_cast<int>(b.size()), b.data()); }},
        {"PNG into RGBA", written(zelImagePngPtr),
         [](const Bytes &b) {
             return fromContext([](zelIOCtx *in) { return zelImageCreateFromPngCtxEx(in, &kRgba); }, b);
         },
         [](const Bytes &b) {
             return zelImageCreateFromPngPtrEx(static_cast<int>(b.size()), b.data(), &kRgba);
         }},
        {"GIF", written(zelImageGifPtr), readGif,
         [](const Bytes &b) { return zelImageCreateFromGifPtr(static_cast<int>(b.size()), b.data()); }},
    };
    // Goes from no bytes at all up to and including the complete file, so the last round is the
    // successful read.
    for (const auto &c : cases)
        for (std::size_t keep = 0; keep <= c.bytes.size(); keep++) {
            SCOPED_TRACE(std::string(c.what) + ", " + std::to_string(keep) + " bytes");
            const Bytes part = cut(c.bytes, keep);
            // Kept to show that neither reader writes into the bytes it is given.
            const Bytes before = part;
            Caught fromContextSaid, fromBytesSaid;
            zelSetMessageHandler(catchMessage, &fromContextSaid);
            zelImagePtr expected = c.context(part);
            // Switching the collector between the two reads keeps their messages apart for the
            // comparison.
            zelSetMessageHandler(catchMessage, &fromBytesSaid);
            zelImagePtr got = c.fromBytes(part);
            zelSetMessageHandler(nullptr, nullptr);
            EXPECT_EQ(part, before);
            EXPECT_EQ(fromBytesSaid.joined(), fromContextSaid.joined());
            // Once both are known to be null or both present, testing one of them is enough below.
            ASSERT_EQ(got != nullptr, expected != nullptr);
            if (got != nullptr) {
                EXPECT_EQ(zelImageCompare(got, expected), 0);
                EXPECT_EQ(zelImageIsRGBA(got), zelImageIsRGBA(expected));
            }
            zelImageDestroy(got);
            zelImageDestroy(expected);
        }
}

// The stream of png with an iCCP chunk holding profile (compressed) after
// its header.
Bytes withProfile(const Bytes &png, const Bytes &profile) {
    // compressBound gives the worst case, so the packed profile fits. packedSize goes in as the
    // capacity and comes back as the length actually used.
    Bytes packed(compressBound(profile.size()));
    uLongf packedSize = packed.size();
    compress(packed.data(), &packedSize, profile.data(), profile.size());
    // The chunk type, then the profile name x with its terminating zero, then compression method
    // 0, which is deflate.
    Bytes chunk = {'i', 'C', 'C', 'P', 'x', 0, 0};
    chunk.insert(chunk.end(), packed.begin(), packed.begin() + static_cast<long>(packedSize));
    // A PNG chunk's length leaves out the four type bytes, while its CRC covers them along with
    // the data, so the two are taken over different ranges.
    const std::uint32_t length = static_cast<std::uint32_t>(chunk.size() - 4);
    const std::uint32_t crc =
        static_cast<std::uint32_t>(crc32(0, chunk.data(), static_cast<uInt>(chunk.size())));
    // 8 bytes of signature and 25 of IHDR: length 4, type 4, data 13, CRC 4. An iCCP chunk has to
    // come before the palette and the image data, so it goes in right here.
    Bytes out(png.begin(), png.begin() + 33); // signature and IHDR
    // PNG stores its integers with the most significant byte first.
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<unsigned char>(length >> shift));
    out.insert(out.end(), chunk.begin(), chunk.end());
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<unsigned char>(crc >> shift));
    out.insert(out.end(), png.begin() + 33, png.end());
    return out;
}

// What libpng only warns about (a profile it cannot use) comes as a
// warning, and the read goes on to the same image.
TEST(ReadFailures, CodecWarningsComeAsWarnings) {
    const Bytes png = written(zelImagePngPtr);
    // The image read without any profile is the reference for both damaged ones.
    zelImagePtr plain = readPng(png);
    ASSERT_NE(plain, nullptr);
    // Bytes that do not compress, so that the chunk itself is long enough.
    Bytes tooShort(40);
    Bytes notAProfile(200);
    for (std::size_t i = 0; i < notAProfile.size(); i++)
        notAProfile[i] = static_cast<unsigned char>(i * i * 73 + i * 11);
    // Copied before the size is written below, so the short profile starts with the scattered
    // bytes and not with a plausible size.
    std::copy(notAProfile.begin(), notAProfile.begin() + 40, tooShort.begin());
    // An ICC profile opens with its own size, most significant byte first. It agrees with the real
    // 200 bytes here, so the profile has to be turned down for something other than its length.
    const unsigned char size200[] = {0, 0, 0, 200}; // what its header says
    std::copy(size200, size200 + 4, notAProfile.begin());
    for (const Bytes &profile : {tooShort, notAProfile}) {
        SCOPED_TRACE(profile.size());
        Caught caught;
        zelSetMessageHandler(catchMessage, &caught);
        zelImagePtr im = readPng(withProfile(png, profile));
        zelSetMessageHandler(nullptr, nullptr);
        ASSERT_NE(im, nullptr);
        EXPECT_EQ(zelImageCompare(im, plain), 0);
        zelImageDestroy(im);
        ASSERT_FALSE(caught.messages.empty());
        // Every message must be of the warning kind; a single error fails the test even though the
        // image came through.
        for (const auto &[kind, message] : caught.messages) {
            EXPECT_EQ(kind, zelMessageWarning) << message;
            EXPECT_EQ(message.rfind("libpng warning: iCCP: ", 0), 0u) << message;
        }
    }
    zelImageDestroy(plain);
}

} // namespace
