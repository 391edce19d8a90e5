// The photo codecs' shared pieces: image rows as RGBA or laid over white,
// the EXIF orientation and the last step of a read (upright, resized,
// quantised).
#include "codecs/photo.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "convert/scale.h"
#include "core/detail.h"
#include "core/message.h"
#include "core/rgba.h"

namespace zel::detail {

namespace {

constexpr int kWhite = 255;

// Component c of alpha a laid over white, rounded to nearest.
inline unsigned char overWhite(unsigned c, unsigned a) {
    // The weights a and channelMax - a add up to channelMax, so the sum stays within the range of
    // one channel product: a of 0 gives plain white, and a lower alpha moves c further towards
    // white.
    return static_cast<unsigned char>(div255(c * a + kWhite * (channelMax - a)));
}

} // namespace

// ---- Image rows -------------------------------------------------------------------

namespace {

// c of an RGBA image laid over white, as an opaque packed colour.
inline Pixel pixelOverWhite(Pixel c) {
    const unsigned a = alphaOf(c);
    if (a == channelMax)
        return c;
    return packPixel(overWhite(redOf(c), a), overWhite(greenOf(c), a), overWhite(blueOf(c), a),
                     channelMax);
}

inline bool isGrey(Pixel c) { return redOf(c) == greenOf(c) && greenOf(c) == blueOf(c); }

// Whether every one of count pixels is opaque (transparency byte 0).
bool rowOpaque(const Pixel *row, int count) {
    // ORs all the pixels together, so a bit set in any pixel's transparency byte survives to the
    // end. Colour bits gather here too, and the final shift by 24 drops them. A count of 0 leaves
    // clear at 0 and counts as opaque.
    Pixel clear = 0;
    int x = 0;
#ifdef __SSE2__
    __m128i any = _mm_setzero_si128();
    // Takes four pixels a step and leaves at most three to the plain loop below: for a count of
    // 10, pixels 0 to 7 go here and 8 and 9 there. Without SSE2, x is still 0 and the plain loop
    // does the whole row.
    for (; x + 4 <= count; x += 4)
        any = _mm_or_si128(any, _mm_loadu_si128(reinterpret_cast<const __m128i *>(row + x)));
    // _mm_store_si128 needs a 16-byte aligned target; the row itself has no such guarantee, hence
    // the unaligned loads above.
    alignas(16) Pixel lanes[4];
    _mm_store_si128(reinterpret_cast<__m128i *>(lanes), any);
    clear = lanes[0] | lanes[1] | lanes[2] | lanes[3];
#endif
    for (; x < count; x++)
        clear |= row[x];
    return (clear >> 24) == 0;
}

} // namespace

// Has to run before rowOverWhite, with the pixels unchanged in between, because a grey verdict
// makes that function keep one channel of each pixel. For an RGBA image slots stays unset, and
// rowOverWhite does not read it.
void prepareOverWhite(const zelImage *im, OverWhite *w) {
    w->grey = true;
    if (im->isRGBA) {
        // Whether every pixel is grey over white: most colour pictures show
        // it within their first pixels.
        for (int y = 0; y < im->height && w->grey; y++) {
            const Pixel *row = rgbaRow(im, y);
            for (int x = 0; x < im->width; x++)
                if (!isGrey(pixelOverWhite(row[x]))) {
                    w->grey = false;
                    // Leaves only the row; the outer loop then stops on its own test of w->grey.
                    break;
                }
        }
        return;
    }
    bool greySlot[zelPaletteSize];
    for (int c = 0; c < zelPaletteSize; c++) {
        // The transparent slot becomes white whatever colour it holds, and a transparent of -1
        // matches no slot. Every slot is filled, not just those below colorCount, so a pixel that
        // names a later slot still finds a defined colour.
        const Pixel p = c == im->transparent
                            ? packPixel(kWhite, kWhite, kWhite, channelMax)
                            : packPixel(im->red[c] & 0xff, im->green[c] & 0xff,
                                        im->blue[c] & 0xff, channelMax);
        w->slots[c] = p;
        greySlot[c] = isGrey(p);
    }
    // Looks at the pixels and not just the palette, so a coloured slot that no pixel uses does not
    // force colour output.
    for (int y = 0; y < im->height && w->grey; y++) {
        const unsigned char *row = im->pixels[y];
        for (int x = 0; x < im->width; x++)
            if (!greySlot[row[x]]) {
                w->grey = false;
                break;
            }
    }
}

// Callers must read from the returned pointer, not from buffer, and must not write through it,
// since it may be the image's own row. The buffer is filled as bytes or as Pixel values, so it
// needs the alignment of a Pixel.
const void *rowOverWhite(const zelImage *im, const OverWhite &w, int y, void *buffer) {
    auto *grey = static_cast<unsigned char *>(buffer);
    auto *out = static_cast<Pixel *>(buffer);
    if (im->isRGBA) {
        const Pixel *row = rgbaRow(im, y);
        if (w.grey) {
            // Red, green and blue are equal in each pixel here, so blue alone is the grey level.
            for (int x = 0; x < im->width; x++)
                grey[x] = static_cast<unsigned char>(blueOf(pixelOverWhite(row[x])));
            return buffer;
        }
        // An opaque row goes out as it is (looked at here, just before the
        // codec reads it, so it is read from memory once).
        if (rowOpaque(row, im->width))
            return row;
        for (int x = 0; x < im->width; x++)
            out[x] = pixelOverWhite(row[x]);
        return buffer;
    }
    const unsigned char *row = im->pixels[y];
    if (w.grey) {
        for (int x = 0; x < im->width; x++)
            grey[x] = static_cast<unsigned char>(blueOf(w.slots[row[x]]));
    } else {
        for (int x = 0; x < im->width; x++)
            out[x] = w.slots[row[x]];
    }
    return buffer;
}

// ---- EXIF orientation ---------------------------------------------------------------

namespace {

// Spelled out as an array, not a string literal, so that sizeof gives exactly 6, with no extra
// terminator to compare or skip.
constexpr unsigned char kExifPrefix[] = {'E', 'x', 'i', 'f', 0, 0};
constexpr unsigned kOrientationTag = 0x0112;
constexpr unsigned kTypeShort = 3;
constexpr std::size_t kTiffHeader = 8;
constexpr std::size_t kEntrySize = 12;
constexpr int kUpright = 1;
constexpr int kLastOrientation = 8;

// Reads numbers in the file's byte order without checking bounds: callers first make sure that at
// + 2 or at + 4 does not pass size. The bytes 01 12 read as 0x0112 when big is set, and as 0x1201
// otherwise.
struct Tiff {
    const unsigned char *data;
    std::size_t size;
    bool big; // Motorola byte order
    unsigned u16(std::size_t at) const {
        return big ? (data[at] << 8 | data[at + 1]) : (data[at + 1] << 8 | data[at]);
    }
    std::uint32_t u32(std::size_t at) const {
        return big ? (std::uint32_t{u16(at)} << 16 | u16(at + 2))
                   : (std::uint32_t{u16(at + 2)} << 16 | u16(at));
    }
};

} // namespace

int exifOrientation(const unsigned char *exif, std::size_t size) {
    if (exif == nullptr)
        return kUpright;
    if (size >= sizeof(kExifPrefix) && std::memcmp(exif, kExifPrefix, sizeof(kExifPrefix)) == 0) {
        exif += sizeof(kExifPrefix);
        size -= sizeof(kExifPrefix);
    }
    if (size < kTiffHeader)
        return kUpright;
    Tiff t{exif, size, false};
    if (exif[0] == 'M' && exif[1] == 'M')
        t.big = true;
    else if (exif[0] != 'I' || exif[1] != 'I')
        return kUpright;
    if (t.u16(2) != 42)
        return kUpright;
    const std::uint32_t ifd = t.u32(4);
    // The offset counts from the TIFF header, which is why the prefix was skipped first. size is
    // at least 8 here, so size - 2 cannot wrap, and the test leaves room for the two-byte entry
    // count.
    if (ifd < kTiffHeader || ifd > size - 2)
        return kUpright;
    const unsigned count = t.u16(ifd);
    for (unsigned i = 0; i < count; i++) {
        const std::size_t entry = ifd + 2 + std::size_t{i} * kEntrySize;
        // count comes from the file and may promise more entries than there are. With ifd 8 and
        // size 30, entry 0 covers bytes 10 to 21 and is read, while entry 1 would end at 34 and
        // stops the search.
        if (entry + kEntrySize > size)
            break;
        if (t.u16(entry) != kOrientationTag)
            continue;
        if (t.u16(entry + 2) != kTypeShort || t.u32(entry + 4) != 1)
            return kUpright;
        // A short sits in the first two bytes of the four-byte value field in either byte order,
        // so u16 is right for both.
        const int value = static_cast<int>(t.u16(entry + 8));
        return value >= kUpright && value <= kLastOrientation ? value : kUpright;
    }
    return kUpright;
}

unsigned char *orientRgba(const unsigned char *rgba, int width, int height, int orientation) {
    const std::size_t count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    auto *out = static_cast<unsigned char *>(zelMalloc(count * 4));
    if (out == nullptr)
        return nullptr;
    const auto *src = reinterpret_cast<const std::uint32_t *>(rgba);
    auto *dst = reinterpret_cast<std::uint32_t *>(out);
    // Copies even when nothing is turned, so the caller owns a block to release with zelFree in
    // every successful case.
    if (orientation < 2 || orientation > kLastOrientation) {
        std::memcpy(out, rgba, count * 4);
        return out;
    }
    const bool transposed = orientationTransposes(orientation);
    const int outWidth = transposed ? height : width;
    const int outHeight = transposed ? width : height;
    // Each upright pixel (x, y) from the stored pixel (sx, sy).
    for (int y = 0; y < outHeight; y++)
        for (int x = 0; x < outWidth; x++) {
            // Orientation 6 on a stored 3 x 2 picture gives one 2 wide and 3 high: upright (0, 0)
            // comes from stored (0, 1), the bottom left, and upright (1, 0) from stored (0, 0), a
            // quarter turn clockwise.
            int sx = x, sy = y;
            switch (orientation) {
            case 2: sx = width - 1 - x; break;
            case 3: sx = width - 1 - x; sy = height - 1 - y; break;
            case 4: sy = height - 1 - y; break;
            case 5: sx = y; sy = x; break;
            case 6: sx = y; sy = height - 1 - x; break;
            case 7: sx = width - 1 - y; sy = height - 1 - x; break;
            default: sx = width - 1 - y; sy = x; break; // 8
            }
            std::memcpy(dst + static_cast<std::size_t>(y) * static_cast<std::size_t>(outWidth) + x,
                        src + static_cast<std::size_t>(sy) * static_cast<std::size_t>(width) + sx,
                        4);
        }
    return out;
}

zelImagePtr orientRgbaImage(const zelImage *im, int orientation) {
    const int width = im->width, height = im->height;
    const std::size_t rowBytes = static_cast<std::size_t>(width) * 4;
    auto *stored = static_cast<unsigned char *>(zelMalloc(rowBytes * height));
    if (stored == nullptr)
        return nullptr;
    // orientRgba expects one unbroken block, while the image is reached through row pointers, so
    // the rows are gathered first.
    for (int y = 0; y < height; y++)
        std::memcpy(stored + rowBytes * y, im->rgbaPixels[y], rowBytes);
    unsigned char *upright = orientRgba(stored, width, height, orientation);
    zelFree(stored);
    if (upright == nullptr)
        return nullptr;
    const bool transposed = orientationTransposes(orientation);
    zelImagePtr out =
        zelImageCreateRGBA(transposed ? height : width, transposed ? width : height);
    // A failed creation falls through, so upright is still released and null is returned. Of the
    // image's settings, only blending is carried over.
    if (out != nullptr) {
        const std::size_t outRow = static_cast<std::size_t>(out->width) * 4;
        for (int y = 0; y < out->height; y++)
            std::memcpy(out->rgbaPixels[y], upright + outRow * y, outRow);
        out->blending = im->blending;
    }
    zelFree(upright);
    return out;
}

// The flag travels in the dither field of the options; null options mean it is not set.
bool keepOrientation(const zelQuantizeOptions *options) {
    return options != nullptr && (options->dither & zelQuantizeKeepOrientation) != 0;
}

// ---- The end of a read ----------------------------------------------------------------

namespace {

zelImagePtr finishUpright(const unsigned char *pixels, SourceAxis width, SourceAxis height,
                          int wantWidth, int wantHeight, const QuantizeSettings &settings) {
    // colors 0 gives an RGBA image.
    return resizeAndQuantize(pixels, width, height, wantWidth, wantHeight, settings.colors,
                             settings.dither);
}

} // namespace

zelImagePtr finishPhoto(const unsigned char *pixels, SourceAxis width, SourceAxis height,
                        int wantWidth, int wantHeight, int orientation,
                        const QuantizeSettings &settings) {
    // Upright pixels go straight to the resampler, without the extra full-size copy that turning
    // needs.
    if (orientation <= kUpright || orientation > kLastOrientation)
        return finishUpright(pixels, width, height, wantWidth, wantHeight, settings);
    unsigned char *upright = orientRgba(pixels, width.pixels, height.pixels, orientation);
    if (upright == nullptr)
        return nullptr;
    // Swapped only after orientRgba, which needs the stored sides. A stored 400 x 300 wanted at
    // 200 x 150 becomes 300 x 400 wanted at 150 x 200. Each SourceAxis moves whole, so whatever it
    // holds stays with its side.
    if (orientationTransposes(orientation)) {
        std::swap(width, height);
        std::swap(wantWidth, wantHeight);
    }
    zelImagePtr im = finishUpright(upright, width, height, wantWidth, wantHeight, settings);
    zelFree(upright);
    return im;
}

} // namespace zel::detail
