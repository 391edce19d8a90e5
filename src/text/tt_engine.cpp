// The font-engine layer over FreeType 2.
//
// Handles point at small records allocated through zelMalloc. FreeType 2
// itself allocates with the C allocator: it does not survive every refused
// allocation (a glyph load that was refused memory can crash it, then or on
// the next load), so the library's failure injection must not reach it.
//
// Lifetimes: a face keeps its engine alive, and instances and glyphs keep
// their face alive, so the handles may be released in any order.
#include "text/tt_engine.h"

#include <climits>
#include <cstdint>
#include <cstdlib>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_SIZES_H
#include FT_MODULE_H
#include FT_TRUETYPE_TABLES_H

#include "zel.h"

namespace zel::tt {

namespace {

// Large maps are rasterised in tiles: FreeType's grey spans carry 16-bit
// columns, and its one-bit rasteriser takes 16-bit extents. One-bit tiles
// start on byte boundaries.
constexpr long kGrayTile = 16384;
constexpr long kMonoTile = 32760;
static_assert(kMonoTile % 8 == 0, "one-bit tiles start on a byte boundary");

// Outline coordinates (26.6) are kept within this magnitude, well inside
// what FreeType's rasterisers compute with.
constexpr long kMaxCoordinate = 1L << 28;

constexpr long kMaxPpem = 65535;
constexpr int kFullLevel = 4;
constexpr long kDefaultResolution = 96;
constexpr TT_F26Dot6 kDefaultCharSize = 10 * 64;
constexpr long kPointsPerInch = 72;
constexpr FT_Long kVariationSequenceFormat = 14;


struct EngineRec {
    FT_Library library;
    FT_MemoryRec_ memory;
    int refs;        // the handle itself, plus one per face
    bool released;   // TT_Done_FreeType was called
    long allocationFailures;  // allocations FreeType was refused so far
};

struct FaceRec;

struct CharMapRec {
    FaceRec *face;
    FT_CharMap map;
};

struct FaceRec {
    EngineRec *engine;
    FT_Face ft;
    CharMapRec *maps;
    int mapCount;
    int refs;        // the handle itself, plus one per instance and glyph
    bool closed;
};

struct InstanceRec {
    FaceRec *face;
    FT_Size size;
    TT_UShort xResolution;
    TT_UShort yResolution;
    TT_F26Dot6 charSize;
};

struct GlyphRec {
    FaceRec *face;
    TT_Vector *points;
    TT_Byte *flags;
    TT_UShort *contours;
    int pointCapacity;
    int contourCapacity;
    TT_UShort pointCount;
    TT_Short contourCount;
    int fillFlags;   // FreeType's outline flags for the loaded glyph
    TT_Glyph_Metrics metrics;
};

// ---- FreeType memory through the library's wrappers ------------------------

// FreeType carries on past some refused allocations (a character map it
// could not load is just left out, a module it could not add is missing),
// so every refusal is counted and a call during which one happened fails.
void *countFailure(FT_Memory memory, void *block, long size)
{
    if (!block && size > 0)
        ++static_cast<EngineRec *>(memory->user)->allocationFailures;
    return block;
}

void *ftAlloc(FT_Memory memory, long size)
{
    return countFailure(memory, std::malloc(static_cast<size_t>(size)), size);
}

void ftFree(FT_Memory, void *block) { std::free(block); }

void *ftRealloc(FT_Memory memory, long, long newSize, void *block)
{
    return countFailure(memory, std::realloc(block, static_cast<size_t>(newSize)), newSize);
}

// Tells whether FreeType was refused memory since it was made.
class AllocationWatch {
public:
    explicit AllocationWatch(const EngineRec *engine)
        : engine_(engine), start_(engine->allocationFailures)
    {
    }
    bool refused() const { return engine_->allocationFailures != start_; }

private:
    const EngineRec *engine_;
    long start_;
};

// ---- Handle access ---------------------------------------------------------

EngineRec *engineOf(TT_Engine engine) { return static_cast<EngineRec *>(engine.impl); }
FaceRec *faceOf(TT_Face face) { return static_cast<FaceRec *>(face.impl); }
InstanceRec *instanceOf(TT_Instance instance) { return static_cast<InstanceRec *>(instance.impl); }
GlyphRec *glyphOf(TT_Glyph glyph) { return static_cast<GlyphRec *>(glyph.impl); }
CharMapRec *charMapOf(TT_CharMap map) { return static_cast<CharMapRec *>(map.impl); }

void dropEngine(EngineRec *engine)
{
    if (--engine->refs > 0)
        return;
    FT_Done_Library(engine->library);
    zelFree(engine);
}

void dropFace(FaceRec *face)
{
    if (--face->refs > 0)
        return;
    FT_Done_Face(face->ft);
    zelFree(face->maps);
    EngineRec *engine = face->engine;
    zelFree(face);
    dropEngine(engine);
}

// A face usable for new instances and glyphs.
FaceRec *liveFace(TT_Face face)
{
    FaceRec *rec = faceOf(face);
    return rec && !rec->closed ? rec : nullptr;
}

// Applies the instance's size and resolution to its FreeType size object.
TT_Error applySize(InstanceRec *inst, TT_F26Dot6 charSize, TT_UShort xRes, TT_UShort yRes)
{
    if (charSize <= 0 || xRes == 0 || yRes == 0)
        return TT_Err_Invalid_Size;
    // Pixels per em must fit the metrics' 16-bit fields. FreeType scales the
    // size to 26.6 pixels and rounds that to whole pixels; do the same first,
    // with the product kept from overflowing.
    long maxRes = xRes > yRes ? xRes : yRes;
    if (charSize > LONG_MAX / maxRes)
        return TT_Err_Invalid_Size;
    long scaled = (charSize * maxRes + kPointsPerInch / 2) / kPointsPerInch;
    if (((scaled + 32) >> 6) > kMaxPpem)
        return TT_Err_Invalid_Size;
    if (FT_Activate_Size(inst->size) != 0)
        return TT_Err_Engine_Failure;
    AllocationWatch watch(inst->face->engine);
    FT_Size_RequestRec request;
    request.type = FT_SIZE_REQUEST_TYPE_NOMINAL;
    request.width = charSize;
    request.height = charSize;
    request.horiResolution = xRes;
    request.vertResolution = yRes;
    FT_Error err = FT_Request_Size(inst->face->ft, &request);
    if (watch.refused())
        return TT_Err_Out_Of_Memory;
    if (err != 0)
        return TT_Err_Invalid_Size;
    inst->charSize = charSize;
    inst->xResolution = xRes;
    inst->yResolution = yRes;
    return TT_Err_Ok;
}

// ---- Outline helpers -------------------------------------------------------

// 16.16 product, rounded to nearest with halves away from zero; false when
// the result leaves the coordinate range.
bool mulFix(long a, long b, long *out)
{
    __extension__ typedef __int128 Wide;
    Wide p = static_cast<Wide>(a) * b;
    bool negative = p < 0;
    if (negative)
        p = -p;
    p = (p + 0x8000) >> 16;
    if (p > kMaxCoordinate)
        return false;
    *out = negative ? -static_cast<long>(p) : static_cast<long>(p);
    return true;
}

bool transformPoint(const TT_Vector &v, const TT_Matrix &m, TT_Vector *out)
{
    long a, b, c, d;
    if (!mulFix(v.x, m.xx, &a) || !mulFix(v.y, m.xy, &b) || !mulFix(v.x, m.yx, &c) ||
        !mulFix(v.y, m.yy, &d))
        return false;
    long x = a + b;
    long y = c + d;
    if (x > kMaxCoordinate || x < -kMaxCoordinate || y > kMaxCoordinate || y < -kMaxCoordinate)
        return false;
    out->x = x;
    out->y = y;
    return true;
}

TT_Byte flagFromTag(char tag)
{
    switch (FT_CURVE_TAG(tag)) {
    case FT_CURVE_TAG_ON:
        return TT_Flag_On_Curve;
    case FT_CURVE_TAG_CUBIC:
        return TT_Flag_Cubic;
    default:
        return 0;
    }
}

char tagFromFlag(TT_Byte flag)
{
    if (flag & TT_Flag_On_Curve)
        return FT_CURVE_TAG_ON;
    return (flag & TT_Flag_Cubic) ? FT_CURVE_TAG_CUBIC : FT_CURVE_TAG_CONIC;
}

void clearGlyph(GlyphRec *g)
{
    g->pointCount = 0;
    g->contourCount = 0;
    g->fillFlags = 0;
    g->metrics = TT_Glyph_Metrics{};
}

// Copies FreeType's outline into the container's own arrays, growing them
// as needed.
TT_Error copyOutline(GlyphRec *g, const FT_Outline &src)
{
    if (src.n_points < 0 || src.n_contours < 0)
        return TT_Err_Engine_Failure;
    if (src.n_points > g->pointCapacity) {
        size_t n = static_cast<size_t>(src.n_points);
        auto *points = static_cast<TT_Vector *>(zelMalloc(n * sizeof(TT_Vector)));
        auto *flags = static_cast<TT_Byte *>(zelMalloc(n));
        if (!points || !flags) {
            zelFree(points);
            zelFree(flags);
            return TT_Err_Out_Of_Memory;
        }
        zelFree(g->points);
        zelFree(g->flags);
        g->points = points;
        g->flags = flags;
        g->pointCapacity = src.n_points;
    }
    if (src.n_contours > g->contourCapacity) {
        size_t n = static_cast<size_t>(src.n_contours);
        auto *contours = static_cast<TT_UShort *>(zelMalloc(n * sizeof(TT_UShort)));
        if (!contours)
            return TT_Err_Out_Of_Memory;
        zelFree(g->contours);
        g->contours = contours;
        g->contourCapacity = src.n_contours;
    }
    for (int i = 0; i < src.n_points; ++i) {
        if (src.points[i].x > kMaxCoordinate || src.points[i].x < -kMaxCoordinate ||
            src.points[i].y > kMaxCoordinate || src.points[i].y < -kMaxCoordinate)
            return TT_Err_Coordinate_Overflow;
        g->points[i].x = src.points[i].x;
        g->points[i].y = src.points[i].y;
        g->flags[i] = flagFromTag(src.tags[i]);
    }
    for (int i = 0; i < src.n_contours; ++i)
        g->contours[i] = static_cast<TT_UShort>(src.contours[i]);
    g->pointCount = static_cast<TT_UShort>(src.n_points);
    g->contourCount = src.n_contours;
    // Fill rule, precision and drop-out control as the font asks for them.
    g->fillFlags = src.flags & ~FT_OUTLINE_OWNER;
    return TT_Err_Ok;
}

TT_BBox controlBox(const GlyphRec *g)
{
    TT_BBox box{};
    for (int i = 0; i < g->pointCount; ++i) {
        const TT_Vector &p = g->points[i];
        if (i == 0 || p.x < box.xMin) box.xMin = p.x;
        if (i == 0 || p.x > box.xMax) box.xMax = p.x;
        if (i == 0 || p.y < box.yMin) box.yMin = p.y;
        if (i == 0 || p.y > box.yMax) box.yMax = p.y;
    }
    return box;
}

// ---- Rasterising -----------------------------------------------------------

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
    if (job.kind == RasterKind::gray) {
        params.flags = FT_RASTER_FLAG_AA | FT_RASTER_FLAG_DIRECT | FT_RASTER_FLAG_CLIP;
        params.gray_spans = graySpans;
        params.user = &target;
        params.clip_box.xMin = 0;
        params.clip_box.yMin = 0;
        params.clip_box.xMax = tileW;
        params.clip_box.yMax = tileH;
    } else {
        // FreeType's one-bit rasteriser ORs its bits straight into the
        // caller's rows. A negative pitch makes its rows run upward from the
        // buffer address, as a flow-up map does.
        bm.rows = static_cast<unsigned>(tileH);
        bm.width = static_cast<unsigned>(tileW);
        bm.num_grays = 2;
        bm.pixel_mode = FT_PIXEL_MODE_MONO;
        if (map.flow == TT_Flow_Up) {
            bm.pitch = -map.cols;
            bm.buffer = base + rowOffset(target, tileY) + tileX / 8;
        } else {
            bm.pitch = map.cols;
            bm.buffer = base + rowOffset(target, tileY + tileH - 1) + tileX / 8;
        }
        params.target = &bm;
    }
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
    AllocationWatch watch(g->face->engine);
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

// ---- Engine ----------------------------------------------------------------

TT_Error TT_Init_FreeType(TT_Engine *engine)
{
    if (!engine)
        return TT_Err_Invalid_Argument;
    auto *rec = static_cast<EngineRec *>(zelMalloc(sizeof(EngineRec)));
    if (!rec)
        return TT_Err_Out_Of_Memory;
    rec->memory.user = rec;
    rec->allocationFailures = 0;
    rec->memory.alloc = ftAlloc;
    rec->memory.free = ftFree;
    rec->memory.realloc = ftRealloc;
    if (FT_New_Library(&rec->memory, &rec->library) != 0) {
        zelFree(rec);
        return TT_Err_Engine_Failure;
    }
    FT_Add_Default_Modules(rec->library);
    if (rec->allocationFailures != 0) {
        FT_Done_Library(rec->library);
        zelFree(rec);
        return TT_Err_Out_Of_Memory;
    }
    rec->refs = 1;
    rec->released = false;
    engine->impl = rec;
    return TT_Err_Ok;
}

TT_Error TT_Done_FreeType(TT_Engine engine)
{
    EngineRec *rec = engineOf(engine);
    if (!rec || rec->released)
        return TT_Err_Invalid_Engine;
    rec->released = true;
    dropEngine(rec);
    return TT_Err_Ok;
}

// ---- Faces -----------------------------------------------------------------

TT_Error TT_Open_Face(TT_Engine engine, const char *path, TT_Face *face)
{
    EngineRec *eng = engineOf(engine);
    if (!eng || eng->released)
        return TT_Err_Invalid_Engine;
    if (!path || !face)
        return TT_Err_Invalid_Argument;
    FT_Face ft = nullptr;
    AllocationWatch watch(eng);
    FT_Error err = FT_New_Face(eng->library, path, 0, &ft);
    if (err == 0 && watch.refused()) {
        FT_Done_Face(ft);
        return TT_Err_Out_Of_Memory;
    }
    if (err == FT_Err_Cannot_Open_Resource)
        return TT_Err_Could_Not_Open_File;
    if (err == FT_Err_Out_Of_Memory)
        return TT_Err_Out_Of_Memory;
    if (err != 0)
        return TT_Err_Invalid_File_Format;
    // Only outlines are ever rendered, so a face without them is unusable.
    if (!FT_IS_SCALABLE(ft) || ft->num_glyphs <= 0) {
        FT_Done_Face(ft);
        return TT_Err_Invalid_File_Format;
    }
    auto *rec = static_cast<FaceRec *>(zelMalloc(sizeof(FaceRec)));
    CharMapRec *maps = nullptr;
    if (rec && ft->num_charmaps > 0)
        maps = static_cast<CharMapRec *>(
            zelMalloc(static_cast<size_t>(ft->num_charmaps) * sizeof(CharMapRec)));
    if (!rec || (ft->num_charmaps > 0 && !maps)) {
        zelFree(rec);
        FT_Done_Face(ft);
        return TT_Err_Out_Of_Memory;
    }
    rec->engine = eng;
    rec->ft = ft;
    rec->maps = maps;
    // FreeType adds a Unicode map of its own, built from the glyph names, to
    // a TrueType file that has none; it is not one of the file's maps, and
    // would make every such font look like a Unicode font. Only the file's
    // maps are listed (fonts of other formats have no maps but such). A
    // variation-sequence table (format 14) is listed among them too, under
    // the Unicode platform, yet translates no code by itself: taken for the
    // font's Unicode map it would make every character the missing glyph.
    rec->mapCount = 0;
    for (int i = 0; i < ft->num_charmaps; ++i) {
        const FT_Long format = FT_IS_SFNT(ft) ? FT_Get_CMap_Format(ft->charmaps[i]) : 0;
        if (format >= 0 && format != kVariationSequenceFormat)
            maps[rec->mapCount++] = CharMapRec{rec, ft->charmaps[i]};
    }
    rec->refs = 1;
    rec->closed = false;
    ++eng->refs;
    face->impl = rec;
    return TT_Err_Ok;
}

TT_Error TT_Close_Face(TT_Face face)
{
    FaceRec *rec = liveFace(face);
    if (!rec)
        return TT_Err_Invalid_Face_Handle;
    rec->closed = true;
    dropFace(rec);
    return TT_Err_Ok;
}

// ---- Instances -------------------------------------------------------------

TT_Error TT_New_Instance(TT_Face face, TT_Instance *instance)
{
    FaceRec *rec = liveFace(face);
    if (!rec)
        return TT_Err_Invalid_Face_Handle;
    if (!instance)
        return TT_Err_Invalid_Argument;
    auto *inst = static_cast<InstanceRec *>(zelMalloc(sizeof(InstanceRec)));
    if (!inst)
        return TT_Err_Out_Of_Memory;
    inst->face = rec;
    if (FT_New_Size(rec->ft, &inst->size) != 0) {
        zelFree(inst);
        return TT_Err_Out_Of_Memory;
    }
    if (TT_Error err =
            applySize(inst, kDefaultCharSize, kDefaultResolution, kDefaultResolution)) {
        FT_Done_Size(inst->size);
        zelFree(inst);
        return err;
    }
    ++rec->refs;
    instance->impl = inst;
    return TT_Err_Ok;
}

TT_Error TT_Set_Instance_Resolutions(TT_Instance instance, TT_UShort xResolution,
                                     TT_UShort yResolution)
{
    InstanceRec *inst = instanceOf(instance);
    if (!inst)
        return TT_Err_Invalid_Instance_Handle;
    return applySize(inst, inst->charSize, xResolution, yResolution);
}

TT_Error TT_Set_Instance_CharSize(TT_Instance instance, TT_F26Dot6 charSize)
{
    InstanceRec *inst = instanceOf(instance);
    if (!inst)
        return TT_Err_Invalid_Instance_Handle;
    return applySize(inst, charSize, inst->xResolution, inst->yResolution);
}

TT_Error TT_Get_Instance_Metrics(TT_Instance instance, TT_Instance_Metrics *metrics)
{
    InstanceRec *inst = instanceOf(instance);
    if (!inst)
        return TT_Err_Invalid_Instance_Handle;
    if (!metrics)
        return TT_Err_Invalid_Argument;
    const FT_Size_Metrics &m = inst->size->metrics;
    metrics->pointSize = inst->charSize;
    metrics->x_ppem = m.x_ppem;
    metrics->y_ppem = m.y_ppem;
    metrics->x_scale = m.x_scale;
    metrics->y_scale = m.y_scale;
    metrics->x_resolution = inst->xResolution;
    metrics->y_resolution = inst->yResolution;
    return TT_Err_Ok;
}

TT_Error TT_Done_Instance(TT_Instance instance)
{
    InstanceRec *inst = instanceOf(instance);
    if (!inst)
        return TT_Err_Invalid_Instance_Handle;
    FaceRec *face = inst->face;
    FT_Done_Size(inst->size);
    zelFree(inst);
    dropFace(face);
    return TT_Err_Ok;
}

// ---- Character maps --------------------------------------------------------

int TT_Get_CharMap_Count(TT_Face face)
{
    FaceRec *rec = faceOf(face);
    return rec ? rec->mapCount : -1;
}

TT_Error TT_Get_CharMap_ID(TT_Face face, TT_UShort index, TT_UShort *platformID,
                           TT_UShort *encodingID)
{
    FaceRec *rec = faceOf(face);
    if (!rec)
        return TT_Err_Invalid_Face_Handle;
    if (index >= rec->mapCount || !platformID || !encodingID)
        return TT_Err_Invalid_Argument;
    *platformID = rec->maps[index].map->platform_id;
    *encodingID = rec->maps[index].map->encoding_id;
    return TT_Err_Ok;
}

TT_Error TT_Get_CharMap(TT_Face face, TT_UShort index, TT_CharMap *charMap)
{
    FaceRec *rec = faceOf(face);
    if (!rec)
        return TT_Err_Invalid_Face_Handle;
    if (index >= rec->mapCount || !charMap)
        return TT_Err_Invalid_Argument;
    charMap->impl = &rec->maps[index];
    return TT_Err_Ok;
}

TT_UShort TT_Char_Index(TT_CharMap charMap, TT_UShort charCode)
{
    CharMapRec *rec = charMapOf(charMap);
    if (!rec)
        return 0;
    // FreeType looks codes up in the face's selected map, so select exactly
    // this one first. It refuses maps that cannot translate codes alone
    // (variation-selector tables); such a map knows no code.
    if (FT_Set_Charmap(rec->face->ft, rec->map) != 0)
        return 0;
    FT_UInt index = FT_Get_Char_Index(rec->face->ft, charCode);
    return index <= USHRT_MAX ? static_cast<TT_UShort>(index) : 0;
}

// ---- Glyphs ----------------------------------------------------------------

TT_Error TT_New_Glyph(TT_Face face, TT_Glyph *glyph)
{
    FaceRec *rec = liveFace(face);
    if (!rec)
        return TT_Err_Invalid_Face_Handle;
    if (!glyph)
        return TT_Err_Invalid_Argument;
    auto *g = static_cast<GlyphRec *>(zelMalloc(sizeof(GlyphRec)));
    if (!g)
        return TT_Err_Out_Of_Memory;
    g->face = rec;
    g->points = nullptr;
    g->flags = nullptr;
    g->contours = nullptr;
    g->pointCapacity = 0;
    g->contourCapacity = 0;
    clearGlyph(g);
    ++rec->refs;
    glyph->impl = g;
    return TT_Err_Ok;
}

TT_Error TT_Done_Glyph(TT_Glyph glyph)
{
    GlyphRec *g = glyphOf(glyph);
    if (!g)
        return TT_Err_Invalid_Glyph_Handle;
    FaceRec *face = g->face;
    zelFree(g->points);
    zelFree(g->flags);
    zelFree(g->contours);
    zelFree(g);
    dropFace(face);
    return TT_Err_Ok;
}

TT_Error TT_Load_Glyph(TT_Instance instance, TT_Glyph glyph, TT_UShort glyphIndex,
                       TT_UShort loadFlags)
{
    InstanceRec *inst = instanceOf(instance);
    GlyphRec *g = glyphOf(glyph);
    if (!inst)
        return TT_Err_Invalid_Instance_Handle;
    if (!g)
        return TT_Err_Invalid_Glyph_Handle;
    if (g->face != inst->face)
        return TT_Err_Invalid_Argument;
    clearGlyph(g);
    FT_Face ft = inst->face->ft;
    if (glyphIndex >= ft->num_glyphs)
        return TT_Err_Invalid_Glyph_Index;

    bool scale = (loadFlags & TTLOAD_SCALE_GLYPH) != 0;
    bool hint = scale && (loadFlags & TTLOAD_HINT_GLYPH) != 0;
    FT_Int32 ftFlags = FT_LOAD_NO_BITMAP;
    if (!scale)
        ftFlags |= FT_LOAD_NO_SCALE;
    else if (hint)
        ftFlags |= FT_LOAD_TARGET_NORMAL | FT_LOAD_NO_AUTOHINT;
    else
        ftFlags |= FT_LOAD_NO_HINTING;

    if (FT_Activate_Size(inst->size) != 0)
        return TT_Err_Engine_Failure;
    AllocationWatch watch(inst->face->engine);
    FT_Error err = FT_Load_Glyph(ft, glyphIndex, ftFlags);
    if (err == FT_Err_Out_Of_Memory || watch.refused())
        return TT_Err_Out_Of_Memory;
    if (err != 0 || ft->glyph->format != FT_GLYPH_FORMAT_OUTLINE)
        return TT_Err_Engine_Failure;
    if (TT_Error copyErr = copyOutline(g, ft->glyph->outline)) {
        clearGlyph(g);
        return copyErr;
    }

    TT_BBox box = controlBox(g);
    if (hint) {
        box.xMin &= ~63L;
        box.yMin &= ~63L;
        box.xMax = (box.xMax + 63) & ~63L;
        box.yMax = (box.yMax + 63) & ~63L;
    }
    g->metrics.bbox = box;
    g->metrics.bearingX = box.xMin;
    g->metrics.bearingY = box.yMax;
    g->metrics.advance = ft->glyph->metrics.horiAdvance;
    return TT_Err_Ok;
}

TT_Error TT_Get_Glyph_Metrics(TT_Glyph glyph, TT_Glyph_Metrics *metrics)
{
    GlyphRec *g = glyphOf(glyph);
    if (!g)
        return TT_Err_Invalid_Glyph_Handle;
    if (!metrics)
        return TT_Err_Invalid_Argument;
    *metrics = g->metrics;
    return TT_Err_Ok;
}

TT_Error TT_Get_Glyph_Outline(TT_Glyph glyph, TT_Outline *outline)
{
    GlyphRec *g = glyphOf(glyph);
    if (!g)
        return TT_Err_Invalid_Glyph_Handle;
    if (!outline)
        return TT_Err_Invalid_Argument;
    outline->n_contours = g->contourCount;
    outline->n_points = g->pointCount;
    outline->points = g->points;
    outline->flags = g->flags;
    outline->contours = g->contours;
    return TT_Err_Ok;
}

// ---- Outlines and rasters --------------------------------------------------

TT_Error TT_Transform_Outline(TT_Outline *outline, const TT_Matrix *matrix)
{
    if (!outline || !matrix || (outline->n_points > 0 && !outline->points))
        return TT_Err_Invalid_Argument;
    // Check every point first so that a failure leaves the outline as it was.
    TT_Vector scratch;
    for (int i = 0; i < outline->n_points; ++i)
        if (!transformPoint(outline->points[i], *matrix, &scratch))
            return TT_Err_Coordinate_Overflow;
    for (int i = 0; i < outline->n_points; ++i)
        transformPoint(outline->points[i], *matrix, &outline->points[i]);
    return TT_Err_Ok;
}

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
