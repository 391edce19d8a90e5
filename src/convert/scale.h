// Resizing and quantising of RGBA pixels, shared by zelImageScale and the
// photo readers' thumbnails. Not installed.
#ifndef ZEL_CONVERT_SCALE_H
#define ZEL_CONVERT_SCALE_H

#include "convert/resample.h"
#include "zel.h"

namespace zel::detail {

// A new image of the RGBA pixels of width x height (rows packed) resampled
// to wantWidth x wantHeight with filter (unless the sizes are the same),
// then quantised to at most colors entries; null when out of memory.
zelImagePtr resizeAndQuantize(const unsigned char *rgba, SourceAxis width, SourceAxis height,
                              int wantWidth, int wantHeight, int colors, bool dither,
                              int filter = zelFilterLanczos3);
zelImagePtr resizeAndQuantize(const unsigned char *rgba, int width, int height, int wantWidth,
                              int wantHeight, int colors, bool dither,
                              int filter = zelFilterLanczos3);

// The same from a stream of source rows (see resampleRgbaStream), which
// is always resampled; null too when a fetch gives null.
zelImagePtr resizeAndQuantizeStream(RowFetch fetch, void *context, int channels,
                                    SourceAxis width, SourceAxis height, int wantWidth,
                                    int wantHeight, int colors, bool dither,
                                    int filter = zelFilterLanczos3);

} // namespace zel::detail

#endif // ZEL_CONVERT_SCALE_H
