// Shaped text: font lists, registered fonts, fontconfig look-ups, and the
// per-thread cache of faces and sizes.
#include "text/ft.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <new>
#include <string_view>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zel::detail {

namespace {


// What one thread keeps between calls. Fonts and their sizes are trimmed
// to these counts when a call starts, never during one, so that every font
// a call has opened stays valid until it returns.
constexpr size_t kFontLimit = 16;
// This limit holds for each font separately, so after trimming a thread keeps at most 16 x 8 = 128
// sized fonts. A single call may go past either limit until the next one starts.
constexpr size_t kSizeLimit = 8;
constexpr long kMaxPpem = 65535;
constexpr long kPointsPerInch = 72;

// One thread's cache. inUse is held by that thread for the whole of each
// call (never contended then) and by ftCacheShutdown while it empties the
// cache from another thread; the FreeType library itself stays.
struct ThreadCache {
    FT_Library library = nullptr;
    std::vector<std::unique_ptr<FtFont>> fonts; // most recent first
    std::mutex inUse;
    // Counts the times fonts or sizes were released, so that what holds
    // their addresses can tell whether they may have gone.
    unsigned long epoch = 0;
    // The font each list entry opened, so that a call names its fonts
    // without taking the process-wide locks; good while no font has been
    // released or registered since.
    struct EntryHash {
        using is_transparent = void;
        size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };
    std::unordered_map<std::string, FtFont *, EntryHash, std::equal_to<>> entries;
    unsigned long entriesEpoch = 0;
    unsigned long long entriesVersion = 0;
    // The last list whose every entry opened, and its fonts: good as long
    // as the entries are. A call naming it again takes them as they are.
    std::string lastList;
    std::vector<FtFont *> lastFonts;
    void forgetEntries() {
        entries.clear();
        lastList.clear();
        lastFonts.clear();
    }
    ThreadCache *prev = nullptr;
    ThreadCache *next = nullptr;
    ThreadCache() = default;
    ThreadCache(const ThreadCache &) = delete;
    ThreadCache &operator=(const ThreadCache &) = delete;
    ~ThreadCache() {
        fonts.clear(); // before the library they were made with
        if (library)
            FT_Done_FreeType(library);
    }
};

// Every thread's cache, so that ftCacheShutdown can reach them.
std::mutex cachesLock;
ThreadCache *caches = nullptr;

// Unlinks the cache under cachesLock and destroys it after letting go. Once unlinked, no other
// thread can reach it, and ftCacheShutdown, which keeps cachesLock for its whole walk, cannot be
// looking at it during the unlinking.
void retire(ThreadCache *tc) {
    {
        std::lock_guard<std::mutex> registered(cachesLock);
        if (tc->prev)
            tc->prev->next = tc->next;
        else
            caches = tc->next;
        if (tc->next)
            tc->next->prev = tc->prev;
    }
    delete tc;
}

// A thread's cache goes when the thread ends.
struct ThreadSlot {
    ThreadCache *cache = nullptr;
    ThreadSlot() = default;
    ThreadSlot(const ThreadSlot &) = delete;
    ThreadSlot &operator=(const ThreadSlot &) = delete;
    ~ThreadSlot() {
        if (cache)
            retire(cache);
    }
};

thread_local ThreadSlot slot;

// The calling thread's cache, made on first use. It joins the process-wide list only after
// FreeType has started, so every listed cache has a library. After a failure the slot stays empty
// and the next call tries again.
ThreadCache *cache() {
    if (slot.cache)
        return slot.cache;
    auto fresh = std::make_unique<ThreadCache>();
    if (FT_Init_FreeType(&fresh->library) != 0) {
        fresh->library = nullptr;
        return nullptr;
    }
    // Taken only while a thread creates its cache, so before that thread can hold its own inUse.
    // That keeps the order cachesLock, then inUse, which ftCacheShutdown and ftCachedFonts follow
    // as well.
    std::lock_guard<std::mutex> registered(cachesLock);
    fresh->next = caches;
    if (caches)
        caches->prev = fresh.get();
    caches = fresh.get();
    slot.cache = fresh.release();
    return slot.cache;
}

// ---- Registered fonts ---------------------------------------------------

struct Registered {
    FtBytesRef bytes;
    // Unique to each registration. It goes into the font's cache key, so registering other bytes
    // under the same name cannot turn up a face opened over the earlier ones.
    unsigned long long generation;
};

std::mutex registryMutex;
std::atomic<unsigned long long> nextGeneration{1};
// Changes with every registration and unregistration.
std::atomic<unsigned long long> registryVersion{0};

// A function-local static is built on first use, so registration also works from the initialisers
// of other static objects. Callers must hold registryMutex.
std::unordered_map<std::string, Registered> &registry() {
    static std::unordered_map<std::string, Registered> table;
    return table;
}

// Copies the record out under the lock. The copy counts its own reference, so the bytes outlive an
// unregistration that happens while the caller is still opening them.
bool findRegistered(const std::string &name, Registered *out) {
    std::lock_guard<std::mutex> lock(registryMutex);
    auto it = registry().find(name);
    if (it == registry().end())
        return false;
    *out = it->second;
    return true;
}

// ---- Opening fonts ------------------------------------------------------

// Maps a font file; null with *error set.
FtBytesRef mapFile(const std::string &path, const char **error) {
    *error = kCannotOpen;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    struct stat st {};
    // Opening a directory for reading succeeds, so the type is checked here. Until this point a
    // failure reports that the font could not be opened, afterwards that it could not be read.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return {};
    }
    *error = kCannotRead;
    // mmap refuses a length of zero, and an empty file holds no font anyway.
    if (st.st_size <= 0) {
        ::close(fd);
        return {};
    }
    void *map = ::mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ,
                       MAP_PRIVATE, fd, 0);
    ::close(fd);
    if (map == MAP_FAILED)
        return {};
    // A new FtFontBytes starts with one reference, which this handle adopts. Setting mapping makes
    // the destructor unmap the file; the mapping does not need the descriptor, already closed
    // above.
    auto bytes = FtBytesRef(new FtFontBytes);
    bytes->mapping = map;
    bytes->data = static_cast<const unsigned char *>(map);
    bytes->size = static_cast<size_t>(st.st_size);
    *error = nullptr;
    return bytes;
}

// A face over the bytes that the renderer can use: scalable, with glyphs
// and a character map. Null with *error set.
FT_Face openFace(FT_Library library, const FtFontBytes &bytes, int index,
                 const char **error) {
    FT_Face face = nullptr;
    if (bytes.size > static_cast<size_t>(LONG_MAX) ||
        FT_New_Memory_Face(library, bytes.data, static_cast<FT_Long>(bytes.size),
                           index, &face) != 0) {
        *error = kCannotRead;
        return nullptr;
    }
    // Outlines, or colour bitmaps in strikes (scaled to the size asked).
    const bool usable = FT_IS_SCALABLE(face) ? face->units_per_EM != 0
                                             : FT_HAS_COLOR(face) && FT_HAS_FIXED_SIZES(face);
    if (!usable || face->num_glyphs <= 0) {
        FT_Done_Face(face);
        *error = kCannotRead;
        return nullptr;
    }
    if (face->num_charmaps <= 0) {
        FT_Done_Face(face);
        *error = kNoCharMap;
        return nullptr;
    }
    return face;
}

std::unique_ptr<FtFont> makeFont(ThreadCache *tc, const std::string &key,
                                 FtBytesRef bytes, int index,
                                 const char **error) {
    FT_Face face = openFace(tc->library, *bytes, index, error);
    if (!face)
        return nullptr;
    auto font = std::make_unique<FtFont>();
    font->key = key;
    font->face = face;
    if (FT_HAS_COLOR(face) && FT_IS_SCALABLE(face)) {
        font->colorLayers = true;
        FT_Palette_Data data;
        FT_Color *palette = nullptr;
        if (FT_Palette_Data_Get(face, &data) == 0 && data.num_palettes > 0 &&
            FT_Palette_Select(face, 0, &palette) == 0 && palette) {
            font->palette = palette;
            font->paletteEntries = data.num_palette_entries;
        }
    }
    hb_blob_t *blob = hb_blob_create(reinterpret_cast<const char *>(bytes->data),
                                     static_cast<unsigned>(std::min<size_t>(
                                         bytes->size, UINT_MAX)),
                                     HB_MEMORY_MODE_READONLY, nullptr, nullptr);
    font->hbFace = hb_face_create(blob, static_cast<unsigned>(index));
    hb_blob_destroy(blob);
    font->coverage = hb_font_create(font->hbFace);
    font->bytes = std::move(bytes);
    return font;
}

std::string number(long long v) {
    // The longest value, the lowest 64-bit number, takes 20 characters and the terminating NUL.
    char text[24];
    std::snprintf(text, sizeof text, "%lld", v);
    return text;
}

std::string_view trimmed(std::string_view s) {
    size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b])))
        ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1])))
        --e;
    return s.substr(b, e - b);
}

// The font of a file (or of a registered name) from this thread's cache, or
// opened now.
FtFont *openFont(ThreadCache *tc, const std::string &key, const Registered *reg,
                 const std::string &path, int index, const char **error) {
    for (auto &font : tc->fonts)
        if (font->key == key)
            return font.get();
    FtBytesRef bytes = reg ? reg->bytes : mapFile(path, error);
    if (!bytes)
        return nullptr;
    std::unique_ptr<FtFont> font = makeFont(tc, key, std::move(bytes), index, error);
    if (!font)
        return nullptr;
    tc->fonts.insert(tc->fonts.begin(), std::move(font));
    return tc->fonts.front().get();
}

std::string fileKey(const std::string &path, int index) {
    return "f:" + number(index) + ":" + path;
}

// The font for one list entry: a registered name, a file, or what
// fontconfig finds for the name.
FtFont *openEntry(ThreadCache *tc, const std::string &entry, const char **error) {
    Registered reg;
    if (findRegistered(entry, &reg))
        return openFont(tc, "r:" + number(static_cast<long long>(reg.generation)), &reg,
                        std::string(), 0, error);
    if (entry.find('/') != std::string::npos || ::access(entry.c_str(), F_OK) == 0)
        return openFont(tc, fileKey(entry, 0), nullptr, entry, 0, error);
    FcAnswer answer;
    if (const char *message = fcFindFamily(entry, &answer)) {
        *error = message;
        return nullptr;
    }
    return openFont(tc, fileKey(answer.path, answer.index), nullptr, answer.path,
                    answer.index, error);
}

// Moves the fonts of this call to the front and drops the least recent
// beyond the limits.
void trim(ThreadCache *tc) {
    if (tc->fonts.size() > kFontLimit) {
        // The vector is ordered by recent use, so cutting its tail releases the fonts unused for
        // longest. The epoch moves on so that nothing relies on their addresses.
        tc->fonts.resize(kFontLimit);
        ++tc->epoch;
    }
    for (auto &font : tc->fonts)
        if (font->sizes.size() > kSizeLimit) {
            font->sizes.resize(kSizeLimit);
            ++tc->epoch;
        }
}

// In place, keeping the order within both parts (a stable partition would
// take a buffer from the heap on every call).
void touch(ThreadCache *tc, const std::vector<FtFont *> &used) {
    auto &fonts = tc->fonts;
    size_t front = 0;
    for (size_t i = 0; i < fonts.size(); ++i) {
        if (std::find(used.begin(), used.end(), fonts[i].get()) == used.end())
            continue;
        if (i != front)
            std::rotate(fonts.begin() + static_cast<std::ptrdiff_t>(front),
                        fonts.begin() + static_cast<std::ptrdiff_t>(i),
                        fonts.begin() + static_cast<std::ptrdiff_t>(i + 1));
        ++front;
    }
}

// A face of colour bitmaps at a size: the smallest strike at least as large
// (else the largest), its bitmaps scaled by bitmapScale; HarfBuzz's scale
// is the size asked, in 26.6 pixels per em.
bool selectStrike(FtSizedFont *sized, long size26) {
    FT_Face face = sized->font->face;
    const double ppemX = static_cast<double>(size26) * sized->hdpi / kPointsPerInch;
    const double ppemY = static_cast<double>(size26) * sized->vdpi / kPointsPerInch;
    int best = -1;
    for (int i = 0; i < face->num_fixed_sizes; ++i) {
        const FT_Pos ppem = face->available_sizes[i].y_ppem;
        if (ppem <= 0)
            continue;
        if (best < 0)
            best = i;
        const FT_Pos have = face->available_sizes[best].y_ppem;
        if ((have < ppemY) ? ppem > have : (ppem >= ppemY && ppem < have))
            best = i;
    }
    if (best < 0 || FT_Select_Size(face, best) != 0)
        return false;
    const double strike = static_cast<double>(face->available_sizes[best].y_ppem);
    sized->bitmapScale = ppemY / strike;
    sized->xScale = static_cast<int>(std::lround(std::min(ppemX, 1.0e9)));
    sized->yScale = static_cast<int>(std::lround(std::min(ppemY, 1.0e9)));
    const FT_Size_Metrics &m = sized->size->metrics;
    const double height = m.height > 0 ? static_cast<double>(m.height)
                                       : static_cast<double>(m.ascender - m.descender);
    sized->lineHeight = std::max(1L, std::lround(height * sized->bitmapScale));
    sized->hb = hb_font_create(sized->font->hbFace);
    hb_font_set_scale(sized->hb, sized->xScale, sized->yScale);
    return true;
}

} // namespace

// ---- Records ---------------------------------------------------------------

FtFontBytes::~FtFontBytes() {
    // A registered copy has no mapping; its bytes go with the owned vector.
    if (mapping)
        ::munmap(mapping, size);
}

FtSizedFont::~FtSizedFont() {
    // The face's glyph slot knows the library, also while the thread's
    // cache is being taken down.
    FT_Library library = font->face->glyph->library;
    // Outlines that were never filled have null arrays and are skipped. This also runs for a size
    // abandoned half-way in ftSizedFont, where hb is still null and size may be.
    for (auto &entry : outlines)
        if (entry.second.outline.points || entry.second.outline.contours)
            FT_Outline_Done(library, &entry.second.outline);
    hb_font_destroy(hb);
    if (size)
        FT_Done_Size(size);
}

FtFont::~FtFont() {
    // Each sized font reaches the library through this face, and its FT_Size belongs to the face.
    // The bytes member is destroyed after this body, so the memory outlives everything that reads
    // it.
    sizes.clear(); // before the face they belong to
    hb_font_destroy(coverage);
    hb_face_destroy(hbFace);
    if (face)
        FT_Done_Face(face);
}

bool ftHasGlyph(const FtFont *font, std::uint32_t cp) {
    hb_codepoint_t glyph = 0;
    return hb_font_get_nominal_glyph(font->coverage, cp, &glyph) && glyph != 0;
}

FtOptions ftResolveOptions(const zelTextOptions *options) {
    FtOptions o;
    if (!options)
        return o;
    const unsigned flags = options->flags;
    if ((flags & zelTextLineSpacing) && std::isfinite(options->lineSpacing) &&
        options->lineSpacing > 0.0)
        o.lineSpacing = options->lineSpacing;
    if ((flags & zelTextResolution) && options->hdpi >= 1 &&
        options->hdpi <= 65535 && options->vdpi >= 1 && options->vdpi <= 65535) {
        o.hdpi = static_cast<unsigned>(options->hdpi);
        o.vdpi = static_cast<unsigned>(options->vdpi);
    }
    o.kerning = !(flags & zelTextNoKerning);
    o.mono = (flags & zelTextMonochrome) != 0;
    o.hinting = !(flags & zelTextNoHinting);
    o.systemFallback = !(flags & zelTextNoSystemFallback);
    if ((flags & zelTextLanguage) && options->language)
        o.language = options->language;
    if ((flags & zelTextDirection) &&
        (options->direction == zelTextLeftToRight ||
         options->direction == zelTextRightToLeft))
        o.direction = options->direction;
    return o;
}

FT_Library ftLibrary() {
    ThreadCache *tc = cache();
    return tc ? tc->library : nullptr;
}

const char *ftFontList(const char *fontList, std::vector<FtFont *> *fonts) {
    fonts->clear();
    ThreadCache *tc = cache();
    if (!tc)
        return kNoEngine;
    trim(tc);
    const unsigned long long version = registryVersion.load(std::memory_order_acquire);
    if (tc->entriesEpoch != tc->epoch || tc->entriesVersion != version) {
        tc->forgetEntries();
        tc->entriesEpoch = tc->epoch;
        tc->entriesVersion = version;
    }
    if (!fontList)
        return kCannotOpen;
    if (!tc->lastFonts.empty() && tc->lastList == fontList) {
        *fonts = tc->lastFonts;
        touch(tc, *fonts);
        return nullptr;
    }
    const char *first = nullptr;
    // Entries the thread knows are looked up without a copy of the list.
    const std::string_view list(fontList);
    size_t start = 0;
    for (;;) {
        const size_t end = std::min(list.find(';', start), list.size());
        const std::string_view entry = trimmed(list.substr(start, end - start));
        if (!entry.empty()) {
            const char *error = kCannotOpen;
            auto known = tc->entries.find(entry);
            FtFont *font = nullptr;
            if (known != tc->entries.end()) {
                font = known->second;
            } else {
                std::string name(entry);
                font = openEntry(tc, name, &error);
                if (font)
                    tc->entries.emplace(std::move(name), font);
            }
            if (font)
                fonts->push_back(font);
            else if (!first)
                first = error;
        }
        if (end >= list.size())
            break;
        start = end + 1;
    }
    if (fonts->empty())
        return first ? first : kCannotOpen;
    if (!first) {
        // Emptied first: a failure to allocate leaves no list kept.
        tc->lastFonts.clear();
        tc->lastList = fontList;
        tc->lastFonts = *fonts;
    }
    touch(tc, *fonts);
    return nullptr;
}

FtFont *ftFallbackFont(std::uint32_t cp, const std::vector<FtFont *> &have) {
    ThreadCache *tc = slot.cache;
    std::vector<FcAnswer> answers;
    if (!tc || fcFindChar(cp, &answers))
        return nullptr;
    for (const FcAnswer &answer : answers) {
        const char *error = nullptr;
        FtFont *font =
            openFont(tc, fileKey(answer.path, answer.index), nullptr, answer.path,
                     answer.index, &error);
        if (font && std::find(have.begin(), have.end(), font) == have.end() &&
            ftHasGlyph(font, cp))
            return font;
    }
    return nullptr;
}

FtSizedFont *ftSizedFont(FtFont *font, double ptsize, double angle,
                         const FtOptions &options, const char **error) {
    if (!std::isfinite(angle)) {
        *error = kNoInstance;
        return nullptr;
    }
    // The 26.6 size must be a positive int whose pixels per em fit 16 bits.
    const double charSize = ptsize * 64.0;
    if (!(charSize >= 1.0 && charSize < INT_MAX + 1.0)) {
        *error = kNoCharSize;
        return nullptr;
    }
    const auto size26 = static_cast<long>(charSize);
    const long maxRes = std::max(options.hdpi, options.vdpi);
    const long scaled = (size26 * maxRes + kPointsPerInch / 2) / kPointsPerInch;
    if (((scaled + 32) >> 6) > kMaxPpem) {
        *error = kNoCharSize;
        return nullptr;
    }
    const bool hinting = options.hinting && angle == 0.0;
    for (auto it = font->sizes.begin(); it != font->sizes.end(); ++it) {
        FtSizedFont *s = it->get();
        if (s->charSize == size26 && s->hdpi == options.hdpi &&
            s->vdpi == options.vdpi && s->angle == angle &&
            s->mono == options.mono && s->hinting == hinting) {
            std::rotate(font->sizes.begin(), it, it + 1);
            return s;
        }
    }
    auto sized = std::make_unique<FtSizedFont>();
    sized->font = font;
    sized->charSize = size26;
    sized->hdpi = options.hdpi;
    sized->vdpi = options.vdpi;
    sized->angle = angle;
    sized->sinA = std::sin(angle);
    sized->cosA = std::cos(angle);
    sized->mono = options.mono;
    sized->hinting = hinting;
    FT_Face face = font->face;
    if (FT_New_Size(face, &sized->size) != 0 || FT_Activate_Size(sized->size) != 0) {
        *error = kNoCharSize;
        return nullptr;
    }
    if (!FT_IS_SCALABLE(face)) {
        if (!selectStrike(sized.get(), size26)) {
            *error = kNoCharSize;
            return nullptr;
        }
        font->sizes.insert(font->sizes.begin(), std::move(sized));
        return font->sizes.front().get();
    }
    if (FT_Set_Char_Size(face, 0, size26, options.hdpi, options.vdpi) != 0) {
        *error = kNoCharSize;
        return nullptr;
    }
    const FT_Size_Metrics &m = sized->size->metrics;
    // The scale HarfBuzz's FreeType glue would take from this size: glyph
    // positions come out in 26.6 pixels.
    const auto upem = static_cast<std::uint64_t>(face->units_per_EM);
    sized->xScale = static_cast<int>(
        (static_cast<std::uint64_t>(m.x_scale) * upem + (1u << 15)) >> 16);
    sized->yScale = static_cast<int>(
        (static_cast<std::uint64_t>(m.y_scale) * upem + (1u << 15)) >> 16);
    sized->lineHeight = m.height > 0 ? m.height : m.ascender - m.descender;
    if (sized->lineHeight <= 0)
        sized->lineHeight = sized->yScale;
    sized->hb = hb_font_create(font->hbFace);
    hb_font_set_scale(sized->hb, sized->xScale, sized->yScale);
    font->sizes.insert(font->sizes.begin(), std::move(sized));
    return font->sizes.front().get();
}

void ftTrimRasters() {
    constexpr size_t kThreadBudget = 64u << 20;
    ThreadCache *tc = slot.cache;
    if (!tc)
        return;
    size_t total = 0;
    for (auto &font : tc->fonts)
        for (auto &sized : font->sizes)
            total += sized->rasterBytes;
    if (total <= kThreadBudget)
        return;
    for (auto &font : tc->fonts)
        for (auto &sized : font->sizes)
            ftDropRasters(sized.get());
}

std::unique_lock<std::mutex> ftLockThreadCache() {
    ThreadCache *tc = cache();
    if (!tc)
        return std::unique_lock<std::mutex>();
    // The cache is created before its mutex is taken, so a thread holding inUse never needs
    // cachesLock to reach its own cache and cannot deadlock with ftCacheShutdown.
    return std::unique_lock<std::mutex>(tc->inUse);
}

void ftCacheShutdown() {
    {
        std::lock_guard<std::mutex> registered(cachesLock);
        for (ThreadCache *tc = caches; tc; tc = tc->next) {
            // Waits for a call of that thread to finish.
            std::lock_guard<std::mutex> use(tc->inUse);
            tc->forgetEntries();
            tc->fonts.clear();
            ++tc->epoch;
        }
    }
    fcForgetAnswers();
}

unsigned long ftCacheEpoch() { return slot.cache ? slot.cache->epoch : 0; }

long ftCachedFonts() {
    std::lock_guard<std::mutex> registered(cachesLock);
    long n = 0;
    for (ThreadCache *tc = caches; tc; tc = tc->next) {
        std::lock_guard<std::mutex> use(tc->inUse);
        n += static_cast<long>(tc->fonts.size());
    }
    return n;
}

} // namespace zel::detail

// ---- Registration ------------------------------------------------------------

extern "C" int zelFontRegister(const char *name, const void *data, size_t size) {
    using namespace zel::detail;
    if (!name || !*name || !data || size == 0)
        return -1;
    try {
        auto bytes = FtBytesRef(new FtFontBytes);
        bytes->owned.assign(static_cast<const unsigned char *>(data),
                            static_cast<const unsigned char *>(data) + size);
        bytes->data = bytes->owned.data();
        bytes->size = size;
        {
            // The trial opening uses this thread's library, so it needs the same lock as any other
            // call. The scope ends before registryMutex is taken, so the two are not held together
            // here.
            std::unique_lock<std::mutex> use = ftLockThreadCache();
            FT_Library library = ftLibrary();
            if (!library || !use.owns_lock())
                return -1;
            const char *error = nullptr;
            // Opening face 0 once rejects unusable data now and not at the first drawing. The face
            // is closed before bytes is moved away.
            FT_Face face = openFace(library, *bytes, 0, &error);
            if (!face)
                return -1;
            FT_Done_Face(face);
        }
        Registered reg{std::move(bytes), nextGeneration.fetch_add(1)};
        std::lock_guard<std::mutex> lock(registryMutex);
        // A name registered before is replaced. Fonts already open over the earlier bytes hold
        // their own references and stay usable until their caches drop them.
        registry().erase(name);
        registry().emplace(name, std::move(reg));
        registryVersion.fetch_add(1, std::memory_order_release);
        return 0;
    } catch (...) {
        // No exception may cross the C interface, so running out of memory becomes -1 as well.
        return -1;
    }
}

extern "C" int zelFontUnregister(const char *name) {
    using namespace zel::detail;
    if (!name)
        return -1;
    try {
        std::lock_guard<std::mutex> lock(registryMutex);
        // An unknown name is an error and leaves the version alone, so no thread has to look its
        // entries up again for nothing.
        if (!registry().erase(name))
            return -1;
        registryVersion.fetch_add(1, std::memory_order_release);
        return 0;
    } catch (...) {
        return -1;
    }
}
