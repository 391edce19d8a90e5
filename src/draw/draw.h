// Internal entry points of the shape and fill operations. Not installed.
#ifndef ZEL_DRAW_H
#define ZEL_DRAW_H

#include "zel.h"

namespace zel::detail {

// The plain per-pixel forms of the drawing operations: every visited pixel
// goes through zelImageGetPixel / zelImageSetPixel, in the documented order,
// with no clipping ahead of the walk. The public functions take faster routes
// for plain colours; these stay compiled so that tests can require identical
// images, style positions and scratch buffers from both.
void lineReference(zelImagePtr im, int x1, int y1, int x2, int y2, int color);
void dashedLineReference(zelImagePtr im, int x1, int y1, int x2, int y2,
                         int color);
void rectangleReference(zelImagePtr im, int x1, int y1, int x2, int y2,
                        int color);
void filledRectangleReference(zelImagePtr im, int x1, int y1, int x2, int y2,
                              int color);
void polygonReference(zelImagePtr im, const zelPoint *points, int n,
                      int color);
void filledPolygonReference(zelImagePtr im, const zelPoint *points, int n,
                            int color);
void arcReference(zelImagePtr im, int cx, int cy, int w, int h, int s, int e,
                  int color);
void fillToBorderReference(zelImagePtr im, int x, int y, int border,
                           int color);
void fillReference(zelImagePtr im, int x, int y, int color);
void filledEllipseReference(zelImagePtr im, int cx, int cy, int w, int h, int color);
void ellipseReference(zelImagePtr im, int cx, int cy, int w, int h, int color);
void filledArcReference(zelImagePtr im, int cx, int cy, int w, int h, int s, int e,
                        int color, int style);

} // namespace zel::detail

#endif // ZEL_DRAW_H
