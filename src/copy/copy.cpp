// Copying and merging rectangles between images (or within one).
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
#include <cstdint>
#include <cstring>

#include "zel.h"
#include "copy/color_map.h"
#include "copy/copy_kinds.h"
#include "core/detail.h"

namespace {

using namespace zel::detail;

constexpr long double percent = 100.0L;
// Luminance weights of the grey merge; double constants, as the products
// are formed from them.
constexpr double greyRed = 0.299;
constexpr double greyGreen = 0.587;
constexpr double greyBlue = 0.114;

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

} // namespace

namespace zel::detail {

// ---- Reference walk ----------------------------------------------------------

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

} // namespace zel::detail

extern "C" {

void zelImageCopy(zelImagePtr dst, zelImagePtr src, int dstX, int dstY, int srcX,
                  int srcY, int w, int h) {
    if (dst == nullptr || src == nullptr)
        return;
    if (dst->isRGBA || src->isRGBA) {
        zel::detail::copyKinds(zel::detail::CopyKind::copy, dst, src, dstX, dstY, srcX, srcY, w, h,
                               100);
        return;
    }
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
    if (dst == nullptr || src == nullptr)
        return;
    if (dst->isRGBA || src->isRGBA) {
        zel::detail::copyKinds(zel::detail::CopyKind::merge, dst, src, dstX, dstY, srcX, srcY, w, h,
                               pct);
        return;
    }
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
    if (dst == nullptr || src == nullptr)
        return;
    if (dst->isRGBA || src->isRGBA) {
        zel::detail::copyKinds(zel::detail::CopyKind::mergeGray, dst, src, dstX, dstY, srcX, srcY, w, h,
                               pct);
        return;
    }
    MergeOp op(dst, src, zel::detail::CopyKind::mergeGray, pct, clippedArea(dst, w, h));
    walkRegion(op, dst, src, dstX, dstY, srcX, srcY, w, h);
}

} // extern "C"
