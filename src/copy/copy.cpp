// Copying, merging and resizing rectangles between images (or within one),
// and comparing two images.
//
// Every copy is defined as a walk over the source rectangle in reading
// order, one pixel at a time. The public functions reproduce that walk
// exactly but skip the parts of it that can have no effect: pixels that
// neither read the source nor land in the destination are all alike (index
// 0 going nowhere), so only as many of them are visited as can still change
// the palette, and the cost follows the images, not the requested rectangle.
// The literal walks are kept below as the reference the tests hold the fast
// versions to.
#include <algorithm>
#include <bit>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "zel.h"
#include "core/detail.h"

namespace {

using i64 = std::int64_t;
using zel::detail::colorLookup;

constexpr int unmapped = -1;
constexpr long double percent = 100.0L;
// Luminance weights of the grey merge; double constants, as the products
// are formed from them.
constexpr double greyRed = 0.299;
constexpr double greyGreen = 0.587;
constexpr double greyBlue = 0.114;
// Below this many destination pixels, resolving the whole colour map up
// front costs more than it saves.
constexpr i64 prefillArea = 4096;
// The repeat counts of a resize are carried from one source column (row) to
// the next, so they cost time in proportion to the source rectangle, also
// where it lies far outside both images. Rectangles more than this many
// columns (rows) larger than both images together are refused, as if their
// counts could not be stored: following them would take seconds.
constexpr i64 maxExcessExtent = i64{1} << 24;

inline i64 extent(int size) { return size > 0 ? size : 0; }

inline bool fitsInt(i64 v) { return v >= INT_MIN && v <= INT_MAX; }

// ---- Merge arithmetic ----------------------------------------------------

// The merges weigh, multiply and add in extended precision and truncate
// only the final sum; plain double would land one lower in some cases.
struct Weights {
    long double source;
    long double dest;
};

inline Weights weightsOf(int pct) {
    return {static_cast<long double>(pct) / percent,
            (percent - static_cast<long double>(pct)) / percent};
}

// pct is not clamped, so a sum can leave the int range: it saturates.
inline int truncated(long double v) {
    if (!(v > static_cast<long double>(INT_MIN) - 1.0L))
        return INT_MIN;
    if (!(v < static_cast<long double>(INT_MAX) + 1.0L))
        return INT_MAX;
    return static_cast<int>(v);
}

inline int blend(const Weights &w, int s, long double d) {
    return truncated(w.source * s + w.dest * d);
}

inline float greyOf(const zelImage *im, int d) {
    const long double grey =
        static_cast<long double>(greyRed) * im->red[d] +
        static_cast<long double>(greyGreen) * im->green[d] +
        static_cast<long double>(greyBlue) * im->blue[d];
    return static_cast<float>(grey);
}

// Destination colour of a merged pixel: source index c over destination
// index d.
int mergedColor(zelImagePtr dst, const zelImage *src, zel::detail::CopyKind kind,
                const Weights &w, int c, int d) {
    if (kind == zel::detail::CopyKind::mergeGray) {
        const long double grey = greyOf(dst, d);
        return colorLookup(dst, blend(w, src->red[c], grey),
                           blend(w, src->green[c], grey),
                           blend(w, src->blue[c], grey));
    }
    return colorLookup(dst, blend(w, src->red[c], dst->red[d]),
                       blend(w, src->green[c], dst->green[d]),
                       blend(w, src->blue[c], dst->blue[d]));
}

// ---- Colour map of one copy ---------------------------------------------

// zelImageColorExact for many colours at once: the first slot in use of
// each colour, found through a small hash table instead of a palette scan.
class ExactIndex {
public:
    explicit ExactIndex(const zelImage *im) : im_(im) {
        std::fill(table_, table_ + tableSize, std::int16_t{unmapped});
        const int count = std::clamp(im->colorCount, 0, zelPaletteSize);
        for (int i = 0; i < count; i++) {
            if (im->slotFree[i])
                continue;
            std::int16_t &entry = table_[position(im->red[i], im->green[i], im->blue[i])];
            if (entry == unmapped)
                entry = static_cast<std::int16_t>(i);
        }
    }

    int find(int r, int g, int b) const { return table_[position(r, g, b)]; }

private:
    // Twice the palette, so a probe sequence always ends at an empty entry.
    static constexpr unsigned tableSize = 2 * zelPaletteSize;

    // Where colour (r, g, b) is, or would go.
    unsigned position(int r, int g, int b) const {
        unsigned h = (static_cast<unsigned>(r) * 0x9E3779B1u) ^
                     (static_cast<unsigned>(g) * 0x85EBCA77u) ^
                     (static_cast<unsigned>(b) * 0xC2B2AE3Du);
        for (h ^= h >> 15;; h++) {
            const int entry = table_[h % tableSize];
            if (entry == unmapped || (im_->red[entry] == r && im_->green[entry] == g &&
                                      im_->blue[entry] == b))
                return h % tableSize;
        }
    }

    const zelImage *im_;
    std::int16_t table_[tableSize];
};

class ColorMap {
public:
    ColorMap(zelImagePtr dst, const zelImage *src)
        : dst_(dst), src_(src), same_(dst == src), transparent_(src->transparent),
          hasTransparent_(transparent_ >= 0 && transparent_ < zelPaletteSize),
          unresolved_(zelPaletteSize - (hasTransparent_ ? 1 : 0)) {
        std::fill(map_, map_ + zelPaletteSize, unmapped);
        std::fill(bytes_, bytes_ + zelPaletteSize, 0);
    }

    bool transparent(int c) const { return c == transparent_; }
    int transparentIndex() const { return transparent_; }

    // Destination index for source index c (not transparent), looked up on
    // first use.
    int operator()(int c) {
        if (map_[c] == unmapped)
            set(c, same_ ? c : colorLookup(dst_, src_->red[c], src_->green[c], src_->blue[c]));
        return map_[c];
    }

    // Whether every index but the transparent one is mapped: from then on
    // translating looks nothing up and needs no checks.
    bool complete() const { return unresolved_ == 0; }

    // Exact matches can be taken early: the lookup tries them first and no
    // later allocation can change them. Returns the length of the leading
    // run of indices that map onto themselves (and are not transparent).
    int prefill() {
        const ExactIndex exact(dst_);
        for (int c = 0; c < zelPaletteSize; c++) {
            if (map_[c] == unmapped && !transparent(c))
                set(c, exact.find(src_->red[c], src_->green[c], src_->blue[c]));
        }
        return identityRun(false);
    }

    // The length of the leading run of indices that map onto themselves,
    // the transparent index counting as one of them when allowed.
    int identityRun(bool withTransparent) const {
        int k = 0;
        while (k < zelPaletteSize &&
               (transparent(k) ? withTransparent : map_[k] == k))
            k++;
        return k;
    }

    // Translates n source bytes into d, skipping transparent ones.
    void translate(const unsigned char *s, unsigned char *d, i64 n) {
        if (complete()) {
            translateComplete(s, d, n);
            return;
        }
        for (i64 i = 0; i < n; i++) {
            const int c = s[i];
            if (transparent(c))
                continue;
            int v = map_[c];
            if (v == unmapped)
                v = (*this)(c);
            d[i] = static_cast<unsigned char>(v);
        }
    }

    // Writes the colours of source row s at columns cols[0..n) into d,
    // skipping transparent ones. Returns whether none was skipped.
    bool gather(const unsigned char *s, const std::uint32_t *cols, unsigned char *d, i64 n) {
        if (complete())
            return gatherComplete(s, cols, d, n);
        bool whole = true;
        for (i64 i = 0; i < n; i++) {
            const int c = s[cols[i]];
            int v = map_[c];
            // The transparent index is never mapped, so one test covers both.
            if (v == unmapped) {
                if (transparent(c)) {
                    whole = false;
                    continue;
                }
                v = (*this)(c);
            }
            d[i] = static_cast<unsigned char>(v);
        }
        return whole;
    }

    // The same two once the map is complete, branch-free.
    void translateComplete(const unsigned char *__restrict s, unsigned char *__restrict d,
                           i64 n) const {
        if (hasTransparent_) {
            const auto t = static_cast<unsigned char>(transparent_);
            for (i64 i = 0; i < n; i++)
                d[i] = s[i] == t ? d[i] : bytes_[s[i]];
        } else {
            for (i64 i = 0; i < n; i++)
                d[i] = bytes_[s[i]];
        }
    }

    bool gatherComplete(const unsigned char *__restrict s, const std::uint32_t *__restrict cols,
                        unsigned char *__restrict d, i64 n) const {
        if (!hasTransparent_) {
            for (i64 i = 0; i < n; i++)
                d[i] = bytes_[s[cols[i]]];
            return true;
        }
        const auto t = static_cast<unsigned char>(transparent_);
        bool holes = false;
        for (i64 i = 0; i < n; i++) {
            const unsigned char c = s[cols[i]];
            holes |= c == t;
            d[i] = c == t ? d[i] : bytes_[c];
        }
        return !holes;
    }

    // Looks up n source bytes for their side effect on the palette only.
    void touch(const unsigned char *s, i64 n) {
        for (i64 i = 0; i < n; i++) {
            if (!transparent(s[i]))
                (*this)(s[i]);
        }
    }

private:
    void set(int c, int v) {
        map_[c] = v;
        if (v != unmapped) {
            bytes_[c] = static_cast<unsigned char>(v);
            unresolved_--;
        }
    }

    zelImagePtr dst_;
    const zelImage *src_;
    bool same_;
    int transparent_;
    bool hasTransparent_;
    int unresolved_;
    int map_[zelPaletteSize];
    unsigned char bytes_[zelPaletteSize]; // map_ as bytes, where mapped
};

// The part [lo, hi) of destination columns [tx, tx + n) inside the image.
struct Clip {
    i64 lo;
    i64 hi;
};

inline Clip clipColumns(const zelImage *im, i64 tx, i64 n) {
    const i64 lo = std::max<i64>(tx, 0);
    const i64 hi = std::min<i64>(tx + n, im->width);
    return {lo, std::max(lo, hi)};
}

inline bool rowInside(const zelImage *im, i64 ty) {
    return ty >= 0 && ty < im->height && im->width > 0;
}

// ---- Region walk of the copy and the merges -------------------------------
//
// The walk hands its operation three kinds of pieces, in reading order:
//   zeros(n, tx, ty)      n pixels read outside the source (index 0),
//   row(s, n, tx, ty, y)  n pixels of source row y from s on (live memory:
//                         when copying within one image earlier writes show),
//   outside(count)        count pixels read outside the source (index 0)
//                         and destined outside the destination. They are
//                         all alike: once one of them leaves the palette as
//                         it found it, the rest cannot change anything.

template <class Op>
void walkRegion(Op &op, const zelImage *dst, const zelImage *src, i64 dstX,
                i64 dstY, i64 srcX, i64 srcY, i64 w, i64 h) {
    if (w <= 0 || h <= 0)
        return;
    const i64 dx = dstX - srcX;
    const i64 dy = dstY - srcY;
    const i64 endX = srcX + w;
    const i64 endY = srcY + h;
    const i64 srcW = extent(src->width);
    const i64 srcRows = srcW > 0 ? extent(src->height) : 0;
    const i64 dstRows = dst->width > 0 ? extent(dst->height) : 0;
    for (i64 y = srcY; y < endY;) {
        const i64 ty = y + dy;
        const bool readsSource = y >= 0 && y < srcRows;
        const bool writesDest = ty >= 0 && ty < dstRows;
        if (!readsSource && !writesDest) {
            i64 next = endY;
            if (y < 0 && srcRows > 0)
                next = std::min<i64>(next, 0);
            if (ty < 0 && dstRows > 0)
                next = std::min(next, -dy);
            op.outside((next - y) * w);
            y = next;
            continue;
        }
        if (!readsSource) {
            op.zeros(w, dstX, ty);
        } else {
            const unsigned char *row = src->pixels[y];
            const i64 leftEnd = std::min<i64>(endX, 0);
            if (leftEnd > srcX)
                op.zeros(leftEnd - srcX, dstX, ty);
            const i64 b0 = std::max<i64>(srcX, 0);
            const i64 b1 = std::min(endX, srcW);
            if (b1 > b0)
                op.row(row + b0, b1 - b0, b0 + dx, ty, y);
            const i64 c0 = std::max(srcX, srcW);
            if (endX > c0)
                op.zeros(endX - c0, c0 + dx, ty);
        }
        y++;
    }
}

// zelImageCopy between two images.
class CopyOp {
public:
    CopyOp(zelImagePtr dst, const zelImage *src, i64 area) : dst_(dst), map_(dst, src) {
        if (area >= prefillArea) {
            identity_ = map_.prefill();
            masked_ = map_.identityRun(true);
        }
    }

    void outside(i64 count) {
        if (count > 0 && !map_.transparent(0))
            map_(0);
    }

    void zeros(i64 n, i64 tx, i64 ty) {
        if (map_.transparent(0))
            return;
        const int v = map_(0);
        if (!rowInside(dst_, ty))
            return;
        const Clip clip = clipColumns(dst_, tx, n);
        std::memset(dst_->pixels[ty] + clip.lo, v, static_cast<size_t>(clip.hi - clip.lo));
    }

    void row(const unsigned char *s, i64 n, i64 tx, i64 ty, i64) {
        i64 iLo = n;
        i64 iHi = n;
        if (rowInside(dst_, ty)) {
            const Clip clip = clipColumns(dst_, tx, n);
            iLo = std::clamp<i64>(clip.lo - tx, 0, n);
            iHi = std::clamp<i64>(clip.hi - tx, iLo, n);
        }
        // Pixels going nowhere still have their colours looked up, in order.
        map_.touch(s, iLo);
        if (iHi > iLo) {
            unsigned char *d = dst_->pixels[ty] + tx + iLo;
            const unsigned char *from = s + iLo;
            const i64 len = iHi - iLo;
            // Same palette: a span whose indices all map onto themselves is a
            // plain byte copy, or one that keeps what lies under transparent
            // pixels. A full identity needs no scan of the span.
            const int top = identity_ == zelPaletteSize || masked_ == 0
                                ? 0
                                : *std::max_element(from, from + len);
            if (identity_ == zelPaletteSize || top < identity_)
                std::memcpy(d, from, static_cast<size_t>(len));
            else if (top < masked_)
                copyOpaque(from, d, len, map_.transparentIndex());
            else
                map_.translate(from, d, len);
        }
        map_.touch(s + iHi, n - iHi);
    }

private:
    // Branch-free, so that the compiler can copy whole vectors of pixels.
    static void copyOpaque(const unsigned char *__restrict s, unsigned char *__restrict d,
                           i64 n, int transparent) {
        const auto t = static_cast<unsigned char>(transparent);
        for (i64 i = 0; i < n; i++)
            d[i] = s[i] == t ? d[i] : s[i];
    }

    zelImagePtr dst_;
    ColorMap map_;
    int identity_ = 0;
    int masked_ = 0;
};

// zelImageCopy (and zelImageCopyMerge) within one image: indices stay.
class SameImageOp {
public:
    explicit SameImageOp(zelImagePtr im) : im_(im), transparent_(im->transparent) {}

    void outside(i64) {}

    void zeros(i64 n, i64 tx, i64 ty) {
        if (transparent_ == 0 || !rowInside(im_, ty))
            return;
        const Clip clip = clipColumns(im_, tx, n);
        std::memset(im_->pixels[ty] + clip.lo, 0, static_cast<size_t>(clip.hi - clip.lo));
    }

    void row(const unsigned char *s, i64 n, i64 tx, i64 ty, i64 y) {
        if (!rowInside(im_, ty))
            return;
        const Clip clip = clipColumns(im_, tx, n);
        if (clip.hi <= clip.lo)
            return;
        unsigned char *d = im_->pixels[ty] + clip.lo;
        const unsigned char *from = s + (clip.lo - tx);
        const i64 len = clip.hi - clip.lo;
        const bool hasTransparent = transparent_ >= 0 && transparent_ < zelPaletteSize;
        // Within one row and moving right onto itself, the walk reads pixels
        // it has just written (the run repeats); elsewhere it is a plain move.
        if (!hasTransparent && (ty != y || d <= from || d >= from + len)) {
            std::memmove(d, from, static_cast<size_t>(len));
            return;
        }
        if (!hasTransparent) {
            for (i64 i = 0; i < len; i++)
                d[i] = from[i];
            return;
        }
        // Branch-free, and element by element the same as skipping the
        // transparent pixels, also where the spans overlap.
        const auto t = static_cast<unsigned char>(transparent_);
        for (i64 i = 0; i < len; i++)
            d[i] = from[i] == t ? d[i] : from[i];
    }

private:
    zelImagePtr im_;
    int transparent_;
};

// Both merges; every pixel computes and looks up its own colour.
class MergeOp {
public:
    MergeOp(zelImagePtr dst, const zelImage *src, zel::detail::CopyKind kind, int pct,
            i64 area)
        : dst_(dst), src_(src), kind_(kind), weights_(weightsOf(pct)) {
        // Without the memory the merge is merely slower.
        if (area >= prefillArea)
            cache_ = static_cast<std::int16_t *>(zelMalloc(sizeof(std::int16_t) * pairCount));
        if (cache_ != nullptr)
            std::fill(cache_, cache_ + pairCount, std::int16_t{unmapped});
    }
    MergeOp(const MergeOp &) = delete;
    MergeOp &operator=(const MergeOp &) = delete;
    ~MergeOp() { zelFree(cache_); }

    void outside(i64 count) { pixelsOutside(0, count); }

    void zeros(i64 n, i64 tx, i64 ty) {
        if (src_->transparent == 0)
            return;
        if (!rowInside(dst_, ty)) {
            pixelsOutside(0, n);
            return;
        }
        const Clip clip = clipColumns(dst_, tx, n);
        pixelsOutside(0, std::min(clip.lo, tx + n) - tx);
        unsigned char *d = dst_->pixels[ty];
        for (i64 x = clip.lo; x < clip.hi; x++)
            d[x] = color(0, d[x]);
        pixelsOutside(0, tx + n - std::max(clip.hi, tx));
    }

    void row(const unsigned char *s, i64 n, i64 tx, i64 ty, i64) {
        const bool inside = rowInside(dst_, ty);
        unsigned char *d = inside ? dst_->pixels[ty] : nullptr;
        for (i64 i = 0; i < n; i++) {
            const int c = s[i];
            if (c == src_->transparent)
                continue;
            const i64 x = tx + i;
            if (inside && x >= 0 && x < dst_->width)
                d[x] = color(c, d[x]);
            else
                color(c, 0);
        }
    }

private:
    static bool inUse(const zelImage *im, int slot) {
        return slot < im->colorCount && im->slotFree[slot] == 0;
    }

    unsigned char color(int c, int d) {
        // A merged colour depends only on the components of its two slots,
        // which never change while the slots are in use, and looking a
        // colour up again gives the index it gave before. So each pair of
        // slots in use needs one lookup.
        if (cache_ != nullptr && inUse(dst_, d) && (src_ != dst_ || inUse(src_, c))) {
            std::int16_t &entry = cache_[c * zelPaletteSize + d];
            if (entry == unmapped)
                entry = static_cast<std::int16_t>(
                    mergedColor(dst_, src_, kind_, weights_, c, d));
            return static_cast<unsigned char>(entry);
        }
        return static_cast<unsigned char>(mergedColor(dst_, src_, kind_, weights_, c, d));
    }

    // Pixels destined outside the destination still have their colours
    // looked up, against index 0 (what reading there yields). Their colour
    // depends on slot 0 of the destination, which the lookups themselves
    // may fill: once a lookup leaves slot 0 as it was, the rest repeat it.
    void pixelsOutside(int c, i64 count) {
        if (c == src_->transparent)
            return;
        for (i64 i = 0; i < count; i++) {
            const int r = dst_->red[0], g = dst_->green[0], b = dst_->blue[0];
            color(c, 0);
            if (dst_->red[0] == r && dst_->green[0] == g && dst_->blue[0] == b)
                return;
        }
    }

    zelImagePtr dst_;
    const zelImage *src_;
    zel::detail::CopyKind kind_;
    Weights weights_;
    static constexpr int pairCount = zelPaletteSize * zelPaletteSize;
    std::int16_t *cache_ = nullptr;
};

i64 clippedArea(const zelImage *dst, i64 w, i64 h) {
    return std::min<i64>(w, extent(dst->width)) * std::min<i64>(h, extent(dst->height));
}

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

// ---- Reference walks ---------------------------------------------------------

namespace {

int getAt(zelImagePtr im, i64 x, i64 y) {
    return fitsInt(x) && fitsInt(y)
               ? zelImageGetPixel(im, static_cast<int>(x), static_cast<int>(y))
               : 0;
}

void setAt(zelImagePtr im, i64 x, i64 y, int color) {
    if (fitsInt(x) && fitsInt(y))
        zelImageSetPixel(im, static_cast<int>(x), static_cast<int>(y), color);
}

} // namespace

void copyReference(CopyKind kind, zelImagePtr dst, zelImagePtr src, int dstX,
                   int dstY, int srcX, int srcY, int w, int h, int pct) {
    int map[zelPaletteSize];
    std::fill(map, map + zelPaletteSize, unmapped);
    const Weights weights = weightsOf(pct);
    i64 ty = dstY;
    for (i64 y = srcY; y < i64{srcY} + h; y++, ty++) {
        i64 tx = dstX;
        for (i64 x = srcX; x < i64{srcX} + w; x++, tx++) {
            const int c = getAt(src, x, y);
            if (c == src->transparent)
                continue;
            int v;
            if (kind == CopyKind::copy) {
                if (map[c] == unmapped)
                    map[c] = dst == src ? c
                                        : colorLookup(dst, src->red[c], src->green[c],
                                                      src->blue[c]);
                v = map[c];
            } else if (kind == CopyKind::merge && dst == src) {
                v = c;
            } else {
                v = mergedColor(dst, src, kind, weights, c, getAt(dst, tx, ty));
            }
            setAt(dst, tx, ty, v);
        }
    }
}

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

void zelImageCopy(zelImagePtr dst, zelImagePtr src, int dstX, int dstY, int srcX,
                  int srcY, int w, int h) {
    if (dst == src) {
        SameImageOp op(dst);
        walkRegion(op, dst, src, dstX, dstY, srcX, srcY, w, h);
        return;
    }
    CopyOp op(dst, src, clippedArea(dst, w, h));
    walkRegion(op, dst, src, dstX, dstY, srcX, srcY, w, h);
}

void zelImageCopyMerge(zelImagePtr dst, zelImagePtr src, int dstX, int dstY,
                       int srcX, int srcY, int w, int h, int pct) {
    // Within one image the merge copies and does not blend.
    if (dst == src) {
        SameImageOp op(dst);
        walkRegion(op, dst, src, dstX, dstY, srcX, srcY, w, h);
        return;
    }
    MergeOp op(dst, src, zel::detail::CopyKind::merge, pct, clippedArea(dst, w, h));
    walkRegion(op, dst, src, dstX, dstY, srcX, srcY, w, h);
}

void zelImageCopyMergeGray(zelImagePtr dst, zelImagePtr src, int dstX, int dstY,
                           int srcX, int srcY, int w, int h, int pct) {
    MergeOp op(dst, src, zel::detail::CopyKind::mergeGray, pct, clippedArea(dst, w, h));
    walkRegion(op, dst, src, dstX, dstY, srcX, srcY, w, h);
}

void zelImageCopyResized(zelImagePtr dst, zelImagePtr src, int dstX, int dstY,
                         int srcX, int srcY, int dstW, int dstH, int srcW,
                         int srcH) {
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

int zelImageCompare(zelImagePtr im1, zelImagePtr im2) {
    int result = 0;
    if (im1->interlace != im2->interlace)
        result |= zelDiffInterlace;
    if (im1->transparent != im2->transparent)
        result |= zelDiffTransparent;
    int w = im1->width;
    int h = im1->height;
    if (im1->width != im2->width) {
        result |= zelDiffWidth | zelDiffImage;
        w = std::min(im1->width, im2->width);
    }
    if (im1->height != im2->height) {
        result |= zelDiffHeight | zelDiffImage;
        h = std::min(im1->height, im2->height);
    }
    if (im1->colorCount != im2->colorCount)
        result |= zelDiffColorCount;
    for (int y = 0; y < h; y++) {
        const unsigned char *row1 = im1->pixels[y];
        const unsigned char *row2 = im2->pixels[y];
        for (int x = 0; x < w; x++) {
            const int p1 = row1[x];
            const int p2 = row2[x];
            if (im1->red[p1] != im2->red[p2] || im1->green[p1] != im2->green[p2] ||
                im1->blue[p1] != im2->blue[p2])
                return result | zelDiffPixels | zelDiffImage;
        }
    }
    return result;
}

} // extern "C"
