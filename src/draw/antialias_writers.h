// The writers of the anti-aliased fills' coverage, one per image kind:
// each takes the rows' covered pixels from the geometry of antialias.cpp,
// one pixel, a run covered alike or a span of running sums at a time. Only
// antialias.cpp includes it. Not installed.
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
    // Pixels x..x + n - 1 of the row, whose running sums sums[0..n) hold
    // (left zero), each as pixel() takes it, left to right.
    void span(int x, int n, float *sums, bool evenOdd) {
        for (int i = 0; i < n; i++) {
            const float v = sums[i];
            sums[i] = 0;
            pixel(x + i, coverOf(v, evenOdd));
        }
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
// formula; the fast writer fills runs of an opaque colour covered whole and
// blends the colour at its own alpha through one prepared blend.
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
    // As PaletteCoverage::span, with the same pixels as pixel() gives them:
    // over opaque pixels (the common case) four at a time where SSE2 is
    // there, the pixels of a last part short of four given their own
    // values back (coverage 0). Not for the reference.
    void span(int x, int n, float *sums, bool evenOdd) {
        int i = 0;
#if defined(__SSE2__)
        if (!Reference && !replace_) {
            const int last = im_->width - 4; // the last start of four inside the row
            for (; i < n && x + i <= last; i += 4)
                four(x + i, std::min(4, n - i), sums + i, evenOdd);
        }
#endif
        for (; i < n; i++) {
            const float v = sums[i];
            sums[i] = 0;
            pixel(x + i, coverOf(v, evenOdd));
        }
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
#if defined(__SSE2__)
    // Pixels x..x + 3 of the row, the first m of them (1..4) covered by the
    // running sums at sums[0..m), which are left zero (the others keep
    // theirs). Each of the m pixels becomes what pixel() gives it: the
    // coverage, its clamp and its scaled alpha are the same float
    // operations four at a time, and over opaque pixels the blend is the
    // one rounded division of overOpaque, as (t * 257) >> 16 of t = x + 128
    // in 16-bit lanes (the sum stays below 2^16); the other pixels take
    // alpha 0, which gives an opaque pixel back. Pixels not all opaque, or
    // a sum that is not a number, go one by one through pixel().
    void four(int x, int m, float *sums, bool evenOdd) {
        const __m128 valid = _mm_castsi128_ps(
            _mm_cmplt_epi32(_mm_set_epi32(3, 2, 1, 0), _mm_set1_epi32(m)));
        const __m128 loaded = _mm_loadu_ps(sums);
        _mm_storeu_ps(sums, _mm_andnot_ps(valid, loaded));
        const __m128 v = _mm_and_ps(valid, loaded);
        Pixel *at = pixels_ + x;
        const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i *>(at));
        const __m128i zero = _mm_setzero_si128();
        const __m128i transparency =
            _mm_and_si128(d, _mm_set1_epi32(static_cast<int>(transparentBlack)));
        const __m128 c = coverOf4(v, evenOdd);
        if (_mm_movemask_epi8(_mm_cmpeq_epi32(transparency, zero)) != 0xFFFF ||
            _mm_movemask_ps(_mm_cmpunord_ps(c, c)) != 0) {
            alignas(16) float each[4];
            _mm_store_ps(each, v);
            for (int k = 0; k < m; k++)
                pixel(x + k, coverOf(each[k], evenOdd));
            return;
        }
        // scaled(): clamp(c, 0, 1) as min(max(c, 0), 1), then alpha * c + 1/2.
        const __m128 one = _mm_set1_ps(1.0f);
        const __m128 low = _mm_andnot_ps(_mm_cmplt_ps(c, _mm_setzero_ps()), c);
        const __m128 high = _mm_cmplt_ps(one, low);
        const __m128 clamped = _mm_or_ps(_mm_and_ps(high, one), _mm_andnot_ps(high, low));
        const __m128i as = _mm_cvttps_epi32(_mm_add_ps(
            _mm_mul_ps(_mm_set1_ps(static_cast<float>(alpha_)), clamped), _mm_set1_ps(0.5f)));
        // Each pixel's alpha in the four 16-bit lanes of its components.
        __m128i as16 = _mm_packs_epi32(as, as);
        as16 = _mm_unpacklo_epi16(as16, as16);
        const __m128i max = _mm_set1_epi16(static_cast<short>(channelMax));
        const auto mix = [&](__m128i dst, __m128i a) {
            const __m128i t = _mm_add_epi16(
                _mm_add_epi16(_mm_mullo_epi16(colour16_, a),
                              _mm_mullo_epi16(dst, _mm_sub_epi16(max, a))),
                _mm_set1_epi16(128));
            return _mm_mulhi_epu16(t, _mm_set1_epi16(257));
        };
        const __m128i lo = mix(_mm_unpacklo_epi8(d, zero), _mm_unpacklo_epi32(as16, as16));
        const __m128i hi = mix(_mm_unpackhi_epi8(d, zero), _mm_unpackhi_epi32(as16, as16));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(at), _mm_packus_epi16(lo, hi));
    }
    // coverOf() on four sums, by the same float operations.
    static __m128 coverOf4(__m128 v, bool evenOdd) {
        const __m128 one = _mm_set1_ps(1.0f);
        const __m128 a = _mm_andnot_ps(_mm_set1_ps(-0.0f), v);
        const __m128 inside = _mm_cmple_ps(a, one);
        __m128 other = one;
        if (evenOdd) {
            const __m128 two = _mm_set1_ps(2.0f);
            const __m128 turns = _mm_cvtepi32_ps(_mm_cvttps_epi32(_mm_mul_ps(a, _mm_set1_ps(0.5f))));
            const __m128 f = _mm_sub_ps(a, _mm_mul_ps(two, turns));
            const __m128 over = _mm_cmpgt_ps(f, one);
            other = _mm_or_ps(_mm_and_ps(over, _mm_sub_ps(two, f)), _mm_andnot_ps(over, f));
        }
        return _mm_or_ps(_mm_and_ps(inside, a), _mm_andnot_ps(inside, other));
    }
#endif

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
#if defined(__SSE2__)
    // The colour's blue, green and red in 16-bit lanes, 0 for its alpha,
    // twice (two pixels).
    __m128i colour16_ = _mm_unpacklo_epi8(_mm_set1_epi32(static_cast<int>(color_ & 0x00FFFFFFu)),
                                          _mm_setzero_si128());
#endif
    bool replace_;
    Pixel *pixels_ = nullptr;
};

} // namespace zel::detail

#endif // ZEL_DRAW_ANTIALIAS_WRITERS_H
