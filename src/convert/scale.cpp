// Smooth scaling: the image's pixels as RGBA, resampled, then quantised
// again.
#include "convert/scale.h"

#include <algorithm>
#include <cstring>

#include "convert/quantize.h"
#include "core/detail.h"
#include "zel.h"

namespace zel::detail {

zelImagePtr resizeAndQuantize(const unsigned char *rgba, SourceAxis width, SourceAxis height,
                              int wantWidth, int wantHeight, int colors, bool dither,
                              int filter) {
    if (width.pixels == wantWidth && height.pixels == wantHeight &&
        width.extent == width.pixels && height.extent == height.pixels)
        return quantizeRgba(rgba, wantWidth, wantHeight, colors, dither);
    Block<unsigned char> resized(4 * static_cast<std::size_t>(wantWidth) * wantHeight);
    if (!resized ||
        !resampleRgba(rgba, width, height, resized.get(), wantWidth, wantHeight, filter))
        return nullptr;
    return quantizeRgba(resized.get(), wantWidth, wantHeight, colors, dither);
}

zelImagePtr resizeAndQuantize(const unsigned char *rgba, int width, int height, int wantWidth,
                              int wantHeight, int colors, bool dither, int filter) {
    return resizeAndQuantize(rgba, SourceAxis{width, static_cast<double>(width)},
                             SourceAxis{height, static_cast<double>(height)}, wantWidth,
                             wantHeight, colors, dither, filter);
}

} // namespace zel::detail

extern "C" {

zelImagePtr zelImageScaleFilter(const zelImage *src, int width, int height, int filter,
                                const zelQuantizeOptions *options) {
    if (src == nullptr || src->pixels == nullptr || src->width <= 0 || src->height <= 0 ||
        width <= 0 || height <= 0 ||
        !zel::detail::sizeAllowed(static_cast<unsigned long>(width),
                                  static_cast<unsigned long>(height)))
        return nullptr;
    const zel::detail::QuantizeSettings settings = zel::detail::quantizeSettings(options);
    const std::size_t srcPixels = static_cast<std::size_t>(src->width) * src->height;
    zel::detail::Block<unsigned char> from(4 * srcPixels);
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
    zelImagePtr im =
        zel::detail::resizeAndQuantize(from.get(), src->width, src->height, width, height,
                                       settings.colors, settings.dither, filter);
    if (im != nullptr)
        im->interlace = src->interlace;
    return im;
}

zelImagePtr zelImageScale(zelImagePtr src, int width, int height,
                          const zelQuantizeOptions *options) {
    return zelImageScaleFilter(src, width, height, zelFilterLanczos3, options);
}

} // extern "C"
