// The font-engine layer used by the TrueType renderer: engine, faces,
// instances (a face at one size and resolution), character maps, glyph
// containers, outline transformation and rasterisation. Implemented over
// FreeType 2 in tt_engine.cpp and tt_raster.cpp. Internal to the library;
// not installed.
//
// Units: lengths are 26.6 fixed point (1/64 pixel, y growing upward) unless
// a glyph is loaded unscaled, in which case they are font units. Matrices
// are 16.16 fixed point. Every call returns TT_Err_Ok (0) on success, or
// one of the error codes below; a failing call leaves its outputs as they
// were unless it says otherwise.
#ifndef ZEL_TTENGINE_H
#define ZEL_TTENGINE_H

// The layer's names live in their own namespace so that a static link with
// another library offering the same engine calls cannot clash.
namespace zel::tt {

// ---- Scalar types ---------------------------------------------------------

typedef int TT_Error;
typedef unsigned char TT_Byte;
typedef short TT_Short;
typedef unsigned short TT_UShort;
typedef int TT_Int;
typedef long TT_Long;
typedef long TT_Pos;       // a coordinate: 26.6 pixels or font units
typedef long TT_F26Dot6;   // 26.6 fixed point
typedef long TT_Fixed;     // 16.16 fixed point

// ---- Error codes ----------------------------------------------------------

enum {
    TT_Err_Ok = 0,
    TT_Err_Invalid_Engine = 1,          // null or released engine handle
    TT_Err_Invalid_Face_Handle = 2,
    TT_Err_Invalid_Instance_Handle = 3,
    TT_Err_Invalid_Glyph_Handle = 4,
    TT_Err_Invalid_CharMap_Handle = 5,
    TT_Err_Invalid_Argument = 6,        // null output, index out of range, ...
    TT_Err_Invalid_Glyph_Index = 7,
    TT_Err_Could_Not_Open_File = 8,     // the font file cannot be opened
    TT_Err_Invalid_File_Format = 9,     // opened, but not a usable font
    TT_Err_Out_Of_Memory = 10,
    TT_Err_Invalid_Size = 11,           // character size or resolution
    TT_Err_Coordinate_Overflow = 12,    // a transform or offset leaves range
    TT_Err_Invalid_Raster_Map = 13,     // raster map dimensions or buffer
    TT_Err_Raster_Error = 14,           // the rasteriser refused the outline
    TT_Err_Engine_Failure = 15          // FreeType 2 failed in another way
};

// ---- Glyph load flags -----------------------------------------------------

enum {
    TTLOAD_SCALE_GLYPH = 1,  // scale to the instance's size (else font units)
    TTLOAD_HINT_GLYPH = 2,   // grid-fit with the font's own hints (scaled only)
    TTLOAD_DEFAULT = TTLOAD_SCALE_GLYPH | TTLOAD_HINT_GLYPH
};

// ---- Raster flow ----------------------------------------------------------

enum {
    TT_Flow_Down = -1,  // row 0 of a raster map is its top row
    TT_Flow_Up = 1      // row 0 of a raster map is its bottom row
};

// ---- Handles (small values; copy them freely) -----------------------------

typedef struct TT_Engine { void *impl; } TT_Engine;
typedef struct TT_Face { void *impl; } TT_Face;
typedef struct TT_Instance { void *impl; } TT_Instance;
typedef struct TT_Glyph { void *impl; } TT_Glyph;
typedef struct TT_CharMap { void *impl; } TT_CharMap;

// ---- Records --------------------------------------------------------------

typedef struct TT_Vector {
    TT_Pos x;
    TT_Pos y;
} TT_Vector;

// 16.16 matrix: a point (x, y) becomes (x*xx + y*xy, x*yx + y*yy).
typedef struct TT_Matrix {
    TT_Fixed xx, xy;
    TT_Fixed yx, yy;
} TT_Matrix;

typedef struct TT_BBox {
    TT_Pos xMin, yMin;
    TT_Pos xMax, yMax;
} TT_BBox;

typedef struct TT_Instance_Metrics {
    TT_F26Dot6 pointSize;   // character size in 26.6 points
    TT_UShort x_ppem;       // horizontal pixels per em
    TT_UShort y_ppem;       // vertical pixels per em
    TT_Fixed x_scale;       // 16.16 factor from font units to 26.6 pixels
    TT_Fixed y_scale;
    TT_UShort x_resolution; // dots per inch
    TT_UShort y_resolution;
} TT_Instance_Metrics;

// Metrics of a loaded glyph: bbox is the outline's control box (grid-fitted
// when hinted); bearingX = bbox.xMin, bearingY = bbox.yMax; advance is the
// horizontal pen advance.
typedef struct TT_Glyph_Metrics {
    TT_BBox bbox;
    TT_Pos bearingX;
    TT_Pos bearingY;
    TT_Pos advance;
} TT_Glyph_Metrics;

// Point flag bits of an outline.
enum {
    TT_Flag_On_Curve = 1,  // an on-curve point; else a control point
    TT_Flag_Cubic = 2      // with the on-curve bit clear: a cubic control point
};

// An outline header. The arrays belong to the glyph container it was taken
// from; changing the points changes the container's outline.
typedef struct TT_Outline {
    TT_Short n_contours;
    TT_UShort n_points;
    TT_Vector *points;     // n_points points
    TT_Byte *flags;        // n_points point flags
    TT_UShort *contours;   // index of each contour's last point
} TT_Outline;

// A caller's raster buffer. rows and width count pixels; cols is the number
// of bytes per row (at least width for a pixmap, (width + 7) / 8 for a
// bitmap); size is the buffer's length in bytes (at least rows * cols).
typedef struct TT_Raster_Map {
    int rows;
    int cols;
    int width;
    int flow;          // TT_Flow_Up or TT_Flow_Down
    void *bitmap;
    long size;
} TT_Raster_Map;

// ---- Engine ---------------------------------------------------------------

// Starts an engine; 0 and a usable handle on success.
TT_Error TT_Init_FreeType(TT_Engine *engine);
// Releases the engine. Faces still open keep it alive until they close.
TT_Error TT_Done_FreeType(TT_Engine engine);

// ---- Faces ----------------------------------------------------------------

// Opens the first face of a font file. TT_Err_Could_Not_Open_File (8) when
// the file cannot be opened, TT_Err_Invalid_File_Format when it is not a
// scalable font.
TT_Error TT_Open_Face(TT_Engine engine, const char *path, TT_Face *face);
// Closes the face. Its instances and glyphs stay usable until released.
TT_Error TT_Close_Face(TT_Face face);

// ---- Instances ------------------------------------------------------------

// New instance of a face, at 96 x 96 dpi and 10 points until set otherwise.
TT_Error TT_New_Instance(TT_Face face, TT_Instance *instance);
// Sets the resolution in dots per inch (1 to 65535 each).
TT_Error TT_Set_Instance_Resolutions(TT_Instance instance, TT_UShort xResolution,
                                     TT_UShort yResolution);
// Sets the character size in 26.6 points (above 0); TT_Err_Invalid_Size when
// the size is not positive or its pixels per em exceed 65535.
TT_Error TT_Set_Instance_CharSize(TT_Instance instance, TT_F26Dot6 charSize);
TT_Error TT_Get_Instance_Metrics(TT_Instance instance, TT_Instance_Metrics *metrics);
TT_Error TT_Done_Instance(TT_Instance instance);

// ---- Character maps -------------------------------------------------------

// Number of character maps of the face: those of the font file itself (no
// map made up from glyph names, no variation-sequence table); -1 for an
// invalid face.
int TT_Get_CharMap_Count(TT_Face face);
// Platform and encoding identifiers of map number index.
TT_Error TT_Get_CharMap_ID(TT_Face face, TT_UShort index, TT_UShort *platformID,
                           TT_UShort *encodingID);
// Handle of map number index, valid while the face is open.
TT_Error TT_Get_CharMap(TT_Face face, TT_UShort index, TT_CharMap *charMap);
// Glyph index of charCode in exactly this map, code for code (a symbol map's
// codes are typically 0xF020..0xF0FF); 0 when the map lacks it.
TT_UShort TT_Char_Index(TT_CharMap charMap, TT_UShort charCode);

// ---- Glyphs ---------------------------------------------------------------

// New empty glyph container for glyphs of the face.
TT_Error TT_New_Glyph(TT_Face face, TT_Glyph *glyph);
TT_Error TT_Done_Glyph(TT_Glyph glyph);
// Loads a glyph of the instance's face into the container, which then owns
// a copy of its outline. Outlines only, never embedded bitmaps; hinted only
// when loadFlags has both TTLOAD_SCALE_GLYPH and TTLOAD_HINT_GLYPH. On
// failure the container is left empty.
TT_Error TT_Load_Glyph(TT_Instance instance, TT_Glyph glyph, TT_UShort glyphIndex,
                       TT_UShort loadFlags);
TT_Error TT_Get_Glyph_Metrics(TT_Glyph glyph, TT_Glyph_Metrics *metrics);
// Header of the container's own outline (not a copy).
TT_Error TT_Get_Glyph_Outline(TT_Glyph glyph, TT_Outline *outline);

// ---- Outlines and rasters -------------------------------------------------

// Applies the 16.16 matrix to every point, in place (products rounded to the
// nearest unit). TT_Err_Coordinate_Overflow, with the outline unchanged,
// when a result would leave the representable range.
TT_Error TT_Transform_Outline(TT_Outline *outline, const TT_Matrix *matrix);

// Rasterises the container's outline shifted by (xOffset, yOffset) into the
// map, one byte per pixel holding a coverage level from 0 (empty) to 4
// (full); a pixel keeps the greater of its old byte and the new level. Pixel
// (c, r) of a TT_Flow_Up map covers 64c..64(c+1) across and 64r..64(r+1)
// upward. The container's outline is not changed.
TT_Error TT_Get_Glyph_Pixmap(TT_Glyph glyph, TT_Raster_Map *map, TT_F26Dot6 xOffset,
                             TT_F26Dot6 yOffset);
// The same with one bit per pixel, most significant bit leftmost; set bits
// mark covered pixels and are added to those already set.
TT_Error TT_Get_Glyph_Bitmap(TT_Glyph glyph, TT_Raster_Map *map, TT_F26Dot6 xOffset,
                             TT_F26Dot6 yOffset);

} // namespace zel::tt

#endif // ZEL_TTENGINE_H
