// The PNG writer's image data through libdeflate.
#include "codecs/png_deflate.h"

#include <libdeflate.h>
#include <zlib.h>

#include <climits>
#include <cstdint>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif
#if defined(__linux__)
#include <sys/mman.h>
#endif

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
// costs. Beyond it libdeflate's streams are the smaller by far. No single
// compression does as well: on 746 small palette images (thumbnails of
// photos at 4 to 256 colours, drawings, charts, noise) libdeflate's level 7
// alone came out larger than zlib's on 225 of them, and its slow levels
// 10..12, two to four times slower than both passes together, larger than
// the shorter of the two on 37 to 48.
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

// The sample: stripes of this fraction of their pass's rows, each of at
// least as many rows as hold 40 KiB (a quarter more than zlib's window),
// so that a stripe holds the matches the rows above give zlib in a whole
// image.
constexpr std::size_t kSampleShare = 128;
constexpr std::size_t kSampleBytes = std::size_t{5} << (kZlibWindowBits - 2);
// A sample whose compressed form keeps this share (in fiftieths) of its
// bytes or more is taken for incompressible.
constexpr std::size_t kIncompressible = 49;
constexpr std::size_t kIncompressibleOf = 50;
// Up rows at a fast level must beat zlib's default on the sample by this
// margin (in hundredths), so that a sample a little kinder than the whole
// image does not choose them.
constexpr std::size_t kUpMargin = 93;
constexpr std::size_t kUpMarginOf = 100;
// The margin preferUp keeps: the runs of the other filter must fall short
// by a quarter of its own.
constexpr int kKeepShift = 2;

// Bytes i (1 <= i < bytes) equal to the byte before them: in the row
// itself (*plain), and in the row minus the row above (*up).
void countRepeats(const unsigned char *row, const unsigned char *prior, std::size_t bytes,
                  std::size_t *plain, std::size_t *up) {
    std::size_t same = 0;
    std::size_t sameUp = 0;
    std::size_t i = 1;
#ifdef __SSE2__
    // Sixteen bytes a step, counted in byte lanes for at most 255 steps,
    // then summed.
    constexpr std::size_t kStep = 16;
    constexpr std::size_t kLaneMax = 255;
    while (i + kStep <= bytes) {
        __m128i counts = _mm_setzero_si128();
        __m128i countsUp = _mm_setzero_si128();
        for (std::size_t n = 0; n < kLaneMax && i + kStep <= bytes; n++, i += kStep) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(row + i));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(row + i - 1));
            const __m128i pa = _mm_loadu_si128(reinterpret_cast<const __m128i *>(prior + i));
            const __m128i pb = _mm_loadu_si128(reinterpret_cast<const __m128i *>(prior + i - 1));
            counts = _mm_sub_epi8(counts, _mm_cmpeq_epi8(a, b));
            countsUp = _mm_sub_epi8(countsUp,
                                    _mm_cmpeq_epi8(_mm_sub_epi8(a, pa), _mm_sub_epi8(b, pb)));
        }
        const __m128i zero = _mm_setzero_si128();
        const __m128i sums = _mm_sad_epu8(counts, zero);
        const __m128i sumsUp = _mm_sad_epu8(countsUp, zero);
        same += static_cast<std::size_t>(_mm_cvtsi128_si32(sums)) +
                static_cast<std::size_t>(_mm_extract_epi16(sums, 4));
        sameUp += static_cast<std::size_t>(_mm_cvtsi128_si32(sumsUp)) +
                  static_cast<std::size_t>(_mm_extract_epi16(sumsUp, 4));
    }
#endif
    for (; i < bytes; i++) {
        same += row[i] == row[i - 1];
        sameUp += static_cast<unsigned char>(row[i] - prior[i]) ==
                  static_cast<unsigned char>(row[i - 1] - prior[i - 1]);
    }
    *plain = same;
    *up = sameUp;
}

// Raw Deflate of the data by zlib at level, as libpng's settings give it;
// its length, 0 when zlib could not have its memory.
std::size_t zlibRawSize(const unsigned char *data, std::size_t size, int level) {
    z_stream z{};
    z.zalloc = zlibAlloc;
    z.zfree = zlibFree;
    if (deflateInit2(&z, level, Z_DEFLATED, -kZlibWindowBits, kZlibMemLevel,
                     Z_DEFAULT_STRATEGY) != Z_OK)
        return 0;
    const std::size_t bound = deflateBound(&z, static_cast<uLong>(size));
    auto *out = static_cast<unsigned char *>(zelMalloc(bound));
    std::size_t length = 0;
    if (out != nullptr) {
        z.next_in = const_cast<unsigned char *>(data);
        z.avail_in = static_cast<uInt>(size);
        z.next_out = out;
        z.avail_out = static_cast<uInt>(bound);
        if (deflate(&z, Z_FINISH) == Z_STREAM_END)
            length = bound - z.avail_out;
        zelFree(out);
    }
    deflateEnd(&z);
    return length;
}

// Raw Deflate of the data by libdeflate at level; its length, 0 when
// memory could not be had.
std::size_t libdeflateRawSize(const unsigned char *data, std::size_t size, int level) {
    libdeflate_compressor *compressor = libdeflate_alloc_compressor(level);
    if (compressor == nullptr)
        return 0;
    const std::size_t bound = libdeflate_deflate_compress_bound(compressor, size);
    auto *out = static_cast<unsigned char *>(zelMalloc(bound));
    std::size_t length = 0;
    if (out != nullptr) {
        length = libdeflate_deflate_compress(compressor, data, size, out, bound);
        zelFree(out);
    }
    libdeflate_free_compressor(compressor);
    return length;
}

// row[k] -= above[k] for k < bytes, where above lies a whole row before
// row in the same block (so the two never overlap, which the compiler
// cannot know).
void subtractAbove(unsigned char *row, const unsigned char *above, std::size_t bytes) {
    std::size_t k = 0;
#ifdef __SSE2__
    constexpr std::size_t kStep = 16;
    for (; k + kStep <= bytes; k += kStep) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(row + k));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(above + k));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(row + k), _mm_sub_epi8(a, b));
    }
#endif
    for (; k < bytes; k++)
        row[k] = static_cast<unsigned char>(row[k] - above[k]);
}

// Copies count rows of a pass from row first on, as marked (*up) and all
// unfiltered (*plain).
void copyStripe(const unsigned char *data, const PassRows &pass, std::size_t first,
                std::size_t count, unsigned char **up, unsigned char **plain) {
    for (std::size_t j = first; j < first + count; j++) {
        const unsigned char *row = data + pass.offset + j * pass.stride;
        (*plain)[0] = PNG_FILTER_VALUE_NONE;
        std::memcpy(*plain + 1, row + 1, pass.stride - 1);
        (*up)[0] = row[0];
        if (row[0] == PNG_FILTER_VALUE_UP) {
            const unsigned char *above = row - pass.stride;
            for (std::size_t k = 1; k < pass.stride; k++)
                (*up)[k] = static_cast<unsigned char>(row[k] - above[k]);
        } else {
            std::memcpy(*up + 1, row + 1, pass.stride - 1);
        }
        *up += pass.stride;
        *plain += pass.stride;
    }
}

} // namespace

bool preferUp(const unsigned char *row, const unsigned char *prior, std::size_t bytes,
              bool aboveUp) {
    std::size_t same = 0;
    std::size_t sameUp = 0;
    countRepeats(row, prior, bytes, &same, &sameUp);
    const std::size_t runs = bytes - same;
    const std::size_t runsUp = bytes - sameUp;
    if (aboveUp)
        return runsUp <= runs + (runs >> kKeepShift);
    return runsUp + (runsUp >> kKeepShift) < runs;
}

bool chooseRowMode(const unsigned char *data, const PassRows *passes, int count, int depth,
                   RowMode *mode) {
    // Three stripes, from an eighth, a third and two thirds of the way
    // through the data (for an interlaced image: in its small passes and
    // in the two that hold most of it).
    const PassRows &last = passes[count - 1];
    const std::size_t total = last.offset + last.rows * last.stride;
    constexpr int kStripes = 3;
    const std::size_t where[kStripes] = {total / 8, total / 3, total * 2 / 3};
    const PassRows *in[kStripes] = {};
    std::size_t firsts[kStripes] = {};
    std::size_t counts[kStripes] = {};
    std::size_t bytes = 0;
    for (int k = 0; k < kStripes; k++) {
        const std::size_t at = where[k];
        const PassRows *pass = &passes[0];
        for (int p = 1; p < count; p++)
            if (passes[p].offset <= at)
                pass = &passes[p];
        const std::size_t least = (kSampleBytes + pass->stride - 1) / pass->stride;
        const std::size_t share = pass->rows / kSampleShare;
        std::size_t first = (at - pass->offset) / pass->stride;
        std::size_t rows = share > least ? share : least;
        if (rows >= pass->rows) {
            first = 0;
            rows = pass->rows;
        } else if (first + rows > pass->rows) {
            first = pass->rows - rows;
        }
        in[k] = pass;
        firsts[k] = first;
        counts[k] = rows;
        bytes += rows * pass->stride;
    }
    auto *sample = static_cast<unsigned char *>(zelMalloc(2 * bytes));
    if (sample == nullptr)
        return false;
    unsigned char *up = sample;
    unsigned char *plain = sample + bytes;
    for (int k = 0; k < kStripes; k++)
        copyStripe(data, *in[k], firsts[k], counts[k], &up, &plain);
    const std::size_t upSize = libdeflateRawSize(sample, bytes, upLevel(depth));
    std::size_t reference = 0;
    if (upSize != 0 && upSize * kIncompressibleOf < bytes * kIncompressible)
        reference = zlibRawSize(sample + bytes, bytes, Z_DEFAULT_COMPRESSION);
    zelFree(sample);
    if (upSize == 0)
        return false;
    if (reference == 0 && upSize * kIncompressibleOf >= bytes * kIncompressible)
        *mode = RowMode::incompressible;
    else if (reference != 0 && upSize * kUpMarginOf <= reference * kUpMargin)
        *mode = RowMode::up;
    else
        *mode = RowMode::none;
    return true;
}

void applyMarks(unsigned char *data, const PassRows *passes, int count, bool filterUp) {
    for (int p = 0; p < count; p++) {
        const PassRows &pass = passes[p];
        for (std::size_t j = pass.rows; j-- > 1;) {
            unsigned char *row = data + pass.offset + j * pass.stride;
            if (row[0] != PNG_FILTER_VALUE_UP)
                continue;
            if (!filterUp) {
                row[0] = PNG_FILTER_VALUE_NONE;
                continue;
            }
            subtractAbove(row + 1, row + 1 - pass.stride, pass.stride - 1);
        }
    }
}

void preferLargePages(void *block, std::size_t size) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr std::uintptr_t kLargePage = std::uintptr_t{2} << 20;
    const auto start = (reinterpret_cast<std::uintptr_t>(block) + kLargePage - 1) & ~(kLargePage - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(block) + size) & ~(kLargePage - 1);
    if (end > start)
        madvise(reinterpret_cast<void *>(start), end - start, MADV_HUGEPAGE);
#else
    (void)block;
    (void)size;
#endif
}

int filtersFor(unsigned long width, unsigned long height) {
    int filters = PNG_ALL_FILTERS;
    if (height == 1)
        filters &= ~(PNG_FILTER_UP | PNG_FILTER_AVG | PNG_FILTER_PAETH);
    if (width == 1)
        filters &= ~(PNG_FILTER_SUB | PNG_FILTER_AVG | PNG_FILTER_PAETH);
    return filters;
}

namespace {

// The candidates of bytes from..to of a row, one byte at a time, and the
// sums of their magnitudes added to sums.
void filterBytes(const unsigned char *row, const unsigned char *prior, std::size_t from,
                 std::size_t to, std::size_t step, unsigned char *const *candidates,
                 std::size_t *sums) {
    for (std::size_t i = from; i < to; i++) {
        const unsigned left = i >= step ? row[i - step] : 0;
        const unsigned above = prior[i];
        const unsigned corner = i >= step ? prior[i - step] : 0;
        const unsigned char values[4] = {
            static_cast<unsigned char>(row[i] - left),
            static_cast<unsigned char>(row[i] - above),
            static_cast<unsigned char>(row[i] - ((left + above) >> 1)),
            static_cast<unsigned char>(row[i] - paeth(static_cast<int>(left),
                                                      static_cast<int>(above),
                                                      static_cast<int>(corner)))};
        sums[0] += magnitude(row[i]);
        for (int f = 0; f < 4; f++) {
            candidates[f][i] = values[f];
            sums[f + 1] += magnitude(values[f]);
        }
    }
}

#ifdef __SSE2__
// The magnitudes of sixteen filtered bytes read as signed, summed into the
// two 64-bit lanes of sum.
inline __m128i addMagnitudes(__m128i sum, __m128i v) {
    const __m128i zero = _mm_setzero_si128();
    return _mm_add_epi64(sum, _mm_sad_epu8(_mm_min_epu8(v, _mm_sub_epi8(zero, v)), zero));
}

// PNG's Paeth predictor of eight pixels' bytes in 16-bit lanes.
inline __m128i paeth8(__m128i a, __m128i b, __m128i c) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i p = _mm_sub_epi16(b, c);
    const __m128i q = _mm_sub_epi16(a, c);
    const __m128i r = _mm_add_epi16(p, q);
    const __m128i pa = _mm_max_epi16(p, _mm_sub_epi16(zero, p));
    const __m128i pb = _mm_max_epi16(q, _mm_sub_epi16(zero, q));
    const __m128i pc = _mm_max_epi16(r, _mm_sub_epi16(zero, r));
    // a where pa <= pb and pa <= pc, else b where pb <= pc, else c.
    const __m128i notA = _mm_or_si128(_mm_cmpgt_epi16(pa, pb), _mm_cmpgt_epi16(pa, pc));
    const __m128i notB = _mm_cmpgt_epi16(pb, pc);
    const __m128i bc = _mm_or_si128(_mm_andnot_si128(notB, b), _mm_and_si128(notB, c));
    return _mm_or_si128(_mm_andnot_si128(notA, a), _mm_and_si128(notA, bc));
}
#endif

} // namespace

void filterRow(const unsigned char *row, const unsigned char *prior, std::size_t bytes, int bpp,
               int filters, unsigned char *out, unsigned char *work) {
    const auto step = static_cast<std::size_t>(bpp);
    unsigned char *candidates[4] = {work, work + bytes, work + 2 * bytes, work + 3 * bytes};
    std::size_t sums[5] = {};
    std::size_t i = 0;
#ifdef __SSE2__
    // Sixteen bytes a step once the pixel to the left is in the row; the
    // same bytes and sums as one at a time.
    constexpr std::size_t kStep = 16;
    const std::size_t first = bytes < kStep ? bytes : kStep;
    filterBytes(row, prior, 0, first, step, candidates, sums);
    i = first;
    __m128i totals[5] = {};
    const __m128i zero = _mm_setzero_si128();
    const __m128i one = _mm_set1_epi8(1);
    for (; i + kStep <= bytes; i += kStep) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(row + i));
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(row + i - step));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(prior + i));
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i *>(prior + i - step));
        const __m128i sub = _mm_sub_epi8(x, a);
        const __m128i up = _mm_sub_epi8(x, b);
        const __m128i half = _mm_sub_epi8(_mm_avg_epu8(a, b), _mm_and_si128(_mm_xor_si128(a, b), one));
        const __m128i average = _mm_sub_epi8(x, half);
        const __m128i low = paeth8(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero),
                                   _mm_unpacklo_epi8(c, zero));
        const __m128i high = paeth8(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero),
                                    _mm_unpackhi_epi8(c, zero));
        const __m128i paethBytes = _mm_sub_epi8(x, _mm_packus_epi16(low, high));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(candidates[0] + i), sub);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(candidates[1] + i), up);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(candidates[2] + i), average);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(candidates[3] + i), paethBytes);
        totals[0] = addMagnitudes(totals[0], x);
        totals[1] = addMagnitudes(totals[1], sub);
        totals[2] = addMagnitudes(totals[2], up);
        totals[3] = addMagnitudes(totals[3], average);
        totals[4] = addMagnitudes(totals[4], paethBytes);
    }
    for (int f = 0; f < 5; f++)
        sums[f] += static_cast<std::size_t>(_mm_cvtsi128_si64(totals[f])) +
                   static_cast<std::size_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(totals[f], totals[f])));
#endif
    filterBytes(row, prior, i, bytes, step, candidates, sums);
    // PNG_FILTER_NONE is bit 3, the others follow it in PNG's order.
    constexpr int kFirstBit = 3;
    int best = 0;
    for (int f = 1; f < 5; f++)
        if ((filters & (1 << (kFirstBit + f))) != 0 && sums[f] < sums[best])
            best = f;
    out[0] = static_cast<unsigned char>(best);
    const unsigned char *chosen = best == 0 ? row : candidates[best - 1];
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
    if (*compressed != nullptr) {
        preferLargePages(*compressed, bound);
        length = libdeflate_zlib_compress(compressor, filtered, size, *compressed, bound);
    }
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
