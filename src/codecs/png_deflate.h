// The image data of the PNGs the codec writes: every filtered row gathered
// into one block, compressed whole by libdeflate and handed to libpng as
// one IDAT chunk, and the adaptive filter choice for truecolour rows. Not
// installed.
#ifndef ZEL_CODECS_PNG_DEFLATE_H
#define ZEL_CODECS_PNG_DEFLATE_H

#include <png.h>

#include <cstddef>

namespace zel::detail::png {

// Filtered data of more bytes than this goes through libpng's zlib stream
// a row at a time instead, so that a write holds no more than this and its
// compressed form beside the image.
inline constexpr std::size_t kDeflateLimit = std::size_t{64} << 20;

// The levels the writers take: -1 (the default) and 0..12.
inline constexpr int kDefaultLevel = -1;
inline constexpr int kMaxLevel = 12;

// libdeflate's level for one of ours: -1 is 6, the others themselves.
constexpr int deflateLevel(int level) { return level < 0 ? 6 : level; }

// zlib's level for one of ours where libpng compresses: -1 is zlib's
// default, 10..12 are 9.
constexpr int zlibLevel(int level) { return level > 9 ? 9 : level; }

// Compresses size bytes of filtered rows at level and writes them as the
// IDAT chunk, then the IEND chunk. The compressed block is kept in
// *compressed (the caller frees it with zelFree, also after a libpng
// error). False, after a message, when memory could not be had.
bool writeImageData(png_structp png, const unsigned char *filtered, std::size_t size, int level,
                    unsigned char **compressed);

} // namespace zel::detail::png

#endif // ZEL_CODECS_PNG_DEFLATE_H
