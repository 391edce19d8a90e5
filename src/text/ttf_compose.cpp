// TrueType text: the font, glyph, bitmap and colour-blend caches, glyph
// compositing and string layout, over the font-engine layer (tt_engine.h).
#include "text/ttf.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "zel.h"

using namespace zel::tt;

namespace {

// ---- Messages -------------------------------------------------------------

const char *const kNoEngine = "Failure to initialize font engine";
const char *const kCannotOpen = "Could not find/open font";
const char *const kCannotRead = "Could not read font";
const char *const kNoInstance = "Could not create face instance";
const char *const kNoResolution = "Could not set device resolutions";
const char *const kNoCharSize = "Could not set character size";
const char *const kNoCharMap = "Unable to find a CharMap that I can handle";
const char *const kNoGlyphContainer = "Could not create glyph container";
const char *const kLoadGlyph = "TT_Load_Glyph problem";

// ---- Constants ------------------------------------------------------------

constexpr int kFontCacheLimit = 6;
constexpr int kGlyphCacheLimit = 120;
constexpr int kBitmapCacheLimit = 8;
constexpr int kTweenColorCacheLimit = 32;

constexpr int kDpi = 96;
constexpr double kFixed16 = 65536.0;
constexpr int kOnePixel = 64; // 26.6
constexpr int kHalfPixel = 32;
constexpr int kMaxLevel = 4; // full coverage of a grey raster pixel
constexpr double kLineSpacing = 1.05;
constexpr unsigned kConvertSize = 1024;

// Glyph coordinates and advances beyond this (16 million pixels) cannot be
// placed without overflowing the renderer's integer arithmetic; such a
// glyph fails to load. The rotated, widened box then still fits an int.
constexpr long long kMaxGlyphCoord = 1LL << 30;
// The largest raster the raster record can describe. A glyph whose raster
// would be larger is measured but not drawn.
constexpr long long kMaxRasterBytes = INT_MAX;
// A raster larger than this is not cached: only the part of it that lands
// in the image is rasterised, into a buffer of its own, for each drawing.
constexpr long long kWindowedRasterBytes = 4LL << 20;
long long windowedRasterBytes = kWindowedRasterBytes;

// Character-map platform and encoding identifiers.
constexpr TT_UShort kPlatformUnicode = 0;
constexpr TT_UShort kPlatformMac = 1;
constexpr TT_UShort kPlatformIso = 2;
constexpr TT_UShort kPlatformWindows = 3;
constexpr TT_UShort kEncodingSymbol = 0;
constexpr TT_UShort kEncodingUnicode = 1;
constexpr TT_UShort kEncodingSjis = 2;
constexpr TT_UShort kEncodingBig5 = 4;
constexpr TT_UShort kEncodingRoman = 0;
constexpr TT_UShort kEncodingIso10646 = 1;
constexpr int kRomanLimit = 160; // Roman map consulted for codes up to this

// Rounds a 26.6 value down to a whole pixel (clears the low six bits).
inline long long floor64(long long v) { return v & ~static_cast<long long>(63); }
// The low six bits of a 26.6 value, 0..63.
inline long long mod64(long long v) { return v & 63; }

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

// ---- Font cache -------------------------------------------------------------

int fontTest(void *entryPtr, void *keyPtr) {
    const auto *entry = static_cast<const fontEntry *>(entryPtr);
    const auto *key = static_cast<const fontKey *>(keyPtr);
    return std::strcmp(entry->path, key->path) == 0 &&
           entry->pointSize == key->pointSize && entry->angle == key->angle;
}

int glyphTest(void *entryPtr, void *keyPtr);
void *glyphFetch(const char **error, void *keyPtr);
void glyphRelease(void *entryPtr);

// Keeps one map of the four kinds the renderer can decode; the last map of
// a kind wins.
void classifyCharMaps(fontEntry *entry, int *accepted) {
    int count = TT_Get_CharMap_Count(entry->face);
    for (int i = 0; i < count && i <= 0xFFFF; ++i) {
        TT_UShort platform = 0;
        TT_UShort encoding = 0;
        auto index = static_cast<TT_UShort>(i);
        // A map the engine cannot describe or hand over is skipped.
        if (TT_Get_CharMap_ID(entry->face, index, &platform, &encoding))
            continue;
        TT_CharMap *map = nullptr;
        int *flag = nullptr;
        if ((platform == kPlatformWindows &&
             (encoding == kEncodingSymbol || encoding == kEncodingUnicode)) ||
            (platform == kPlatformIso && encoding == kEncodingIso10646) ||
            platform == kPlatformUnicode) {
            map = &entry->unicodeMap;
            flag = &entry->hasUnicodeMap;
        } else if (platform == kPlatformWindows && encoding == kEncodingBig5) {
            map = &entry->big5Map;
            flag = &entry->hasBig5Map;
        } else if (platform == kPlatformWindows && encoding == kEncodingSjis) {
            map = &entry->sjisMap;
            flag = &entry->hasSjisMap;
        } else if ((platform == kPlatformMac || platform == kPlatformIso) &&
                   encoding == kEncodingRoman) {
            map = &entry->romanMap;
            flag = &entry->hasRomanMap;
        } else {
            continue;
        }
        if (TT_Get_CharMap(entry->face, index, map))
            continue;
        *flag = 1;
        ++*accepted;
    }
}

void *fontFetch(const char **error, void *keyPtr) {
    const auto *key = static_cast<const fontKey *>(keyPtr);
    bool haveFace = false;
    bool haveInstance = false;
    const char *message = nullptr;
    int accepted = 0;
    double charSize = 0.0;
    size_t pathSize = std::strlen(key->path) + 1;

    auto *entry = static_cast<fontEntry *>(zelCalloc(1, sizeof(fontEntry)));
    if (!entry) {
        *error = kNoInstance;
        return nullptr;
    }
    entry->path = static_cast<char *>(zelMalloc(pathSize));
    if (!entry->path) {
        message = kNoInstance;
        goto fail;
    }
    std::memcpy(entry->path, key->path, pathSize);
    entry->pointSize = key->pointSize;
    entry->angle = key->angle;
    entry->sinAngle = std::sin(entry->angle);
    entry->cosAngle = std::cos(entry->angle);

    if (TT_Error code = TT_Open_Face(*key->engine, entry->path, &entry->face)) {
        message = code == TT_Err_Could_Not_Open_File ? kCannotOpen : kCannotRead;
        goto fail;
    }
    haveFace = true;
    // No instance can be turned by an angle without a sine and cosine.
    if (!std::isfinite(entry->angle) ||
        TT_New_Instance(entry->face, &entry->instance)) {
        message = kNoInstance;
        goto fail;
    }
    haveInstance = true;
    if (TT_Set_Instance_Resolutions(entry->instance, kDpi, kDpi)) {
        message = kNoResolution;
        goto fail;
    }
    // The 26.6 size must be an int: NaN, infinities and sizes beyond it fail.
    charSize = entry->pointSize * 64.0;
    if (!(charSize > INT_MIN - 1.0 && charSize < INT_MAX + 1.0) ||
        TT_Set_Instance_CharSize(entry->instance,
                                 static_cast<TT_F26Dot6>(charSize))) {
        message = kNoCharSize;
        goto fail;
    }
    TT_Get_Instance_Metrics(entry->instance, &entry->instanceMetrics);

    classifyCharMaps(entry, &accepted);
    if (accepted == 0) {
        message = kNoCharMap;
        goto fail;
    }

    entry->matrix.xx = static_cast<TT_Fixed>(entry->cosAngle * kFixed16);
    entry->matrix.yx = static_cast<TT_Fixed>(entry->sinAngle * kFixed16);
    entry->matrix.xy = -entry->matrix.yx;
    entry->matrix.yy = entry->matrix.xx;

    entry->glyphCache =
        zelCacheCreate(kGlyphCacheLimit, glyphTest, glyphFetch, glyphRelease);
    if (!entry->glyphCache) {
        message = kNoInstance;
        goto fail;
    }
    return entry;

fail:
    *error = message;
    if (haveInstance)
        TT_Done_Instance(entry->instance);
    if (haveFace)
        TT_Close_Face(entry->face);
    zelFree(entry->path);
    zelFree(entry);
    return nullptr;
}

void fontRelease(void *entryPtr) {
    auto *entry = static_cast<fontEntry *>(entryPtr);
    zelCacheDelete(entry->glyphCache);
    TT_Done_Instance(entry->instance);
    TT_Close_Face(entry->face);
    zelFree(entry->path);
    zelFree(entry);
}

// ---- Glyph cache ------------------------------------------------------------

int bitmapTest(void *entryPtr, void *keyPtr);
void *bitmapFetch(const char **error, void *keyPtr);
void bitmapRelease(void *entryPtr);

int glyphTest(void *entryPtr, void *keyPtr) {
    const auto *entry = static_cast<const glyphEntry *>(entryPtr);
    const auto *key = static_cast<const glyphKey *>(keyPtr);
    return entry->character == key->character && entry->hinting == key->hinting;
}

TT_UShort glyphIndex(const fontEntry *font, int character) {
    auto code = static_cast<TT_UShort>(character & 0xFFFF);
    if (font->hasUnicodeMap)
        return TT_Char_Index(font->unicodeMap, code);
    if (character <= kRomanLimit && font->hasRomanMap)
        return TT_Char_Index(font->romanMap, code);
    if (font->hasBig5Map)
        return TT_Char_Index(font->big5Map, code);
    if (font->hasSjisMap)
        return TT_Char_Index(font->sjisMap, code);
    // A font whose only map is the Roman one: the map still knows codes up
    // to 255 and answers the missing glyph for the rest.
    return TT_Char_Index(font->romanMap, code);
}

bool glyphPlaceable(const TT_Glyph_Metrics &m) {
    auto inRange = [](long long v) {
        return v >= -kMaxGlyphCoord && v <= kMaxGlyphCoord;
    };
    return inRange(m.bbox.xMin) && inRange(m.bbox.yMin) &&
           inRange(m.bbox.xMax) && inRange(m.bbox.yMax) &&
           inRange(m.advance) && m.bbox.xMin <= m.bbox.xMax &&
           m.bbox.yMin <= m.bbox.yMax;
}

// The metrics box widened by a pixel on every side, rotated, and boxed
// again; then the raster that holds it with a pixel to spare.
void layOutRaster(glyphEntry *entry, const fontEntry *font) {
    const TT_BBox &b = entry->metrics.bbox;
    const double left = static_cast<double>(b.xMin) - kOnePixel;
    const double bottom = static_cast<double>(b.yMin) - kOnePixel;
    const double right = static_cast<double>(b.xMax) + kOnePixel;
    const double top = static_cast<double>(b.yMax) + kOnePixel;
    const double corners[4][2] = {
        {left, bottom}, {right, bottom}, {right, top}, {left, top}};
    for (int i = 0; i < 4; ++i) {
        const double cx = corners[i][0];
        const double cy = corners[i][1];
        auto rx = static_cast<int>(cx * font->cosAngle - cy * font->sinAngle);
        auto ry = static_cast<int>(cx * font->sinAngle + cy * font->cosAngle);
        if (i == 0 || rx < entry->xMin)
            entry->xMin = rx;
        if (i == 0 || rx > entry->xMax)
            entry->xMax = rx;
        if (i == 0 || ry < entry->yMin)
            entry->yMin = ry;
        if (i == 0 || ry > entry->yMax)
            entry->yMax = ry;
    }

    // The extent rounded to whole pixels, plus one.
    constexpr long long kRoundPlusOne = kHalfPixel + kOnePixel;
    const long long rows =
        (static_cast<long long>(entry->yMax) - entry->yMin + kRoundPlusOne) /
        kOnePixel;
    const long long width =
        (static_cast<long long>(entry->xMax) - entry->xMin + kRoundPlusOne) /
        kOnePixel;
    long long cols = entry->grayRender ? width : (width + 7) / 8;
    cols = (cols + 3) & ~3LL;
    TT_Raster_Map &raster = entry->raster;
    raster.flow = TT_Flow_Up;
    raster.bitmap = nullptr;
    if (rows * cols > kMaxRasterBytes) {
        raster.rows = raster.width = raster.cols = 0;
        raster.size = 0;
        return;
    }
    raster.rows = static_cast<int>(rows);
    raster.width = static_cast<int>(width);
    raster.cols = static_cast<int>(cols);
    raster.size = rows * cols;
}

void *glyphFetch(const char **error, void *keyPtr) {
    const auto *key = static_cast<const glyphKey *>(keyPtr);
    const fontEntry *font = key->font;
    auto *entry = static_cast<glyphEntry *>(zelCalloc(1, sizeof(glyphEntry)));
    if (!entry) {
        *error = kNoGlyphContainer;
        return nullptr;
    }
    entry->character = key->character;
    entry->hinting = key->hinting;
    entry->grayRender = font->pointSize < 0.0 ? 0 : 1;

    if (TT_New_Glyph(font->face, &entry->glyph)) {
        *error = kNoGlyphContainer;
        zelFree(entry);
        return nullptr;
    }
    // Rotated glyphs are never hinted.
    TT_UShort flags = key->hinting && font->angle == 0.0
                          ? TT_UShort{TTLOAD_SCALE_GLYPH | TTLOAD_HINT_GLYPH}
                          : TT_UShort{TTLOAD_SCALE_GLYPH};
    const char *message = nullptr;
    if (TT_Load_Glyph(font->instance, entry->glyph,
                      glyphIndex(font, key->character), flags)) {
        message = kLoadGlyph;
    } else {
        TT_Get_Glyph_Metrics(entry->glyph, &entry->metrics);
        if (!glyphPlaceable(entry->metrics))
            message = kLoadGlyph;
    }
    // The container itself holds the rotated outline for every raster. A
    // glyph that cannot be turned would be drawn outside its box.
    if (!message && font->angle != 0.0 &&
        (TT_Get_Glyph_Outline(entry->glyph, &entry->outline) ||
         TT_Transform_Outline(&entry->outline, &font->matrix)))
        message = kLoadGlyph;
    if (!message) {
        entry->bitmapCache = zelCacheCreate(kBitmapCacheLimit, bitmapTest,
                                            bitmapFetch, bitmapRelease);
        if (!entry->bitmapCache)
            message = kNoGlyphContainer;
    }
    if (message) {
        *error = message;
        TT_Done_Glyph(entry->glyph);
        zelFree(entry);
        return nullptr;
    }

    layOutRaster(entry, font);
    return entry;
}

void glyphRelease(void *entryPtr) {
    auto *entry = static_cast<glyphEntry *>(entryPtr);
    zelCacheDelete(entry->bitmapCache);
    TT_Done_Glyph(entry->glyph);
    zelFree(entry);
}

// ---- Bitmap cache -----------------------------------------------------------

int bitmapTest(void *entryPtr, void *keyPtr) {
    auto *entry = static_cast<bitmapEntry *>(entryPtr);
    auto *key = static_cast<bitmapKey *>(keyPtr);
    if (entry->xOffset != key->xOffset || entry->yOffset != key->yOffset)
        return 0;
    // The compositor reads the raster through the glyph entry.
    key->glyph->raster.bitmap = entry->buffer;
    return 1;
}

void *bitmapFetch(const char **error, void *keyPtr) {
    auto *key = static_cast<bitmapKey *>(keyPtr);
    glyphEntry *glyph = key->glyph;
    auto *entry = static_cast<bitmapEntry *>(zelMalloc(sizeof(bitmapEntry)));
    // The engine only adds coverage to what the buffer holds: start at zero.
    auto *buffer = static_cast<unsigned char *>(
        zelCalloc(static_cast<size_t>(glyph->raster.size), 1));
    if (!entry || !buffer) {
        // Nothing to draw with; the caller skips the glyph.
        zelFree(entry);
        zelFree(buffer);
        *error = nullptr;
        return nullptr;
    }
    entry->xOffset = key->xOffset;
    entry->yOffset = key->yOffset;
    entry->buffer = buffer;
    glyph->raster.bitmap = buffer;
    if (glyph->grayRender)
        TT_Get_Glyph_Pixmap(glyph->glyph, &glyph->raster, key->xOffset,
                            key->yOffset);
    else
        TT_Get_Glyph_Bitmap(glyph->glyph, &glyph->raster, key->xOffset,
                            key->yOffset);
    return entry;
}

void bitmapRelease(void *entryPtr) {
    auto *entry = static_cast<bitmapEntry *>(entryPtr);
    zelFree(entry->buffer);
    zelFree(entry);
}

// ---- Colour-blend cache -------------------------------------------------------

void readRgb(const zelImage *im, int index, int rgb[3]) {
    rgb[0] = im->red[index];
    rgb[1] = im->green[index];
    rgb[2] = im->blue[index];
}

bool showsRgb(const zelImage *im, int index, const int rgb[3]) {
    return im->red[index] == rgb[0] && im->green[index] == rgb[1] &&
           im->blue[index] == rgb[2];
}

int tweenColorTest(void *entryPtr, void *keyPtr) {
    const auto *entry = static_cast<const tweenColorEntry *>(entryPtr);
    const auto *key = static_cast<const tweenColorKey *>(keyPtr);
    if (entry->level != key->level || entry->background != key->background ||
        entry->foreground != key->foreground || entry->image != key->image)
        return 0;
    if (entry->foreground < 0)
        return 1; // unblended: the index does not depend on the palette
    const zelImage *im = key->image;
    return showsRgb(im, entry->foreground, entry->foregroundRgb) &&
           showsRgb(im, entry->background, entry->backgroundRgb) &&
           entry->color < im->colorCount && !im->slotFree[entry->color] &&
           showsRgb(im, entry->color, entry->colorRgb);
}

unsigned char tweenColor(zelImagePtr im, int level, int background,
                         int foreground) {
    if (foreground < 0)
        return static_cast<unsigned char>(-foreground);
    return static_cast<unsigned char>(
        zel::detail::ttfBlend(im, level, background, foreground));
}

void *tweenColorFetch(const char **error, void *keyPtr) {
    const auto *key = static_cast<const tweenColorKey *>(keyPtr);
    *error = nullptr;
    auto *entry =
        static_cast<tweenColorEntry *>(zelMalloc(sizeof(tweenColorEntry)));
    if (!entry)
        return nullptr; // the compositor blends without the cache
    entry->level = key->level;
    entry->background = key->background;
    entry->foreground = key->foreground;
    entry->image = key->image;
    entry->color =
        tweenColor(key->image, key->level, key->background, key->foreground);
    if (key->foreground >= 0) {
        readRgb(key->image, key->foreground, entry->foregroundRgb);
        readRgb(key->image, key->background, entry->backgroundRgb);
        readRgb(key->image, entry->color, entry->colorRgb);
    }
    return entry;
}

void tweenColorRelease(void *entryPtr) { zelFree(entryPtr); }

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

zelCache *tweenColorCache = nullptr;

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
    // Wide arithmetic: palette components are stored unclamped.
    auto mix = [level](int fg, int bg) {
        return static_cast<int>((static_cast<long long>(level) * fg +
                                 static_cast<long long>(kMaxLevel - level) * bg) /
                                kMaxLevel);
    };
    return zelImageColorResolve(im, mix(im->red[foreground], im->red[background]),
                                mix(im->green[foreground], im->green[background]),
                                mix(im->blue[foreground], im->blue[background]));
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

// The colour-blend cache's list as one glyph's lookups leave it, kept
// without relinking cells on every hit. A run of lookups against an
// unchanged palette only ever moves entries to the front, so the list they
// leave is the entries hit, latest hit first, then the others in their old
// order: each hit only records when it happened, and the list is relinked
// in that order before anything else looks at it. A key's first matching
// entry never changes while only hits happen, so once found it is
// remembered per (level, background). A miss goes to the cache itself,
// which may change the palette and evict, and starts the record afresh.
class BlendLookup {
public:
    BlendLookup(zelCache *cache, zelImagePtr im, int foreground)
        : cache_(cache), key_{0, 0, foreground, im} {
        snapshot();
    }
    BlendLookup(const BlendLookup &) = delete;
    BlendLookup &operator=(const BlendLookup &) = delete;
    ~BlendLookup() { relink(); }

    unsigned char color(int level, unsigned char background) {
        if (level <= kMaxLevel) {
            const int known = known_[level - 1][background];
            if (known >= 0)
                return hit(known);
        }
        return search(level, background);
    }

private:
    static constexpr int kMaxCells = kTweenColorCacheLimit;

    unsigned char hit(int i) {
        hitAt_[i] = ++clock_;
        return colors_[i];
    }

    // The first time a mixture is met: its first matching entry, else the
    // cache's own lookup.
    unsigned char search(int level, unsigned char background) {
        key_.level = static_cast<unsigned char>(level);
        key_.background = background;
        if (!usable_)
            return fromCache();
        if (level > kMaxLevel) {
            // Not a level the engine writes; nothing to remember it by.
            relink();
            const unsigned char result = fromCache();
            snapshot();
            return result;
        }
        for (int i = 0; i < count_; ++i) {
            if (tweenColorTest(cells_[i]->userData, &key_)) {
                known_[level - 1][background] = static_cast<signed char>(i);
                return hit(i);
            }
        }
        relink();
        const unsigned char result = fromCache();
        snapshot();
        return result;
    }

    // The plain lookup of the current key, through the cache itself.
    unsigned char fromCache() {
        const auto *entry =
            static_cast<const tweenColorEntry *>(zelCacheGet(cache_, &key_));
        return entry ? entry->color
                     : tweenColor(key_.image, key_.level, key_.background,
                                  key_.foreground);
    }

    void snapshot() {
        count_ = 0;
        usable_ = true;
        for (zelCacheElement *e = cache_->mostRecent; e; e = e->next) {
            if (count_ == kMaxCells) {
                usable_ = false;
                break;
            }
            cells_[count_] = e;
            colors_[count_] =
                static_cast<const tweenColorEntry *>(e->userData)->color;
            hitAt_[count_] = 0;
            ++count_;
        }
        clock_ = 0;
        std::memset(known_, 0xFF, sizeof known_);
    }

    void relink() {
        if (clock_ == 0)
            return;
        int order[kMaxCells] = {};
        int n = 0;
        for (int i = 0; i < count_; ++i)
            if (hitAt_[i] > 0)
                order[n++] = i;
        std::sort(order, order + n,
                  [this](int a, int b) { return hitAt_[a] > hitAt_[b]; });
        for (int i = 0; i < count_; ++i)
            if (hitAt_[i] == 0)
                order[n++] = i;
        for (int i = 0; i + 1 < n; ++i)
            cells_[order[i]]->next = cells_[order[i + 1]];
        cells_[order[n - 1]]->next = nullptr;
        cache_->mostRecent = cells_[order[0]];
        clock_ = 0;
    }

    zelCache *cache_;
    tweenColorKey key_;
    bool usable_ = true;
    int count_ = 0;
    std::uint64_t clock_ = 0;
    zelCacheElement *cells_[kMaxCells];
    unsigned char colors_[kMaxCells];
    std::uint64_t hitAt_[kMaxCells];
    signed char known_[kMaxLevel][256];
};

} // namespace

namespace zel::detail {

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

void ttfComposite(zelCache *cache, zelImagePtr im, int foreground,
                  const TT_Raster_Map &raster, int gray, long long x0,
                  long long y0) {
    // Only the rows and columns that land inside the image.
    const long long rowBegin = std::max(0LL, y0 - im->height + 1);
    const long long rowEnd = std::min<long long>(raster.rows, y0 + 1);
    const long long colBegin = std::max(0LL, -x0);
    const long long colEnd = std::min<long long>(raster.width, im->width - x0);
    if (rowBegin >= rowEnd || colBegin >= colEnd)
        return;
    if (!cache) {
        ttfCompositeReference(cache, im, foreground, raster, gray, x0, y0);
        return;
    }
    BlendLookup blend(cache, im, foreground);
    constexpr int kWordPixels = 8;
    const auto *buffer = static_cast<const unsigned char *>(raster.bitmap);
    const int c0 = static_cast<int>(colBegin);
    const int c1 = static_cast<int>(colEnd);
    for (auto r = static_cast<int>(rowBegin); r < rowEnd; ++r) {
        unsigned char *pixels = im->pixels[y0 - r];
        const unsigned char *src = buffer + static_cast<size_t>(r) * raster.cols;
        if (!gray) {
            for (int c = c0; c < c1; ++c) {
                if (rasterLevel(src, c, gray) != 0) {
                    unsigned char &pixel = pixels[x0 + c];
                    pixel = blend.color(kMaxLevel, pixel);
                }
            }
            continue;
        }
        // Most of a turned glyph's raster is empty: it is read eight pixels
        // at a time (the last word of a row only up to the clip), and a word
        // of zeros is passed over whole.
        for (int c = c0; c < c1; c += kWordPixels) {
            const int n = std::min(kWordPixels, c1 - c);
            std::uint64_t word = 0;
            if (n == kWordPixels)
                std::memcpy(&word, src + c, sizeof word);
            else
                std::memcpy(&word, src + c, static_cast<size_t>(n));
            if (word == 0)
                continue;
            for (int k = c; k < c + n; ++k) {
                if (src[k] != 0) {
                    unsigned char &pixel = pixels[x0 + k];
                    pixel = blend.color(src[k], pixel);
                }
            }
        }
    }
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
bool drawRasterWindow(zelImagePtr im, int foreground, const glyphEntry *glyph,
                      const bitmapKey &key, long long x0, long long y0) {
    const TT_Raster_Map &raster = glyph->raster;
    // Raster rows run upward from row y0 of the image.
    const long long rowBegin = std::max(0LL, y0 - im->height + 1);
    const long long rowEnd = std::min<long long>(raster.rows, y0 + 1);
    const long long colBegin = std::max(0LL, -x0);
    const long long colEnd = std::min<long long>(raster.width, im->width - x0);
    if (rowBegin >= rowEnd || colBegin >= colEnd)
        return true;
    const long long rows = rowEnd - rowBegin;
    const long long width = colEnd - colBegin;
    const long long cols = (width + 3) & ~3LL;

    TT_Raster_Map window{};
    window.flow = TT_Flow_Up;
    window.rows = static_cast<int>(rows);
    window.width = static_cast<int>(width);
    window.cols = static_cast<int>(cols);
    window.size = rows * cols;
    // The engine only adds coverage to what the buffer holds: start at zero.
    window.bitmap = zelCalloc(static_cast<size_t>(window.size), 1);
    if (!window.bitmap)
        return true; // no memory for the raster: nothing drawn
    if (TT_Get_Glyph_Pixmap(glyph->glyph, &window, key.xOffset - colBegin * kOnePixel,
                            key.yOffset - rowBegin * kOnePixel) ==
        TT_Err_Coordinate_Overflow) {
        zelFree(window.bitmap);
        return false;
    }
    zel::detail::ttfComposite(tweenColorCache, im, foreground, window, 1,
                              x0 + colBegin, y0 - rowBegin);
    zelFree(window.bitmap);
    return true;
}

} // namespace

namespace zel::detail {

long long ttfWindowedRasterBytes(long long bytes) {
    const long long previous = windowedRasterBytes;
    windowedRasterBytes = bytes < 0 ? kWindowedRasterBytes : bytes;
    return previous;
}

} // namespace zel::detail

const char *zelttfchar(zelImagePtr im, int foreground, fontEntry *font, int x,
                       int y, int penX, int penY, int *advance, TT_BBox **bbox,
                       const char **next) {
    if (!tweenColorCache)
        tweenColorCache = zelCacheCreate(kTweenColorCacheLimit, tweenColorTest,
                                         tweenColorFetch, tweenColorRelease);

    int code = 0;
    *next += zel::detail::ttfDecode(
        font, reinterpret_cast<const unsigned char *>(*next), &code);

    glyphKey gkey{code, 1, font};
    auto *glyph = static_cast<glyphEntry *>(zelCacheGet(font->glyphCache, &gkey));
    if (!glyph)
        return font->glyphCache->errorText ? font->glyphCache->errorText
                                           : kNoGlyphContainer;
    *advance = static_cast<int>(glyph->metrics.advance);
    *bbox = &glyph->metrics.bbox;

    if (!im || foreground < -255 || foreground > 255)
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
    // Only grey rasters: FreeType's one-bit dropout control does not give
    // a window exactly the bits of the whole raster.
    if (glyph->grayRender && raster.size > windowedRasterBytes &&
        drawRasterWindow(im, foreground, glyph, bkey, x0, y0))
        return nullptr;
    if (!zelCacheGet(glyph->bitmapCache, &bkey))
        return nullptr; // no memory for the raster: nothing drawn

    zel::detail::ttfComposite(tweenColorCache, im, foreground, raster,
                              glyph->grayRender, x0, y0);
    return nullptr;
}

// ---- String layout ----------------------------------------------------------------

namespace {

TT_Engine engine;
bool engineStarted = false;
zelCache *fontCache = nullptr;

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

} // namespace

namespace zel::detail {

fontEntry *ttfFont(const char *path, double pointSize, double angle,
                   const char **error) {
    if (!fontCache) {
        if (!engineStarted) {
            if (TT_Init_FreeType(&engine)) {
                *error = kNoEngine;
                return nullptr;
            }
            engineStarted = true;
        }
        fontCache = zelCacheCreate(kFontCacheLimit, fontTest, fontFetch,
                                   fontRelease);
        if (!fontCache) {
            *error = kNoEngine;
            return nullptr;
        }
    }
    if (!path) {
        *error = kCannotOpen;
        return nullptr;
    }
    fontKey key{path, pointSize, angle, &engine};
    auto *font = static_cast<fontEntry *>(zelCacheGet(fontCache, &key));
    if (!font)
        *error = fontCache->errorText ? fontCache->errorText : kNoInstance;
    return font;
}

} // namespace zel::detail

extern "C" const char *zelImageStringTTF(zelImagePtr im, int *brect,
                                         int foreground, const char *fontPath,
                                         double ptsize, double angle, int x,
                                         int y, const char *text) {
    const char *error = nullptr;
    fontEntry *font = zel::detail::ttfFont(fontPath, ptsize, angle, &error);
    if (!font)
        return error;
    const double sinA = font->sinAngle;
    const double cosA = font->cosAngle;
    if (!text)
        text = "";

    // Japanese text goes to EUC-JP for a font that is read through its
    // Shift_JIS map; a font with a Unicode map reads UTF-8 instead.
    unsigned char *converted = nullptr;
    const char *p = text;
    if (font->hasSjisMap && !font->hasUnicodeMap) {
        converted = static_cast<unsigned char *>(zelMalloc(kConvertSize));
        if (converted &&
            any2eucjp(converted, reinterpret_cast<const unsigned char *>(text),
                      kConvertSize) != -1)
            p = reinterpret_cast<const char *>(converted);
    }

    const auto lineHeight = static_cast<long long>(
        font->instanceMetrics.y_ppem * kLineSpacing * 64.0);
    long long penX = 0;
    long long penY = 0;
    TextBox box;
    long long glyphExtent = 0;
    int glyphs = 0;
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
            zelttfchar(drawable ? im : nullptr, foreground, font, x, y,
                       clampToInt(rx), clampToInt(ry), &advance, &g, &p);
        if (message) {
            zelFree(converted);
            return message;
        }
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
    zelFree(converted);
    return nullptr;
}
