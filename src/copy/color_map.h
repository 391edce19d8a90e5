// The colour map that every copy, merge and resize shares: each source
// index translated to a destination index on first use, with the clipping
// helpers of the row walks. Internal to the library; not installed.
#pragma once

#include <algorithm>
#include <climits>
#include <cstdint>

#include "zel.h"
#include "core/detail.h"

namespace zel::detail {

using i64 = std::int64_t;

constexpr int unmapped = -1;
// Below this many destination pixels, resolving the whole colour map up
// front costs more than it saves.
constexpr i64 prefillArea = 4096;

inline i64 extent(int size) { return size > 0 ? size : 0; }

inline bool fitsInt(i64 v) { return v >= INT_MIN && v <= INT_MAX; }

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

inline i64 clippedArea(const zelImage *dst, i64 w, i64 h) {
    return std::min<i64>(w, extent(dst->width)) * std::min<i64>(h, extent(dst->height));
}

// Pixel access of the reference walks, for coordinates of any size.
inline int getAt(zelImagePtr im, i64 x, i64 y) {
    return fitsInt(x) && fitsInt(y)
               ? zelImageGetPixel(im, static_cast<int>(x), static_cast<int>(y))
               : 0;
}

inline void setAt(zelImagePtr im, i64 x, i64 y, int color) {
    if (fitsInt(x) && fitsInt(y))
        zelImageSetPixel(im, static_cast<int>(x), static_cast<int>(y), color);
}

} // namespace zel::detail
