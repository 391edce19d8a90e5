// The font-engine layer's own records behind its handles, shared between
// tt_engine.cpp (engine, faces, instances, maps, glyphs) and tt_raster.cpp
// (outline rasterising). Internal to the library; not installed.
#ifndef ZEL_TT_RECORDS_H
#define ZEL_TT_RECORDS_H

#include <ft2build.h>
#include FT_FREETYPE_H

#include "text/tt_engine.h"

namespace zel::tt {

// Outline coordinates (26.6) are kept within this magnitude, well inside
// what FreeType's rasterisers compute with.
inline constexpr long kMaxCoordinate = 1L << 28;

struct EngineRec {
    FT_Library library;
    FT_MemoryRec_ memory;
    int refs;        // the handle itself, plus one per face
    bool released;   // TT_Done_FreeType was called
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

// Allocations FreeType was refused so far on the calling thread. Counted
// per thread: a refusal belongs to the call that asked for the memory, and
// calls on other threads' faces run at the same time.
long refusedAllocations();

// Tells whether FreeType was refused memory, on this thread, since it was
// made.
class AllocationWatch {
public:
    AllocationWatch() : start_(refusedAllocations()) {}
    bool refused() const { return refusedAllocations() != start_; }

private:
    long start_;
};

inline GlyphRec *glyphOf(TT_Glyph glyph) { return static_cast<GlyphRec *>(glyph.impl); }

// The control box of the container's points.
TT_BBox controlBox(const GlyphRec *g);

} // namespace zel::tt

#endif // ZEL_TT_RECORDS_H
