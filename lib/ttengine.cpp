// The font-engine layer over FreeType 2. Placeholder bodies: every call
// reports failure until the engine is wired in.
#include "ttengine.h"

// Answers each call with a fixed value, without reading an argument or storing through an output
// pointer, so a caller's handles and structures keep what they held before the call. Where the
// first parameter is a handle and the result a TT_Error, the code names that handle's kind: an
// engine, face, instance or glyph.
TT_Error TT_Init_FreeType(TT_Engine *) { return TT_Err_Engine_Failure; }
TT_Error TT_Done_FreeType(TT_Engine) { return TT_Err_Invalid_Engine; }
TT_Error TT_Open_Face(TT_Engine, const char *, TT_Face *) { return TT_Err_Invalid_Engine; }
TT_Error TT_Close_Face(TT_Face) { return TT_Err_Invalid_Face_Handle; }
TT_Error TT_New_Instance(TT_Face, TT_Instance *) { return TT_Err_Invalid_Face_Handle; }
TT_Error TT_Set_Instance_Resolutions(TT_Instance, TT_UShort, TT_UShort)
{
    return TT_Err_Invalid_Instance_Handle;
}
TT_Error TT_Set_Instance_CharSize(TT_Instance, TT_F26Dot6) { return TT_Err_Invalid_Instance_Handle; }
TT_Error TT_Get_Instance_Metrics(TT_Instance, TT_Instance_Metrics *)
{
    return TT_Err_Invalid_Instance_Handle;
}
TT_Error TT_Done_Instance(TT_Instance) { return TT_Err_Invalid_Instance_Handle; }
// There is no error code here, so failure is a negative count; test the sign before converting it
// to an unsigned type.
int TT_Get_CharMap_Count(TT_Face) { return -1; }
TT_Error TT_Get_CharMap_ID(TT_Face, TT_UShort, TT_UShort *, TT_UShort *)
{
    return TT_Err_Invalid_Face_Handle;
}
TT_Error TT_Get_CharMap(TT_Face, TT_UShort, TT_CharMap *) { return TT_Err_Invalid_Face_Handle; }
// Index 0 is the missing glyph in a TrueType font, so this result alone doesn't signal an error.
TT_UShort TT_Char_Index(TT_CharMap, TT_UShort) { return 0; }
TT_Error TT_New_Glyph(TT_Face, TT_Glyph *) { return TT_Err_Invalid_Face_Handle; }
TT_Error TT_Done_Glyph(TT_Glyph) { return TT_Err_Invalid_Glyph_Handle; }
TT_Error TT_Load_Glyph(TT_Instance, TT_Glyph, TT_UShort, TT_UShort)
{
    return TT_Err_Invalid_Instance_Handle;
}
TT_Error TT_Get_Glyph_Metrics(TT_Glyph, TT_Glyph_Metrics *) { return TT_Err_Invalid_Glyph_Handle; }
TT_Error TT_Get_Glyph_Outline(TT_Glyph, TT_Outline *) { return TT_Err_Invalid_Glyph_Handle; }
// Takes an outline rather than a handle, hence the argument error.
TT_Error TT_Transform_Outline(TT_Outline *, TT_Matrix *) { return TT_Err_Invalid_Argument; }
TT_Error TT_Get_Glyph_Pixmap(TT_Glyph, TT_Raster_Map *, TT_F26Dot6, TT_F26Dot6)
{
    return TT_Err_Invalid_Glyph_Handle;
}
TT_Error TT_Get_Glyph_Bitmap(TT_Glyph, TT_Raster_Map *, TT_F26Dot6, TT_F26Dot6)
{
    return TT_Err_Invalid_Glyph_Handle;
}
