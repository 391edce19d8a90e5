// Internal helpers of the image core shared between its source files.
// Not installed.
#ifndef ZEL_DETAIL_H
#define ZEL_DETAIL_H

#include "zel.h"

namespace zel::detail {

// The colour lookup used by brushes, tiles, copies and merges: the exact
// colour if the image has it, else a newly allocated slot, else the closest.
int colorLookup(zelImagePtr im, int r, int g, int b);

} // namespace zel::detail

#endif // ZEL_DETAIL_H
