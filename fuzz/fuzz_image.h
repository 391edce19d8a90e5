// Comparison of two decoded images for the codec targets' differential
// checks: the same size, flags, whole palette (free slots included) and
// pixels.
#ifndef ZEL_FUZZ_IMAGE_H
#define ZEL_FUZZ_IMAGE_H

#include <cstring>

#include "zel.h"

namespace zelfuzz {

inline bool sameDecoded(zelImagePtr a, zelImagePtr b) {
    if (a->width != b->width || a->height != b->height || a->colorCount != b->colorCount ||
        a->transparent != b->transparent || a->interlace != b->interlace)
        return false;
    for (int i = 0; i < zelPaletteSize; i++)
        if (a->red[i] != b->red[i] || a->green[i] != b->green[i] || a->blue[i] != b->blue[i] ||
            a->slotFree[i] != b->slotFree[i])
            return false;
    for (int y = 0; y < a->height; y++)
        if (std::memcmp(a->pixels[y], b->pixels[y], static_cast<size_t>(a->width)) != 0)
            return false;
    return true;
}

} // namespace zelfuzz

#endif
