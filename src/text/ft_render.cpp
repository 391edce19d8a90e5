// Shaped text: glyph outlines and rasters at quarter-pixel positions,
// blending 256 coverage levels into the palette, the bounding rectangle and
// the public calls.
#include "text/ft.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <new>
#include <optional>

#include "core/coverage.h"
#include "core/detail.h"
#include "core/palette_blend.h"
#include "text/rgba_text.h"

namespace zel::detail {

namespace {


constexpr int kOnePixel = 64;     // 26.6
constexpr int kQuarterPixel = 16; // the pen is placed to a quarter pixel
constexpr int kFullCoverage = 255;
// A raster larger than this is never kept: only the part that lands in the
// image is rendered, for each drawing.
constexpr long long kMaxRasterBytes = 4LL << 20;
// Rasters a font at one size may hold before they are dropped, and outlines.
constexpr size_t kRasterBudget = 16u << 20;
constexpr size_t kOutlineLimit = 4096;
// Pen positions further out than this (in pixels) are neither measured nor
// drawn: nothing there can reach an image or an int.
constexpr double kFarAway = 1.0e12;

std::uint64_t rasterKey(unsigned glyph, int qx, int qy) {
    return (static_cast<std::uint64_t>(glyph) << 8) |
           static_cast<std::uint64_t>(qx << 4 | qy);
}

FT_Library libraryOf(const FtSizedFont *sized) {
    return sized->font->face->glyph->library;
}

void dropOutlines(FtSizedFont *sized) {
    for (auto &entry : sized->outlines)
        if (entry.second.outline.points || entry.second.outline.contours)
            FT_Outline_Done(libraryOf(sized), &entry.second.outline);
    sized->outlines.clear();
}

// Renders the outline, shifted by (dx, dy) in 26.6, into a zeroed bitmap
// whose bottom-left corner is the origin.
void render(FtSizedFont *sized, FT_Outline *outline, FT_Pos dx, FT_Pos dy,
            int width, int rows, int pitch, unsigned char *buffer) {
    FT_Bitmap bitmap{};
    bitmap.rows = static_cast<unsigned>(rows);
    bitmap.width = static_cast<unsigned>(width);
    bitmap.pitch = pitch;
    bitmap.buffer = buffer;
    bitmap.num_grays = 256;
    bitmap.pixel_mode = sized->mono ? FT_PIXEL_MODE_MONO : FT_PIXEL_MODE_GRAY;
    FT_Outline_Translate(outline, dx, dy);
    FT_Outline_Get_Bitmap(libraryOf(sized), outline, &bitmap);
    FT_Outline_Translate(outline, -dx, -dy);
}

// ---- Blending ---------------------------------------------------------------

// The palette index for each (background, coverage) mixture, kept by the
// thread: since a blend depends on nothing but the palette and the text
// colour, the next call goes on with the table when it meets the palette
// exactly as this one left it (the same image drawn again, most often).
using TextBlendTable = BlendTable<kFullCoverage>;
thread_local std::unique_ptr<TextBlendTable> blendTable;

// A text's blends: a negative colour draws index -colour unblended.
class Blender {
public:
    Blender(zelImagePtr im, int foreground) : fg_(foreground) {
        if (fg_ < 0)
            return;
        if (!blendTable) {
            blendTable = std::make_unique<TextBlendTable>();
            blendTable->reset();
        }
        blender_.emplace(im, fg_, blendTable.get());
    }

    unsigned char color(unsigned char background, int level) {
        if (fg_ < 0)
            return static_cast<unsigned char>(-fg_);
        return static_cast<unsigned char>(blender_->blend(background, level));
    }

private:
    int fg_;
    std::optional<PaletteBlender<kFullCoverage, BlendMix::truncated, false>> blender_;
};

// The palette writer of a text's coverage.
class PaletteWriter {
public:
    PaletteWriter(zelImagePtr im, Blender &blender) : im_(im), blender_(blender) {}
    unsigned char *row(long long y) const { return im_->pixels[y]; }
    void put(unsigned char &p, int level) const { p = blender_.color(p, level); }

    // A pixel of a colour glyph (premultiplied, alpha on top) over the
    // pixel's colour, resolved in the palette as any other colour.
    void putColor(unsigned char &p, std::uint32_t premul) const {
        const unsigned a = premul >> 24;
        if (a == 0)
            return;
        const auto over = [&](unsigned shift, int background) {
            const long long bg = background;
            return static_cast<int>(((premul >> shift) & 255) +
                                    (bg * (255 - a) + (bg >= 0 ? 127 : -127)) / 255);
        };
        p = static_cast<unsigned char>(resolveBlend(im_, over(16, im_->red[p]),
                                                    over(8, im_->green[p]),
                                                    over(0, im_->blue[p])));
    }

    // Hands f a writer of the colour (r, g, b, alpha) for a colour layer.
    template <class F>
    void withColor(const FT_Color &c, F f) const;

private:
    zelImagePtr im_;
    Blender &blender_;
};

// A colour layer on a palette image: the layer's colour resolved in the
// palette, each pixel blended at its coverage times the colour's alpha.
class PaletteLayerWriter {
public:
    PaletteLayerWriter(zelImagePtr im, const FT_Color &c)
        : im_(im), color_(zelImageColorResolve(im, c.red, c.green, c.blue)), alpha_(c.alpha) {}
    unsigned char *row(long long y) const { return im_->pixels[y]; }
    void put(unsigned char &p, int level) const {
        const int scaled = (level * alpha_ + kFullCoverage / 2) / kFullCoverage;
        if (scaled > 0 && color_ >= 0)
            p = static_cast<unsigned char>(
                paletteBlend<BlendMix::truncated>(im_, color_, p, scaled, kFullCoverage));
    }

private:
    zelImagePtr im_;
    int color_;
    int alpha_;
};

template <class F>
void PaletteWriter::withColor(const FT_Color &c, F f) const {
    f(PaletteLayerWriter(im_, c));
}

// Hands the visible part of a colour raster whose top-left pixel lands on
// column c0, row r0 to the writer, as it is or, monochrome, each pixel of
// at least half alpha opaque.
template <class Writer>
void compositeColor(const Writer &writer, const FtRaster &raster, bool mono,
                    const RasterClip &part, long long c0, long long r0) {
    for (long long k = part.rowBegin; k < part.rowEnd; ++k) {
        auto *dst = writer.row(r0 + k) + c0;
        const std::uint32_t *src = raster.colors.data() + k * raster.width;
        for (long long c = part.colBegin; c < part.colEnd; ++c) {
            std::uint32_t p = src[c];
            if (mono) {
                const unsigned a = p >> 24;
                if (a < 128)
                    continue;
                const auto straight = [&](unsigned shift) {
                    return std::min(255u, (((p >> shift) & 255) * 255 + a / 2) / a) << shift;
                };
                p = 0xFF000000u | straight(16) | straight(8) | straight(0);
            }
            writer.putColor(dst[c], p);
        }
    }
}

// Hands the visible part of a bitmap whose top-left pixel lands on column
// c0, row r0 to the writer.
template <class Writer>
void composite(const Writer &writer, const unsigned char *buffer, int pitch, bool mono,
               const RasterClip &part, long long c0, long long r0) {
    if constexpr (requires { writer.putRows(buffer, 0LL, part, 0LL, 0LL); }) {
        if (!mono) {
            writer.putRows(buffer, pitch, part, c0, r0);
            return;
        }
    }
    walkCoverage(
        buffer, pitch, mono, kFullCoverage, part,
        [&](long long k) { return writer.row(r0 + k) + c0; },
        [&](auto *dst, long long c, int level) { writer.put(dst[c], level); });
}

// Draws the visible part of a raster too large to keep: renders only that.
template <class Writer>
void drawWindowed(const Writer &writer, FtSizedFont *sized, unsigned glyph, int qx, int qy,
                  const FtRaster &raster, const RasterClip &part, long long c0, long long r0) {
    const int width = static_cast<int>(part.colEnd - part.colBegin);
    const int rows = static_cast<int>(part.rowEnd - part.rowBegin);
    const int pitch = sized->mono ? (width + 7) / 8 : width;
    const WindowResult drawn = drawWindow(
        part, pitch,
        [&](unsigned char *window) {
            ftRenderWindow(sized, glyph, qx, qy, raster, static_cast<int>(part.colBegin),
                           static_cast<int>(part.rowBegin), width, rows, pitch, window);
            return true;
        },
        [&](const unsigned char *window) {
            composite(writer, window, pitch, sized->mono, RasterClip{0, rows, 0, width},
                      c0 + part.colBegin, r0 + part.rowBegin);
        });
    if (drawn == WindowResult::noMemory)
        throw std::bad_alloc();
}

// ---- Rectangle ----------------------------------------------------------------

int roundToInt(double v) {
    if (!(v > INT_MIN))
        return INT_MIN;
    if (!(v < INT_MAX))
        return INT_MAX;
    return static_cast<int>(std::lround(v));
}

// The text's box in its own frame, from the squares of the pixels its
// glyph rasters cover.
class TextBox {
public:
    TextBox(int x, int y, double sinA, double cosA)
        : x_(x), y_(y), sin_(sinA), cos_(cosA),
          upright_(sinA == 0.0 && cosA == 1.0) {}

    // Raster columns c0 .. c1 - 1 and rows r0 .. r1 - 1 of the image.
    void add(long long c0, long long r0, long long c1, long long r1) {
        if (upright_) {
            // Upright text keeps to the pixel grid: the corners are the
            // outermost pixels themselves, taken into the box at the end.
            if (!pixels_) {
                cLo_ = c0;
                rLo_ = r0;
                cHi_ = c1 - 1;
                rHi_ = r1 - 1;
                pixels_ = true;
                return;
            }
            cLo_ = std::min(cLo_, c0);
            rLo_ = std::min(rLo_, r0);
            cHi_ = std::max(cHi_, c1 - 1);
            rHi_ = std::max(rHi_, r1 - 1);
            return;
        }
        for (long long c : {c0, c1})
            for (long long r : {r0, r1})
                addPoint(static_cast<double>(c), static_cast<double>(r));
    }

    void store(int *brect) {
        if (pixels_) {
            addPoint(static_cast<double>(cLo_), static_cast<double>(rLo_));
            addPoint(static_cast<double>(cHi_), static_cast<double>(rHi_));
            pixels_ = false;
        }
        if (!any_) {
            for (int i = 0; i < 4; ++i) {
                brect[2 * i] = x_;
                brect[2 * i + 1] = y_;
            }
            return;
        }
        // Rounding a corner moves it by up to half a pixel each way; the
        // margin keeps every covered square inside all the same.
        const double m = upright_ ? 0.0 : 0.75;
        const double corners[4][2] = {{uMin_ - m, vMin_ - m},
                                      {uMax_ + m, vMin_ - m},
                                      {uMax_ + m, vMax_ + m},
                                      {uMin_ - m, vMax_ + m}};
        for (int i = 0; i < 4; ++i) {
            const double u = corners[i][0], v = corners[i][1];
            brect[2 * i] = roundToInt(x_ + u * cos_ - v * sin_);
            brect[2 * i + 1] = roundToInt(y_ - (u * sin_ + v * cos_));
        }
    }

private:
    void addPoint(double c, double r) {
        const double dx = c - x_, dy = y_ - r;
        const double u = dx * cos_ + dy * sin_;
        const double v = -dx * sin_ + dy * cos_;
        if (!any_) {
            uMin_ = uMax_ = u;
            vMin_ = vMax_ = v;
            any_ = true;
            return;
        }
        uMin_ = std::min(uMin_, u);
        uMax_ = std::max(uMax_, u);
        vMin_ = std::min(vMin_, v);
        vMax_ = std::max(vMax_, v);
    }

    int x_, y_;
    double sin_, cos_;
    bool upright_;
    bool any_ = false;
    double uMin_ = 0, uMax_ = 0, vMin_ = 0, vMax_ = 0;
    // Upright: the outermost pixels so far.
    bool pixels_ = false;
    long long cLo_ = 0, rLo_ = 0, cHi_ = 0, rHi_ = 0;
};

// A 26.6 coordinate split into its pixel and its quarter within the pixel.
void splitQuarter(long long v, long long *pixel, int *quarter) {
    long long p = v >> 6; // floor
    int q = static_cast<int>(((v & 63) + kQuarterPixel / 2) / kQuarterPixel);
    if (q == 4) {
        ++p;
        q = 0;
    }
    *pixel = p;
    *quarter = q;
}

// Where a raster lands with the pen in pixel (col, row): its top-left
// pixel, and the part of it inside the image.
struct Placed {
    long long c0 = 0, r0 = 0;
    RasterClip part{};
};

// Places a raster at the pen and measures it into the box; when drawing,
// *at says where it lands. False when nothing of it is to be drawn.
bool place(zelImagePtr im, bool drawing, const FtRaster &raster, long long col, long long row,
           TextBox *box, Placed *at) {
    if (raster.width == 0 || raster.rows == 0)
        return false;
    at->c0 = col + raster.left;
    at->r0 = row - raster.top;
    box->add(at->c0, at->r0, at->c0 + raster.width, at->r0 + raster.rows);
    if (!drawing)
        return false;
    at->part = visiblePart(im, raster.width, raster.rows, at->c0, at->r0, RasterRows::down);
    return !at->part.empty();
}

// A glyph of colour layers (COLR): each layer's outline, in order, in its
// palette colour or (index 0xFFFF) the text colour, measured into the box
// and, with a writer, drawn. *layered false: the glyph has no layers.
template <class Writer>
const char *drawLayers(zelImagePtr im, const Writer *writer, FtSizedFont *sized,
                       unsigned glyph, int qx, int qy, long long col, long long row,
                       TextBox *box, bool *layered) {
    constexpr FT_UInt kTextColor = 0xFFFF;
    FT_LayerIterator it{};
    FT_UInt layer = 0, colorIndex = 0;
    while (FT_Get_Color_Glyph_Layer(sized->font->face, glyph, &layer, &colorIndex, &it)) {
        *layered = true;
        FtRaster *raster = ftRaster(sized, layer, qx, qy, false);
        if (!raster)
            return kLoadGlyph;
        Placed at;
        if (!place(im, writer != nullptr, *raster, col, row, box, &at) || raster->windowed)
            continue;
        ftRenderRaster(sized, layer, qx, qy, raster);
        if (!raster->rendered)
            continue;
        const FtFont *font = sized->font;
        const auto draw = [&](const auto &w) {
            composite(w, raster->buffer.data(), raster->pitch, sized->mono, at.part, at.c0,
                      at.r0);
        };
        if (colorIndex == kTextColor || colorIndex >= font->paletteEntries)
            draw(*writer);
        else
            writer->withColor(font->palette[colorIndex], draw);
    }
    return nullptr;
}

// Lays the glyphs out from the origin (x, y), measuring them into the box
// and, with a writer, drawing them; null, or the message.
template <class Writer>
const char *drawGlyphs(zelImagePtr im, const Writer *writer, const FtLayout &layout, int x,
                       int y, TextBox *box) {
    const double sinA = layout.fonts[0]->sinA;
    const double cosA = layout.fonts[0]->cosA;
    const bool upright = sinA == 0.0 && cosA == 1.0;
    for (const FtGlyph &g : layout.glyphs) {
        FtSizedFont *sized = layout.fonts[g.font];
        const auto gx = static_cast<double>(g.x), gy = static_cast<double>(g.y);
        const double px = x * 64.0 + (gx * cosA - gy * sinA);
        const double py = y * 64.0 - (gx * sinA + gy * cosA);
        if (!(std::fabs(px) < kFarAway * kOnePixel && std::fabs(py) < kFarAway * kOnePixel))
            continue;
        long long col = 0, row = 0;
        int qx = 0, qy = 0;
        // Upright, the pen is a whole 26.6 value already.
        splitQuarter(upright ? static_cast<long long>(px) : std::llround(px), &col, &qx);
        splitQuarter(upright ? static_cast<long long>(py) : std::llround(py), &row, &qy);
        if (sized->font->colorLayers) {
            bool layered = false;
            if (const char *error =
                    drawLayers(im, writer, sized, g.id, qx, qy, col, row, box, &layered))
                return error;
            if (layered)
                continue;
        }
        FtRaster *raster = ftRaster(sized, g.id, qx, qy, false);
        if (!raster)
            return kLoadGlyph;
        Placed at;
        if (!place(im, writer != nullptr, *raster, col, row, box, &at))
            continue;
        if (raster->color) {
            if (raster->rendered)
                compositeColor(*writer, *raster, sized->mono, at.part, at.c0, at.r0);
            continue;
        }
        if (raster->windowed) {
            drawWindowed(*writer, sized, g.id, qx, qy, *raster, at.part, at.c0, at.r0);
            continue;
        }
        ftRenderRaster(sized, g.id, qx, qy, raster);
        if (raster->rendered)
            composite(*writer, raster->buffer.data(), raster->pitch, sized->mono, at.part, at.c0,
                      at.r0);
    }
    return nullptr;
}

const char *stringFT(zelImagePtr im, int *brect, int fg, const char *fontList,
                     double ptsize, double angle, int x, int y, const char *text,
                     const zelTextOptions *options) {
    const FtOptions opt = ftResolveOptions(options);
    std::unique_lock<std::mutex> use = ftLockThreadCache();
    if (!use.owns_lock())
        return kNoEngine;
    thread_local FtLayout layout;
    if (const char *error = ftLayout(fontList, ptsize, angle, opt, text, &layout))
        return error;
    ftTrimRasters();
    TextBox box(x, y, layout.fonts[0]->sinA, layout.fonts[0]->cosA);
    const char *error = nullptr;
    if (im && im->isRGBA) {
        // Every int is a colour of an RGBA image.
        const RgbaTextWriter<kFullCoverage> writer(im, fg);
        error = drawGlyphs(im, &writer, layout, x, y, &box);
    } else if (im && fg >= -255 && fg <= 255) {
        Blender blender(im, fg);
        const PaletteWriter writer(im, blender);
        error = drawGlyphs(im, &writer, layout, x, y, &box);
    } else {
        error = drawGlyphs(im, static_cast<const PaletteWriter *>(nullptr), layout, x, y, &box);
    }
    if (error)
        return error;
    if (brect)
        box.store(brect);
    // A huge text's glyphs are not kept for the thread's next call.
    constexpr size_t kKeptGlyphs = 1u << 16;
    if (layout.glyphs.capacity() > kKeptGlyphs) {
        layout.glyphs = std::vector<FtGlyph>();
        layout.text = std::vector<std::uint32_t>();
    }
    return nullptr;
}

} // namespace

const FtOutline &ftOutline(FtSizedFont *sized, unsigned glyph) {
    if (sized->outlines.size() >= kOutlineLimit && !sized->outlines.count(glyph))
        dropOutlines(sized);
    // Looked up, then inserted: the map's piecewise construction would put
    // a symbol of the standard library into the shared library's exports.
    auto found = sized->outlines.find(glyph);
    if (found != sized->outlines.end())
        return found->second;
    FtOutline &o = sized->outlines.emplace(glyph, FtOutline{}).first->second;
    FT_Face face = sized->font->face;
    if (FT_Activate_Size(sized->size) != 0)
        return o;
    FT_Int32 flags = FT_LOAD_NO_BITMAP;
    if (!sized->hinting)
        flags |= FT_LOAD_NO_HINTING;
    else
        flags |= sized->mono ? FT_LOAD_TARGET_MONO : FT_LOAD_TARGET_NORMAL;
    if (FT_Load_Glyph(face, glyph, flags) != 0)
        return o;
    const FT_GlyphSlot slot = face->glyph;
    if (slot->format != FT_GLYPH_FORMAT_OUTLINE || slot->outline.n_points == 0) {
        o.ok = true; // nothing to draw
        return o;
    }
    if (FT_Outline_New(libraryOf(sized), static_cast<FT_UInt>(slot->outline.n_points),
                       slot->outline.n_contours, &o.outline) != 0) {
        o.outline = FT_Outline{};
        return o;
    }
    FT_Outline_Copy(&slot->outline, &o.outline);
    if (sized->angle != 0.0) {
        constexpr double kFixed16 = 65536.0;
        FT_Matrix m;
        m.xx = static_cast<FT_Fixed>(sized->cosA * kFixed16);
        m.xy = static_cast<FT_Fixed>(-sized->sinA * kFixed16);
        m.yx = static_cast<FT_Fixed>(sized->sinA * kFixed16);
        m.yy = m.xx;
        FT_Outline_Transform(&o.outline, &m);
    }
    o.ok = true;
    return o;
}

namespace {

// The raster of a key from the map, made and kept on first use.
FtRaster *findRaster(FtSizedFont *sized, std::uint64_t key, unsigned glyph, int qx, int qy) {
    auto it = sized->rasters.find(key);
    if (it == sized->rasters.end() && sized->bitmapScale > 0) {
        // Colour bitmaps: box and pixels at once.
        if (sized->rasterBytes > kRasterBudget)
            ftDropRasters(sized);
        FtRaster r;
        if (!ftColorRaster(sized, glyph, qx, qy, &r))
            return nullptr;
        sized->rasterBytes += r.colors.size() * sizeof(std::uint32_t);
        return &sized->rasters.emplace(key, std::move(r)).first->second;
    }
    if (it == sized->rasters.end()) {
        const FtOutline &o = ftOutline(sized, glyph);
        if (!o.ok)
            return nullptr;
        if (sized->rasterBytes > kRasterBudget)
            ftDropRasters(sized);
        FtRaster r;
        if (o.outline.n_points > 0) {
            FT_Outline outline = o.outline;
            const FT_Pos dx = qx * kQuarterPixel, dy = -qy * kQuarterPixel;
            FT_Outline_Translate(&outline, dx, dy);
            FT_BBox cbox;
            FT_Outline_Get_CBox(&outline, &cbox);
            FT_Outline_Translate(&outline, -dx, -dy);
            const long long left = cbox.xMin >> 6;
            const long long right = (cbox.xMax + 63) >> 6;
            const long long bottom = cbox.yMin >> 6;
            const long long top = (cbox.yMax + 63) >> 6;
            if (right > left && top > bottom && right - left < INT_MAX / 2 &&
                top - bottom < INT_MAX / 2) {
                r.left = static_cast<int>(left);
                r.top = static_cast<int>(top);
                r.width = static_cast<int>(right - left);
                r.rows = static_cast<int>(top - bottom);
                r.pitch = sized->mono ? (r.width + 7) / 8 : r.width;
                r.windowed = static_cast<long long>(r.pitch) * r.rows > kMaxRasterBytes;
            }
        }
        it = sized->rasters.emplace(key, std::move(r)).first;
    }
    return &it->second;
}

} // namespace

void ftDropRasters(FtSizedFont *sized) {
    sized->rasters.clear();
    sized->rasterBytes = 0;
    sized->recent.fill(FtSizedFont::RecentRaster{});
}

FtRaster *ftRaster(FtSizedFont *sized, unsigned glyph, int qx, int qy,
                   bool renderIt) {
    const std::uint64_t key = rasterKey(glyph, qx, qy);
    constexpr std::uint64_t kGolden = 0x9E3779B97F4A7C15ull;
    FtSizedFont::RecentRaster &recent =
        sized->recent[(key * kGolden) >> (64 - FtSizedFont::kRecentBits)];
    if (recent.key == key) {
        if (renderIt)
            ftRenderRaster(sized, glyph, qx, qy, recent.raster);
        return recent.raster;
    }
    FtRaster *found = findRaster(sized, key, glyph, qx, qy);
    if (!found)
        return nullptr;
    recent = {key, found};
    if (renderIt)
        ftRenderRaster(sized, glyph, qx, qy, found);
    return found;
}


void ftRenderRaster(FtSizedFont *sized, unsigned glyph, int qx, int qy, FtRaster *raster) {
    FtRaster &r = *raster;
    if (!r.rendered && !r.windowed && !r.color && r.width > 0) {
        const FtOutline &loaded = ftOutline(sized, glyph);
        if (!loaded.ok || loaded.outline.n_points == 0)
            return;
        FT_Outline outline = loaded.outline;
        r.buffer.assign(static_cast<size_t>(r.pitch) * r.rows, 0);
        render(sized, &outline,
               qx * kQuarterPixel - static_cast<FT_Pos>(r.left) * kOnePixel,
               -qy * kQuarterPixel - static_cast<FT_Pos>(r.top - r.rows) * kOnePixel,
               r.width, r.rows, r.pitch, r.buffer.data());
        r.rendered = true;
        sized->rasterBytes += r.buffer.size();
    }
}

void ftRenderWindow(FtSizedFont *sized, unsigned glyph, int qx, int qy,
                    const FtRaster &raster, int dx, int dy, int width, int rows,
                    int pitch, unsigned char *buffer) {
    const FtOutline &o = ftOutline(sized, glyph);
    if (!o.ok || o.outline.n_points == 0)
        return;
    FT_Outline outline = o.outline;
    const long long left = static_cast<long long>(raster.left) + dx;
    const long long bottom = static_cast<long long>(raster.top) - dy - rows;
    render(sized, &outline, qx * kQuarterPixel - static_cast<FT_Pos>(left) * kOnePixel,
           -qy * kQuarterPixel - static_cast<FT_Pos>(bottom) * kOnePixel, width,
           rows, pitch, buffer);
}

} // namespace zel::detail

extern "C" const char *zelImageStringFTEx(zelImagePtr im, int *brect, int fg,
                                          const char *fontList, double ptsize,
                                          double angle, int x, int y,
                                          const char *text,
                                          const zelTextOptions *options) {
    try {
        return zel::detail::stringFT(im, brect, fg, fontList, ptsize, angle, x, y,
                                     text, options);
    } catch (...) {
        return zel::detail::kNoGlyphContainer;
    }
}

extern "C" const char *zelImageStringFT(zelImagePtr im, int *brect, int fg,
                                        const char *fontList, double ptsize,
                                        double angle, int x, int y,
                                        const char *text) {
    return zelImageStringFTEx(im, brect, fg, fontList, ptsize, angle, x, y, text,
                              nullptr);
}
