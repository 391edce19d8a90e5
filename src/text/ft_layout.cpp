// Shaped text: decoding, choosing a font per character, bidi levels and
// visual order per line (FriBiDi), and shaping each run (HarfBuzz).
#include "text/ft.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <fribidi.h>

#include "text/messages.h"

namespace zel::detail {

namespace {

constexpr std::uint32_t kReplacement = 0xFFFD;
constexpr std::uint32_t kMaxCode = 0x10FFFF;
constexpr size_t kMaxEntityName = 8; // "thetasym"


bool inRange(unsigned char b, unsigned char lo, unsigned char hi) {
    return b >= lo && b <= hi;
}

// One UTF-8 sequence at s[*i]. A malformed one stands for U+FFFD and takes
// its longest valid beginning (at least one byte); the terminating NUL is
// never a continuation byte, so decoding stops before it.
std::uint32_t utf8(const unsigned char *s, size_t *i) {
    const unsigned char b = s[*i];
    if (b < 0x80) {
        ++*i;
        return b;
    }
    int need = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    std::uint32_t cp = 0;
    if (inRange(b, 0xC2, 0xDF)) {
        need = 1;
        cp = b & 0x1F;
    } else if (inRange(b, 0xE0, 0xEF)) {
        need = 2;
        cp = b & 0x0F;
        if (b == 0xE0)
            lo = 0xA0;
        else if (b == 0xED)
            hi = 0x9F; // no surrogates
    } else if (inRange(b, 0xF0, 0xF4)) {
        need = 3;
        cp = b & 0x07;
        if (b == 0xF0)
            lo = 0x90;
        else if (b == 0xF4)
            hi = 0x8F;
    } else {
        ++*i;
        return kReplacement;
    }
    ++*i;
    for (int k = 0; k < need; ++k) {
        const unsigned char c = s[*i];
        if (!inRange(c, lo, hi))
            return kReplacement;
        cp = (cp << 6) | (c & 0x3F);
        lo = 0x80;
        hi = 0xBF;
        ++*i;
    }
    return cp;
}

bool isDigit(unsigned char c, int base) {
    if (c >= '0' && c <= '9')
        return true;
    return base == 16 && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'));
}

int digitValue(unsigned char c) {
    if (c <= '9')
        return c - '0';
    return (c | 0x20) - 'a' + 10;
}

// A character reference at s[i] ('&'): "&#N;", "&#xH;" or "&name;". The
// length it takes, 0 when it is none (the '&' is then a character).
size_t reference(const unsigned char *s, size_t i, std::uint32_t *cp) {
    size_t j = i + 1;
    if (s[j] == '#') {
        ++j;
        int base = 10;
        if (s[j] == 'x' || s[j] == 'X') {
            base = 16;
            ++j;
        }
        const size_t first = j;
        std::uint32_t v = 0;
        while (isDigit(s[j], base)) {
            v = v * base + digitValue(s[j]);
            if (v > kMaxCode)
                return 0;
            ++j;
        }
        if (j == first || s[j] != ';' || v == 0)
            return 0;
        *cp = (v >= 0xD800 && v <= 0xDFFF) ? kReplacement : v;
        return j + 1 - i;
    }
    while (j - i - 1 <= kMaxEntityName &&
           ((s[j] >= 'a' && s[j] <= 'z') || (s[j] >= 'A' && s[j] <= 'Z') ||
            (s[j] >= '0' && s[j] <= '9')))
        ++j;
    if (s[j] != ';' || j == i + 1)
        return 0;
    const std::uint32_t v =
        ftNamedEntity(reinterpret_cast<const char *>(s + i + 1), j - i - 1);
    if (!v)
        return 0;
    *cp = v;
    return j + 1 - i;
}

// ---- Itemising ------------------------------------------------------------

bool isMark(hb_unicode_funcs_t *uf, std::uint32_t cp) {
    switch (hb_unicode_general_category(uf, cp)) {
    case HB_UNICODE_GENERAL_CATEGORY_NON_SPACING_MARK:
    case HB_UNICODE_GENERAL_CATEGORY_SPACING_MARK:
    case HB_UNICODE_GENERAL_CATEGORY_ENCLOSING_MARK:
        return true;
    default:
        return false;
    }
}

// Joiners and variation selectors belong to the character before them and
// need no glyph of their own.
bool isIgnorable(std::uint32_t cp) {
    return cp == 0x200C || cp == 0x200D || (cp >= 0xFE00 && cp <= 0xFE0F) ||
           (cp >= 0xE0100 && cp <= 0xE01EF);
}

bool isControl(std::uint32_t cp) { return cp < 0x20 || (cp >= 0x7F && cp < 0xA0); }

bool isCommon(hb_script_t s) {
    return s == HB_SCRIPT_COMMON || s == HB_SCRIPT_INHERITED ||
           s == HB_SCRIPT_UNKNOWN;
}

// A font of fontconfig's for a character no font has, appended to the
// call's fonts at the call's size; its index, or -1.
int addFallback(std::vector<FtFont *> *fonts, FtLayout *layout, const FtOptions &options,
                std::uint32_t cp) {
    FtFont *font = ftFallbackFont(cp, *fonts);
    if (!font)
        return -1;
    const FtSizedFont *first = layout->fonts[0];
    const char *error = nullptr;
    FtSizedFont *sized = ftSizedFont(font, static_cast<double>(first->charSize) / 64.0,
                                     first->angle, options, &error);
    if (!sized)
        return -1;
    fonts->push_back(font);
    layout->fonts.push_back(sized);
    return static_cast<int>(fonts->size()) - 1;
}

// The font of each character: a character with its marks goes to the first
// font that has all of them, else to the first that has the base character,
// else (unless the options say not to) to a font fontconfig finds for it,
// else to the first font (its missing glyph). Spaces and punctuation stay
// in the font before them when it has them, so that they do not cut runs.
std::vector<int> chooseFonts(std::vector<FtFont *> *fontsPtr, FtLayout *layout,
                             const FtOptions &options, const std::uint32_t *line,
                             size_t n) {
    std::vector<FtFont *> &fonts = *fontsPtr;
    hb_unicode_funcs_t *uf = hb_unicode_funcs_get_default();
    std::vector<int> chosen(n, 0);
    int previous = -1;
    size_t i = 0;
    while (i < n) {
        size_t end = i + 1;
        while (end < n && (isMark(uf, line[end]) || isIgnorable(line[end])))
            ++end;
        auto covers = [&](int f) {
            for (size_t k = i; k < end; ++k)
                if (!isIgnorable(line[k]) && !ftHasGlyph(fonts[f], line[k]))
                    return false;
            return true;
        };
        int pick = -1;
        if (previous >= 0 && isCommon(hb_unicode_script(uf, line[i])) &&
            covers(previous))
            pick = previous;
        for (int f = 0; pick < 0 && f < static_cast<int>(fonts.size()); ++f)
            if (covers(f))
                pick = f;
        for (int f = 0; pick < 0 && f < static_cast<int>(fonts.size()); ++f)
            if (ftHasGlyph(fonts[f], line[i]))
                pick = f;
        if (pick < 0 && options.systemFallback && !isIgnorable(line[i]) &&
            !isControl(line[i]))
            pick = addFallback(fontsPtr, layout, options, line[i]);
        if (pick < 0)
            pick = 0;
        std::fill(chosen.data() + i, chosen.data() + end, pick);
        previous = pick;
        i = end;
    }
    return chosen;
}

// Each character's script, with common and inherited characters taking the
// script of the text before them (or, at the start, after them).
std::vector<hb_script_t> resolveScripts(const std::uint32_t *line, size_t n) {
    hb_unicode_funcs_t *uf = hb_unicode_funcs_get_default();
    std::vector<hb_script_t> scripts(n);
    hb_script_t last = HB_SCRIPT_INVALID;
    for (size_t i = 0; i < n; ++i) {
        hb_script_t s = hb_unicode_script(uf, line[i]);
        if (isCommon(s))
            s = last;
        else
            last = s;
        scripts[i] = s;
    }
    hb_script_t next = HB_SCRIPT_COMMON;
    for (size_t i = n; i-- > 0;) {
        if (scripts[i] == HB_SCRIPT_INVALID)
            scripts[i] = next;
        else if (!isCommon(scripts[i]))
            next = scripts[i];
    }
    return scripts;
}

struct Run {
    size_t start;
    size_t length;
    int level;
    hb_script_t script;
    int font;
};

// Reverses, for every level from the highest down to the lowest odd one,
// each sequence of runs at that level or above (rule L2 over whole runs).
void reorderRuns(std::vector<Run> *runs) {
    int maxLevel = 0, minOdd = 255;
    for (const Run &r : *runs) {
        maxLevel = std::max(maxLevel, r.level);
        if (r.level & 1)
            minOdd = std::min(minOdd, r.level);
    }
    for (int level = maxLevel; level >= minOdd && level > 0; --level) {
        size_t i = 0;
        while (i < runs->size()) {
            if ((*runs)[i].level < level) {
                ++i;
                continue;
            }
            size_t j = i;
            while (j < runs->size() && (*runs)[j].level >= level)
                ++j;
            std::reverse(runs->data() + i, runs->data() + j);
            i = j;
        }
    }
}

// Lays one line out from pen x 0 at baseline y, appending its glyphs.
bool layOutLine(std::vector<FtFont *> *fonts, FtLayout *layout,
                const FtOptions &options, size_t offset, size_t n, long long y,
                hb_buffer_t *buffer) {
    const std::uint32_t *line = layout->text.data() + offset;
    // HarfBuzz and FriBiDi count in int.
    constexpr size_t kMaxLine = 1u << 30;
    if (n > kMaxLine)
        return false;
    std::vector<FriBidiCharType> types(n);
    std::vector<FriBidiBracketType> brackets(n);
    std::vector<FriBidiLevel> levels(n);
    fribidi_get_bidi_types(line, static_cast<FriBidiStrIndex>(n), types.data());
    fribidi_get_bracket_types(line, static_cast<FriBidiStrIndex>(n), types.data(),
                              brackets.data());
    FriBidiParType base = FRIBIDI_PAR_ON;
    if (options.direction == zelTextLeftToRight)
        base = FRIBIDI_PAR_LTR;
    else if (options.direction == zelTextRightToLeft)
        base = FRIBIDI_PAR_RTL;
    if (!fribidi_get_par_embedding_levels_ex(types.data(), brackets.data(),
                                             static_cast<FriBidiStrIndex>(n),
                                             &base, levels.data()))
        return false;

    const std::vector<hb_script_t> scripts = resolveScripts(line, n);
    const std::vector<int> chosen = chooseFonts(fonts, layout, options, line, n);
    std::vector<Run> runs;
    for (size_t i = 0; i < n; ++i) {
        if (runs.empty() || runs.back().level != levels[i] ||
            runs.back().script != scripts[i] || runs.back().font != chosen[i])
            runs.push_back(Run{i, 0, levels[i], scripts[i], chosen[i]});
        ++runs.back().length;
    }
    reorderRuns(&runs);

    hb_feature_t noKerning{HB_TAG('k', 'e', 'r', 'n'), 0, HB_FEATURE_GLOBAL_START,
                           HB_FEATURE_GLOBAL_END};
    // HarfBuzz's default comes from the locale, read on its first use: once,
    // here, rather than by several threads at a time.
    static const hb_language_t defaultLanguage = hb_language_get_default();
    const hb_language_t language =
        options.language.empty() ? defaultLanguage
                                 : hb_language_from_string(options.language.c_str(), -1);
    long long penX = 0;
    for (const Run &run : runs) {
        hb_buffer_clear_contents(buffer);
        hb_buffer_add_codepoints(buffer, line, static_cast<int>(n),
                                 static_cast<unsigned>(run.start),
                                 static_cast<int>(run.length));
        hb_buffer_set_direction(buffer, (run.level & 1) ? HB_DIRECTION_RTL
                                                        : HB_DIRECTION_LTR);
        hb_buffer_set_script(buffer, run.script);
        hb_buffer_set_language(buffer, language);
        if (!hb_buffer_allocation_successful(buffer))
            return false;
        hb_shape(layout->fonts[run.font]->hb, buffer,
                 options.kerning ? nullptr : &noKerning, options.kerning ? 0 : 1);
        unsigned count = 0;
        const hb_glyph_info_t *info = hb_buffer_get_glyph_infos(buffer, &count);
        const hb_glyph_position_t *pos = hb_buffer_get_glyph_positions(buffer, nullptr);
        long long penY = y;
        for (unsigned g = 0; g < count; ++g) {
            FtGlyph glyph;
            glyph.font = run.font;
            glyph.id = info[g].codepoint;
            glyph.x = penX + pos[g].x_offset;
            glyph.y = penY + pos[g].y_offset;
            glyph.cluster = static_cast<unsigned>(offset + info[g].cluster);
            layout->glyphs.push_back(glyph);
            penX += pos[g].x_advance;
            penY += pos[g].y_advance;
        }
    }
    return true;
}

// The last few layouts of this thread, in an LRU cache: a text measured
// and then drawn, or a label drawn again, is shaped once. An entry holds
// while the fonts it names are the ones the call opened and none has been
// released since.
struct CachedLayout {
    // The list's fonts, then those fontconfig gave for characters they lack.
    std::vector<FtSizedFont *> fonts;
    size_t listFonts = 0;
    bool systemFallback = true;
    std::string text;
    double lineSpacing = 0;
    bool kerning = true;
    std::string language;
    int direction = 0;
    unsigned long epoch = 0;
    std::uint64_t textHash = 0;
    std::vector<FtGlyph> glyphs;
    std::vector<std::uint32_t> decoded;
};

// Enough for the labels of a chart, each measured and then drawn.
constexpr int kCachedLayouts = 32;
constexpr size_t kCachedTextLimit = 4096; // bytes; longer texts are not kept

// A lookup: the call's text, options and fonts, and the layout to fill. A
// miss shapes straight into the layout and keeps a copy.
struct LayoutKey {
    const std::vector<FtFont *> *fonts;
    const FtOptions *options;
    const char *text;
    size_t textLength;
    std::uint64_t textHash; // passes over most entries at a glance
    unsigned long epoch;
    FtLayout *layout;
    bool shaped = false;         // the fetch laid the text out into layout
    const char *error = nullptr; // the fetch's shaping failed with this
};

const char *shapeLines(std::vector<FtFont *> *fonts, const FtOptions &options,
                       FtLayout *layout);

// FNV-1a over the text's bytes.
std::uint64_t textHash(const char *text, size_t length) {
    std::uint64_t h = 14695981039346656037ull;
    for (size_t i = 0; i < length; ++i)
        h = (h ^ static_cast<unsigned char>(text[i])) * 1099511628211ull;
    return h;
}

int layoutTest(void *entryPtr, void *keyPtr) {
    const auto &e = *static_cast<const CachedLayout *>(entryPtr);
    const auto &key = *static_cast<const LayoutKey *>(keyPtr);
    const FtOptions &o = *key.options;
    const std::vector<FtSizedFont *> &list = key.layout->fonts;
    return e.textHash == key.textHash && e.text.size() == key.textLength &&
           e.epoch == key.epoch && e.listFonts == list.size() &&
           std::equal(list.begin(), list.end(), e.fonts.begin()) &&
           e.systemFallback == o.systemFallback &&
           e.lineSpacing == o.lineSpacing && e.kerning == o.kerning &&
           e.direction == o.direction && e.language == o.language &&
           std::memcmp(e.text.data(), key.text, key.textLength) == 0;
}

// The thread's cache, made on first use (none while memory is short: the
// text is then shaped every time). The entry last released is kept aside
// and filled again by the next fetch, so that a cache that turns over
// reuses the storage of the layout it lets go.
class LayoutCache {
public:
    LayoutCache() = default;
    LayoutCache(const LayoutCache &) = delete;
    LayoutCache &operator=(const LayoutCache &) = delete;
    ~LayoutCache() {
        closing_ = true;
        zelCacheDelete(cache_);
    }

    zelCache *get();
    CachedLayout *take() { return spare_ ? spare_.release() : new CachedLayout; }
    void give(CachedLayout *entry) {
        if (closing_ || spare_)
            delete entry;
        else
            spare_.reset(entry);
    }

private:
    zelCache *cache_ = nullptr;
    std::unique_ptr<CachedLayout> spare_;
    bool closing_ = false;
};

thread_local LayoutCache recent;

// Shapes the text into the key's layout, then keeps a copy of it. No
// exception leaves the cache's callback: one while shaping fails the call
// as a failure to allocate would; one while copying only leaves the layout
// unkept.
void *layoutFetch(const char **error, void *keyPtr) {
    auto &key = *static_cast<LayoutKey *>(keyPtr);
    *error = nullptr;
    FtLayout *layout = key.layout;
    try {
        layout->text = ftDecode(key.text);
        std::vector<FtFont *> fonts = *key.fonts;
        key.error = shapeLines(&fonts, *key.options, layout);
    } catch (...) {
        key.error = kNoGlyphContainer;
    }
    if (key.error)
        return nullptr;
    key.shaped = true;
    CachedLayout *entry = nullptr;
    try {
        entry = recent.take();
        const FtOptions &o = *key.options;
        entry->fonts = layout->fonts;
        entry->listFonts = key.fonts->size();
        entry->systemFallback = o.systemFallback;
        entry->text = key.text;
        entry->lineSpacing = o.lineSpacing;
        entry->kerning = o.kerning;
        entry->language = o.language;
        entry->direction = o.direction;
        entry->epoch = key.epoch;
        entry->textHash = key.textHash;
        entry->glyphs = layout->glyphs;
        entry->decoded = layout->text;
        return entry;
    } catch (...) {
        delete entry;
        return nullptr;
    }
}

void layoutRelease(void *entry) { recent.give(static_cast<CachedLayout *>(entry)); }

zelCache *LayoutCache::get() {
    if (!cache_)
        cache_ = zelCacheCreate(kCachedLayouts, layoutTest, layoutFetch, layoutRelease);
    return cache_;
}

struct BufferHolder {
    hb_buffer_t *buffer = hb_buffer_create();
    ~BufferHolder() { hb_buffer_destroy(buffer); }
};

} // namespace

std::vector<std::uint32_t> ftDecode(const char *text) {
    std::vector<std::uint32_t> out;
    if (!text)
        return out;
    const auto *s = reinterpret_cast<const unsigned char *>(text);
    size_t i = 0;
    while (s[i]) {
        if (s[i] == '\r') {
            out.push_back('\n');
            i += s[i + 1] == '\n' ? 2 : 1;
            continue;
        }
        if (s[i] == '&') {
            std::uint32_t cp = 0;
            if (size_t len = reference(s, i, &cp)) {
                out.push_back(cp);
                i += len;
                continue;
            }
        }
        out.push_back(utf8(s, &i));
    }
    return out;
}

const char *ftLayout(const char *fontList, double ptsize, double angle,
                     const FtOptions &options, const char *text,
                     FtLayout *layout) {
    layout->fonts.clear();
    layout->glyphs.clear();
    if (!finiteSizeAndAngle(ptsize, angle))
        return kNotFinite;
    // The thread's list of fonts, kept for its storage.
    thread_local std::vector<FtFont *> fonts;
    if (const char *error = ftFontList(fontList, &fonts))
        return error;
    for (FtFont *font : fonts) {
        const char *error = nullptr;
        FtSizedFont *sized = ftSizedFont(font, ptsize, angle, options, &error);
        if (!sized)
            return error;
        layout->fonts.push_back(sized);
    }
    if (!text)
        text = "";
    const size_t length = std::strlen(text);
    zelCache *cache = length <= kCachedTextLimit ? recent.get() : nullptr;
    if (!cache) {
        layout->text = ftDecode(text);
        return shapeLines(&fonts, options, layout);
    }
    LayoutKey key{&fonts, &options, text, length, textHash(text, length), ftCacheEpoch(), layout};
    const auto *kept = static_cast<const CachedLayout *>(zelCacheGet(cache, &key));
    if (key.error || key.shaped)
        return key.error; // failed, or laid out afresh (and kept if there was room)
    layout->fonts = kept->fonts;
    layout->glyphs = kept->glyphs;
    layout->text = kept->decoded;
    return nullptr;
}

namespace {

const char *shapeLines(std::vector<FtFont *> *fonts, const FtOptions &options,
                       FtLayout *layout) {
    thread_local BufferHolder holder;
    if (!holder.buffer || !hb_buffer_allocation_successful(holder.buffer))
        return kNoGlyphContainer;
    // Each line is shaped on baseline 0, then moved down to its own.
    std::vector<std::pair<size_t, long long>> lineStarts; // first glyph, line
    size_t start = 0;
    long long lineNumber = 0;
    const size_t total = layout->text.size();
    while (start <= total) {
        size_t end = start;
        while (end < total && layout->text[end] != '\n')
            ++end;
        lineStarts.emplace_back(layout->glyphs.size(), lineNumber);
        if (end > start &&
            !layOutLine(fonts, layout, options, start, end - start, 0, holder.buffer))
            return kNoGlyphContainer;
        start = end + 1;
        ++lineNumber;
    }
    if (lineNumber <= 1)
        return nullptr;
    // Lines are one line height apart, on whole pixels: the tallest line
    // height of the fonts the text uses, so that fallback fonts with taller
    // glyphs do not run into the next line.
    long lineHeight = layout->fonts[0]->lineHeight;
    for (const FtGlyph &g : layout->glyphs)
        lineHeight = std::max(lineHeight, layout->fonts[g.font]->lineHeight);
    const double advance = static_cast<double>(lineHeight) * options.lineSpacing;
    for (size_t k = 0; k < lineStarts.size(); ++k) {
        const double drop =
            std::floor(advance * static_cast<double>(lineStarts[k].second) / 64.0 + 0.5);
        const long long y = -static_cast<long long>(std::min(drop, 4.0e15)) * 64;
        const size_t last = k + 1 < lineStarts.size() ? lineStarts[k + 1].first
                                                      : layout->glyphs.size();
        for (size_t g = lineStarts[k].first; g < last; ++g)
            layout->glyphs[g].y += y;
    }
    return nullptr;
}

} // namespace

} // namespace zel::detail
