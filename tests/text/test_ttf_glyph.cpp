// The font, glyph, bitmap and colour-blend caches and glyph compositing,
// checked against the generated box fonts, whose pixels are known exactly.
#include <gtest/gtest.h>

#include <ft2build.h>
#include FT_FREETYPE_H

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "test_fonts.h"
#include "zel.h"
#include "core/detail.h"
#include "text/ttf.h"

using namespace zel::tt;

namespace {

constexpr double kDemoAngle = -1.570796;

fontEntry *openFont(const char *file, double size = testfonts::pointSize,
                    double angle = 0.0) {
    const char *error = nullptr;
    std::string path = testfonts::path(file);
    fontEntry *font = zel::detail::ttfFont(path.c_str(), size, angle, &error);
    EXPECT_NE(font, nullptr) << file << ": " << (error ? error : "");
    return font;
}

std::string openError(const std::string &path, double size = 12.0,
                      double angle = 0.0) {
    const char *error = nullptr;
    fontEntry *font = zel::detail::ttfFont(path.c_str(), size, angle, &error);
    if (font)
        return "(opened)";
    return error ? error : "(no message)";
}

glyphEntry *fetchGlyph(fontEntry *font, int code) {
    glyphKey key{code, 1, font};
    return static_cast<glyphEntry *>(zelCacheGet(font->glyphCache, &key));
}

// A white image (index 0) with black at index 1.
struct Canvas {
    zelImagePtr im;
    Canvas(int w, int h) : im(zelImageCreate(w, h)) {
        zelImageColorAllocate(im, 255, 255, 255);
        zelImageColorAllocate(im, 0, 0, 0);
    }
    ~Canvas() { zelImageDestroy(im); }
    Canvas(const Canvas &) = delete;
    Canvas &operator=(const Canvas &) = delete;
    int red(int x, int y) const { return im->red[im->pixels[y][x]]; }
    int changed() const {
        int n = 0;
        for (int y = 0; y < im->height; ++y)
            for (int x = 0; x < im->width; ++x)
                n += im->pixels[y][x] != 0;
        return n;
    }
};

// The coverage, in quarters, of image pixel (c, r) by the glyph's boxes
// placed with its origin at 26.6 pen (penX, penY) from image origin (x, y).
// Column c spans 64(c - x) .. 64(c - x + 1) along the baseline; row r spans
// 64(y - r) .. 64(y - r + 1) upward.
double modelCoverage(const testfonts::Glyph &g, int x, int y, int penX,
                     int penY, int c, int r) {
    const double px0 = 64.0 * (c - x), px1 = px0 + 64;
    const double py0 = 64.0 * (y - r), py1 = py0 + 64;
    double area = 0;
    for (const testfonts::Box &b : g.boxes) {
        double w = std::min(px1, b.xMax + penX * 1.0) - std::max(px0, b.xMin + penX * 1.0);
        double h = std::min(py1, b.yMax + penY * 1.0) - std::max(py0, b.yMin + penY * 1.0);
        if (w > 0 && h > 0)
            area += w * h;
    }
    return area / (64.0 * 64.0) * 4.0;
}

// Black over white at level L is (4 - L) * 255 / 4.
int expectedRed(double level) {
    return static_cast<int>((4 - static_cast<int>(level)) * 255 / 4);
}

void expectPixelsMatchModel(const Canvas &canvas, const char *glyphName, int x,
                            int y, int penX, int penY) {
    const testfonts::Glyph &g = testfonts::glyph(glyphName);
    for (int r = 0; r < canvas.im->height; ++r) {
        for (int c = 0; c < canvas.im->width; ++c) {
            double level = modelCoverage(g, x, y, penX, penY, c, r);
            ASSERT_EQ(level, std::floor(level)) << "model needs whole quarters";
            ASSERT_EQ(canvas.red(c, r), expectedRed(level))
                << glyphName << " pen " << penX << "," << penY << " pixel " << c
                << "," << r;
        }
    }
}

const char *drawChar(zelImagePtr im, int fg, fontEntry *font, int x, int y,
                     int penX, int penY, const char *text, int *advance = nullptr,
                     TT_BBox **box = nullptr) {
    int adv = 0;
    TT_BBox *bb = nullptr;
    const char *next = text;
    const char *result =
        zelttfchar(im, fg, font, x, y, penX, penY, &adv, &bb, &next);
    if (advance)
        *advance = adv;
    if (box)
        *box = bb;
    return result;
}

// ---- Font cache ---------------------------------------------------------------

TEST(TtfFont, ClassifiesCharacterMaps) {
    struct Case {
        const char *file;
        int unicode, big5, sjis, roman;
    };
    const Case cases[] = {
        {"unicode_roman.ttf", 1, 0, 0, 1}, {"symbol.ttf", 1, 0, 0, 0},
        {"sjis.ttf", 0, 0, 1, 0},          {"big5.ttf", 0, 1, 0, 0},
        {"roman.ttf", 0, 0, 0, 1},         {"unicode_sjis.ttf", 1, 0, 1, 0},
    };
    for (const Case &c : cases) {
        fontEntry *font = openFont(c.file);
        ASSERT_NE(font, nullptr);
        EXPECT_EQ(font->hasUnicodeMap, c.unicode) << c.file;
        EXPECT_EQ(font->hasBig5Map, c.big5) << c.file;
        EXPECT_EQ(font->hasSjisMap, c.sjis) << c.file;
        EXPECT_EQ(font->hasRomanMap, c.roman) << c.file;
        EXPECT_EQ(font->instanceMetrics.y_ppem, testfonts::ppem) << c.file;
    }
}

TEST(TtfFont, FailureMessages) {
    EXPECT_EQ(openError("/nonexistent/zel/font.ttf"), "Could not find/open font");
    for (const char *broken : testfonts::brokenFonts)
        EXPECT_EQ(openError(testfonts::path(broken)), "Could not read font") << broken;
    const std::string good = testfonts::path("unicode_roman.ttf");
    EXPECT_EQ(openError(testfonts::path("unhandled_map.ttf")),
              "Unable to find a CharMap that I can handle");
    // Sizes whose 26.6 value is no int, or that the engine refuses.
    for (double size : {double(NAN), double(INFINITY), -double(INFINITY), 1e10, -12.0, 0.0})
        EXPECT_EQ(openError(good, size), "Could not set character size") << size;
    for (double angle : {double(NAN), double(INFINITY), -double(INFINITY)})
        EXPECT_EQ(openError(good, 12.0, angle), "Could not create face instance")
            << angle;
}

TEST(TtfFont, CacheSharesEntriesByPathSizeAndAngle) {
    fontEntry *a = openFont("unicode_roman.ttf", 12.0, 0.0);
    EXPECT_EQ(openFont("unicode_roman.ttf", 12.0, -0.0), a);
    EXPECT_EQ(openFont("unicode_roman.ttf", 12.0, 0.0), a);
    fontEntry *bigger = openFont("unicode_roman.ttf", 24.0, 0.0);
    fontEntry *turned = openFont("unicode_roman.ttf", 12.0, 0.5);
    EXPECT_NE(bigger, a);
    EXPECT_NE(turned, a);
    EXPECT_NE(turned, bigger);
    EXPECT_EQ(bigger->instanceMetrics.y_ppem, 32);
}

TEST(TtfFont, SeventhFontEvictsTheLeastRecentlyUsed) {
    // A font fetched afresh has an empty glyph cache; one kept from before
    // still holds the glyph loaded into it.
    auto kept = [](double size) {
        return openFont("unicode_roman.ttf", size)->glyphCache->mostRecent != nullptr;
    };
    for (double size : {10.0, 11.0, 12.0, 13.0, 14.0, 15.0})
        ASSERT_NE(fetchGlyph(openFont("unicode_roman.ttf", size), 'A'), nullptr);
    openFont("unicode_roman.ttf", 10.0); // now 11 is the least recently used
    openFont("unicode_roman.ttf", 16.0);
    EXPECT_TRUE(kept(10.0));
    EXPECT_TRUE(kept(12.0));
    EXPECT_TRUE(kept(15.0));
    EXPECT_FALSE(kept(11.0)); // evicted with its glyphs, then fetched again
}

// A thread opens each file once for all the sizes and angles it caches;
// the face closes with the last of them.
TEST(TtfFont, FontsOfOneFileShareTheThreadsFace) {
    for (double size : {10.0, 11.0, 12.0, 13.0, 14.0, 15.0, 16.0, 17.0})
        ASSERT_NE(fetchGlyph(openFont("unicode_roman.ttf", size, size / 100), 'F'), nullptr);
    EXPECT_EQ(zel::detail::ttfThreadFaces(), 1);
    openFont("symbol.ttf");
    EXPECT_EQ(zel::detail::ttfThreadFaces(), 2);
    // Five more symbol fonts push the unicode_roman ones out.
    for (double size : {10.0, 11.0, 13.0, 14.0, 15.0})
        openFont("symbol.ttf", size);
    EXPECT_EQ(zel::detail::ttfThreadFaces(), 1);
    // A face reopened for a font gives the same glyph as before.
    fontEntry *again = openFont("unicode_roman.ttf", 12.0, 0.12);
    glyphEntry *f = fetchGlyph(again, 'F');
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(zel::detail::ttfThreadFaces(), 2);
    EXPECT_EQ(f->metrics.advance, 512);
}

TEST(TtfFont, RotationMatrix) {
    fontEntry *straight = openFont("unicode_roman.ttf", 12.0, 0.0);
    EXPECT_EQ(straight->matrix.xx, 65536);
    EXPECT_EQ(straight->matrix.xy, 0);
    EXPECT_EQ(straight->matrix.yx, 0);
    EXPECT_EQ(straight->matrix.yy, 65536);
    // Truncated, not rounded.
    fontEntry *demo = openFont("unicode_roman.ttf", 12.0, kDemoAngle);
    EXPECT_EQ(demo->sinAngle, -0.9999999999999466);
    EXPECT_EQ(demo->cosAngle, 3.2679489653813835e-07);
    EXPECT_EQ(demo->matrix.xx, 0);
    EXPECT_EQ(demo->matrix.xy, 65535);
    EXPECT_EQ(demo->matrix.yx, -65535);
    EXPECT_EQ(demo->matrix.yy, 0);
}

// ---- Glyph cache ----------------------------------------------------------------

TEST(TtfGlyph, BoxAndRasterAtAngleZero) {
    fontEntry *font = openFont("unicode_roman.ttf");
    // A: metrics box 64,0 .. 576,512, widened by a pixel on every side.
    glyphEntry *a = fetchGlyph(font, 'A');
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->metrics.bbox.xMin, 64);
    EXPECT_EQ(a->metrics.bbox.yMin, 0);
    EXPECT_EQ(a->metrics.bbox.xMax, 576);
    EXPECT_EQ(a->metrics.bbox.yMax, 512);
    EXPECT_EQ(a->metrics.advance, 640);
    EXPECT_EQ(a->xMin, 0);
    EXPECT_EQ(a->yMin, -64);
    EXPECT_EQ(a->xMax, 640);
    EXPECT_EQ(a->yMax, 576);
    EXPECT_EQ(a->grayRender, 1);
    EXPECT_EQ(a->raster.rows, 11);  // (576 + 64 + 96) / 64
    EXPECT_EQ(a->raster.width, 11); // (640 + 96) / 64
    EXPECT_EQ(a->raster.cols, 12);  // padded to 4
    EXPECT_EQ(a->raster.size, 132);
    EXPECT_EQ(a->raster.flow, TT_Flow_Up);
    // B: 3 pixels wide, box 5 wide, raster 6 wide, rows padded to 8.
    glyphEntry *b = fetchGlyph(font, 'B');
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->raster.width, 6);
    EXPECT_EQ(b->raster.cols, 8);
    EXPECT_EQ(b->raster.rows, 15);
    // The same key finds the same entry; unknown codes get the missing glyph.
    EXPECT_EQ(fetchGlyph(font, 'A'), a);
    glyphEntry *missing = fetchGlyph(font, 0x4242);
    ASSERT_NE(missing, nullptr);
    EXPECT_EQ(missing->metrics.advance, testfonts::glyph(".notdef").advance);
}

TEST(TtfGlyph, RotatedGlyphBoxAndOutline) {
    fontEntry *straight = openFont("unicode_roman.ttf", 12.0, 0.0);
    fontEntry *demo = openFont("unicode_roman.ttf", 12.0, kDemoAngle);
    glyphEntry *plain = fetchGlyph(straight, 'F');
    glyphEntry *turned = fetchGlyph(demo, 'A');
    ASSERT_NE(plain, nullptr);
    ASSERT_NE(turned, nullptr);
    // Metrics stay unrotated.
    EXPECT_EQ(turned->metrics.bbox.xMax, 576);
    EXPECT_EQ(turned->metrics.advance, 640);
    // Widened box 0,-64 .. 640,576 turned a quarter clockwise; each
    // product truncated toward zero (-63.99.. gives -63, -640.00002 -640).
    EXPECT_EQ(turned->xMin, -63);
    EXPECT_EQ(turned->xMax, 576);
    EXPECT_EQ(turned->yMin, -640);
    EXPECT_EQ(turned->yMax, 0);
    EXPECT_EQ(turned->raster.rows, 11);
    EXPECT_EQ(turned->raster.width, 11);

    // The container holds the rotated outline: (x, y) became about (y, -x).
    glyphEntry *turnedF = fetchGlyph(demo, 'F');
    ASSERT_NE(turnedF, nullptr);
    TT_Outline before{}, after{};
    TT_Get_Glyph_Outline(plain->glyph, &before);
    TT_Get_Glyph_Outline(turnedF->glyph, &after);
    ASSERT_EQ(before.n_points, after.n_points);
    ASSERT_GT(before.n_points, 0);
    for (int i = 0; i < before.n_points; ++i) {
        EXPECT_NEAR(after.points[i].x, before.points[i].y, 1) << i;
        EXPECT_NEAR(after.points[i].y, -before.points[i].x, 1) << i;
    }
}

TEST(TtfGlyph, GlyphIndexFromTheFirstMapThatApplies) {
    // Identify glyphs by advance: A 640, eacute 448, Euro 640 but its box
    // starts at x 0, hiraA 896, .notdef 256.
    struct Case {
        const char *file;
        int code;
        const char *glyph;
    };
    const Case cases[] = {
        {"unicode_roman.ttf", 0xE9, "eacute"}, // Unicode map wins over Roman
        {"unicode_roman.ttf", 0x8E, ".notdef"},
        {"symbol.ttf", 0xF041, "A"},
        {"sjis.ttf", 0x82A0, "hiraA"},
        {"big5.ttf", 0xA440, "kanjiOne"},
        {"big5.ttf", 0x41, "A"},
        {"roman.ttf", 0x8E, "eacute"},
        {"roman.ttf", 0xDB, "Euro"}, // above 160: still the only map
        {"roman.ttf", 0x4141, ".notdef"},
        {"unicode_sjis.ttf", 0x3042, "hiraA"},
        // Its variation-sequence table, last and of a Unicode platform,
        // translates no code alone and must not stand in for the map.
        {"unicode_variations.ttf", 0x41, "A"},
        {"unicode_variations.ttf", 0x4E00, "kanjiOne"},
    };
    for (const Case &c : cases) {
        fontEntry *font = openFont(c.file);
        ASSERT_NE(font, nullptr);
        glyphEntry *g = fetchGlyph(font, c.code);
        ASSERT_NE(g, nullptr) << c.file;
        testfonts::Box want = testfonts::boundingBox(testfonts::glyph(c.glyph));
        EXPECT_EQ(g->metrics.advance, testfonts::glyph(c.glyph).advance)
            << c.file << " " << c.code;
        EXPECT_EQ(g->metrics.bbox.xMin, want.xMin) << c.file << " " << c.code;
        EXPECT_EQ(g->metrics.bbox.yMax, want.yMax) << c.file << " " << c.code;
    }
}

// ---- Bitmap cache ---------------------------------------------------------------

TEST(TtfBitmap, LookupPointsTheRasterAtTheBufferForItsOffsets) {
    fontEntry *font = openFont("unicode_roman.ttf");
    glyphEntry *g = fetchGlyph(font, 'B');
    ASSERT_NE(g, nullptr);
    bitmapKey k1{0, 64, g};
    auto *e1 = static_cast<bitmapEntry *>(zelCacheGet(g->bitmapCache, &k1));
    ASSERT_NE(e1, nullptr);
    EXPECT_EQ(g->raster.bitmap, e1->buffer);
    // B spans columns 2..4 and rows 0..11; shifted up a pixel it fills raster
    // rows 1..12, columns 2..4, at full coverage.
    const auto *px = e1->buffer;
    for (int r = 0; r < g->raster.rows; ++r)
        for (int c = 0; c < g->raster.cols; ++c) {
            int want = (r >= 1 && r <= 12 && c >= 2 && c <= 4) ? 4 : 0;
            ASSERT_EQ(px[r * g->raster.cols + c], want) << r << "," << c;
        }
    bitmapKey k2{32, 64, g};
    auto *e2 = static_cast<bitmapEntry *>(zelCacheGet(g->bitmapCache, &k2));
    ASSERT_NE(e2, nullptr);
    EXPECT_NE(e2, e1);
    EXPECT_EQ(g->raster.bitmap, e2->buffer);
    EXPECT_EQ(e2->buffer[5 * g->raster.cols + 2], 2); // half a pixel each side
    EXPECT_EQ(e2->buffer[5 * g->raster.cols + 5], 2);
    // A hit re-points the raster.
    EXPECT_EQ(zelCacheGet(g->bitmapCache, &k1), e1);
    EXPECT_EQ(g->raster.bitmap, e1->buffer);
}

// ---- Colour blending ------------------------------------------------------------

TEST(TtfBlend, QuarterMixturesResolvedInThePalette) {
    Canvas canvas(4, 4);
    const int want[] = {255, 191, 127, 63, 0};
    for (int level = 1; level <= 4; ++level) {
        int index = zel::detail::ttfBlend(canvas.im, level, 0, 1);
        ASSERT_GE(index, 0);
        EXPECT_EQ(canvas.im->red[index], want[level]) << level;
        EXPECT_EQ(canvas.im->green[index], want[level]) << level;
        EXPECT_EQ(canvas.im->blue[index], want[level]) << level;
    }
    EXPECT_EQ(canvas.im->colorCount, 5); // three greys added
    // An uneven mixture rounds each component down.
    int red = zelImageColorAllocate(canvas.im, 201, 3, 100);
    int mixed = zel::detail::ttfBlend(canvas.im, 1, 0, red);
    EXPECT_EQ(canvas.im->red[mixed], (201 + 3 * 255) / 4);
    EXPECT_EQ(canvas.im->green[mixed], (3 + 3 * 255) / 4);
    EXPECT_EQ(canvas.im->blue[mixed], (100 + 3 * 255) / 4);
}

// ---- Compositing ----------------------------------------------------------------

TEST(TtfChar, MeasuringWithoutAnImage) {
    fontEntry *font = openFont("unicode_roman.ttf");
    const char *text = "BA";
    const char *next = text;
    int advance = -1;
    TT_BBox *box = nullptr;
    EXPECT_EQ(zelttfchar(nullptr, 1, font, 5, 5, 0, 0, &advance, &box, &next), nullptr);
    EXPECT_EQ(next, text + 1);
    EXPECT_EQ(advance, 448);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->xMin, 128);
    EXPECT_EQ(box->yMax, 768);
    // Foregrounds outside -255..255 measure only.
    Canvas canvas(30, 30);
    for (int fg : {256, 300, -256, -1000}) {
        EXPECT_EQ(drawChar(canvas.im, fg, font, 5, 20, 0, 0, "A"), nullptr);
        EXPECT_EQ(canvas.changed(), 0) << fg;
    }
    EXPECT_EQ(canvas.im->colorCount, 2);
}

TEST(TtfChar, PlacementFollowsThePenToTheSubPixel) {
    fontEntry *font = openFont("unicode_roman.ttf");
    struct Case {
        const char *glyph;
        int penX, penY;
    };
    // Whole pixels, half pixels across or upward, negative pens, and the H
    // whose right edge is half a pixel.
    const Case cases[] = {
        {"F", 0, 0},     {"F", 192, -128}, {"F", -320, 64}, {"F", 32, 0},
        {"F", 0, 32},    {"F", -96, 0},    {"F", 64, -32},  {"H", 0, 0},
        {"H", 32, 0},    {"g", 0, 0},      {"g", 128, 96},  {"H", 7 * 64 + 32, -5 * 64},
    };
    for (const Case &c : cases) {
        Canvas canvas(24, 24);
        const char text[2] = {c.glyph[0], 0};
        ASSERT_EQ(drawChar(canvas.im, 1, font, 8, 14, c.penX, c.penY, text), nullptr);
        ASSERT_GT(canvas.changed(), 0);
        expectPixelsMatchModel(canvas, c.glyph, 8, 14, c.penX, c.penY);
    }
}

TEST(TtfChar, OneBitRasterReadsBitsFromTheLeft) {
    // The engine refuses the negative sizes that would choose one-bit
    // rendering, so turn a fresh glyph into one by hand: F's raster is 9
    // pixels wide, 2 bytes a row padded to 4. The caches start empty, so
    // that the glyph is fresh whatever ran before, and are emptied again
    // after, so that the altered glyph reaches no other test.
    zelFontCacheShutdown();
    struct EmptyCachesAfter {
        ~EmptyCachesAfter() { zelFontCacheShutdown(); }
    } emptyAfter;
    fontEntry *font = openFont("unicode_roman.ttf");
    glyphEntry *g = fetchGlyph(font, 'F');
    ASSERT_NE(g, nullptr);
    ASSERT_EQ(g->raster.width, 9);
    g->grayRender = 0;
    g->raster.cols = 4;
    g->raster.size = g->raster.rows * 4;
    for (int penX : {0, 64 * 9}) {
        Canvas canvas(24, 16);
        ASSERT_EQ(drawChar(canvas.im, 1, font, 2, 12, penX, 0, "F"), nullptr);
        expectPixelsMatchModel(canvas, "F", 2, 12, penX, 0);
    }
}

// FreeType 2 itself, loading and rendering the glyph with the same hinting
// (none when turned) and the same 16.16 matrix, is the reference for a real
// font: each pixel's level must be FreeType's coverage reduced to five
// levels, at the place FreeType puts its bitmap, one row lower: the
// origin's own row holds the pixels just above the baseline, where
// FreeType counts its bitmap_top from the row above.
TEST(TtfChar, RealGlyphsMatchFreeTypeRenderedDirectly) {
    FT_Library library;
    FT_Face face;
    ASSERT_EQ(FT_Init_FreeType(&library), 0);
    ASSERT_EQ(FT_New_Face(library, testfonts::dejavuSans, 0, &face), 0);
    for (double angle : {0.0, 0.7, kDemoAngle, 2.9})
        for (double size : {9.0, 23.0, 40.0}) {
            const char *error = nullptr;
            fontEntry *font =
                zel::detail::ttfFont(testfonts::dejavuSans, size, angle, &error);
            ASSERT_NE(font, nullptr);
            ASSERT_EQ(FT_Set_Char_Size(face, 0, static_cast<FT_F26Dot6>(size * 64), 96, 96),
                      0);
            FT_Matrix matrix{font->matrix.xx, font->matrix.xy, font->matrix.yx,
                             font->matrix.yy};
            FT_Set_Transform(face, &matrix, nullptr);
            const FT_Int32 flags =
                FT_LOAD_NO_BITMAP | (angle == 0.0 ? FT_LOAD_TARGET_NORMAL | FT_LOAD_NO_AUTOHINT
                                                  : FT_LOAD_NO_HINTING);
            for (char ch : {'Q', 'y', 'g', '&', 'W', '.'}) {
                SCOPED_TRACE(testing::Message()
                             << "size " << size << " angle " << angle << " char " << ch);
                ASSERT_EQ(FT_Load_Char(face, static_cast<FT_ULong>(ch), flags), 0);
                ASSERT_EQ(FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL), 0);
                const FT_Bitmap &bm = face->glyph->bitmap;
                const int x = 50, y = 50;
                Canvas canvas(100, 100);
                const char text[2] = {ch, 0};
                ASSERT_EQ(drawChar(canvas.im, 1, font, x, y, 0, 0, text), nullptr);
                int covered = 0;
                for (int r = 0; r < 100; ++r)
                    for (int c = 0; c < 100; ++c) {
                        const int br = r - (y + 1 - face->glyph->bitmap_top);
                        const int bc = c - (x + face->glyph->bitmap_left);
                        int level = 0;
                        if (br >= 0 && br < static_cast<int>(bm.rows) && bc >= 0 &&
                            bc < static_cast<int>(bm.width))
                            level = (bm.buffer[br * bm.pitch + bc] * 4 + 127) / 255;
                        covered += level > 0;
                        ASSERT_EQ(canvas.red(c, r), expectedRed(level)) << c << "," << r;
                    }
                EXPECT_GT(covered, 0);
            }
        }
    FT_Done_Face(face);
    FT_Done_FreeType(library);
}

TEST(TtfChar, ClippedAtEveryEdge) {
    fontEntry *font = openFont("unicode_roman.ttf");
    // A 10-pixel glyph box hanging off each side of a 6x6 image in turn.
    const int origins[][2] = {{-4, 4}, {-1, 4}, {1, 12}, {1, 2}, {-6, 10}, {3, 3}};
    for (const auto &o : origins) {
        Canvas canvas(6, 6);
        ASSERT_EQ(drawChar(canvas.im, 1, font, o[0], o[1], 0, 0, "F"), nullptr);
        expectPixelsMatchModel(canvas, "F", o[0], o[1], 0, 0);
    }
    // Entirely outside, in every direction, and far away.
    const int outside[][2] = {{-9, 3}, {7, 3}, {0, -1}, {0, 20}, {-2000000000, 2000000000}};
    for (const auto &o : outside) {
        Canvas canvas(6, 6);
        ASSERT_EQ(drawChar(canvas.im, 1, font, o[0], o[1], 0, 0, "F"), nullptr);
        EXPECT_EQ(canvas.changed(), 0);
    }
}

// One-bit glyphs, made by hand as above, always take their whole cached
// raster (a window of one would not hold the same bits): with the limit at
// zero they draw as without it, at sub-pixel pens and cut at every edge.
TEST(TtfChar, OneBitRastersAlwaysTakeTheCachedRoute) {
    const int origins[][2] = {{-9, 20}, {10, 3}, {24, 16}, {6, 36}, {-12, -4}, {30, 40}};
    for (double angle : {0.0, 0.8, 2.4}) {
        const char *error = nullptr;
        fontEntry *font = zel::detail::ttfFont(testfonts::dejavuSans, 33.0, angle, &error);
        ASSERT_NE(font, nullptr) << error;
        Canvas windowed(32, 32), cached(32, 32);
        for (const char *text : {"W", "g", "@", "Q"}) {
            glyphEntry *g = fetchGlyph(font, text[0]);
            ASSERT_NE(g, nullptr);
            g->grayRender = 0;
            g->raster.cols = ((g->raster.width + 7) / 8 + 3) & ~3;
            g->raster.size = static_cast<long>(g->raster.rows) * g->raster.cols;
            for (const auto &o : origins)
                for (int pen : {0, 23}) {
                    const long long previous = zel::detail::ttfWindowedRasterBytes(0);
                    ASSERT_EQ(drawChar(windowed.im, 1, font, o[0], o[1], pen, -pen, text),
                              nullptr);
                    zel::detail::ttfWindowedRasterBytes(previous);
                    ASSERT_EQ(drawChar(cached.im, 1, font, o[0], o[1], pen, -pen, text),
                              nullptr);
                }
        }
        EXPECT_GT(cached.changed(), 0);
        ASSERT_EQ(windowed.im->colorCount, cached.im->colorCount);
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 32; ++x)
                ASSERT_EQ(windowed.im->pixels[y][x], cached.im->pixels[y][x])
                    << "angle " << angle << " pixel " << x << "," << y;
    }
}

TEST(TtfChar, NegativeForegroundPaintsWithoutBlending) {
    fontEntry *font = openFont("unicode_roman.ttf");
    Canvas canvas(12, 12);
    for (int i = 2; i < 8; ++i)
        zelImageColorAllocate(canvas.im, 10 * i, 0, 0);
    // H has a half-covered column: it too gets index 5, and no colour is
    // added to the palette.
    ASSERT_EQ(drawChar(canvas.im, -5, font, 1, 10, 0, 0, "H"), nullptr);
    const testfonts::Glyph &h = testfonts::glyph("H");
    int covered = 0;
    for (int r = 0; r < 12; ++r)
        for (int c = 0; c < 12; ++c) {
            bool cov = modelCoverage(h, 1, 10, 0, 0, c, r) > 0;
            covered += cov;
            EXPECT_EQ(canvas.im->pixels[r][c], cov ? 5 : 0) << c << "," << r;
        }
    EXPECT_EQ(covered, 4 * 8);
    EXPECT_EQ(canvas.im->colorCount, 8);
}

TEST(TtfChar, OverlappingGlyphsBlendTwice) {
    fontEntry *font = openFont("unicode_roman.ttf");
    Canvas canvas(12, 12);
    // H's half column at 4 gets 50% twice: white -> 127 -> 63.
    ASSERT_EQ(drawChar(canvas.im, 1, font, 1, 10, 0, 0, "H"), nullptr);
    EXPECT_EQ(canvas.red(5, 5), 127);
    ASSERT_EQ(drawChar(canvas.im, 1, font, 1, 10, 0, 0, "H"), nullptr);
    EXPECT_EQ(canvas.red(5, 5), 63);
    EXPECT_EQ(canvas.red(4, 5), 0);
}

TEST(TtfChar, BlendCacheNeverHandsOutAStaleIndex) {
    fontEntry *font = openFont("unicode_roman.ttf");
    {
        // Two images with the same mixture each get their own grey.
        Canvas first(12, 12), second(12, 12);
        zelImageColorAllocate(second.im, 9, 9, 9); // grey lands at 3, not 2
        ASSERT_EQ(drawChar(first.im, 1, font, 1, 10, 0, 0, "H"), nullptr);
        ASSERT_EQ(drawChar(second.im, 1, font, 1, 10, 0, 0, "H"), nullptr);
        EXPECT_EQ(first.red(5, 5), 127);
        EXPECT_EQ(second.red(5, 5), 127);
        EXPECT_EQ(second.im->pixels[5][5], 3);
    }
    // The palette changes under a cached mixture: the grey's slot is freed
    // and given to red. The next draw must resolve grey again.
    Canvas canvas(12, 12);
    ASSERT_EQ(drawChar(canvas.im, 1, font, 1, 10, 0, 0, "H"), nullptr);
    ASSERT_EQ(canvas.im->pixels[5][5], 2);
    zelImageColorDeallocate(canvas.im, 2);
    ASSERT_EQ(zelImageColorAllocate(canvas.im, 255, 0, 0), 2);
    for (int r = 0; r < 12; ++r)
        std::memset(canvas.im->pixels[r], 0, 12);
    ASSERT_EQ(drawChar(canvas.im, 1, font, 1, 10, 0, 0, "H"), nullptr);
    EXPECT_EQ(canvas.red(5, 5), 127);
    EXPECT_EQ(canvas.im->green[canvas.im->pixels[5][5]], 127);
    // Foreground colour changed in place: blends follow it.
    canvas.im->red[1] = canvas.im->green[1] = canvas.im->blue[1] = 255;
    canvas.im->red[0] = canvas.im->green[0] = canvas.im->blue[0] = 0;
    for (int r = 0; r < 12; ++r)
        std::memset(canvas.im->pixels[r], 0, 12);
    ASSERT_EQ(drawChar(canvas.im, 1, font, 1, 10, 0, 0, "H"), nullptr);
    EXPECT_EQ(canvas.red(5, 5), 127);
    EXPECT_EQ(canvas.red(4, 5), 255);

    // An image created where a destroyed one lived, with another palette.
    zelImagePtr old = zelImageCreate(12, 12);
    zelImageColorAllocate(old, 255, 255, 255);
    zelImageColorAllocate(old, 0, 0, 0);
    ASSERT_EQ(drawChar(old, 1, font, 1, 10, 0, 0, "H"), nullptr);
    zelImageDestroy(old);
    zelImagePtr fresh = zelImageCreate(12, 12);
    zelImageColorAllocate(fresh, 255, 255, 255);
    zelImageColorAllocate(fresh, 0, 0, 0);
    zelImageColorAllocate(fresh, 0, 0, 255);
    ASSERT_EQ(drawChar(fresh, 1, font, 1, 10, 0, 0, "H"), nullptr);
    int grey = fresh->pixels[5][5];
    EXPECT_EQ(fresh->red[grey], 127);
    EXPECT_EQ(fresh->blue[grey], 127);
    zelImageDestroy(fresh);
}

// The clipped compositor with its table of blends against the plain
// per-pixel walk: texts of random rasters (grey and one-bit, with long empty
// runs) dropped at random places, clipped at every edge and far away, in
// random colours, blended or not, over images whose palettes are nearly
// full or change between texts, some with allocations refused. Each side
// has its own cache, so pixels, palettes and the caches' lists must all
// agree.
TEST(TtfChar, CompositeFastPathMatchesReference) {
    std::uint64_t state = 0x9E3779B97F4A7C15ULL;
    auto next = [&state](int n) {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<int>((state >> 33) % static_cast<std::uint64_t>(n));
    };
    auto samePalette = [](zelImagePtr a, zelImagePtr b) {
        if (a->colorCount != b->colorCount)
            return false;
        for (int i = 0; i < zelPaletteSize; ++i)
            if (a->red[i] != b->red[i] || a->green[i] != b->green[i] ||
                a->blue[i] != b->blue[i] || a->slotFree[i] != b->slotFree[i])
                return false;
        return true;
    };
    auto sameCache = [](const zelCache *a, const zelCache *b, zelImagePtr imA,
                        zelImagePtr imB) {
        const zelCacheElement *ea = a->mostRecent;
        const zelCacheElement *eb = b->mostRecent;
        for (; ea && eb; ea = ea->next, eb = eb->next) {
            const auto *ta = static_cast<const tweenColorEntry *>(ea->userData);
            const auto *tb = static_cast<const tweenColorEntry *>(eb->userData);
            if (ta->level != tb->level || ta->background != tb->background ||
                ta->foreground != tb->foreground || ta->color != tb->color ||
                (ta->image == imA) != (tb->image == imB))
                return false;
        }
        return !ea && !eb;
    };

    for (int round = 0; round < 60; ++round) {
        // Some caches far smaller than the renderer's, so that a text's
        // mixtures push each other out.
        auto makeCache = [limit = round % 3 == 1 ? 2 + next(3) : 0] {
            return limit ? zelCacheCreate(limit, zel::detail::tweenColorTest,
                                          zel::detail::tweenColorFetch,
                                          zel::detail::tweenColorRelease)
                         : zel::detail::ttfBlendCacheCreate();
        };
        zelCache *cacheA = round % 10 == 9 ? nullptr : makeCache();
        zelCache *cacheB = cacheA ? makeCache() : nullptr;
        const int w = 1 + next(round % 4 == 0 ? 3 : 40);
        const int h = 1 + next(round % 4 == 0 ? 3 : 40);
        zelImagePtr imA = zelImageCreate(w, h);
        zelImagePtr imB = zelImageCreate(w, h);
        ASSERT_TRUE(imA && imB);
        // Some palettes leave no room for the mixtures, so the closest
        // colour stands in.
        const int colours = round % 3 == 0 ? 250 + next(7) : 2 + next(6);
        for (int i = 0; i < colours; ++i) {
            const int r = next(256), g = next(256), b = next(256);
            zelImageColorAllocate(imA, r, g, b);
            zelImageColorAllocate(imB, r, g, b);
        }
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                imA->pixels[y][x] = imB->pixels[y][x] =
                    static_cast<unsigned char>(next(4) == 0 ? next(colours) : 0);

        for (int text = 0; text < 6; ++text) {
            // A text is a few rasters in one colour: the fast side blends
            // them through one table.
            struct Placed {
                TT_Raster_Map raster;
                int gray;
                long long x0, y0;
                std::vector<unsigned char> buffer;
            };
            std::vector<Placed> placed(static_cast<size_t>(1 + next(4)));
            for (Placed &p : placed) {
                p.gray = next(5) != 0;
                TT_Raster_Map &raster = p.raster;
                raster = TT_Raster_Map{};
                raster.rows = next(30);
                raster.width = next(45);
                raster.cols = ((p.gray ? raster.width : (raster.width + 7) / 8) + 3) & ~3;
                raster.flow = TT_Flow_Up;
                p.buffer.resize(static_cast<size_t>(raster.rows) * raster.cols + 1);
                for (auto &b : p.buffer) {
                    // Now and then a byte above the five levels the engine
                    // writes: both sides must still agree.
                    if (next(3) == 0)
                        b = p.gray && next(8) != 0 ? static_cast<unsigned char>(next(5))
                                                    : static_cast<unsigned char>(next(256));
                    else if (next(2) == 0)
                        b = p.gray ? 4 : 0xFF;
                }
                raster.bitmap = p.buffer.data();
                raster.size = static_cast<long>(p.buffer.size());
                p.x0 = next(w + 60) - 50;
                p.y0 = next(h + 40) - 5;
                if (next(12) == 0)
                    p.x0 += next(2) ? (1LL << 40) : -(1LL << 40);
                if (next(12) == 0)
                    p.y0 += next(2) ? (1LL << 40) : -(1LL << 40);
            }
            int foreground = next(imA->colorCount);
            if (next(4) == 0)
                foreground = -(1 + next(255));
            // Both sides allocate alike, so refusing the same allocations
            // (entries, list cells) must leave them alike too.
            const bool starve = next(4) == 0;
            const long failAt = 1 + next(6);
            const long failCount = next(2) ? 1 : 1 + next(4);

            zel::detail::failAllocation(starve ? failAt : 0, failCount);
            for (const Placed &p : placed)
                zel::detail::ttfCompositeReference(cacheA, imA, foreground, p.raster,
                                                   p.gray, p.x0, p.y0);
            const long allocationsA = zel::detail::allocationsCounted();
            zel::detail::failAllocation(starve ? failAt : 0, failCount);
            {
                zel::detail::BlendLookup blend(cacheB, imB, foreground);
                for (const Placed &p : placed)
                    zel::detail::ttfComposite(blend, p.raster, p.gray, p.x0, p.y0);
            }
            const long allocationsB = zel::detail::allocationsCounted();
            zel::detail::stopAllocationFailures();
            ASSERT_EQ(allocationsA, allocationsB) << round << " " << text;
            for (int y = 0; y < h; ++y)
                ASSERT_EQ(std::memcmp(imA->pixels[y], imB->pixels[y],
                                      static_cast<size_t>(w)),
                          0)
                    << "round " << round << " text " << text << " row " << y;
            ASSERT_TRUE(samePalette(imA, imB)) << round << " " << text;
            if (cacheA) {
                ASSERT_TRUE(sameCache(cacheA, cacheB, imA, imB))
                    << round << " " << text;
            }

            // Palette changes under cached mixtures.
            if (next(4) == 0) {
                const int slot = next(imA->colorCount);
                zelImageColorDeallocate(imA, slot);
                zelImageColorDeallocate(imB, slot);
                if (next(2)) {
                    const int r = next(256), g = next(256), b = next(256);
                    zelImageColorAllocate(imA, r, g, b);
                    zelImageColorAllocate(imB, r, g, b);
                }
            }
        }
        zelImageDestroy(imA);
        zelImageDestroy(imB);
        zelCacheDelete(cacheA);
        zelCacheDelete(cacheB);
    }
}

// Every short run of mixtures (levels 1, 4 and one the engine never writes,
// over two backgrounds) through the table and through a lookup per pixel,
// from the same warmed caches of several sizes: the caches' lists must end
// alike, so each hit, fetch and eviction reached the cache in its order.
TEST(TtfChar, BlendTableLeavesTheCacheAsALookupPerPixel) {
    constexpr int kLength = 5;
    const int levels[] = {1, 4, 7};
    auto list = [](const zelCache *cache) {
        std::vector<int> out;
        for (const zelCacheElement *e = cache->mostRecent; e; e = e->next) {
            const auto *t = static_cast<const tweenColorEntry *>(e->userData);
            out.push_back(t->level * 256 + t->background);
        }
        return out;
    };
    for (int limit : {2, 3, zel::detail::kTweenColorCacheLimit}) {
        for (int code = 0; code < 1296; ++code) { // 6 mixtures, 5 pixels
            zelCache *caches[2];
            zelImagePtr images[2];
            for (int side = 0; side < 2; ++side) {
                caches[side] = zelCacheCreate(limit, zel::detail::tweenColorTest,
                                              zel::detail::tweenColorFetch,
                                              zel::detail::tweenColorRelease);
                images[side] = zelImageCreate(kLength, 1);
                ASSERT_TRUE(caches[side] && images[side]);
                zelImageColorAllocate(images[side], 255, 255, 255);
                zelImageColorAllocate(images[side], 0, 0, 0);
                // The same mixtures already cached, in the same order.
                unsigned char warm[] = {2, 3, 4};
                TT_Raster_Map raster{};
                raster.rows = 1;
                raster.width = raster.cols = 3;
                raster.bitmap = warm;
                zel::detail::ttfCompositeReference(caches[side], images[side], 1, raster,
                                                   1, 0, 0);
                images[side]->pixels[0][1] = 1;
                zel::detail::ttfCompositeReference(caches[side], images[side], 1, raster,
                                                   1, 0, 0);
            }
            unsigned char row[kLength];
            int rest = code;
            for (int k = 0; k < kLength; ++k, rest /= 6) {
                row[k] = static_cast<unsigned char>(levels[rest % 6 / 2]);
                images[0]->pixels[0][k] = images[1]->pixels[0][k] =
                    static_cast<unsigned char>(rest % 2);
            }
            TT_Raster_Map raster{};
            raster.rows = 1;
            raster.width = raster.cols = kLength;
            raster.bitmap = row;
            zel::detail::ttfCompositeReference(caches[0], images[0], 1, raster, 1, 0, 0);
            {
                zel::detail::BlendLookup blend(caches[1], images[1], 1);
                zel::detail::ttfComposite(blend, raster, 1, 0, 0);
            }
            ASSERT_EQ(std::memcmp(images[0]->pixels[0], images[1]->pixels[0], kLength), 0)
                << limit << " " << code;
            ASSERT_EQ(list(caches[0]), list(caches[1])) << limit << " " << code;
            for (int side = 0; side < 2; ++side) {
                zelCacheDelete(caches[side]);
                zelImageDestroy(images[side]);
            }
        }
    }
}

// ---- Character decoding ---------------------------------------------------------

TEST(TtfDecode, ThreeRulesByCharacterMap) {
    fontEntry unicode{}, sjis{}, big5{}, roman{}, unicodeSjis{};
    unicode.hasUnicodeMap = 1;
    sjis.hasSjisMap = 1;
    big5.hasBig5Map = 1;
    roman.hasRomanMap = 1;
    unicodeSjis.hasUnicodeMap = unicodeSjis.hasSjisMap = 1;
    struct Case {
        const fontEntry *font;
        const char *text;
        int code, length;
    };
    const Case cases[] = {
        {&unicode, "\xC3\xA9", 0xE9, 2},
        {&unicode, "\xE2\x82\xAC", 0x20AC, 3},
        {&unicode, "\xE9x", 0xE9, 1},
        {&unicode, "\xE2\x82", 0xE2, 1},
        {&unicode, "\xC3", 0xC3, 1},
        {&unicode, "\xF0\x9F\x98\x80", 0xF0, 1},
        {&unicode, "\x80", 0x80, 1},
        {&unicode, "\xC0\x80", 0, 2}, // overlong, taken as it decodes
        {&unicode, "A", 'A', 1},
        {&unicode, "&#65;", 65, 5},
        {&unicode, "&#12345;", 12345, 8},
        {&unicode, "&#99999;x", 99999, 8},
        {&unicode, "&#123456;", '&', 1},
        {&unicode, "&#;", 0, 3},
        {&unicode, "&#6x;", '&', 1},
        {&unicode, "&#65", '&', 1},
        {&unicode, "&65;", '&', 1},
        {&unicode, "&", '&', 1},
        {&unicodeSjis, "\xE3\x81\x82", 0x3042, 3},
        {&sjis, "\xA4\xA2", 0x82A0, 2},
        {&sjis, "\xB0\xA1", 0x889F, 2},
        {&sjis, "\xA1\xA1", 0x8140, 2},
        {&sjis, "\xFE\xFE", 0xEFFC, 2},
        {&sjis, "A", 0x41, 1},
        {&sjis, "\xA4", 0xA4, 1},
        {&sjis, "\xA0\xA2", 0xA0, 1},
        {&big5, "\xA4\x40", 0xA440, 2},
        {&big5, "A", 0x41, 1},
        {&big5, "\xA4", 0xA4, 1},
        {&big5, "\xA0\x40", 0xA0, 1},
        {&roman, "\xDB", 0xDB, 1},
        {&roman, "\xDB\xDB", 0xDBDB, 2},
    };
    for (const Case &c : cases) {
        int code = -1;
        int length = zel::detail::ttfDecode(
            c.font, reinterpret_cast<const unsigned char *>(c.text), &code);
        EXPECT_EQ(code, c.code) << "text " << c.text;
        EXPECT_EQ(length, c.length) << "text " << c.text;
    }
}

TEST(TtfChar, DecodesAndAdvancesTheTextPosition) {
    fontEntry *font = openFont("unicode_roman.ttf");
    const char *text = "\xC3\xA9&#65;\xE2\x82\xAC";
    const char *next = text;
    const int wantAdvance[] = {448, 640, 640};
    const int wantLength[] = {2, 5, 3};
    for (int i = 0; i < 3; ++i) {
        const char *before = next;
        int advance = 0;
        TT_BBox *box = nullptr;
        ASSERT_EQ(zelttfchar(nullptr, 0, font, 0, 0, 0, 0, &advance, &box, &next), nullptr);
        EXPECT_EQ(next - before, wantLength[i]) << i;
        EXPECT_EQ(advance, wantAdvance[i]) << i;
    }
    EXPECT_EQ(*next, '\0');
}

} // namespace
