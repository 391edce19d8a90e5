// TrueType text: character decoding and glyph compositing, one character
// at a time (zelttfchar), with the colour-blend cache.
#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>
#include <cstring>
#include <optional>
#include <type_traits>

#include "core/coverage.h"
#include "core/palette_blend.h"
#include "text/lru_cache.h"
#include "text/rgba_text.h"
#include "text/ttf.h"
#include "zel.h"

using namespace zel::tt;
using namespace zel::detail;

namespace {

// A raster larger than this is not cached: only the part of it that lands
// in the image is rasterised, into a buffer of its own, for each drawing.
constexpr long long kWindowedRasterBytes = 4LL << 20;
std::atomic<long long> windowedRasterBytes{kWindowedRasterBytes};

// ---- Character decoding -------------------------------------------------------

bool isContinuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// One character of UTF-8, or a decimal character reference "&#n;" of up to
// five digits. Invalid sequences stand for their first byte.
int zelTcl_UtfToUniChar(const unsigned char *s, int *code) {
    constexpr int kRefEnd = 8; // "&#" + five digits + ";"
    if (s[0] == '&' && s[1] == '#') {
        int n = 0;
        int i = 2;
        while (i < kRefEnd - 1 && s[i] >= '0' && s[i] <= '9') {
            n = n * 10 + (s[i] - '0');
            ++i;
        }
        if (s[i] == ';') {
            *code = n;
            return i + 1;
        }
    }
    const unsigned char b0 = s[0];
    if (b0 >= 0xC0 && b0 <= 0xDF && isContinuation(s[1])) {
        *code = (b0 & 0x1F) * 64 + (s[1] & 0x3F);
        return 2;
    }
    if (b0 >= 0xE0 && b0 <= 0xEF && isContinuation(s[1]) &&
        isContinuation(s[2])) {
        *code = (b0 & 0x0F) * 4096 + (s[1] & 0x3F) * 64 + (s[2] & 0x3F);
        return 3;
    }
    *code = b0;
    return 1;
}

// The Shift_JIS code of an EUC-JP (JIS X 0208) byte pair.
int eucToSjis(unsigned char b0, unsigned char b1) {
    const int j1 = b0 & 0x7F;
    const int j2 = b1 & 0x7F;
    int s2 = (j1 & 1) ? j2 + 0x1F : j2 + 0x7D;
    if (s2 > 0x7E)
        ++s2;
    int s1 = (j1 - 0x21) / 2 + 0x81;
    if (s1 > 0x9F)
        s1 += 0x40;
    return s1 * 256 + s2;
}

} // namespace

namespace zel::detail {

int ttfDecode(const fontEntry *font, const unsigned char *text, int *code) {
    if (font->hasUnicodeMap)
        return zelTcl_UtfToUniChar(text, code);
    const unsigned char b0 = text[0];
    if (font->hasSjisMap) {
        if (b0 >= 0xA1 && b0 <= 0xFE && text[1] != 0) {
            *code = eucToSjis(b0, text[1]);
            return 2;
        }
        *code = b0;
        return 1;
    }
    if (b0 > 0xA0 && text[1] != 0) {
        *code = b0 * 256 + text[1];
        return 2;
    }
    *code = b0;
    return 1;
}

int ttfBlend(zelImagePtr im, int level, int background, int foreground) {
    return paletteBlend<BlendMix::truncated>(im, foreground, background, level, kMaxLevel);
}

} // namespace zel::detail

// ---- Compositing ----------------------------------------------------------------

namespace {

// Coverage level of raster pixel c of a row.
inline int rasterLevel(const unsigned char *src, int c, int gray) {
    if (gray)
        return src[c];
    return (src[c >> 3] >> (7 - (c & 7))) & 1 ? kMaxLevel : 0;
}

} // namespace

namespace zel::detail {

BlendLookup::BlendLookup(zelCache *cache, zelImagePtr im, int foreground)
    : cache_(cache), key_{0, 0, foreground, im} {
    std::memset(known_, 0xFF, sizeof known_);
}

BlendLookup::~BlendLookup() { replay(); }

void BlendLookup::attach(zelCache *cache) {
    if (!cache_)
        cache_ = cache;
}

unsigned char BlendLookup::lookUp(int level, unsigned char background) {
    replay();
    key_.level = static_cast<unsigned char>(level);
    key_.background = background;
    bool fetched = false;
    const auto *entry =
        static_cast<const tweenColorEntry *>(cacheGet(cache_, &key_, &fetched));
    if (!entry) {
        // Resolved on its own, which may add to the palette.
        forget();
        return tweenColor(key_.image, level, background, key_.foreground);
    }
    if (fetched)
        forget();
    if (level <= kMaxLevel && count_ < kMaxSlots) {
        const int s = count_++;
        levels_[s] = key_.level;
        backgrounds_[s] = background;
        colors_[s] = entry->color;
        hitAt_[s] = 0; // first in the cache's list already
        known_[level - 1][background] = static_cast<signed char>(s);
    }
    return entry->color;
}

void BlendLookup::replay() {
    if (clock_ == 0)
        return;
    int order[kMaxSlots];
    int n = 0;
    for (int s = 0; s < count_; ++s)
        if (hitAt_[s] > 0)
            order[n++] = s;
    std::sort(order, order + n, [this](int a, int b) { return hitAt_[a] < hitAt_[b]; });
    for (int i = 0; i < n; ++i) {
        const int s = order[i];
        key_.level = levels_[s];
        key_.background = backgrounds_[s];
        // A hit: nothing was fetched since the entry was found.
        bool fetched = false;
        cacheGet(cache_, &key_, &fetched);
        hitAt_[s] = 0;
    }
    clock_ = 0;
}

void BlendLookup::forget() {
    for (int s = 0; s < count_; ++s)
        known_[levels_[s] - 1][backgrounds_[s]] = -1;
    count_ = 0;
}

zelCache *ttfBlendCacheCreate() {
    return zelCacheCreate(kTweenColorCacheLimit, tweenColorTest,
                          tweenColorFetch, tweenColorRelease);
}

void ttfCompositeReference(zelCache *cache, zelImagePtr im, int foreground,
                           const TT_Raster_Map &raster, int gray, long long x0,
                           long long y0) {
    const auto *buffer = static_cast<const unsigned char *>(raster.bitmap);
    for (int r = 0; r < raster.rows; ++r) {
        const long long row = y0 - r; // raster rows run upward
        if (row < 0 || row >= im->height)
            continue;
        unsigned char *pixels = im->pixels[row];
        const unsigned char *src = buffer + static_cast<size_t>(r) * raster.cols;
        for (int c = 0; c < raster.width; ++c) {
            const int level = rasterLevel(src, c, gray);
            if (level == 0)
                continue;
            const long long column = x0 + c;
            if (column < 0 || column >= im->width)
                continue;
            tweenColorKey tkey{static_cast<unsigned char>(level), pixels[column],
                               foreground, im};
            const auto *tween =
                cache ? static_cast<const tweenColorEntry *>(
                            zelCacheGet(cache, &tkey))
                      : nullptr;
            pixels[column] = tween ? tween->color
                                   : tweenColor(im, level, pixels[column], foreground);
        }
    }
}

namespace {

// The palette writer of a text's coverage.
class PaletteWriter {
public:
    explicit PaletteWriter(BlendLookup &blend) : blend_(blend) {}
    unsigned char *row(long long y) const { return blend_.image()->pixels[y]; }
    void put(unsigned char &p, int level) const { p = blend_.color(level, p); }

private:
    BlendLookup &blend_;
};

// Hands the clipped part of a raster, its bottom-left pixel at column x0,
// row y0, to the writer.
template <class Writer>
void compositeVisible(const Writer &writer, const TT_Raster_Map &raster, int gray,
                      long long x0, long long y0, const RasterClip &clip) {
    const auto *bits = static_cast<const unsigned char *>(raster.bitmap);
    // A writer that can be copied is taken by value, since the pixel stores
    // could alias one reached through a reference; the RGBA writer, which
    // owns its table of levels, cannot be copied and is reached as it is.
    if constexpr (std::is_copy_constructible_v<Writer>)
        walkCoverage(
            bits, raster.cols, !gray, kMaxLevel, clip,
            [writer, x0, y0](long long r) { return writer.row(y0 - r) + x0; },
            [writer](auto *row, long long c, int level) { writer.put(row[c], level); });
    else
        walkCoverage(
            bits, raster.cols, !gray, kMaxLevel, clip,
            [&writer, x0, y0](long long r) { return writer.row(y0 - r) + x0; },
            [&writer](auto *row, long long c, int level) { writer.put(row[c], level); });
}

RasterClip visibleRaster(const zelImage *im, const TT_Raster_Map &raster, long long x0,
                         long long y0) {
    return visiblePart(im, raster.width, raster.rows, x0, y0, RasterRows::up);
}

} // namespace

void ttfComposite(BlendLookup &blend, const TT_Raster_Map &raster, int gray,
                  long long x0, long long y0) {
    const RasterClip clip = visibleRaster(blend.image(), raster, x0, y0);
    if (!clip.empty())
        compositeVisible(PaletteWriter(blend), raster, gray, x0, y0, clip);
}

} // namespace zel::detail

namespace {

// Rasterises only the part of a grey glyph raster that lands in the image,
// with its bottom-left pixel at column x0, row y0, and blends it in. The
// engine's grey coverage moves with the outline by whole pixels, so shifting
// the offsets by the window's origin gives the window exactly the pixels the
// whole raster would hold there. False, with nothing drawn, when the
// window's offsets are beyond what the engine takes (a glyph millions of
// pixels wide, seen far from its left or bottom edge).
template <class Writer>
bool drawRasterWindow(zelImagePtr im, const Writer &writer, const glyphEntry *glyph,
                      const bitmapKey &key, long long x0, long long y0) {
    const RasterClip clip = visibleRaster(im, glyph->raster, x0, y0);
    if (clip.empty())
        return true;
    const long long rows = clip.rowEnd - clip.rowBegin;
    const long long width = clip.colEnd - clip.colBegin;
    TT_Raster_Map window{};
    window.flow = TT_Flow_Up;
    window.rows = static_cast<int>(rows);
    window.width = static_cast<int>(width);
    window.cols = static_cast<int>((width + 3) & ~3LL);
    window.size = rows * window.cols;
    // The engine only adds coverage to what the buffer holds: it starts at
    // zero. Without memory for it nothing is drawn.
    return drawWindow(
               clip, window.cols,
               [&](unsigned char *buffer) {
                   window.bitmap = buffer;
                   return TT_Get_Glyph_Pixmap(glyph->glyph, &window,
                                              key.xOffset - clip.colBegin * kOnePixel,
                                              key.yOffset - clip.rowBegin * kOnePixel) !=
                          TT_Err_Coordinate_Overflow;
               },
               [&](const unsigned char *) {
                   compositeVisible(writer, window, 1, x0 + clip.colBegin, y0 - clip.rowBegin,
                                    RasterClip{0, rows, 0, width});
               }) != WindowResult::refused;
}

} // namespace

namespace zel::detail {

long long ttfWindowedRasterBytes(long long bytes) {
    return windowedRasterBytes.exchange(bytes < 0 ? kWindowedRasterBytes : bytes);
}

const char *ttfChar(zelImagePtr im, int foreground, fontEntry *font, int x, int y,
                    int penX, int penY, int *advance, TT_BBox **bbox, const char **next,
                    BlendLookup *blend) {
    // The thread's own colour blends (none when out of memory: each pixel is
    // then resolved on its own).
    zelCache *tweenColorCache = threadBlendCache();

    int code = 0;
    *next += ttfDecode(font, reinterpret_cast<const unsigned char *>(*next), &code);

    glyphKey gkey{code, 1, font};
    auto *glyph = static_cast<glyphEntry *>(zelCacheGet(font->glyphCache, &gkey));
    if (!glyph)
        return font->glyphCache->errorText ? font->glyphCache->errorText
                                           : kNoGlyphContainer;
    *advance = static_cast<int>(glyph->metrics.advance);
    *bbox = &glyph->metrics.bbox;

    // Every int is a colour of an RGBA image.
    if (!im || (!im->isRGBA && (foreground < -255 || foreground > 255)))
        return nullptr;
    const TT_Raster_Map &raster = glyph->raster;
    if (raster.size == 0)
        return nullptr; // too large to rasterise

    // The pen's distance from its nearest whole pixel goes into the raster;
    // the whole pixels go into its image position.
    const long long boxLeft = floor64(static_cast<long long>(glyph->xMin) + kHalfPixel);
    const long long boxBottom = floor64(static_cast<long long>(glyph->yMin) + kHalfPixel);
    const long long pen0 = static_cast<long long>(penX) + kHalfPixel;
    const long long pen1 = static_cast<long long>(penY) + kHalfPixel;
    bitmapKey bkey{static_cast<int>(mod64(pen0) - kHalfPixel - boxLeft),
                   static_cast<int>(mod64(pen1) - kHalfPixel - boxBottom), glyph};
    const long long x0 = x + (boxLeft + floor64(pen0)) / kOnePixel;
    const long long y0 = y - (boxBottom + floor64(pen1)) / kOnePixel;

    auto drawWith = [&](const auto &writer) {
        // Only grey rasters: FreeType's one-bit dropout control does not
        // give a window exactly the bits of the whole raster.
        if (glyph->grayRender &&
            raster.size > windowedRasterBytes.load(std::memory_order_relaxed) &&
            drawRasterWindow(im, writer, glyph, bkey, x0, y0))
            return;
        if (!zelCacheGet(glyph->bitmapCache, &bkey))
            return; // no memory for the raster: nothing drawn
        const RasterClip clip = visibleRaster(im, raster, x0, y0);
        if (!clip.empty())
            compositeVisible(writer, raster, glyph->grayRender, x0, y0, clip);
    };
    if (im->isRGBA) {
        drawWith(RgbaTextWriter<kMaxLevel>(im, foreground));
        return nullptr;
    }
    std::optional<BlendLookup> own;
    if (blend)
        blend->attach(tweenColorCache);
    else
        blend = &own.emplace(tweenColorCache, im, foreground);
    drawWith(PaletteWriter(*blend));
    return nullptr;
}

} // namespace zel::detail

const char *zelttfchar(zelImagePtr im, int foreground, fontEntry *font, int x,
                       int y, int penX, int penY, int *advance, TT_BBox **bbox,
                       const char **next) {
    return ttfChar(im, foreground, font, x, y, penX, penY, advance, bbox, next, nullptr);
}
