// Colour quantisation of truecolour pixels into a palette of at most 256
// entries.
//
// The palette is found in two steps. Wu's method cuts the RGB cube into
// boxes along the planes that reduce the summed squared error most, working
// on a histogram of 5 or 6 bits per channel; the boxes' mean colours start
// a few passes of k-means over the histogram's cells, each cell standing at
// the exact mean of its pixels. Every pixel is then mapped to its truly
// nearest entry: the cube is divided into 16 x 16 x 16 cells (8 x 8 x 8 for
// a small image), and each cell met keeps the short list of entries that
// can be nearest to any point in it. Fewer distinct colours than entries
// are kept as they are. An image whose colours are more than the entries
// but fall into fewer histogram cells than that is cut from its exact
// colours instead (quantize_exact.cpp), so that it gets every entry asked
// for.
#include "convert/quantize.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "convert/quantize_parts.h"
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

// ---- k-means -----------------------------------------------------------------

namespace zel::detail::quant {

void refine(const Bin *bins, int binCount, Color *palette, int count, Nearest &nearest,
            int passes) {
    double sums[zelPaletteSize][4];
    for (int pass = 0; pass < passes; pass++) {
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

} // namespace zel::detail::quant

namespace {

using namespace zel::detail::quant;
using zel::detail::Block;
using zel::detail::kOpaqueAlpha;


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



// ---- Wu's method -------------------------------------------------------------

// Sums over the pixels of one histogram cell (or, once accumulated, of every
// cell up to it): count, colour sums and the sum of squared components.
// Every sum is a whole number below 2^53, so doubles hold it exactly.
struct Moment {
    double w, r, g, b, m2;
};

// The same sums in whole numbers, for a histogram of fewer than
// kCompactPixels pixels: a count and colour sums below 2^25 fit 32 bits,
// the squares below 2^35 fit 64. Three fifths of the memory of a Moment,
// and so of the pages a new histogram first touches; the volumes in double
// come out the same.
constexpr std::size_t kCompactPixels = std::size_t{1} << 17;

struct CompactMoment {
    std::uint32_t w, r, g, b;
    std::uint64_t m2;
};

struct Box {
    int lo[3]; // exclusive
    int hi[3]; // inclusive
};

template <class Cell>
class WuHistogram {
  public:
    explicit WuHistogram(int bits)
        : bits_(bits), side_((1 << bits) + 1),
          cells_(static_cast<std::size_t>(side_) * side_ * side_) {
        if (cells_)
            std::memset(cells_.get(), 0,
                        static_cast<std::size_t>(side_) * side_ * side_ * sizeof(Cell));
    }

    bool ok() const { return static_cast<bool>(cells_); }
    int side() const { return side_; }

    void add(int r, int g, int b) {
        const int shift = 8 - bits_;
        Cell &m = at((r >> shift) + 1, (g >> shift) + 1, (b >> shift) + 1);
        m.w += 1;
        m.r += r;
        m.g += g;
        m.b += b;
        m.m2 += r * r + g * g + b * b;
    }

    Cell &at(int r, int g, int b) const {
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
            const Cell &m = at(r, g, b);
            // Inclusion and exclusion: the all-high corner counts +1, and
            // each corner one step from it the opposite of its neighbour.
            const double sign = std::popcount(static_cast<unsigned>(corner)) % 2 == 1 ? 1.0 : -1.0;
            v.w += sign * static_cast<double>(m.w);
            v.r += sign * static_cast<double>(m.r);
            v.g += sign * static_cast<double>(m.g);
            v.b += sign * static_cast<double>(m.b);
            v.m2 += sign * static_cast<double>(m.m2);
        }
        return v;
    }

  private:
    static void addInto(Cell &to, const Cell &from) {
        to.w += from.w;
        to.r += from.r;
        to.g += from.g;
        to.b += from.b;
        to.m2 += from.m2;
    }

    int bits_;
    int side_;
    Block<Cell> cells_;
};

template <class H>
double boxVariance(const H &h, const Box &x) {
    const Moment v = h.volume(x);
    if (v.w <= 0)
        return 0;
    return v.m2 - (v.r * v.r + v.g * v.g + v.b * v.b) / v.w;
}

// The cut of x across axis that leaves the two halves with the least summed
// squared error (the largest sum of squared sums over counts); -1 for none.
template <class H>
int bestCut(const H &h, const Box &x, int axis, const Moment &whole, double *score) {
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
template <class H>
bool cutBox(const H &h, Box &a, Box &b) {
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


// Up to colors boxes, always cutting the one with the largest error next;
// returns the number of entries written to palette.
template <class H>
int wuPalette(const H &h, int colors, Color *palette) {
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

// ---- Choosing the palette -------------------------------------------------------

// Histogram resolution: 6 bits a channel once an image has enough pixels
// to fill it, 5 below that.
int histogramBits(std::size_t pixels) { return pixels >= (std::size_t{1} << 17) ? 6 : 5; }

// The palette of the opaque pixels of an image with more distinct colours
// than entries; returns the entry count, 0 when out of memory.
template <class Cell>
int choosePaletteWith(const unsigned char *rgba, std::size_t pixels, int colors, Color *palette,
                      Nearest &nearest) {
    WuHistogram<Cell> h(histogramBits(pixels));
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
                const Cell &m = h.at(r, g, b);
                if (m.w > 0)
                    bins[n++] = {static_cast<double>(m.w), static_cast<double>(m.r),
                                 static_cast<double>(m.g), static_cast<double>(m.b),
                                 roundedMean(static_cast<double>(m.r), static_cast<double>(m.w)),
                                 roundedMean(static_cast<double>(m.g), static_cast<double>(m.w)),
                                 roundedMean(static_cast<double>(m.b), static_cast<double>(m.w))};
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
    refine(bins.get(), static_cast<int>(binCount), palette, count, nearest,
           pixels < kCompactPixels ? kSmallImagePasses : kRefinePasses);
    return count;
}

int choosePalette(const unsigned char *rgba, std::size_t pixels, int colors, Color *palette,
                  Nearest &nearest) {
    return pixels < kCompactPixels
               ? choosePaletteWith<CompactMoment>(rgba, pixels, colors, palette, nearest)
               : choosePaletteWith<Moment>(rgba, pixels, colors, palette, nearest);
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
