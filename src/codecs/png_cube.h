// The PNG reader's quantising of truecolour to its colour cube, done as
// libpng's png_set_quantize does it, with the table libpng would build for
// every read made once. Not installed.
#ifndef ZEL_CODECS_PNG_CUBE_H
#define ZEL_CODECS_PNG_CUBE_H

#include <png.h>

#include <cstddef>

namespace zel::detail::png {

// libpng's lookup covers colours cut to this many bits a channel.
inline constexpr int kQuantizeRedBits = PNG_QUANTIZE_RED_BITS;
inline constexpr int kQuantizeGreenBits = PNG_QUANTIZE_GREEN_BITS;
inline constexpr int kQuantizeBlueBits = PNG_QUANTIZE_BLUE_BITS;
inline constexpr std::size_t kQuantizeCells =
    std::size_t{1} << (kQuantizeRedBits + kQuantizeGreenBits + kQuantizeBlueBits);

// The entry libpng picks for each cell, for the cube alone (entries 0..215
// as the reader lays them out): built on first use, constant after.
const unsigned char *cubeLookup();

// The same with first ahead of the cube (entry 0, the cube at 1..216) into
// table, kQuantizeCells bytes.
void cubeLookupAfter(const png_color &first, unsigned char *table);

// width RGB pixels of 8 bits a channel to the entries table gives them.
void quantizeRow(const unsigned char *rgb, unsigned char *out, std::size_t width,
                 const unsigned char *table);

} // namespace zel::detail::png

#endif // ZEL_CODECS_PNG_CUBE_H
