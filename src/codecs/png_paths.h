// The PNG codec's plain and streamed paths, kept beside its fast ones.
// Not installed.
#ifndef ZEL_CODECS_PNG_PATHS_H
#define ZEL_CODECS_PNG_PATHS_H

#include "zel.h"

namespace zel::detail {

// The PNG reader's plain path: the rows are decoded into a block of their
// own and copied into the image, where zelImageCreateFromPngCtx decodes
// straight into the image's rows. Kept so that tests can require both to
// give the same images and messages.
zelImagePtr readPngThroughBlock(zelIOCtx *in);
// The PNG writer's plain path: libpng packs rows of 1, 2 and 4 bits and
// interlaces, and renumbered pixels are converted into rows of their own
// first, where zelImagePngCtxEx packs, renumbers and interlaces a row at a
// time itself. Kept so that tests can require the same bytes and messages
// from both. True when the whole stream was written.
bool writePngPlain(zelImagePtr im, zelIOCtx *out, int level);
// The PNG writer's route for images whose filtered rows pass 64 MiB: rows
// packed as by zelImagePngCtxEx but compressed in libpng's zlib stream a
// row at a time, the plain path's bytes. Tests take it for small images.
bool writePngStreamed(zelImagePtr im, zelIOCtx *out, int level);

} // namespace zel::detail

#endif // ZEL_CODECS_PNG_PATHS_H
