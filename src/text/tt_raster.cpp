// The font-engine layer's rasteriser: a glyph container's outline, shifted,
// into a caller's grey pixmap or one-bit bitmap, tile by tile.
#include <climits>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include "text/tt_records.h"
#include "zel.h"

namespace zel::tt {

namespace {

// Large maps are rasterised in tiles: FreeType's grey spans carry 16-bit
// columns, and its one-bit rasteriser takes 16-bit extents. One-bit tiles
// start on byte boundaries.
constexpr long kGrayTile = 16384;
constexpr long kMonoTile = 32760;
static_assert(kMonoTile % 8 == 0, "one-bit tiles start on a byte boundary");

constexpr int kFullLevel = 4;

char tagFromFlag(TT_Byte flag)
{
    if (flag & TT_Flag_On_Curve)
        return FT_CURVE_TAG_ON;
    return (flag & TT_Flag_Cubic) ? FT_CURVE_TAG_CUBIC : FT_CURVE_TAG_CONIC;
}

enum class RasterKind { gray, mono };

// Coverage 0..255 from FreeType to the five levels 0..4, rounded to the
// nearest level: a pixel needs at least 1/8 coverage to show at all, and
// only full coverage gives level 4 at coverage 255 (225 and up round to 4).
constexpr TT_Byte levelFromCoverage(unsigned coverage)
{
    return static_cast<TT_Byte>((coverage * kFullLevel + 127) / 255);
}

// The same rounding looked up, for the span callback's inner loop.
struct LevelTable {
    TT_Byte level[256];
    constexpr LevelTable() : level()
    {
        for (unsigned c = 0; c < 256; ++c)
            level[c] = levelFromCoverage(c);
    }
};
constexpr LevelTable kLevels;

struct MapTarget {
    TT_Byte *buffer;
    long cols;
    long rows;
    long width;
    int flow;
    long tileX;   // pixel column of the tile's left edge
    long tileY;   // pixel row (from the bottom) of the tile's bottom edge
    long tileW;
    long tileH;
};

// Byte offset of the start of row r counted from the bottom.
inline long rowOffset(const MapTarget &t, long r)
{
    long index = t.flow == TT_Flow_Up ? r : t.rows - 1 - r;
    return index * t.cols;
}

void graySpans(int y, int count, const FT_Span *spans, void *user)
{
    const MapTarget &t = *static_cast<const MapTarget *>(user);
    if (y < 0 || y >= t.tileH)
        return;
    TT_Byte *row = t.buffer + rowOffset(t, t.tileY + y);
    for (int i = 0; i < count; ++i) {
        TT_Byte level = kLevels.level[spans[i].coverage];
        if (level == 0)
            continue;
        long x0 = spans[i].x;
        long x1 = x0 + spans[i].len;
        if (x0 < 0) x0 = 0;
        if (x1 > t.tileW) x1 = t.tileW;
        for (long x = x0; x < x1; ++x) {
            TT_Byte &dst = row[t.tileX + x];
            if (dst < level)
                dst = level;
        }
    }
}

// Left edge (in pixels, a multiple of the tile size, not below 0) of the tile
// holding the 26.6 coordinate v.
long tileStart(long v, long tile)
{
    if (v <= 0)
        return 0;
    return v / 64 / tile * tile;
}

TT_Error checkMap(const TT_Raster_Map *map, RasterKind kind)
{
    if (!map || map->rows < 0 || map->width < 0 || map->cols < 0)
        return TT_Err_Invalid_Raster_Map;
    if (map->flow != TT_Flow_Up && map->flow != TT_Flow_Down)
        return TT_Err_Invalid_Raster_Map;
    if (map->rows == 0 || map->width == 0)
        return TT_Err_Ok;
    long needed = kind == RasterKind::gray ? map->width : (static_cast<long>(map->width) + 7) / 8;
    if (map->cols < needed || !map->bitmap)
        return TT_Err_Invalid_Raster_Map;
    if (map->size < 0 || static_cast<long>(map->rows) * map->cols > map->size)
        return TT_Err_Invalid_Raster_Map;
    return TT_Err_Ok;
}

// The per-kind writers of one tile. Grey coverage comes through the span
// callback, which keeps the greater level per pixel.
void writeGraySpans(FT_Raster_Params &params, MapTarget &target)
{
    params.flags = FT_RASTER_FLAG_AA | FT_RASTER_FLAG_DIRECT | FT_RASTER_FLAG_CLIP;
    params.gray_spans = graySpans;
    params.user = &target;
    params.clip_box.xMin = 0;
    params.clip_box.yMin = 0;
    params.clip_box.xMax = target.tileW;
    params.clip_box.yMax = target.tileH;
}

// FreeType's one-bit rasteriser ORs its bits straight into the caller's
// rows. A negative pitch makes its rows run upward from the buffer address,
// as a flow-up map does.
void writeMonoRows(FT_Raster_Params &params, FT_Bitmap &bm, const MapTarget &target)
{
    bm.rows = static_cast<unsigned>(target.tileH);
    bm.width = static_cast<unsigned>(target.tileW);
    bm.num_grays = 2;
    bm.pixel_mode = FT_PIXEL_MODE_MONO;
    if (target.flow == TT_Flow_Up) {
        bm.pitch = -static_cast<int>(target.cols);
        bm.buffer = target.buffer + rowOffset(target, target.tileY) + target.tileX / 8;
    } else {
        bm.pitch = static_cast<int>(target.cols);
        bm.buffer = target.buffer + rowOffset(target, target.tileY + target.tileH - 1) +
                    target.tileX / 8;
    }
    params.target = &bm;
}

// One rasterisation: the glyph, the caller's map and the scratch outline
// that holds the translated copy of the glyph's points.
struct RasterJob {
    const GlyphRec *glyph;
    const TT_Raster_Map *map;
    TT_F26Dot6 xOffset;
    TT_F26Dot6 yOffset;
    RasterKind kind;
    FT_Library library;
    FT_Outline outline;
};

// Smallest tile width to which an overflowing grey tile is split.
constexpr long kMinSplitWidth = 8;

TT_Error renderTile(RasterJob &job, long tileX, long tileY, long tileW, long tileH)
{
    const TT_Raster_Map &map = *job.map;
    auto *base = static_cast<TT_Byte *>(map.bitmap);
    MapTarget target{base, map.cols, map.rows, map.width, map.flow, tileX, tileY, tileW, tileH};
    // The translated copy, moved so that the tile's corner is at 0.
    long dx = job.xOffset - tileX * 64;
    long dy = job.yOffset - tileY * 64;
    for (int i = 0; i < job.outline.n_points; ++i) {
        job.outline.points[i].x = job.glyph->points[i].x + dx;
        job.outline.points[i].y = job.glyph->points[i].y + dy;
    }
    FT_Raster_Params params{};
    params.source = &job.outline;
    FT_Bitmap bm{};
    if (job.kind == RasterKind::gray)
        writeGraySpans(params, target);
    else
        writeMonoRows(params, bm, target);
    FT_Error err = FT_Outline_Render(job.library, &job.outline, &params);
    // The grey rasteriser runs out of cells on rows crossed by very long
    // shallow edges; narrower tiles need fewer cells per row.
    if (err == FT_Err_Raster_Overflow && job.kind == RasterKind::gray &&
        tileW >= 2 * kMinSplitWidth) {
        long half = tileW / 2;
        if (TT_Error e = renderTile(job, tileX, tileY, half, tileH))
            return e;
        return renderTile(job, tileX + half, tileY, tileW - half, tileH);
    }
    return err == 0 ? TT_Err_Ok : TT_Err_Raster_Error;
}

TT_Error rasterise(TT_Glyph glyph, TT_Raster_Map *map, TT_F26Dot6 xOffset, TT_F26Dot6 yOffset,
                   RasterKind kind)
{
    GlyphRec *g = glyphOf(glyph);
    if (!g)
        return TT_Err_Invalid_Glyph_Handle;
    if (TT_Error err = checkMap(map, kind))
        return err;
    if (map->rows == 0 || map->width == 0 || g->pointCount == 0 || g->contourCount <= 0)
        return TT_Err_Ok;
    if (g->pointCount > SHRT_MAX)
        return TT_Err_Raster_Error;
    if (xOffset > kMaxCoordinate || xOffset < -kMaxCoordinate || yOffset > kMaxCoordinate ||
        yOffset < -kMaxCoordinate)
        return TT_Err_Coordinate_Overflow;

    const int n = g->pointCount;
    const int nc = g->contourCount;
    size_t bytes = static_cast<size_t>(n) * (sizeof(FT_Vector) + 1) +
                   static_cast<size_t>(nc) * sizeof(short);
    auto *block = static_cast<unsigned char *>(zelMalloc(bytes));
    if (!block)
        return TT_Err_Out_Of_Memory;
    auto *points = reinterpret_cast<FT_Vector *>(block);
    auto *contours = reinterpret_cast<short *>(block + static_cast<size_t>(n) * sizeof(FT_Vector));
    auto *tags = reinterpret_cast<char *>(contours + nc);
    for (int i = 0; i < n; ++i)
        tags[i] = tagFromFlag(g->flags[i]);
    for (int i = 0; i < nc; ++i)
        contours[i] = static_cast<short>(g->contours[i]);

    RasterJob job{g, map, xOffset, yOffset, kind, g->face->engine->library, FT_Outline{}};
    job.outline.n_points = static_cast<short>(n);
    job.outline.n_contours = static_cast<short>(nc);
    job.outline.points = points;
    job.outline.tags = tags;
    job.outline.contours = contours;
    job.outline.flags = g->fillFlags;
    if (FT_Outline_Check(&job.outline) != 0) {
        zelFree(block);
        return TT_Err_Raster_Error;
    }

    // Only tiles that the shifted outline's control box reaches are drawn;
    // that also keeps every coordinate handed to FreeType near its tile.
    const long rows = map->rows;
    const long width = map->width;
    const long tile = kind == RasterKind::gray ? kGrayTile : kMonoTile;
    TT_BBox box = controlBox(g);
    long firstX = tileStart(box.xMin + xOffset, tile);
    long firstY = tileStart(box.yMin + yOffset, tile);
    long endX = (box.xMax + xOffset) / 64 + 1;
    long endY = (box.yMax + yOffset) / 64 + 1;
    if (endX > width) endX = width;
    if (endY > rows) endY = rows;

    TT_Error result = TT_Err_Ok;
    AllocationWatch watch;
    for (long tileY = firstY; tileY < endY && result == TT_Err_Ok; tileY += tile)
        for (long tileX = firstX; tileX < endX && result == TT_Err_Ok; tileX += tile)
            result = renderTile(job, tileX, tileY, width - tileX < tile ? width - tileX : tile,
                                rows - tileY < tile ? rows - tileY : tile);
    if (result == TT_Err_Ok && watch.refused())
        result = TT_Err_Out_Of_Memory;
    zelFree(block);
    return result;
}

} // namespace

TT_Error TT_Get_Glyph_Pixmap(TT_Glyph glyph, TT_Raster_Map *map, TT_F26Dot6 xOffset,
                             TT_F26Dot6 yOffset)
{
    return rasterise(glyph, map, xOffset, yOffset, RasterKind::gray);
}

TT_Error TT_Get_Glyph_Bitmap(TT_Glyph glyph, TT_Raster_Map *map, TT_F26Dot6 xOffset,
                             TT_F26Dot6 yOffset)
{
    return rasterise(glyph, map, xOffset, yOffset, RasterKind::mono);
}

} // namespace zel::tt
