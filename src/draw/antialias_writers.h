// The writers of the anti-aliased fills' coverage, one per image kind:
// each takes the rows' covered pixels from the geometry of antialias.cpp,
// one pixel or a run covered alike at a time. Only antialias.cpp includes
// it. Not installed.
#ifndef ZEL_DRAW_ANTIALIAS_WRITERS_H
#define ZEL_DRAW_ANTIALIAS_WRITERS_H

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "zel.h"
#include "core/detail.h"
#include "core/palette_blend.h"
#include "core/rgba.h"
#include "draw/span.h"

namespace zel::detail {

// The covered area of a pixel from the winding area a row's running sum
// holds there.
// Even-odd: the winding area a, above 1, folded into 0..1 (not often
// needed: kept out of the loops).
[[gnu::noinline]] inline float foldedCover(float a) {
    a -= 2.0f * static_cast<float>(static_cast<int>(a * 0.5f));
    return a > 1 ? 2 - a : a;
}

inline float coverOf(float v, bool evenOdd) {
    const float a = std::fabs(v);
    if (a <= 1) [[likely]]
        return a;
    return evenOdd ? foldedCover(a) : 1.0f;
}

// The palette's writer of coverage: each pixel takes the blend of the
// colour over what it holds, in kShapeBlendLevels steps, resolved in the
// palette through the image's table; a pixel covered whole takes the colour
// itself, and one covered less than half a step stays.
class PaletteCoverage {
public:
    PaletteCoverage(zelImagePtr im, int color, BlendTable<kShapeBlendLevels> *table)
        : im_(im), color_(color), blender_(im, color, table) {}

    void row(i64 y) { pixels_ = im_->pixels[y]; }
    void prefetch(i64 y, int x) const { __builtin_prefetch(im_->pixels[y] + x, 1); }
    void pixel(int x, float cover) {
        const int step = stepOf(cover);
        if (step > 0)
            pixels_[x] = static_cast<unsigned char>(blender_.blend(pixels_[x], step));
    }
    // Pixels x0..x1 of the row, covered alike.
    void run(int x0, int x1, float cover) {
        const int step = stepOf(cover);
        if (step >= kShapeBlendLevels) {
            fillRun(pixels_, x0, x1, static_cast<unsigned char>(color_));
        } else if (step > 0) {
            for (int i = x0; i <= x1; i++)
                pixels_[i] = static_cast<unsigned char>(blender_.blend(pixels_[i], step));
        }
    }

private:
    static int stepOf(float cover) {
        return std::min(static_cast<int>(cover * kShapeBlendLevels + 0.5f), kShapeBlendLevels);
    }

    zelImagePtr im_;
    int color_;
    PaletteBlender<kShapeBlendLevels, BlendMix::nearest, true> blender_;
    unsigned char *pixels_ = nullptr;
};

// The RGBA writer of coverage: each pixel takes the colour with its alpha
// scaled by the exact coverage (rounded to the nearest of 0..255), laid
// over the pixel or, with zelBlendReplace, stored; a pixel whose scaled
// alpha rounds to 0 stays. The reference blends every pixel by the plain
// formula; the fast writer fills runs of an opaque colour covered whole,
// blends over an opaque pixel in one pair of multiplies and the colour at
// its own alpha through one prepared blend.
template <bool Reference>
class RgbaCoverage {
public:
    explicit RgbaCoverage(zelImagePtr im, Pixel color)
        : im_(im), color_(color), alpha_(alphaOf(color)), lanes_(lanes(color)), whole_(color),
          replace_(im->blending == zelBlendReplace) {}

    void row(i64 y) { pixels_ = rgbaRow(im_, static_cast<int>(y)); }
    void prefetch(i64 y, int x) const {
        __builtin_prefetch(rgbaRow(im_, static_cast<int>(y)) + x, 1);
    }
    void pixel(int x, float cover) {
        const unsigned as = scaled(cover);
        Pixel &p = pixels_[x];
        // Laid over an opaque pixel, any alpha (0 included, which gives the
        // pixel back) is the one rounded division of each component.
        if (!Reference && !replace_ && (p >> 24) == 0) {
            p = overOpaque(p, as);
            return;
        }
        if (as != 0)
            put(p, as);
    }
    void run(int x0, int x1, float cover) {
        const unsigned as = scaled(cover);
        if (as == 0)
            return;
        if (!Reference && as == alpha_ && (replace_ || whole_.opaque())) {
            std::fill(pixels_ + x0, pixels_ + x1 + 1, color_);
            return;
        }
        for (int x = x0; x <= x1; x++)
            put(pixels_[x], as);
    }

private:
    // The colour components in 16-bit lanes of a 64-bit word: blue in bits
    // 0..15, red in 16..31, green in 32..47.
    static std::uint64_t lanes(Pixel c) {
        return (c & 0x00FF00FFu) | std::uint64_t{c & 0x0000FF00u} << 24;
    }
    // The colour at alpha as over the opaque pixel p: A is 255 * 255, so
    // each component is div255(cs * as + cd * (255 - as)). The three sums,
    // each plus 128 at most 65153, and their additions of the high byte
    // stay within their lanes, so one multiply per operand does all three.
    Pixel overOpaque(Pixel p, unsigned as) const {
        constexpr std::uint64_t low = 0x000000FF00FF00FFull;
        std::uint64_t t = lanes_ * as + lanes(p) * (channelMax - as) + 0x0000008000800080ull;
        t = ((t + ((t >> 8) & low)) >> 8) & low;
        return static_cast<Pixel>((t & 0x00FF00FFu) | ((t >> 24) & 0x0000FF00u));
    }
    unsigned scaled(float cover) const {
        const float c = std::clamp(cover, 0.0f, 1.0f);
        return static_cast<unsigned>(static_cast<float>(alpha_) * c + 0.5f);
    }
    [[gnu::noinline]] void put(Pixel &p, unsigned as) const {
        const Pixel src = (color_ & 0x00FFFFFFu) | (channelMax - as) << 24;
        if (replace_) {
            p = src;
        } else if (Reference) {
            p = blendReference(p, src);
        } else if (as == alpha_) {
            p = whole_.blend(p);
        } else if (alphaOf(p) == channelMax) {
            p = overOpaque(p, as);
        } else {
            p = Over(src).blend(p);
        }
    }

    zelImagePtr im_;
    Pixel color_;
    unsigned alpha_;
    std::uint64_t lanes_; // the colour's components, see lanes()
    Over whole_; // the colour at its own alpha
    bool replace_;
    Pixel *pixels_ = nullptr;
};

} // namespace zel::detail

#endif // ZEL_DRAW_ANTIALIAS_WRITERS_H
