// EXIF orientation: a JPEG (APP1), a WebP (EXIF chunk) and a PNG (eXIf
// chunk) of a picture of 3 x 2 blocks in six colours, stored with each of
// the eight orientations in either byte order, come out upright as the EXIF
// figures show them, or as stored on request.
#include <gtest/gtest.h>

#include <webp/mux.h>
#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "jpeg_util.h"
#include "png_util.h"
#include "zel.h"

namespace {

using jpegutil::Bytes;

constexpr int kBlock = 8;
// Blocks a..f, far apart in colour.
constexpr unsigned char kColors[6][3] = {{255, 0, 0},   {0, 200, 0}, {0, 0, 255},
                                         {240, 240, 0}, {0, 0, 0},   {255, 255, 255}};

// The stored picture: a b c over d e f.
jpegutil::Rgb storedPicture() {
    jpegutil::Rgb rgb;
    for (int y = 0; y < 2 * kBlock; y++)
        for (int x = 0; x < 3 * kBlock; x++)
            for (int k = 0; k < 3; k++)
                rgb.push_back(kColors[(y / kBlock) * 3 + x / kBlock][k]);
    return rgb;
}

// The TIFF block of an EXIF holding one orientation entry (in big- or
// little-endian order), after some other entry.
Bytes exifBlock(int orientation, bool bigEndian) {
    auto u16 = [&](Bytes &b, unsigned v) {
        if (bigEndian) {
            b.push_back(static_cast<unsigned char>(v >> 8));
            b.push_back(static_cast<unsigned char>(v));
        } else {
            b.push_back(static_cast<unsigned char>(v));
            b.push_back(static_cast<unsigned char>(v >> 8));
        }
    };
    auto u32 = [&](Bytes &b, unsigned v) {
        if (bigEndian) {
            u16(b, v >> 16);
            u16(b, v & 0xffff);
        } else {
            u16(b, v & 0xffff);
            u16(b, v >> 16);
        }
    };
    Bytes b;
    for (char c : {'E', 'x', 'i', 'f', '\0', '\0'})
        b.push_back(static_cast<unsigned char>(c));
    b.push_back(bigEndian ? 'M' : 'I');
    b.push_back(bigEndian ? 'M' : 'I');
    u16(b, 42);
    u32(b, 8);
    u16(b, 2);
    // ImageWidth, a LONG, then Orientation, a SHORT.
    u16(b, 0x0100), u16(b, 4), u32(b, 1), u32(b, 24);
    u16(b, 0x0112), u16(b, 3), u32(b, 1), u16(b, static_cast<unsigned>(orientation)), u16(b, 0);
    u32(b, 0);
    return b;
}

Bytes jpegWith(int orientation, bool bigEndian) {
    Bytes jpeg = jpegutil::encode({3 * kBlock, 2 * kBlock, jpegutil::Kind::color, false, 0, 95},
                                  storedPicture());
    const Bytes exif = exifBlock(orientation, bigEndian);
    Bytes app1 = {0xff, 0xe1, static_cast<unsigned char>((exif.size() + 2) >> 8),
                  static_cast<unsigned char>(exif.size() + 2)};
    for (unsigned char c : exif)
        app1.push_back(c);
    jpeg.insert(jpeg.begin() + 2, app1.begin(), app1.end());
    return jpeg;
}

Bytes webpWith(int orientation, bool bigEndian) {
    const jpegutil::Rgb rgb = storedPicture();
    zelImagePtr im = zelImageCreate(3 * kBlock, 2 * kBlock);
    for (int i = 0; i < 6; i++)
        zelImageColorAllocate(im, kColors[i][0], kColors[i][1], kColors[i][2]);
    for (int y = 0; y < im->height; y++)
        for (int x = 0; x < im->width; x++)
            zelImageSetPixel(im, x, y, (y / kBlock) * 3 + x / kBlock);
    int size = 0;
    void *data = zelImageWebpPtr(im, &size, zelWebpLossless);
    zelImageDestroy(im);
    const WebPData still{static_cast<const uint8_t *>(data), static_cast<size_t>(size)};
    WebPMux *mux = WebPMuxCreate(&still, 1);
    zelFree(data);
    // The chunk holds the TIFF block without the "Exif\0\0" of APP1 (some
    // writers keep it: the JPEG cases test that form).
    const Bytes exif = exifBlock(orientation, bigEndian);
    const WebPData chunk{exif.data() + 6, exif.size() - 6};
    WebPData out;
    WebPDataInit(&out);
    Bytes bytes;
    if (mux != nullptr && WebPMuxSetChunk(mux, "EXIF", &chunk, 1) == WEBP_MUX_OK &&
        WebPMuxAssemble(mux, &out) == WEBP_MUX_OK)
        bytes.assign(out.bytes, out.bytes + out.size);
    WebPDataClear(&out);
    WebPMuxDelete(mux);
    return bytes;
}

// An RGB PNG of the stored picture with an eXIf chunk after IHDR: the TIFF
// block, without the "Exif\0\0" of APP1.
Bytes pngWith(int orientation, bool bigEndian) {
    const jpegutil::Rgb rgb = storedPicture();
    pngutil::PngData png = pngutil::makePng(3 * kBlock, 2 * kBlock, pngutil::kRgb, 8, false);
    png.samples.assign(rgb.begin(), rgb.end());
    Bytes bytes = pngutil::encodePng(png);
    const Bytes exif = exifBlock(orientation, bigEndian);
    Bytes chunk;
    const auto length = static_cast<std::uint32_t>(exif.size() - 6);
    for (int shift = 24; shift >= 0; shift -= 8)
        chunk.push_back(static_cast<unsigned char>(length >> shift));
    for (char c : {'e', 'X', 'I', 'f'})
        chunk.push_back(static_cast<unsigned char>(c));
    chunk.insert(chunk.end(), exif.begin() + 6, exif.end());
    const auto crc = static_cast<std::uint32_t>(crc32(0, chunk.data() + 4, length + 4));
    for (int shift = 24; shift >= 0; shift -= 8)
        chunk.push_back(static_cast<unsigned char>(crc >> shift));
    constexpr std::size_t kAfterIhdr = 8 + 25;
    bytes.insert(bytes.begin() + kAfterIhdr, chunk.begin(), chunk.end());
    return bytes;
}

// The PNG reader that takes options, from bytes (a memory context adopts a
// copy of them).
zelImagePtr readPngBytes(const Bytes &bytes, const zelQuantizeOptions *options) {
    void *block = zelMalloc(bytes.size());
    std::memcpy(block, bytes.data(), bytes.size());
    zelIOCtx *ctx = zelNewDynamicCtx(static_cast<int>(bytes.size()), block);
    zelImagePtr im = zelImageCreateFromPngCtxEx(ctx, options);
    ctx->freeCtx(ctx);
    return im;
}

// The blocks of an image as letters, row by row ("ab/cd"), each by the
// colour nearest to its centre.
std::string blocksOf(zelImagePtr im) {
    std::string s;
    for (int by = 0; by < im->height / kBlock; by++) {
        if (by > 0)
            s += '/';
        for (int bx = 0; bx < im->width / kBlock; bx++) {
            const int c = zelImageGetPixel(im, bx * kBlock + kBlock / 2, by * kBlock + kBlock / 2);
            int best = 0, bestDistance = 1 << 30;
            for (int i = 0; i < 6; i++) {
                const int dr = im->red[c] - kColors[i][0], dg = im->green[c] - kColors[i][1],
                          db = im->blue[c] - kColors[i][2];
                if (dr * dr + dg * dg + db * db < bestDistance) {
                    bestDistance = dr * dr + dg * dg + db * db;
                    best = i;
                }
            }
            s += static_cast<char>('a' + best);
        }
    }
    return s;
}

TEST(Orientation, EveryOrientationComesUpright) {
    // As the EXIF figures show the stored "abc/def" for orientations 1..8.
    const char *upright[] = {"abc/def", "cba/fed", "fed/cba", "def/abc",
                             "ad/be/cf", "da/eb/fc", "fc/eb/da", "cf/be/ad"};
    using Make = Bytes (*)(int, bool);
    const std::pair<const char *, Make> formats[] = {
        {"JPEG", jpegWith}, {"WebP", webpWith}, {"PNG", pngWith}};
    for (const auto &[name, make] : formats)
        for (bool bigEndian : {false, true})
            for (int orientation = 1; orientation <= 8; orientation++) {
                SCOPED_TRACE(testing::Message() << name << " orientation " << orientation
                                                << (bigEndian ? " MM" : " II"));
                const Bytes bytes = make(orientation, bigEndian);
                ASSERT_FALSE(bytes.empty());
                const char kind = name[0];
                auto read = [&](const zelQuantizeOptions *o) {
                    const int size = static_cast<int>(bytes.size());
                    return kind == 'J'   ? zelImageCreateFromJpegPtr(size, bytes.data(), o)
                           : kind == 'W' ? zelImageCreateFromWebpPtr(size, bytes.data(), o)
                                         : readPngBytes(bytes, o);
                };
                zelImagePtr im = read(nullptr);
                ASSERT_NE(im, nullptr);
                EXPECT_EQ(blocksOf(im), upright[orientation - 1]);
                zelImageDestroy(im);
                const zelQuantizeOptions keep{256, zelQuantizeKeepOrientation, 0};
                im = read(&keep);
                ASSERT_NE(im, nullptr);
                EXPECT_EQ(blocksOf(im), "abc/def");
                zelImageDestroy(im);
                // An RGBA read comes upright too.
                const zelQuantizeOptions truecolour{0, 0, 0};
                im = read(&truecolour);
                ASSERT_NE(im, nullptr);
                EXPECT_TRUE(zelImageIsRGBA(im));
                zelImagePtr palette = zelImageToPalette(im, nullptr);
                ASSERT_NE(palette, nullptr);
                EXPECT_EQ(blocksOf(palette), upright[orientation - 1]);
                zelImageDestroy(palette);
                zelImageDestroy(im);
                // A largest side applies to the upright picture.
                const zelQuantizeOptions small{256, 0, 12};
                im = read(&small);
                ASSERT_NE(im, nullptr);
                const bool turned = orientation >= 5;
                EXPECT_EQ(im->width, turned ? 8 : 12);
                EXPECT_EQ(im->height, turned ? 12 : 8);
                zelImageDestroy(im);
            }
}

// An EXIF block that cannot be read leaves the picture as stored.
TEST(Orientation, UnreadableExifIsIgnored) {
    Bytes bad = jpegWith(6, false);
    // Orientation 9, then a directory offset past the block.
    for (std::size_t i = 0; i + 1 < bad.size(); i++)
        if (bad[i] == 0x12 && bad[i + 1] == 0x01) {
            bad[i + 8] = 9;
            break;
        }
    zelImagePtr im = zelImageCreateFromJpegPtr(static_cast<int>(bad.size()), bad.data(), nullptr);
    ASSERT_NE(im, nullptr);
    EXPECT_EQ(blocksOf(im), "abc/def");
    zelImageDestroy(im);
    bad = jpegWith(6, true);
    bad[17] = 0xf0; // the directory offset, far past the block
    im = zelImageCreateFromJpegPtr(static_cast<int>(bad.size()), bad.data(), nullptr);
    ASSERT_NE(im, nullptr);
    EXPECT_EQ(blocksOf(im), "abc/def");
    zelImageDestroy(im);
}

} // namespace
