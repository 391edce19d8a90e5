// The two flood fills: to a border colour, and over an area of one colour.
#include <algorithm>
#include <bit>
#include <climits>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "zel.h"
#include "core/palette.h"
#include "core/rgba.h"
#include "draw/draw.h"
#include "draw/span.h"

namespace zel::detail {
namespace {

// Reads and writes of the fills: the reference goes through the public pixel
// functions, the fast form touches the rows. Fills only visit pixels inside
// the image, so both see the same pixels.
struct PublicPixels {
    zelImagePtr im;
    int get(int x, int y) const { return zelImageGetPixel(im, x, y); }
    void set(int x, int y, int color) const { zelImageSetPixel(im, x, y, color); }
};

struct RowPixels {
    zelImagePtr im;
    int get(int x, int y) const { return im->pixels[y][x]; }
    void set(int x, int y, int color) const { putVisible(im, x, y, color); }
};

// An RGBA image's rows: the colour handed in is stored as it is (the tile
// goes through the pixel setter).
struct StoredPixels {
    zelImagePtr im;
    int get(int x, int y) const { return static_cast<int>(loadPixel(im, x, y)); }
    void set(int x, int y, int color) const {
        if (color == zelColorTiled)
            zelImageSetPixel(im, x, y, color);
        else
            storePixel(im, x, y, toPixel(color));
    }
};

// A fill that has scanned its own row and is looking at a neighbouring row
// (dir -1 above, +1 below) from column col on.
struct FillFrame {
    int y;
    int left;
    int right;
    int col;
    signed char dir;
    bool flag;
};

// The pending fills, innermost last. Each nested fill runs to completion
// before its parent reads on, exactly as a recursive fill would, but the
// nesting lives on the heap instead of the call stack.
template <class T>
class HeapStack {
public:
    HeapStack() = default;
    HeapStack(const HeapStack &) = delete;
    HeapStack &operator=(const HeapStack &) = delete;
    ~HeapStack() { zelFree(items_); }

    // Room for the first entries, taken before the fill changes anything.
    bool reserve() { return grow(); }
    bool push(const T &item) {
        if (size_ == capacity_ && !grow())
            return false;
        items_[size_++] = item;
        return true;
    }
    bool empty() const { return size_ == 0; }
    T &top() { return items_[size_ - 1]; }
    void pop() { size_--; }
    T take() { return items_[--size_]; }

private:
    bool grow() {
        const size_t grown = capacity_ == 0 ? initialCapacity : capacity_ * 2;
        auto *p = static_cast<T *>(zelRealloc(items_, grown * sizeof(T)));
        if (p == nullptr)
            return false;
        items_ = p;
        capacity_ = grown;
        return true;
    }

    static constexpr size_t initialCapacity = 64;
    T *items_ = nullptr;
    size_t size_ = 0;
    size_t capacity_ = 0;
};

using FillStack = HeapStack<FillFrame>;

// The scan-line fill shared by both fills. Rule says which pixels a row scan
// passes over (passes), where a nested fill starts in a neighbouring row
// (descends) and whether a fill started at a pixel does anything (starts).
template <class Pixels, class Rule>
void scanFill(zelImagePtr im, const Pixels &px, const Rule &rule, int x, int y,
              int color) {
    const int width = im->width;
    const int height = im->height;
    FillStack stack;
    // Without memory for the pending fills the image is left as it was; if
    // the stack cannot grow later, the fill stops there, every span it has
    // painted complete.
    if (!stack.reserve())
        return;
    bool failed = false;
    // One fill's own row: scan left from the start, then right of it.
    auto begin = [&](int sx, int sy) {
        if (!rule.starts(sx, sy))
            return;
        int left = -1;
        for (int i = sx; i >= 0; i--) {
            if (!rule.passes(px.get(i, sy)))
                break;
            px.set(i, sy, color);
            left = i;
        }
        if (left < 0)
            return;
        int right = sx;
        for (int i = sx + 1; i < width; i++) {
            if (!rule.passes(px.get(i, sy)))
                break;
            px.set(i, sy, color);
            right = i;
        }
        FillFrame f{sy, left, right, left, -1, true};
        if (sy == 0) {
            if (height <= 1)
                return;
            f.dir = 1;
        }
        if (!stack.push(f))
            failed = true;
    };
    begin(x, y);
    while (!stack.empty() && !failed) {
        FillFrame &f = stack.top();
        const int ny = f.y + f.dir;
        bool nested = false;
        while (f.col <= f.right) {
            const int c = f.col++;
            if (rule.descends(px.get(c, ny))) {
                if (f.flag) {
                    f.flag = false;
                    nested = true;
                    // May move the frames: f is not touched after this.
                    begin(c, ny);
                    break;
                }
            } else {
                f.flag = true;
            }
        }
        if (nested)
            continue;
        if (f.dir < 0 && f.y < height - 1) {
            f.dir = 1;
            f.col = f.left;
            f.flag = true;
            continue;
        }
        stack.pop();
    }
}

// ---- Plain-colour area fill ------------------------------------------------

// With a plain colour the area fill recolours exactly the 4-connected area
// of the start pixel's colour, and nothing it reads or writes depends on the
// order the area is visited in: nothing but the final image can tell. So the
// fast form paints each run of a row in the same pass that finds it, and
// keeps the runs whose neighbours it has yet to look at on a stack, in
// whatever order is cheapest.

constexpr std::uint64_t everyByte = 0x0101010101010101ULL;
constexpr int wordBytes = 8;

std::uint64_t loadWord(const unsigned char *p) {
    std::uint64_t w = 0;
    std::memcpy(&w, p, sizeof w);
    return w;
}

#if defined(__SSE2__)
constexpr int blockBytes = 32;

// One bit per byte of p[0 .. 31], set where the byte is not v.
unsigned otherMask(const unsigned char *p, __m128i pattern) {
    const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
    const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16));
    const auto same = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(lo, pattern))) |
                      static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(hi, pattern)))
                          << 16;
    return ~same;
}

void storeBlock(unsigned char *p, __m128i fill) {
    _mm_storeu_si128(reinterpret_cast<__m128i *>(p), fill);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(p + 16), fill);
}
#endif

// Paints c over the pixels of v from column from on, up to column to - 1 at
// most; returns the first column not painted.
int paintRight(unsigned char *row, int from, int to, unsigned char v, unsigned char c) {
    int x = from;
#if defined(__SSE2__)
    const __m128i pattern = _mm_set1_epi8(static_cast<char>(v));
    const __m128i fill = _mm_set1_epi8(static_cast<char>(c));
    for (; to - x >= blockBytes; x += blockBytes) {
        const unsigned other = otherMask(row + x, pattern);
        if (other != 0) {
            const int n = std::countr_zero(other);
            std::memset(row + x, c, static_cast<size_t>(n));
            return x + n;
        }
        storeBlock(row + x, fill);
    }
#endif
    if constexpr (std::endian::native == std::endian::little) {
        const std::uint64_t pattern = everyByte * v;
        const std::uint64_t fill = everyByte * c;
        for (; to - x >= wordBytes; x += wordBytes) {
            const std::uint64_t diff = loadWord(row + x) ^ pattern;
            if (diff != 0) {
                const int n = std::countr_zero(diff) / CHAR_BIT;
                std::memset(row + x, c, static_cast<size_t>(n));
                return x + n;
            }
            std::memcpy(row + x, &fill, sizeof fill);
        }
    }
    for (; x < to && row[x] == v; x++)
        row[x] = c;
    return x;
}

// Paints c over the pixels of v from column from leftward, down to column to
// at most; returns the last column not painted (to - 1 if all were).
int paintLeft(unsigned char *row, int from, int to, unsigned char v, unsigned char c) {
    int x = from;
#if defined(__SSE2__)
    const __m128i pattern = _mm_set1_epi8(static_cast<char>(v));
    const __m128i fill = _mm_set1_epi8(static_cast<char>(c));
    for (; x - to + 1 >= blockBytes; x -= blockBytes) {
        unsigned char *block = row + x - blockBytes + 1;
        const unsigned other = otherMask(block, pattern);
        if (other != 0) {
            const int n = std::countl_zero(other);
            std::memset(row + x - n + 1, c, static_cast<size_t>(n));
            return x - n;
        }
        storeBlock(block, fill);
    }
#endif
    for (; x >= to && row[x] == v; x--)
        row[x] = c;
    return x;
}

// The same three for rows of packed colours, plainly.
int paintRight(Pixel *row, int from, int to, Pixel v, Pixel c) {
    int x = from;
    for (; x < to && row[x] == v; x++)
        row[x] = c;
    return x;
}

int paintLeft(Pixel *row, int from, int to, Pixel v, Pixel c) {
    int x = from;
    for (; x >= to && row[x] == v; x--)
        row[x] = c;
    return x;
}

int findSame(const Pixel *row, int from, int to, Pixel v) {
    int x = from;
    while (x < to && row[x] != v)
        x++;
    return x;
}

// The first column in from..to-1 whose pixel is v, or to.
int findSame(const unsigned char *row, int from, int to, unsigned char v) {
    if (from >= to)
        return to;
    const void *hit = std::memchr(row + from, v, static_cast<size_t>(to - from));
    return hit == nullptr ? to : static_cast<int>(static_cast<const unsigned char *>(hit) - row);
}

// Columns lo..hi; empty when lo > hi.
struct ColumnSpan {
    int lo;
    int hi;
    bool empty() const { return lo > hi; }
};

constexpr ColumnSpan noColumns{1, 0};

// A painted run whose neighbours are still to be looked at: columns x0..x1
// of row y, found from the span parent of the row y - dir. That row holds no
// pixel of the old colour in parent, which is painted, nor in scanned, the
// span that found the parent and painted every old pixel it met there.
struct FillRun {
    int y;
    int x0;
    int x1;
    int dir;
    ColumnSpan parent;
    ColumnSpan scanned;
};

using RunStack = HeapStack<FillRun>;

// T is a palette index or a packed colour.
template <class T>
struct PlainFill {
    T **rows;
    int width;
    int height;
    T old;
    T c;
    RunStack stack;

    // Paints the run of old pixels through columns x0..x1 of row y out to
    // its ends; returns them.
    void widen(T *row, int *x0, int *x1) const {
        *x0 = paintLeft(row, *x0 - 1, 0, old, c) + 1;
        *x1 = paintRight(row, *x1 + 1, width, old, c) - 1;
    }

    // Paints every run of old pixels met in columns from..to of row y and
    // queues it with its parent span and the span that found the parent.
    // Returns false when the stack cannot take a run; that run is still
    // painted to its ends, so no painted span is left incomplete.
    bool paintRuns(int y, int from, int to, ColumnSpan parent, ColumnSpan scanned, int dir) {
        T *row = rows[y];
        int x = from;
        while (x <= to) {
            const int start = findSame(row, x, to + 1, old);
            if (start > to)
                return true;
            const int end = paintRight(row, start, to + 1, old, c);
            if (!stack.push({y, start, end - 1, dir, parent, scanned})) {
                int x0 = start;
                int x1 = end - 1;
                widen(row, &x0, &x1);
                return false;
            }
            x = end + 1;
        }
        return true;
    }

    // paintRuns() over the columns of from..to outside the spans a and b,
    // which hold no old pixel.
    bool paintRunsOutside(int y, int from, int to, ColumnSpan a, ColumnSpan b,
                          ColumnSpan parent, ColumnSpan scanned, int dir) {
        if (b.lo < a.lo)
            std::swap(a, b);
        int x = from;
        for (const ColumnSpan &skip : {a, b}) {
            if (skip.empty())
                continue;
            if (skip.lo > x && !paintRuns(y, x, std::min(to, skip.lo - 1), parent, scanned, dir))
                return false;
            x = std::max(x, skip.hi + 1);
        }
        return paintRuns(y, x, to, parent, scanned, dir);
    }

    void run(int x, int y) {
        if (!stack.reserve())
            return;
        rows[y][x] = c;
        // The start has no parent row.
        if (!stack.push({y, x, x, 1, noColumns, noColumns})) {
            rows[y][x] = old;
            return;
        }
        while (!stack.empty()) {
            FillRun r = stack.take();
            widen(rows[r.y], &r.x0, &r.x1);
            const ColumnSpan span{r.x0, r.x1};
            // Onward, the whole span; back toward the parent row, only the
            // columns that nothing has looked at there yet.
            const int ahead = r.y + r.dir;
            if (ahead >= 0 && ahead < height &&
                !paintRuns(ahead, r.x0, r.x1, span, r.parent, r.dir))
                return;
            const int behind = r.y - r.dir;
            if (behind >= 0 && behind < height &&
                !paintRunsOutside(behind, r.x0, r.x1, r.parent, r.scanned, span, r.parent,
                                  -r.dir))
                return;
        }
    }
};

// Fills the area of (x, y) with the plain colour c, which differs from the
// area's colour. Like the ordered fill, it changes nothing without memory for
// its first runs, and stops with every span it has painted complete if the
// stack cannot grow later.
void plainAreaFill(zelImagePtr im, int x, int y, unsigned char c) {
    PlainFill<unsigned char> f{im->pixels, im->width, im->height, im->pixels[y][x], c, {}};
    f.run(x, y);
}

void plainAreaFill(zelImagePtr im, int x, int y, Pixel c) {
    PlainFill<Pixel> f{im->rgbaPixels, im->width, im->height, im->rgbaPixels[y][x], c, {}};
    f.run(x, y);
}

struct BorderRule {
    int border;
    int color;
    bool starts(int, int) const { return true; }
    bool passes(int p) const { return p != border; }
    bool descends(int p) const { return p != border && p != color; }
};

struct AreaRule {
    zelImagePtr im;
    int old;
    bool tiled;
    // What the tile turns pixel (x, y) into: the pixel's own colour where the
    // tile leaves it alone.
    int tileGives(int x, int y) const {
        const zelImage *tile = im->tile;
        if (tile->width <= 0 || tile->height <= 0)
            return old;
        if (tile->isRGBA || im->isRGBA)
            return mixedTileGives(tile, x % tile->width, y % tile->height);
        const int p = zelImageGetPixel(const_cast<zelImagePtr>(tile),
                                       x % tile->width, y % tile->height);
        if (p == tile->transparent || p >= tile->colorCount)
            return old;
        const int mapped = im->tileColorMap[p];
        if (mapped < 0 || mapped >= zelPaletteSize)
            return old;
        return mapped;
    }
    // As tileGives, where the tile or the image is RGBA (as the tile stamp
    // of the pixel setter does it).
    int mixedTileGives(const zelImage *tile, int tx, int ty) const {
        if (tile->isRGBA) {
            const Pixel t = loadPixel(tile, tx, ty);
            if (im->isRGBA)
                return static_cast<int>(im->blending == zelBlendReplace ? t
                                        : blendReference(toPixel(old), t));
            if (alphaOf(t) <= channelMax / 2)
                return old;
            const int slot = colorLookup(im, static_cast<int>(redOf(t)),
                                         static_cast<int>(greenOf(t)),
                                         static_cast<int>(blueOf(t)));
            return slot >= 0 && slot < zelPaletteSize ? slot : old;
        }
        const int p = tile->pixels[ty][tx];
        if (p == tile->transparent || p >= tile->colorCount)
            return old;
        const Pixel t = toPixel(zelRGB(tile->red[p], tile->green[p], tile->blue[p]));
        return static_cast<int>(im->blending == zelBlendReplace ? t
                                : blendReference(toPixel(old), t));
    }
    // A fill changes at least its start pixel or does nothing, which is what
    // bounds the number of fills.
    bool starts(int x, int y) const { return !tiled || tileGives(x, y) != old; }
    bool passes(int p) const { return p == old; }
    bool descends(int p) const { return p == old; }
};

// The colour a fill writes, or -1 when it cannot fill with it. Plain colours
// are compared as the low eight bits that the pixel setter stores, so a fill
// never chases pixels it has already painted.
int fillColor(int color, bool tiledAllowed) {
    if (isSpecial(color))
        return color == zelColorTiled && tiledAllowed ? color : -1;
    return color & byteMask;
}

// The pixels a fill has reached, one bit each, standing in for the colour
// it lays over them: a fill to a border in a colour that is blended rather
// than stored finds its area as if the colour were stored, and then lays it
// over each pixel of the area once.
struct MarkedPixels {
    zelImagePtr im;
    std::uint64_t *marks;
    int color;
    bool marked(int x, int y) const {
        const size_t i = static_cast<size_t>(y) * static_cast<size_t>(im->width) +
                         static_cast<size_t>(x);
        return (marks[i / 64] >> (i % 64) & 1) != 0;
    }
    int get(int x, int y) const {
        return marked(x, y) ? color : static_cast<int>(loadPixel(im, x, y));
    }
    void set(int x, int y, int) const {
        const size_t i = static_cast<size_t>(y) * static_cast<size_t>(im->width) +
                         static_cast<size_t>(x);
        marks[i / 64] |= std::uint64_t{1} << (i % 64);
    }
};

void rgbaFillToBorder(zelImagePtr im, int x, int y, int border, int color) {
    const BorderRule rule{border, color};
    const Pixel c = toPixel(color);
    if (im->blending == zelBlendReplace || alphaOf(c) == channelMax) {
        scanFill(im, StoredPixels{im}, rule, x, y, color);
        return;
    }
    const size_t count = static_cast<size_t>(im->width) * static_cast<size_t>(im->height);
    auto *marks = static_cast<std::uint64_t *>(zelCalloc(count / 64 + 1, sizeof(std::uint64_t)));
    if (marks == nullptr)
        return;
    const MarkedPixels px{im, marks, color};
    scanFill(im, px, rule, x, y, color);
    const Over over(c);
    for (int py = 0; py < im->height; py++) {
        Pixel *row = rgbaRow(im, py);
        for (int px0 = 0; px0 < im->width; px0++)
            if (px.marked(px0, py))
                row[px0] = over.blend(row[px0]);
    }
    zelFree(marks);
}

void fillToBorder(zelImagePtr im, int x, int y, int border, int color,
                  bool reference) {
    if (im->isRGBA) {
        // Every int is a colour of an RGBA image, the border too.
        if (zelImageBoundsSafe(im, x, y) && !isSpecial(color))
            rgbaFillToBorder(im, x, y, border, color);
        return;
    }
    if (border < 0 || !zelImageBoundsSafe(im, x, y))
        return;
    const int c = fillColor(color, false);
    if (c < 0)
        return;
    const BorderRule rule{border, c};
    if (reference)
        scanFill(im, PublicPixels{im}, rule, x, y, c);
    else
        scanFill(im, RowPixels{im}, rule, x, y, c);
}

// The area fill of an RGBA image: every pixel of the area holds old, so each
// one becomes the same colour, which the fast form stores outright.
void rgbaFill(zelImagePtr im, int x, int y, int color, bool reference) {
    const int old = zelImageGetPixel(im, x, y);
    const bool tiled = color == zelColorTiled;
    if (tiled) {
        if (im->tile == nullptr || im->tile->transparent != -1)
            return;
    } else if (isSpecial(color)) {
        return;
    }
    const int c = tiled || im->blending == zelBlendReplace
                      ? color
                      : static_cast<int>(blendReference(toPixel(old), toPixel(color)));
    if (!tiled && c == old)
        return;
    if (!reference && !tiled) {
        plainAreaFill(im, x, y, toPixel(c));
        return;
    }
    const AreaRule rule{im, old, tiled};
    if (reference)
        scanFill(im, PublicPixels{im}, rule, x, y, color);
    else
        scanFill(im, StoredPixels{im}, rule, x, y, c);
}

void fill(zelImagePtr im, int x, int y, int color, bool reference) {
    if (!zelImageBoundsSafe(im, x, y))
        return;
    if (im->isRGBA) {
        rgbaFill(im, x, y, color, reference);
        return;
    }
    const int c = fillColor(color, true);
    if (c == -1)
        return;
    const int old = zelImageGetPixel(im, x, y);
    const bool tiled = c == zelColorTiled;
    if (tiled) {
        // A tile with a transparent colour would leave holes that the fill
        // could never close.
        if (im->tile == nullptr || im->tile->transparent != -1)
            return;
    } else if (old == c) {
        return;
    }
    if (!reference && !tiled) {
        plainAreaFill(im, x, y, static_cast<unsigned char>(c));
        return;
    }
    const AreaRule rule{im, old, tiled};
    if (reference)
        scanFill(im, PublicPixels{im}, rule, x, y, c);
    else
        scanFill(im, RowPixels{im}, rule, x, y, c);
}

} // namespace

void fillToBorderReference(zelImagePtr im, int x, int y, int border,
                           int color) {
    fillToBorder(im, x, y, border, color, true);
}
void fillReference(zelImagePtr im, int x, int y, int color) {
    fill(im, x, y, color, true);
}

} // namespace zel::detail

using namespace zel::detail;

extern "C" {

void zelImageFillToBorder(zelImagePtr im, int x, int y, int border, int color) {
    if (im == nullptr)
        return;
    fillToBorder(im, x, y, border, color, false);
}

void zelImageFill(zelImagePtr im, int x, int y, int color) {
    if (im == nullptr)
        return;
    fill(im, x, y, color, false);
}

} // extern "C"
