// The style steps of a filled polygon's rows that cannot change the image,
// counted without walking them. Not installed.
#ifndef ZEL_DRAW_STYLED_ROWS_H
#define ZEL_DRAW_STYLED_ROWS_H

#include "zel.h"
#include "draw/span.h"

namespace zel::detail {

// The pixels that the spans of rows y0..y1 of the filled polygon p (n
// vertices, lowest row maxy) hold, as a step for advanceStyle: 0 when there
// are none, else a number in 1..period with the same remainder modulo
// period. Returns false, with *steps untouched, when memory cannot be had.
bool polygonRowSteps(const zelPoint *p, int n, i64 maxy, i64 y0, i64 y1,
                     unsigned period, u128 *steps);

} // namespace zel::detail

#endif // ZEL_DRAW_STYLED_ROWS_H
