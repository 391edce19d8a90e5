// TrueType text: 1,000 characters measured then drawn, by zel, by FreeType 2
// directly (load, render and blit each glyph at the pen position) and by
// cairo on an A8 surface; and 30 chart labels of 12 points measured then
// drawn on an RGBA image by zelImageStringFT and on an ARGB32 surface by
// cairo.
#include "workloads.h"

#include <benchmark/benchmark.h>
#include <cairo-ft.h>
#include <cairo.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include <zel.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

using namespace bench;

namespace {

// 1.0 in FreeType's 16.16 fixed-point format.
constexpr int kFixed = 0x10000;

// The call with a null image measures into brect; the drawing call follows with the same
// arguments, and only if the first returned no error.
void textZel(benchmark::State &state, double points, double angle) {
    zelImagePtr im = zelImageCreate(kTextImageSize, kTextImageSize);
    zelImageColorAllocate(im, 255, 255, 255);
    const int black = zelImageColorAllocate(im, 0, 0, 0);
    int brect[8];
    textLines(); // generated before the clock starts
    for (auto _ : state) {
        for (int i = 0; i < kTextLines; i++) {
            const Point o = textOrigin(i, points, angle);
            const char *line = textLines()[i].c_str();
            const char *err =
                zelImageStringTTF(nullptr, brect, black, textFont(), points, angle, o.x, o.y, line);
            if (err == nullptr)
                err = zelImageStringTTF(im, brect, black, textFont(), points, angle, o.x, o.y,
                                        line);
            if (err != nullptr) {
                state.SkipWithError(err);
                break;
            }
        }
        benchmark::ClobberMemory();
    }
    zelImageDestroy(im);
}

// Sets the text by hand in two passes over each line, moving the pen by the glyph advances alone,
// with no kerning. Positions use FreeType's upward y axis, so o.y is turned into kSize - o.y and
// turned back when blitting.
void textFreetype(benchmark::State &state, double points, double angle) {
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    if (FT_Init_FreeType(&library) != 0 || FT_New_Face(library, textFont(), 0, &face) != 0) {
        state.SkipWithError("FreeType cannot open the font");
        return;
    }
    // A width of 0 means the same as the height. Sizes are in 26.6 points, so 12.0 becomes 768.
    FT_Set_Char_Size(face, 0, static_cast<FT_F26Dot6>(points * 64), static_cast<FT_UInt>(kDpi),
                     static_cast<FT_UInt>(kDpi));
    // The fields are xx, xy, yx, yy: a counter-clockwise rotation with y pointing up. An angle of
    // 0 gives 65536, 0, 0, 65536, the identity.
    FT_Matrix matrix = {static_cast<FT_Fixed>(std::cos(angle) * kFixed),
                        static_cast<FT_Fixed>(-std::sin(angle) * kFixed),
                        static_cast<FT_Fixed>(std::sin(angle) * kFixed),
                        static_cast<FT_Fixed>(std::cos(angle) * kFixed)};
    constexpr int kSize = kTextImageSize;
    std::vector<unsigned char> canvas(static_cast<std::size_t>(kSize) * kSize, 0);
    // Embedded bitmaps are refused because the measuring pass needs an outline, and the transform
    // could not rotate a bitmap.
    constexpr FT_Int32 kLoad = FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP;
    textLines(); // generated before the clock starts
    for (auto _ : state) {
        for (int i = 0; i < kTextLines; i++) {
            const Point o = textOrigin(i, points, angle);
            const std::string &line = textLines()[i];
            // Measure: every glyph's outline box at its pen position.
            FT_Vector pen = {o.x * 64, (kSize - o.y) * 64};
            // The box starts inside out, so the first glyph measured replaces all four sides.
            FT_BBox box = {LONG_MAX, LONG_MAX, LONG_MIN, LONG_MIN};
            for (unsigned char ch : line) {
                // The transform is applied when a glyph is loaded, so it has to be set before each
                // load. Passing the pen as the offset puts the outline at its place on the canvas.
                FT_Set_Transform(face, &matrix, &pen);
                if (FT_Load_Char(face, ch, kLoad) != 0)
                    continue;
                FT_BBox g;
                FT_Outline_Get_CBox(&face->glyph->outline, &g);
                box.xMin = std::min(box.xMin, g.xMin);
                box.yMin = std::min(box.yMin, g.yMin);
                box.xMax = std::max(box.xMax, g.xMax);
                box.yMax = std::max(box.yMax, g.yMax);
                // The advance has been rotated by the matrix too, so the pen follows the slanted
                // baseline. At angle 0 only pen.x changes; an advance of 640 is 10 pixels.
                pen.x += face->glyph->advance.x;
                pen.y += face->glyph->advance.y;
            }
            benchmark::DoNotOptimize(box);
            // Draw: render and blit, keeping the darker coverage.
            pen = {o.x * 64, (kSize - o.y) * 64};
            for (unsigned char ch : line) {
                FT_Set_Transform(face, &matrix, &pen);
                if (FT_Load_Char(face, ch, kLoad | FT_LOAD_RENDER) != 0)
                    continue;
                // The slot belongs to the face and is overwritten by the next load, so the bitmap
                // must be blitted before then.
                const FT_GlyphSlot slot = face->glyph;
                const FT_Bitmap &bm = slot->bitmap;
                const int left = slot->bitmap_left;
                // bitmap_left and bitmap_top already include the pen offset. bitmap_top counts up
                // from the canvas bottom: with a baseline at o.y = 100 and a glyph rising 9 pixels
                // above it, it is kSize - 91, and top becomes 91.
                const int top = kSize - slot->bitmap_top;
                for (unsigned r = 0; r < bm.rows; r++) {
                    const int y = top + static_cast<int>(r);
                    if (y < 0 || y >= kSize)
                        continue;
                    // pitch is signed and can exceed the width in bytes; the cast keeps the
                    // product signed, which unsigned r times pitch would not be.
                    const unsigned char *src = bm.buffer + static_cast<std::ptrdiff_t>(r) * bm.pitch;
                    unsigned char *dst = &canvas[static_cast<std::size_t>(y) * kSize];
                    for (unsigned c = 0; c < bm.width; c++) {
                        const int x = left + static_cast<int>(c);
                        // The larger coverage wins, so where glyph boxes overlap a 200 isn't lost
                        // to a 90. The range test on x must come first, as it guards dst[x].
                        if (x >= 0 && x < kSize && src[c] > dst[x])
                            dst[x] = src[c];
                    }
                }
                pen.x += slot->advance.x;
                pen.y += slot->advance.y;
            }
        }
        benchmark::ClobberMemory();
    }
    // The face goes first: closing the library also frees the faces opened from it.
    FT_Done_Face(face);
    FT_Done_FreeType(library);
}

void textCairo(benchmark::State &state, double points, double angle) {
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    if (FT_Init_FreeType(&library) != 0 || FT_New_Face(library, textFont(), 0, &face) != 0) {
        state.SkipWithError("FreeType cannot open the font");
        return;
    }
    cairo_font_face_t *font = cairo_ft_font_face_create_for_ft_face(face, 0);
    cairo_surface_t *surface =
        cairo_image_surface_create(CAIRO_FORMAT_A8, kTextImageSize, kTextImageSize);
    cairo_t *cr = cairo_create(surface);
    cairo_font_options_t *options = cairo_font_options_create();
    cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    cairo_set_font_options(cr, options);
    cairo_set_font_face(cr, font);
    cairo_set_font_size(cr, points * kDpi / 72.0);
    cairo_set_source_rgba(cr, 0, 0, 0, 1);
    textLines(); // generated before the clock starts
    for (auto _ : state) {
        for (int i = 0; i < kTextLines; i++) {
            const Point o = textOrigin(i, points, angle);
            const char *line = textLines()[i].c_str();
            cairo_save(cr);
            cairo_translate(cr, o.x, o.y);
            cairo_rotate(cr, -angle);
            // cairo_show_text starts at the current point and leaves it after the last glyph, so
            // each line sets it back to its own origin, which the translation above has moved to
            // (o.x, o.y).
            cairo_move_to(cr, 0, 0);
            cairo_text_extents_t extents;
            cairo_text_extents(cr, line, &extents);
            benchmark::DoNotOptimize(extents);
            cairo_show_text(cr, line);
            cairo_restore(cr);
        }
        cairo_surface_flush(surface);
    }
    cairo_font_options_destroy(options);
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    // cairo may still hold the face in its font caches: the face and its
    // library stay open for the rest of the run.
    cairo_font_face_destroy(font);
}

// ---- Labels on RGBA images --------------------------------------------------

constexpr int kLabels = 30;
constexpr double kLabelPoints = 12.0;

struct Label {
    std::string text;
    int x, y;
};

// Axis labels and a legend, as a chart sets them, over a 1024 x 1024 image.
const std::vector<Label> &labels() {
    static const std::vector<Label> all = [] {
        std::vector<Label> out;
        for (int i = 0; i < kLabels; i++) {
            char text[48];
            if (i < 12)
                std::snprintf(text, sizeof text, "%d,%03d.%d", 1 + i * 7, (i * 379) % 1000, i % 10);
            else if (i < 24)
                std::snprintf(text, sizeof text, "Q%d %d", 1 + i % 4, 2015 + i % 12);
            else
                std::snprintf(text, sizeof text, "Revenue by region %d (EUR)", i - 23);
            out.push_back({text, 40 + (i % 3) * 320, 60 + (i / 3) * 96});
        }
        return out;
    }();
    return all;
}

constexpr double kLabelGrey = 0x33 / 255.0;

void labelsRgbaZel(benchmark::State &state) {
    zelImagePtr im = zelImageCreateRGBA(kDrawSize, kDrawSize);
    zelImageFilledRectangle(im, 0, 0, kDrawSize - 1, kDrawSize - 1, zelRGB(255, 255, 255));
    const int grey = zelRGB(0x33, 0x33, 0x33);
    int brect[8];
    labels();
    for (auto _ : state) {
        for (const Label &l : labels()) {
            const char *err = zelImageStringFT(nullptr, brect, grey, textFont(), kLabelPoints, 0,
                                               l.x, l.y, l.text.c_str());
            if (err == nullptr)
                err = zelImageStringFT(im, brect, grey, textFont(), kLabelPoints, 0, l.x, l.y,
                                       l.text.c_str());
            if (err != nullptr) {
                state.SkipWithError(err);
                break;
            }
        }
        benchmark::ClobberMemory();
    }
    zelImageDestroy(im);
}

void labelsRgbaCairo(benchmark::State &state) {
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    if (FT_Init_FreeType(&library) != 0 || FT_New_Face(library, textFont(), 0, &face) != 0) {
        state.SkipWithError("FreeType cannot open the font");
        return;
    }
    cairo_font_face_t *font = cairo_ft_font_face_create_for_ft_face(face, 0);
    cairo_surface_t *surface =
        cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kDrawSize, kDrawSize);
    cairo_t *cr = cairo_create(surface);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    cairo_font_options_t *options = cairo_font_options_create();
    cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
    cairo_set_font_options(cr, options);
    cairo_set_font_face(cr, font);
    cairo_set_font_size(cr, kLabelPoints * kDpi / 72.0);
    cairo_set_source_rgb(cr, kLabelGrey, kLabelGrey, kLabelGrey);
    labels();
    for (auto _ : state) {
        for (const Label &l : labels()) {
            cairo_text_extents_t extents;
            cairo_text_extents(cr, l.text.c_str(), &extents);
            benchmark::DoNotOptimize(extents);
            cairo_move_to(cr, l.x, l.y);
            cairo_show_text(cr, l.text.c_str());
        }
        cairo_surface_flush(surface);
    }
    cairo_font_options_destroy(options);
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    cairo_font_face_destroy(font);
}

} // namespace

BENCHMARK(labelsRgbaZel)->Name("text_labels_rgba/zel")->Unit(benchmark::kMicrosecond);
BENCHMARK(labelsRgbaCairo)->Name("text_labels_rgba/cairo")->Unit(benchmark::kMicrosecond);

#define TEXT_CASE(tag, points, angle)                                                            \
    BENCHMARK_CAPTURE(textZel, tag, points, angle)                                               \
        ->Name("text_" #tag "/zel")                                                              \
        ->Unit(benchmark::kMillisecond);                                                         \
    BENCHMARK_CAPTURE(textFreetype, tag, points, angle)                                          \
        ->Name("text_" #tag "/limit")                                                            \
        ->Unit(benchmark::kMillisecond);                                                         \
    BENCHMARK_CAPTURE(textCairo, tag, points, angle)                                             \
        ->Name("text_" #tag "/cairo")                                                            \
        ->Unit(benchmark::kMillisecond)

TEXT_CASE(12pt_0deg, 12.0, 0.0);
TEXT_CASE(12pt_30deg, 12.0, kTextAngle);
TEXT_CASE(40pt_0deg, 40.0, 0.0);
TEXT_CASE(40pt_30deg, 40.0, kTextAngle);
