// Smooth resizing of RGBA pixels, shared by zelImageScale and the JPEG
// reader's thumbnails. Not installed.
#ifndef ZEL_CONVERT_SCALE_H
#define ZEL_CONVERT_SCALE_H

#include "zel.h"

namespace zel::detail {

// Resizes srcWidth x srcHeight RGBA pixels (rows packed) to dstWidth x
// dstHeight by area averaging: every destination pixel is the mean of the
// source area it covers, each source pixel weighed by the part of it inside
// that area and by its alpha (so transparent pixels add nothing to the
// colour); the alpha is the mean alpha. False when out of memory or a size
// is not positive.
bool areaResize(const unsigned char *src, int srcWidth, int srcHeight, unsigned char *dst,
                int dstWidth, int dstHeight);

// A new image of width x height RGBA pixels brought to wantWidth x
// wantHeight with areaResize (when the sizes differ), then quantised to at
// most colors entries; null when out of memory.
zelImagePtr resizeAndQuantize(const unsigned char *rgba, int width, int height, int wantWidth,
                              int wantHeight, int colors, bool dither);

} // namespace zel::detail

#endif // ZEL_CONVERT_SCALE_H
