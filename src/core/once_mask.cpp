// The per-call mask of a translucent plain colour (see once_mask.h).
#include "core/once_mask.h"

#include <algorithm>
#include <new>

namespace zel::detail {

namespace {

// The mask open on this thread: one call at a time draws on a thread, and
// the pointer is compared with the image before use.
thread_local OnceMask *openMask = nullptr;

constexpr std::size_t tileWords = OnceMask::tileSide;
// Tiles cut from the first block, doubling with every further block up to
// the last size.
constexpr std::size_t firstBlockTiles = 4;
constexpr std::size_t lastBlockTiles = 64;

} // namespace

struct OnceMask::Block {
    Block *next;
};

OnceMask::~OnceMask() {
    while (blocks_ != nullptr) {
        Block *next = blocks_->next;
        zelFree(blocks_);
        blocks_ = next;
    }
    zelFree(tiles_);
}

bool OnceMask::init() {
    tilesX_ = (static_cast<std::size_t>(im_->width) + tileSide - 1) >> tileShift;
    tilesY_ = (static_cast<std::size_t>(im_->height) + tileSide - 1) >> tileShift;
    tiles_ = static_cast<std::uint64_t **>(zelCalloc(tilesX_ * tilesY_, sizeof *tiles_));
    return tiles_ != nullptr;
}

std::uint64_t *OnceMask::newTile(std::size_t i) {
    if (freeTiles_ == 0) {
        const std::size_t n = blockTiles_ == 0 ? firstBlockTiles
                                               : std::min(blockTiles_ * 2, lastBlockTiles);
        // The block's link, then its tiles (8-byte aligned, as the link).
        void *raw = zelCalloc(1, sizeof(Block) + n * tileWords * sizeof(std::uint64_t));
        if (raw == nullptr) {
            tiles_[i] = &failed_;
            return nullptr;
        }
        auto *block = static_cast<Block *>(raw);
        block->next = blocks_;
        blocks_ = block;
        blockTiles_ = n;
        free_ = reinterpret_cast<std::uint64_t *>(block + 1);
        freeTiles_ = n;
    }
    std::uint64_t *t = free_;
    free_ += tileWords;
    freeTiles_--;
    tiles_[i] = t;
    return t;
}

void OnceMask::blendNow(std::int64_t y, std::int64_t x, std::int64_t n) {
    Over(color_).blendRun(im_->rgbaPixels[y] + x, static_cast<std::size_t>(n));
}

void OnceMask::markRun(std::int64_t y, std::int64_t x0, std::int64_t x1) {
    const unsigned row = static_cast<unsigned>(y & (tileSide - 1));
    while (x0 <= x1) {
        // The part of the run in x0's tile: bits lo..hi of its row.
        const std::int64_t tileEnd = (x0 | (tileSide - 1));
        const std::int64_t end = std::min(x1, tileEnd);
        const unsigned lo = static_cast<unsigned>(x0 & (tileSide - 1));
        const unsigned hi = static_cast<unsigned>(end & (tileSide - 1));
        std::uint64_t *t = tileAt(x0, y);
        if (t == nullptr) {
            blendNow(y, x0, end - x0 + 1);
        } else {
            const std::uint64_t upTo = hi == tileSide - 1 ? ~std::uint64_t{0}
                                                          : (std::uint64_t{2} << hi) - 1;
            t[row] |= upTo & ~((std::uint64_t{1} << lo) - 1);
        }
        x0 = end + 1;
    }
}

void OnceMask::blendMarked() {
    const Over over(color_);
    for (std::size_t ty = 0; ty < tilesY_; ty++) {
        for (std::size_t tx = 0; tx < tilesX_; tx++) {
            std::uint64_t *t = tiles_[ty * tilesX_ + tx];
            if (t == nullptr || t == &failed_)
                continue;
            for (std::size_t r = 0; r < tileWords; r++) {
                std::uint64_t bits = t[r];
                if (bits == 0)
                    continue;
                t[r] = 0;
                Pixel *row = im_->rgbaPixels[(ty << tileShift) + r] + (tx << tileShift);
                // Each run of set bits in one blend of the run.
                while (bits != 0) {
                    const int start = __builtin_ctzll(bits);
                    const std::uint64_t rest = ~(bits >> start);
                    const int n = rest == 0 ? tileSide - start : __builtin_ctzll(rest);
                    over.blendRun(row + start, static_cast<std::size_t>(n));
                    if (start + n >= tileSide)
                        break;
                    bits &= ~std::uint64_t{0} << (start + n);
                }
            }
        }
    }
}

OnceMask *onceMaskOf(const zelImage *im) {
    OnceMask *m = openMask;
    return m != nullptr && m->image() == im ? m : nullptr;
}

bool markOnce(const zelImage *im, int x, int y, Pixel c) {
    OnceMask *m = onceMaskOf(im);
    if (m == nullptr || m->color() != c)
        return false;
    m->mark(x, y);
    return true;
}

BlendOnce::BlendOnce(zelImagePtr im, int color, bool revisits) {
    const bool special = color <= zelColorStyled && color >= zelColorAntiAliased &&
                         color != zelColorTransparent;
    if (!revisits || im == nullptr || !im->isRGBA || im->blending != zelBlendOver || special)
        return;
    const Pixel c = toPixel(color);
    const unsigned alpha = alphaOf(c);
    if (alpha == 0 || alpha == channelMax || onceMaskOf(im) != nullptr)
        return;
    if (im->width <= 0 || im->height <= 0 || im->rgbaPixels == nullptr)
        return;
    auto *mask = new (std::nothrow) OnceMask(im, c);
    if (mask == nullptr)
        return;
    if (!mask->init()) {
        delete mask;
        return;
    }
    mask_ = mask;
    outer_ = openMask;
    openMask = mask;
}

BlendOnce::~BlendOnce() {
    if (mask_ == nullptr)
        return;
    openMask = outer_;
    mask_->blendMarked();
    delete mask_;
}

} // namespace zel::detail
