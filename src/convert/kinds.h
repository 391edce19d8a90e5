// Conversions between the image kinds and RGBA bytes: what the scaler, the
// photo readers and zelImageToRGBA / zelImageToPalette share. Not
// installed.
#ifndef ZEL_CONVERT_KINDS_H
#define ZEL_CONVERT_KINDS_H

#include "zel.h"

namespace zel::detail {

// The pixels of an image of either kind as RGBA bytes (straight alpha, rows
// packed, width * height * 4 bytes at out): a palette image's colours
// clamped to bytes, its transparent index with alpha 0 (and its colour).
void imageToRgbaBytes(const zelImage *im, unsigned char *out);

// A new RGBA image of width x height from RGBA bytes (rows packed); null
// when out of memory or beyond the pixel limit.
zelImagePtr rgbaImageFromBytes(const unsigned char *rgba, int width, int height);

} // namespace zel::detail

#endif // ZEL_CONVERT_KINDS_H
