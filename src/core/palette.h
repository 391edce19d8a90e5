// Palette lookups shared by the colour calls, brushes, tiles, copies and
// blends, and the HWB colour model.
// Not installed.
#ifndef ZEL_CORE_PALETTE_H
#define ZEL_CORE_PALETTE_H

#include "zel.h"

namespace zel::detail {

// The colour lookup used by brushes, tiles, copies and merges: the exact
// colour if the image has it, else a newly allocated slot, else the closest.
int colorLookup(zelImagePtr im, int r, int g, int b);

// The slot zelImageColorResolve fills when it finds no exact match: the
// highest one given back, else the next past the end; -1 when the palette
// is full. Pixels may hold it already, so a new colour there changes them.
inline int resolveSlot(const zelImage *im) {
    for (int i = im->colorCount - 1; i >= 0; i--)
        if (im->slotFree[i])
            return i;
    return im->colorCount < zelPaletteSize ? im->colorCount : -1;
}

// A colour in the hue-whiteness-blackness model. hue is in (0, 6] for a
// coloured value (red 6, yellow 1, green 2, cyan 3, blue 4, magenta 5) and
// -1 for a grey; whiteness and blackness are fractions 0..1.
struct HWBColor {
    float hue;
    float whiteness;
    float blackness;
};

// Converts RGB fractions (0..1) into *hwb and returns hwb.
HWBColor *RGB_to_HWB(float red, float green, float blue, HWBColor *hwb);
// HWB distance of two colours given as 0..255 components.
float HWB_Diff(int r1, int g1, int b1, int r2, int g2, int b2);

} // namespace zel::detail

#endif // ZEL_CORE_PALETTE_H
