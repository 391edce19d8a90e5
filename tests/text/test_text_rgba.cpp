// Text on RGBA images: coverage (256 levels for the shaped text, the
// engine's five for the TrueType call) times the colour's alpha, laid over
// each pixel by the reference blend or stored with zelBlendReplace; held to
// FreeType's own rendering and to the palette kind's pixels.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include <ft2build.h>
#include FT_FREETYPE_H

#include "core/rgba.h"
#include "test_fonts.h"
#include "text/rgba_text.h"
#include "zel.h"

namespace {

using zel::detail::blendReference;
using zel::detail::Pixel;
using zel::detail::withCoverage;

// The canvas and pen position shared by the glyph tests. Size 20 is in points, which at 96 dpi
// makes 20 * 96 / 72, about 26.7 pixels per em.
constexpr int kW = 64;
constexpr int kH = 48;
constexpr int kX = 10;
constexpr int kY = 36;
constexpr double kSize = 20.0;

// Coverage of one glyph drawn by FreeType itself with the pen at (px, py).
std::vector<int> freetypeCoverage(FT_ULong code, bool mono, int px, int py) {
    // Pixels outside the glyph's bitmap keep coverage 0, so the caller can compare the whole
    // canvas and also catch ink laid where none belongs.
    std::vector<int> cover(kW * kH, 0);
    FT_Library lib = nullptr;
    FT_Face face = nullptr;
    EXPECT_EQ(FT_Init_FreeType(&lib), 0);
    EXPECT_EQ(FT_New_Face(lib, testfonts::dejavuSans, 0, &face), 0);
    // FreeType takes the size in 26.6 fixed point, here 20 * 64 = 1280. A width of 0 means the
    // same as the height.
    EXPECT_EQ(FT_Set_Char_Size(face, 0, static_cast<FT_F26Dot6>(kSize * 64), 96, 96), 0);
    // The load target selects the hinting and has to match the render mode below, or the outline
    // would be fitted for the other kind of rendering.
    const FT_Int32 target = mono ? FT_LOAD_TARGET_MONO : FT_LOAD_TARGET_NORMAL;
    EXPECT_EQ(FT_Load_Char(face, code, FT_LOAD_NO_BITMAP | target), 0);
    EXPECT_EQ(FT_Render_Glyph(face->glyph, mono ? FT_RENDER_MODE_MONO : FT_RENDER_MODE_NORMAL),
              0);
    const FT_Bitmap &b = face->glyph->bitmap;
    for (unsigned r = 0; r < b.rows; ++r)
        for (unsigned c = 0; c < b.width; ++c) {
            // The pitch is signed. Widening r to long keeps the product signed, where unsigned
            // arithmetic would wrap on a negative pitch.
            const unsigned char *row = b.buffer + static_cast<long>(r) * b.pitch;
            // A monochrome bitmap packs eight pixels to a byte, leftmost in the highest bit:
            // column 10 is in byte 1, shifted down by 5. The bit becomes 0 or 255, so both modes
            // use one scale.
            const int v = mono ? ((row[c >> 3] >> (7 - (c & 7))) & 1) * 255 : row[c];
            const int x = px + face->glyph->bitmap_left + static_cast<int>(c);
            // bitmap_top counts upward from the baseline while image rows count downward. With the
            // pen at 36 and a top of 20, the first bitmap row lands on row 16.
            const int y = py - face->glyph->bitmap_top + static_cast<int>(r);
            // Parts beyond the canvas are dropped, which makes this the expected result for
            // clipped glyphs too.
            if (x >= 0 && x < kW && y >= 0 && y < kH)
                cover[y * kW + x] = v;
        }
    // The face goes before the library that owns it. The bitmap belongs to the face's glyph slot,
    // so its coverage had to be copied out by now.
    FT_Done_Face(face);
    FT_Done_FreeType(lib);
    return cover;
}

// The background of a case at (x, y): one colour, or with kMixed runs of
// three columns that alternate between opaque and translucent colours, so
// that runs of four pixels straddle the two.
constexpr Pixel kMixed = 1;

Pixel backgroundAt(Pixel background, int x, int y) {
    // kMixed takes up the raw pixel value 1, so that one value can't be used as a plain
    // background.
    if (background != kMixed)
        return background;
    // The channel values vary with the position, so a pixel blended with a neighbour's background
    // shows up as a difference. At (4, 2) v is 148 + 22 = 170 and 4 / 3 is odd, giving the opaque
    // colour (170, 90, 200). The translucent columns get an alpha from 30 to 229.
    const auto v = static_cast<unsigned>(x * 37 + y * 11);
    return (x / 3) % 2 ? zelRGB(v & 255, 90, 200)
                       : static_cast<Pixel>(zelRGBA(200, v & 255, 40, 30 + (v % 200)));
}

// The pixels are written straight into the rows, so the background is stored exactly whatever the
// blending mode, which then applies to the text alone. The caller destroys the image.
zelImagePtr rgbaFilled(Pixel background, int blending) {
    zelImagePtr im = zelImageCreateRGBA(kW, kH);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x)
            im->rgbaPixels[y][x] = backgroundAt(background, x, y);
    zelImageSetBlending(im, blending);
    return im;
}

// One glyph drawn over the background with the pen at (px, py), compared
// pixel by pixel with FreeType's coverage blended by the reference; the
// pixels that differ (the first few reported), and in *covered those the
// glyph covers.
struct GlyphCase {
    const char *what;
    int color;
    Pixel background;
    int blending;
    unsigned flags;
};

// Works out each expected pixel from three independent sources, FreeType's coverage, the
// background formula and the reference blend, and compares for exact equality. The code is cast to
// a single char, so it has to be an ASCII character.
int wrongPixels(FT_ULong code, const GlyphCase &c, int px, int py, int *covered) {
    const bool mono = (c.flags & zelTextMonochrome) != 0;
    const std::vector<int> cover = freetypeCoverage(code, mono, px, py);
    zelImagePtr im = rgbaFilled(c.background, c.blending);
    const char text[] = {static_cast<char>(code), 0};
    zelTextOptions options{};
    options.flags = c.flags;
    EXPECT_EQ(zelImageStringFTEx(im, nullptr, c.color, testfonts::dejavuSans, kSize, 0, px, py,
                                 text, &options),
              nullptr);
    int wrong = 0;
    *covered = 0;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            const int v = cover[y * kW + x];
            *covered += v != 0;
            // Coverage reaches the blend through the source's alpha: the colour's own alpha is
            // scaled by v, and the colour channels are what the blend then lays down.
            const Pixel src =
                withCoverage(static_cast<Pixel>(c.color), static_cast<unsigned>(v));
            // Recomputed from the formula, because the image already holds the text at this point.
            const Pixel bg = backgroundAt(c.background, x, y);
            Pixel want = blendReference(bg, src);
            // Replacing stores the source unblended, translucent edges included. A source with
            // alpha 0 leaves the background, otherwise the empty parts of the glyph's box would be
            // expected to punch a hole in it.
            if (c.blending == zelBlendReplace)
                want = zel::detail::alphaOf(src) == 0 ? bg : src;
            const Pixel got = im->rgbaPixels[y][x];
            // The increment is reached only when the pixels differ, so wrong counts every mismatch
            // while just the first four are printed.
            if (got != want && wrong++ < 4)
                ADD_FAILURE() << x << "," << y << " coverage " << v << ": " << std::hex << got
                              << " not " << want;
        }
    zelImageDestroy(im);
    return wrong;
}

TEST(TextRgba, ShapedTextBlendsFreeTypesCoverageTimesTheColoursAlpha) {
    // The cases pair opaque and translucent text with transparent, opaque, translucent and mixed
    // backgrounds, then change the blending mode and the rendering mode one at a time.
    const Pixel opaque = zelRGB(10, 120, 240);
    const Pixel translucent = static_cast<Pixel>(zelRGBA(250, 250, 0, 100));
    const GlyphCase cases[] = {
        {"white over transparent", zelRGB(255, 255, 255), zel::detail::transparentBlack,
         zelBlendOver, 0},
        {"translucent over opaque", zelRGBA(200, 30, 60, 150), opaque, zelBlendOver, 0},
        // A negative int is a colour with alpha here, not an unblended index.
        {"negative colour", zelRGBA(0, 0, 255, 64), translucent, zelBlendOver, 0},
        {"opaque over translucent", zelRGB(0, 0, 0), translucent, zelBlendOver, 0},
        {"opaque over mixed", zelRGB(20, 40, 60), kMixed, zelBlendOver, 0},
        {"translucent over mixed", zelRGBA(220, 40, 60, 77), kMixed, zelBlendOver, 0},
        {"replace", zelRGBA(200, 30, 60, 150), opaque, zelBlendReplace, 0},
        {"monochrome", zelRGBA(200, 30, 60, 150), translucent, zelBlendOver,
         zelTextMonochrome},
    };
    for (FT_ULong code : {FT_ULong('g'), FT_ULong('Q')})
        for (const GlyphCase &c : cases) {
            SCOPED_TRACE(std::string(c.what) + " " + static_cast<char>(code));
            int covered = 0;
            EXPECT_EQ(wrongPixels(code, c, kX, kY, &covered), 0);
            // Without this a glyph with no coverage at all would pass, as an untouched background
            // has no wrong pixels.
            EXPECT_GT(covered, 20);
        }
}

// The rows of a glyph go to the image eight or four pixels at a time where
// they can: a glyph cut by each edge of the image, or ending a few pixels
// short of the right one, has the same pixels as everywhere else.
TEST(TextRgba, ShapedTextBlendsTheSameWhereTheImageEdgesCutIt) {
    const GlyphCase cases[] = {
        {"opaque over opaque", zelRGB(20, 40, 60), zelRGB(255, 255, 255), zelBlendOver, 0},
        {"translucent over mixed", zelRGBA(220, 40, 60, 77), kMixed, zelBlendOver, 0},
    };
    // The pen runs from left of the image to two pixels short of its right edge, in uneven steps,
    // so that the visible part of a row ends at different widths.
    const int xs[] = {-11, -5, -1, 3, kW - 22, kW - 17, kW - 13, kW - 9, kW - 5, kW - 2};
    // A baseline at row 9 cuts off the tops of tall glyphs. One at kH + 5 lies below the image, so
    // just what rises more than five rows above it can show.
    const int ys[] = {9, kY, kH + 5};
    int total = 0;
    for (FT_ULong code : {FT_ULong('W'), FT_ULong('g'), FT_ULong('i')})
        for (const GlyphCase &c : cases)
            for (int x : xs)
                for (int y : ys) {
                    SCOPED_TRACE(std::string(c.what) + " " + static_cast<char>(code) + " at " +
                                 std::to_string(x) + "," + std::to_string(y));
                    int covered = 0;
                    EXPECT_EQ(wrongPixels(code, c, x, y, &covered), 0);
                    total += covered;
                }
    // Some positions may show little or nothing of a narrow glyph, so the covered pixels are
    // checked as a sum over all positions and not one by one.
    EXPECT_GT(total, 5000);
}

// The writer's routes for whole rows (four pixels at a time, and eight with
// AVX2 where the processor has it) against put() pixel by pixel: random
// rasters, with runs of empty and full coverage, placed across every edge
// of an image of opaque pixels or of opaque and translucent ones mixed.
TEST(TextRgba, RowRoutesLayThePixelsPutLaysOneByOne) {
    using zel::detail::RasterClip;
    using zel::detail::RgbaTextWriter;
    constexpr int kImageW = 40, kImageH = 6;
    const int colors[] = {zelRGB(20, 40, 60), zelRGBA(220, 40, 60, 77), zelRGBA(9, 200, 3, 254)};
    // The fixed seed makes a failing trial number repeatable.
    std::mt19937 rng(25);
    // Gives 0 to n - 1, so n must not be 0. Subtracting from the result, as for c0 below, shifts
    // the range to negative values.
    const auto below = [&](unsigned n) { return static_cast<int>(rng() % n); };
    int drawn = 0;
    for (int trial = 0; trial < 600; ++trial) {
        // The periods 3, 2 and 7 share no factor, so the choices repeat after 42 trials and 600
        // trials meet every combination of colour, background kind and blending mode at least 14
        // times.
        const int color = colors[trial % 3];
        const bool mixed = trial % 2 != 0;
        const int blending = trial % 7 == 0 ? zelBlendReplace : zelBlendOver;
        const int width = 1 + below(30), rows = 1 + below(5);
        // Up to two padding bytes follow each row and are filled with random coverage as well. A
        // route that stepped by the width, or read past it, would give different pixels.
        const long long pitch = width + below(3);
        std::vector<unsigned char> raster(static_cast<size_t>(pitch * rows));
        for (unsigned char &b : raster) {
            // A quarter of the bytes are empty and a quarter full, with the rest spread over all
            // values, so groups of equal extremes turn up next to partial coverage.
            const int kind = below(4);
            b = static_cast<unsigned char>(kind == 0 ? 0 : kind == 1 ? 255 : below(256));
        }
        // The column offset runs from -15 to 44 and the row offset from -2 to 7 on an image of 40
        // by 6, so a raster can hang over any edge or miss the image altogether.
        const long long c0 = below(kImageW + 20) - 15, r0 = below(kImageH + 4) - 2;
        std::vector<Pixel> background(kImageW * kImageH);
        for (Pixel &p : background)
            p = mixed && below(3) == 0 ? static_cast<Pixel>(zelRGBA(below(256), 7, 99, below(256)))
                                       : zelRGB(below(256), 30, 200);
        zelImagePtr ims[3];
        // The three images start out identical. The first takes put(), the second putRow() and the
        // third putRows(), so a difference between them comes from the route.
        for (zelImagePtr &im : ims) {
            im = zelImageCreateRGBA(kImageW, kImageH);
            zelImageSetBlending(im, blending);
            for (int y = 0; y < kImageH; ++y)
                for (int x = 0; x < kImageW; ++x)
                    im->rgbaPixels[y][x] = background[static_cast<size_t>(y * kImageW + x)];
        }
        // The clip is computed once, from the first image, and holds for the others because they
        // have the same size. Its bounds are raster coordinates, to which c0 and r0 are added to
        // reach the image.
        const RasterClip part = zel::detail::visiblePart(ims[0], width, rows, c0, r0,
                                                         zel::detail::RasterRows::down);
        if (!part.empty()) {
            ++drawn;
            const RgbaTextWriter<255> plain(ims[0], color), byRow(ims[1], color),
                byRows(ims[2], color);
            for (long long k = part.rowBegin; k < part.rowEnd; ++k) {
                const unsigned char *cover = raster.data() + k * pitch;
                for (long long c = part.colBegin; c < part.colEnd; ++c)
                    plain.put(plain.row(r0 + k)[c0 + c], cover[c]);
                // Both pointers start at the first visible column, the image one shifted by c0.
                // The last argument is the number of image pixels from there to the right edge:
                // with c0 = 30 and colBegin = 0 it is 10, however short the run is.
                byRow.putRow(byRow.row(r0 + k) + c0 + part.colBegin, cover + part.colBegin,
                             part.colEnd - part.colBegin, kImageW - (c0 + part.colBegin));
            }
            // This route gets the whole raster and the clip, and has to find the visible rows and
            // columns for itself.
            byRows.putRows(raster.data(), pitch, part, c0, r0);
        }
        // The whole image is compared and not just the clip, so writing beyond the visible part is
        // caught too. A trial whose clip is empty has to leave the backgrounds equal.
        for (int y = 0; y < kImageH; ++y)
            for (int x = 0; x < kImageW; ++x) {
                SCOPED_TRACE("trial " + std::to_string(trial) + " at " + std::to_string(x) +
                             "," + std::to_string(y));
                ASSERT_EQ(ims[1]->rgbaPixels[y][x], ims[0]->rgbaPixels[y][x]);
                ASSERT_EQ(ims[2]->rgbaPixels[y][x], ims[0]->rgbaPixels[y][x]);
            }
        for (zelImagePtr im : ims)
            zelImageDestroy(im);
    }
    // Trials that miss the image prove nothing about the routes, so more than half of them have to
    // have drawn.
    EXPECT_GT(drawn, 300);
}

// Palette pixels of black text on white, as coverage levels 0..4 of the
// TrueType call (its blends round toward zero: 255, 191, 127, 63, 0).
std::vector<int> paletteLevels(const char *text) {
    // White is allocated first and so is index 0, the background. Black on white makes each
    // blended entry a grey, which is why reading red alone is enough.
    zelImagePtr im = zelImageCreate(kW * 2, kH);
    zelImageColorAllocate(im, 255, 255, 255);
    const int black = zelImageColorAllocate(im, 0, 0, 0);
    EXPECT_EQ(zelImageStringTTF(im, nullptr, black, testfonts::dejavuSans, 12, 0, 4, kY, text),
              nullptr);
    std::vector<int> levels;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW * 2; ++x) {
            const int grey = im->red[im->pixels[y][x]];
            // Maps the greys back to levels, for example 191 to 1 and 63 to 3. A grey that is none
            // of the four listed counts as full coverage.
            levels.push_back(grey == 255 ? 0 : grey == 191 ? 1 : grey == 127 ? 2 : grey == 63 ? 3 : 4);
        }
    zelImageDestroy(im);
    return levels;
}

// The palette image serves as the measure of coverage. The same text is drawn at the same place on
// an RGBA image, and each pixel there has to be the colour at that level blended over the
// background.
TEST(TextRgba, TrueTypeTextBlendsTheEnginesFiveLevels) {
    const char *const text = "Ag&#1;";
    const std::vector<int> levels = paletteLevels(text);
    const Pixel background = zelRGB(40, 200, 90);
    // The last colour has an alpha of just 3, where the rounding of a quarter, half or three
    // quarters of it decides the whole result.
    for (int color : {zelRGB(255, 255, 255), zelRGBA(200, 30, 60, 150), zelRGBA(9, 9, 9, 3)}) {
        SCOPED_TRACE(color);
        zelImagePtr im = zelImageCreateRGBA(kW * 2, kH);
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW * 2; ++x)
                im->rgbaPixels[y][x] = background;
        ASSERT_EQ(zelImageStringTTF(im, nullptr, color, testfonts::dejavuSans, 12, 0, 4, kY, text),
                  nullptr);
        int covered = 0, wrong = 0;
        const unsigned alpha = zel::detail::alphaOf(static_cast<Pixel>(color));
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW * 2; ++x) {
                const auto l = static_cast<unsigned>(levels[static_cast<size_t>(y * kW * 2 + x)]);
                covered += l != 0;
                // A quarter of the alpha per level, rounded to nearest with halves going up. Alpha
                // 150 at level 1 is 37.5 and gives 304 / 8 = 38, while alpha 3 at levels 1 to 4
                // gives 1, 2, 2 and 3.
                const unsigned as = (2 * alpha * l + 4) / 8;
                // The top byte holds 255 minus the alpha, so an opaque colour has 0 there. An
                // alpha of 38 is stored as 217, which also sets the sign bit when the pixel is
                // read as an int.
                const Pixel src = (static_cast<Pixel>(color) & 0xFFFFFFu) | (255u - as) << 24;
                wrong += im->rgbaPixels[y][x] != blendReference(background, src);
            }
        EXPECT_GT(covered, 40);
        EXPECT_EQ(wrong, 0);
        zelImageDestroy(im);
    }
}

// Compares where the two kinds put ink, not its colour: a pixel touched on one image must be
// touched on the other, for plain, right-to-left and two-line text, level and rotated.
TEST(TextRgba, BothKindsTouchTheSamePixels) {
    const char *const texts[] = {"Hello, world", "\xD9\x85\xD8\xB1\xD8\xAD\xD8\xA8\xD8\xA7 1",
                                 "x\ny"};
    for (const char *text : texts)
        for (double angle : {0.0, 0.5}) {
            SCOPED_TRACE(text);
            zelImagePtr palette = zelImageCreate(140, 60);
            zelImageColorAllocate(palette, 255, 255, 255);
            zelImageColorAllocate(palette, 0, 0, 0);
            zelImagePtr rgba = zelImageCreateRGBA(140, 60);
            int r1[8], r2[8];
            ASSERT_EQ(zelImageStringFT(palette, r1, 1, "DejaVu Sans", 12, angle, 8, 40, text),
                      nullptr);
            ASSERT_EQ(zelImageStringFT(rgba, r2, zelRGB(0, 0, 0), "DejaVu Sans", 12, angle, 8, 40,
                                       text),
                      nullptr);
            // Equal rectangles show that the layout agrees, before the ink is compared.
            EXPECT_EQ(std::vector<int>(r1, r1 + 8), std::vector<int>(r2, r2 + 8));
            int touched = 0;
            for (int y = 0; y < 60; ++y)
                for (int x = 0; x < 140; ++x) {
                    // Index 0 is the white allocated first, so any other index is ink. On the RGBA
                    // image the counterpart is a pixel that is no longer transparent black.
                    const bool inked = palette->pixels[y][x] != 0;
                    touched += inked;
                    EXPECT_EQ(inked, rgba->rgbaPixels[y][x] != zel::detail::transparentBlack)
                        << x << "," << y;
                }
            EXPECT_GT(touched, 30);
            zelImageDestroy(palette);
            zelImageDestroy(rgba);
        }
}

} // namespace

// ---- Colour glyphs -------------------------------------------------------------

namespace {

const char *const kEmojiFont = "/usr/share/fonts/truetype/noto/NotoColorEmoji.ttf";
const char *const kUnicorn = "\xF0\x9F\xA6\x84"; // U+1F984, in no outline font here

// Totals over one source bitmap, against which the scaled drawings are measured.
struct Strike {
    double sum[4] = {0, 0, 0, 0}; // premultiplied alpha, red, green, blue
    double ppem = 0;              // 26.6
    int width = 0;
};

// The unicorn's bitmap in the font's strike, read by FreeType itself.
Strike unicornStrike() {
    Strike s;
    FT_Library lib = nullptr;
    FT_Face face = nullptr;
    EXPECT_EQ(FT_Init_FreeType(&lib), 0);
    EXPECT_EQ(FT_New_Face(lib, kEmojiFont, 0, &face), 0);
    // A bitmap font offers fixed sizes, so one of its strikes is selected by index where the
    // outline font above was given a size.
    EXPECT_EQ(FT_Select_Size(face, 0), 0);
    s.ppem = static_cast<double>(face->available_sizes[0].y_ppem);
    EXPECT_EQ(FT_Load_Char(face, 0x1F984, FT_LOAD_COLOR), 0);
    const FT_Bitmap &b = face->glyph->bitmap;
    // The sums below read four bytes per pixel in this order and would be meaningless in another
    // format.
    EXPECT_EQ(b.pixel_mode, FT_PIXEL_MODE_BGRA);
    s.width = static_cast<int>(b.width);
    for (unsigned y = 0; y < b.rows; ++y)
        for (unsigned x = 0; x < b.width; ++x) {
            const unsigned char *p = b.buffer + static_cast<long>(y) * b.pitch + 4 * x;
            // The bytes are blue, green, red, alpha, and are read from the end to match the order
            // of sum. FreeType's colours are already multiplied by alpha, so they are added as
            // they are.
            s.sum[0] += p[3];
            s.sum[1] += p[2];
            s.sum[2] += p[1];
            s.sum[3] += p[0];
        }
    FT_Done_Face(face);
    FT_Done_FreeType(lib);
    return s;
}

} // namespace

TEST(TextRgba, ColourBitmapGlyphsAreScaledToTheSizeAskedOnBothKinds) {
    const Strike strike = unicornStrike();
    constexpr double points = 20;
    // The wanted size in 26.6 pixels, 20 * 64 * 96 / 72 or about 1706.7, over the strike's, also
    // 26.6. A strike of 128 pixels, 8192 in those units, would be scaled by about 0.208.
    const double scale = points * 64 * 96 / 72 / strike.ppem;
    constexpr int side = 80;
    for (double angle : {0.0, 0.7}) {
        SCOPED_TRACE(angle);
        zelImagePtr rgba = zelImageCreateRGBA(side, side);
        int rect[8];
        ASSERT_EQ(zelImageStringFT(rgba, rect, zelRGB(0, 0, 0), kEmojiFont, points, angle, 20, 55,
                                   kUnicorn),
                  nullptr);
        // Scaling by area keeps the sum of the premultiplied components,
        // times the square of the scale.
        double sum[4] = {0, 0, 0, 0};
        int colourful = 0;
        for (int y = 0; y < side; ++y)
            for (int x = 0; x < side; ++x) {
                const Pixel p = rgba->rgbaPixels[y][x];
                const double a = zel::detail::alphaOf(p);
                sum[0] += a;
                // The image stores colours not multiplied by alpha, so each is weighted here to
                // match the strike's sums: red 200 at alpha 51 adds 40.
                sum[1] += zel::detail::redOf(p) * a / 255;
                sum[2] += zel::detail::greenOf(p) * a / 255;
                sum[3] += zel::detail::blueOf(p) * a / 255;
                // Counts pixels that are not grey, which the black text colour could not produce.
                colourful += a > 0 && zel::detail::redOf(p) != zel::detail::blueOf(p);
            }
        // The sums may be off by 2 percent, which leaves room for rounding in each pixel. As the
        // sums don't depend on position, the same check serves the rotated drawing.
        for (int ch = 0; ch < 4; ++ch)
            EXPECT_NEAR(sum[ch], strike.sum[ch] * scale * scale, strike.sum[ch] * scale * scale * 0.02)
                << ch;
        EXPECT_GT(colourful, 100);
        // The difference between these two corners is the width just when the text is level. The
        // corners are inclusive, hence the 1 added.
        if (angle == 0.0) {
            EXPECT_NEAR(rect[2] - rect[0] + 1, strike.width * scale, 2.0);
        }

        // On a palette image the same pixels, laid over its white and
        // resolved in the palette: exact while slots are left.
        zelImagePtr palette = zelImageCreate(side, side);
        zelImageColorAllocate(palette, 255, 255, 255);
        ASSERT_EQ(zelImageStringFT(palette, nullptr, 0, kEmojiFont, points, angle, 20, 55,
                                   kUnicorn),
                  nullptr);
        // White is the one colour allocated here, so the further entries were added by the drawing
        // itself.
        EXPECT_GT(palette->colorCount, 32);
        int far = 0, drawn = 0;
        for (int y = 0; y < side; ++y)
            for (int x = 0; x < side; ++x) {
                // The RGBA drawing checked above becomes the expectation, laid over white by the
                // reference blend.
                const Pixel over = blendReference(zelRGB(255, 255, 255), rgba->rgbaPixels[y][x]);
                const int i = palette->pixels[y][x];
                drawn += i != 0;
                const int d = std::max({std::abs(palette->red[i] - static_cast<int>(zel::detail::redOf(over))),
                                        std::abs(palette->green[i] - static_cast<int>(zel::detail::greenOf(over))),
                                        std::abs(palette->blue[i] - static_cast<int>(zel::detail::blueOf(over)))});
                // A pixel counts as far off when its worst channel misses by more than 24. Fewer
                // than one in twenty may, so with 400 drawn pixels at most 19. This tolerates the
                // approximate colours a full palette leads to.
                far += d > 24;
            }
        EXPECT_GT(drawn, 200);
        EXPECT_LT(far, drawn / 20);
        zelImageDestroy(rgba);
        zelImageDestroy(palette);
    }
}

TEST(TextRgba, AColourEmojiComesFromFontconfigWhenNoListedFontHasIt) {
    // Returns the image's 90 * 40 pixels row by row, so that whole drawings can be compared with a
    // single equality.
    const auto drawn = [](const char *fonts, unsigned flags) {
        zelImagePtr im = zelImageCreateRGBA(90, 40);
        zelTextOptions options{};
        options.flags = flags;
        EXPECT_EQ(zelImageStringFTEx(im, nullptr, zelRGB(0, 0, 0), fonts, 14, 0, 4, 30,
                                     (std::string("Ab") + kUnicorn).c_str(), &options),
                  nullptr);
        std::vector<Pixel> pixels;
        for (int y = 0; y < 40; ++y)
            pixels.insert(pixels.end(), im->rgbaPixels[y], im->rgbaPixels[y] + 90);
        zelImageDestroy(im);
        return pixels;
    };
    const std::vector<Pixel> fallback = drawn("DejaVu Sans", 0);
    // Leaving the emoji font out of the list must give the same pixels as naming it second.
    // Forbidding the system fallback must change them, which shows that the emoji did come from
    // there.
    EXPECT_EQ(fallback, drawn((std::string("DejaVu Sans;") + kEmojiFont).c_str(), 0));
    EXPECT_NE(fallback, drawn("DejaVu Sans", zelTextNoSystemFallback));
    // The letters are black, so an opaque pixel with red well above blue can come from the emoji
    // alone. Without it, two drawings that both lacked the emoji in colour could still agree.
    EXPECT_TRUE(std::any_of(fallback.begin(), fallback.end(), [](Pixel p) {
        return zel::detail::alphaOf(p) == 255 && zel::detail::redOf(p) > zel::detail::blueOf(p) + 60;
    }));
}

TEST(TextRgba, ColourLayersTakeTheirPaletteColourOrTheTextColourOnBothKinds) {
    // The test font's "A": the B box (columns 2..4, rows 0..11 above the
    // baseline) in red, then the H box (columns 1..3 and half of 4, rows
    // 0..7) in the text colour.
    const std::string font = testfonts::path("colr.ttf");
    enum Want { white, red, text, mixed };
    // Gives the expected colour of a cell, counted in columns from the pen and rows up from the
    // baseline. The H box is tested first because it is painted last and hides the red beneath it.
    // In column 4 it covers half a pixel, so the text colour mixes with the red there.
    const auto want = [](int col, int up) {
        const bool b = col >= 2 && col <= 4 && up >= 0 && up < 12;
        const bool h = col >= 1 && col <= 4 && up >= 0 && up < 8;
        if (h)
            return col == 4 ? mixed : text;
        return b ? red : white;
    };
    for (bool rgba : {true, false}) {
        SCOPED_TRACE(rgba ? "RGBA" : "palette");
        zelImagePtr im = rgba ? zelImageCreateRGBA(24, 24) : zelImageCreate(24, 24);
        int blue = 0;
        if (rgba) {
            // A new RGBA image is transparent, so it is filled with white to match the palette
            // image, whose first allocated colour is its background.
            zelImageFilledRectangle(im, 0, 0, 23, 23, zelRGB(255, 255, 255));
            blue = zelRGB(0, 0, 255);
        } else {
            zelImageColorAllocate(im, 255, 255, 255);
            blue = zelImageColorAllocate(im, 0, 0, 255);
        }
        int rect[8];
        ASSERT_EQ(zelImageStringFT(im, rect, blue, font.c_str(), 12, 0, 4, 20, "A"), nullptr);
        // The pen is at row 20 and the first row above the baseline is 19, so the twelfth is 8.
        EXPECT_EQ(rect[5], 8); // the top of the red layer
        for (int y = 0; y < 24; ++y)
            for (int x = 0; x < 24; ++x) {
                // The same call yields a packed colour on an RGBA image and a palette index on the
                // other kind, so the channels are taken apart in two ways.
                const int c = zelImageGetPixel(im, x, y);
                const int r = rgba ? static_cast<int>(zel::detail::redOf(static_cast<Pixel>(c))) : im->red[c];
                const int g = rgba ? static_cast<int>(zel::detail::greenOf(static_cast<Pixel>(c))) : im->green[c];
                const int b = rgba ? static_cast<int>(zel::detail::blueOf(static_cast<Pixel>(c))) : im->blue[c];
                // Turns image coordinates into the box's: pixel (6, 19) is column 2, row 0, inside
                // both boxes, and so has to show the text colour.
                switch (want(x - 4, 19 - y)) {
                case white:
                    EXPECT_TRUE(r == 255 && g == 255 && b == 255) << x << "," << y;
                    break;
                case red:
                    EXPECT_TRUE(r == 255 && g == 0 && b == 0) << x << "," << y;
                    break;
                case text:
                    EXPECT_TRUE(r == 0 && g == 0 && b == 255) << x << "," << y;
                    break;
                case mixed:
                    // Half coverage of blue over red gives about 127 in both channels. The wide
                    // bounds accept the rounding of either kind, while green has to stay 0, since
                    // white showing through would raise it.
                    EXPECT_TRUE(r > 60 && r < 200 && g == 0 && b > 60 && b < 200) << x << "," << y;
                    break;
                }
            }
        zelImageDestroy(im);
    }
}
