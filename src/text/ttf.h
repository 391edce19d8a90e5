// The TrueType renderer's records, constants and internal entry points,
// shared between its three sources (ttf_caches.cpp: the cache callbacks;
// ttf_compose.cpp: character decoding and glyph compositing; ttf_layout.cpp:
// string layout) and its tests. Not installed.
//
// Four caches nest: a thread's font cache holds fontEntry records, each
// font holds a glyph cache of glyphEntry records, each glyph holds a bitmap
// cache of bitmapEntry records (one rasterisation per sub-pixel offset), and
// a thread's colour-blend cache maps a (coverage level, background,
// foreground, image) mixture to a palette index.
#ifndef ZELTTF_H
#define ZELTTF_H

#include <mutex>

#include "text/messages.h"
#include "text/tt_engine.h"
#include "zel.h"

using zel::tt::TT_BBox;
using zel::tt::TT_CharMap;
using zel::tt::TT_Engine;
using zel::tt::TT_Face;
using zel::tt::TT_Glyph;
using zel::tt::TT_Glyph_Metrics;
using zel::tt::TT_Instance;
using zel::tt::TT_Instance_Metrics;
using zel::tt::TT_Matrix;
using zel::tt::TT_Outline;
using zel::tt::TT_Raster_Map;

namespace zel::detail {

// ---- Constants ------------------------------------------------------------

inline constexpr int kFontCacheLimit = 6;
inline constexpr int kGlyphCacheLimit = 120;
inline constexpr int kBitmapCacheLimit = 8;
inline constexpr int kTweenColorCacheLimit = 32;

inline constexpr int kOnePixel = 64; // 26.6
inline constexpr int kHalfPixel = 32;
inline constexpr int kMaxLevel = 4; // full coverage of a grey raster pixel

// Rounds a 26.6 value down to a whole pixel (clears the low six bits).
inline long long floor64(long long v) { return v & ~static_cast<long long>(63); }
// The low six bits of a 26.6 value, 0..63.
inline long long mod64(long long v) { return v & 63; }

} // namespace zel::detail

namespace zel::detail {
struct TextCaches;
struct SharedFace;
} // namespace zel::detail

// The engine is not part of the key: fontFetch takes the shared one under
// its lock. caches: the thread whose faces the font may share.
struct fontKey {
    const char *path;
    double pointSize;
    double angle;
    zel::detail::TextCaches *caches;
};

struct fontEntry {
    char *path; // owned copy of the key's path
    double pointSize;
    double angle;
    double sinAngle;
    double cosAngle;
    TT_Face face; // shared->face
    zel::detail::SharedFace *shared;
    TT_Instance instance;
    TT_CharMap unicodeMap;
    TT_CharMap big5Map;
    TT_CharMap sjisMap;
    TT_CharMap romanMap;
    int hasUnicodeMap;
    int hasBig5Map;
    int hasSjisMap;
    int hasRomanMap;
    TT_Matrix matrix; // the rotation, 16.16
    TT_Instance_Metrics instanceMetrics;
    zelCache *glyphCache;
};

struct glyphKey {
    int character;
    int hinting;
    fontEntry *font;
};

struct glyphEntry {
    int character;
    int hinting;
    TT_Glyph glyph;           // holds the loaded (and rotated) outline
    TT_Glyph_Metrics metrics; // before rotation, 26.6
    TT_Outline outline;
    TT_Raster_Map raster; // bitmap borrowed from the last bitmap lookup
    int grayRender;       // 1: one byte per pixel, levels 0..4; 0: one bit
    // The rotated glyph box widened by one pixel on every side, 26.6.
    int xMin;
    int xMax;
    int yMin;
    int yMax;
    zelCache *bitmapCache;
};

struct bitmapKey {
    int xOffset; // 26.6 shift of the outline before rasterising
    int yOffset;
    glyphEntry *glyph;
};

struct bitmapEntry {
    int xOffset;
    int yOffset;
    unsigned char *buffer; // raster.size bytes
};

struct tweenColorKey {
    unsigned char level; // coverage 1..4
    unsigned char background;
    int foreground; // negative: no blending, draw index -foreground
    zelImagePtr image;
};

struct tweenColorEntry {
    unsigned char level;
    unsigned char background;
    int foreground;
    zelImagePtr image;
    unsigned char color;
    // What the palette showed when the entry was made. A hit is accepted
    // only while the image still shows these colours at these indices, so
    // an image that reuses the address of a destroyed one, or a palette
    // changed since, never receives a stale index.
    int foregroundRgb[3];
    int backgroundRgb[3];
    int colorRgb[3];
};

// Draws (im non-null) or measures one character at *next and moves *next
// past it. The pen (penX, penY) is relative to the origin (x, y), 26.6,
// already rotated, y upward. Stores the glyph's unrotated advance and a
// pointer to its unrotated box. Returns null, or the glyph fetch's message.
const char *zelttfchar(zelImagePtr im, int foreground, fontEntry *font, int x,
                       int y, int penX, int penY, int *advance, TT_BBox **bbox,
                       const char **next);

namespace zel::detail {

// ---- Cache callbacks (ttf_caches.cpp) --------------------------------------

int fontTest(void *entry, void *key);
void *fontFetch(const char **error, void *key);
void fontRelease(void *entry);
int glyphTest(void *entry, void *key);
void *glyphFetch(const char **error, void *key);
void glyphRelease(void *entry);
int bitmapTest(void *entry, void *key);
void *bitmapFetch(const char **error, void *key);
void bitmapRelease(void *entry);
int tweenColorTest(void *entry, void *key);
void *tweenColorFetch(const char **error, void *key);
void tweenColorRelease(void *entry);

// The palette index for one mixture, as a colour-blend miss computes it: the
// unblended index -foreground, or the blend resolved in the palette.
unsigned char tweenColor(zelImagePtr im, int level, int background, int foreground);

// ---- Shared engine, per-thread caches (ttf_state.cpp) ------------------------

// Each thread has caches of its own: its fonts, each with a face of its own
// (FreeType lets one thread at a time use a face), their glyphs and bitmaps,
// and its colour blends; the one-thread behaviour of every cache is that of
// a process-wide one. Only the engine is shared. inUse is held by the owning
// thread for a whole text call, and by zelFontCacheShutdown while it
// empties the caches, so a shutdown never pulls a font from under a call.
// Aligned to a cache line of its own: the owner locks inUse on every call,
// and two threads' records side by side would make their locks contend.
struct alignas(64) TextCaches {
    std::mutex inUse;
    zelCache *fontCache = nullptr;       // limit kFontCacheLimit
    zelCache *tweenColorCache = nullptr; // limit kTweenColorCacheLimit
    SharedFace *faces = nullptr;         // the faces its fonts use
    TextCaches *prev = nullptr;          // the registry of every thread's caches
    TextCaches *next = nullptr;
};

// A font file opened once per thread: every font entry of the thread with
// the same path (other sizes, other angles) makes its instance on this face,
// so a font cache that turns over does not reopen files.
struct SharedFace {
    char *path;
    TT_Face face;
    int users; // font entries on it
    TextCaches *owner;
    SharedFace *next;
};

// The thread's face for path, opened (under the engine's lock) when none is
// open; null with the engine layer's error code in *code.
SharedFace *acquireFace(TextCaches *caches, const char *path, zel::tt::TT_Error *code);
// One font entry less on the face; the last one closes it.
void releaseFace(SharedFace *shared);

// The calling thread's caches, made on first use and released when the
// thread ends; null when there is no memory for them.
TextCaches *threadTextCaches();
// The calling thread's colour-blend cache, made on first use; null when out
// of memory (blends are then resolved pixel by pixel).
zelCache *threadBlendCache();

// The lock for starting and stopping the engine and for opening and closing
// faces. startedEngine() (with the lock held) and sharedEngine() (taking it)
// give the engine, starting it when it is not running; null when it cannot
// start, and the next call tries again.
std::mutex &engineMutex();
TT_Engine *startedEngine();
TT_Engine *sharedEngine();

// For tests: how many threads hold caches (threads that ended hold none),
// and how many fonts all threads' caches hold together.
long ttfThreadsWithCaches();
long ttfCachedFonts();
// For tests: the faces the calling thread has open.
long ttfThreadFaces();

// The font entry for path, size and angle, from the calling thread's font
// cache; starts the engine on first use. Null with *error set on failure.
fontEntry *ttfFont(const char *path, double pointSize, double angle,
                   const char **error);

// Decodes the character at text the way the font's maps call for: UTF-8
// with decimal references for a Unicode map, EUC-JP for a Shift_JIS map
// (giving Shift_JIS codes), else one or two raw bytes. Stores the code and
// returns the number of bytes it takes.
int ttfDecode(const fontEntry *font, const unsigned char *text, int *code);

// The blended colour for one coverage level as the colour-blend cache
// computes it on a miss (resolving it in the image's palette).
int ttfBlend(zelImagePtr im, int level, int background, int foreground);

// A colour-blend cache like the renderer's own, for tests that run the two
// compositors below side by side.
zelCache *ttfBlendCacheCreate();

// The colour-blend cache of one text drawn in one colour into one image,
// seen through a table of the mixtures met so far. Between fetches the
// cache only reorders and the entry answering a mixture stays the same, so
// the table answers for it, noting when; before the cache's next lookup and
// at the end the hits are handed to the cache, each mixture once in the
// order of its latest hit, which leaves the cache's list as a lookup per
// pixel would. A fetch may evict and may change the palette: after one the
// table starts afresh. Nothing else may use the cache or change the palette
// while the table lives.
class BlendLookup {
public:
    BlendLookup(zelCache *cache, zelImagePtr im, int foreground);
    BlendLookup(const BlendLookup &) = delete;
    BlendLookup &operator=(const BlendLookup &) = delete;
    ~BlendLookup();

    // Takes the cache when made without one (or when none could be made).
    void attach(zelCache *cache);
    zelImagePtr image() const { return key_.image; }

    // The palette index for coverage level (1 and up) over background.
    unsigned char color(int level, unsigned char background) {
        if (level <= kMaxLevel) {
            const int s = known_[level - 1][background];
            if (s >= 0) {
                hitAt_[s] = ++clock_;
                return colors_[s];
            }
        }
        return lookUp(level, background);
    }

private:
    static constexpr int kMaxSlots = kTweenColorCacheLimit;

    unsigned char lookUp(int level, unsigned char background);
    void replay();
    void forget();

    zelCache *cache_;
    tweenColorKey key_;
    int count_ = 0; // slots in use
    unsigned long long clock_ = 0;
    // Per slot: its mixture, its colour, and when it was last hit (0: not
    // since the last replay).
    unsigned char levels_[kMaxSlots];
    unsigned char backgrounds_[kMaxSlots];
    unsigned char colors_[kMaxSlots];
    unsigned long long hitAt_[kMaxSlots];
    signed char known_[kMaxLevel][256]; // slot per mixture, -1 when none
};

// Blends a glyph raster into the image with its bottom-left pixel at
// column x0, row y0. gray: one byte per pixel, else one bit. The reference
// walks every raster pixel, looking its mixture up in cache (none:
// resolving every pixel); ttfComposite clips first and looks mixtures up
// through the table. Rasters blended one after another through one table
// give the same pixels, palette and cache as the reference gives them.
void ttfCompositeReference(zelCache *cache, zelImagePtr im, int foreground,
                           const TT_Raster_Map &raster, int gray, long long x0,
                           long long y0);
void ttfComposite(BlendLookup &blend, const TT_Raster_Map &raster, int gray,
                  long long x0, long long y0);

// zelttfchar, blending through the caller's table for the whole text (made
// for the same image and colour) when blend is set.
const char *ttfChar(zelImagePtr im, int foreground, fontEntry *font, int x, int y,
                    int penX, int penY, int *advance, TT_BBox **bbox, const char **next,
                    BlendLookup *blend);

// Grey glyph rasters larger than this many bytes bypass the bitmap cache and
// are rasterised only where they land in the image. Sets the limit (negative:
// back to the default) and returns the previous one.
long long ttfWindowedRasterBytes(long long bytes);

} // namespace zel::detail

#endif // ZELTTF_H
