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

// The checksums of critical chunks (IHDR, PLTE, IDAT, IEND and any other
// with an upper-case first letter) computed here rather than by libpng,
// through a faster CRC-32 than zlib's: the image data is most of a file,
// and its checksum a third of the time that reading noise takes. Told of
// every transfer of libpng's stream; ancillary chunks stay libpng's.
struct ChunkChecksum {
    static constexpr std::size_t kSize = 4;
    std::uint32_t crc = 0;
    bool critical = false;

    // Follows one transfer (libpng moves a chunk's header in one, its data
    // in one or more, its checksum in one); true when data is a critical
    // chunk's checksum, which crc then holds.
    bool follow(png_structp png, png_const_bytep data, png_size_t length);
};

// Tells libpng to leave the checksums of critical chunks to the codec: it
// neither computes nor compares them.
void leaveCriticalChecksums(png_structp png);

// The largest ancillary chunk a read takes in: libpng's own default
// chunk allocation limit, past which it already warns "chunk data is too
// large".
inline constexpr png_uint_32 kAncillaryChunkMax = 8000000;

// libpng takes the text chunks, suggested palettes, calibrations and EXIF
// data in whole, obtaining (and clearing) a block of the declared length
// before it reads a byte of it: a stream of a few hundred bytes could have
// it obtain two gigabytes. Such a chunk declaring more than
// kAncillaryChunkMax bytes after the header is skipped unread instead,
// streamed past in small pieces, as libpng skips chunks it does not know;
// the reader uses none of them. Told of every transfer of libpng's stream.
struct LargeChunkSkip {
    // The type of the chunk libpng was told to skip, 0 for none.
    png_uint_32 skipping = 0;
    bool afterHeader = false;

    void follow(png_structp png, png_const_bytep data, png_size_t length);
};

// A read's input, living as long as the read. With its checksums
// checked, a mismatch in a critical chunk stops the read where libpng
// would have stopped it, as it reads the checksum, with its own message.
struct ReadInput {
    zelIOCtx *ctx = nullptr;
    LargeChunkSkip large;
    ChunkChecksum sum;
};

// Reads png's stream from in, skipping large chunks as above, and checking
// the checksums of critical chunks here when checkHere is set (libpng
// checks them otherwise).
void setReadInput(png_structp png, ReadInput *in, bool checkHere);

} // namespace zel::detail::png

#endif // ZEL_CODECS_PNG_COMMON_H
