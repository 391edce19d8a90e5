// The records of the library's file and memory I/O contexts.
// Not installed.
#ifndef ZEL_IO_CONTEXTS_H
#define ZEL_IO_CONTEXTS_H

#include <cstdio>

#include "zel.h"

namespace zel::detail {

// The library's two I/O contexts. Each starts with its zelIOCtx, so an
// operation receiving the zelIOCtx pointer can treat it as its own record.
// The layouts are shared so that tests can look at a memory context's
// buffer; callers only ever see the zelIOCtx.
struct fileIOCtx {
    zelIOCtx ctx;
    FILE *file;     // borrowed: never closed, flushed only by writeFile
    int writeError; // errno of the first refused write, 0 while none was
};

// While in use: 0 <= position <= length <= capacity.
struct dynamicBuffer {
    unsigned char *data;
    int length;   // highest end of any write or seek, or the adopted size
    int capacity; // allocated size of data
    int valid;    // 0 for good once a growth has failed
    int position; // offset of the next read or write
};

struct dynamicIOCtx {
    zelIOCtx ctx;
    dynamicBuffer *buffer; // owned
};

// A read-only context over size bytes at data (neither copied nor owned),
// kept by the caller: its freeCtx does nothing.
struct BytesCtx {
    zelIOCtx ctx;
    const unsigned char *data;
    int size;
    int position;
};
BytesCtx bytesCtx(const void *data, int size);

} // namespace zel::detail

#endif // ZEL_IO_CONTEXTS_H
