// Conversions between the kinds: a palette image's pixels as packed colours
// (its transparent index transparent black), an RGBA image's through the
// quantiser into a palette.
#include "convert/kinds.h"

#include <algorithm>
#include <cstring>

#include "convert/quantize.h"
#include "core/detail.h"
#include "core/rgba.h"

namespace {

using zel::detail::Pixel;

// The palette as packed colours, components clamped to bytes; the
// transparent index (when it names a slot) has alpha 0 and, unless its
// colour is kept (for the quantiser, which gives it to the transparent
// slot), is transparent black.
void paletteColors(const zelImage *im, Pixel *colors, bool keepTransparentColor) {
    // Fills every slot, not just those in use, so any pixel byte finds a defined colour.
    for (int i = 0; i < zelPaletteSize; i++) {
        const bool clear = i == im->transparent;
        // A transparent slot of (300, -5, 20) becomes (255, 0, 20) with alpha 0 when its colour is
        // kept, and transparentBlack otherwise.
        colors[i] = clear && !keepTransparentColor
                        ? zel::detail::transparentBlack
                        : zel::detail::packPixel(static_cast<unsigned>(std::clamp(im->red[i], 0, 255)),
                                                 static_cast<unsigned>(std::clamp(im->green[i], 0, 255)),
                                                 static_cast<unsigned>(std::clamp(im->blue[i], 0, 255)),
                                                 clear ? 0 : 255);
    }
}

// Checks the row storage that matches the image's kind, since the conversions read only that one.
bool usable(const zelImage *im) {
    return im != nullptr && im->width > 0 && im->height > 0 &&
           (im->isRGBA ? im->rgbaPixels != nullptr : im->pixels != nullptr);
}

} // namespace

namespace zel::detail {

// Makes no checks of its own: the image must be usable and out large enough. The colour table is
// filled, and read, only for a palette image.
void imageToRgbaBytes(const zelImage *im, unsigned char *out) {
    Pixel colors[zelPaletteSize];
    if (!im->isRGBA)
        paletteColors(im, colors, true);
    for (int y = 0; y < im->height; y++) {
        // out runs on across rows, so pixel (x, y) lands at byte 4 * (y * width + x).
        for (int x = 0; x < im->width; x++, out += 4) {
            const Pixel p = im->isRGBA ? im->rgbaPixels[y][x] : colors[im->pixels[y][x]];
            out[0] = static_cast<unsigned char>(redOf(p));
            out[1] = static_cast<unsigned char>(greenOf(p));
            out[2] = static_cast<unsigned char>(blueOf(p));
            out[3] = static_cast<unsigned char>(alphaOf(p));
        }
    }
}

zelImagePtr rgbaImageFromBytes(const unsigned char *rgba, int width, int height) {
    zelImagePtr im = zelImageCreateRGBA(width, height);
    if (im == nullptr)
        return nullptr;
    for (int y = 0; y < height; y++) {
        Pixel *row = rgbaRow(im, y);
        // Any pixel of alpha 0 loses its colour: (10, 20, 30, 0) becomes transparentBlack, while
        // (10, 20, 30, 1) is packed as it is.
        for (int x = 0; x < width; x++, rgba += 4)
            row[x] = rgba[3] == 0 ? transparentBlack
                                  : packPixel(rgba[0], rgba[1], rgba[2], rgba[3]);
    }
    return im;
}

} // namespace zel::detail

extern "C" {

// Returns a new image even when the source is RGBA already, leaving the source untouched.
zelImagePtr zelImageToRGBA(const zelImage *im) {
    if (!usable(im))
        return nullptr;
    zelImagePtr out = zelImageCreateRGBA(im->width, im->height);
    if (out == nullptr)
        return nullptr;
    if (im->isRGBA) {
        for (int y = 0; y < im->height; y++)
            std::memcpy(out->rgbaPixels[y], im->rgbaPixels[y],
                        static_cast<std::size_t>(im->width) * sizeof(Pixel));
    } else {
        Pixel colors[zelPaletteSize];
        // Here the transparent index loses its colour, unlike in imageToRgbaBytes, whose output
        // feeds the quantiser.
        paletteColors(im, colors, false);
        for (int y = 0; y < im->height; y++) {
            const unsigned char *s = im->pixels[y];
            Pixel *d = out->rgbaPixels[y];
            for (int x = 0; x < im->width; x++)
                d[x] = colors[s[x]];
        }
    }
    out->interlace = im->interlace;
    return out;
}

// Accepts either kind, so a palette image is quantised afresh from its expanded colours.
zelImagePtr zelImageToPalette(const zelImage *im, const zelQuantizeOptions *options) {
    if (!usable(im))
        return nullptr;
    zel::detail::QuantizeSettings settings = zel::detail::quantizeSettings(options);
    // quantizeSettings gives 0 only when the options ask for 0 colours, which here means a full
    // palette. Null options or a negative count already arrive as zelPaletteSize, and a count of 1
    // as 2.
    if (settings.colors == 0)
        settings.colors = zelPaletteSize;
    // The cast makes the product a size_t: 40000 x 40000 pixels need 6.4 billion bytes, beyond
    // int.
    zel::detail::Block<unsigned char> rgba(4 * static_cast<std::size_t>(im->width) * im->height);
    if (!rgba)
        return nullptr;
    zel::detail::imageToRgbaBytes(im, rgba.get());
    zelImagePtr out = zel::detail::quantizeRgba(rgba.get(), im->width, im->height,
                                                settings.colors, settings.dither);
    // A null from the quantiser is passed on as the result.
    if (out != nullptr)
        out->interlace = im->interlace;
    return out;
}

} // extern "C"
