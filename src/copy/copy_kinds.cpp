// Copies between images of which one at least is RGBA: each source pixel
// as a packed colour, laid over or stored into an RGBA destination, or laid
// over the destination pixel's colour and found in a palette destination.
// One plain per-pixel route defines every case; RGBA-over-RGBA copies take
// a row loop that gives the same pixels.
#include "copy/copy_kinds.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include "convert/quantize.h"
#include "core/rgba.h"

namespace {

using zel::detail::CopyKind;
using zel::detail::Pixel;
using i64 = std::int64_t;

// A source pixel as a packed colour; false for a palette image's
// transparent pixel, which is skipped.
bool sourcePixel(const zelImage *src, const Pixel *palette, int x, int y, Pixel *out) {
    if (src->isRGBA) {
        *out = src->rgbaPixels[y][x];
        return true;
    }
    const int c = src->pixels[y][x];
    if (c == src->transparent)
        return false;
    *out = palette[c];
    return true;
}

void paletteOf(const zelImage *im, Pixel *palette) {
    if (im->isRGBA)
        return;
    for (int i = 0; i < zelPaletteSize; i++)
        palette[i] = zel::detail::packPixel(static_cast<unsigned>(std::clamp(im->red[i], 0, 255)),
                                            static_cast<unsigned>(std::clamp(im->green[i], 0, 255)),
                                            static_cast<unsigned>(std::clamp(im->blue[i], 0, 255)),
                                            255);
}

// The grey of the merges' luminance weights, alpha kept.
Pixel greyOf(Pixel c) {
    const double grey = 0.299 * zel::detail::redOf(c) + 0.587 * zel::detail::greenOf(c) +
                        0.114 * zel::detail::blueOf(c);
    const auto g = static_cast<unsigned>(std::clamp(std::lround(grey), 0L, 255L));
    return zel::detail::packPixel(g, g, g, zel::detail::alphaOf(c));
}

// Source alpha times pct / 100, rounded; pct clamped to 0..100.
Pixel scaledAlpha(Pixel c, int pct) {
    const unsigned p = static_cast<unsigned>(std::clamp(pct, 0, 100));
    const unsigned a = (zel::detail::alphaOf(c) * p + 50) / 100;
    return (c & 0x00FFFFFFu) | (zel::detail::channelMax - a) << 24;
}

// What one source pixel s makes of destination pixel d (both packed).
Pixel combined(CopyKind kind, int blending, Pixel d, Pixel s, int pct) {
    switch (kind) {
    case CopyKind::copy:
        return blending == zelBlendReplace ? s : zel::detail::blendReference(d, s);
    case CopyKind::merge:
        return zel::detail::blendReference(d, scaledAlpha(s, pct));
    default:
        return zel::detail::blendReference(greyOf(d), scaledAlpha(s, pct));
    }
}

// One pixel of the plain route; a colour a palette destination gains is
// added to dstPalette.
void putOne(CopyKind kind, zelImagePtr dst, Pixel *dstPalette, i64 x, i64 y, Pixel s, int pct) {
    if (dst->isRGBA) {
        // A clear pixel merges nothing, as a palette's transparent one.
        if (kind != CopyKind::copy && zel::detail::alphaOf(s) == 0)
            return;
        Pixel &d = dst->rgbaPixels[y][x];
        d = combined(kind, dst->blending, d, s, pct);
        return;
    }
    if (zel::detail::alphaOf(s) == 0)
        return;
    // Laid over the colour under the pixel, opaque: a palette image shows
    // no alpha.
    unsigned char &d = dst->pixels[y][x];
    const Pixel out = combined(kind, zelBlendOver, dstPalette[d], s, pct);
    const int slot = zel::detail::colorLookup(dst, static_cast<int>(zel::detail::redOf(out)),
                                              static_cast<int>(zel::detail::greenOf(out)),
                                              static_cast<int>(zel::detail::blueOf(out)));
    if (slot < 0)
        return;
    d = static_cast<unsigned char>(slot);
    dstPalette[slot] = zel::detail::packPixel(static_cast<unsigned>(std::clamp(dst->red[slot], 0, 255)),
                                              static_cast<unsigned>(std::clamp(dst->green[slot], 0, 255)),
                                              static_cast<unsigned>(std::clamp(dst->blue[slot], 0, 255)),
                                              255);
}

// The same blend as blendReference, with the common cases taken without a
// division: an opaque or empty source, an empty or opaque destination.
inline Pixel overPixel(Pixel d, Pixel s) {
    const unsigned as = zel::detail::alphaOf(s);
    if (as == zel::detail::channelMax)
        return s;
    const unsigned ad = zel::detail::alphaOf(d);
    if (ad == zel::detail::channelMax) {
        const unsigned rest = zel::detail::channelMax - as;
        using zel::detail::div255;
        return zel::detail::packPixel(
            div255(zel::detail::redOf(s) * as + zel::detail::redOf(d) * rest),
            div255(zel::detail::greenOf(s) * as + zel::detail::greenOf(d) * rest),
            div255(zel::detail::blueOf(s) * as + zel::detail::blueOf(d) * rest),
            zel::detail::channelMax);
    }
    if (as == 0)
        return ad == 0 ? zel::detail::transparentBlack : d;
    if (ad == 0)
        return s;
    return zel::detail::blendReference(d, s);
}

#if defined(__SSE2__)
// Over an opaque destination the blend is div255(cs * as + cd * (255 - as))
// in each component, with out alpha 255, and 255 - as is the source's
// transparency byte itself. Every product and sum fits 16 bits, so whole
// vectors of pixels take the very rounding of div255, lane by lane. The
// transparency lane computes nonsense and is cleared: the result is opaque.
// Opaque sources are stored and clear ones over opaque pixels leave them;
// runs of pixels whose destinations are not all opaque go one by one.
struct Sse2 {
    using V = __m128i;
    static constexpr int pixels = 4;
    static __m128i load(const Pixel *p) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p)); }
    static void store(Pixel *p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i *>(p), v); }
    static bool opaque(__m128i d) {
        return _mm_movemask_epi8(_mm_cmpeq_epi32(_mm_and_si128(d, _mm_set1_epi32(-16777216)),
                                                 _mm_setzero_si128())) == 0xFFFF;
    }
    // Transparency bytes all 0 (every pixel opaque), or all 255 (clear).
    static bool allOpaque(__m128i v) { return opaque(v); }
    static bool allClear(__m128i v) {
        const __m128i t = _mm_and_si128(v, _mm_set1_epi32(-16777216));
        return _mm_movemask_epi8(_mm_cmpeq_epi32(t, _mm_set1_epi32(-16777216))) == 0xFFFF;
    }
    static __m128i half(__m128i s16, __m128i d16) {
        // Each pixel's transparency (lane 3) in all four of its lanes.
        const __m128i t = _mm_shufflehi_epi16(_mm_shufflelo_epi16(s16, 0xFF), 0xFF);
        const __m128i a = _mm_sub_epi16(_mm_set1_epi16(255), t);
        __m128i x = _mm_add_epi16(_mm_mullo_epi16(s16, a), _mm_mullo_epi16(d16, t));
        x = _mm_add_epi16(x, _mm_set1_epi16(128));
        return _mm_srli_epi16(_mm_add_epi16(x, _mm_srli_epi16(x, 8)), 8);
    }
    static __m128i blend(__m128i s, __m128i d) {
        const __m128i zero = _mm_setzero_si128();
        const __m128i lo = half(_mm_unpacklo_epi8(s, zero), _mm_unpacklo_epi8(d, zero));
        const __m128i hi = half(_mm_unpackhi_epi8(s, zero), _mm_unpackhi_epi8(d, zero));
        return _mm_and_si128(_mm_packus_epi16(lo, hi), _mm_set1_epi32(0x00FFFFFF));
    }
};

#define ZEL_AVX2 __attribute__((target("avx2")))

struct Avx2 {
    using V = __m256i;
    static constexpr int pixels = 8;
    ZEL_AVX2 static __m256i load(const Pixel *p) {
        return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
    }
    ZEL_AVX2 static void store(Pixel *p, __m256i v) {
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(p), v);
    }
    ZEL_AVX2 static bool opaque(__m256i d) {
        return _mm256_testz_si256(d, _mm256_set1_epi32(-16777216)) != 0;
    }
    ZEL_AVX2 static bool allOpaque(__m256i v) { return opaque(v); }
    ZEL_AVX2 static bool allClear(__m256i v) {
        const __m256i mask = _mm256_set1_epi32(-16777216);
        return _mm256_testc_si256(v, mask) != 0;
    }
    ZEL_AVX2 static __m256i half(__m256i s16, __m256i d16) {
        const __m256i t = _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(s16, 0xFF), 0xFF);
        const __m256i a = _mm256_sub_epi16(_mm256_set1_epi16(255), t);
        __m256i x = _mm256_add_epi16(_mm256_mullo_epi16(s16, a), _mm256_mullo_epi16(d16, t));
        x = _mm256_add_epi16(x, _mm256_set1_epi16(128));
        return _mm256_srli_epi16(_mm256_add_epi16(x, _mm256_srli_epi16(x, 8)), 8);
    }
    ZEL_AVX2 static __m256i blend(__m256i s, __m256i d) {
        const __m256i zero = _mm256_setzero_si256();
        // Unpacking and packing both work within each 128-bit half, so the
        // pixels come back in their order.
        const __m256i lo = half(_mm256_unpacklo_epi8(s, zero), _mm256_unpacklo_epi8(d, zero));
        const __m256i hi = half(_mm256_unpackhi_epi8(s, zero), _mm256_unpackhi_epi8(d, zero));
        return _mm256_and_si256(_mm256_packus_epi16(lo, hi), _mm256_set1_epi32(0x00FFFFFF));
    }
};

// The loop over whole vectors, for each instruction set; returns the
// pixels done.
#define ZEL_OVER_VECTORS(L)                                                    \
    i64 i = 0;                                                                 \
    for (; i + L::pixels <= n; i += L::pixels) {                               \
        const L::V sv = L::load(s + i);                                        \
        if (L::allOpaque(sv)) {                                                \
            L::store(d + i, sv);                                               \
            continue;                                                          \
        }                                                                      \
        const L::V dv = L::load(d + i);                                        \
        if (L::opaque(dv)) {                                                   \
            if (!L::allClear(sv))                                              \
                L::store(d + i, L::blend(sv, dv));                             \
        } else {                                                               \
            for (int k = 0; k < L::pixels; k++)                                \
                d[i + k] = overPixel(d[i + k], s[i + k]);                      \
        }                                                                      \
    }                                                                          \
    return i;

i64 overVectorsSse2(Pixel *__restrict d, const Pixel *__restrict s, i64 n) {
    ZEL_OVER_VECTORS(Sse2)
}

ZEL_AVX2 i64 overVectorsAvx2(Pixel *__restrict d, const Pixel *__restrict s, i64 n) {
    ZEL_OVER_VECTORS(Avx2)
}
#undef ZEL_OVER_VECTORS

bool hasAvx2() {
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}
#endif

struct Span {
    i64 lo, hi; // source coordinates kept, lo <= hi
};

// The source positions from..from+n-1 that lie inside the source and land
// inside the destination (shifted by to - from).
Span keep(i64 from, i64 n, i64 to, int srcSize, int dstSize) {
    const i64 lo = std::max({from, i64{0}, from - to});
    const i64 hi = std::min({from + n, i64{srcSize}, i64{dstSize} + from - to});
    return {lo, std::max(lo, hi)};
}

} // namespace

namespace zel::detail {

void overRow(Pixel *d, const Pixel *s, std::int64_t n, OverRoute route) {
    std::int64_t i = 0;
#if defined(__SSE2__)
    if (route == OverRoute::best && hasAvx2())
        i = overVectorsAvx2(d, s, n);
    else if (route != OverRoute::plain)
        i = overVectorsSse2(d, s, n);
#else
    (void)route;
#endif
    for (; i < n; i++)
        d[i] = overPixel(d[i], s[i]);
}

void copyKinds(CopyKind kind, zelImagePtr dst, const zelImage *src, int dstX, int dstY,
               int srcX, int srcY, int w, int h, int pct, bool fast) {
    if (w <= 0 || h <= 0)
        return;
    const Span xs = keep(srcX, w, dstX, src->width, dst->width);
    const Span ys = keep(srcY, h, dstY, src->height, dst->height);
    if (xs.lo >= xs.hi || ys.lo >= ys.hi)
        return;
    const i64 dx = i64{dstX} - srcX, dy = i64{dstY} - srcY;
    const i64 cols = xs.hi - xs.lo, rows = ys.hi - ys.lo;
    // Within one image, from a copy of the source rectangle.
    zel::detail::Block<Pixel> copy(dst == src ? static_cast<std::size_t>(cols * rows) : 0);
    if (dst == src) {
        if (!copy)
            return;
        for (i64 y = 0; y < rows; y++)
            std::memcpy(copy.get() + y * cols, src->rgbaPixels[ys.lo + y] + xs.lo,
                        static_cast<std::size_t>(cols) * sizeof(Pixel));
    }
    const auto sourceRow = [&](i64 y) -> const Pixel * {
        return dst == src ? copy.get() + (y - ys.lo) * cols : src->rgbaPixels[y] + xs.lo;
    };

    if (fast && src->isRGBA && dst->isRGBA && kind == CopyKind::copy) {
        for (i64 y = ys.lo; y < ys.hi; y++) {
            Pixel *d = dst->rgbaPixels[y + dy] + xs.lo + dx;
            if (dst->blending == zelBlendReplace)
                std::memcpy(d, sourceRow(y), static_cast<std::size_t>(cols) * sizeof(Pixel));
            else
                overRow(d, sourceRow(y), cols);
        }
        return;
    }

    Pixel srcPalette[zelPaletteSize];
    Pixel dstPalette[zelPaletteSize];
    paletteOf(src, srcPalette);
    paletteOf(dst, dstPalette);
    for (i64 y = ys.lo; y < ys.hi; y++) {
        for (i64 x = xs.lo; x < xs.hi; x++) {
            Pixel s;
            if (dst == src)
                s = sourceRow(y)[x - xs.lo];
            else if (!sourcePixel(src, srcPalette, static_cast<int>(x), static_cast<int>(y), &s))
                continue;
            putOne(kind, dst, dstPalette, x + dx, y + dy, s, pct);
        }
    }
}

void copyResizedKinds(zelImagePtr dst, const zelImage *src, int dstX, int dstY, int srcX,
                      int srcY, int dstW, int dstH, int srcW, int srcH) {
    if (srcW <= 0 || srcH <= 0 || dstW <= 0 || dstH <= 0)
        return;
    // Destination positions inside dst; their source positions inside src.
    const i64 i0 = std::max<i64>(0, -i64{dstX}), i1 = std::min<i64>(dstW, i64{dst->width} - dstX);
    const i64 j0 = std::max<i64>(0, -i64{dstY}), j1 = std::min<i64>(dstH, i64{dst->height} - dstY);
    if (i0 >= i1 || j0 >= j1)
        return;
    const auto sourceOf = [](i64 i, int from, int srcN, int dstN) {
        return from + ((2 * i + 1) * srcN) / (2 * i64{dstN});
    };
    // Within one image, from a copy of the whole source image.
    const std::size_t pixels = static_cast<std::size_t>(src->width) * src->height;
    zel::detail::Block<Pixel> copy(dst == src ? pixels : 0);
    if (dst == src) {
        if (!copy)
            return;
        for (int y = 0; y < src->height; y++)
            std::memcpy(copy.get() + static_cast<std::size_t>(y) * src->width, src->rgbaPixels[y],
                        static_cast<std::size_t>(src->width) * sizeof(Pixel));
    }
    Pixel srcPalette[zelPaletteSize];
    Pixel dstPalette[zelPaletteSize];
    paletteOf(src, srcPalette);
    paletteOf(dst, dstPalette);
    for (i64 j = j0; j < j1; j++) {
        const i64 y = sourceOf(j, srcY, srcH, dstH);
        if (y < 0 || y >= src->height)
            continue;
        for (i64 i = i0; i < i1; i++) {
            const i64 x = sourceOf(i, srcX, srcW, dstW);
            if (x < 0 || x >= src->width)
                continue;
            Pixel s;
            if (dst == src)
                s = copy[static_cast<std::size_t>(y) * src->width + static_cast<std::size_t>(x)];
            else if (!sourcePixel(src, srcPalette, static_cast<int>(x), static_cast<int>(y), &s))
                continue;
            putOne(CopyKind::copy, dst, dstPalette, dstX + i, dstY + j, s, 100);
        }
    }
}

} // namespace zel::detail
