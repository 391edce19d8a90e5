// The generated test fonts (tests/fonts/make_test_fonts.py, built into
// ${build}/tests/fonts/ before any test links) and the real fonts of the
// Debian packages fonts-dejavu-core and fonts-liberation.
//
// Every generated font has the same glyphs; the fonts differ only in their
// character maps.  unitsPerEm is 1024, so at 12 points and 96 dpi (16 pixels
// per em) 64 font units are exactly one pixel and 26.6 values equal font
// units.  Glyph edges lie on multiples of 64 (whole pixels: coverage full or
// empty), except the right edge of "H", which lies half-way through a pixel
// (that column has half coverage: FreeType 2 grey 127 or 128, level 2 of 4).
//
// Glyphs (font units; pixels at 16 ppem in brackets; y grows upward from the
// baseline; advance is the horizontal advance):
//
//   name      box xMin,yMin .. xMax,yMax             advance
//   .notdef   64,0 .. 128,640      [1,0 .. 2,10]     256 [4]
//   space     no contours                            512 [8]
//   A         64,0 .. 576,512      [1,0 .. 9,8]      640 [10]
//   B         128,0 .. 320,768     [2,0 .. 5,12]     448 [7]
//   F         64,0 .. 448,640      [1,0 .. 7,10]     512 [8]   (see below)
//   H         64,0 .. 288,512      [1,0 .. 4.5,8]    384 [6]   half-pixel edge
//   g         64,-192 .. 320,384   [1,-3 .. 5,6]     384 [6]   descends 3 px
//   eacute    64,0 .. 384,704      [1,0 .. 6,11]     448 [7]
//   Euro      0,128 .. 576,448     [0,2 .. 9,7]      640 [10]
//   hiraA     64,-64 .. 832,704    [1,-1 .. 13,11]   896 [14]
//   kanjiA    128,0 .. 768,256     [2,0 .. 12,4]     896 [14]
//   kanjiOne  64,320 .. 832,448    [1,5 .. 13,7]     896 [14]
//
// All boxes are solid rectangles except F, which is asymmetric so that
// flips and mirrors show.  Its pixels at 16 ppem, top row first, columns 1..6
// ('#' covered):
//
//   ######    rows y 9..10 and 8..9: stem and top bar
//   ######
//   ##....
//   ##....
//   ####..    rows y 5..6 and 4..5: stem and middle bar
//   ####..
//   ##....    rows y 3..4 down to 0..1: stem only
//   ##....
//   ##....
//   ##....
//
// Font metrics: ascender 896 [14], descender -256 [-4], line gap 0 (hhea,
// OS/2 typo and win metrics alike).
//
// Character maps, in the order of the file's map index:
//
//   unicode_roman.ttf  index 0 (1,0) Roman, index 1 (3,1) Unicode
//   symbol.ttf         index 0 (3,0) symbol
//   sjis.ttf           index 0 (3,2) Shift_JIS
//   big5.ttf           index 0 (3,4) Big5
//   roman.ttf          index 0 (1,0) Roman
//   unicode_sjis.ttf   index 0 (3,1) Unicode, index 1 (3,2) Shift_JIS
//   unhandled_map.ttf  index 0 (3,5) Wansung, a map the renderer rejects
//   unicode_variations.ttf  index 0 (0,3) Unicode, index 1 (0,5) a
//                      variation-sequence table (format 14), which maps
//                      code and selector pairs (A with U+FE00 to B)
//   stateful_hints.ttf index 0 (3,1) Unicode; its A has a glyph program
//                      that raises the top-right point by the height of
//                      twilight point 0 and then sets that height to 128
//                      (two pixels at 16 ppem). FreeType keeps the twilight
//                      zone from one hinted load to the next on a size, so
//                      the first hinted A of an instance has the box above
//                      and every later one is two pixels taller at the right
//
// Codes in each kind of map:
//
//   every map but symbol: 0x20 space, 0x41 A, 0x42 B, 0x46 F, 0x48 H, 0x67 g
//   Unicode  (3,1):  also 0xE9 eacute, 0x20AC Euro, 0x3042 hiraA (HIRAGANA
//                    LETTER A), 0x4E9C kanjiA, 0x4E00 kanjiOne
//   Roman    (1,0):  also 0x8E eacute, 0xDB Euro (their Mac Roman codes);
//                    a Roman map has no code above 0xFF
//   symbol   (3,0):  only 0xF020 space, 0xF041 A, 0xF042 B, 0xF046 F,
//                    0xF048 H, 0xF067 g (the ASCII codes plus 0xF000)
//   Shift_JIS (3,2): also 0x82A0 hiraA, 0x889F kanjiA
//   Big5     (3,4):  also 0xC6A6 hiraA, 0xA440 kanjiOne
//
// Any other code maps to glyph 0 (.notdef).
//
// Beware: FreeType 2 appends a synthesised Unicode map (platform 3, encoding
// 1, built from the glyph names) after the file's own maps when the file has
// no Unicode map: sjis.ttf, big5.ttf, roman.ttf and unhandled_map.ttf each
// show it as face->charmaps[1].  It is not in the file; FT_Get_CMap_Format
// returns -1 for it.
//
// Broken files: truncated.ttf (the first 100 bytes of unicode_roman.ttf),
// garbage.ttf (plain text), empty.ttf (zero bytes).  FreeType 2 opens none of
// them.

#ifndef ZEL_TEST_FONTS_H
#define ZEL_TEST_FONTS_H

#include <span>
#include <string>

namespace testfonts {

// Full path of a generated font, e.g. path("sjis.ttf").
std::string path(const char* name);

// Real fonts from Debian packages.
inline constexpr const char* dejavuSans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
inline constexpr const char* liberationSerif =
    "/usr/share/fonts/truetype/liberation/LiberationSerif-Regular.ttf";

inline constexpr int unitsPerEm = 1024;
inline constexpr int unitsPerPixel = 64;  // at 16 ppem
inline constexpr double pointSize = 12.0;  // 16 ppem at 96 dpi
inline constexpr int ppem = 16;
inline constexpr int ascender = 896;
inline constexpr int descender = -256;

// A solid rectangle of a glyph, in font units.
struct Box {
  int xMin, yMin, xMax, yMax;
};

struct Glyph {
  const char* name;
  int advance;                // font units
  std::span<const Box> boxes;  // disjoint; empty for space
};

// The glyph's bounding box, the union of its boxes (all zero for space).
Box boundingBox(const Glyph& glyph);

namespace detail {
inline constexpr Box notdefBoxes[] = {{64, 0, 128, 640}};
inline constexpr Box aBoxes[] = {{64, 0, 576, 512}};
inline constexpr Box bBoxes[] = {{128, 0, 320, 768}};
// stem, top bar, middle bar
inline constexpr Box fBoxes[] = {{64, 0, 192, 640}, {192, 512, 448, 640}, {192, 256, 320, 384}};
inline constexpr Box hBoxes[] = {{64, 0, 288, 512}};
inline constexpr Box gBoxes[] = {{64, -192, 320, 384}};
inline constexpr Box eacuteBoxes[] = {{64, 0, 384, 704}};
inline constexpr Box euroBoxes[] = {{0, 128, 576, 448}};
inline constexpr Box hiraABoxes[] = {{64, -64, 832, 704}};
inline constexpr Box kanjiABoxes[] = {{128, 0, 768, 256}};
inline constexpr Box kanjiOneBoxes[] = {{64, 320, 832, 448}};
}  // namespace detail

// In glyph-index order: glyphs[i] is glyph index i of every generated font.
inline constexpr Glyph glyphs[] = {
    {".notdef", 256, detail::notdefBoxes}, {"space", 512, {}},
    {"A", 640, detail::aBoxes},            {"B", 448, detail::bBoxes},
    {"F", 512, detail::fBoxes},            {"H", 384, detail::hBoxes},
    {"g", 384, detail::gBoxes},            {"eacute", 448, detail::eacuteBoxes},
    {"Euro", 640, detail::euroBoxes},      {"hiraA", 896, detail::hiraABoxes},
    {"kanjiA", 896, detail::kanjiABoxes},  {"kanjiOne", 896, detail::kanjiOneBoxes},
};

// The glyph of that name; aborts the test program on an unknown name.
const Glyph& glyph(const char* name);

struct Mapping {
  unsigned code;
  const char* glyph;
};

struct CharMap {
  unsigned short platform, encoding;
  std::span<const Mapping> codes;
};

struct Font {
  const char* file;
  std::span<const CharMap> maps;  // in map-index order
};

namespace detail {
#define ZEL_TESTFONT_ASCII(base)                                                        \
  {(base) + 0x20, "space"}, {(base) + 0x41, "A"}, {(base) + 0x42, "B"}, {(base) + 0x46, "F"}, \
      {(base) + 0x48, "H"}, {(base) + 0x67, "g"}
inline constexpr Mapping unicodeCodes[] = {ZEL_TESTFONT_ASCII(0),   {0xE9, "eacute"},
                                           {0x20AC, "Euro"},        {0x3042, "hiraA"},
                                           {0x4E9C, "kanjiA"},      {0x4E00, "kanjiOne"}};
inline constexpr Mapping romanCodes[] = {ZEL_TESTFONT_ASCII(0), {0x8E, "eacute"}, {0xDB, "Euro"}};
inline constexpr Mapping symbolCodes[] = {ZEL_TESTFONT_ASCII(0xF000)};
inline constexpr Mapping sjisCodes[] = {ZEL_TESTFONT_ASCII(0), {0x82A0, "hiraA"}, {0x889F, "kanjiA"}};
inline constexpr Mapping big5Codes[] = {ZEL_TESTFONT_ASCII(0), {0xC6A6, "hiraA"}, {0xA440, "kanjiOne"}};
inline constexpr Mapping wansungCodes[] = {ZEL_TESTFONT_ASCII(0)};
#undef ZEL_TESTFONT_ASCII

inline constexpr CharMap unicodeMap = {3, 1, unicodeCodes};
inline constexpr CharMap romanMap = {1, 0, romanCodes};
inline constexpr CharMap sjisMap = {3, 2, sjisCodes};
inline constexpr CharMap unicodeRomanMaps[] = {romanMap, unicodeMap};
inline constexpr CharMap symbolMaps[] = {{3, 0, symbolCodes}};
inline constexpr CharMap sjisMaps[] = {sjisMap};
inline constexpr CharMap big5Maps[] = {{3, 4, big5Codes}};
inline constexpr CharMap romanMaps[] = {romanMap};
inline constexpr CharMap unicodeSjisMaps[] = {unicodeMap, sjisMap};
inline constexpr CharMap unhandledMaps[] = {{3, 5, wansungCodes}};
}  // namespace detail

inline constexpr Font fonts[] = {
    {"unicode_roman.ttf", detail::unicodeRomanMaps}, {"symbol.ttf", detail::symbolMaps},
    {"sjis.ttf", detail::sjisMaps},                  {"big5.ttf", detail::big5Maps},
    {"roman.ttf", detail::romanMaps},                {"unicode_sjis.ttf", detail::unicodeSjisMaps},
    {"unhandled_map.ttf", detail::unhandledMaps},
};

inline constexpr const char* brokenFonts[] = {"truncated.ttf", "garbage.ttf", "empty.ttf"};

}  // namespace testfonts

#endif
