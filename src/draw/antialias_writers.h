// The writers of the anti-aliased fills' coverage, one per image kind:
// each takes the rows' covered pixels from the geometry of antialias.cpp,
// one pixel or a run covered alike at a time. Only antialias.cpp includes
// it. Not installed.
#ifndef ZEL_DRAW_ANTIALIAS_WRITERS_H
#define ZEL_DRAW_ANTIALIAS_WRITERS_H

#include <algorithm>
#include <cmath>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
// blends over an opaque pixel with all three components in one register
// and the colour at its own alpha through one prepared blend.
template <bool Reference>
class RgbaCoverage {
public:
    explicit RgbaCoverage(zelImagePtr im, Pixel color)
        : im_(im), color_(color), alpha_(alphaOf(color)), lanes_(lanes(color & 0x00FFFFFFu)),
          whole_(color),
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
    // The colour at alpha as over the opaque pixel p: A is 255 * 255, so
    // each component is div255(cs * as + cd * (255 - as)); each sum, plus
    // 128, is at most 65153.
#if defined(__SSE2__)
    // The components in 16-bit lanes, where the rounded division by 255 of
    // t = sum + 128 is (t * 257) >> 16 (the transparency lane: 0 * as +
    // 0 * (255 - as) + 128, which gives 0).
    static __m128i lanes(Pixel c) {
        return _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(c)), _mm_setzero_si128());
    }
    Pixel overOpaque(Pixel p, unsigned as) const {
        const __m128i a = _mm_set1_epi16(static_cast<short>(as));
        const __m128i rest = _mm_sub_epi16(_mm_set1_epi16(static_cast<short>(channelMax)), a);
        const __m128i t =
            _mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(lanes_, a), _mm_mullo_epi16(lanes(p), rest)),
                          _mm_set1_epi16(128));
        return static_cast<Pixel>(_mm_cvtsi128_si32(
            _mm_packus_epi16(_mm_mulhi_epu16(t, _mm_set1_epi16(257)), _mm_setzero_si128())));
    }
#else
    // The components in 16-bit lanes of a 64-bit word: blue in bits 0..15,
    // red in 16..31, green in 32..47. The three sums and their additions of
    // the high byte stay within their lanes, so one multiply per operand
    // does all three.
    static std::uint64_t lanes(Pixel c) {
        return (c & 0x00FF00FFu) | std::uint64_t{c & 0x0000FF00u} << 24;
    }
    Pixel overOpaque(Pixel p, unsigned as) const {
        constexpr std::uint64_t low = 0x000000FF00FF00FFull;
        std::uint64_t t = lanes_ * as + lanes(p) * (channelMax - as) + 0x0000008000800080ull;
        t = ((t + ((t >> 8) & low)) >> 8) & low;
        return static_cast<Pixel>((t & 0x00FF00FFu) | ((t >> 24) & 0x0000FF00u));
    }
#endif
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
#if defined(__SSE2__)
    __m128i lanes_; // the colour's components, see lanes()
#else
    std::uint64_t lanes_;
#endif
    Over whole_; // the colour at its own alpha
    bool replace_;
    Pixel *pixels_ = nullptr;
};

} // namespace zel::detail

#endif // ZEL_DRAW_ANTIALIAS_WRITERS_H
