// The font-engine layer over FreeType 2.
//
// Handles point at small records allocated through zelMalloc. FreeType 2
// itself allocates with the C allocator: it does not survive every refused
// allocation (a glyph load that was refused memory can crash it, then or on
// the next load), so the library's failure injection must not reach it.
//
// Lifetimes: a face keeps its engine alive, and instances and glyphs keep
// their face alive, so the handles may be released in any order.
//
// Threads (FreeType's own rules): faces of one engine may be used by
// different threads at once, each face with its instances and glyphs by one
// thread at a time; starting and releasing the engine and opening and
// closing faces must not overlap (the renderer does them under one lock).
// Rasterising touches no face.
#include "text/tt_records.h"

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

constexpr long kMaxPpem = 65535;
constexpr long kDefaultResolution = 96;
constexpr TT_F26Dot6 kDefaultCharSize = 10 * 64;
constexpr long kPointsPerInch = 72;
constexpr FT_Long kVariationSequenceFormat = 14;

// ---- FreeType memory through the library's wrappers ------------------------

// FreeType carries on past some refused allocations (a character map it
// could not load is just left out, a module it could not add is missing),
// so every refusal is counted and a call during which one happened fails.
thread_local long refusals = 0;

void *countFailure(void *block, long size)
{
    if (!block && size > 0)
        ++refusals;
    return block;
}

void *ftAlloc(FT_Memory, long size)
{
    return countFailure(std::malloc(static_cast<size_t>(size)), size);
}

void ftFree(FT_Memory, void *block) { std::free(block); }

void *ftRealloc(FT_Memory, long, long newSize, void *block)
{
    return countFailure(std::realloc(block, static_cast<size_t>(newSize)), newSize);
}

// ---- Handle access ---------------------------------------------------------

EngineRec *engineOf(TT_Engine engine) { return static_cast<EngineRec *>(engine.impl); }
FaceRec *faceOf(TT_Face face) { return static_cast<FaceRec *>(face.impl); }
InstanceRec *instanceOf(TT_Instance instance) { return static_cast<InstanceRec *>(instance.impl); }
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
    AllocationWatch watch;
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

} // namespace

long refusedAllocations() { return refusals; }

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

// ---- Engine ----------------------------------------------------------------

TT_Error TT_Init_FreeType(TT_Engine *engine)
{
    if (!engine)
        return TT_Err_Invalid_Argument;
    auto *rec = static_cast<EngineRec *>(zelMalloc(sizeof(EngineRec)));
    if (!rec)
        return TT_Err_Out_Of_Memory;
    rec->memory.user = rec;
    AllocationWatch watch;
    rec->memory.alloc = ftAlloc;
    rec->memory.free = ftFree;
    rec->memory.realloc = ftRealloc;
    if (FT_New_Library(&rec->memory, &rec->library) != 0) {
        zelFree(rec);
        return TT_Err_Engine_Failure;
    }
    FT_Add_Default_Modules(rec->library);
    if (watch.refused()) {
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
    AllocationWatch watch;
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
    AllocationWatch watch;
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

} // namespace zel::tt
