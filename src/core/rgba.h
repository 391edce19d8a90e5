// Pixels of RGBA images: their layout, the source-over blend and the
// stores every drawing, text, copy and codec path uses. Not installed.
//
// Layout. A pixel is held exactly as the public packed colour: a native
// 32-bit word 0xTTRRGGBB with straight (not premultiplied) components and
// the transparency T = 255 - alpha in the top byte. Straight, because the
// blend below is defined on straight components and an 8-bit premultiplied
// store could not give them back exactly at low alpha. The public encoding
// itself, because then zelImageGetPixel, zelBlendReplace and the flood
// fill's comparisons are plain loads and stores, an opaque colour is stored
// as its 0xRRGGBB literal, a caller reading rgbaPixels sees the values the
// calls take and return, and libpng writes the rows as they are (BGR order
// with the alpha inverted on a little-endian machine).
//
// Blending (zelBlendOver). With source alpha as and destination alpha ad
// (0..255): A = as * 255 + ad * (255 - as), an exact integer, 255 times the
// out alpha; out alpha ao = A / 255 and each component
// co = (cs * as * 255 + cd * ad * (255 - as)) / A, both rounded to nearest
// (halves upward); A = 0 gives the transparent black 0xFF000000. A pixel of
// an anti-aliased edge or of text, covered by coverage/255, blends the
// source with as = round(alpha * coverage / 255).
//
// What to use:
//   blendReference(dst, src)        the formula above, written plainly
//   Over(src).blend(dst)            the same result, fast: for one source
//                                   colour laid over many pixels
//   withCoverage(src, coverage)     src with its alpha scaled by coverage
//   rgbaRow(im, y)                  row y of an RGBA image
//   loadPixel / storePixel          the packed colour at (x, y), replaced
//   putPixel(im, x, y, c)           one pixel through the image's blending
//                                   mode (the pixel must be inside), as
//                                   zelImageSetPixel draws it
// The tests hold Over to blendReference over every alpha pair and a dense
// table of components.
#ifndef ZEL_CORE_RGBA_H
#define ZEL_CORE_RGBA_H

#include <cstddef>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "zel.h"

namespace zel::detail {

// A packed colour as stored in an RGBA image's rows.
using Pixel = std::uint32_t;

constexpr Pixel transparentBlack = 0xFF000000u;
constexpr unsigned channelMax = 255;

inline unsigned alphaOf(Pixel c) { return channelMax - (c >> 24); }
inline unsigned redOf(Pixel c) { return (c >> 16) & channelMax; }
inline unsigned greenOf(Pixel c) { return (c >> 8) & channelMax; }
inline unsigned blueOf(Pixel c) { return c & channelMax; }

// The packed colour of components 0..255 (no canonical form for alpha 0:
// the blends never look at the components of a transparent source).
inline Pixel packPixel(unsigned r, unsigned g, unsigned b, unsigned a) {
    return (channelMax - a) << 24 | r << 16 | g << 8 | b;
}

// round(x / 255) for x in 0..65535; 255 is odd, so no quotient is a half.
inline unsigned div255(unsigned x) {
    x += 128;
    return (x + (x >> 8)) >> 8;
}

// The source-over blend of src laid over dst, plainly as defined above.
inline Pixel blendReference(Pixel dst, Pixel src) {
    const std::uint64_t as = alphaOf(src);
    const std::uint64_t ad = alphaOf(dst);
    const std::uint64_t a = as * channelMax + ad * (channelMax - as);
    if (a == 0)
        return transparentBlack;
    // round(n / a) with halves upward is floor((2n + a) / 2a).
    const auto mix = [&](unsigned cs, unsigned cd) {
        const std::uint64_t n = cs * as * channelMax + cd * ad * (channelMax - as);
        return static_cast<unsigned>((2 * n + a) / (2 * a));
    };
    const auto ao = static_cast<unsigned>((2 * a + channelMax) / (2 * channelMax));
    return packPixel(mix(redOf(src), redOf(dst)), mix(greenOf(src), greenOf(dst)),
                     mix(blueOf(src), blueOf(dst)), ao);
}

// src with alpha round(alpha * coverage / 255), coverage 0..255.
inline Pixel withCoverage(Pixel src, unsigned coverage) {
    const unsigned as = div255(alphaOf(src) * coverage);
    return (src & 0x00FFFFFFu) | (channelMax - as) << 24;
}

// One source colour laid over any number of pixels, each result equal to
// blendReference. The common cases take no division: an opaque or empty
// source, an empty destination, and an opaque destination, where A is
// 255 * 255 and each component is one rounded division by 255. Other
// destinations divide by A through a reciprocal kept for the last
// destination alpha seen, since the pixels of one shape mostly share it.
class Over {
  public:
    explicit Over(Pixel src)
        : src_(src), as_(alphaOf(src)), rest_(channelMax - as_),
          pr_(redOf(src) * as_), pg_(greenOf(src) * as_), pb_(blueOf(src) * as_) {}

    // The source's alpha: 0 leaves every pixel but an empty one unchanged.
    unsigned alpha() const { return as_; }
    // Whether the result is the source colour whatever the pixel held.
    bool opaque() const { return as_ == channelMax; }

    Pixel blend(Pixel dst) const {
        if (as_ == channelMax)
            return src_;
        const unsigned ad = alphaOf(dst);
        if (ad == 0)
            return as_ == 0 ? transparentBlack : src_;
        if (as_ == 0)
            return dst;
        if (ad == channelMax) {
            return packPixel(div255(pr_ + redOf(dst) * rest_),
                             div255(pg_ + greenOf(dst) * rest_),
                             div255(pb_ + blueOf(dst) * rest_), channelMax);
        }
        return blendPartial(dst, ad);
    }

    // Lays the source over row[0..n): opaque pixels eight at a time in
    // 16-bit lanes, where the opaque case's sum cs * as + cd * (255 - as),
    // plus 128, stays below 2^16 and its rounded division by 255 is
    // (t * 257) >> 16 of that t; any others one by one.
    void blendRun(Pixel *row, std::size_t n) const {
        std::size_t i = 0;
#if defined(__SSE2__)
        if (as_ != 0 && as_ != channelMax) {
            const __m128i zero = _mm_setzero_si128();
            const __m128i transparency = _mm_set1_epi32(static_cast<int>(transparentBlack));
            const __m128i rest = _mm_set1_epi16(static_cast<short>(rest_));
            const auto lane = [](unsigned v) { return static_cast<short>(v + 128); };
            // Lanes of a pixel, low to high: blue, green, red, transparency
            // (which stays 0 for an opaque pixel).
            const __m128i add = _mm_set_epi16(lane(0), lane(pr_), lane(pg_), lane(pb_), lane(0),
                                              lane(pr_), lane(pg_), lane(pb_));
            const __m128i by257 = _mm_set1_epi16(257);
            const auto mix = [&](__m128i v) {
                return _mm_mulhi_epu16(_mm_add_epi16(_mm_mullo_epi16(v, rest), add), by257);
            };
            const auto blend4 = [&](__m128i d) {
                return _mm_packus_epi16(mix(_mm_unpacklo_epi8(d, zero)),
                                        mix(_mm_unpackhi_epi8(d, zero)));
            };
            for (; i + 8 <= n; i += 8) {
                __m128i *at = reinterpret_cast<__m128i *>(row + i);
                const __m128i d0 = _mm_loadu_si128(at);
                const __m128i d1 = _mm_loadu_si128(at + 1);
                const __m128i t = _mm_and_si128(_mm_or_si128(d0, d1), transparency);
                if (_mm_movemask_epi8(_mm_cmpeq_epi32(t, zero)) != 0xFFFF) {
                    for (std::size_t k = i; k < i + 8; k++)
                        row[k] = blend(row[k]);
                    continue;
                }
                _mm_storeu_si128(at, blend4(d0));
                _mm_storeu_si128(at + 1, blend4(d1));
            }
        }
#endif
        for (; i < n; i++)
            row[i] = blend(row[i]);
    }

  private:
    // floor(n * m / 2^shift) is floor(n / d) for d = 2A and every n up to
    // 511 A when m = ceil(2^shift / d): the error n (m d - 2^shift) / d
    // stays below 1 / d as long as n d <= 2^shift, here 1022 A^2 < 2^43.
    static constexpr unsigned shift = 43;

    Pixel blendPartial(Pixel dst, unsigned ad) const {
        if (ad != lastAd_) {
            lastAd_ = ad;
            a_ = as_ * channelMax + ad * rest_;
            weight_ = ad * rest_;
            const std::uint64_t d = 2 * std::uint64_t{a_};
            recip_ = ((std::uint64_t{1} << shift) + d - 1) / d;
            ao_ = (a_ + channelMax / 2) / channelMax;
        }
        const auto mix = [&](unsigned ps, unsigned cd) {
            const std::uint64_t n =
                2 * (std::uint64_t{ps} * channelMax + std::uint64_t{cd} * weight_) + a_;
            return static_cast<unsigned>((n * recip_) >> shift);
        };
        return packPixel(mix(pr_, redOf(dst)), mix(pg_, greenOf(dst)),
                         mix(pb_, blueOf(dst)), ao_);
    }

    Pixel src_;
    unsigned as_, rest_;
    unsigned pr_, pg_, pb_; // source components times its alpha
    // The division by A for the destination alpha met last (none at first).
    mutable unsigned lastAd_ = channelMax + 1;
    mutable unsigned a_ = 0, weight_ = 0, ao_ = 0;
    mutable std::uint64_t recip_ = 0;
};

inline Pixel *rgbaRow(zelImage *im, int y) { return im->rgbaPixels[y]; }
inline const Pixel *rgbaRow(const zelImage *im, int y) { return im->rgbaPixels[y]; }

inline Pixel loadPixel(const zelImage *im, int x, int y) { return im->rgbaPixels[y][x]; }
inline void storePixel(zelImage *im, int x, int y, Pixel c) { im->rgbaPixels[y][x] = c; }

// One pixel inside the image through its blending mode (the fast blend,
// which gives the reference's result without its divisions in the common
// cases).
inline void putPixel(zelImage *im, int x, int y, Pixel c) {
    Pixel &p = im->rgbaPixels[y][x];
    p = im->blending == zelBlendReplace ? c : Over(c).blend(p);
}

// A drawing colour as a packed colour.
inline Pixel toPixel(int color) { return static_cast<Pixel>(color); }

// The colours that go through the pixel setter rather than into the rows.
inline bool isSpecial(int color) {
    return color <= zelColorStyled && color >= zelColorAntiAliased &&
           color != zelColorTransparent;
}

} // namespace zel::detail

#endif // ZEL_CORE_RGBA_H
