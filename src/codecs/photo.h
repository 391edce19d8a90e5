// What the photo codecs (JPEG, WebP) share: a read-only context over the
// caller's bytes, rows of an image of either kind as RGBA, the EXIF
// orientation and the last step of a read. Not installed.
#ifndef ZEL_CODECS_PHOTO_H
#define ZEL_CODECS_PHOTO_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "convert/quantize.h"
#include "convert/resample.h"
#include "io/contexts.h"
#include "zel.h"

namespace zel::detail {

// What write (a callable taking a zelIOCtx * and returning true on
// success) writes, in a new block of zelMalloc with its size in *size; null
// with *size 0 when size or im is null or the write failed, so that a
// stream cut short is never handed out.
template <class Write>
void *writeToMemory(const zelImage *im, int *size, int initialSize, Write write) {
    if (size == nullptr)
        return nullptr;
    *size = 0;
    if (im == nullptr)
        return nullptr;
    zelIOCtx *ctx = zelNewDynamicCtx(initialSize, nullptr);
    if (ctx == nullptr)
        return nullptr;
    const bool written = write(ctx);
    void *data = zelDPExtractData(ctx, size);
    ctx->freeCtx(ctx);
    if (!written || data == nullptr) {
        zelFree(data);
        *size = 0;
        return nullptr;
    }
    return data;
}

// An image of either kind laid over white, for writers without alpha.
// grey: every pixel then is a grey (r = g = b); slots: each palette slot's
// result, as an opaque packed colour (the layout of an RGBA image's pixels).
struct OverWhite {
    bool grey;
    std::uint32_t slots[zelPaletteSize];
};
void prepareOverWhite(const zelImage *im, OverWhite *w);

// Row y of im laid over white: width grey levels (one byte each) when
// w.grey, else width opaque packed colours (four bytes each, as an RGBA
// image holds them). Written into buffer (room for width packed colours),
// or, for an opaque row of an RGBA image, the image's own row; returns
// which.
const void *rowOverWhite(const zelImage *im, const OverWhite &w, int y, void *buffer);

// The orientation (1..8) an EXIF block gives: the TIFF header and first
// directory of its data, with or without the "Exif\0\0" prefix; 1 when it
// has none or cannot be read.
int exifOrientation(const unsigned char *exif, std::size_t size);

// True for the orientations that swap the sides (5..8).
inline bool orientationTransposes(int orientation) { return orientation >= 5 && orientation <= 8; }

// The pixels of width x height RGBA turned upright as orientation says,
// into a new block of zelMalloc (the sides swapped for 5..8); null when out
// of memory. Orientation 1 or an unknown one copies.
unsigned char *orientRgba(const unsigned char *rgba, int width, int height, int orientation);

// A new RGBA image of im (an RGBA image) turned upright as orientation
// says; null when out of memory.
zelImagePtr orientRgbaImage(const zelImage *im, int orientation);

// zelQuantizeKeepOrientation is set in options.
bool keepOrientation(const zelQuantizeOptions *options);

// The end of a photo read: width x height RGBA pixels (stored as the file
// has them) turned upright by orientation, then resampled to wantWidth x
// wantHeight (also as stored: swapped here with the sides), through the
// quantiser as settings say (colors 0: an RGBA image). Null
// when out of memory. (A flipped axis keeps its extent at the far end: the
// part of a pixel a reduced decode leaves over then sits at the start, a
// fraction of a source pixel the resampling does not see.)
zelImagePtr finishPhoto(const unsigned char *pixels, SourceAxis width, SourceAxis height,
                        int wantWidth, int wantHeight, int orientation,
                        const QuantizeSettings &settings);

} // namespace zel::detail

#endif // ZEL_CODECS_PHOTO_H
