// Shaped text: the 1,000 Latin characters of the TrueType workload and an
// Arabic paragraph, measured then drawn, by zelImageStringFT and by cairo
// after HarfBuzz shaping (hb_shape, then cairo_glyph_extents and
// cairo_show_glyphs on an A8 surface). Pillow with its HarfBuzz layout runs
// in the Python script. Each repetition draws text not drawn before (the
// next set of textVariants()), so zel shapes it as cairo and Pillow do,
// rather than finding its layout from the last repetition; the _again row
// draws the same lines every time, as a program redrawing its labels does.
#include "workloads.h"

#include <benchmark/benchmark.h>
#include <cairo-ft.h>
#include <cairo.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <hb.h>
#include <zel.h>

#include <vector>

using namespace bench;

namespace {

// The lines to draw in one repetition: the next set, or always the first.
class Lines {
public:
    Lines(bool arabic, bool fresh) : sets_(textVariants(arabic)), fresh_(fresh) {}
    const std::vector<std::string> &next() {
        return sets_[fresh_ ? static_cast<std::size_t>(next_++ % kTextVariants) : 0];
    }

private:
    const std::vector<std::vector<std::string>> &sets_;
    bool fresh_;
    int next_ = 0;
};

void shapedZel(benchmark::State &state, double points, double angle, bool arabic, bool fresh) {
    zelImagePtr im = zelImageCreate(kTextImageSize, kTextImageSize);
    zelImageColorAllocate(im, 255, 255, 255);
    const int black = zelImageColorAllocate(im, 0, 0, 0);
    int brect[8];
    Lines sets(arabic, fresh);
    for (auto _ : state) {
        const std::vector<std::string> &lines = sets.next();
        for (int i = 0; i < kTextLines; i++) {
            const Point o = textOrigin(i, points, angle);
            const char *line = lines[i].c_str();
            const char *err =
                zelImageStringFT(nullptr, brect, black, textFont(), points, angle, o.x, o.y, line);
            if (err == nullptr)
                err = zelImageStringFT(im, brect, black, textFont(), points, angle, o.x, o.y,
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

void shapedCairo(benchmark::State &state, double points, double angle, bool arabic,
                 bool fresh) {
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    if (FT_Init_FreeType(&library) != 0 || FT_New_Face(library, textFont(), 0, &face) != 0) {
        state.SkipWithError("FreeType cannot open the font");
        return;
    }
    // HarfBuzz shapes from the file with its own OpenType functions, in 26.6
    // pixels; cairo renders through a FreeType face of its own.
    hb_blob_t *blob = hb_blob_create_from_file(textFont());
    hb_face_t *hbFace = hb_face_create(blob, 0);
    hb_font_t *hbFont = hb_font_create(hbFace);
    const int scale = static_cast<int>(points * kDpi / 72.0 * 64.0);
    hb_font_set_scale(hbFont, scale, scale);
    hb_buffer_t *buffer = hb_buffer_create();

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
    Lines sets(arabic, fresh);
    std::vector<cairo_glyph_t> glyphs;
    for (auto _ : state) {
        const std::vector<std::string> &lines = sets.next();
        for (int i = 0; i < kTextLines; i++) {
            const Point o = textOrigin(i, points, angle);
            hb_buffer_clear_contents(buffer);
            hb_buffer_add_utf8(buffer, lines[i].c_str(), -1, 0, -1);
            hb_buffer_guess_segment_properties(buffer);
            hb_shape(hbFont, buffer, nullptr, 0);
            unsigned count = 0;
            const hb_glyph_info_t *info = hb_buffer_get_glyph_infos(buffer, &count);
            const hb_glyph_position_t *pos = hb_buffer_get_glyph_positions(buffer, nullptr);
            glyphs.resize(count);
            double pen = 0;
            for (unsigned g = 0; g < count; g++) {
                glyphs[g].index = info[g].codepoint;
                glyphs[g].x = (pen + pos[g].x_offset) / 64.0;
                glyphs[g].y = -pos[g].y_offset / 64.0;
                pen += pos[g].x_advance;
            }
            cairo_save(cr);
            cairo_translate(cr, o.x, o.y);
            cairo_rotate(cr, -angle);
            cairo_text_extents_t extents;
            cairo_glyph_extents(cr, glyphs.data(), static_cast<int>(count), &extents);
            benchmark::DoNotOptimize(extents);
            cairo_show_glyphs(cr, glyphs.data(), static_cast<int>(count));
            cairo_restore(cr);
        }
        cairo_surface_flush(surface);
    }
    cairo_font_options_destroy(options);
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    cairo_font_face_destroy(font);
    hb_buffer_destroy(buffer);
    hb_font_destroy(hbFont);
    hb_face_destroy(hbFace);
    hb_blob_destroy(blob);
}

} // namespace

#define SHAPED_CASE(tag, points, angle, arabic, fresh)                                           \
    BENCHMARK_CAPTURE(shapedZel, tag, points, angle, arabic, fresh)                              \
        ->Name("shaped_" #tag "/zel")                                                            \
        ->Unit(benchmark::kMillisecond);                                                         \
    BENCHMARK_CAPTURE(shapedCairo, tag, points, angle, arabic, fresh)                            \
        ->Name("shaped_" #tag "/cairo")                                                          \
        ->Unit(benchmark::kMillisecond)

SHAPED_CASE(12pt_0deg, 12.0, 0.0, false, true);
SHAPED_CASE(12pt_30deg, 12.0, kTextAngle, false, true);
SHAPED_CASE(40pt_0deg, 40.0, 0.0, false, true);
SHAPED_CASE(40pt_30deg, 40.0, kTextAngle, false, true);
SHAPED_CASE(arabic, kArabicPoints, 0.0, true, true);
SHAPED_CASE(12pt_0deg_again, 12.0, 0.0, false, false);
