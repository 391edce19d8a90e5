// Resampling of RGBA pixels with the filters of zelImageScaleFilter, shared
// by the scaler and the photo readers' thumbnails. Not installed.
#ifndef ZEL_CONVERT_RESAMPLE_H
#define ZEL_CONVERT_RESAMPLE_H

namespace zel::detail {

// One axis of a source: its pixels, and the length of the picture they
// hold in those pixels. The two differ for a picture decoded at a reduced
// scale whose last pixel covers only part of its width; pixel i covers
// [i, i + 1) either way, and the picture ends at extent.
struct SourceAxis {
    int pixels;
    double extent;
};

// Resamples src (RGBA rows of width.pixels, packed, straight alpha) to
// dstWidth x dstHeight with filter (zelFilterNearest .. zelFilterLanczos3):
// destination pixel centre d + 0.5 stands at (d + 0.5) * extent / dst in
// the source. Colours are weighed by alpha, so transparent pixels lend
// none. A reduction by more than six times is first averaged over whole
// blocks of pixels (for the smooth filters), down to at least three times
// the size wanted. False when out of memory or a size is not positive.
bool resampleRgba(const unsigned char *src, SourceAxis width, SourceAxis height,
                  unsigned char *dst, int dstWidth, int dstHeight, int filter);

// The same one pixel at a time, without vector code: the reference that
// the vector path matches to the bit.
bool resampleRgbaPlain(const unsigned char *src, SourceAxis width, SourceAxis height,
                       unsigned char *dst, int dstWidth, int dstHeight, int filter);

// Where a stream of source rows comes from: the bytes of row y (width.pixels
// pixels of channels bytes: RGBA, straight alpha, or RGB of an opaque
// picture), valid until the next call; null when the row cannot be had.
// The rows are asked for in order, each once, never one before the last; a
// fetch may be asked for none of the last rows (the nearest-pixel filter
// skips rows).
using RowFetch = const unsigned char *(*)(void *context, int y);

// resampleRgba over a stream of source rows, holding only a few of them at
// a time: the decoder of a large picture need not keep it whole. False too
// when a fetch gives null.
bool resampleRgbaStream(RowFetch fetch, void *context, int channels, SourceAxis width,
                        SourceAxis height, unsigned char *dst, int dstWidth, int dstHeight,
                        int filter);

// The same with extent equal to the pixels.
bool resampleRgba(const unsigned char *src, int srcWidth, int srcHeight, unsigned char *dst,
                  int dstWidth, int dstHeight, int filter);

} // namespace zel::detail

#endif // ZEL_CONVERT_RESAMPLE_H
