// Smooth scaling: the image's pixels as RGBA, resampled, then quantised
// again.
#include "convert/scale.h"

#include <cstddef>

#include "convert/kinds.h"
#include "convert/quantize.h"
#include "core/detail.h"
#include "zel.h"

namespace zel::detail {

// Resamples when needed, then builds the result from the RGBA bytes: colors of 0 gives an RGBA
// image, any other value a quantised one. The resized buffer lives only for this call, while rgba
// stays the caller's.
zelImagePtr resizeAndQuantize(const unsigned char *rgba, SourceAxis width, SourceAxis height,
                              int wantWidth, int wantHeight, int colors, bool dither,
                              int filter) {
    const auto finish = [&](const unsigned char *pixels) {
        return colors == 0 ? rgbaImageFromBytes(pixels, wantWidth, wantHeight)
                           : quantizeRgba(pixels, wantWidth, wantHeight, colors, dither);
    };
    // The extents must match too. A source of 100 pixels with an extent of 99.5, wanted at 100,
    // still needs resampling, since destination pixel d is centred at (d + 0.5) * 0.995 in the
    // source.
    if (width.pixels == wantWidth && height.pixels == wantHeight &&
        width.extent == width.pixels && height.extent == height.pixels)
        return finish(rgba);
    // Four bytes per pixel; the cast comes first so that the product is worked out in size_t, not
    // int.
    Block<unsigned char> resized(4 * static_cast<std::size_t>(wantWidth) * wantHeight);
    if (!resized ||
        !resampleRgba(rgba, width, height, resized.get(), wantWidth, wantHeight, filter))
        return nullptr;
    return finish(resized.get());
}

// The source may have 3 or 4 channels, but the resampled rows are RGBA either way, so the buffer
// and the final step match those of resizeAndQuantize.
zelImagePtr resizeAndQuantizeStream(RowFetch fetch, void *context, int channels,
                                    SourceAxis width, SourceAxis height, int wantWidth,
                                    int wantHeight, int colors, bool dither, int filter) {
    Block<unsigned char> resized(4 * static_cast<std::size_t>(wantWidth) * wantHeight);
    if (!resized || !resampleRgbaStream(fetch, context, channels, width, height, resized.get(),
                                        wantWidth, wantHeight, filter))
        return nullptr;
    return colors == 0 ? rgbaImageFromBytes(resized.get(), wantWidth, wantHeight)
                       : quantizeRgba(resized.get(), wantWidth, wantHeight, colors, dither);
}

// Sets each extent to its pixel count, so a request for the source's own size skips the
// resampling.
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
    // The kind of image decides which pixel array must exist. The sign tests come before the
    // casts, which would turn -1 into a huge unsigned value.
    if (src == nullptr || (src->isRGBA ? src->rgbaPixels == nullptr : src->pixels == nullptr) ||
        src->width <= 0 || src->height <= 0 || width <= 0 || height <= 0 ||
        !zel::detail::sizeAllowed(static_cast<unsigned long>(width),
                                  static_cast<unsigned long>(height)))
        return nullptr;
    zel::detail::QuantizeSettings settings = zel::detail::quantizeSettings(options);
    // Without options an image keeps its kind.
    if (options == nullptr && src->isRGBA)
        settings.colors = 0;
    // Widened before multiplying: 50000 x 50000 is 2.5 billion pixels, beyond a 32-bit int.
    const std::size_t srcPixels = static_cast<std::size_t>(src->width) * src->height;
    zel::detail::Block<unsigned char> from(4 * srcPixels);
    if (!from)
        return nullptr;
    zel::detail::imageToRgbaBytes(src, from.get());
    zelImagePtr im =
        zel::detail::resizeAndQuantize(from.get(), src->width, src->height, width, height,
                                       settings.colors, settings.dither, filter);
    // The new image is made from bare pixels, so the interlace setting has to be carried over
    // separately.
    if (im != nullptr)
        im->interlace = src->interlace;
    return im;
}

zelImagePtr zelImageScale(zelImagePtr src, int width, int height,
                          const zelQuantizeOptions *options) {
    return zelImageScaleFilter(src, width, height, zelFilterLanczos3, options);
}

} // extern "C"
