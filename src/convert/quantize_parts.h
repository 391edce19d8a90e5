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
          cells_(1 << (3 * cellBits_)), index_(kArena), distance_(kArena),
          offset_(static_cast<std::size_t>(cells_)), length_(static_cast<std::size_t>(cells_)),
          cacheKey_(std::size_t{1} << kCacheBits), cacheValue_(std::size_t{1} << kCacheBits) {
        for (int i = 0; i < zelPaletteSize; i++) {
            everyIndex_[i] = static_cast<unsigned char>(i);
            everyDistance_[i] = 0;
        }
    }

    bool ok() const {
        return index_ && distance_ && offset_ && length_ && cacheKey_ && cacheValue_;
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
        int best = list[0];
        int bestDistance = distance2(r, g, b, palette_[best]);
        // The candidates come nearest to the cell first: once one cannot
        // come nearer than the best so far, neither can the rest.
        for (int i = 1; i < n && nearest[i] <= bestDistance; i++) {
            const int d = distance2(r, g, b, palette_[list[i]]);
            if (d < bestDistance || (d == bestDistance && list[i] < best)) {
                bestDistance = d;
                best = list[i];
            }
        }
        cacheKey_[slot] = key;
        cacheValue_[slot] = static_cast<unsigned char>(best);
        return best;
    }

  private:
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
        std::uint32_t list[zelPaletteSize];
        int n = 0;
        for (int i = 0; i < count_; i++)
            if (minDistance[i] <= bound)
                list[n++] = static_cast<std::uint32_t>(minDistance[i]) << 8 |
                            static_cast<std::uint32_t>(i);
        if (used_ + static_cast<std::size_t>(n) > kArena) {
            offset_[cell] = kEveryEntry;
            return;
        }
        std::sort(list, list + n);
        for (int i = 0; i < n; i++) {
            index_[used_ + static_cast<std::size_t>(i)] = static_cast<unsigned char>(list[i]);
            distance_[used_ + static_cast<std::size_t>(i)] = static_cast<int>(list[i] >> 8);
        }
        offset_[cell] = static_cast<std::uint32_t>(used_);
        length_[cell] = static_cast<std::uint16_t>(n);
        used_ += static_cast<std::size_t>(n);
    }

    int cellBits_;
    int cellSide_;
    int cells_;
    const Color *palette_ = nullptr;
    int count_ = 0;
    std::size_t used_ = 0;
    Block<unsigned char> index_; // the arena: candidates' entries
    Block<int> distance_;        // and their least distances from their cells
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
