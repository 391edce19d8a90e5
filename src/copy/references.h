// The plain per-pixel forms of the copy operations.
// Not installed.
#ifndef ZEL_COPY_REFERENCES_H
#define ZEL_COPY_REFERENCES_H

#include "zel.h"

namespace zel::detail {

// The plain per-pixel walks of the copy operations. The public functions
// take faster routes; these stay compiled so that tests can require the
// same images and palettes from both.
enum class CopyKind { copy, merge, mergeGray };
void copyReference(CopyKind kind, zelImagePtr dst, zelImagePtr src, int dstX,
                   int dstY, int srcX, int srcY, int w, int h, int pct);
void copyResizedReference(zelImagePtr dst, zelImagePtr src, int dstX,
                          int dstY, int srcX, int srcY, int dstW, int dstH,
                          int srcW, int srcH);

} // namespace zel::detail

#endif // ZEL_COPY_REFERENCES_H
