// Comparing two images as they would be seen: sizes, flags, palette size and
// the colour shown at every pixel (as packed colours where one image is
// RGBA: a palette pixel opaque, its transparent index transparent black).
#include <algorithm>
#include <cstdint>

#include "zel.h"

namespace {

std::uint32_t shownColor(const zelImage *im, int x, int y) {
    if (im->isRGBA)
        return im->rgbaPixels[y][x];
    const int c = im->pixels[y][x];
    if (c == im->transparent)
        return static_cast<std::uint32_t>(zelRGBA(0, 0, 0, 0));
    return static_cast<std::uint32_t>(zelRGB(im->red[c], im->green[c], im->blue[c]));
}

} // namespace

extern "C" {

int zelImageCompare(zelImagePtr im1, zelImagePtr im2) {
    // A missing image is like no other, and alike only to another missing one.
    if (im1 == nullptr || im2 == nullptr)
        return im1 == im2 ? 0 : zelDiffImage;
    int result = 0;
    if (im1->interlace != im2->interlace)
        result |= zelDiffInterlace;
    if (im1->transparent != im2->transparent)
        result |= zelDiffTransparent;
    int w = im1->width;
    int h = im1->height;
    if (im1->width != im2->width) {
        result |= zelDiffWidth | zelDiffImage;
        w = std::min(im1->width, im2->width);
    }
    if (im1->height != im2->height) {
        result |= zelDiffHeight | zelDiffImage;
        h = std::min(im1->height, im2->height);
    }
    if (im1->colorCount != im2->colorCount)
        result |= zelDiffColorCount;
    if (im1->isRGBA || im2->isRGBA) {
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++)
                if (shownColor(im1, x, y) != shownColor(im2, x, y))
                    return result | zelDiffPixels | zelDiffImage;
        return result;
    }
    for (int y = 0; y < h; y++) {
        const unsigned char *row1 = im1->pixels[y];
        const unsigned char *row2 = im2->pixels[y];
        for (int x = 0; x < w; x++) {
            const int p1 = row1[x];
            const int p2 = row2[x];
            if (im1->red[p1] != im2->red[p2] || im1->green[p1] != im2->green[p2] ||
                im1->blue[p1] != im2->blue[p2])
                return result | zelDiffPixels | zelDiffImage;
        }
    }
    return result;
}

} // extern "C"
