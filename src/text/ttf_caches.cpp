// TrueType text: the callbacks of the font, glyph, bitmap and colour-blend
// caches, over the font-engine layer (tt_engine.h).
#include <climits>
#include <cmath>
#include <cstring>

#include "text/ttf.h"
#include "zel.h"

using namespace zel::tt;

namespace zel::detail {

namespace {

// Supplies the compare, fetch and release callbacks that drive a chain of nested caches: a font
// entry owns a cache of glyphs, and a glyph entry owns a cache of bitmaps. Opening a font sets up
// the face, a sized instance, the character maps and the rotation; fetching a glyph loads and
// turns its outline and works out the raster size; fetching a bitmap draws that raster for one
// sub-pixel offset. The current pixels reach the compositor through the raster record in the glyph
// entry, so a bitmap lookup must come before compositing. Palette blends go through a separate
// cache whose entries are checked against the live palette.
constexpr int kDpi = 96;
// Scale of the engine's 16.16 fixed-point numbers: 0.5 is stored as 32768.
constexpr double kFixed16 = 65536.0;

// Glyph coordinates and advances beyond this (16 million pixels) cannot be
// placed without overflowing the renderer's integer arithmetic; such a
// glyph fails to load. The rotated, widened box then still fits an int.
constexpr long long kMaxGlyphCoord = 1LL << 30;
// The largest raster the raster record can describe. A glyph whose raster
// would be larger is measured but not drawn.
constexpr long long kMaxRasterBytes = INT_MAX;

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

} // namespace

// ---- Font cache -------------------------------------------------------------

int fontTest(void *entryPtr, void *keyPtr) {
    const auto *entry = static_cast<const fontEntry *>(entryPtr);
    const auto *key = static_cast<const fontKey *>(keyPtr);
    // Size and angle are compared exactly, so two nearly equal angles open two entries. The caches
    // pointer in the key takes no part in the match.
    return std::strcmp(entry->path, key->path) == 0 &&
           entry->pointSize == key->pointSize && entry->angle == key->angle;
}

// Keeps one map of the four kinds the renderer can decode; the last map of
// a kind wins.
static void classifyCharMaps(fontEntry *entry, int *accepted) {
    // The index handed to the engine is 16 bits wide, so the loop stops at 0xFFFF; a larger index
    // would wrap round and visit the first maps again.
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
        // Windows symbol maps count as Unicode here, and so does platform 0 with whatever encoding
        // it states.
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
        // A nonzero result means failure. The flag is raised only after the map has been handed
        // over, since ttfDecode and glyphIndex choose by the flags alone.
        if (TT_Get_CharMap(entry->face, index, map))
            continue;
        *flag = 1;
        // Counts maps, not kinds: two Unicode maps give 2. The caller only asks whether it is
        // still zero.
        ++*accepted;
    }
}

// Builds a complete font entry or returns null with a message in *error. The locals are declared
// up here because C++ does not let the jumps to the shared failure exit pass over an initialised
// variable.
static void *openFont(const char **error, const fontKey *key) {
    bool haveFace = false;
    bool haveInstance = false;
    const char *message = nullptr;
    int accepted = 0;
    double charSize = 0.0;
    TT_Error code = TT_Err_Ok;
    size_t pathSize = std::strlen(key->path) + 1;

    // Zeroed memory matters: the map flags must start at 0, because classifyCharMaps only ever
    // raises them.
    auto *entry = static_cast<fontEntry *>(zelCalloc(1, sizeof(fontEntry)));
    if (!entry) {
        *error = kNoInstance;
        return nullptr;
    }
    // The entry outlives the key it was made from, so it keeps its own copy of the path, which
    // fontRelease frees.
    entry->path = static_cast<char *>(zelMalloc(pathSize));
    if (!entry->path) {
        message = kNoInstance;
        goto fail;
    }
    std::memcpy(entry->path, key->path, pathSize);
    entry->pointSize = key->pointSize;
    entry->angle = key->angle;
    // The angle is in radians. The sine and cosine are kept as doubles for layOutRaster and are
    // also turned into the fixed-point matrix below.
    entry->sinAngle = std::sin(entry->angle);
    entry->cosAngle = std::cos(entry->angle);

    // Each face acquired here must be given back once with releaseFace, on failure below or in
    // fontRelease.
    entry->shared = acquireFace(key->caches, entry->path, &code);
    if (!entry->shared) {
        message = code == TT_Err_Could_Not_Open_File ? kCannotOpen : kCannotRead;
        goto fail;
    }
    entry->face = entry->shared->face;
    // The two flags tell the failure exit which engine objects exist by then and must be undone.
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
    // The cast drops the fraction, so a value such as 2147483647.9 still fits and the limits are
    // one beyond the int range. The test is written as a negation because NaN fails both
    // comparisons and is then rejected too. A 12-point font gives 768.
    if (!(charSize > INT_MIN - 1.0 && charSize < INT_MAX + 1.0) ||
        TT_Set_Instance_CharSize(entry->instance,
                                 static_cast<TT_F26Dot6>(charSize))) {
        message = kNoCharSize;
        goto fail;
    }
    TT_Get_Instance_Metrics(entry->instance, &entry->instanceMetrics);

    classifyCharMaps(entry, &accepted);
    // glyphIndex falls back to the Roman map without testing its flag, which is sound only because
    // a font with no accepted map is refused here.
    if (accepted == 0) {
        message = kNoCharMap;
        goto fail;
    }

    // A counter-clockwise turn with y pointing up, the same one layOutRaster applies to the box.
    // At 90 degrees yx is 65536 and xy is -65536, so the point (1, 0) goes to (0, 1).
    entry->matrix.xx = static_cast<TT_Fixed>(entry->cosAngle * kFixed16);
    entry->matrix.yx = static_cast<TT_Fixed>(entry->sinAngle * kFixed16);
    entry->matrix.xy = -entry->matrix.yx;
    entry->matrix.yy = entry->matrix.xx;

    // Created last, so the failure exit has no cache to delete. A new step that can fail belongs
    // above this one, or must delete the cache itself.
    entry->glyphCache =
        zelCacheCreate(kGlyphCacheLimit, glyphTest, glyphFetch, glyphRelease);
    if (!entry->glyphCache) {
        message = kNoInstance;
        goto fail;
    }
    return entry;

// Undoes the work in reverse: the instance belongs to the face and has to go before the face is
// released.
fail:
    *error = message;
    if (haveInstance)
        TT_Done_Instance(entry->instance);
    if (haveFace)
        releaseFace(entry->shared);
    zelFree(entry->path);
    zelFree(entry);
    return nullptr;
}

void *fontFetch(const char **error, void *keyPtr) {
    return openFont(error, static_cast<const fontKey *>(keyPtr));
}

void fontRelease(void *entryPtr) {
    auto *entry = static_cast<fontEntry *>(entryPtr);
    // The glyphs go first, because releasing them calls the engine on objects made from this face,
    // which must still be open.
    zelCacheDelete(entry->glyphCache);
    TT_Done_Instance(entry->instance);
    releaseFace(entry->shared);
    zelFree(entry->path);
    zelFree(entry);
}

// ---- Glyph cache ------------------------------------------------------------

int glyphTest(void *entryPtr, void *keyPtr) {
    const auto *entry = static_cast<const glyphEntry *>(entryPtr);
    const auto *key = static_cast<const glyphKey *>(keyPtr);
    // The font is not compared, since each font entry has a glyph cache of its own.
    return entry->character == key->character && entry->hinting == key->hinting;
}

// Picks the map that fits how ttfDecode read the text: with a Unicode map the text was taken as
// UTF-8, so that map has to come first here as well.
static TT_UShort glyphIndex(const fontEntry *font, int character) {
    auto code = static_cast<TT_UShort>(character & 0xFFFF);
    if (font->hasUnicodeMap)
        return TT_Char_Index(font->unicodeMap, code);
    // Single-byte codes such as 65 for "A" use the Roman map even in a font that also has a Big5
    // or Shift_JIS map. Double-byte codes are far above the limit and pass on to those.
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

static bool glyphPlaceable(const TT_Glyph_Metrics &m) {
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
static void layOutRaster(glyphEntry *entry, const fontEntry *font) {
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
        // The cast cuts off less than one unit, a 64th of a pixel, which the added margin absorbs.
        auto rx = static_cast<int>(cx * font->cosAngle - cy * font->sinAngle);
        auto ry = static_cast<int>(cx * font->sinAngle + cy * font->cosAngle);
        // The first corner sets all four limits. Starting from the zeroed entry instead would
        // stretch the box to take in the origin.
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
    // Subtracted as long long, because two int limits can lie about 3 billion apart. For an
    // unturned glyph from 0 to 640 units the widened extent is 768, and (768 + 96) / 64 gives 13
    // pixels: 12 plus the spare one.
    const long long rows =
        (static_cast<long long>(entry->yMax) - entry->yMin + kRoundPlusOne) /
        kOnePixel;
    const long long width =
        (static_cast<long long>(entry->xMax) - entry->xMin + kRoundPlusOne) /
        kOnePixel;
    // Grey rasters take a byte per pixel and one-bit rasters a bit, and rows are padded to a
    // multiple of four bytes. A width of 13 gives 16 bytes in grey and 4 in one-bit.
    long long cols = entry->grayRender ? width : (width + 7) / 8;
    cols = (cols + 3) & ~3LL;
    TT_Raster_Map &raster = entry->raster;
    raster.flow = TT_Flow_Up;
    raster.bitmap = nullptr;
    // A size of 0 marks a glyph that has metrics but no raster. ttfChar tests it before asking for
    // a bitmap, so bitmapFetch is not reached with such a glyph.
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

// Loads the glyph, turns its outline once in place and plans the raster without drawing it. Pixels
// are made later by bitmapFetch, so text that is only measured never pays for them. On failure
// everything made so far is freed and *error holds the message.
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
    // A negative point size selects one-bit rendering instead of grey levels.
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
        // Read before the outline is turned, so the box and advance that ttfChar hands out are
        // those of the upright glyph; layOutRaster does its own turning.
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
    // Made after the engine steps, so the failure branch below has only the glyph container and
    // the entry to free.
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

    // Left to the end because it cannot fail; it reads the metrics checked above.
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
    // A match has a side effect: it makes the glyph's raster point at this entry's pixels. The
    // raster thus shows whichever bitmap was looked up last, and an entry that does not match
    // leaves it alone.
    auto *entry = static_cast<bitmapEntry *>(entryPtr);
    auto *key = static_cast<bitmapKey *>(keyPtr);
    if (entry->xOffset != key->xOffset || entry->yOffset != key->yOffset)
        return 0;
    // The compositor reads the raster through the glyph entry.
    key->glyph->raster.bitmap = entry->buffer;
    return 1;
}

// Draws the glyph's raster at one sub-pixel offset. Whole-pixel movement is kept out of the key by
// ttfChar, so the same glyph at different places can share a bitmap.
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
    // Leaves the raster in the same state as a hit in bitmapTest, so the caller need not know
    // whether the bitmap was new.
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
    // The glyph's raster pointer is not cleared here, so it may be used only straight after a
    // lookup in the bitmap cache.
    zelFree(entry->buffer);
    zelFree(entry);
}

// ---- Colour-blend cache -------------------------------------------------------

static void readRgb(const zelImage *im, int index, int rgb[3]) {
    rgb[0] = im->red[index];
    rgb[1] = im->green[index];
    rgb[2] = im->blue[index];
}

static bool showsRgb(const zelImage *im, int index, const int rgb[3]) {
    return im->red[index] == rgb[0] && im->green[index] == rgb[1] &&
           im->blue[index] == rgb[2];
}

// Matches the key and then checks that the remembered answer still holds, because the palette can
// change between two drawings.
int tweenColorTest(void *entryPtr, void *keyPtr) {
    const auto *entry = static_cast<const tweenColorEntry *>(entryPtr);
    const auto *key = static_cast<const tweenColorKey *>(keyPtr);
    if (entry->level != key->level || entry->background != key->background ||
        entry->foreground != key->foreground || entry->image != key->image)
        return 0;
    if (entry->foreground < 0)
        return 1; // unblended: the index does not depend on the palette
    const zelImage *im = key->image;
    // Both blended colours and the result must still have the values seen at fetch time, and the
    // result slot must still be in use. This also catches a different image that happens to sit at
    // the same address. The range test comes before the slot is read.
    return showsRgb(im, entry->foreground, entry->foregroundRgb) &&
           showsRgb(im, entry->background, entry->backgroundRgb) &&
           entry->color < im->colorCount && !im->slotFree[entry->color] &&
           showsRgb(im, entry->color, entry->colorRgb);
}

// A negative foreground means no blending: -7 gives palette index 7 at whatever level. ttfChar
// limits the foreground to -255 to 255, so the negated value fits a byte. Otherwise ttfBlend
// resolves the mixed colour, which may add to the palette.
unsigned char tweenColor(zelImagePtr im, int level, int background,
                         int foreground) {
    if (foreground < 0)
        return static_cast<unsigned char>(-foreground);
    return static_cast<unsigned char>(
        ttfBlend(im, level, background, foreground));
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
    // Resolved before the colours are read below, since the resulting slot may not exist until
    // this call.
    entry->color =
        tweenColor(key->image, key->level, key->background, key->foreground);
    // Records what tweenColorTest compares later. The stored result is the slot's real colour,
    // which need not equal the exact mix. For a negative foreground these fields stay unset, and
    // the test returns before it reads them.
    if (key->foreground >= 0) {
        readRgb(key->image, key->foreground, entry->foregroundRgb);
        readRgb(key->image, key->background, entry->backgroundRgb);
        readRgb(key->image, entry->color, entry->colorRgb);
    }
    return entry;
}

// The image pointer in the entry is borrowed, so only the entry itself is freed.
void tweenColorRelease(void *entryPtr) { zelFree(entryPtr); }

} // namespace zel::detail
