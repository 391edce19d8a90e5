// The PNG writer's image data through libdeflate.
#include "codecs/png_deflate.h"

#include <libdeflate.h>
#include <zlib.h>

#include <climits>
#include <cstring>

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

// The magnitude of a filtered byte read as signed, as libpng sums them.
inline unsigned magnitude(unsigned char v) { return v < 128 ? v : 256u - v; }

inline unsigned char paeth(int a, int b, int c) {
    const int p = b - c;
    const int q = a - c;
    const int pa = p < 0 ? -p : p;
    const int pb = q < 0 ? -q : q;
    const int pc = p + q < 0 ? -(p + q) : p + q;
    if (pa <= pb && pa <= pc)
        return static_cast<unsigned char>(a);
    return static_cast<unsigned char>(pb <= pc ? b : c);
}

} // namespace

int filtersFor(unsigned long width, unsigned long height) {
    int filters = PNG_ALL_FILTERS;
    if (height == 1)
        filters &= ~(PNG_FILTER_UP | PNG_FILTER_AVG | PNG_FILTER_PAETH);
    if (width == 1)
        filters &= ~(PNG_FILTER_SUB | PNG_FILTER_AVG | PNG_FILTER_PAETH);
    return filters;
}

void filterRow(const unsigned char *row, const unsigned char *prior, std::size_t bytes, int bpp,
               int filters, unsigned char *out, unsigned char *work) {
    const auto step = static_cast<std::size_t>(bpp);
    unsigned char *sub = work;
    unsigned char *up = sub + bytes;
    unsigned char *average = up + bytes;
    unsigned char *paethRow = average + bytes;
    std::size_t sums[5] = {};
    for (std::size_t i = 0; i < bytes; i++)
        sums[0] += magnitude(row[i]);
    for (std::size_t i = 0; i < bytes; i++) {
        const unsigned left = i >= step ? row[i - step] : 0;
        const unsigned above = prior[i];
        const unsigned corner = i >= step ? prior[i - step] : 0;
        sub[i] = static_cast<unsigned char>(row[i] - left);
        up[i] = static_cast<unsigned char>(row[i] - above);
        average[i] = static_cast<unsigned char>(row[i] - ((left + above) >> 1));
        paethRow[i] = static_cast<unsigned char>(
            row[i] - paeth(static_cast<int>(left), static_cast<int>(above),
                           static_cast<int>(corner)));
    }
    for (std::size_t i = 0; i < bytes; i++) {
        sums[1] += magnitude(sub[i]);
        sums[2] += magnitude(up[i]);
        sums[3] += magnitude(average[i]);
        sums[4] += magnitude(paethRow[i]);
    }
    // PNG_FILTER_NONE is bit 3, the others follow it in PNG's order.
    constexpr int kFirstBit = 3;
    int best = 0;
    for (int f = 1; f < 5; f++)
        if ((filters & (1 << (kFirstBit + f))) != 0 && sums[f] < sums[best])
            best = f;
    out[0] = static_cast<unsigned char>(best);
    const unsigned char *chosen = best == 0 ? row : work + (static_cast<std::size_t>(best) - 1) * bytes;
    std::memcpy(out + 1, chosen, bytes);
}

bool writeImageData(png_structp png, const unsigned char *filtered, std::size_t size, int deflate,
                    int level, unsigned char **compressed) {
    libdeflate_compressor *compressor = libdeflate_alloc_compressor(deflate);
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
