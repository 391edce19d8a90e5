// A PNG read straight into a thumbnail: the decoded rows resampled as
// libpng gives them. Not installed.
#ifndef ZEL_CODECS_PNG_ROWS_H
#define ZEL_CODECS_PNG_ROWS_H

#include <png.h>

#include <csetjmp>

#include "zel.h"

namespace zel::detail::png {

// The rows libpng decodes (RGBA, or RGB for an opaque picture: channels
// bytes a pixel, its transforms set and updated, not interlaced)
// resampled to fit maxSide as they come, then
// quantised to colors (0: an RGBA image, else 2..256, dithered or not).
// The rows the resampling does not reach and the end of the stream are
// read all the same, so that a damaged stream is refused whichever rows it
// spoils. jump is the jump buffer libpng's error handler lands in, armed
// here around every libpng call (and left pointing into a finished frame:
// the caller makes no further libpng call that can fail). Null when libpng
// fails (*failed set, its message sent) or memory runs out.
zelImagePtr thumbnailFromRows(png_structp png, std::jmp_buf *jump, png_uint_32 width,
                              png_uint_32 height, int channels, int maxSide, int colors,
                              bool dither, bool *failed);

} // namespace zel::detail::png

#endif // ZEL_CODECS_PNG_ROWS_H
