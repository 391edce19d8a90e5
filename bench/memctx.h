// A read-only zelIOCtx over a caller's bytes: what an application decoding
// PNG it already holds in memory would write, and no copy of the input.
#ifndef ZEL_BENCH_MEMCTX_H
#define ZEL_BENCH_MEMCTX_H

#include <zel.h>

#include <cstddef>
#include <cstring>

namespace bench {

// ctx must stay the first member: the callbacks receive a pointer to it and cast that back to the
// whole MemoryReader. data is borrowed, and pos never exceeds size.
struct MemoryReader {
    zelIOCtx ctx;
    const unsigned char *data;
    std::size_t size;
    std::size_t pos;
};

inline int memGetC(zelIOCtx *ctx) {
    auto *m = reinterpret_cast<MemoryReader *>(ctx);
    return m->pos < m->size ? m->data[m->pos++] : -1;
}
inline int memGetBuf(zelIOCtx *ctx, void *buf, int size) {
    auto *m = reinterpret_cast<MemoryReader *>(ctx);
    // Cannot wrap, since pos stays within size. A request past the end is cut to the bytes left,
    // and at the end the result is 0.
    std::size_t n = m->size - m->pos;
    if (size < 0)
        return 0;
    if (n > static_cast<std::size_t>(size))
        n = static_cast<std::size_t>(size);
    std::memcpy(buf, m->data + m->pos, n);
    m->pos += n;
    return static_cast<int>(n);
}
inline void memPutC(zelIOCtx *, int) {}
inline int memPutBuf(zelIOCtx *, const void *, int) { return 0; }
inline int memSeek(zelIOCtx *ctx, const int position) {
    auto *m = reinterpret_cast<MemoryReader *>(ctx);
    // A position equal to size is accepted and makes the next memGetC return -1. A refused seek
    // leaves pos unchanged.
    if (position < 0 || static_cast<std::size_t>(position) > m->size)
        return 0;
    m->pos = static_cast<std::size_t>(position);
    return 1;
}
inline long memTell(zelIOCtx *ctx) {
    return static_cast<long>(reinterpret_cast<MemoryReader *>(ctx)->pos);
}
inline void memFree(zelIOCtx *) {}

inline MemoryReader memoryReader(const unsigned char *data, std::size_t size) {
    return {{memGetC, memGetBuf, memPutC, memPutBuf, memSeek, memTell, memFree}, data, size, 0};
}

} // namespace bench

#endif
