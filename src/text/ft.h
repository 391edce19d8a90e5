// Shaped text over FreeType 2, HarfBuzz and FriBiDi: the records shared by
// text/ft_fonts.cpp (font lists, faces, per-thread caches), ft_layout.cpp
// (decoding, itemising, bidi, shaping) and ft_render.cpp (rasters, blending,
// the public calls). Not installed.
//
// Thread model: everything FreeType and HarfBuzz touch lives in a per-thread
// cache (FT_Library, faces, sizes, hb fonts, outlines, rasters), released
// when the thread ends or by ftCacheShutdown. Only the table of registered
// fonts and the fontconfig look-ups are process-wide, each behind a mutex
// held for the look-up alone; the font bytes are shared, read-only.
#ifndef ZEL_TEXT_FT_H
#define ZEL_TEXT_FT_H

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_SIZES_H
#include FT_COLOR_H
#include <hb.h>

#include "text/messages.h"
#include "zel.h"

namespace zel::detail {

// The bytes of one font file: mapped from disk, or a registered copy.
struct FtFontBytes {
    const unsigned char *data = nullptr;
    size_t size = 0;
    void *mapping = nullptr; // munmap on release when set
    std::vector<unsigned char> owned;
    std::atomic<long> refs{1};
    FtFontBytes() = default;
    FtFontBytes(const FtFontBytes &) = delete;
    FtFontBytes &operator=(const FtFontBytes &) = delete;
    ~FtFontBytes();
};

// A counted reference to font bytes, which every thread's faces over them
// share.
class FtBytesRef {
public:
    FtBytesRef() = default;
    explicit FtBytesRef(FtFontBytes *bytes) : p_(bytes) {} // adopts a reference
    FtBytesRef(const FtBytesRef &o) : p_(o.p_) {
        if (p_)
            p_->refs.fetch_add(1, std::memory_order_relaxed);
    }
    FtBytesRef(FtBytesRef &&o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    FtBytesRef &operator=(FtBytesRef o) noexcept {
        std::swap(p_, o.p_);
        return *this;
    }
    ~FtBytesRef() {
        if (p_ && p_->refs.fetch_sub(1, std::memory_order_acq_rel) == 1)
            delete p_;
    }
    FtFontBytes *operator->() const { return p_; }
    FtFontBytes &operator*() const { return *p_; }
    explicit operator bool() const { return p_ != nullptr; }

private:
    FtFontBytes *p_ = nullptr;
};

// The options of one call with the defaults filled in.
struct FtOptions {
    double lineSpacing = 1.0;
    unsigned hdpi = 96;
    unsigned vdpi = 96;
    bool kerning = true;
    bool mono = false;
    bool hinting = true;
    std::string language; // empty: HarfBuzz's default
    int direction = zelTextAuto;
    bool systemFallback = true; // characters no font has come from fontconfig
};
FtOptions ftResolveOptions(const zelTextOptions *options);

// A glyph bitmap at one quarter-pixel position, or only its box when it is
// too large to keep (then rendered afresh, clipped, for each drawing).
struct FtRaster {
    int left = 0;   // columns left .. left + width - 1 from the pen's pixel
    int top = 0;    // rows top .. top + rows - 1 above it (y upward)
    int width = 0;
    int rows = 0;
    int pitch = 0;
    bool rendered = false; // buffer holds the bitmap
    bool windowed = false; // too large: never rendered whole
    std::vector<unsigned char> buffer;
    // A colour glyph: width x rows premultiplied pixels, alpha in the top
    // byte, then red, green, blue (buffer unused).
    bool color = false;
    std::vector<std::uint32_t> colors;
};

struct FtOutline {
    bool ok = false;      // loaded (an empty glyph is ok with no points)
    FT_Outline outline{}; // owned copy, scaled and rotated
};

struct FtFont;

// One font at one size, resolution, angle and rendering mode.
struct FtSizedFont {
    FtFont *font = nullptr;
    long charSize = 0; // 26.6 points
    unsigned hdpi = 0, vdpi = 0;
    double angle = 0.0, sinA = 0.0, cosA = 1.0;
    bool mono = false, hinting = true;
    FT_Size size = nullptr;
    hb_font_t *hb = nullptr;
    int xScale = 0, yScale = 0; // HarfBuzz scale: 26.6 pixels per em
    double bitmapScale = 0;     // a face of colour bitmaps: strike to size
    long lineHeight = 0;        // 26.6
    std::unordered_map<unsigned, FtOutline> outlines;
    std::unordered_map<std::uint64_t, FtRaster> rasters;
    size_t rasterBytes = 0; // bitmap bytes the rasters hold
    // The rasters found last, by a hash of their keys: most glyphs of a
    // text are found here without a look in the map. Emptied with it.
    struct RecentRaster {
        std::uint64_t key = ~std::uint64_t{0};
        FtRaster *raster = nullptr;
    };
    static constexpr int kRecentBits = 7;
    std::array<RecentRaster, size_t{1} << kRecentBits> recent{};
    FtSizedFont() = default;
    FtSizedFont(const FtSizedFont &) = delete;
    FtSizedFont &operator=(const FtSizedFont &) = delete;
    ~FtSizedFont();
};

// One font file open in this thread.
struct FtFont {
    std::string key;
    FtBytesRef bytes;
    FT_Face face = nullptr;
    hb_face_t *hbFace = nullptr;
    hb_font_t *coverage = nullptr; // for "has a glyph" questions
    // Outlines in colour layers (a COLR table): the first palette, or null
    // when the font has none (its layers then take the text colour).
    bool colorLayers = false;
    const FT_Color *palette = nullptr;
    unsigned paletteEntries = 0;
    std::vector<std::unique_ptr<FtSizedFont>> sizes; // most recent first
    FtFont() = default;
    FtFont(const FtFont &) = delete;
    FtFont &operator=(const FtFont &) = delete;
    ~FtFont();
};

// Whether the font maps the character to a glyph of its own.
bool ftHasGlyph(const FtFont *font, std::uint32_t cp);

// The calling thread's FreeType library, or null when it cannot start.
FT_Library ftLibrary();

// Opens the entries of a ';'-separated font list in this thread. Entries
// that fail are left out; when all fail, returns the first one's message.
// The fonts stay valid until this thread's next call to ftFontList.
const char *ftFontList(const char *fontList, std::vector<FtFont *> *fonts);

// A font fontconfig finds for a character that no font of have has, opened
// in this thread (valid as ftFontList's fonts are); null when none.
FtFont *ftFallbackFont(std::uint32_t cp, const std::vector<FtFont *> &have);

// The font at this size and mode, made on first use; null with *error set.
FtSizedFont *ftSizedFont(FtFont *font, double ptsize, double angle,
                         const FtOptions &options, const char **error);

// The glyph's outline, loaded on first use (ok false when it cannot be).
const FtOutline &ftOutline(FtSizedFont *sized, unsigned glyph);

// The raster box (and, when render is set, the bitmap) of a glyph with the
// pen at quarter-pixel position (qx, qy), qy counted downward. Null when
// the glyph cannot be loaded.
FtRaster *ftRaster(FtSizedFont *sized, unsigned glyph, int qx, int qy,
                   bool render);

// The colour raster of a glyph of a face of colour bitmaps with the pen at
// quarter-pixel position (qx, qy): its strike's bitmap scaled and turned
// to the size and angle (empty when it has none, or is too large to keep).
// False when the glyph cannot be loaded.
bool ftColorRaster(FtSizedFont *sized, unsigned glyph, int qx, int qy, FtRaster *raster);

// Renders the bitmap of a raster ftRaster gave for the glyph at (qx, qy),
// unless it holds it already or is too large to keep.
void ftRenderRaster(FtSizedFont *sized, unsigned glyph, int qx, int qy, FtRaster *raster);

// Renders into the caller's zeroed window (width x rows bytes, or bits when
// mono) the part of a glyph's bitmap that starts column dx and row dy into
// the full raster, for rasters too large to keep.
void ftRenderWindow(FtSizedFont *sized, unsigned glyph, int qx, int qy,
                    const FtRaster &raster, int dx, int dy, int width,
                    int rows, int pitch, unsigned char *buffer);

// Drops rasters when this thread holds more than its budget of bytes.
void ftTrimRasters();

// Drops every raster of the font at this size.
void ftDropRasters(FtSizedFont *sized);

// ---- Fontconfig ---------------------------------------------------------

// A font file and the index of the face in it.
struct FcAnswer {
    std::string path; // empty: none
    int index = 0;
};

// The font fontconfig gives for a list entry ("family[:style...]"), with
// its substitutions; null, or the message.
const char *fcFindFamily(const std::string &entry, FcAnswer *answer);

// Fonts that have the character, best first (none is no failure); null,
// or the message.
const char *fcFindChar(std::uint32_t cp, std::vector<FcAnswer> *answers);

// Forgets the answers (the configuration and its fonts stay).
void fcForgetAnswers();

// ---- Layout -------------------------------------------------------------

// One glyph set: its font (index into FtLayout::fonts), glyph id, pen
// position in the unrotated text frame (26.6, y upward, line n's baseline
// at y = -n * line advance), and the index of its first character in the
// decoded text.
struct FtGlyph {
    int font = 0;
    unsigned id = 0;
    long long x = 0;
    long long y = 0;
    unsigned cluster = 0;
};

struct FtLayout {
    std::vector<FtSizedFont *> fonts;
    std::vector<FtGlyph> glyphs;
    std::vector<std::uint32_t> text; // decoded characters, line feeds kept
};

// Decodes UTF-8 with numeric and named character references; malformed
// sequences become U+FFFD, and nothing past the terminating NUL is read.
// CR LF and a lone CR become a line feed.
std::vector<std::uint32_t> ftDecode(const char *text);

// The code point of an HTML 4 named reference (name without '&' and ';'),
// or 0.
std::uint32_t ftNamedEntity(const char *name, size_t length);

// Opens the fonts, checks angle and size and lays the text out: fonts per
// character, bidi levels and visual order per line, each run shaped.
// Null, or the call's message.
const char *ftLayout(const char *fontList, double ptsize, double angle,
                     const FtOptions &options, const char *text,
                     FtLayout *layout);

// Holds the calling thread's cache for one call (ftCacheShutdown waits for
// it); empty when the thread's FreeType library cannot start.
std::unique_lock<std::mutex> ftLockThreadCache();

// Releases every thread's faces, sizes and glyph caches, waiting for calls
// in progress, and the fontconfig answers; later calls start afresh.
void ftCacheShutdown();

// Changes whenever the calling thread's cache releases a font or a size.
unsigned long ftCacheEpoch();

// Fonts held open by all threads' caches (for tests).
long ftCachedFonts();

} // namespace zel::detail

#endif // ZEL_TEXT_FT_H
