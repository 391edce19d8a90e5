// Colour matching in the hue-whiteness-blackness model, and moving an image
// onto another image's palette.
#include <algorithm>
#include <cstdlib>

#include "zel.h"
#include "core/palette.h"

namespace {

constexpr float greyHue = -1.0f;
// Hue differences wrap around the six sectors of the colour circle.
constexpr int hueSectors = 6;
constexpr int notLookedUp = -2;

inline float fraction(int component) {
    // The division is done in double precision, the quotient kept as a float.
    return static_cast<float>(component / 255.0);
}

inline int usedRange(const zelImage *im) {
    return std::clamp(im->colorCount, 0, zelPaletteSize);
}

} // namespace

namespace zel::detail {

HWBColor *RGB_to_HWB(float red, float green, float blue, HWBColor *hwb) {
    const float w = std::min({red, green, blue});
    const float v = std::max({red, green, blue});
    hwb->whiteness = w;
    hwb->blackness = 1.0f - v;
    if (v == w) {
        hwb->hue = greyHue;
        return hwb;
    }
    // The order of the tests matters: a red with equal green and blue takes
    // the green branch and comes out as 6, not 0.
    float f;
    int i;
    if (red == w) {
        f = green - blue;
        i = 3;
    } else if (green == w) {
        f = blue - red;
        i = 5;
    } else {
        f = red - green;
        i = 1;
    }
    hwb->hue = static_cast<float>(i) - f / (v - w);
    return hwb;
}

float HWB_Diff(int r1, int g1, int b1, int r2, int g2, int b2) {
    HWBColor c1;
    HWBColor c2;
    RGB_to_HWB(fraction(r1), fraction(g1), fraction(b1), &c1);
    RGB_to_HWB(fraction(r2), fraction(g2), fraction(b2), &c2);
    int h = 0;
    if (c1.hue != greyHue && c2.hue != greyHue) {
        // Truncated before the wrap: hues less than a sector apart match.
        h = std::abs(static_cast<int>(c1.hue - c2.hue));
        if (h > hueSectors / 2)
            h = hueSectors - h;
    }
    const float dw = c1.whiteness - c2.whiteness;
    const float db = c1.blackness - c2.blackness;
    return static_cast<float>(h * h) + dw * dw + db * db;
}

} // namespace zel::detail

extern "C" {

int zelImageColorClosestHWB(zelImagePtr im, int r, int g, int b) {
    if (im == nullptr)
        return -1;
    if (im->isRGBA)
        return zelRGB(r, g, b);
    int best = -1;
    float bestDistance = 0.0f;
    const int count = usedRange(im);
    for (int i = 0; i < count; i++) {
        if (im->slotFree[i])
            continue;
        const float d = zel::detail::HWB_Diff(im->red[i], im->green[i],
                                              im->blue[i], r, g, b);
        if (best == -1 || d < bestDistance) {
            best = i;
            bestDistance = d;
        }
    }
    return best;
}

void zelImagePaletteCopy(zelImagePtr to, zelImagePtr from) {
    // An RGBA image has no palette to give or to take.
    if (to == nullptr || from == nullptr || to->isRGBA || from->isRGBA)
        return;
    // One lookup per distinct index. A source without any colour in use has
    // nothing to offer: the pixels then keep their indices.
    int table[zelPaletteSize];
    std::fill(table, table + zelPaletteSize, notLookedUp);
    bool haveColor = false;
    for (int i = 0; i < usedRange(from) && !haveColor; i++)
        haveColor = from->slotFree[i] == 0;
    if (haveColor && to->pixels != nullptr) {
        // The lookups read only the source palette, so the order in which
        // pixels are visited cannot change the outcome; rows are cheaper.
        for (int y = 0; y < to->height; y++) {
            unsigned char *row = to->pixels[y];
            for (int x = 0; x < to->width; x++) {
                const int p = row[x];
                if (table[p] == notLookedUp)
                    table[p] = zelImageColorClosestHWB(from, to->red[p],
                                                       to->green[p], to->blue[p]);
                row[x] = static_cast<unsigned char>(table[p]);
            }
        }
    }
    const int newCount = usedRange(from);
    const int oldCount = usedRange(to);
    for (int i = 0; i < newCount; i++) {
        to->red[i] = from->red[i];
        to->green[i] = from->green[i];
        to->blue[i] = from->blue[i];
        to->slotFree[i] = 0;
    }
    for (int i = newCount; i < oldCount; i++)
        to->slotFree[i] = 1;
    to->colorCount = newCount;
}

} // extern "C"
