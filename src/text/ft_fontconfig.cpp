// Shaped text: the fontconfig look-ups of family names and of fonts for
// characters that no font of a list has.
//
// The library reads fontconfig's configuration and its font caches once per
// process, into a configuration and a set of fonts of its own (nothing it
// does touches the one the program may use itself), and keeps them for the
// life of the process: zelFontCacheShutdown forgets the answers only. It
// never writes a cache: a folder without a valid cache is scanned into this
// process's set alone, so that a scan cut short (by a lack of memory, say)
// cannot leave an empty cache that later processes trust.
#include "text/ft.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include <dirent.h>
#include <sys/stat.h>

#include <fontconfig/fontconfig.h>

namespace zel::detail {

namespace {

// Folders deeper than this below a configured one are not looked into.
constexpr int kMaxDepth = 16;
// Answers kept for characters; the table starts afresh beyond this.
constexpr size_t kMaxCharAnswers = 1u << 14;
// Fonts offered for one character.
constexpr size_t kCharCandidates = 4;

struct FcFonts {
    FcConfig *config = nullptr;
    FcFontSet *set = nullptr;
    std::unordered_map<std::string, FcAnswer> answers;
    std::unordered_map<std::uint32_t, std::vector<FcAnswer>> forChar;
    FcFonts() = default;
    FcFonts(const FcFonts &) = delete;
    FcFonts &operator=(const FcFonts &) = delete;
    ~FcFonts() { drop(); }
    void drop() {
        if (set)
            FcFontSetDestroy(set);
        if (config)
            FcConfigDestroy(config);
        set = nullptr;
        config = nullptr;
    }
};

std::mutex fcMutex;

FcFonts &fcFonts() {
    static FcFonts fonts;
    return fonts;
}

// Moves the fonts of from into to (from is left empty); false when to
// could not take them all.
bool moveFonts(FcFontSet *from, FcFontSet *to) {
    bool ok = true;
    for (int i = 0; i < from->nfont; ++i) {
        if (ok && FcFontSetAdd(to, from->fonts[i]))
            continue;
        FcPatternDestroy(from->fonts[i]);
        ok = false;
    }
    from->nfont = 0;
    return ok;
}

// Reads one folder into set, from its cache when that is valid, else by
// scanning its files, and queues its subfolders. False when memory ran out.
bool readFolder(FcConfig *config, const std::string &dir, FcFontSet *set,
                std::vector<std::pair<std::string, int>> *queue, int depth) {
    const auto *name = reinterpret_cast<const FcChar8 *>(dir.c_str());
    if (FcCache *cache = FcDirCacheLoad(name, config, nullptr)) {
        for (int i = 0; i < FcCacheNumSubdir(cache); ++i)
            if (const FcChar8 *sub = FcCacheSubdir(cache, i))
                queue->emplace_back(reinterpret_cast<const char *>(sub), depth + 1);
        FcFontSet *fonts = FcCacheCopySet(cache);
        FcDirCacheUnload(cache);
        if (!fonts)
            return false;
        const bool ok = moveFonts(fonts, set);
        FcFontSetDestroy(fonts);
        return ok;
    }
    DIR *d = ::opendir(dir.c_str());
    if (!d)
        return true; // a configured folder that is not there
    std::vector<std::string> files;
    while (const dirent *e = ::readdir(d))
        if (e->d_name[0] != '.')
            files.push_back(dir + "/" + e->d_name);
    ::closedir(d);
    // In name order, as fontconfig's own scan goes.
    std::sort(files.begin(), files.end());
    for (const std::string &file : files) {
        struct stat st {};
        if (::stat(file.c_str(), &st) != 0)
            continue;
        if (S_ISDIR(st.st_mode)) {
            queue->emplace_back(file, depth + 1);
            continue;
        }
        if (!S_ISREG(st.st_mode))
            continue;
        FcFontSet *faces = FcFontSetCreate();
        if (!faces)
            return false;
        int count = 0;
        FcFreeTypeQueryAll(reinterpret_cast<const FcChar8 *>(file.c_str()),
                           static_cast<unsigned>(-1), nullptr, &count, faces);
        // The configuration's scan rules, as a cache would have them.
        for (int i = 0; i < faces->nfont; ++i)
            FcConfigSubstitute(config, faces->fonts[i], FcMatchScan);
        const bool ok = moveFonts(faces, set);
        FcFontSetDestroy(faces);
        if (!ok)
            return false;
    }
    return true;
}

// The configuration and its fonts, read on first use; false (nothing
// kept, tried again on the next call) when that fails.
bool ready(FcFonts &fc) {
    if (fc.set)
        return true;
    FcConfig *config = FcConfigCreate();
    FcFontSet *set = config ? FcFontSetCreate() : nullptr;
    bool ok = set && FcConfigParseAndLoad(config, nullptr, FcTrue);
    try {
    if (ok) {
        std::vector<std::pair<std::string, int>> queue;
        if (FcStrList *dirs = FcConfigGetFontDirs(config)) {
            while (const FcChar8 *dir = FcStrListNext(dirs))
                queue.emplace_back(reinterpret_cast<const char *>(dir), 0);
            FcStrListDone(dirs);
        } else {
            ok = false;
        }
        // Folders reached twice (through links, or listed twice) are read once.
        std::vector<std::string> seen;
        for (size_t i = 0; ok && i < queue.size(); ++i) {
            const auto [dir, depth] = queue[i];
            if (depth > kMaxDepth || std::find(seen.begin(), seen.end(), dir) != seen.end())
                continue;
            seen.push_back(dir);
            ok = readFolder(config, dir, set, &queue, depth);
        }
    }
    } catch (...) {
        ok = false;
    }
    if (!ok) {
        if (set)
            FcFontSetDestroy(set);
        if (config)
            FcConfigDestroy(config);
        return false;
    }
    fc.config = config;
    fc.set = set;
    return true;
}

// Family names compare without regard to case or blanks, as fontconfig's
// own matching does.
bool sameFamily(const char *a, const char *b) {
    for (;;) {
        while (*a == ' ')
            ++a;
        while (*b == ' ')
            ++b;
        if (!*a || !*b)
            return !*a && !*b;
        if (std::tolower(static_cast<unsigned char>(*a)) !=
            std::tolower(static_cast<unsigned char>(*b)))
            return false;
        ++a;
        ++b;
    }
}

// Owns a pattern.
struct Pattern {
    FcPattern *p;
    explicit Pattern(FcPattern *pattern) : p(pattern) {}
    Pattern(const Pattern &) = delete;
    Pattern &operator=(const Pattern &) = delete;
    ~Pattern() {
        if (p)
            FcPatternDestroy(p);
    }
};

// The families of a pattern after the configuration's substitutions, in
// order; false when memory ran out.
bool substitutedFamilies(FcConfig *config, FcPattern *pattern,
                         std::vector<std::string> *families) {
    if (!FcConfigSubstitute(config, pattern, FcMatchPattern))
        return false;
    FcDefaultSubstitute(pattern);
    FcChar8 *family = nullptr;
    for (int i = 0; FcPatternGetString(pattern, FC_FAMILY, i, &family) == FcResultMatch; ++i)
        families->emplace_back(reinterpret_cast<const char *>(family));
    return true;
}

bool listed(const std::vector<std::string> &families, const char *name) {
    return std::any_of(families.begin(), families.end(), [name](const std::string &f) {
        return sameFamily(f.c_str(), name);
    });
}

bool namesStyle(FcPattern *pattern) {
    for (const char *property : {FC_STYLE, FC_WEIGHT, FC_SLANT, FC_WIDTH}) {
        FcValue value;
        if (FcPatternGet(pattern, property, 0, &value) == FcResultMatch)
            return true;
    }
    return false;
}

bool fileOf(FcPattern *font, FcAnswer *answer) {
    FcChar8 *file = nullptr;
    if (FcPatternGetString(font, FC_FILE, 0, &file) != FcResultMatch)
        return false;
    int index = 0;
    if (FcPatternGetInteger(font, FC_INDEX, 0, &index) != FcResultMatch)
        index = 0;
    answer->path = reinterpret_cast<const char *>(file);
    answer->index = index;
    return true;
}

// What fontconfig's match gives for "family[:style...]", with the
// configuration's substitutions (generic families, metric aliases). Every
// name falls back to some font in the end, so the match counts when its
// family is the name itself, or is among the families the substitutions
// give the name and either is not among those a name unknown to fontconfig
// falls back to, or the name is an alias (the substitutions replaced it:
// "sans") or a family unknown names fall back to ("sans-serif"). A name
// that names no style asks for the regular upright face.
const char *lookUp(FcFonts &fc, const std::string &entry, FcAnswer *answer) {
    Pattern pattern(FcNameParse(reinterpret_cast<const FcChar8 *>(entry.c_str())));
    if (!pattern.p)
        return kCannotOpen;
    FcChar8 *family = nullptr;
    if (FcPatternGetString(pattern.p, FC_FAMILY, 0, &family) != FcResultMatch)
        return kCannotOpen;
    const std::string wanted(reinterpret_cast<const char *>(family));
    if (!namesStyle(pattern.p) &&
        !FcPatternAddString(pattern.p, FC_STYLE, reinterpret_cast<const FcChar8 *>("Regular")))
        return kNoFontconfig;
    // The same request for a family nobody has.
    Pattern unknown(FcPatternDuplicate(pattern.p));
    if (!unknown.p || !FcPatternDel(unknown.p, FC_FAMILY) ||
        !FcPatternAddString(unknown.p, FC_FAMILY,
                            reinterpret_cast<const FcChar8 *>("zel no such family")))
        return kNoFontconfig;
    std::vector<std::string> families, fallbacks;
    if (!substitutedFamilies(fc.config, pattern.p, &families) ||
        !substitutedFamilies(fc.config, unknown.p, &fallbacks))
        return kNoFontconfig;
    FcResult result = FcResultNoMatch;
    Pattern match(FcFontSetMatch(fc.config, &fc.set, 1, pattern.p, &result));
    if (!match.p)
        return result == FcResultOutOfMemory ? kNoFontconfig : kCannotOpen;
    const bool generic = listed(fallbacks, wanted.c_str()) || !listed(families, wanted.c_str());
    bool accepted = false;
    for (int i = 0; !accepted && FcPatternGetString(match.p, FC_FAMILY, i, &family) ==
                                     FcResultMatch;
         ++i) {
        const char *name = reinterpret_cast<const char *>(family);
        accepted = generic || sameFamily(name, wanted.c_str()) ||
                   (listed(families, name) && !listed(fallbacks, name));
    }
    if (!accepted || !fileOf(match.p, answer))
        return kCannotOpen;
    return nullptr;
}

// Up to a few fonts that have the character, best first.
const char *lookUpChar(FcFonts &fc, std::uint32_t cp, std::vector<FcAnswer> *answers) {
    Pattern pattern(FcPatternCreate());
    FcCharSet *chars = FcCharSetCreate();
    bool ok = pattern.p && chars && FcCharSetAddChar(chars, cp) &&
              FcPatternAddCharSet(pattern.p, FC_CHARSET, chars) &&
              FcPatternAddString(pattern.p, FC_FAMILY,
                                 reinterpret_cast<const FcChar8 *>("sans-serif")) &&
              FcPatternAddString(pattern.p, FC_STYLE,
                                 reinterpret_cast<const FcChar8 *>("Regular")) &&
              FcConfigSubstitute(fc.config, pattern.p, FcMatchPattern);
    if (chars)
        FcCharSetDestroy(chars);
    if (!ok)
        return kNoFontconfig;
    FcDefaultSubstitute(pattern.p);
    FcResult result = FcResultNoMatch;
    FcFontSet *sorted = FcFontSetSort(fc.config, &fc.set, 1, pattern.p, FcTrue, nullptr,
                                      &result);
    if (!sorted)
        return result == FcResultOutOfMemory ? kNoFontconfig : nullptr;
    for (int i = 0; i < sorted->nfont && answers->size() < kCharCandidates; ++i) {
        FcCharSet *has = nullptr;
        FcAnswer answer;
        if (FcPatternGetCharSet(sorted->fonts[i], FC_CHARSET, 0, &has) == FcResultMatch &&
            FcCharSetHasChar(has, cp) && fileOf(sorted->fonts[i], &answer))
            answers->push_back(std::move(answer));
    }
    FcFontSetDestroy(sorted);
    return nullptr;
}

} // namespace

const char *fcFindFamily(const std::string &entry, FcAnswer *answer) {
    std::lock_guard<std::mutex> lock(fcMutex);
    FcFonts &fc = fcFonts();
    auto it = fc.answers.find(entry);
    if (it != fc.answers.end()) {
        *answer = it->second;
        return answer->path.empty() ? kCannotOpen : nullptr;
    }
    if (!ready(fc))
        return kNoFontconfig;
    const char *error = lookUp(fc, entry, answer);
    // A shortage of memory is not remembered: the next call asks again.
    if (error != kNoFontconfig)
        fc.answers.emplace(entry, error ? FcAnswer{} : *answer);
    return error;
}

const char *fcFindChar(std::uint32_t cp, std::vector<FcAnswer> *answers) {
    answers->clear();
    std::lock_guard<std::mutex> lock(fcMutex);
    FcFonts &fc = fcFonts();
    auto it = fc.forChar.find(cp);
    if (it != fc.forChar.end()) {
        *answers = it->second;
        return nullptr;
    }
    if (!ready(fc))
        return kNoFontconfig;
    if (const char *error = lookUpChar(fc, cp, answers))
        return error;
    if (fc.forChar.size() >= kMaxCharAnswers)
        fc.forChar.clear();
    fc.forChar.emplace(cp, *answers);
    return nullptr;
}

void fcForgetAnswers() {
    std::lock_guard<std::mutex> lock(fcMutex);
    FcFonts &fc = fcFonts();
    fc.answers.clear();
    fc.forChar.clear();
}

} // namespace zel::detail
