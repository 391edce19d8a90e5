// A translucent plain colour laid over each pixel of one drawing call once.
// Not installed.
//
// Outlines, arcs and edged pie slices visit some pixels more than once
// (shared line ends, corners, joins of thick lines, the lines of every turn
// of an arc). Storing a colour twice leaves what storing it once does, but
// laying a translucent colour over a pixel twice darkens it, so on an RGBA
// image in zelBlendOver a call whose walk can come back to a pixel opens a
// BlendOnce for its colour: while it lasts, every pixel the call draws in
// that colour on that image is marked, laid over at its first visit and
// left alone at any later one. The pixels drawn are exactly those the walk
// visits; only the number of blends changes, and since a plain colour reads
// nothing but the pixel it changes, no order can show.
//
// The marks are bits in tiles of 64 x 64 pixels, a tile taken when its
// first pixel is marked, so a call pays for the tiles it reaches, not for
// the image. Everything belongs to the call: the mask lives from the
// BlendOnce to its end, and the thread's pointer to it is only seen by the
// drawing code on that thread, for that image. Without memory for the tile
// table the call draws as before, each visit blended; a tile that cannot be
// had blends its pixels at each visit.
#ifndef ZEL_CORE_ONCE_MASK_H
#define ZEL_CORE_ONCE_MASK_H

#include <cstddef>
#include <cstdint>
#include <optional>

#include "zel.h"
#include "core/rgba.h"

namespace zel::detail {

class OnceMask {
  public:
    static constexpr int tileShift = 6;
    static constexpr int tileSide = 1 << tileShift;

    OnceMask(zelImagePtr im, Pixel color) : im_(im), color_(color), over_(color) {}
    ~OnceMask();
    OnceMask(const OnceMask &) = delete;
    OnceMask &operator=(const OnceMask &) = delete;

    // Takes the tile table (small images keep it in the mask); false
    // without memory.
    bool init();
    zelImagePtr image() const { return im_; }
    Pixel color() const { return color_; }

    // Marks pixel (x, y), inside the image; false when it was marked
    // already, and must not be blended again.
    bool firstVisit(std::int64_t x, std::int64_t y) {
        std::uint64_t *t = tileAt(x, y);
        if (t == nullptr)
            return true;
        std::uint64_t &word = t[y & (tileSide - 1)];
        const std::uint64_t bit = std::uint64_t{1} << (x & (tileSide - 1));
        if (word & bit)
            return false;
        word |= bit;
        return true;
    }
    // Marks columns x0..x1 of row y, inside one tile and the image; returns
    // the bits (bit 0 for column x0 & ~63) of those not marked before, all
    // of them when the tile could not be had.
    std::uint64_t firstVisits(std::int64_t y, std::int64_t x0, std::int64_t x1) {
        const unsigned lo = static_cast<unsigned>(x0 & (tileSide - 1));
        const unsigned hi = static_cast<unsigned>(x1 & (tileSide - 1));
        const std::uint64_t bits = (hi == tileSide - 1 ? ~std::uint64_t{0}
                                                       : (std::uint64_t{2} << hi) - 1) &
                                   ~((std::uint64_t{1} << lo) - 1);
        std::uint64_t *t = tileAt(x0, y);
        if (t == nullptr)
            return bits;
        std::uint64_t &word = t[y & (tileSide - 1)];
        const std::uint64_t fresh = bits & ~word;
        word |= bits;
        return fresh;
    }
    // Lays the colour over pixel (x, y), inside the image, at its first
    // visit.
    void mark(std::int64_t x, std::int64_t y) {
        if (firstVisit(x, y)) {
            Pixel &p = im_->rgbaPixels[y][x];
            p = over_.blend(p);
        }
    }
    // The same for columns x0..x1 of row y, inside the image.
    void markRun(std::int64_t y, std::int64_t x0, std::int64_t x1);
    // Lays over the pixels of bits (bit 0 is column x0) of row y through over.
    void blendBits(const Over &over, std::int64_t y, std::int64_t x0, std::uint64_t bits);

  private:
    // The tile holding (x, y), taken if need be; null when it could not be
    // had (then never tried again, so that its pixels blend at each visit).
    std::uint64_t *tileAt(std::int64_t x, std::int64_t y) {
        const std::size_t i = static_cast<std::size_t>(y >> tileShift) * tilesX_ +
                              static_cast<std::size_t>(x >> tileShift);
        std::uint64_t *t = tiles_[i];
        if (t == nullptr)
            return newTile(i);
        return t == &failed_ ? nullptr : t;
    }
    std::uint64_t *newTile(std::size_t i);

    // A table of up to this many tiles (a 1024 x 1024 image), and the
    // first tiles, are kept in the mask itself, uninitialised until used.
    static constexpr std::size_t localTable = 256;
    static constexpr std::size_t localTiles = 4;

    zelImagePtr im_;
    Pixel color_;
    Over over_;
    std::size_t tilesX_ = 0;
    std::uint64_t **tiles_ = nullptr;
    // Further tiles are cut from blocks of several at a time.
    struct Block;
    Block *blocks_ = nullptr;
    std::uint64_t *free_ = nullptr;
    std::size_t freeTiles_ = 0;
    std::size_t blockTiles_ = 0;
    // What a tile that could not be had points at; never written.
    std::uint64_t failed_ = 0;
    std::uint64_t *table_[localTable];
    std::uint64_t tiles0_[localTiles * tileSide];
};

// Whether color is a plain colour laid over im's pixels that changes them
// again when laid over twice: alpha 1..254 on an RGBA image in zelBlendOver.
inline bool laysOverTranslucent(const zelImage *im, int color) {
    if (!im->isRGBA || im->blending != zelBlendOver || isSpecial(color))
        return false;
    const unsigned alpha = alphaOf(toPixel(color));
    return alpha != 0 && alpha != channelMax;
}

// The mask open on this thread, if any (a plain thread-local pointer with
// no initialisation to run, so that the pixel setter's look at it costs a
// load).
extern __thread OnceMask *openOnceMask;

// The mask open for im on this thread, or null.
inline OnceMask *onceMaskOf(const zelImage *im) {
    OnceMask *m = openOnceMask;
    return m != nullptr && m->image() == im ? m : nullptr;
}

// Lays c over (x, y) at its first visit when a mask for im and c is open;
// false when none is, and the pixel must be drawn as usual.
inline bool markOnce(const zelImage *im, int x, int y, Pixel c) {
    OnceMask *m = onceMaskOf(im);
    if (m == nullptr || m->color() != c)
        return false;
    m->mark(x, y);
    return true;
}

// Opens a mask for the call on im in color when it needs one: a walk that
// revisits pixels, an RGBA image in zelBlendOver, a plain colour of alpha
// 1..254, and no mask open for im already (an inner part of the call shares
// the outer one's).
class BlendOnce {
  public:
    BlendOnce(zelImagePtr im, int color, bool revisits = true);
    ~BlendOnce();
    BlendOnce(const BlendOnce &) = delete;
    BlendOnce &operator=(const BlendOnce &) = delete;

  private:
    OnceMask *mask_ = nullptr;
    OnceMask *outer_ = nullptr;
    std::optional<OnceMask> storage_;
};

} // namespace zel::detail

#endif // ZEL_CORE_ONCE_MASK_H
