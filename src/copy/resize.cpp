// Resizing a rectangle by repeating and dropping source pixels.
//
// Like the copies, the resize is defined as a walk over the source
// rectangle one pixel at a time; the public function reproduces its colour
// lookups in the same order but draws whole spans and repeats finished rows.
// The literal walk is kept as the reference the tests hold it to.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "zel.h"
#include "copy/color_map.h"
#include "copy/copy_kinds.h"
#include "core/detail.h"

namespace {

using namespace zel::detail;

// The repeat counts of a resize are carried from one source column (row) to
// the next, so they cost time in proportion to the source rectangle, also
// where it lies far outside both images. Rectangles more than this many
// columns (rows) larger than both images together are refused, as if their
// counts could not be stored: following them would take seconds.
constexpr i64 maxExcessExtent = i64{1} << 24;

// ---- Resizing -------------------------------------------------------------

// A source column (or row) that the resize has to visit: its index, how many
// destination columns (rows) it fills, and the first of them.
struct Repeat {
    i64 index;
    i64 count;
    i64 start;
};

class RepeatList {
public:
    RepeatList() = default;
    RepeatList(const RepeatList &) = delete;
    RepeatList &operator=(const RepeatList &) = delete;
    ~RepeatList() { zelFree(items_); }

    bool push(const Repeat &r) {
        if (size_ == capacity_) {
            const i64 grown = capacity_ == 0 ? 64 : capacity_ * 2;
            auto *items = static_cast<Repeat *>(
                zelRealloc(items_, static_cast<size_t>(grown) * sizeof(Repeat)));
            if (items == nullptr)
                return false;
            items_ = items;
            capacity_ = grown;
        }
        items_[size_++] = r;
        return true;
    }

    const Repeat *begin() const { return items_; }
    const Repeat *end() const { return items_ + size_; }

private:
    Repeat *items_ = nullptr;
    i64 size_ = 0;
    i64 capacity_ = 0;
};

// Repeat counts of srcN source positions stretched to dstN destination
// positions. The fraction is carried in double precision, so the counts
// often sum to one less than dstN. Keeps the positions that read inside the
// source (0..srcLimit-1) or fill positions inside the destination
// (0..dstLimit-1), and the first of the others; stops once past both.
bool repeatCounts(RepeatList &list, i64 srcStart, int srcN, i64 dstStart, int dstN,
                  i64 srcLimit, i64 dstLimit) {
    const double scale = static_cast<double>(dstN) / srcN;
    double acc = 0.0;
    i64 cursor = dstStart;
    bool strayKept = false;
    for (i64 i = 0; i < srcN; i++) {
        acc = acc + scale;
        // acc is never negative, so truncation is the floor (and cheaper).
        const i64 n = static_cast<i64>(acc);
        acc = acc - static_cast<double>(n);
        if (n == 0)
            continue;
        const i64 index = srcStart + i;
        const bool reads = index >= 0 && index < srcLimit;
        const bool fills = cursor < dstLimit && cursor + n > 0;
        if (reads || fills || !strayKept) {
            if (!list.push({index, n, cursor}))
                return false;
            if (!reads)
                strayKept = true;
        }
        cursor += n;
        if (index >= srcLimit && cursor >= dstLimit && strayKept)
            break;
    }
    return true;
}

// out[i] = s[cols[i]]. Eight pixels are gathered into a word and stored at
// once: cheaper than eight byte stores.
void gatherBytes(const unsigned char *__restrict s, const std::uint32_t *__restrict cols,
                 unsigned char *__restrict out, i64 n) {
    i64 i = 0;
    constexpr bool little = std::endian::native == std::endian::little;
    for (; i + 8 <= n; i += 8) {
        std::uint64_t v = 0;
        for (int k = 0; k < 8; k++)
            v |= std::uint64_t{s[cols[i + k]]} << (8 * (little ? k : 7 - k));
        std::memcpy(out + i, &v, sizeof v);
    }
    for (; i < n; i++)
        out[i] = s[cols[i]];
}

// The columns of a resize between two images, arranged for drawing a row at
// a time: the kept columns wholly left of the destination, those that land
// in it, and those wholly right of it. Where every column landing in the
// destination reads inside the source, each destination column [lo, hi)
// gets the source column it shows, and a row is drawn by table lookups.
class ResizeColumns {
public:
    ResizeColumns() = default;
    ResizeColumns(const ResizeColumns &) = delete;
    ResizeColumns &operator=(const ResizeColumns &) = delete;
    ~ResizeColumns() { zelFree(source_); }

    // False when the table cannot be allocated.
    bool prepare(const RepeatList &columns, i64 srcCols, i64 dstCols) {
        begin_ = columns.begin();
        end_ = columns.end();
        srcCols_ = srcCols;
        midBegin_ = begin_;
        while (midBegin_ != end_ && midBegin_->start + midBegin_->count <= 0)
            ++midBegin_;
        midEnd_ = midBegin_;
        while (midEnd_ != end_ && midEnd_->start < dstCols) {
            if (midEnd_->index < 0 || midEnd_->index >= srcCols)
                return true;
            ++midEnd_;
        }
        if (midBegin_ != midEnd_) {
            lo_ = std::max<i64>(midBegin_->start, 0);
            hi_ = std::min(midEnd_[-1].start + midEnd_[-1].count, dstCols);
            source_ = static_cast<std::uint32_t *>(
                zelMalloc(sizeof(std::uint32_t) * static_cast<size_t>(hi_ - lo_)));
            if (source_ == nullptr)
                return false;
            for (const Repeat *col = midBegin_; col != midEnd_; ++col) {
                const i64 from = std::max<i64>(col->start, 0);
                const i64 to = std::min(col->start + col->count, dstCols);
                std::fill(source_ + (from - lo_), source_ + (to - lo_),
                          static_cast<std::uint32_t>(col->index));
            }
        }
        gathers_ = true;
        return true;
    }

    bool gathers() const { return gathers_; }

    // Draws source row s (inside the source) into destination row d, as
    // one pass of the plain walk would. Indices below identity map onto
    // themselves. Returns whether every pixel was drawn (none transparent).
    bool draw(ColorMap &map, int identity, const unsigned char *s, unsigned char *d) const {
        touch(map, s, begin_, midBegin_);
        bool whole = true;
        if (hi_ > lo_) {
            const i64 n = hi_ - lo_;
            const unsigned char *first = s + midBegin_->index;
            const unsigned char *last = s + midEnd_[-1].index + 1;
            if (identity == zelPaletteSize ||
                (identity > 0 && *std::max_element(first, last) < identity)) {
                gatherBytes(s, source_, d + lo_, n);
            } else {
                whole = map.gather(s, source_, d + lo_, n);
            }
        }
        touch(map, s, midEnd_, end_);
        return whole;
    }

    void repeat(const unsigned char *from, unsigned char *to) const {
        std::memcpy(to + lo_, from + lo_, static_cast<size_t>(hi_ - lo_));
    }

private:
    // Kept columns outside the destination still have their colours looked
    // up; those outside the source read index 0.
    void touch(ColorMap &map, const unsigned char *s, const Repeat *from,
               const Repeat *to) const {
        for (const Repeat *col = from; col != to; ++col) {
            const int c = col->index >= 0 && col->index < srcCols_ ? s[col->index] : 0;
            if (!map.transparent(c))
                map(c);
        }
    }

    const Repeat *begin_ = nullptr;
    const Repeat *midBegin_ = nullptr;
    const Repeat *midEnd_ = nullptr;
    const Repeat *end_ = nullptr;
    i64 srcCols_ = 0;
    i64 lo_ = 0;
    i64 hi_ = 0;
    std::uint32_t *source_ = nullptr;
    bool gathers_ = false;
};

} // namespace

namespace zel::detail {

// ---- Reference walk ----------------------------------------------------------

void copyResizedReference(zelImagePtr dst, zelImagePtr src, int dstX, int dstY,
                          int srcX, int srcY, int dstW, int dstH, int srcW,
                          int srcH) {
    if (srcW <= 0 || srcH <= 0 || dstW <= 0 || dstH <= 0)
        return;
    auto *colCounts = static_cast<int *>(zelMalloc(sizeof(int) * static_cast<size_t>(srcW)));
    auto *rowCounts = static_cast<int *>(zelMalloc(sizeof(int) * static_cast<size_t>(srcH)));
    if (colCounts != nullptr && rowCounts != nullptr) {
        const auto fillCounts = [](int *counts, int srcN, int dstN) {
            const double scale = static_cast<double>(dstN) / srcN;
            double acc = 0.0;
            for (int i = 0; i < srcN; i++) {
                acc = acc + scale;
                counts[i] = static_cast<int>(std::floor(acc));
                acc = acc - counts[i];
            }
        };
        fillCounts(colCounts, srcW, dstW);
        fillCounts(rowCounts, srcH, dstH);
        int map[zelPaletteSize];
        std::fill(map, map + zelPaletteSize, unmapped);
        i64 ty = dstY;
        for (int j = 0; j < srcH; j++) {
            const i64 y = i64{srcY} + j;
            for (int rep = 0; rep < rowCounts[j]; rep++, ty++) {
                i64 tx = dstX;
                for (int i = 0; i < srcW; i++) {
                    const int n = colCounts[i];
                    if (n == 0)
                        continue;
                    const int c = getAt(src, i64{srcX} + i, y);
                    if (c == src->transparent) {
                        tx += n;
                        continue;
                    }
                    if (map[c] == unmapped)
                        map[c] = dst == src ? c
                                            : colorLookup(dst, src->red[c], src->green[c],
                                                          src->blue[c]);
                    for (int k = 0; k < n; k++, tx++)
                        setAt(dst, tx, ty, map[c]);
                }
            }
        }
    }
    zelFree(colCounts);
    zelFree(rowCounts);
}

} // namespace zel::detail

extern "C" {

void zelImageCopyResized(zelImagePtr dst, zelImagePtr src, int dstX, int dstY,
                         int srcX, int srcY, int dstW, int dstH, int srcW,
                         int srcH) {
    if (dst == nullptr || src == nullptr)
        return;
    if (dst->isRGBA || src->isRGBA) {
        zel::detail::copyResizedKinds(dst, src, dstX, dstY, srcX, srcY, dstW, dstH, srcW, srcH);
        return;
    }
    // An empty source or destination rectangle draws nothing and looks no
    // colour up.
    if (srcW <= 0 || srcH <= 0 || dstW <= 0 || dstH <= 0)
        return;
    const i64 srcCols = src->height > 0 ? extent(src->width) : 0;
    const i64 srcRows = srcCols > 0 ? extent(src->height) : 0;
    const i64 dstCols = dst->height > 0 ? extent(dst->width) : 0;
    const i64 dstRows = dstCols > 0 ? extent(dst->height) : 0;
    if (srcW > maxExcessExtent + srcCols + dstCols || srcH > maxExcessExtent + srcRows + dstRows)
        return;
    RepeatList columns;
    RepeatList rows;
    if (!repeatCounts(columns, srcX, srcW, dstX, dstW, srcCols, dstCols) ||
        !repeatCounts(rows, srcY, srcH, dstY, dstH, srcRows, dstRows))
        return;
    const bool same = dst == src;
    ColorMap map(dst, src);
    ResizeColumns plan;
    if (!same && !plan.prepare(columns, srcCols, dstCols))
        return;
    const int identity =
        plan.gathers() && clippedArea(dst, dstW, dstH) >= prefillArea ? map.prefill() : 0;
    // One pass over the kept columns for source row y; destination row ty,
    // or none (-1) when only the colour lookups matter.
    const auto pass = [&](i64 y, i64 ty) {
        const unsigned char *row = y >= 0 && y < srcRows ? src->pixels[y] : nullptr;
        unsigned char *out = ty >= 0 ? dst->pixels[ty] : nullptr;
        for (const Repeat &col : columns) {
            const int c = row != nullptr && col.index >= 0 && col.index < srcCols
                              ? row[col.index]
                              : 0;
            if (map.transparent(c))
                continue;
            const int v = map(c);
            if (out == nullptr)
                continue;
            const Clip clip = clipColumns(dst, col.start, col.count);
            std::memset(out + clip.lo, v, static_cast<size_t>(clip.hi - clip.lo));
        }
    };
    for (const Repeat &r : rows) {
        // Only repetitions landing inside the destination draw; the first
        // of them looks up the same colours in the same order as any
        // repetition outside would have.
        const i64 first = std::max<i64>(r.start, 0);
        const i64 last = std::min(r.start + r.count, dstRows);
        if (first < last && plan.gathers() && r.index >= 0 && r.index < srcRows) {
            // Once the first repetition has looked every colour up, the
            // others repeat its pixels; rows with transparent holes keep
            // what lies beneath them, so they are drawn again.
            const unsigned char *row = src->pixels[r.index];
            const bool whole = plan.draw(map, identity, row, dst->pixels[first]);
            for (i64 ty = first + 1; ty < last; ty++) {
                if (whole)
                    plan.repeat(dst->pixels[first], dst->pixels[ty]);
                else
                    plan.draw(map, identity, row, dst->pixels[ty]);
            }
        } else if (first < last) {
            for (i64 ty = first; ty < last; ty++)
                pass(r.index, ty);
        } else if (!same) {
            pass(r.index, -1);
        }
    }
}

} // extern "C"
