// The read-only context over bytes the caller holds, for the readers' Ptr
// calls: nothing is copied, adopted or freed.
#include <algorithm>
#include <cstring>

#include "io/contexts.h"

namespace zel::detail {

namespace {

int bytesGetBuf(zelIOCtx *ctx, void *buf, int size) {
    auto *b = reinterpret_cast<BytesCtx *>(ctx);
    // Short reads are allowed: with 10 bytes and position 8, a request for 5 copies 2, and the
    // next one returns -1.
    const int n = std::min(size, b->size - b->position);
    // Also catches a negative request, which returns -1 before the cast to size_t could make it
    // huge.
    if (n <= 0)
        return size == 0 ? 0 : -1;
    std::memcpy(buf, b->data + b->position, static_cast<std::size_t>(n));
    b->position += n;
    return n;
}

int bytesGetC(zelIOCtx *ctx) {
    unsigned char c = 0;
    // The unsigned byte keeps 0xFF as 255, distinct from the -1 for the end.
    return bytesGetBuf(ctx, &c, 1) == 1 ? c : -1;
}

void bytesPutC(zelIOCtx *, int) {}

int bytesPutBuf(zelIOCtx *, const void *, int) { return -1; }

int bytesSeek(zelIOCtx *ctx, const int position) {
    auto *b = reinterpret_cast<BytesCtx *>(ctx);
    // Seeking exactly to the end is allowed; a refused seek leaves the position unchanged.
    if (position < 0 || position > b->size)
        return 0;
    b->position = position;
    return 1;
}

long bytesTell(zelIOCtx *ctx) { return reinterpret_cast<BytesCtx *>(ctx)->position; }

void bytesFree(zelIOCtx *) {}

} // namespace

// The bytes must outlive the returned record, which keeps only the pointer.
BytesCtx bytesCtx(const void *data, int size) {
    return {{bytesGetC, bytesGetBuf, bytesPutC, bytesPutBuf, bytesSeek, bytesTell, bytesFree},
            static_cast<const unsigned char *>(data),
            size,
            0};
}

} // namespace zel::detail
