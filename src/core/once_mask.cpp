// The per-call mask of a translucent plain colour (see once_mask.h).
#include "core/once_mask.h"

#include <algorithm>

namespace zel::detail {

namespace {

constexpr std::size_t tileWords = OnceMask::tileSide;
// Tiles cut from the first block, doubling with every further block up to
// the last size.
constexpr std::size_t firstBlockTiles = 4;
constexpr std::size_t lastBlockTiles = 64;

} // namespace

// One call at a time draws on a thread, and the pointer is compared with
// the image before use.
__thread OnceMask *openOnceMask = nullptr;

struct OnceMask::Block {
    Block *next;
};

OnceMask::~OnceMask() {
    while (blocks_ != nullptr) {
        Block *next = blocks_->next;
        zelFree(blocks_);
        blocks_ = next;
    }
    if (tiles_ != table_)
        zelFree(tiles_);
}

bool OnceMask::init() {
    tilesX_ = (static_cast<std::size_t>(im_->width) + tileSide - 1) >> tileShift;
    const std::size_t tilesY = (static_cast<std::size_t>(im_->height) + tileSide - 1) >> tileShift;
    const std::size_t n = tilesX_ * tilesY;
    if (n <= localTable) {
        tiles_ = table_;
        std::fill(tiles_, tiles_ + n, nullptr);
    } else {
        tiles_ = static_cast<std::uint64_t **>(zelCalloc(n, sizeof *tiles_));
    }
    free_ = tiles0_;
    freeTiles_ = localTiles;
    return tiles_ != nullptr;
}

std::uint64_t *OnceMask::newTile(std::size_t i) {
    if (freeTiles_ == 0) {
        const std::size_t n = blockTiles_ == 0 ? firstBlockTiles
                                               : std::min(blockTiles_ * 2, lastBlockTiles);
        // The block's link, then its tiles (8-byte aligned, as the link).
        void *raw = zelMalloc(sizeof(Block) + n * tileWords * sizeof(std::uint64_t));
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
    std::fill(t, t + tileWords, std::uint64_t{0});
    tiles_[i] = t;
    return t;
}

void OnceMask::blendBits(const Over &over, std::int64_t y, std::int64_t x0,
                         std::uint64_t bits) {
    Pixel *row = im_->rgbaPixels[y] + x0;
    while (bits != 0) {
        // The next run of set bits, in one blend of the run.
        const int start = __builtin_ctzll(bits);
        const std::uint64_t rest = ~(bits >> start);
        const int n = rest == 0 ? tileSide - start : __builtin_ctzll(rest);
        over.blendRun(row + start, static_cast<std::size_t>(n));
        if (start + n >= tileSide)
            break;
        bits &= ~std::uint64_t{0} << (start + n);
    }
}

void OnceMask::markRun(std::int64_t y, std::int64_t x0, std::int64_t x1) {
    while (x0 <= x1) {
        // The part of the run in x0's tile.
        const std::int64_t end = std::min(x1, x0 | (tileSide - 1));
        const std::int64_t base = x0 & ~std::int64_t{tileSide - 1};
        blendBits(over_, y, base, firstVisits(y, x0, end));
        x0 = end + 1;
    }
}

BlendOnce::BlendOnce(zelImagePtr im, int color, bool revisits) {
    if (!revisits || im == nullptr || !laysOverTranslucent(im, color) || onceMaskOf(im) != nullptr)
        return;
    if (im->width <= 0 || im->height <= 0 || im->rgbaPixels == nullptr)
        return;
    OnceMask &mask = storage_.emplace(im, toPixel(color));
    if (!mask.init()) {
        storage_.reset();
        return;
    }
    mask_ = &mask;
    outer_ = openOnceMask;
    openOnceMask = mask_;
}

BlendOnce::~BlendOnce() {
    if (mask_ == nullptr)
        return;
    openOnceMask = outer_;
}

} // namespace zel::detail
