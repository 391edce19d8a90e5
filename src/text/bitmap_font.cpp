// Text in fixed-size bitmap fonts: single characters and strings, upright
// or turned a quarter turn to run upward.
#include <climits>
#include <cstdint>
#include <cstring>

#include "zel.h"

namespace {

using i64 = std::int64_t;

// Coordinates are worked out in 64 bits; one that leaves the int range is
// far outside any image, and is pinned to the edge of the range so that a
// special colour still sees one visited pixel for every ink pixel.
inline int pinned(i64 v) {
    if (v < INT_MIN)
        return INT_MIN;
    if (v > INT_MAX)
        return INT_MAX;
    return static_cast<int>(v);
}

// The glyph bytes of code, or null when the font does not cover it.
const char *glyphOf(const zelBitmapFont *font, int code) {
    if (font == nullptr || font->glyphBits == nullptr || font->glyphWidth <= 0 ||
        font->glyphHeight <= 0)
        return nullptr;
    const i64 g = i64{code} - font->firstCode;
    if (g < 0 || g >= font->glyphCount)
        return nullptr;
    i64 base = 0;
    if (__builtin_mul_overflow(g, i64{font->glyphHeight} * font->glyphWidth, &base))
        return nullptr;
    return font->glyphBits + base;
}

template <class Char>
void drawString(zelImagePtr im, const zelBitmapFont *font, int x, int y,
                const Char *s, int color, bool up, int length) {
    if (font == nullptr)
        return;
    i64 pos = up ? y : x;
    for (int i = 0; i < length; i++) {
        const int code = s[i];
        if (up)
            zelImageCharUp(im, const_cast<zelBitmapFontPtr>(font), x, pinned(pos), code, color);
        else
            zelImageChar(im, const_cast<zelBitmapFontPtr>(font), pinned(pos), y, code, color);
        // Every character advances, drawn or not.
        pos += up ? -i64{font->glyphWidth} : i64{font->glyphWidth};
    }
}

int length8(const char *s) {
    const size_t n = std::strlen(s);
    return n > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(n);
}

} // namespace

extern "C" {

void zelImageChar(zelImagePtr im, zelBitmapFontPtr font, int x, int y, int code,
                  int color) {
    if (im == nullptr)
        return;
    const char *glyph = glyphOf(font, code);
    if (glyph == nullptr)
        return;
    const int w = font->glyphWidth;
    const int h = font->glyphHeight;
    for (int r = 0; r < h; r++) {
        const char *bits = glyph + i64{r} * w;
        for (int k = 0; k < w; k++) {
            if (bits[k] != 0)
                zelImageSetPixel(im, pinned(i64{x} + k), pinned(i64{y} + r), color);
        }
    }
}

void zelImageCharUp(zelImagePtr im, zelBitmapFontPtr font, int x, int y, int code,
                    int color) {
    if (im == nullptr)
        return;
    const char *glyph = glyphOf(font, code);
    if (glyph == nullptr)
        return;
    const int w = font->glyphWidth;
    const int h = font->glyphHeight;
    // Glyph column k runs along image row y - k, glyph row r along image
    // column x + r: the text reads from bottom to top.
    for (int k = 0; k < w; k++) {
        for (int r = 0; r < h; r++) {
            if (glyph[i64{r} * w + k] != 0)
                zelImageSetPixel(im, pinned(i64{x} + r), pinned(i64{y} - k), color);
        }
    }
}

void zelImageString(zelImagePtr im, zelBitmapFontPtr font, int x, int y,
                    const char *s, int color) {
    if (im == nullptr || s == nullptr)
        return;
    // Bytes are codes 0..255, whatever the signedness of char.
    drawString(im, font, x, y, reinterpret_cast<const unsigned char *>(s), color,
               false, length8(s));
}

void zelImageStringUp(zelImagePtr im, zelBitmapFontPtr font, int x, int y,
                      const char *s, int color) {
    if (im == nullptr || s == nullptr)
        return;
    drawString(im, font, x, y, reinterpret_cast<const unsigned char *>(s), color,
               true, length8(s));
}

void zelImageString16(zelImagePtr im, zelBitmapFontPtr font, int x, int y,
                      const unsigned short *s, int color) {
    if (im == nullptr || s == nullptr)
        return;
    drawString(im, font, x, y, s, color, false, strlen16(s));
}

void zelImageStringUp16(zelImagePtr im, zelBitmapFontPtr font, int x, int y,
                        const unsigned short *s, int color) {
    if (im == nullptr || s == nullptr)
        return;
    drawString(im, font, x, y, s, color, true, strlen16(s));
}

int strlen16(const unsigned short *s) {
    if (s == nullptr)
        return 0;
    int n = 0;
    while (s[n] != 0 && n < INT_MAX)
        n++;
    return n;
}

} // extern "C"
