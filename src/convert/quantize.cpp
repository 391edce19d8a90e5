// Colour quantisation of truecolour pixels into a palette of at most 256
// entries.
//
// The palette is found in two steps. Wu's method cuts the RGB cube into
// boxes along the planes that reduce the summed squared error most, working
// on a histogram of 5 or 6 bits per channel; the boxes' mean colours start
// a few passes of k-means over the histogram's cells, each cell standing at
// the exact mean of its pixels. Every pixel is then mapped to its truly
// nearest entry: the cube is divided into 16 x 16 x 16 cells, and each cell
// met keeps the short list of entries that can be nearest to any point in
// it. Fewer distinct colours than entries are kept as they are. An image
// whose colours are more than the entries but fall into fewer histogram
// cells than that is cut from its exact colours instead, so that it gets
// every entry asked for.
#include "convert/quantize.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "core/detail.h"

namespace zel::detail {

QuantizeSettings quantizeSettings(const zelQuantizeOptions *options) {
    QuantizeSettings s{zelPaletteSize, false, 0};
    if (options == nullptr)
        return s;
    if (options->colors == 0)
        s.colors = 0;
    else if (options->colors > 0)
        s.colors = std::clamp(options->colors, 2, zelPaletteSize);
    s.dither = (options->dither & ~zelQuantizeKeepOrientation) != 0;
    s.maxSide = options->maxSide > 0 ? options->maxSide : 0;
    return s;
}

void fitSize(int width, int height, int maxSide, int *fitWidth, int *fitHeight) {
    *fitWidth = width;
    *fitHeight = height;
    if (maxSide <= 0 || (width <= maxSide && height <= maxSide))
        return;
    // The longer side becomes maxSide, the other is rounded to nearest.
    if (width >= height) {
        *fitWidth = maxSide;
        *fitHeight = static_cast<int>((2LL * height * maxSide + width) / (2LL * width));
    } else {
        *fitHeight = maxSide;
        *fitWidth = static_cast<int>((2LL * width * maxSide + height) / (2LL * height));
    }
    *fitWidth = std::max(*fitWidth, 1);
    *fitHeight = std::max(*fitHeight, 1);
}

} // namespace zel::detail

namespace {

using zel::detail::Block;
using zel::detail::kOpaqueAlpha;

struct Color {
    int r, g, b;
};

inline int distance2(int r, int g, int b, const Color &c) {
    const int dr = r - c.r, dg = g - c.g, db = b - c.b;
    return dr * dr + dg * dg + db * db;
}

// ---- Exact palettes --------------------------------------------------------

// The distinct colours of an image that has few, found with a small open
// hash of packed 0xRRGGBB values.
class ExactColors {
  public:
    static constexpr int kSlots = 1024; // four times the most colours kept
    static constexpr std::uint32_t kEmpty = 0xffffffffu;

    explicit ExactColors(int limit) : limit_(limit) {
        std::fill(keys_, keys_ + kSlots, kEmpty);
    }

    // The entry of the colour, added when new; -1 once there are more
    // distinct colours than the limit.
    int index(std::uint32_t key) {
        std::uint32_t h = (key * 2654435761u) >> 22;
        while (true) {
            if (keys_[h] == key)
                return values_[h];
            if (keys_[h] == kEmpty)
                break;
            h = (h + 1) & (kSlots - 1);
        }
        if (count_ >= limit_)
            return -1;
        keys_[h] = key;
        values_[h] = static_cast<unsigned char>(count_);
        colors_[count_] = {static_cast<int>(key >> 16), static_cast<int>(key >> 8 & 0xff),
                           static_cast<int>(key & 0xff)};
        return count_++;
    }

    int count() const { return count_; }
    const Color *colors() const { return colors_; }

  private:
    int limit_;
    int count_ = 0;
    std::uint32_t keys_[kSlots];
    unsigned char values_[kSlots] = {};
    Color colors_[zelPaletteSize] = {};
};

inline std::uint32_t packRgb(const unsigned char *p) {
    return static_cast<std::uint32_t>(p[0]) << 16 | static_cast<std::uint32_t>(p[1]) << 8 | p[2];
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
        unsigned char list[zelPaletteSize];
        int n = 0;
        for (int i = 0; i < count_; i++)
            if (minDistance[i] <= bound)
                list[n++] = static_cast<unsigned char>(i);
        if (used_ + static_cast<std::size_t>(n) > kArena) {
            offset_[cell] = kEveryEntry;
            return;
        }
        // Nearest to the cell first (ties by index, so the order is fixed).
        std::sort(list, list + n, [&](unsigned char a, unsigned char b) {
            return minDistance[a] != minDistance[b] ? minDistance[a] < minDistance[b] : a < b;
        });
        for (int i = 0; i < n; i++) {
            index_[used_ + static_cast<std::size_t>(i)] = list[i];
            distance_[used_ + static_cast<std::size_t>(i)] = minDistance[list[i]];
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

// ---- Wu's method -------------------------------------------------------------

// Sums over the pixels of one histogram cell (or, once accumulated, of every
// cell up to it): count, colour sums and the sum of squared components.
struct Moment {
    double w, r, g, b, m2;
};

struct Box {
    int lo[3]; // exclusive
    int hi[3]; // inclusive
};

class WuHistogram {
  public:
    explicit WuHistogram(int bits)
        : bits_(bits), side_((1 << bits) + 1),
          cells_(static_cast<std::size_t>(side_) * side_ * side_) {
        if (cells_)
            std::memset(cells_.get(), 0,
                        static_cast<std::size_t>(side_) * side_ * side_ * sizeof(Moment));
    }

    bool ok() const { return static_cast<bool>(cells_); }
    int side() const { return side_; }

    void add(int r, int g, int b) {
        const int shift = 8 - bits_;
        Moment &m = at((r >> shift) + 1, (g >> shift) + 1, (b >> shift) + 1);
        m.w += 1;
        m.r += r;
        m.g += g;
        m.b += b;
        m.m2 += r * r + g * g + b * b;
    }

    Moment &at(int r, int g, int b) const {
        return cells_[(static_cast<std::size_t>(r) * side_ + g) * side_ + b];
    }

    // Turns the cells into sums over every cell at or below them.
    void accumulate() {
        for (int r = 1; r < side_; r++)
            for (int g = 1; g < side_; g++)
                for (int b = 2; b < side_; b++)
                    addInto(at(r, g, b), at(r, g, b - 1));
        for (int r = 1; r < side_; r++)
            for (int g = 2; g < side_; g++)
                for (int b = 1; b < side_; b++)
                    addInto(at(r, g, b), at(r, g - 1, b));
        for (int r = 2; r < side_; r++)
            for (int g = 1; g < side_; g++)
                for (int b = 1; b < side_; b++)
                    addInto(at(r, g, b), at(r - 1, g, b));
    }

    Moment volume(const Box &x) const {
        Moment v{};
        for (int corner = 0; corner < 8; corner++) {
            const int r = corner & 4 ? x.hi[0] : x.lo[0];
            const int g = corner & 2 ? x.hi[1] : x.lo[1];
            const int b = corner & 1 ? x.hi[2] : x.lo[2];
            const Moment &m = at(r, g, b);
            // Inclusion and exclusion: the all-high corner counts +1, and
            // each corner one step from it the opposite of its neighbour.
            const double sign = std::popcount(static_cast<unsigned>(corner)) % 2 == 1 ? 1.0 : -1.0;
            v.w += sign * m.w;
            v.r += sign * m.r;
            v.g += sign * m.g;
            v.b += sign * m.b;
            v.m2 += sign * m.m2;
        }
        return v;
    }

  private:
    static void addInto(Moment &to, const Moment &from) {
        to.w += from.w;
        to.r += from.r;
        to.g += from.g;
        to.b += from.b;
        to.m2 += from.m2;
    }

    int bits_;
    int side_;
    Block<Moment> cells_;
};

double boxVariance(const WuHistogram &h, const Box &x) {
    const Moment v = h.volume(x);
    if (v.w <= 0)
        return 0;
    return v.m2 - (v.r * v.r + v.g * v.g + v.b * v.b) / v.w;
}

// The cut of x across axis that leaves the two halves with the least summed
// squared error (the largest sum of squared sums over counts); -1 for none.
int bestCut(const WuHistogram &h, const Box &x, int axis, const Moment &whole, double *score) {
    int at = -1;
    *score = 0;
    for (int c = x.lo[axis] + 1; c < x.hi[axis]; c++) {
        Box lower = x;
        lower.hi[axis] = c;
        const Moment l = h.volume(lower);
        const double uw = whole.w - l.w;
        if (l.w <= 0 || uw <= 0)
            continue;
        const double ur = whole.r - l.r, ug = whole.g - l.g, ub = whole.b - l.b;
        const double s = (l.r * l.r + l.g * l.g + l.b * l.b) / l.w + (ur * ur + ug * ug + ub * ub) / uw;
        if (s > *score) {
            *score = s;
            at = c;
        }
    }
    return at;
}

// Splits a into a and b along the best plane; false when it cannot be split.
bool cutBox(const WuHistogram &h, Box &a, Box &b) {
    const Moment whole = h.volume(a);
    int axis = -1, at = -1;
    double best = 0;
    for (int k = 0; k < 3; k++) {
        double score = 0;
        const int c = bestCut(h, a, k, whole, &score);
        if (c >= 0 && (axis < 0 || score > best)) {
            axis = k;
            at = c;
            best = score;
        }
    }
    if (axis < 0)
        return false;
    b = a;
    a.hi[axis] = at;
    b.lo[axis] = at;
    return true;
}

inline int roundedMean(double sum, double count) {
    return std::clamp(static_cast<int>(std::lround(sum / count)), 0, 255);
}

// Up to colors boxes, always cutting the one with the largest error next;
// returns the number of entries written to palette.
int wuPalette(const WuHistogram &h, int colors, Color *palette) {
    Box boxes[zelPaletteSize];
    double error[zelPaletteSize];
    const int top = h.side() - 1;
    boxes[0] = {{0, 0, 0}, {top, top, top}};
    error[0] = boxVariance(h, boxes[0]);
    int n = 1;
    int next = 0;
    while (n < colors) {
        if (cutBox(h, boxes[next], boxes[n])) {
            error[next] = boxVariance(h, boxes[next]);
            error[n] = boxVariance(h, boxes[n]);
            n++;
        } else {
            error[next] = 0;
        }
        next = 0;
        for (int i = 1; i < n; i++)
            if (error[i] > error[next])
                next = i;
        if (error[next] <= 0)
            break;
    }
    for (int i = 0; i < n; i++) {
        const Moment v = h.volume(boxes[i]);
        palette[i] = {roundedMean(v.r, v.w), roundedMean(v.g, v.w), roundedMean(v.b, v.w)};
    }
    return n;
}

// ---- k-means -----------------------------------------------------------------

// One histogram cell: its pixels' count and colour sums, and their mean.
struct Bin {
    double w, r, g, b;
    int mr, mg, mb;
};

constexpr int kRefinePasses = 6;

// Moves every entry to the mean of the cells nearest to it, until nothing
// moves or the passes run out.
void refine(const Bin *bins, int binCount, Color *palette, int count, Nearest &nearest) {
    double sums[zelPaletteSize][4];
    for (int pass = 0; pass < kRefinePasses; pass++) {
        nearest.reset(palette, count);
        std::memset(sums, 0, sizeof(sums));
        for (int i = 0; i < binCount; i++) {
            const Bin &bin = bins[i];
            double *s = sums[nearest.find(bin.mr, bin.mg, bin.mb)];
            s[0] += bin.w;
            s[1] += bin.r;
            s[2] += bin.g;
            s[3] += bin.b;
        }
        bool moved = false;
        for (int k = 0; k < count; k++) {
            if (sums[k][0] <= 0)
                continue;
            const Color c{roundedMean(sums[k][1], sums[k][0]), roundedMean(sums[k][2], sums[k][0]),
                          roundedMean(sums[k][3], sums[k][0])};
            if (c.r != palette[k].r || c.g != palette[k].g || c.b != palette[k].b) {
                palette[k] = c;
                moved = true;
            }
        }
        if (!moved)
            break;
    }
}

// ---- Exact colours, when the histogram is too coarse --------------------------

// The distinct opaque colours of an image whose histogram cells are fewer
// than the entries asked for (so that there are at most a few hundred
// thousand of them), each as a bin of its own; the count, 0 when out of
// memory.
std::size_t distinctColors(const unsigned char *rgba, std::size_t pixels, std::size_t most,
                           Block<Bin> &bins) {
    std::size_t slots = 1024;
    while (slots < 2 * most)
        slots *= 2;
    Block<std::uint32_t> keys(slots);
    Block<std::uint32_t> where(slots);
    if (!keys || !where || !bins)
        return 0;
    std::memset(keys.get(), 0xff, slots * sizeof(std::uint32_t));
    const std::size_t mask = slots - 1;
    std::size_t n = 0;
    for (std::size_t i = 0; i < pixels; i++) {
        const unsigned char *p = rgba + 4 * i;
        if (p[3] < kOpaqueAlpha)
            continue;
        const std::uint32_t key = packRgb(p);
        std::size_t h = (key * 2654435761u) & mask;
        while (keys[h] != key && keys[h] != 0xffffffffu)
            h = (h + 1) & mask;
        if (keys[h] == 0xffffffffu) {
            if (n == most) // cannot happen while most bounds the colours
                return 0;
            keys[h] = key;
            where[h] = static_cast<std::uint32_t>(n);
            bins[n++] = {0, 0, 0, 0, p[0], p[1], p[2]};
        }
        bins[where[h]].w += 1;
    }
    for (std::size_t i = 0; i < n; i++) {
        Bin &b = bins[i];
        b.r = b.w * b.mr;
        b.g = b.w * b.mg;
        b.b = b.w * b.mb;
    }
    return n;
}

// A run of bins and the squared error of standing at their mean.
struct Cluster {
    std::size_t begin, end;
    double error;
};

double clusterError(const Bin *bins, std::size_t begin, std::size_t end) {
    double w = 0, r = 0, g = 0, b = 0, m2 = 0;
    for (std::size_t i = begin; i < end; i++) {
        const Bin &x = bins[i];
        w += x.w;
        r += x.r;
        g += x.g;
        b += x.b;
        m2 += x.w * (static_cast<double>(x.mr) * x.mr + static_cast<double>(x.mg) * x.mg +
                     static_cast<double>(x.mb) * x.mb);
    }
    return w > 0 ? m2 - (r * r + g * g + b * b) / w : 0;
}

// Cuts c in two across the channel of its widest spread, where the two
// halves keep the least squared error; c must hold two bins or more.
void splitCluster(Bin *bins, Cluster &c, Cluster &other) {
    int spread[3] = {0, 0, 0};
    int lo[3] = {255, 255, 255}, hi[3] = {0, 0, 0};
    for (std::size_t i = c.begin; i < c.end; i++) {
        const int v[3] = {bins[i].mr, bins[i].mg, bins[i].mb};
        for (int k = 0; k < 3; k++) {
            lo[k] = std::min(lo[k], v[k]);
            hi[k] = std::max(hi[k], v[k]);
        }
    }
    for (int k = 0; k < 3; k++)
        spread[k] = hi[k] - lo[k];
    const int axis = spread[0] >= spread[1] && spread[0] >= spread[2] ? 0
                     : spread[1] >= spread[2]                         ? 1
                                                                      : 2;
    auto key = [axis](const Bin &b) { return axis == 0 ? b.mr : axis == 1 ? b.mg : b.mb; };
    std::sort(bins + c.begin, bins + c.end, [&](const Bin &a, const Bin &b) {
        return key(a) != key(b) ? key(a) < key(b)
               : a.mr != b.mr   ? a.mr < b.mr
               : a.mg != b.mg   ? a.mg < b.mg
                                : a.mb < b.mb;
    });
    double tw = 0, tr = 0, tg = 0, tb = 0;
    for (std::size_t i = c.begin; i < c.end; i++) {
        tw += bins[i].w;
        tr += bins[i].r;
        tg += bins[i].g;
        tb += bins[i].b;
    }
    double w = 0, r = 0, g = 0, b = 0, best = -1;
    std::size_t at = c.begin + 1;
    for (std::size_t i = c.begin; i + 1 < c.end; i++) {
        w += bins[i].w;
        r += bins[i].r;
        g += bins[i].g;
        b += bins[i].b;
        const double uw = tw - w, ur = tr - r, ug = tg - g, ub = tb - b;
        const double score = (r * r + g * g + b * b) / w + (ur * ur + ug * ug + ub * ub) / uw;
        if (score > best) {
            best = score;
            at = i + 1;
        }
    }
    other = {at, c.end, clusterError(bins, at, c.end)};
    c = {c.begin, at, clusterError(bins, c.begin, at)};
}

// Entries that no colour takes after refining move to the colours served
// worst, one each (a colour of its own is nearest to itself).
void fillUnused(const Bin *bins, std::size_t binCount, Color *palette, int count,
                Nearest &nearest) {
    for (int round = 0; round < 4; round++) {
        nearest.reset(palette, count);
        bool used[zelPaletteSize] = {};
        for (std::size_t i = 0; i < binCount; i++)
            used[nearest.find(bins[i].mr, bins[i].mg, bins[i].mb)] = true;
        int unused[zelPaletteSize];
        int n = 0;
        for (int k = 0; k < count; k++)
            if (!used[k])
                unused[n++] = k;
        if (n == 0)
            return;
        // The n worst served colours, worst first.
        std::size_t worst[zelPaletteSize];
        double error[zelPaletteSize];
        int have = 0;
        for (std::size_t i = 0; i < binCount; i++) {
            const Bin &b = bins[i];
            const double e = b.w * distance2(b.mr, b.mg, b.mb, palette[nearest.find(b.mr, b.mg, b.mb)]);
            if (e <= 0 || (have == n && e <= error[have - 1]))
                continue;
            int j = have < n ? have++ : n - 1;
            for (; j > 0 && error[j - 1] < e; j--) {
                error[j] = error[j - 1];
                worst[j] = worst[j - 1];
            }
            error[j] = e;
            worst[j] = i;
        }
        if (have == 0)
            return;
        for (int j = 0; j < have; j++)
            palette[unused[j]] = {bins[worst[j]].mr, bins[worst[j]].mg, bins[worst[j]].mb};
    }
}

// The palette of colors entries for an image of more distinct colours than
// that whose histogram cells are fewer: the exact colours cut into clusters
// as Wu's method cuts boxes (the largest error next), then refined by
// k-means over the exact colours. Returns the entry count, 0 when out of
// memory.
int exactColorPalette(const unsigned char *rgba, std::size_t pixels, std::size_t most,
                      int colors, Color *palette, Nearest &nearest) {
    Block<Bin> bins(most);
    const std::size_t n = distinctColors(rgba, pixels, most, bins);
    if (n == 0)
        return 0;
    Cluster clusters[zelPaletteSize];
    clusters[0] = {0, n, clusterError(bins.get(), 0, n)};
    int count = 1;
    while (count < colors) {
        int next = -1;
        for (int i = 0; i < count; i++)
            if (clusters[i].end - clusters[i].begin > 1 &&
                (next < 0 || clusters[i].error > clusters[next].error))
                next = i;
        if (next < 0)
            break;
        splitCluster(bins.get(), clusters[next], clusters[count++]);
    }
    for (int i = 0; i < count; i++) {
        double w = 0, r = 0, g = 0, b = 0;
        for (std::size_t j = clusters[i].begin; j < clusters[i].end; j++) {
            w += bins[j].w;
            r += bins[j].r;
            g += bins[j].g;
            b += bins[j].b;
        }
        palette[i] = {roundedMean(r, w), roundedMean(g, w), roundedMean(b, w)};
    }
    refine(bins.get(), static_cast<int>(n), palette, count, nearest);
    fillUnused(bins.get(), n, palette, count, nearest);
    return count;
}

// Histogram resolution: 6 bits a channel once an image has enough pixels
// to fill it, 5 below that.
int histogramBits(std::size_t pixels) { return pixels >= (std::size_t{1} << 17) ? 6 : 5; }

// The palette of the opaque pixels of an image with more distinct colours
// than entries; returns the entry count, 0 when out of memory.
int choosePalette(const unsigned char *rgba, std::size_t pixels, int colors, Color *palette,
                  Nearest &nearest) {
    WuHistogram h(histogramBits(pixels));
    if (!h.ok())
        return 0;
    for (std::size_t i = 0; i < pixels; i++) {
        const unsigned char *p = rgba + 4 * i;
        if (p[3] >= kOpaqueAlpha)
            h.add(p[0], p[1], p[2]);
    }
    // The cells as they are, before accumulate() sums them up.
    const int side = h.side();
    std::size_t binCount = 0;
    for (int r = 1; r < side; r++)
        for (int g = 1; g < side; g++)
            for (int b = 1; b < side; b++)
                binCount += h.at(r, g, b).w > 0;
    Block<Bin> bins(binCount);
    if (!bins)
        return 0;
    std::size_t n = 0;
    for (int r = 1; r < side; r++)
        for (int g = 1; g < side; g++)
            for (int b = 1; b < side; b++) {
                const Moment &m = h.at(r, g, b);
                if (m.w > 0)
                    bins[n++] = {m.w, m.r, m.g, m.b, roundedMean(m.r, m.w), roundedMean(m.g, m.w),
                                 roundedMean(m.b, m.w)};
            }
    h.accumulate();
    const int count = wuPalette(h, colors, palette);
    if (count < colors) {
        // Fewer cells than entries: the cells are too coarse for this
        // image, whose colours are more than the entries; at most
        // (1 << (3 * (8 - bits))) of them fall into each occupied cell.
        const int cellBits = 3 * (8 - histogramBits(pixels));
        const std::size_t most = std::min(pixels, binCount << cellBits);
        return exactColorPalette(rgba, pixels, most, colors, palette, nearest);
    }
    refine(bins.get(), static_cast<int>(binCount), palette, count, nearest);
    return count;
}

// ---- Mapping -------------------------------------------------------------------

void mapPlain(const unsigned char *rgba, std::size_t pixels, unsigned char *out, int offset,
              Nearest &nearest) {
    for (std::size_t i = 0; i < pixels; i++) {
        const unsigned char *p = rgba + 4 * i;
        out[i] = p[3] < kOpaqueAlpha
                     ? 0
                     : static_cast<unsigned char>(offset + nearest.find(p[0], p[1], p[2]));
    }
}

// Floyd-Steinberg, running left to right on even rows and back on odd ones.
// Errors are kept in sixteenths; transparent pixels neither take nor pass
// on any. Only 5/8 of each error is passed on: the full error, piling up
// where the nearest entries lie far apart, turns smooth areas to grain, and
// on photos 5/8 still breaks the bands while staying closest to the
// original (measured in bench/photos.md).
constexpr int kDiffusedEighths = 5;

bool mapDithered(const unsigned char *rgba, int width, int height, unsigned char *out,
                 int offset, const Color *palette, Nearest &nearest) {
    const std::size_t stride = (static_cast<std::size_t>(width) + 2) * 3;
    Block<int> errors(2 * stride);
    if (!errors)
        return false;
    int *current = errors.get();
    int *below = errors.get() + stride;
    std::memset(current, 0, 2 * stride * sizeof(int));
    for (int y = 0; y < height; y++) {
        const bool forward = y % 2 == 0;
        const int step = forward ? 1 : -1;
        for (int i = 0; i < width; i++) {
            const int x = forward ? i : width - 1 - i;
            const std::size_t at = static_cast<std::size_t>(y) * width + x;
            const unsigned char *p = rgba + 4 * at;
            int *e = current + 3 * (x + 1);
            if (p[3] < kOpaqueAlpha) {
                out[at] = 0;
                continue;
            }
            int c[3];
            for (int k = 0; k < 3; k++) {
                const int carried = e[k] >= 0 ? (e[k] + 8) >> 4 : -((-e[k] + 8) >> 4);
                c[k] = std::clamp(p[k] + carried, 0, 255);
            }
            const int k = nearest.find(c[0], c[1], c[2]);
            out[at] = static_cast<unsigned char>(offset + k);
            const int chosen[3] = {palette[k].r, palette[k].g, palette[k].b};
            int err[3];
            for (int j = 0; j < 3; j++)
                err[j] = (c[j] - chosen[j]) * kDiffusedEighths / 8;
            int *ahead = current + 3 * (x + 1 + step);
            int *under = below + 3 * (x + 1);
            for (int j = 0; j < 3; j++) {
                ahead[j] += 7 * err[j];
                under[j - 3 * step] += 3 * err[j];
                under[j] += 5 * err[j];
                under[j + 3 * step] += err[j];
            }
        }
        std::swap(current, below);
        std::memset(below, 0, stride * sizeof(int));
    }
    return true;
}

} // namespace

namespace zel::detail {

zelImagePtr quantizeRgba(const unsigned char *rgba, int width, int height, int colors,
                         bool dither) {
    if (width <= 0 || height <= 0)
        return nullptr;
    colors = std::clamp(colors, 2, zelPaletteSize);
    const std::size_t pixels = static_cast<std::size_t>(width) * height;

    // Transparent pixels, and the colours of the rest while they are few.
    zelImagePtr im = imageCreateUnfilled(width, height);
    if (im == nullptr)
        return nullptr;
    unsigned char *out = im->pixels[0];
    ExactColors exact(colors);
    std::size_t transparentCount = 0;
    double transparentSum[3] = {0, 0, 0};
    bool few = true;
    for (std::size_t i = 0; i < pixels; i++) {
        const unsigned char *p = rgba + 4 * i;
        if (p[3] < kOpaqueAlpha) {
            transparentCount++;
            for (int k = 0; k < 3; k++)
                transparentSum[k] += p[k];
            continue;
        }
        if (few) {
            const int e = exact.index(packRgb(p));
            if (e < 0)
                few = false;
            else
                out[i] = static_cast<unsigned char>(e);
        }
    }
    const int offset = transparentCount > 0 ? 1 : 0;
    const int opaqueSlots = colors - offset;
    if (exact.count() > opaqueSlots)
        few = false;

    Color palette[zelPaletteSize];
    int count = 0;
    bool mapped = false;
    if (transparentCount == pixels) {
        mapped = true;
        std::memset(out, 0, pixels);
    } else if (few) {
        count = exact.count();
        std::copy(exact.colors(), exact.colors() + count, palette);
        for (std::size_t i = 0; i < pixels; i++)
            out[i] = rgba[4 * i + 3] < kOpaqueAlpha ? 0 : static_cast<unsigned char>(out[i] + offset);
        mapped = true;
    }

    if (!mapped) {
        Nearest nearest(pixels < (std::size_t{1} << 17) ? 3 : 4);
        if (!nearest.ok() ||
            (count = choosePalette(rgba, pixels, opaqueSlots, palette, nearest)) == 0) {
            zelImageDestroy(im);
            return nullptr;
        }
        nearest.reset(palette, count);
        if (dither) {
            if (!mapDithered(rgba, width, height, out, offset, palette, nearest)) {
                zelImageDestroy(im);
                return nullptr;
            }
        } else {
            mapPlain(rgba, pixels, out, offset, nearest);
        }
    }

    im->colorCount = count + offset;
    if (offset > 0) {
        const double n = static_cast<double>(transparentCount);
        im->red[0] = roundedMean(transparentSum[0], n);
        im->green[0] = roundedMean(transparentSum[1], n);
        im->blue[0] = roundedMean(transparentSum[2], n);
        im->transparent = 0;
    }
    for (int i = 0; i < count; i++) {
        im->red[offset + i] = palette[i].r;
        im->green[offset + i] = palette[i].g;
        im->blue[offset + i] = palette[i].b;
    }
    // Only the slots some pixel uses come back allocated.
    for (int i = 0; i < zelPaletteSize; i++)
        im->slotFree[i] = 1;
    for (std::size_t i = 0; i < pixels; i++)
        im->slotFree[out[i]] = 0;
    return im;
}

} // namespace zel::detail
