// PNG reader: the input as a PNG stream, read through a memory context and
// through a file-backed context over the same bytes; both must agree. Every
// image read is written back as PNG and read again, and must come back with
// the same size and the same colour at every pixel. A last read has one of
// its allocations refused (chosen from the input) and must give null or the
// same image, and leak nothing. A write at a level taken from the input
// must give the same image again, or nothing for a level beyond -1..12.
// The read into the image must match the plain read through a block of
// rows (where libpng checks the checksums), on the input and on the input
// with its chunk checksums mended so that the damage reaches the decoder.
// Read into an RGBA image (options->colors 0), the input must give an image
// exactly when the palette read does, of transparent black wherever alpha
// is 0, that the writer and reader give back pixel for pixel, also with
// one of its allocations refused. A thumbnail read (maxSide taken from the
// input), which resamples the rows as they are decoded, must give an image
// exactly when the RGBA read does, of the pixels of scaling that image.
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz_image.h"
#include "fuzz_input.h"
#include "fuzz_read.h"
#include "zel.h"
#include "core/detail.h"

namespace {

// Header sizes beyond this are skipped: the reader allocates the decoded
// pixels before it learns that the stream cannot deliver them, and a run
// must not spend its memory limit on that.
constexpr unsigned long long kMaxPixels = 1ull << 22;

void fail() { std::abort(); }

unsigned long bigEndian32(const uint8_t *p) {
    return static_cast<unsigned long>(p[0]) << 24 | static_cast<unsigned long>(p[1]) << 16 |
           static_cast<unsigned long>(p[2]) << 8 | p[3];
}

bool headerTooLarge(const uint8_t *data, size_t size) {
    // Signature (8), chunk length (4), "IHDR" (4), width, height.
    if (size < 24 || std::memcmp(data + 12, "IHDR", 4) != 0)
        return false;
    return static_cast<unsigned long long>(bigEndian32(data + 16)) * bigEndian32(data + 20) >
           kMaxPixels;
}

// Null also when the context cannot be made (only while allocations are
// refused).
zelImagePtr readFromMemory(const uint8_t *data, size_t size,
                           zelImagePtr (*read)(zelIOCtx *) = zelImageCreateFromPngCtx) {
    return zelfuzz::readFromMemory(data, size, read);
}

zelImagePtr readFromFile(const uint8_t *data, size_t size) {
    return zelfuzz::readFromFile(data, size, zelImageCreateFromPng);
}

void requireSameColors(zelImagePtr a, zelImagePtr b) {
    if (a->width != b->width || a->height != b->height || a->interlace != b->interlace)
        fail();
    for (int y = 0; y < a->height; y++)
        for (int x = 0; x < a->width; x++) {
            const int p = a->pixels[y][x], q = b->pixels[y][x];
            if (a->red[p] != b->red[q] || a->green[p] != b->green[q] ||
                a->blue[p] != b->blue[q])
                fail();
            if ((p == a->transparent) != (q == b->transparent))
                fail();
        }
}

// The input with every chunk's checksum recomputed, as far as the chunk
// lengths can be followed; empty when none was wrong.
std::vector<uint8_t> mendChecksums(const uint8_t *data, size_t size) {
    constexpr size_t kSignature = 8;
    std::vector<uint8_t> out(data, data + size);
    bool mended = false;
    for (size_t at = kSignature; at <= size && size - at >= 12;) {
        const unsigned long length = bigEndian32(data + at);
        if (length > size - at - 12)
            break;
        const size_t crcAt = at + 8 + length;
        const auto crc = static_cast<unsigned long>(
            crc32(0, data + at + 4, static_cast<uInt>(length + 4)));
        for (int i = 0; i < 4; i++) {
            const auto byte = static_cast<uint8_t>(crc >> (24 - 8 * i));
            mended = mended || out[crcAt + i] != byte;
            out[crcAt + i] = byte;
        }
        at = crcAt + 4;
    }
    if (!mended)
        out.clear();
    return out;
}

// The read into the image gives what the plain read gives: the same
// image, palette, slots and transparency, or nothing from both.
void requireSameAsPlain(const uint8_t *data, size_t size) {
    zelImagePtr fast = readFromMemory(data, size);
    zelImagePtr plain = readFromMemory(data, size, zel::detail::readPngThroughBlock);
    if ((fast == nullptr) != (plain == nullptr))
        fail();
    if (fast != nullptr) {
        if (!zelfuzz::sameDecoded(fast, plain) || zelImageCompare(fast, plain) != 0)
            fail();
    }
    zelImageDestroy(fast);
    zelImageDestroy(plain);
}

zelImagePtr readRgba(zelIOCtx *ctx) {
    zelQuantizeOptions options = {0, 0, 0};
    return zelImageCreateFromPngCtxEx(ctx, &options);
}

bool samePixels(zelImagePtr a, zelImagePtr b) {
    if (a->width != b->width || a->height != b->height || !a->isRGBA || !b->isRGBA)
        return false;
    for (int y = 0; y < a->height; y++)
        if (std::memcmp(a->rgbaPixels[y], b->rgbaPixels[y],
                        static_cast<size_t>(a->width) * sizeof(uint32_t)) != 0)
            return false;
    return true;
}

void checkThumbnail(const uint8_t *data, size_t size, zelImagePtr whole) {
    const zelQuantizeOptions options = {
        0, 0, 1 + static_cast<int>(zelfuzz::inputHash(data, size) / 7 % 16)};
    zelImagePtr small = zelfuzz::readFromMemory(data, size, [&options](zelIOCtx *ctx) {
        return zelImageCreateFromPngCtxEx(ctx, &options);
    });
    if ((small == nullptr) != (whole == nullptr))
        fail();
    if (small != nullptr) {
        zelImagePtr scaled = small->width == whole->width && small->height == whole->height
                                 ? nullptr
                                 : zelImageScale(whole, small->width, small->height, nullptr);
        if (scaled != nullptr && !samePixels(small, scaled))
            fail();
        zelImageDestroy(scaled);
    }
    zelImageDestroy(small);
}

void checkRgba(const uint8_t *data, size_t size, const zelImage *palette) {
    zelImagePtr im = readFromMemory(data, size, readRgba);
    if ((im == nullptr) != (palette == nullptr))
        fail();
    checkThumbnail(data, size, im);
    if (im == nullptr)
        return;
    if (!im->isRGBA || im->width != palette->width || im->height != palette->height)
        fail();
    for (int y = 0; y < im->height; y++)
        for (int x = 0; x < im->width; x++) {
            const uint32_t p = im->rgbaPixels[y][x];
            if ((p >> 24) == 0xff && p != 0xff000000u)
                fail();
        }
    const int level = static_cast<int>(zelfuzz::inputHash(data, size) / 11 % 14) - 1;
    int written = 0;
    void *png = zelImagePngPtrEx(im, &written, level);
    if (png == nullptr || written <= 0)
        fail();
    zelImagePtr again = readFromMemory(static_cast<uint8_t *>(png), static_cast<size_t>(written),
                                       readRgba);
    if (again == nullptr || !samePixels(im, again))
        fail();
    zelImageDestroy(again);
    zelFree(png);
    zel::detail::failAllocation(0);
    zelImageDestroy(readFromMemory(data, size, readRgba));
    const long allocations = zel::detail::allocationsCounted();
    zel::detail::stopAllocationFailures();
    if (allocations > 0) {
        zel::detail::failAllocation(
            1 + static_cast<long>(zelfuzz::inputHash(data, size) / 3 % static_cast<uint64_t>(allocations)));
        zelImagePtr refused = readFromMemory(data, size, readRgba);
        zel::detail::stopAllocationFailures();
        if (refused != nullptr && !samePixels(im, refused))
            fail();
        zelImageDestroy(refused);
    }
    zelImageDestroy(im);
}

void checkImage(zelImagePtr im) {
    if (im->width <= 0 || im->height <= 0 || im->colorCount < 0 ||
        im->colorCount > zelPaletteSize || im->transparent < -1 || im->transparent > 255)
        fail();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > (1u << 20) || headerTooLarge(data, size))
        return 0;
    requireSameAsPlain(data, size);
    const std::vector<uint8_t> mended = mendChecksums(data, size);
    if (!mended.empty())
        requireSameAsPlain(mended.data(), mended.size());
    zel::detail::failAllocation(0);
    zelImagePtr fromMemory = readFromMemory(data, size);
    const long allocations = zel::detail::allocationsCounted();
    zel::detail::stopAllocationFailures();
    if (allocations > 0) {
        zel::detail::failAllocation(
            1 + static_cast<long>(zelfuzz::inputHash(data, size) % static_cast<uint64_t>(allocations)));
        zelImagePtr refused = readFromMemory(data, size);
        zel::detail::stopAllocationFailures();
        if (refused != nullptr) {
            if (fromMemory == nullptr)
                fail();
            requireSameColors(fromMemory, refused);
            zelImageDestroy(refused);
        }
    }
    checkRgba(data, size, fromMemory);
    zelImagePtr fromFile = readFromFile(data, size);
    if ((fromMemory == nullptr) != (fromFile == nullptr))
        fail();
    if (fromMemory == nullptr)
        return 0;
    checkImage(fromMemory);
    if (zelImageCompare(fromMemory, fromFile) != 0)
        fail();
    requireSameColors(fromMemory, fromFile);
    zelImageDestroy(fromFile);

    int written = 0;
    void *png = zelImagePngPtr(fromMemory, &written);
    if (png == nullptr || written <= 0)
        fail();
    zelImagePtr again = readFromMemory(static_cast<uint8_t *>(png), static_cast<size_t>(written));
    if (again == nullptr)
        fail();
    requireSameColors(fromMemory, again);
    zelImageDestroy(again);

    // Once more at a level taken from the input, -2..13: the levels -1..12
    // give the same image (level -1 the same bytes), the others nothing.
    const int level = static_cast<int>(zelfuzz::inputHash(data, size) / 7 % 16) - 2;
    int leveled = -1;
    void *atLevel = zelImagePngPtrEx(fromMemory, &leveled, level);
    if (level < -1 || level > 12) {
        if (atLevel != nullptr || leveled != 0)
            fail();
    } else {
        if (atLevel == nullptr || leveled <= 0)
            fail();
        if (level == -1 && (leveled != written || std::memcmp(atLevel, png, static_cast<size_t>(written)) != 0))
            fail();
        again = readFromMemory(static_cast<uint8_t *>(atLevel), static_cast<size_t>(leveled));
        if (again == nullptr)
            fail();
        requireSameColors(fromMemory, again);
        zelImageDestroy(again);
    }
    zelFree(atLevel);
    zelFree(png);
    zelImageDestroy(fromMemory);
    return 0;
}
