// Text on RGBA images: the writer both text paths hand their coverage to.
// Not installed.
#ifndef ZEL_TEXT_RGBA_TEXT_H
#define ZEL_TEXT_RGBA_TEXT_H

#include "core/rgba.h"
#include "zel.h"

namespace zel::detail {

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
        : im_(im), rgb_(toPixel(color) & 0x00FFFFFFu), alpha_(alphaOf(toPixel(color))),
          replace_(im->blending == zelBlendReplace), whole_(toPixel(color)) {
        for (int level = 0; level <= Levels; ++level)
            alphaAt_[level] = static_cast<unsigned char>(
                (2 * alpha_ * static_cast<unsigned>(level) + Levels) / (2 * Levels));
    }

    Pixel *row(long long y) const { return rgbaRow(im_, static_cast<int>(y)); }

    void put(Pixel &p, int level) const {
        const unsigned as = alphaAt_[level];
        if (as == 0)
            return;
        const Pixel src = rgb_ | (channelMax - as) << 24;
        if (replace_)
            p = src;
        else
            p = as == alpha_ ? whole_.blend(p) : Over(src).blend(p);
    }

    // A pixel of a colour glyph, its alpha already scaled by its coverage.
    void putColor(Pixel &p, Pixel src) const {
        if (alphaOf(src) == 0)
            return;
        p = replace_ ? src : Over(src).blend(p);
    }

private:
    zelImagePtr im_;
    Pixel rgb_;
    unsigned alpha_;
    bool replace_;
    Over whole_; // the colour at its own alpha
    unsigned char alphaAt_[Levels + 1];
};

} // namespace zel::detail

#endif // ZEL_TEXT_RGBA_TEXT_H
