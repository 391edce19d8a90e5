// What the PNG writer and reader share: the libpng error arming, the
// message texts, and the callbacks that connect libpng to I/O contexts and
// to the library's allocator. Not installed.
//
// libpng reports a fatal error by calling errorHandler, which prints it and
// jumps back to the running codec through the jump buffer that codec handed
// to libpng as its error pointer. Each call keeps that buffer on its own
// stack, in the record of everything that must survive the jump, so reads
// and writes may run at once on many threads, or one inside another's I/O
// context. The function that arms the buffer holds only plain values.
#ifndef ZEL_CODECS_PNG_COMMON_H
#define ZEL_CODECS_PNG_COMMON_H

#include <png.h>

#include <bit>
#include <climits>
#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "zel.h"
#include "codecs/slot_scan.h"

namespace zel::detail::png {

inline constexpr char kMsgMainStruct[] = "zel-png error: cannot allocate libpng main struct\n";
inline constexpr char kMsgInfoStruct[] = "zel-png error: cannot allocate libpng info struct\n";
inline constexpr char kMsgSetjmp[] = "zel-png error: setjmp returns error condition\n";

// Prints an error or a warning of the PNG codecs (a text of its own, printed
// as it stands).
void error(const char *text);
void warning(const char *text);

// The libpng structures of one call, with error pointer jump: errors land
// there, warnings go out as messages, memory comes from zelMalloc. Null
// (after printing kMsgMainStruct) when libpng cannot be had.
png_structp createReadStruct(std::jmp_buf *jump);
png_structp createWriteStruct(std::jmp_buf *jump);

// Reads length bytes, asking again while the context delivers some; returns
// how many arrived.
std::size_t readFully(zelIOCtx *ctx, unsigned char *data, std::size_t length);

// libpng I/O callbacks over a zelIOCtx held as libpng's io pointer.
void readData(png_structp png, png_bytep data, png_size_t length);

// A read's input whose critical chunks (IHDR, PLTE, IDAT, IEND and any
// other with an upper-case first letter) have their checksums computed
// here rather than by libpng, through a faster CRC-32 than zlib's: the
// image data is most of a file, and its checksum a third of the time that
// reading noise takes. A mismatch stops the read when libpng would have,
// as it reads the checksum, with its own message; ancillary chunks stay
// libpng's. Lives as long as the read.
struct CheckedInput {
    zelIOCtx *ctx = nullptr;
    std::uint32_t crc = 0;
    bool critical = false;
};

// Reads png's stream from in, checking as above.
void setCheckedInput(png_structp png, CheckedInput *in);

} // namespace zel::detail::png

#endif // ZEL_CODECS_PNG_COMMON_H
