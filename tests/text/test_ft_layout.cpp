// The layout of the shaped-text call against HarfBuzz's own hb_shape, run
// by the test on each run of a line that FriBiDi orders (fribidi_reorder_line
// gives the visual order here, independently of the library's own).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include <fribidi.h>
#include <hb-ft.h>
#include <hb-ot.h>

#include "text/ft.h"
#include "zel.h"

namespace {

const char *const kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
const char *const kLohit = "/usr/share/fonts/truetype/lohit-devanagari/Lohit-Devanagari.ttf";
const char *const kVlGothic = "/usr/share/fonts/truetype/vlgothic/VL-Gothic-Regular.ttf";
const char *const kFreeSerif = "/usr/share/fonts/truetype/freefont/FreeSerif.ttf";
constexpr double kSize = 20.0;

using zel::detail::FtGlyph;

// A font file opened by the test itself: FreeType for the character map and
// the size, HarfBuzz (over FreeType's size, then with its own OpenType
// functions) for shaping.
struct RefFont {
    FT_Face face = nullptr;
    hb_font_t *hb = nullptr;
    RefFont(FT_Library lib, const char *path) {
        EXPECT_EQ(FT_New_Face(lib, path, 0, &face), 0) << path;
        EXPECT_EQ(FT_Set_Char_Size(face, 0, static_cast<FT_F26Dot6>(kSize * 64), 96, 96), 0);
        hb = hb_ft_font_create_referenced(face);
        hb_ot_font_set_funcs(hb);
    }
    ~RefFont() {
        hb_font_destroy(hb);
        FT_Done_Face(face);
    }
    RefFont(const RefFont &) = delete;
    RefFont &operator=(const RefFont &) = delete;
    bool has(uint32_t cp) const { return FT_Get_Char_Index(face, cp) != 0; }
};

bool isMark(uint32_t cp) {
    switch (hb_unicode_general_category(hb_unicode_funcs_get_default(), cp)) {
    case HB_UNICODE_GENERAL_CATEGORY_NON_SPACING_MARK:
    case HB_UNICODE_GENERAL_CATEGORY_SPACING_MARK:
    case HB_UNICODE_GENERAL_CATEGORY_ENCLOSING_MARK:
        return true;
    default:
        return false;
    }
}

bool isCommon(uint32_t cp) {
    const hb_script_t s = hb_unicode_script(hb_unicode_funcs_get_default(), cp);
    return s == HB_SCRIPT_COMMON || s == HB_SCRIPT_INHERITED;
}

// The font rule as documented: the first font with the character (marks
// go with their base), common characters staying in the font before them
// when it has them, the first font when none has it.
std::vector<int> referenceFonts(const std::vector<RefFont *> &fonts,
                                const std::vector<uint32_t> &text) {
    std::vector<int> out(text.size(), 0);
    int previous = -1;
    for (size_t i = 0; i < text.size(); ++i) {
        if (i > 0 && isMark(text[i])) {
            out[i] = out[i - 1];
            continue;
        }
        int pick = -1;
        if (previous >= 0 && isCommon(text[i]) && fonts[previous]->has(text[i]))
            pick = previous;
        for (int f = 0; pick < 0 && f < static_cast<int>(fonts.size()); ++f)
            if (fonts[f]->has(text[i]))
                pick = f;
        out[i] = pick < 0 ? 0 : pick;
        previous = out[i];
    }
    return out;
}

// The glyphs of one line: runs of one level and font, shaped by hb_shape
// with their context, set one after another in FriBiDi's visual order.
std::vector<FtGlyph> referenceLayout(const std::vector<RefFont *> &fonts,
                                     const std::vector<uint32_t> &text) {
    const auto n = static_cast<FriBidiStrIndex>(text.size());
    std::vector<FriBidiCharType> types(text.size());
    std::vector<FriBidiBracketType> brackets(text.size());
    std::vector<FriBidiLevel> levels(text.size());
    fribidi_get_bidi_types(text.data(), n, types.data());
    fribidi_get_bracket_types(text.data(), n, types.data(), brackets.data());
    FriBidiParType base = FRIBIDI_PAR_ON;
    EXPECT_GT(fribidi_get_par_embedding_levels_ex(types.data(), brackets.data(), n, &base,
                                                  levels.data()),
              0);
    std::vector<FriBidiStrIndex> map(text.size());
    for (size_t i = 0; i < text.size(); ++i)
        map[i] = static_cast<FriBidiStrIndex>(i);
    std::vector<FriBidiLevel> visualLevels = levels;
    EXPECT_GT(fribidi_reorder_line(FRIBIDI_FLAGS_DEFAULT, types.data(), n, 0, base,
                                   visualLevels.data(), nullptr, map.data()),
              0);
    std::vector<int> visualOf(text.size());
    for (size_t v = 0; v < text.size(); ++v)
        visualOf[static_cast<size_t>(map[v])] = static_cast<int>(v);

    const std::vector<int> font = referenceFonts(fonts, text);
    struct Run {
        size_t start, length;
        int visual;
    };
    std::vector<Run> runs;
    for (size_t i = 0; i < text.size(); ++i) {
        if (runs.empty() || levels[i] != levels[i - 1] || font[i] != font[i - 1])
            runs.push_back({i, 0, visualOf[i]});
        ++runs.back().length;
        runs.back().visual = std::min(runs.back().visual, visualOf[i]);
    }
    std::sort(runs.begin(), runs.end(),
              [](const Run &a, const Run &b) { return a.visual < b.visual; });

    std::vector<FtGlyph> out;
    long long pen = 0;
    hb_buffer_t *buffer = hb_buffer_create();
    for (const Run &run : runs) {
        hb_buffer_clear_contents(buffer);
        hb_buffer_add_codepoints(buffer, text.data(), static_cast<int>(text.size()),
                                 static_cast<unsigned>(run.start),
                                 static_cast<int>(run.length));
        hb_buffer_guess_segment_properties(buffer);
        hb_buffer_set_direction(buffer, levels[run.start] & 1 ? HB_DIRECTION_RTL
                                                              : HB_DIRECTION_LTR);
        hb_shape(fonts[font[run.start]]->hb, buffer, nullptr, 0);
        unsigned count = 0;
        const hb_glyph_info_t *info = hb_buffer_get_glyph_infos(buffer, &count);
        const hb_glyph_position_t *pos = hb_buffer_get_glyph_positions(buffer, nullptr);
        for (unsigned g = 0; g < count; ++g) {
            out.push_back(FtGlyph{font[run.start], info[g].codepoint, pen + pos[g].x_offset,
                                  pos[g].y_offset, info[g].cluster});
            pen += pos[g].x_advance;
        }
    }
    hb_buffer_destroy(buffer);
    return out;
}

std::string describe(const std::vector<FtGlyph> &glyphs) {
    std::string s;
    for (const FtGlyph &g : glyphs)
        s += "[f" + std::to_string(g.font) + " #" + std::to_string(g.id) + " " +
             std::to_string(g.x) + "," + std::to_string(g.y) + " c" +
             std::to_string(g.cluster) + "] ";
    return s;
}

bool same(const std::vector<FtGlyph> &a, const std::vector<FtGlyph> &b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](const FtGlyph &x, const FtGlyph &y) {
                          return x.font == y.font && x.id == y.id && x.x == y.x &&
                                 x.y == y.y && x.cluster == y.cluster;
                      });
}

struct Case {
    const char *what;
    std::vector<const char *> fonts;
    const char *text;
};

class FtLayout : public testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(FT_Init_FreeType(&lib_), 0); }
    void TearDown() override { FT_Done_FreeType(lib_); }

    // Lays the case out both ways; returns the library's glyphs.
    std::vector<FtGlyph> check(const Case &c) {
        SCOPED_TRACE(c.what);
        std::string list;
        std::vector<std::unique_ptr<RefFont>> owned;
        std::vector<RefFont *> fonts;
        for (const char *f : c.fonts) {
            list += (list.empty() ? "" : ";") + std::string(f);
            owned.push_back(std::make_unique<RefFont>(lib_, f));
            fonts.push_back(owned.back().get());
        }
        zel::detail::FtLayout layout;
        const zel::detail::FtOptions options;
        EXPECT_EQ(zel::detail::ftLayout(list.c_str(), kSize, 0.0, options, c.text, &layout),
                  nullptr);
        const std::vector<FtGlyph> expected = referenceLayout(fonts, layout.text);
        EXPECT_TRUE(same(layout.glyphs, expected))
            << "library  " << describe(layout.glyphs) << "\nhb_shape " << describe(expected);
        return layout.glyphs;
    }

    FT_Library lib_ = nullptr;
};

TEST_F(FtLayout, EqualsHarfBuzzOnEachRunInFriBidiOrder) {
    const Case cases[] = {
        {"kerning pairs", {kDejaVu}, "AVAWAY To Ty"},
        {"ffi ligature", {"/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf"}, "office ffi"},
        {"Arabic", {kDejaVu}, "\xD9\x85\xD8\xB1\xD8\xAD\xD8\xA8\xD8\xA7 \xD8\xA8\xD8\xA7\xD9\x84"
                              "\xD8\xB9\xD8\xA7\xD9\x84\xD9\x85"},
        {"Hebrew with digits and Latin", {kDejaVu},
         "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D 123 abc \xD7\xA2\xD7\x95\xD7\x9C\xD7\x9D!"},
        {"Latin paragraph with Hebrew", {kDejaVu},
         "abc \xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D 42 def"},
        {"Devanagari through a fallback", {kDejaVu, kLohit},
         "\xE0\xA4\xB9\xE0\xA4\xBF\xE0\xA4\xA8\xE0\xA5\x8D\xE0\xA4\xA6\xE0\xA5\x80"},
        {"combining accents", {kDejaVu}, "e\xCC\x81 a\xCC\x88\xCC\xA3 o\xCC\x83"},
        {"Japanese through a fallback", {kDejaVu, kVlGothic},
         "Abc \xE3\x81\x93\xE3\x82\x93\xE3\x81\xAB\xE3\x81\xA1\xE3\x81\xAF \xE4\xB8\x96\xE7\x95\x8C"},
        {"a character no font has", {kDejaVu, kVlGothic}, "a\xF4\x8F\xBF\xBD" "b"},
        {"G clef by reference", {kDejaVu, kFreeSerif}, "&#119070; \xF0\x9D\x84\x9E"},
    };
    for (const Case &c : cases)
        check(c);
}

TEST_F(FtLayout, FeaturesShowInTheGlyphs) {
    // The checks above compare with HarfBuzz; these make sure the strings
    // really exercise what they are named for.
    auto glyphs = check({"kerning", {kDejaVu}, "AV"});
    ASSERT_EQ(glyphs.size(), 2u);
    {
        zel::detail::FtLayout layout;
        zel::detail::FtOptions noKerning;
        noKerning.kerning = false;
        ASSERT_EQ(zel::detail::ftLayout(kDejaVu, kSize, 0, noKerning, "AV", &layout), nullptr);
        EXPECT_LT(glyphs[1].x, layout.glyphs[1].x);
    }
    glyphs = check({"ligature", {"/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf"}, "ffi"});
    EXPECT_LT(glyphs.size(), 3u);
    // Arabic is joined (no glyph is the isolated form the character map
    // gives) and set right to left: the first character ends up rightmost.
    glyphs = check({"joining", {kDejaVu}, "\xD8\xA8\xD8\xA8\xD8\xA8"});
    ASSERT_EQ(glyphs.size(), 3u);
    RefFont dejavu(lib_, kDejaVu);
    for (const FtGlyph &g : glyphs)
        EXPECT_NE(g.id, FT_Get_Char_Index(dejavu.face, 0x628));
    EXPECT_EQ(glyphs.back().cluster, 0u);
    // Devanagari reorders the vowel sign i before its consonant.
    glyphs = check({"reordering", {kDejaVu, kLohit}, "\xE0\xA4\xB9\xE0\xA4\xBF"});
    ASSERT_FALSE(glyphs.empty());
    EXPECT_EQ(glyphs[0].font, 1);
    RefFont lohit(lib_, kLohit);
    EXPECT_EQ(glyphs[0].id, FT_Get_Char_Index(lohit.face, 0x93F));
    // A combining accent (on a letter with no precomposed form) is raised
    // over its base.
    glyphs = check({"mark", {kDejaVu}, "q\xCC\x84"});
    ASSERT_EQ(glyphs.size(), 2u);
    RefFont plain(lib_, kDejaVu);
    EXPECT_LT(glyphs[1].x, glyphs[0].x + hb_font_get_glyph_h_advance(plain.hb, glyphs[0].id));
    // The character that no font has is the first font's missing glyph.
    glyphs = check({"missing", {kDejaVu, kVlGothic}, "\xF4\x8F\xBF\xBD"});
    ASSERT_EQ(glyphs.size(), 1u);
    EXPECT_EQ(glyphs[0].font, 0);
    EXPECT_EQ(glyphs[0].id, 0u);
    // The G clef is found in the second font, whichever way it is written.
    glyphs = check({"clef", {kDejaVu, kFreeSerif}, "&#119070;\xF0\x9D\x84\x9E&#x1D11E;"});
    ASSERT_EQ(glyphs.size(), 3u);
    for (const FtGlyph &g : glyphs) {
        EXPECT_EQ(g.font, 1);
        EXPECT_NE(g.id, 0u);
        EXPECT_EQ(g.id, glyphs[0].id);
    }
}

TEST_F(FtLayout, LinesStartAtTheLineStartOneLineApart) {
    zel::detail::FtLayout layout;
    const zel::detail::FtOptions options;
    ASSERT_EQ(zel::detail::ftLayout(kDejaVu, kSize, 0, options, "ab\ncd\r\n\nAV", &layout),
              nullptr);
    ASSERT_EQ(layout.glyphs.size(), 6u);
    const long long advance = std::llround(layout.fonts[0]->lineHeight / 64.0) * 64;
    EXPECT_EQ(layout.glyphs[0].x, 0);
    EXPECT_EQ(layout.glyphs[2].x, 0);
    EXPECT_EQ(layout.glyphs[2].y, -advance);
    EXPECT_EQ(layout.glyphs[4].x, 0);
    EXPECT_EQ(layout.glyphs[4].y, -3 * advance);
    // In a right-to-left paragraph the closing '!' goes to the left end.
    zel::detail::FtOptions rtl;
    rtl.direction = zelTextRightToLeft;
    ASSERT_EQ(zel::detail::ftLayout(kDejaVu, kSize, 0, rtl, "ab!", &layout), nullptr);
    ASSERT_EQ(layout.glyphs.size(), 3u);
    EXPECT_EQ(layout.glyphs[0].cluster, 2u);
    EXPECT_EQ(layout.glyphs[1].cluster, 0u);
    ASSERT_EQ(zel::detail::ftLayout(kDejaVu, kSize, 0, options, "ab!", &layout), nullptr);
    EXPECT_EQ(layout.glyphs[0].cluster, 0u);
}

// The thread keeps its last few layouts: lookups of more texts, options and
// sizes than it keeps, in a jumbled order, must each give the layout shaped
// afresh for exactly that text, options and size.
TEST_F(FtLayout, KeptLayoutsMatchFreshOnes) {
    zel::detail::FtOptions plain, noKerning, rtl, spaced;
    noKerning.kerning = false;
    rtl.direction = zelTextRightToLeft;
    spaced.lineSpacing = 2.0;
    struct Key {
        const char *text;
        const zel::detail::FtOptions *options;
        double size;
    };
    std::vector<Key> keys;
    for (const char *text : {"AV", "ab!\nAV", "\xD8\xA8\xD8\xA8 AV"})
        for (const zel::detail::FtOptions *options : {&plain, &noKerning, &rtl, &spaced})
            keys.push_back({text, options, kSize});
    keys.push_back({"AV", &plain, kSize / 2});
    auto lay = [](const Key &k, zel::detail::FtLayout *layout) {
        ASSERT_EQ(zel::detail::ftLayout(kDejaVu, k.size, 0, *k.options, k.text, layout), nullptr);
    };
    std::vector<zel::detail::FtLayout> fresh(keys.size());
    for (size_t k = 0; k < keys.size(); ++k) {
        zel::detail::ftCacheShutdown(); // nothing kept
        lay(keys[k], &fresh[k]);
    }
    // The keys do tell the layouts apart.
    EXPECT_FALSE(same(fresh[0].glyphs, fresh[1].glyphs));   // kerning
    EXPECT_FALSE(same(fresh[4].glyphs, fresh[6].glyphs));   // direction
    EXPECT_FALSE(same(fresh[4].glyphs, fresh[7].glyphs));   // line spacing
    EXPECT_FALSE(same(fresh[0].glyphs, fresh[12].glyphs));  // size

    zel::detail::ftCacheShutdown();
    std::uint32_t state = 12345;
    for (int i = 0; i < 120; ++i) {
        state = state * 1103515245u + 12345u;
        // Mostly the first few keys, so that some are found again and
        // others are pushed out.
        const size_t k = (state >> 16) % (i % 3 == 0 ? keys.size() : 5);
        zel::detail::FtLayout layout;
        lay(keys[k], &layout);
        ASSERT_TRUE(same(layout.glyphs, fresh[k].glyphs)) << "lookup " << i << " key " << k;
        ASSERT_EQ(layout.text, fresh[k].text) << "lookup " << i << " key " << k;
    }
}

} // namespace
