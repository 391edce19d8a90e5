// Smooth scaling: area averaging in RGBA, then quantising again.
//
// The filter is separable: each destination column takes a weighted sum of
// the source columns it overlaps, then each destination row of those sums
// the same over rows. Colours are weighed by alpha (premultiplied), so a
// transparent pixel takes no part in the colour of its neighbourhood.
#include "convert/scale.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "convert/quantize.h"
#include "core/detail.h"
#include "zel.h"

namespace {

using zel::detail::Block;

// For each destination index, the source indices it overlaps and their
// weights (which add up to 1).
struct Taps {
    explicit Taps(int srcLength, int dstLength)
        : width(static_cast<int>(std::ceil(static_cast<double>(srcLength) / dstLength)) + 1),
          first(static_cast<std::size_t>(dstLength)),
          count(static_cast<std::size_t>(dstLength)),
          weight(static_cast<std::size_t>(dstLength) * width) {
        if (!ok())
            return;
        const double scale = static_cast<double>(srcLength) / dstLength;
        for (int d = 0; d < dstLength; d++) {
            const double from = d * scale;
            const double to = (d + 1) * scale;
            const int lo = static_cast<int>(std::floor(from));
            const int hi = std::min(srcLength, static_cast<int>(std::ceil(to)));
            int n = 0;
            for (int s = lo; s < hi && n < width; s++) {
                const double part = std::min<double>(to, s + 1) - std::max<double>(from, s);
                weight[static_cast<std::size_t>(d) * width + n++] = static_cast<float>(part / scale);
            }
            first[d] = lo;
            count[d] = n;
        }
    }

    bool ok() const { return first && count && weight; }

    int width; // most taps of one destination index
    Block<int> first;
    Block<int> count;
    Block<float> weight;
};

} // namespace

namespace zel::detail {

bool areaResize(const unsigned char *src, int srcWidth, int srcHeight, unsigned char *dst,
                int dstWidth, int dstHeight) {
    if (srcWidth <= 0 || srcHeight <= 0 || dstWidth <= 0 || dstHeight <= 0)
        return false;
    const Taps across(srcWidth, dstWidth);
    const Taps down(srcHeight, dstHeight);
    const std::size_t srcRow = static_cast<std::size_t>(srcWidth) * 4;
    const std::size_t dstRow = static_cast<std::size_t>(dstWidth) * 4;
    // Source rows taken across, premultiplied; then one output row's sums.
    Block<float> premultiplied(srcRow);
    Block<float> columns(dstRow * static_cast<std::size_t>(srcHeight));
    Block<float> sums(dstRow);
    if (!across.ok() || !down.ok() || !premultiplied || !columns || !sums)
        return false;

    for (int y = 0; y < srcHeight; y++) {
        const unsigned char *s = src + srcRow * y;
        float *p = premultiplied.get();
        for (int x = 0; x < srcWidth; x++, s += 4, p += 4) {
            const float a = s[3] * (1.0f / 255.0f);
            p[0] = s[0] * a;
            p[1] = s[1] * a;
            p[2] = s[2] * a;
            p[3] = a;
        }
        float *out = columns.get() + dstRow * y;
        for (int d = 0; d < dstWidth; d++, out += 4) {
            const float *w = across.weight.get() + static_cast<std::size_t>(d) * across.width;
            const float *in = premultiplied.get() + 4 * static_cast<std::size_t>(across.first[d]);
            float acc[4] = {0, 0, 0, 0};
            for (int t = 0; t < across.count[d]; t++, in += 4)
                for (int k = 0; k < 4; k++)
                    acc[k] += w[t] * in[k];
            std::memcpy(out, acc, sizeof(acc));
        }
    }

    for (int d = 0; d < dstHeight; d++) {
        std::memset(sums.get(), 0, dstRow * sizeof(float));
        const float *w = down.weight.get() + static_cast<std::size_t>(d) * down.width;
        for (int t = 0; t < down.count[d]; t++) {
            const float *in = columns.get() + dstRow * static_cast<std::size_t>(down.first[d] + t);
            for (std::size_t i = 0; i < dstRow; i++)
                sums[i] += w[t] * in[i];
        }
        unsigned char *out = dst + dstRow * d;
        for (int x = 0; x < dstWidth; x++, out += 4) {
            const float *s = sums.get() + 4 * static_cast<std::size_t>(x);
            const float a = s[3];
            for (int k = 0; k < 3; k++)
                out[k] = a > 0 ? static_cast<unsigned char>(std::clamp(std::lround(s[k] / a), 0L, 255L))
                               : 0;
            out[3] = static_cast<unsigned char>(std::clamp(std::lround(a * 255.0f), 0L, 255L));
        }
    }
    return true;
}

zelImagePtr resizeAndQuantize(const unsigned char *rgba, int width, int height, int wantWidth,
                              int wantHeight, int colors, bool dither) {
    if (width == wantWidth && height == wantHeight)
        return quantizeRgba(rgba, width, height, colors, dither);
    Block<unsigned char> resized(4 * static_cast<std::size_t>(wantWidth) * wantHeight);
    if (!resized || !areaResize(rgba, width, height, resized.get(), wantWidth, wantHeight))
        return nullptr;
    return quantizeRgba(resized.get(), wantWidth, wantHeight, colors, dither);
}

} // namespace zel::detail

extern "C" {

zelImagePtr zelImageScale(zelImagePtr src, int width, int height,
                          const zelQuantizeOptions *options) {
    if (src == nullptr || src->pixels == nullptr || src->width <= 0 || src->height <= 0 ||
        width <= 0 || height <= 0 ||
        !zel::detail::sizeAllowed(static_cast<unsigned long>(width),
                                  static_cast<unsigned long>(height)))
        return nullptr;
    const zel::detail::QuantizeSettings settings = zel::detail::quantizeSettings(options);
    const std::size_t srcPixels = static_cast<std::size_t>(src->width) * src->height;
    Block<unsigned char> from(4 * srcPixels);
    if (!from)
        return nullptr;
    // The palette as RGBA, components clamped to bytes; the transparent
    // index (when it names a slot) has no alpha.
    unsigned char rgba[zelPaletteSize][4];
    for (int i = 0; i < zelPaletteSize; i++) {
        rgba[i][0] = static_cast<unsigned char>(std::clamp(src->red[i], 0, 255));
        rgba[i][1] = static_cast<unsigned char>(std::clamp(src->green[i], 0, 255));
        rgba[i][2] = static_cast<unsigned char>(std::clamp(src->blue[i], 0, 255));
        rgba[i][3] = i == src->transparent ? 0 : 255;
    }
    unsigned char *p = from.get();
    for (int y = 0; y < src->height; y++) {
        const unsigned char *row = src->pixels[y];
        for (int x = 0; x < src->width; x++, p += 4)
            std::memcpy(p, rgba[row[x]], 4);
    }
    zelImagePtr im = zel::detail::resizeAndQuantize(from.get(), src->width, src->height, width,
                                                    height, settings.colors, settings.dither);
    if (im != nullptr)
        im->interlace = src->interlace;
    return im;
}

} // extern "C"
