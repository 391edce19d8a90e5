// Text on RGBA images: the writer both text paths hand their coverage to.
// Not installed.
#ifndef ZEL_TEXT_RGBA_TEXT_H
#define ZEL_TEXT_RGBA_TEXT_H

#include <algorithm>
#include <cstdint>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif
#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#define ZEL_TEXT_AVX2 1
#endif

#include "core/coverage.h"
#include "core/rgba.h"
#include "zel.h"

namespace zel::detail {

// What a colour layer's colour must give: red, green, blue and alpha
// fields of 0..255 (FreeType's FT_Color has them).
template <class C>
concept LayerColor = requires(const C &c) {
    c.red;
    c.green;
    c.blue;
    c.alpha;
};

// Lays a text colour over the pixels of an RGBA image at coverage level of
// Levels (1 to 255): the colour's alpha scaled by level / Levels, rounded to
// nearest, laid over the pixel or, with zelBlendReplace, stored; a pixel
// whose scaled alpha is 0 stays. Every int is a colour here: the negative
// colours that mean "unblended" on a palette image are colours with alpha.
template <int Levels>
class RgbaTextWriter {
    static_assert(Levels >= 1 && Levels <= 255);

public:
    RgbaTextWriter(zelImagePtr im, int color)
        : im_(im), color_(toPixel(color)), alpha_(alphaOf(color_)),
          replace_(im->blending == zelBlendReplace) {
        std::memset(made_, 0, sizeof made_);
    }
    RgbaTextWriter(const RgbaTextWriter &) = delete;
    RgbaTextWriter &operator=(const RgbaTextWriter &) = delete;

    Pixel *row(long long y) const { return rgbaRow(im_, static_cast<int>(y)); }
    long long width() const { return im_->width; }

    void put(Pixel &p, int level) const {
        const LevelBlend &b = at(level);
        if (b.as == 0)
            return;
        const Pixel d = p;
        if (replace_ || b.as == channelMax) {
            p = b.src;
            return;
        }
        // An opaque pixel, the most common under text, takes one rounded
        // division by 255 a component (Over's own route for it).
        if ((d >> 24) == 0) {
            p = packPixel(div255(b.pr + redOf(d) * b.rest), div255(b.pg + greenOf(d) * b.rest),
                          div255(b.pb + blueOf(d) * b.rest), channelMax);
            return;
        }
        p = Over(b.src).blend(d);
    }

    // A row of n pixels under n grey coverage bytes (Levels 255), with room
    // pixels of the image row from dst on: the same pixels as put() one by
    // one. Four pixels at a time where all four are opaque: each component
    // is c * as + d * (255 - as) rounded by 255, at most 65025 + 128, so
    // sixteen bits a lane hold it. The last four may reach past n into the
    // row, at coverage 0, which gives an opaque pixel back unchanged.
#if defined(__GNUC__)
    __attribute__((always_inline))
#endif
    void putRow(Pixel *dst, const unsigned char *cover, long long n, long long room) const {
        long long i = 0;
#ifdef __SSE2__
        if constexpr (Levels == channelMax) {
            if (!replace_) {
                const __m128i zero = _mm_setzero_si128();
                const __m128i half = _mm_set1_epi16(128);
                const __m128i full = _mm_set1_epi16(static_cast<short>(channelMax));
                const __m128i alpha = _mm_set1_epi16(static_cast<short>(alphaOf(color_)));
                const __m128i topBytes = _mm_set1_epi32(static_cast<int>(0xFF000000u));
                const auto r = static_cast<short>(redOf(color_));
                const auto g = static_cast<short>(greenOf(color_));
                const auto b = static_cast<short>(blueOf(color_));
                // Two pixels' components in memory order (b, g, r, top).
                const __m128i color = _mm_set_epi16(0, r, g, b, 0, r, g, b);
                const __m128i opaque = _mm_set1_epi32(static_cast<int>(color_));
                // round(x / 255) as div255() gives it: (x + 128) * 257 >> 16.
                const __m128i by257 = _mm_set1_epi16(257);
                const auto div255 = [&](__m128i x) {
                    return _mm_mulhi_epu16(_mm_add_epi16(x, half), by257);
                };
                const auto mix = [&](__m128i d, __m128i as) {
                    return div255(_mm_add_epi16(_mm_mullo_epi16(color, as),
                                                _mm_mullo_epi16(d, _mm_sub_epi16(full, as))));
                };
                for (; i < n && i + 4 <= room; i += 4) {
                    std::uint32_t four = 0;
                    if (i + 4 <= n)
                        std::memcpy(&four, cover + i, sizeof four);
                    else
                        for (long long k = 0; k < n - i; ++k)
                            four |= std::uint32_t{cover[i + k]} << (8 * k);
                    if (four == 0)
                        continue;
                    if (four == 0xFFFFFFFFu && alphaOf(color_) == channelMax && i + 4 <= n) {
                        // The inside of a stroke, in an opaque colour.
                        _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + i), opaque);
                        continue;
                    }
                    const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i *>(dst + i));
                    if (_mm_movemask_epi8(_mm_cmpeq_epi32(_mm_and_si128(d, topBytes), zero)) !=
                        0xFFFF) {
                        for (long long k = i; k < std::min(i + 4, n); ++k)
                            if (cover[k] != 0)
                                put(dst[k], cover[k]);
                        continue;
                    }
                    const __m128i levels =
                        _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(four)), zero);
                    const __m128i as = div255(_mm_mullo_epi16(levels, alpha));
                    const __m128i pairs = _mm_unpacklo_epi16(as, as);
                    const __m128i low = mix(_mm_unpacklo_epi8(d, zero), _mm_unpacklo_epi32(pairs, pairs));
                    const __m128i high = mix(_mm_unpackhi_epi8(d, zero), _mm_unpackhi_epi32(pairs, pairs));
                    _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + i), _mm_packus_epi16(low, high));
                }
            }
        }
#endif
        for (; i < n; ++i)
            if (cover[i] != 0)
                put(dst[i], cover[i]);
    }

    // The visible part of a raster of grey coverage bytes (Levels 255),
    // pitch bytes a row, whose column 0 and row 0 land on image column c0
    // and row r0: the same pixels as putRow() on each row. With AVX2, eight
    // pixels at a time.
    void putRows(const unsigned char *buffer, long long pitch, const RasterClip &part,
                 long long c0, long long r0) const {
#ifdef ZEL_TEXT_AVX2
        if constexpr (Levels == channelMax) {
            static const bool avx2 = __builtin_cpu_supports("avx2") != 0;
            if (avx2 && !replace_) {
                putRowsAvx2(buffer, pitch, part, c0, r0);
                return;
            }
        }
#endif
        for (long long k = part.rowBegin; k < part.rowEnd; ++k)
            putRow(row(r0 + k) + c0 + part.colBegin, buffer + k * pitch + part.colBegin,
                   part.colEnd - part.colBegin, width() - (c0 + part.colBegin));
    }

    // Hands f a writer of the colour (r, g, b, alpha) for a colour layer.
    template <LayerColor C, class F>
    void withColor(const C &c, F f) const {
        f(RgbaTextWriter(im_, static_cast<int>(packPixel(c.red, c.green, c.blue, c.alpha))));
    }

    // A pixel of a colour glyph: premultiplied, alpha in the top byte.
    void putColor(Pixel &p, std::uint32_t premul) const {
        const unsigned a = premul >> 24;
        if (a == 0)
            return;
        const auto straight = [&](unsigned shift) {
            return std::min(channelMax, (((premul >> shift) & 255) * channelMax + a / 2) / a);
        };
        const Pixel src = packPixel(straight(16), straight(8), straight(0), a);
        p = replace_ ? src : Over(src).blend(p);
    }

private:
#ifdef ZEL_TEXT_AVX2
    // Sixteen components c * as + d * (255 - as), rounded by 255.
    __attribute__((target("avx2"))) static __m256i mix8(__m256i c, __m256i d, __m256i as) {
        const __m256i x =
            _mm256_add_epi16(_mm256_mullo_epi16(c, as),
                             _mm256_mullo_epi16(d, _mm256_sub_epi16(_mm256_set1_epi16(255), as)));
        return _mm256_mulhi_epu16(_mm256_add_epi16(x, _mm256_set1_epi16(128)),
                                  _mm256_set1_epi16(257));
    }

    // putRows() eight pixels at a time where all eight are opaque, as
    // putRow() does four: eight coverage bytes are read at once wherever
    // the buffer (rowEnd rows of pitch bytes at least) holds them, those
    // past the visible part taken as 0. The rest of a row goes to putRow().
    __attribute__((target("avx2"))) void putRowsAvx2(const unsigned char *buffer,
                                                     long long pitch, const RasterClip &part,
                                                     long long c0, long long r0) const {
        const __m256i zero = _mm256_setzero_si256();
        const __m128i alpha = _mm_set1_epi16(static_cast<short>(alphaOf(color_)));
        const __m256i topBytes = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
        const auto r = static_cast<short>(redOf(color_));
        const auto g = static_cast<short>(greenOf(color_));
        const auto b = static_cast<short>(blueOf(color_));
        // Four pixels' components in memory order (b, g, r, top).
        const __m256i color =
            _mm256_set_epi16(0, r, g, b, 0, r, g, b, 0, r, g, b, 0, r, g, b);
        const __m256i opaque = _mm256_set1_epi32(static_cast<int>(color_));
        const bool opaqueColor = alphaOf(color_) == channelMax;
        const long long n = part.colEnd - part.colBegin;
        const long long room = width() - (c0 + part.colBegin);
        const long long bytes = part.rowEnd * pitch;
        for (long long k = part.rowBegin; k < part.rowEnd; ++k) {
            Pixel *dst = row(r0 + k) + c0 + part.colBegin;
            const long long first = k * pitch + part.colBegin;
            const unsigned char *cover = buffer + first;
            long long i = 0;
            for (; i < n && i + 8 <= room; i += 8) {
                std::uint64_t eight = 0;
                if (first + i + 8 <= bytes)
                    std::memcpy(&eight, cover + i, sizeof eight);
                else
                    for (long long j = 0; j < std::min(n - i, 8LL); ++j)
                        eight |= std::uint64_t{cover[i + j]} << (8 * j);
                if (n - i < 8)
                    eight &= ~std::uint64_t{0} >> (64 - 8 * (n - i));
                if (eight == 0)
                    continue;
                if (eight == ~std::uint64_t{0} && opaqueColor) {
                    // The inside of a stroke, in an opaque colour.
                    _mm256_storeu_si256(reinterpret_cast<__m256i *>(dst + i), opaque);
                    continue;
                }
                const __m256i d = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(dst + i));
                if (!_mm256_testz_si256(d, topBytes)) {
                    for (long long j = i; j < std::min(i + 8, n); ++j)
                        if (cover[j] != 0)
                            put(dst[j], cover[j]);
                    continue;
                }
                const __m128i levels =
                    _mm_cvtepu8_epi16(_mm_cvtsi64_si128(static_cast<long long>(eight)));
                // round(x / 255) as div255() gives it: (x + 128) * 257 >> 16.
                const __m128i as =
                    _mm_mulhi_epu16(_mm_add_epi16(_mm_mullo_epi16(levels, alpha),
                                                  _mm_set1_epi16(128)),
                                    _mm_set1_epi16(257));
                // Each pixel's alpha in its four lanes: pixels 0, 1 | 4, 5
                // for the low unpacking, 2, 3 | 6, 7 for the high one.
                const __m256i pairs =
                    _mm256_set_m128i(_mm_unpackhi_epi16(as, as), _mm_unpacklo_epi16(as, as));
                const __m256i low = mix8(color, _mm256_unpacklo_epi8(d, zero),
                                         _mm256_unpacklo_epi32(pairs, pairs));
                const __m256i high = mix8(color, _mm256_unpackhi_epi8(d, zero),
                                          _mm256_unpackhi_epi32(pairs, pairs));
                _mm256_storeu_si256(reinterpret_cast<__m256i *>(dst + i),
                                    _mm256_packus_epi16(low, high));
            }
            if (i < n)
                putRow(dst + i, cover + i, n - i, room - i);
        }
    }
#endif

    // The colour at one level: its scaled alpha, the colour with it, what
    // is left of the pixel, and the components times the alpha.
    struct LevelBlend {
        unsigned as, rest, pr, pg, pb;
        Pixel src;
    };

    // The colour at a level, worked out on first use.
    const LevelBlend &at(int level) const {
        LevelBlend &b = at_[level];
        if (made_[level])
            return b;
        b.as = (2 * alpha_ * static_cast<unsigned>(level) + Levels) / (2 * Levels);
        b.rest = channelMax - b.as;
        b.pr = redOf(color_) * b.as;
        b.pg = greenOf(color_) * b.as;
        b.pb = blueOf(color_) * b.as;
        b.src = (color_ & 0x00FFFFFFu) | b.rest << 24;
        made_[level] = 1;
        return b;
    }

    zelImagePtr im_;
    Pixel color_;
    unsigned alpha_;
    bool replace_;
    mutable LevelBlend at_[Levels + 1];
    mutable unsigned char made_[Levels + 1];
};

} // namespace zel::detail

#endif // ZEL_TEXT_RGBA_TEXT_H
