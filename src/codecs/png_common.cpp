// The PNG codecs' shared error machinery and libpng callbacks.
#include "codecs/png_common.h"

#include <libdeflate.h>

#include <climits>
#include <csetjmp>

#include "core/message.h"

namespace zel::detail::png {

namespace {

constexpr std::size_t kPngChunkMax = INT_MAX;
constexpr char kFatalFormat[] = "zel-png:  fatal libpng error: %s\n";
// libpng's own text for its warnings, kept as it always printed them.
constexpr char kWarningFormat[] = "libpng warning: %s\n";
// What a stream that ends early tells libpng.
constexpr char kShortRead[] = "Read Error";
// libpng's text for a critical chunk whose checksum does not match (it
// puts the chunk's name before it).
constexpr char kCrcMismatch[] = "CRC error";
// A chunk's header: its length, then its type.
constexpr png_size_t kChunkHeaderSize = 8;
constexpr png_size_t kChunkTypeAt = 4;
constexpr png_size_t kChunkTypeSize = 4;
// Bit 5 of a chunk type's first letter: set (lower case) for ancillary
// chunks.
constexpr png_byte kAncillaryBit = 0x20;

[[noreturn]] void errorHandler(png_structp png, png_const_charp text) {
    message(zelMessageError, kFatalFormat, text != nullptr ? text : "");
    std::longjmp(*static_cast<std::jmp_buf *>(png_get_error_ptr(png)), 1);
}

void warningHandler(png_structp, png_const_charp text) {
    message(zelMessageWarning, kWarningFormat, text != nullptr ? text : "");
}

// libpng (and zlib beneath it) allocate through the library's wrappers too,
// so a refused allocation inside libpng ends in the codec's error path like
// any other.
png_voidp pngMalloc(png_structp, png_alloc_size_t size) { return zelMalloc(size); }

void pngFree(png_structp, png_voidp block) { zelFree(block); }

} // namespace

void error(const char *text) { message(zelMessageError, "%s", text); }

void warning(const char *text) { message(zelMessageWarning, "%s", text); }

png_structp createReadStruct(std::jmp_buf *jump) {
    png_structp png = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, jump, errorHandler,
                                               warningHandler, nullptr, pngMalloc, pngFree);
    if (png == nullptr) {
        error(kMsgMainStruct);
        return nullptr;
    }
    // Writers exist whose zlib header declares a smaller window than the
    // distances their data uses; inflating with the largest window reads
    // them (a window larger than declared changes nothing for other data).
    png_set_option(png, PNG_MAXIMUM_INFLATE_WINDOW, PNG_OPTION_ON);
    return png;
}

png_structp createWriteStruct(std::jmp_buf *jump) {
    png_structp png = png_create_write_struct_2(PNG_LIBPNG_VER_STRING, jump, errorHandler,
                                                warningHandler, nullptr, pngMalloc, pngFree);
    if (png == nullptr)
        error(kMsgMainStruct);
    return png;
}

// A context may deliver less than asked without being at its end (a pipe,
// a caller's own context), so keep asking until it delivers nothing.
std::size_t readFully(zelIOCtx *ctx, unsigned char *data, std::size_t length) {
    std::size_t got = 0;
    while (got < length) {
        const std::size_t want = length - got > kPngChunkMax ? kPngChunkMax : length - got;
        const int n = zelGetBuf(data + got, static_cast<int>(want), ctx);
        if (n <= 0)
            break;
        got += static_cast<std::size_t>(n) > want ? want : static_cast<std::size_t>(n);
    }
    return got;
}

bool ChunkChecksum::follow(png_structp png, png_const_bytep data, png_size_t length) {
    switch (png_get_io_state(png) & PNG_IO_MASK_LOC) {
    case PNG_IO_CHUNK_HDR:
        if (length == kChunkHeaderSize) {
            critical = (data[kChunkTypeAt] & kAncillaryBit) == 0;
            crc = libdeflate_crc32(0, data + kChunkTypeAt, kChunkTypeSize);
        }
        return false;
    case PNG_IO_CHUNK_DATA:
        if (critical)
            crc = libdeflate_crc32(crc, data, length);
        return false;
    case PNG_IO_CHUNK_CRC:
        return critical && length == kSize;
    default:
        return false;
    }
}

void leaveCriticalChecksums(png_structp png) {
    png_set_crc_action(png, PNG_CRC_QUIET_USE, PNG_CRC_NO_CHANGE);
}

namespace {

// A chunk type as the big-endian number its four letters make.
constexpr png_uint_32 chunkType(const char (&name)[kChunkTypeSize + 1]) {
    png_uint_32 type = 0;
    for (png_size_t i = 0; i < kChunkTypeSize; i++)
        type = type << 8 | static_cast<png_byte>(name[i]);
    return type;
}

constexpr png_uint_32 kIhdr = chunkType("IHDR");
// The ancillary chunks whose handlers in libpng obtain a block of the
// declared length before reading the data.
constexpr png_uint_32 kLoadedWhole[] = {chunkType("tEXt"), chunkType("zTXt"), chunkType("iTXt"),
                                        chunkType("sPLT"), chunkType("pCAL"), chunkType("sCAL"),
                                        chunkType("eXIf")};

bool loadedWhole(png_uint_32 type) {
    for (png_uint_32 t : kLoadedWhole)
        if (t == type)
            return true;
    return false;
}

// Sets how libpng handles chunks of one type: skipped unread, or as usual.
void keepChunks(png_structp png, png_uint_32 type, int keep) {
    // libpng's list holds each type as four letters and a fifth byte.
    png_byte name[kChunkTypeSize + 1] = {};
    for (png_size_t i = 0; i < kChunkTypeSize; i++)
        name[i] = static_cast<png_byte>(type >> (8 * (kChunkTypeSize - 1 - i)));
    png_set_keep_unknown_chunks(png, keep, name, 1);
}

} // namespace

void LargeChunkSkip::follow(png_structp png, png_const_bytep data, png_size_t length) {
    if ((png_get_io_state(png) & PNG_IO_MASK_LOC) != PNG_IO_CHUNK_HDR ||
        length != kChunkHeaderSize)
        return;
    // The chunk before has been dealt with by now: its type is handled as
    // usual again.
    if (skipping != 0) {
        keepChunks(png, skipping, PNG_HANDLE_CHUNK_AS_DEFAULT);
        skipping = 0;
    }
    const png_uint_32 type = png_get_uint_32(data + kChunkTypeAt);
    // Before IHDR libpng refuses these chunks without loading them.
    if (!afterHeader) {
        afterHeader = type == kIhdr;
        return;
    }
    // The same test as libpng's own warning about the length.
    if (png_get_uint_32(data) > kAncillaryChunkMax && loadedWhole(type)) {
        // libpng looks up the handling of each chunk after reading its
        // header, so this one already goes past unread.
        keepChunks(png, type, PNG_HANDLE_CHUNK_NEVER);
        skipping = type;
    }
}

namespace {

ReadInput *readInput(png_structp png) { return static_cast<ReadInput *>(png_get_io_ptr(png)); }

// Reads exactly length bytes of the stream for libpng: a stream that ends
// early is a fatal error, never a buffer of stale bytes for libpng to
// decode.
ReadInput *readExactly(png_structp png, png_bytep data, png_size_t length) {
    ReadInput *in = readInput(png);
    if (readFully(in->ctx, data, length) < length)
        png_error(png, kShortRead);
    in->large.follow(png, data, length);
    return in;
}

void readData(png_structp png, png_bytep data, png_size_t length) {
    readExactly(png, data, length);
}

void readDataChecked(png_structp png, png_bytep data, png_size_t length) {
    ReadInput *in = readExactly(png, data, length);
    if (in->sum.follow(png, data, length) && png_get_uint_32(data) != in->sum.crc)
        png_chunk_error(png, kCrcMismatch);
}

} // namespace

void setReadInput(png_structp png, ReadInput *in, bool checkHere) {
    // libpng's warning about a chunk too large starts where chunks start
    // to be skipped, whatever its build sets.
    png_set_chunk_malloc_max(png, kAncillaryChunkMax);
    if (checkHere) {
        png_set_read_fn(png, in, readDataChecked);
        leaveCriticalChecksums(png);
    } else {
        png_set_read_fn(png, in, readData);
    }
}

} // namespace zel::detail::png
