// The generated test fonts, checked with FreeType 2 directly: every test of
// the text renderer trusts what tests/support/test_fonts.h says about them.
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "test_fonts.h"

namespace {

// Gives each test its own FreeType library, and a face once open has been called. Every pixel and
// metric check depends on the size that open sets.
class FreeTypeTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(FT_Init_FreeType(&library), 0); }
  // The face goes first, because closing the library also frees the faces still open in it. After
  // a test that calls open in a loop, face is just the last one, and the earlier ones are closed
  // along with the library.
  void TearDown() override {
    if (face) FT_Done_Face(face);
    FT_Done_FreeType(library);
  }
  void open(const std::string& file) {
    ASSERT_EQ(FT_New_Face(library, file.c_str(), 0, &face), 0) << file;
    // The size is passed in 26.6 fixed point, hence the factor 64. A height of 0 means the same as
    // the width, and 96 dpi turns points into pixels at 96/72.
    ASSERT_EQ(FT_Set_Char_Size(face, static_cast<FT_F26Dot6>(testfonts::pointSize * 64), 0, 96, 96),
              0);
  }
  FT_Library library = nullptr;
  FT_Face face = nullptr;
};

// Coverage of pixel (column, row) in 1/4096 of its area, row counted upward
// from the baseline, from the documented boxes.
int expectedArea(const testfonts::Glyph& glyph, int column, int row) {
  // Sums the overlap of the pixel square with each box, so boxes of one glyph must not overlap or
  // the shared part would count twice. With 64 units to a pixel, a box over the left half of a
  // pixel adds 32 * 64 = 2048.
  int area = 0;
  const int px0 = column * testfonts::unitsPerPixel, px1 = px0 + testfonts::unitsPerPixel;
  const int py0 = row * testfonts::unitsPerPixel, py1 = py0 + testfonts::unitsPerPixel;
  for (const testfonts::Box& b : glyph.boxes) {
    const int w = std::min(px1, b.xMax) - std::max(px0, b.xMin);
    const int h = std::min(py1, b.yMax) - std::max(py0, b.yMin);
    // Both sides are tested, since two negative overlaps would multiply to a positive area.
    if (w > 0 && h > 0) area += w * h;
  }
  return area;
}

// Renders the glyph loaded in the face's slot and compares every pixel with
// the documented boxes; returns the number of half-covered pixels seen.
int checkRaster(FT_Face face, const testfonts::Glyph& glyph) {
  EXPECT_EQ(FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL), 0);
  const FT_Bitmap& bitmap = face->glyph->bitmap;
  const testfonts::Box box = testfonts::boundingBox(glyph);
  // A glyph without boxes, such as a blank, must render to no pixels; there is no edge or coverage
  // to compare.
  if (glyph.boxes.empty()) {
    EXPECT_EQ(bitmap.width * bitmap.rows, 0u) << glyph.name;
    return 0;
  }
  // These divisions give the bitmap's edges only if xMin is not negative and yMax lies on a pixel
  // boundary. The right edge may fall inside a pixel, so the width below rounds it up: at 64 units
  // to a pixel, xMax 288 gives (288 + 63) / 64 = 5.
  const int left = box.xMin / testfonts::unitsPerPixel;
  const int top = box.yMax / testfonts::unitsPerPixel;
  EXPECT_EQ(face->glyph->bitmap_left, left) << glyph.name;
  EXPECT_EQ(face->glyph->bitmap_top, top) << glyph.name;
  EXPECT_EQ(static_cast<int>(bitmap.width),
            (box.xMax + testfonts::unitsPerPixel - 1) / testfonts::unitsPerPixel - left)
      << glyph.name;
  EXPECT_EQ(static_cast<int>(bitmap.rows), (box.yMax - box.yMin) / testfonts::unitsPerPixel)
      << glyph.name;
  int halves = 0;
  for (unsigned r = 0; r < bitmap.rows; ++r) {
    for (unsigned c = 0; c < bitmap.width; ++c) {
      const int grey = bitmap.buffer[r * bitmap.pitch + c];
      // Bitmap rows run downward from the top while expectedArea counts upward from the baseline,
      // so row 0 is top - 1.
      const int area = expectedArea(glyph, left + static_cast<int>(c), top - 1 - static_cast<int>(r));
      const int expected = area * 255 / 4096;
      // The division truncates, so a half-covered pixel expects 2048 * 255 / 4096 = 127; the
      // tolerance of 1 also admits 128.
      EXPECT_LE(std::abs(grey - expected), 1)
          << glyph.name << " column " << c << " row " << r << " grey " << grey;
      if (area == 2048) ++halves;
    }
  }
  return halves;
}

TEST_F(FreeTypeTest, GeneratedFontsHaveTheDocumentedMapsAndGlyphs) {
  for (const testfonts::Font& font : testfonts::fonts) {
    SCOPED_TRACE(font.file);
    open(testfonts::path(font.file));
    EXPECT_EQ(face->units_per_EM, testfonts::unitsPerEm);
    EXPECT_EQ(face->size->metrics.y_ppem, testfonts::ppem);
    EXPECT_EQ(face->ascender, testfonts::ascender);
    EXPECT_EQ(face->descender, testfonts::descender);
    EXPECT_EQ(face->num_glyphs, static_cast<FT_Long>(std::size(testfonts::glyphs)));
    // FreeType 2 appends a Unicode map of its own, made from glyph names,
    // to fonts without one; it has no cmap format and is not in the file.
    FT_Int fileMaps = face->num_charmaps;
    while (fileMaps > 0 && FT_Get_CMap_Format(face->charmaps[fileMaps - 1]) < 0) --fileMaps;
    // Fatal on a mismatch, because the loop below indexes charmaps by the documented position.
    ASSERT_EQ(fileMaps, static_cast<FT_Int>(font.maps.size()));
    for (size_t m = 0; m < font.maps.size(); ++m) {
      const testfonts::CharMap& map = font.maps[m];
      FT_CharMap charmap = face->charmaps[m];
      EXPECT_EQ(charmap->platform_id, map.platform) << "map " << m;
      EXPECT_EQ(charmap->encoding_id, map.encoding) << "map " << m;
      ASSERT_EQ(FT_Set_Charmap(face, charmap), 0);
      size_t mapped = 0;
      // Index 0 is the missing glyph, so it counts as unmapped. The total together with the lookup
      // of each documented code shows that the map holds no extra codes below 0x10000.
      for (FT_ULong code = 0; code < 0x10000; ++code) {
        if (FT_Get_Char_Index(face, code) != 0) ++mapped;
      }
      EXPECT_EQ(mapped, map.codes.size()) << "map " << m << ": only the documented codes";
      for (const testfonts::Mapping& mapping : map.codes) {
        const FT_UInt index = FT_Get_Char_Index(face, mapping.code);
        // Stops before an index out of range is used on the glyph table, whose order must match
        // the glyph order in the font.
        ASSERT_LT(index, std::size(testfonts::glyphs)) << std::hex << mapping.code;
        EXPECT_STREQ(testfonts::glyphs[index].name, mapping.glyph) << std::hex << mapping.code;
      }
    }
  }
}

TEST_F(FreeTypeTest, GlyphBoxesAndCoverageAt16Ppem) {
  open(testfonts::path("unicode_roman.ttf"));
  int halves = 0;
  for (FT_UInt index = 0; index < std::size(testfonts::glyphs); ++index) {
    const testfonts::Glyph& glyph = testfonts::glyphs[index];
    // Hinting could shift the outline to the pixel grid and an embedded bitmap could replace it;
    // either would break the exact comparison with the boxes.
    ASSERT_EQ(FT_Load_Glyph(face, index, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP), 0);
    // At 16 ppem 26.6 units and font units coincide.
    const FT_Glyph_Metrics& m = face->glyph->metrics;
    const testfonts::Box box = testfonts::boundingBox(glyph);
    EXPECT_EQ(face->glyph->advance.x, glyph.advance) << glyph.name;
    EXPECT_EQ(m.horiBearingX, box.xMin) << glyph.name;
    EXPECT_EQ(m.horiBearingY, box.yMax) << glyph.name;
    EXPECT_EQ(m.width, box.xMax - box.xMin) << glyph.name;
    EXPECT_EQ(m.height, box.yMax - box.yMin) << glyph.name;
    halves += checkRaster(face, glyph);
  }
  EXPECT_EQ(halves, 8) << "the H glyph's half-pixel column, 8 pixels tall";
}

TEST_F(FreeTypeTest, BrokenFontsDoNotOpenAndRealFontsDo) {
  for (const char* name : testfonts::brokenFonts) {
    // A local face keeps the fixture's face null, so TearDown does not release it a second time.
    FT_Face broken = nullptr;
    EXPECT_NE(FT_New_Face(library, testfonts::path(name).c_str(), 0, &broken), 0) << name;
    if (broken) FT_Done_Face(broken);
  }
  for (const char* real : {testfonts::dejavuSans, testfonts::liberationSerif}) {
    FT_Face face2 = nullptr;
    ASSERT_EQ(FT_New_Face(library, real, 0, &face2), 0) << real;
    EXPECT_EQ(FT_Select_Charmap(face2, FT_ENCODING_UNICODE), 0) << real;
    FT_Done_Face(face2);
  }
}

}  // namespace
