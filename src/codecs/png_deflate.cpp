// The PNG writer's image data through libdeflate.
#include "codecs/png_deflate.h"

#include <libdeflate.h>
#include <zlib.h>

#include <climits>

#include "zel.h"
#include "codecs/png_common.h"

namespace zel::detail::png {

namespace {

constexpr char kMsgCompressor[] = "zel-png error: cannot allocate compressor\n";
constexpr char kMsgCompressed[] = "zel-png error: unable to allocate compressed data\n";

// The chunk types as libpng takes them.
constexpr png_byte kIdat[] = {'I', 'D', 'A', 'T', '\0'};
constexpr png_byte kIend[] = {'I', 'E', 'N', 'D', '\0'};

// Up to this many filtered bytes, zlib compresses them too and the smaller
// stream is written: on a few hundred bytes libdeflate's block headers can
// cost more than it saves, and the time is small beside a write's fixed
// costs. Beyond it libdeflate's streams are the smaller by far.
constexpr std::size_t kBothBelow = std::size_t{64} << 10;
// libpng's zlib settings for the image data of palette rows.
constexpr int kZlibMemLevel = 8;
constexpr int kZlibWindowBits = 15;

voidpf zlibAlloc(voidpf, uInt items, uInt size) {
    return zelMalloc(static_cast<std::size_t>(items) * size);
}

void zlibFree(voidpf, voidpf block) { zelFree(block); }

// zlib's stream of the data at level, as libpng's zlib settings give it,
// into out when it is shorter than length bytes; its length, else 0 (also
// when zlib could not have its memory: libdeflate's stream stands).
std::size_t zlibIfShorter(const unsigned char *data, std::size_t size, int level,
                          unsigned char *out, std::size_t length) {
    z_stream z{};
    z.zalloc = zlibAlloc;
    z.zfree = zlibFree;
    if (deflateInit2(&z, zlibLevel(level), Z_DEFLATED, kZlibWindowBits, kZlibMemLevel,
                     Z_DEFAULT_STRATEGY) != Z_OK)
        return 0;
    z.next_in = const_cast<unsigned char *>(data);
    z.avail_in = static_cast<uInt>(size);
    z.next_out = out;
    z.avail_out = static_cast<uInt>(length);
    const int status = deflate(&z, Z_FINISH);
    const std::size_t written = length - z.avail_out;
    deflateEnd(&z);
    return status == Z_STREAM_END && written < length ? written : 0;
}

} // namespace

bool writeImageData(png_structp png, const unsigned char *filtered, std::size_t size, int level,
                    unsigned char **compressed) {
    libdeflate_compressor *compressor = libdeflate_alloc_compressor(deflateLevel(level));
    if (compressor == nullptr) {
        error(kMsgCompressor);
        return false;
    }
    const std::size_t bound = libdeflate_zlib_compress_bound(compressor, size);
    *compressed = static_cast<unsigned char *>(zelMalloc(bound));
    std::size_t length = 0;
    if (*compressed != nullptr)
        length = libdeflate_zlib_compress(compressor, filtered, size, *compressed, bound);
    libdeflate_free_compressor(compressor);
    if (length == 0) {
        error(kMsgCompressed);
        return false;
    }
    if (size <= kBothBelow) {
        auto *other = static_cast<unsigned char *>(zelMalloc(length));
        if (other != nullptr) {
            const std::size_t shorter = zlibIfShorter(filtered, size, level, other, length);
            if (shorter != 0) {
                zelFree(*compressed);
                *compressed = other;
                length = shorter;
            } else {
                zelFree(other);
            }
        }
    }
    png_write_chunk(png, kIdat, *compressed, length);
    png_write_chunk(png, kIend, nullptr, 0);
    return true;
}

} // namespace zel::detail::png
