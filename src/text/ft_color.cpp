// Shaped text: glyphs of colour bitmap fonts (colour emoji), their strike's
// bitmap scaled to the size asked and turned by the text's angle.
#include "text/ft.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <vector>

namespace zel::detail {

namespace {

// Colour rasters beyond this many pixels are measured, not drawn.
constexpr long long kMaxColorPixels = 1LL << 20;

// Premultiplied components of one pixel.
struct Premul {
    float a = 0, r = 0, g = 0, b = 0;
    void add(const Premul &o, float w) {
        a += o.a * w;
        r += o.r * w;
        g += o.g * w;
        b += o.b * w;
    }
};

// The overlap of [a0, a1) with [i, i + 1).
float overlap(double a0, double a1, long long i) {
    return static_cast<float>(std::max(0.0, std::min(a1, i + 1.0) - std::max(a0, static_cast<double>(i))));
}

// A source bitmap in its own pixels: columns 0..w-1, rows 0..h-1 downward.
struct Source {
    int w, h;
    std::vector<Premul> px;
    const Premul &at(int x, int y) const { return px[static_cast<size_t>(y) * w + x]; }
};

// The average of the source over the rectangle [x0, x1) x [y0, y1) of its
// own pixel units (area-weighted: every part of a source pixel counts as
// much as it covers).
Premul boxAverage(const Source &src, double x0, double x1, double y0, double y1) {
    Premul sum;
    const long long i0 = std::max(0LL, static_cast<long long>(std::floor(x0)));
    const long long i1 = std::min<long long>(src.w, static_cast<long long>(std::ceil(x1)));
    const long long j0 = std::max(0LL, static_cast<long long>(std::floor(y0)));
    const long long j1 = std::min<long long>(src.h, static_cast<long long>(std::ceil(y1)));
    for (long long j = j0; j < j1; ++j) {
        const float wy = overlap(y0, y1, j);
        for (long long i = i0; i < i1; ++i)
            sum.add(src.at(static_cast<int>(i), static_cast<int>(j)), wy * overlap(x0, x1, i));
    }
    const auto area = static_cast<float>((x1 - x0) * (y1 - y0));
    if (area > 0) {
        sum.a /= area;
        sum.r /= area;
        sum.g /= area;
        sum.b /= area;
    }
    return sum;
}

std::uint32_t pack(const Premul &p) {
    const auto clamp = [](float v, unsigned hi) {
        return static_cast<unsigned>(std::clamp(std::lround(v), 0L, static_cast<long>(hi)));
    };
    const unsigned a = clamp(p.a, 255);
    return a << 24 | clamp(p.r, a) << 16 | clamp(p.g, a) << 8 | clamp(p.b, a);
}

} // namespace

bool ftColorRaster(FtSizedFont *sized, unsigned glyph, int qx, int qy, FtRaster *raster) {
    FT_Face face = sized->font->face;
    if (FT_Activate_Size(sized->size) != 0 || FT_Load_Glyph(face, glyph, FT_LOAD_COLOR) != 0)
        return false;
    raster->color = true;
    const FT_GlyphSlot slot = face->glyph;
    const FT_Bitmap &bm = slot->bitmap;
    if (slot->format != FT_GLYPH_FORMAT_BITMAP || bm.pixel_mode != FT_PIXEL_MODE_BGRA ||
        bm.width == 0 || bm.rows == 0)
        return true; // nothing to draw
    Source src{static_cast<int>(bm.width), static_cast<int>(bm.rows), {}};
    src.px.resize(static_cast<size_t>(src.w) * src.h);
    for (int y = 0; y < src.h; ++y) {
        const unsigned char *row = bm.buffer + static_cast<long>(y) * bm.pitch;
        for (int x = 0; x < src.w; ++x) {
            const unsigned char *p = row + 4 * x; // B, G, R, A, premultiplied
            src.px[static_cast<size_t>(y) * src.w + x] = {static_cast<float>(p[3]),
                                                          static_cast<float>(p[2]),
                                                          static_cast<float>(p[1]),
                                                          static_cast<float>(p[0])};
        }
    }
    // In the pixel frame of the pen's pixel (x right, y up, the origin at
    // its top-left corner), the pen is at (qx / 4, -qy / 4) and the strike's
    // bitmap, scaled by s, spans u in [left, left + w) s and v in
    // [top - h, top) s around it, turned by the angle.
    const double s = sized->bitmapScale;
    const double px = qx / 4.0, py = -qy / 4.0;
    const double u0 = slot->bitmap_left * s, u1 = (slot->bitmap_left + src.w) * s;
    const double v0 = (slot->bitmap_top - src.h) * s, v1 = slot->bitmap_top * s;
    const double c = sized->cosA, sn = sized->sinA;
    double xMin = INFINITY, xMax = -INFINITY, yMin = INFINITY, yMax = -INFINITY;
    for (double u : {u0, u1})
        for (double v : {v0, v1}) {
            const double x = px + u * c - v * sn, y = py + u * sn + v * c;
            xMin = std::min(xMin, x);
            xMax = std::max(xMax, x);
            yMin = std::min(yMin, y);
            yMax = std::max(yMax, y);
        }
    const double left = std::floor(xMin), right = std::ceil(xMax);
    const double bottom = std::floor(yMin), top = std::ceil(yMax);
    if (!(right - left < INT_MAX / 2 && top - bottom < INT_MAX / 2))
        return true;
    raster->left = static_cast<int>(left);
    raster->top = static_cast<int>(top);
    raster->width = static_cast<int>(right - left);
    raster->rows = static_cast<int>(top - bottom);
    raster->pitch = raster->width;
    if (static_cast<long long>(raster->width) * raster->rows > kMaxColorPixels)
        return true; // measured, not drawn
    raster->colors.assign(static_cast<size_t>(raster->width) * raster->rows, 0);
    const bool upright = sn == 0.0 && c == 1.0;
    // Source units of one target pixel.
    const double step = 1.0 / s;
    for (int k = 0; k < raster->rows; ++k)
        for (int col = 0; col < raster->width; ++col) {
            const double x0 = left + col, yTop = top - k;
            Premul p;
            if (upright) {
                // The target pixel's square, in source pixels.
                const double sx0 = (x0 - px - u0) * step;
                const double sy0 = (v1 - (yTop - py)) * step;
                p = boxAverage(src, sx0, sx0 + step, sy0, sy0 + step);
            } else {
                // The square of one target pixel around the point the
                // pixel's centre turns back to.
                const double dx = x0 + 0.5 - px, dy = yTop - 0.5 - py;
                const double u = dx * c + dy * sn, v = -dx * sn + dy * c;
                const double sx = (u - u0) * step, sy = (v1 - v) * step;
                p = boxAverage(src, sx - step / 2, sx + step / 2, sy - step / 2, sy + step / 2);
            }
            raster->colors[static_cast<size_t>(k) * raster->width + col] = pack(p);
        }
    raster->rendered = true;
    return true;
}

} // namespace zel::detail
