// Rows of 1, 2 and 4-bit samples packed and unpacked by the PNG codecs
// themselves, several samples a step, in PNG's order (the first sample in
// the most significant bits, unused low bits of a row's last byte zero).
// libpng's own packing transform does the same one sample at a time; the
// codecs keep it as their reference path. Not installed.
#ifndef ZEL_CODECS_PNG_PACK_H
#define ZEL_CODECS_PNG_PACK_H

#include <cstddef>

namespace zel::detail::png {

// Bytes of a row of width samples of depth bits.
constexpr std::size_t packedRowBytes(std::size_t width, int depth) {
    return (width * static_cast<std::size_t>(depth) + 7) / 8;
}

// width samples of depth 1, 2 or 4 bits into a byte each.
void unpackRow(const unsigned char *packed, unsigned char *out, std::size_t width, int depth);

// width bytes into samples of depth 1, 2 or 4 bits, as libpng packs them: at
// depth 1 any nonzero byte is a 1, at depths 2 and 4 the low bits are kept.
void packRow(const unsigned char *pixels, unsigned char *out, std::size_t width, int depth);

} // namespace zel::detail::png

#endif // ZEL_CODECS_PNG_PACK_H
