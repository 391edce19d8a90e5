// Internal helpers shared between the library's source files, by family.
// Not installed. New code includes the family header it needs.
#ifndef ZEL_DETAIL_H
#define ZEL_DETAIL_H

#include "codecs/png_paths.h"
#include "copy/references.h"
#include "core/alloc.h"
#include "core/palette.h"
#include "io/contexts.h"

#endif // ZEL_DETAIL_H
