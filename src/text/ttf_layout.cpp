// TrueType text: string layout and the bounding rectangle
// (zelImageStringTTF), with the calling thread's font cache.
#include <algorithm>
#include <climits>
#include <cmath>
#include <mutex>
#include <optional>

#include "text/messages.h"
#include "text/ttf.h"
#include "zel.h"

using namespace zel::tt;
using namespace zel::detail;

namespace {

constexpr double kLineSpacing = 1.05;
constexpr unsigned kConvertSize = 1024;

// Double to integer, truncating toward zero, saturating instead of
// overflowing (the conversion of an out-of-range double is undefined).
long long truncSaturate(double v) {
    constexpr double kLimit = 9.0e18;
    if (!(v > -kLimit))
        return v != v ? 0 : static_cast<long long>(-kLimit);
    if (v > kLimit)
        return static_cast<long long>(kLimit);
    return static_cast<long long>(v);
}

int clampToInt(long long v) {
    if (v < INT_MIN)
        return INT_MIN;
    if (v > INT_MAX)
        return INT_MAX;
    return static_cast<int>(v);
}

} // namespace

// ---- String layout ----------------------------------------------------------------

namespace {

// How far the text box must reach past the glyph boxes on the side whose
// outward normal, in image axes with y up, is (nx, ny), so that the
// reported rectangle holds every pixel drawn. Two things push a drawn pixel
// past the box: a pixel counts wherever its square meets the outline, while
// its position is its lower-left corner; and each corner of the rectangle
// is rounded by a truncating division that moves it by up to half a pixel
// toward positive coordinates or one and a half toward negative ones. The
// slack covers the pen's truncation and the engine's rounding.
long long edgeMargin(double nx, double ny, long long glyphExtent) {
    constexpr double kTowardPositive = 32.0;
    constexpr double kTowardNegative = 64.0 + 96.0;
    constexpr long long kSlack = 4;
    auto pos = [](double v) { return v > 0 ? v : 0.0; };
    auto neg = [](double v) { return v < 0 ? -v : 0.0; };
    const double m = kTowardPositive * (pos(nx) + pos(ny)) +
                     kTowardNegative * (neg(nx) + neg(ny));
    // The engine turns glyphs by a 16.16 matrix whose factors are truncated.
    return static_cast<long long>(std::ceil(m)) + kSlack + glyphExtent / 16384;
}

// Unrotated text keeps pixels and rounded corners on the same whole-pixel
// grid, which makes the bound exact: the left and bottom sides need 95
// units (a side at v - 95 truncates to no more than the pixel at
// floor(v / 64)); the right and top sides need nothing.
constexpr long long kUnrotatedLowMargin = 95;

struct TextBox {
    long long xMin = 0;
    long long yMin = 0;
    long long xMax = 0;
    long long yMax = 0;
};

// Rotates the corners of the box into the caller's eight integers.
void storeRectangle(int *brect, const TextBox &box, double sinA, double cosA,
                    int x, int y) {
    const long long corners[4][2] = {{box.xMin, box.yMin},
                                     {box.xMax, box.yMin},
                                     {box.xMax, box.yMax},
                                     {box.xMin, box.yMax}};
    for (int i = 0; i < 4; ++i) {
        const auto cx = static_cast<double>(corners[i][0]);
        const auto cy = static_cast<double>(corners[i][1]);
        const long long rx = truncSaturate(cx * cosA - cy * sinA);
        const long long ry = truncSaturate(cx * sinA + cy * cosA);
        // Integer division truncating toward zero, as C does.
        brect[2 * i] = clampToInt(x + (rx + kHalfPixel) / kOnePixel);
        brect[2 * i + 1] = clampToInt(y - (ry + kHalfPixel) / kOnePixel);
    }
}

// The font from the thread's font cache, which is made (with the engine
// started, if it is not running) on first use.
fontEntry *fontOf(TextCaches *caches, const char *path, double pointSize,
                  double angle, const char **error) {
    if (!caches->fontCache) {
        if (!sharedEngine()) {
            *error = kNoEngine;
            return nullptr;
        }
        caches->fontCache = zelCacheCreate(kFontCacheLimit, fontTest, fontFetch,
                                           fontRelease);
        if (!caches->fontCache) {
            *error = kNoEngine;
            return nullptr;
        }
    }
    if (!path) {
        *error = kCannotOpen;
        return nullptr;
    }
    fontKey key{path, pointSize, angle, caches};
    auto *font = static_cast<fontEntry *>(zelCacheGet(caches->fontCache, &key));
    if (!font)
        *error = caches->fontCache->errorText ? caches->fontCache->errorText
                                              : kNoInstance;
    return font;
}

} // namespace

namespace zel::detail {

fontEntry *ttfFont(const char *path, double pointSize, double angle,
                   const char **error) {
    TextCaches *caches = threadTextCaches();
    if (!caches) {
        *error = kNoEngine;
        return nullptr;
    }
    return fontOf(caches, path, pointSize, angle, error);
}

} // namespace zel::detail

extern "C" const char *zelImageStringTTF(zelImagePtr im, int *brect,
                                         int foreground, const char *fontPath,
                                         double ptsize, double angle, int x,
                                         int y, const char *text) {
    if (!finiteSizeAndAngle(ptsize, angle))
        return kNotFinite;
    TextCaches *caches = threadTextCaches();
    if (!caches)
        return kNoEngine;
    // Held for the whole call: only zelFontCacheShutdown ever waits for it.
    std::lock_guard<std::mutex> use(caches->inUse);
    const char *error = nullptr;
    fontEntry *font = fontOf(caches, fontPath, ptsize, angle, &error);
    if (!font)
        return error;
    const double sinA = font->sinAngle;
    const double cosA = font->cosAngle;
    if (!text)
        text = "";

    // Japanese text goes to EUC-JP for a font that is read through its
    // Shift_JIS map; a font with a Unicode map reads UTF-8 instead. The
    // buffer is on the stack, so that a shortage of memory can never leave
    // the text unconverted, laid out as other characters, in a call that
    // succeeds.
    unsigned char converted[kConvertSize];
    const char *p = text;
    if (font->hasSjisMap && !font->hasUnicodeMap &&
        any2eucjp(converted, reinterpret_cast<const unsigned char *>(text), kConvertSize) != -1)
        p = reinterpret_cast<const char *>(converted);

    const auto lineHeight = static_cast<long long>(
        font->instanceMetrics.y_ppem * kLineSpacing * 64.0);
    long long penX = 0;
    long long penY = 0;
    TextBox box;
    long long glyphExtent = 0;
    int glyphs = 0;
    // One table of blends for the whole text, handed back to the thread's
    // cache when the call returns.
    std::optional<BlendLookup> blend;
    if (im && !im->isRGBA && foreground >= -255 && foreground <= 255)
        blend.emplace(nullptr, im, foreground);
    while (*p) {
        if (*p == '\r') {
            penX = 0;
            ++p;
            continue;
        }
        if (*p == '\n') {
            // The next baseline lies on a whole pixel.
            penY = floor64(penY - lineHeight - kHalfPixel);
            ++p;
            continue;
        }
        const double px = static_cast<double>(penX);
        const double py = static_cast<double>(penY);
        const long long rx = truncSaturate(px * cosA - py * sinA);
        const long long ry = truncSaturate(px * sinA + py * cosA);
        // A pen millions of pixels away cannot be passed on; the glyph
        // there is measured but not drawn.
        const bool drawable =
            rx >= INT_MIN && rx <= INT_MAX && ry >= INT_MIN && ry <= INT_MAX;
        int advance = 0;
        TT_BBox *g = nullptr;
        const char *message =
            ttfChar(drawable ? im : nullptr, foreground, font, x, y, clampToInt(rx),
                    clampToInt(ry), &advance, &g, &p, blend ? &*blend : nullptr);
        if (message)
            return message;
        const TextBox glyph{g->xMin + penX, g->yMin + penY, g->xMax + penX,
                            g->yMax + penY};
        if (glyphs == 0) {
            box = glyph;
        } else {
            box.xMin = std::min(box.xMin, glyph.xMin);
            box.yMin = std::min(box.yMin, glyph.yMin);
            box.xMax = std::max(box.xMax, glyph.xMax);
            box.yMax = std::max(box.yMax, glyph.yMax);
        }
        for (long long v : {static_cast<long long>(g->xMin), static_cast<long long>(g->yMin),
                            static_cast<long long>(g->xMax), static_cast<long long>(g->yMax)})
            glyphExtent = std::max(glyphExtent, v < 0 ? -v : v);
        ++glyphs;
        penX += advance;
    }

    if (glyphs > 0 && sinA == 0.0 && cosA == 1.0) {
        box.xMin -= kUnrotatedLowMargin;
        box.yMin -= kUnrotatedLowMargin;
    } else if (glyphs > 0) {
        // The box's sides, with their outward normals turned by the angle.
        box.xMin -= edgeMargin(-cosA, -sinA, glyphExtent);
        box.xMax += edgeMargin(cosA, sinA, glyphExtent);
        box.yMin -= edgeMargin(sinA, -cosA, glyphExtent);
        box.yMax += edgeMargin(-sinA, cosA, glyphExtent);
    }
    if (brect)
        storeRectangle(brect, box, sinA, cosA, x, y);
    return nullptr;
}
