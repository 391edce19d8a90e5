// Copies, merges and resizes where either image is an RGBA image. Not
// installed.
#ifndef ZEL_COPY_COPY_KINDS_H
#define ZEL_COPY_COPY_KINDS_H

#include <cstdint>

#include "core/detail.h"
#include "zel.h"

namespace zel::detail {

// zelImageCopy, zelImageCopyMerge (pct) and zelImageCopyMergeGray (pct) of
// the w x h rectangle at (srcX, srcY) to (dstX, dstY) when dst or src is
// RGBA. Only the part inside both images is copied (within one image, as
// if from a copy of the source taken first). Each source pixel is a
// packed colour (a palette image's transparent pixels are skipped):
//   into RGBA:    copied through dst's blending mode; a merge lays it over
//                 with its alpha times pct / 100 (the grey merge over the
//                 destination turned grey), whatever the mode, and a
//                 pixel of alpha 0 merges nothing;
//   into palette: laid over the destination pixel's colour (a merge with
//                 its alpha times pct / 100, the grey one over that colour
//                 turned grey) and found or added as zelImageCopy does;
//                 pixels of alpha 0 are skipped.
// fast false takes the plain per-pixel route the fast one must match.
void copyKinds(CopyKind kind, zelImagePtr dst, const zelImage *src, int dstX, int dstY,
               int srcX, int srcY, int w, int h, int pct, bool fast = true);

// Lays n packed source pixels over n destination pixels, each as
// blendReference does: by whole vectors where the destination is opaque
// (AVX2 where the processor has it, else SSE2), else one by one; plain
// takes every pixel one by one. The routes are there for the tests.
enum class OverRoute { best, sse2, plain };
void overRow(std::uint32_t *d, const std::uint32_t *s, std::int64_t n,
             OverRoute route = OverRoute::best);

// zelImageCopyResized when dst or src is RGBA: destination pixel (dstX + i,
// dstY + j) of the dstW x dstH rectangle takes source pixel (srcX +
// floor((i + 0.5) * srcW / dstW), likewise down), copied as copyKinds
// copies; source pixels outside src are skipped.
void copyResizedKinds(zelImagePtr dst, const zelImage *src, int dstX, int dstY, int srcX,
                      int srcY, int dstW, int dstH, int srcW, int srcH);

} // namespace zel::detail

#endif // ZEL_COPY_COPY_KINDS_H
