// PNG reader and chunks that declare more than they hold: a few hundred
// bytes naming a chunk of two gigabytes must not make a read obtain the
// declared length. Chunks past the limit are streamed past instead of
// loaded, with the same image and the same messages on both read paths.
// Image data whose zlib header declares too small a window reads as well.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "png_outcome.h"
#include "png_util.h"
#include "zel.h"
#include "core/detail.h"

namespace {

using Bytes = std::vector<unsigned char>;

// libpng's own default chunk allocation limit, where skipping starts.
constexpr std::uint32_t kLimit = 8000000;
// Far more than a read of a small image needs, far less than the chunks
// under test declare.
constexpr std::size_t kSmallAllocation = 1 << 20;

constexpr char kShortRead[] =
    "zel-png:  fatal libpng error: Read Error\n"
    "zel-png error: setjmp returns error condition\n";

std::string tooLarge(const char *type) {
    return std::string("libpng warning: ") + type + ": chunk data is too large\n";
}

void put32(Bytes &out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<unsigned char>(v >> shift));
}

// A chunk of the given type and data whose length field says declared.
Bytes chunk(const char *type, const Bytes &data, std::uint32_t declared) {
    Bytes out;
    put32(out, declared);
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    const auto crc = crc32(0, out.data() + 4, static_cast<uInt>(out.size() - 4));
    put32(out, static_cast<std::uint32_t>(crc));
    return out;
}

Bytes chunk(const char *type, const Bytes &data) {
    return chunk(type, data, static_cast<std::uint32_t>(data.size()));
}

// A small indexed image, asymmetric so that any change to its pixels shows.
pngutil::PngData smallImage() {
    pngutil::PngData png = pngutil::makePng(3, 2, pngutil::kPalette, 8);
    png.palette = {{200, 30, 40}, {10, 20, 230}, {5, 250, 5}};
    png.trnsAlpha = {255, 0};
    png.samples = {0, 1, 2, 2, 0, 1};
    return png;
}

// The image's stream with the chunks inserted before the first chunk of
// type before.
Bytes withChunks(const char *before, const std::vector<Bytes> &chunks) {
    Bytes bytes = pngutil::encodePng(smallImage());
    const long at = pngutil::findChunk(bytes, before);
    EXPECT_GE(at, 0) << before;
    Bytes inserted;
    for (const Bytes &c : chunks)
        inserted.insert(inserted.end(), c.begin(), c.end());
    bytes.insert(bytes.begin() + at, inserted.begin(), inserted.end());
    return bytes;
}

// Data of the given length that every loaded-whole chunk type accepts as
// far as its length goes: a keyword, its terminator, then filler.
Bytes keywordData(std::size_t length) {
    Bytes data(length, 'x');
    const char keyword[] = "Comment";
    std::memcpy(data.data(), keyword, sizeof keyword);
    return data;
}

zelImagePtr readQuantized(zelIOCtx *in) { return zelImageCreateFromPngCtxEx(in, nullptr); }

struct ReadPath {
    const char *name;
    zelImagePtr (*read)(zelIOCtx *);
};

const ReadPath kReadPaths[] = {
    {"into the image", zelImageCreateFromPngCtx},
    {"through a block", zel::detail::readPngThroughBlock},
    {"through the quantiser", readQuantized},
};

struct Outcome {
    std::string text;       // what was printed, then the image
    std::size_t largest = 0; // the largest allocation the read asked for
};

Outcome readCounting(const Bytes &bytes, zelImagePtr (*read)(zelIOCtx *)) {
    Outcome o;
    o.text = zeltest::readOutcome(bytes, read, &o.largest);
    return o;
}

// What the plain read gives for the image itself, without the extra chunks.
std::string plainImage() {
    return zeltest::readOutcome(pngutil::encodePng(smallImage()),
                                zel::detail::readPngThroughBlock);
}

// A stream of a few hundred bytes whose chunk declares two gigabytes: every
// path ends in the short read libpng meets, after libpng's warning, and asks
// for nothing near the declared size.
TEST(PngChunks, HugeDeclaredChunksAreNotLoaded) {
    constexpr std::uint32_t kHuge = 2000000000;
    struct Case {
        const char *type;
        const char *before; // where the chunk goes
    };
    const Case cases[] = {
        {"tEXt", "IDAT"}, {"zTXt", "IDAT"}, {"iTXt", "IDAT"}, {"sPLT", "IDAT"},
        {"pCAL", "IDAT"}, {"sCAL", "IDAT"}, {"eXIf", "IDAT"}, {"tEXt", "PLTE"},
        {"tEXt", "IEND"}, {"zTXt", "IEND"}, {"iCCP", "PLTE"}, {"abCd", "IDAT"},
    };
    for (const Case &c : cases) {
        const Bytes bytes = withChunks(c.before, {chunk(c.type, keywordData(64), kHuge)});
        ASSERT_LT(bytes.size(), 400u);
        for (const ReadPath &path : kReadPaths) {
            SCOPED_TRACE(testing::Message() << c.type << " before " << c.before << ", "
                                            << path.name);
            const Outcome o = readCounting(bytes, path.read);
            EXPECT_EQ(o.text, tooLarge(c.type) + kShortRead + "no image");
            EXPECT_LT(o.largest, kSmallAllocation);
        }
    }
    // Before the header libpng refuses the chunk without loading it.
    Bytes first = pngutil::encodePng(smallImage());
    const Bytes huge = chunk("tEXt", keywordData(64), kHuge);
    first.insert(first.begin() + 8, huge.begin(), huge.end());
    for (const ReadPath &path : kReadPaths) {
        SCOPED_TRACE(path.name);
        const Outcome o = readCounting(first, path.read);
        EXPECT_EQ(o.text, tooLarge("tEXt") +
                              "zel-png:  fatal libpng error: tEXt: missing IHDR\n"
                              "zel-png error: setjmp returns error condition\nno image");
        EXPECT_LT(o.largest, kSmallAllocation);
    }
}

// Chunks that really hold what they declare: up to the limit libpng loads
// them as ever; one byte more and they are skipped, with libpng's warning
// and its checksum test, and the image reads the same.
TEST(PngChunks, WholeChunksAroundTheLimitLeaveTheImageAsItIs) {
    const std::string image = plainImage();
    const std::string checksum = "libpng warning: tEXt: CRC error\n";
    struct Case {
        const char *name;
        std::uint32_t length;
        bool damaged; // the chunk's checksum
        bool loaded;
        std::string messages;
    };
    const Case cases[] = {
        {"at the limit", kLimit, false, true, ""},
        {"at the limit, damaged", kLimit, true, true, checksum},
        {"one over", kLimit + 1, false, false, tooLarge("tEXt")},
        {"one over, damaged", kLimit + 1, true, false, tooLarge("tEXt") + checksum},
    };
    for (const Case &c : cases) {
        Bytes text = chunk("tEXt", keywordData(c.length));
        if (c.damaged)
            text.back() ^= 1;
        for (const char *before : {"IDAT", "IEND"}) {
            const Bytes bytes = withChunks(before, {text});
            for (const ReadPath &path : kReadPaths) {
                if (path.read == readQuantized)
                    continue; // another image; its agreement is shown above
                SCOPED_TRACE(testing::Message() << c.name << ", before " << before << ", "
                                                << path.name);
                const Outcome o = readCounting(bytes, path.read);
                EXPECT_EQ(o.text, c.messages + image);
                // libpng reads chunks after the image data without keeping
                // them, so only the chunk before it is loaded.
                if (c.loaded && std::strcmp(before, "IDAT") == 0)
                    EXPECT_GT(o.largest, c.length);
                else
                    EXPECT_LT(o.largest, kSmallAllocation);
            }
        }
    }
}

// Only the chunk too large is skipped: the next chunk of its type is
// handled by libpng as usual, here warning of its bad keyword.
TEST(PngChunks, TheNextChunkOfTheTypeIsReadAsUsual) {
    const Bytes badKeyword = {0, 0, 'x', 'x'};
    const Bytes bytes =
        withChunks("IDAT", {chunk("zTXt", keywordData(kLimit + 1)), chunk("zTXt", badKeyword)});
    const std::string expected =
        tooLarge("zTXt") + "libpng warning: zTXt: bad keyword\n" + plainImage();
    for (const ReadPath &path : kReadPaths) {
        if (path.read == readQuantized)
            continue;
        SCOPED_TRACE(path.name);
        const Outcome o = readCounting(bytes, path.read);
        EXPECT_EQ(o.text, expected);
        EXPECT_LT(o.largest, kSmallAllocation);
    }
}

// Image data whose zlib header declares a 256-byte window while its data
// copies from a row 400 bytes back: libpng without its largest window
// refuses it ("invalid distance too far back"); every read path gives the
// image the honest stream gives.
TEST(PngChunks, AWindowSmallerThanTheDataUsesIsRead) {
    constexpr std::uint32_t kWidth = 399;
    constexpr std::uint32_t kHeight = 4;
    pngutil::PngData png = pngutil::makePng(kWidth, kHeight, pngutil::kGray, 8);
    std::uint32_t seed = 12345;
    for (std::uint32_t x = 0; x < kWidth; x++) {
        seed = seed * 1103515245u + 12345u;
        for (std::uint32_t y = 0; y < kHeight; y++)
            png.sample(x, y) = static_cast<std::uint16_t>((seed >> 16) & 0xff);
    }
    // Filter None rows, deflated with zlib's full window.
    Bytes raw;
    for (std::uint32_t y = 0; y < kHeight; y++) {
        raw.push_back(0);
        for (std::uint32_t x = 0; x < kWidth; x++)
            raw.push_back(static_cast<unsigned char>(png.sample(x, y)));
    }
    uLongf packedSize = compressBound(static_cast<uLong>(raw.size()));
    Bytes packed(packedSize);
    ASSERT_EQ(compress2(packed.data(), &packedSize, raw.data(), static_cast<uLong>(raw.size()), 9),
              Z_OK);
    packed.resize(packedSize);
    ASSERT_LT(packed.size(), raw.size() / 2); // the rows were copied from far back
    // The header now declares a window of 256 bytes (CINFO 0), its check
    // bits made good again.
    packed[0] = 0x08;
    packed[1] = static_cast<unsigned char>(packed[1] & 0xe0);
    packed[1] = static_cast<unsigned char>(packed[1] + 31 - (packed[0] * 256 + packed[1]) % 31);
    ASSERT_EQ((packed[0] * 256 + packed[1]) % 31, 0);

    const Bytes honest = pngutil::encodePng(png);
    Bytes small(honest.begin(), honest.begin() + pngutil::findChunk(honest, "IDAT"));
    const Bytes idat = chunk("IDAT", packed);
    const Bytes iend = chunk("IEND", {});
    small.insert(small.end(), idat.begin(), idat.end());
    small.insert(small.end(), iend.begin(), iend.end());

    const pngutil::Decoded plain = pngutil::decodePng(small);
    ASSERT_FALSE(plain.ok);
    EXPECT_NE(plain.error.find("too far back"), std::string::npos) << plain.error;
    for (const ReadPath &path : kReadPaths) {
        SCOPED_TRACE(path.name);
        const std::string expected = zeltest::readOutcome(honest, path.read);
        ASSERT_EQ(expected.find("no image"), std::string::npos);
        EXPECT_EQ(zeltest::readOutcome(small, path.read), expected);
    }
}

} // namespace
