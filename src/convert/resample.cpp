// Separable resampling: each destination column takes a weighted sum of
// source columns, then each destination row the same over rows of those
// sums. The weights of every destination column and row are worked out once
// (in double, normalised, kept as float). Colours are premultiplied by
// alpha, so a transparent pixel takes no part in the colour around it.
//
// Source rows are taken across as the rows down ask for them and kept in a
// ring as deep as the most taps of a row, so memory grows with the width,
// not with the image. A large reduction first averages whole blocks of
// source pixels as it reads them (the blocks' premultiplied means, never
// rounded to bytes), leaving the filter at least three times the size
// wanted to work with.
#include "convert/resample.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "convert/quantize.h"
#include "zel.h"

namespace {

using zel::detail::Block;
using zel::detail::SourceAxis;

double sinc(double x) {
    if (x == 0)
        return 1;
    const double px = std::numbers::pi * x;
    return std::sin(px) / px;
}

// The smooth filters' kernels over a distance in source pixels (stretched
// by the reduction), and how far each reaches.
double kernel(int filter, double x) {
    x = std::fabs(x);
    switch (filter) {
    case zelFilterBilinear:
        return x < 1 ? 1 - x : 0;
    case zelFilterBicubic: // Catmull-Rom
        if (x < 1)
            return (1.5 * x - 2.5) * x * x + 1;
        if (x < 2)
            return ((-0.5 * x + 2.5) * x - 4) * x + 2;
        return 0;
    default: // Lanczos-3
        return x < 3 ? sinc(x) * sinc(x / 3) : 0;
    }
}

double support(int filter) {
    return filter == zelFilterBilinear ? 1 : filter == zelFilterBicubic ? 2 : 3;
}

// For each destination index, the first source index it takes and the
// weights of the ones from there (which add up to 1).
struct Taps {
    static int tapWidth(SourceAxis src, int dst, int filter) {
        const double scale = src.extent / dst;
        int width = 1;
        if (filter == zelFilterBox)
            width = static_cast<int>(std::ceil(scale)) + 2;
        else if (filter != zelFilterNearest)
            width = static_cast<int>(std::ceil(support(filter) * std::max(scale, 1.0))) * 2 + 2;
        return std::min(width, src.pixels);
    }

    Taps(SourceAxis src, int dst, int filter)
        : width(tapWidth(src, dst, filter)), first(static_cast<std::size_t>(dst)),
          count(static_cast<std::size_t>(dst)),
          weight(static_cast<std::size_t>(dst) * static_cast<std::size_t>(width)) {
        const double scale = src.extent / dst;
        const double stretch = std::max(scale, 1.0);
        Block<double> w(static_cast<std::size_t>(width));
        if (!first || !count || !weight || !w)
            return;
        for (int d = 0; d < dst; d++) {
            int lo = 0, n = 0;
            const double centre = (d + 0.5) * scale;
            if (filter == zelFilterNearest) {
                lo = std::clamp(static_cast<int>(std::floor(centre)), 0, src.pixels - 1);
                w[0] = 1;
                n = 1;
            } else if (filter == zelFilterBox) {
                // The part of each source pixel inside [d, d + 1) scaled.
                const double from = d * scale, to = std::min((d + 1) * scale, src.extent);
                lo = std::min(static_cast<int>(std::floor(from)), src.pixels - 1);
                const int hi = std::min(src.pixels, static_cast<int>(std::ceil(to)));
                for (int s = lo; s < hi && n < width; s++)
                    w[n++] = std::max(0.0, std::min<double>(to, s + 1) - std::max<double>(from, s));
                if (n == 0)
                    w[n++] = 1;
            } else {
                const double reach = support(filter) * stretch;
                lo = std::max(0, static_cast<int>(std::floor(centre - reach + 0.5)));
                const int hi = std::min(src.pixels, static_cast<int>(std::floor(centre + reach + 0.5)));
                for (int s = lo; s < hi && n < width; s++)
                    w[n++] = kernel(filter, (s + 0.5 - centre) / stretch);
                if (n == 0) {
                    lo = std::clamp(static_cast<int>(std::floor(centre)), 0, src.pixels - 1);
                    w[n++] = 1;
                }
            }
            double total = 0;
            for (int t = 0; t < n; t++)
                total += w[t];
            if (total == 0) {
                total = 1;
                w[0] = 1;
                std::fill(&w[1], &w[0] + n, 0.0);
            }
            first[d] = lo;
            count[d] = n;
            float *out = weight.get() + static_cast<std::size_t>(d) * width;
            for (int t = 0; t < n; t++)
                out[t] = static_cast<float>(w[t] / total);
        }
        ready = true;
    }

    bool ok() const { return ready; }

    bool ready = false; // every weight worked out

    int width; // most taps of one destination index
    Block<int> first;
    Block<int> count;
    Block<float> weight;
};

// Where the RGBA bytes of source row y are: rows packed in memory, or a
// stream of rows asked for in order (null when a row cannot be had).
// channels: 4 for RGBA, 3 for RGB rows of an opaque picture.
struct Bytes {
    const unsigned char *src;
    int width;
    int channels = 4;
    const unsigned char *operator()(int y) const {
        return src + static_cast<std::size_t>(y) * static_cast<std::size_t>(width) * 4;
    }
};

struct Stream {
    zel::detail::RowFetch fetch;
    void *context;
    int channels;
    const unsigned char *operator()(int y) const { return fetch(context, y); }
};

// An opaque pixel's alpha is 1 exactly, so its premultiplied colours are
// its bytes: RGB rows give what the same rows with alpha 255 give.
static_assert(255 * (1.0f / 255.0f) == 1.0f);

// Source rows as premultiplied floats: colours 0..255 times alpha 0..1,
// then alpha. False when the source has no row y.
template <bool Plain, class Source>
class PlainRows {
  public:
    PlainRows(Source src, int width) : src_(src), width_(width) {}
    bool ok() const { return true; }
    int width() const { return width_; }
    bool row(int y, float *out) const {
        const unsigned char *s = src_(y);
        if (s == nullptr)
            return false;
        if (src_.channels == 3) {
            for (int x = 0; x < width_; x++, s += 3, out += 4) {
                out[0] = s[0];
                out[1] = s[1];
                out[2] = s[2];
                out[3] = 1.0f;
            }
            return true;
        }
        int x = 0;
#ifdef __SSE2__
        // The same products, a pixel a step; lane 3 is alpha itself.
        if constexpr (!Plain) {
            const __m128 third = _mm_castsi128_ps(_mm_set_epi32(-1, 0, 0, 0));
            const __m128i zero = _mm_setzero_si128();
            for (; x < width_; x++, s += 4, out += 4) {
                std::int32_t word;
                std::memcpy(&word, s, sizeof word);
                const __m128i bytes = _mm_unpacklo_epi16(
                    _mm_unpacklo_epi8(_mm_cvtsi32_si128(word), zero), zero);
                const __m128 a = _mm_set1_ps(s[3] * (1.0f / 255.0f));
                const __m128 v = _mm_mul_ps(_mm_cvtepi32_ps(bytes), a);
                _mm_storeu_ps(out, _mm_or_ps(_mm_andnot_ps(third, v), _mm_and_ps(third, a)));
            }
        }
#endif
        for (; x < width_; x++, s += 4, out += 4) {
            const float a = s[3] * (1.0f / 255.0f);
            out[0] = s[0] * a;
            out[1] = s[1] * a;
            out[2] = s[2] * a;
            out[3] = a;
        }
        return true;
    }

  private:
    Source src_;
    int width_;
};

// Source rows averaged over blocks of kx x ky pixels (fewer at the right
// and bottom edges), premultiplied.
template <class Source>
class BlockRows {
  public:
    BlockRows(Source src, int width, int height, int kx, int ky)
        : src_(src), srcWidth_(width), srcHeight_(height), kx_(kx), ky_(ky),
          width_((width + kx - 1) / kx), sums_(static_cast<std::size_t>(width) * 4) {}
    bool ok() const { return static_cast<bool>(sums_); }
    int width() const { return width_; }
    bool row(int y, float *out) const {
        const int y0 = y * ky_, y1 = std::min(srcHeight_, y0 + ky_);
        std::uint64_t *sums = sums_.get();
        std::memset(sums, 0, static_cast<std::size_t>(srcWidth_) * 4 * sizeof(std::uint64_t));
        for (int j = y0; j < y1; j++) {
            const unsigned char *s = src_(j);
            if (s == nullptr)
                return false;
            const int step = src_.channels;
            for (int x = 0; x < srcWidth_; x++, s += step) {
                const unsigned a = step == 3 ? 255 : s[3];
                sums[4 * x] += s[0] * a;
                sums[4 * x + 1] += s[1] * a;
                sums[4 * x + 2] += s[2] * a;
                sums[4 * x + 3] += a;
            }
        }
        for (int b = 0; b < width_; b++, out += 4) {
            const int x0 = b * kx_, x1 = std::min(srcWidth_, x0 + kx_);
            std::uint64_t t[4] = {0, 0, 0, 0};
            for (int x = x0; x < x1; x++)
                for (int k = 0; k < 4; k++)
                    t[k] += sums[4 * x + k];
            const double n = static_cast<double>(x1 - x0) * (y1 - y0) * 255.0;
            for (int k = 0; k < 4; k++)
                out[k] = static_cast<float>(static_cast<double>(t[k]) / n);
        }
        return true;
    }

  private:
    Source src_;
    int srcWidth_, srcHeight_, kx_, ky_, width_;
    Block<std::uint64_t> sums_;
};

// v rounded to nearest (halves away from zero) and held to 0..255: for a
// float, v + 0.5 is exact in double, so its floor is the rounding wherever
// the clamp does not decide.
inline unsigned char roundedByte(float v) {
    const double r = std::clamp(static_cast<double>(v) + 0.5, 0.0, 255.0);
    return static_cast<unsigned char>(static_cast<int>(r));
}

void storePixel(const float *s, unsigned char *out) {
    const float a = s[3];
    const unsigned char alpha = roundedByte(a * 255.0f);
    if (alpha == 0) {
        std::memset(out, 0, 4);
        return;
    }
    for (int k = 0; k < 3; k++)
        out[k] = roundedByte(s[k] / a);
    out[3] = alpha;
}

// One destination pixel across: the taps' weighted sum, in their order.
inline void sumAcross(const float *w, const float *in, int count, float *out) {
    float acc[4] = {0, 0, 0, 0};
    for (int t = 0; t < count; t++, in += 4)
        for (int k = 0; k < 4; k++)
            acc[k] += w[t] * in[k];
    std::memcpy(out, acc, sizeof(acc));
}

// Every destination pixel of one source row taken across. With SSE2 two
// pixels at a time, each a vector of its four channels summed in the same
// order as sumAcross, so that the sums are the same to the bit (no fused
// multiply-add on this path).
template <bool Plain>
void rowAcross(const Taps &across, const float *source, int dstWidth, float *out) {
    int d = 0;
#ifdef __SSE2__
    if constexpr (!Plain) {
        const float *weights = across.weight.get();
        const std::size_t stride = static_cast<std::size_t>(across.width);
        for (; d + 2 <= dstWidth; d += 2) {
            const float *w0 = weights + static_cast<std::size_t>(d) * stride;
            const float *w1 = w0 + stride;
            const float *in0 = source + 4 * static_cast<std::size_t>(across.first[d]);
            const float *in1 = source + 4 * static_cast<std::size_t>(across.first[d + 1]);
            const int n0 = across.count[d], n1 = across.count[d + 1];
            const int both = std::min(n0, n1);
            __m128 a0 = _mm_setzero_ps(), a1 = _mm_setzero_ps();
            int t = 0;
            for (; t < both; t++) {
                a0 = _mm_add_ps(a0, _mm_mul_ps(_mm_set1_ps(w0[t]), _mm_loadu_ps(in0 + 4 * t)));
                a1 = _mm_add_ps(a1, _mm_mul_ps(_mm_set1_ps(w1[t]), _mm_loadu_ps(in1 + 4 * t)));
            }
            for (int u = t; u < n0; u++)
                a0 = _mm_add_ps(a0, _mm_mul_ps(_mm_set1_ps(w0[u]), _mm_loadu_ps(in0 + 4 * u)));
            for (int u = t; u < n1; u++)
                a1 = _mm_add_ps(a1, _mm_mul_ps(_mm_set1_ps(w1[u]), _mm_loadu_ps(in1 + 4 * u)));
            _mm_storeu_ps(out + 4 * static_cast<std::size_t>(d), a0);
            _mm_storeu_ps(out + 4 * static_cast<std::size_t>(d) + 4, a1);
        }
    }
#endif
    for (; d < dstWidth; d++)
        sumAcross(across.weight.get() + static_cast<std::size_t>(d) * across.width,
                  source + 4 * static_cast<std::size_t>(across.first[d]), across.count[d],
                  out + 4 * static_cast<std::size_t>(d));
}

// One destination row down: for each float of the row, the weighted sum of
// the taps' rows in their order, then the pixels stored.
template <bool Plain>
void rowDown(const float *const *in, const float *w, int count, std::size_t floats, float *sums,
             unsigned char *out) {
    std::size_t i = 0;
#ifdef __SSE2__
    if constexpr (!Plain) {
        for (; i + 4 <= floats; i += 4) {
            __m128 acc = _mm_setzero_ps();
            for (int t = 0; t < count; t++)
                acc = _mm_add_ps(acc, _mm_mul_ps(_mm_set1_ps(w[t]), _mm_loadu_ps(in[t] + i)));
            _mm_storeu_ps(sums + i, acc);
        }
    }
#endif
    if (i < floats) {
        std::memset(sums + i, 0, (floats - i) * sizeof(float));
        for (int t = 0; t < count; t++) {
            const float wt = w[t];
            const float *row = in[t];
            for (std::size_t j = i; j < floats; j++)
                sums[j] += wt * row[j];
        }
    }
    for (std::size_t x = 0; x < floats; x += 4)
        storePixel(sums + x, out + x);
}

template <bool Plain, class Rows>
bool resampleRows(const Rows &rows, SourceAxis width, SourceAxis height, unsigned char *dst,
                  int dstWidth, int dstHeight, int filter) {
    const Taps across(width, dstWidth, filter);
    const Taps down(height, dstHeight, filter);
    if (!rows.ok() || !across.ok() || !down.ok())
        return false;
    const std::size_t srcRow = static_cast<std::size_t>(width.pixels) * 4;
    const std::size_t dstRow = static_cast<std::size_t>(dstWidth) * 4;
    const int depth = down.width;
    Block<float> source(srcRow);
    Block<float> ring(dstRow * static_cast<std::size_t>(depth));
    Block<int> held(static_cast<std::size_t>(depth));
    Block<float> sums(dstRow);
    Block<const float *> taps(static_cast<std::size_t>(depth));
    if (!source || !ring || !held || !sums || !taps)
        return false;
    std::fill(held.get(), held.get() + depth, -1);

    // Source row y taken across, from the ring when it is there.
    auto across_ = [&](int y) -> const float * {
        float *out = ring.get() + dstRow * static_cast<std::size_t>(y % depth);
        if (held[y % depth] != y) {
            if (!rows.row(y, source.get()))
                return nullptr;
            rowAcross<Plain>(across, source.get(), dstWidth, out);
            held[y % depth] = y;
        }
        return out;
    };

    for (int d = 0; d < dstHeight; d++) {
        // The taps of one destination row are at most depth rows in a run,
        // so each keeps its own place in the ring while the row is summed;
        // the runs never move back, so the source rows are asked for in
        // order, each once.
        for (int t = 0; t < down.count[d]; t++)
            if ((taps[t] = across_(down.first[d] + t)) == nullptr)
                return false;
        rowDown<Plain>(taps.get(), down.weight.get() + static_cast<std::size_t>(d) * down.width,
                       down.count[d], dstRow, sums.get(),
                       dst + dstRow * static_cast<std::size_t>(d));
    }
    return true;
}

// The block side of the averaging before a smooth filter: as many whole
// pixels as leave at least three times the size wanted; 1 for none.
int blockSide(const SourceAxis &axis, int dst, int filter) {
    if (filter == zelFilterNearest || filter == zelFilterBox)
        return 1;
    const double k = std::floor(axis.extent / (3.0 * dst));
    return k >= 2 ? static_cast<int>(std::min(k, static_cast<double>(axis.pixels))) : 1;
}

} // namespace

namespace zel::detail {

namespace {

template <bool Plain, class Source>
bool resampleWith(Source src, SourceAxis width, SourceAxis height, unsigned char *dst,
                  int dstWidth, int dstHeight, int filter) {
    if (width.pixels <= 0 || height.pixels <= 0 || dstWidth <= 0 || dstHeight <= 0 ||
        !(width.extent > 0) || !(height.extent > 0))
        return false;
    width.extent = std::min<double>(width.extent, width.pixels);
    height.extent = std::min<double>(height.extent, height.pixels);
    if (filter < zelFilterNearest || filter > zelFilterLanczos3)
        filter = zelFilterLanczos3;
    const int kx = blockSide(width, dstWidth, filter);
    const int ky = blockSide(height, dstHeight, filter);
    if (kx == 1 && ky == 1)
        return resampleRows<Plain>(PlainRows<Plain, Source>(src, width.pixels), width, height,
                                   dst, dstWidth, dstHeight, filter);
    const BlockRows<Source> rows(src, width.pixels, height.pixels, kx, ky);
    const SourceAxis blocksAcross{rows.width(), width.extent / kx};
    const SourceAxis blocksDown{(height.pixels + ky - 1) / ky, height.extent / ky};
    return resampleRows<Plain>(rows, blocksAcross, blocksDown, dst, dstWidth, dstHeight, filter);
}

} // namespace

bool resampleRgba(const unsigned char *src, SourceAxis width, SourceAxis height,
                  unsigned char *dst, int dstWidth, int dstHeight, int filter) {
    return resampleWith<false>(Bytes{src, width.pixels}, width, height, dst, dstWidth,
                               dstHeight, filter);
}

bool resampleRgbaPlain(const unsigned char *src, SourceAxis width, SourceAxis height,
                       unsigned char *dst, int dstWidth, int dstHeight, int filter) {
    return resampleWith<true>(Bytes{src, width.pixels}, width, height, dst, dstWidth,
                              dstHeight, filter);
}

bool resampleRgbaStream(RowFetch fetch, void *context, int channels, SourceAxis width,
                        SourceAxis height, unsigned char *dst, int dstWidth, int dstHeight,
                        int filter) {
    if (channels != 3 && channels != 4)
        return false;
    return resampleWith<false>(Stream{fetch, context, channels}, width, height, dst, dstWidth,
                               dstHeight, filter);
}

bool resampleRgba(const unsigned char *src, int srcWidth, int srcHeight, unsigned char *dst,
                  int dstWidth, int dstHeight, int filter) {
    return resampleRgba(src, SourceAxis{srcWidth, static_cast<double>(srcWidth)},
                        SourceAxis{srcHeight, static_cast<double>(srcHeight)}, dst, dstWidth,
                        dstHeight, filter);
}

} // namespace zel::detail
