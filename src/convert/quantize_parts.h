// The parts of the quantiser that its two ways of choosing a palette share:
// colours, the exact nearest-entry search, the histogram bins and their
// k-means refinement. Not installed.
#ifndef ZEL_CONVERT_QUANTIZE_PARTS_H
#define ZEL_CONVERT_QUANTIZE_PARTS_H

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "convert/quantize.h"
#include "zel.h"

namespace zel::detail::quant {

struct Color {
    int r, g, b;
};

inline int distance2(int r, int g, int b, const Color &c) {
    const int dr = r - c.r, dg = g - c.g, db = b - c.b;
    return dr * dr + dg * dg + db * db;
}

inline std::uint32_t packRgb(const unsigned char *p) {
    return static_cast<std::uint32_t>(p[0]) << 16 | static_cast<std::uint32_t>(p[1]) << 8 | p[2];
}

inline int roundedMean(double sum, double count) {
    return std::clamp(static_cast<int>(std::lround(sum / count)), 0, 255);
}

// ---- Nearest entry ---------------------------------------------------------

// The nearest palette entry of any colour, exactly. Candidate lists are made
// for the cells that colours fall into, the first time one does, and kept
// one after another in an arena; a cell met once the arena is full is
// searched over every entry. The answer does not depend on the cells' size,
// only the time does: coarse cells cost fewer lists, fine ones shorter
// lists, and an image of few pixels (and the k-means passes over its
// histogram, each of which builds its lists anew) is quickest with coarse
// ones.
class Nearest {
  public:
    static constexpr int kMostCellBits = 4;
    static constexpr std::size_t kArena = std::size_t{1} << 17;
    static constexpr std::uint32_t kUnbuilt = 0xffffffffu;
    static constexpr std::uint32_t kEveryEntry = 0xfffffffeu;
    static constexpr int kCacheBits = 14;

    // cellBits 1..4: cells of 2^(8 - cellBits) values a side.
    explicit Nearest(int cellBits)
        : cellBits_(std::clamp(cellBits, 1, kMostCellBits)), cellSide_(1 << (8 - cellBits_)),
          cells_(1 << (3 * cellBits_)), index_(kArena), distance_(kArena), entry_(kArena),
          rg_(kArena), b_(kArena),
          offset_(static_cast<std::size_t>(cells_)), length_(static_cast<std::size_t>(cells_)),
          cacheKey_(std::size_t{1} << kCacheBits), cacheValue_(std::size_t{1} << kCacheBits) {
        for (int i = 0; i < zelPaletteSize; i++) {
            everyIndex_[i] = static_cast<unsigned char>(i);
            everyDistance_[i] = 0;
        }
    }

    bool ok() const {
        return index_ && distance_ && entry_ && rg_ && b_ && offset_ && length_ && cacheKey_ &&
               cacheValue_;
    }

    void reset(const Color *palette, int count) {
        palette_ = palette;
        count_ = count;
        for (int i = 0; i < count; i++) {
            channel_[0][i] = palette[i].r;
            channel_[1][i] = palette[i].g;
            channel_[2][i] = palette[i].b;
        }
        used_ = 0;
        std::memset(offset_.get(), 0xff, static_cast<std::size_t>(cells_) * sizeof(std::uint32_t));
        std::memset(cacheKey_.get(), 0xff, (std::size_t{1} << kCacheBits) * sizeof(std::uint32_t));
    }

    int find(int r, int g, int b) {
        const std::uint32_t key = static_cast<std::uint32_t>(r << 16 | g << 8 | b);
        const std::uint32_t slot = (key * 2654435761u) >> (32 - kCacheBits);
        if (cacheKey_[slot] == key)
            return cacheValue_[slot];
        const int shift = 8 - cellBits_;
        const int cell = (r >> shift) << (2 * cellBits_) | (g >> shift) << cellBits_ | (b >> shift);
        if (offset_[cell] == kUnbuilt)
            build(cell);
        const unsigned char *list = everyIndex_;
        const int *nearest = everyDistance_;
        int n = count_;
        if (offset_[cell] != kEveryEntry) {
            list = index_.get() + offset_[cell];
            nearest = distance_.get() + offset_[cell];
            n = length_[cell];
        }
        int best = 0;
#ifdef __SSE2__
        if (offset_[cell] != kEveryEntry)
            best = walk(offset_[cell], n, r, g, b);
        else
#endif
            best = walkPlain(list, nearest, n, r, g, b);
        cacheKey_[slot] = key;
        cacheValue_[slot] = static_cast<unsigned char>(best);
        return best;
    }

  private:
    // The nearest of the n candidates of list (nearest to the cell first,
    // least distances in nearest), ties to the lowest entry. Once one
    // cannot come nearer than the best so far, neither can the rest.
    int walkPlain(const unsigned char *list, const int *nearest, int n, int r, int g,
                  int b) const {
        int best = list[0];
        int bestDistance = distance2(r, g, b, palette_[best]);
        for (int i = 1; i < n && nearest[i] <= bestDistance; i++) {
            const int d = distance2(r, g, b, palette_[list[i]]);
            if (d < bestDistance || (d == bestDistance && list[i] < best)) {
                bestDistance = d;
                best = list[i];
            }
        }
        return best;
    }

#ifdef __SSE2__
    // The same answer four candidates at a time, from the arena's copies of
    // their colours: red and green as two 16-bit halves of one word, blue
    // alone, so that a multiply-add of the differences gives the squared
    // distance. Each lane keeps the least of distance x 256 + entry, which
    // orders by distance, then by entry, as walkPlain does. The list is
    // padded to a multiple of four with its first candidate.
    int walk(std::uint32_t at, int n, int r, int g, int b) const {
        const __m128i pixelRg = _mm_set1_epi32(r | g << 16);
        const __m128i pixelB = _mm_set1_epi32(b);
        const std::uint32_t *rg = rg_.get() + at;
        const std::uint32_t *blue = b_.get() + at;
        const std::uint32_t *entry = entry_.get() + at;
        const int *nearest = distance_.get() + at;
        __m128i least = _mm_set1_epi32(INT32_MAX);
        for (int i = 0; i < n; i += 4) {
            const __m128i drg = _mm_sub_epi16(
                _mm_loadu_si128(reinterpret_cast<const __m128i *>(rg + i)), pixelRg);
            const __m128i db = _mm_sub_epi16(
                _mm_loadu_si128(reinterpret_cast<const __m128i *>(blue + i)), pixelB);
            const __m128i d = _mm_add_epi32(_mm_madd_epi16(drg, drg), _mm_madd_epi16(db, db));
            const __m128i index = _mm_loadu_si128(reinterpret_cast<const __m128i *>(entry + i));
            const __m128i key = _mm_or_si128(_mm_slli_epi32(d, 8), index);
            const __m128i smaller = _mm_cmplt_epi32(key, least);
            least = _mm_or_si128(_mm_and_si128(smaller, key), _mm_andnot_si128(smaller, least));
            if (i + 4 < n) {
                const int bestDistance = leastLane(least) >> 8;
                if (nearest[i + 4] > bestDistance)
                    break;
            }
        }
        return leastLane(least) & 0xff;
    }

    static int leastLane(__m128i v) {
        const auto pick = [](__m128i a, __m128i b) {
            const __m128i smaller = _mm_cmplt_epi32(a, b);
            return _mm_or_si128(_mm_and_si128(smaller, a), _mm_andnot_si128(smaller, b));
        };
        v = pick(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(1, 0, 3, 2)));
        v = pick(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(2, 3, 0, 1)));
        return _mm_cvtsi128_si32(v);
    }
#endif

    // An entry can be nearest to some point of the cell only if it is not
    // farther from the cell than the entry whose farthest point is nearest.
    void build(int cell) {
        const int mask = (1 << cellBits_) - 1;
        const int lo[3] = {(cell >> (2 * cellBits_)) * cellSide_,
                           (cell >> cellBits_ & mask) * cellSide_, (cell & mask) * cellSide_};
        int minDistance[zelPaletteSize];
        int maxDistance[zelPaletteSize];
        std::fill(minDistance, minDistance + count_, 0);
        std::fill(maxDistance, maxDistance + count_, 0);
        // A channel at a time over every entry, which the compiler turns
        // into vector code.
        for (int k = 0; k < 3; k++) {
            const int *v = channel_[k];
            const int low = lo[k], high = lo[k] + cellSide_ - 1;
            for (int i = 0; i < count_; i++) {
                const int near = std::max(0, std::max(low - v[i], v[i] - high));
                const int far = std::max(v[i] - low, high - v[i]);
                minDistance[i] += near * near;
                maxDistance[i] += far * far;
            }
        }
        int bound = INT32_MAX;
        for (int i = 0; i < count_; i++)
            bound = std::min(bound, maxDistance[i]);
        // Each candidate as one key, its least distance (at most 3 x 255 x
        // 255, below 2^18) above its index, so that sorting the keys puts
        // the nearest to the cell first, ties by index.
        std::uint32_t list[zelPaletteSize + 3];
        int n = 0;
        for (int i = 0; i < count_; i++) {
            // Written either way, kept when near enough: no branch to miss.
            list[n] =
                static_cast<std::uint32_t>(minDistance[i]) << 8 | static_cast<std::uint32_t>(i);
            n += minDistance[i] <= bound;
        }
        // Room for the list padded to a multiple of four.
        const int padded = (n + 3) & ~3;
        if (used_ + static_cast<std::size_t>(padded) > kArena) {
            offset_[cell] = kEveryEntry;
            return;
        }
        std::sort(list, list + n);
        for (int i = n; i < padded; i++)
            list[i] = list[0];
        for (int i = 0; i < padded; i++) {
            const std::size_t at = used_ + static_cast<std::size_t>(i);
            const int e = static_cast<int>(list[i] & 0xff);
            index_[at] = static_cast<unsigned char>(e);
            distance_[at] = static_cast<int>(list[i] >> 8);
            entry_[at] = static_cast<std::uint32_t>(e);
            rg_[at] = static_cast<std::uint32_t>(palette_[e].r | palette_[e].g << 16);
            b_[at] = static_cast<std::uint32_t>(palette_[e].b);
        }
        offset_[cell] = static_cast<std::uint32_t>(used_);
        length_[cell] = static_cast<std::uint16_t>(n);
        used_ += static_cast<std::size_t>(padded);
    }

    int cellBits_;
    int cellSide_;
    int cells_;
    const Color *palette_ = nullptr;
    int count_ = 0;
    std::size_t used_ = 0;
    Block<unsigned char> index_; // the arena: candidates' entries
    Block<int> distance_;        // and their least distances from their cells
    Block<std::uint32_t> entry_; // the entries again, as words
    Block<std::uint32_t> rg_;    // their red and green, 16 bits each
    Block<std::uint32_t> b_;     // their blue
    Block<std::uint32_t> offset_;
    Block<std::uint16_t> length_;
    Block<std::uint32_t> cacheKey_;
    Block<unsigned char> cacheValue_;
    int channel_[3][zelPaletteSize]; // the palette, one channel after another
    unsigned char everyIndex_[zelPaletteSize];
    int everyDistance_[zelPaletteSize];
};

// One histogram cell: its pixels' count and colour sums, and their mean.
struct Bin {
    double w, r, g, b;
    int mr, mg, mb;
};

// k-means passes over the bins (at most this many). An image of fewer than
// 2^17 pixels (a thumbnail) takes fewer: its passes after the third move
// the entries by little, and gain it less than 0.03 dB on photos (the
// thumbnails of bench/thumbnails.md), for a tenth of its time.
constexpr int kRefinePasses = 6;
constexpr int kSmallImagePasses = 3;

// Moves every entry to the mean of the bins nearest to it, until nothing
// moves or the passes run out.
void refine(const Bin *bins, int binCount, Color *palette, int count, Nearest &nearest,
            int passes = kRefinePasses);

// The palette of colors entries for an image of more distinct opaque
// colours than that, of which there are at most most, cut from its exact
// colours (quantize_exact.cpp); the entry count, 0 when out of memory.
int exactColorPalette(const unsigned char *rgba, std::size_t pixels, std::size_t most,
                      int colors, Color *palette, Nearest &nearest);

} // namespace zel::detail::quant

#endif // ZEL_CONVERT_QUANTIZE_PARTS_H
