// The memory I/O context: a growable heap block, allocated by the context or
// adopted from the caller, whose bytes can be taken out at the end.
#include <climits>
#include <cstdint>
#include <cstring>

#include "zel.h"
#include "core/detail.h"

using zel::detail::dynamicBuffer;
using zel::detail::dynamicIOCtx;

namespace {

dynamicBuffer *bufferOf(zelIOCtx *ctx) {
    return reinterpret_cast<dynamicIOCtx *>(ctx)->buffer;
}

// Capacities are int: a doubled size that would not fit is held to the
// largest int instead of wrapping around.
int doubledCapacity(std::int64_t size) {
    const std::int64_t doubled = 2 * size;
    return doubled > INT_MAX ? INT_MAX : static_cast<int>(doubled);
}

// Resizes the block to required bytes (required >= 0). On failure the old
// block and its bytes stay as they were and false is returned; whether that
// makes the buffer invalid is the caller's decision.
bool resizeBlock(dynamicBuffer *dp, int required) {
    if (required == 0) {
        // realloc to 0 bytes may free the block and return null, which would
        // look like a failure; an empty buffer simply holds no block.
        zelFree(dp->data);
        dp->data = nullptr;
        dp->capacity = 0;
        if (dp->length > 0)
            dp->length = 0;
        return true;
    }
    const auto size = static_cast<size_t>(required);
    void *grown = zelRealloc(dp->data, size);
    if (grown == nullptr) {
        // A fresh block may still be available where growing in place is
        // not.
        grown = zelMalloc(size);
        if (grown == nullptr)
            return false;
        const int kept = dp->length < required ? dp->length : required;
        if (dp->data != nullptr && kept > 0)
            std::memcpy(grown, dp->data, static_cast<size_t>(kept));
        zelFree(dp->data);
    }
    dp->data = static_cast<unsigned char *>(grown);
    dp->capacity = required;
    if (dp->length > required)
        dp->length = required;
    return true;
}

// A growth that fails leaves the buffer invalid for good.
bool zelReallocDynamic(dynamicBuffer *dp, int required) {
    if (resizeBlock(dp, required))
        return true;
    dp->valid = 0;
    return false;
}

bool trimDynamic(dynamicBuffer *dp) {
    if (dp->capacity == dp->length)
        return true;
    return resizeBlock(dp, dp->length);
}

bool allocDynamic(dynamicBuffer *dp, int initialSize, void *data) {
    if (data != nullptr) {
        dp->data = static_cast<unsigned char *>(data);
        dp->length = initialSize;
        dp->capacity = initialSize;
        return true;
    }
    dp->data = nullptr;
    dp->length = 0;
    dp->capacity = 0;
    if (initialSize == 0)
        return true;
    dp->data = static_cast<unsigned char *>(zelMalloc(static_cast<size_t>(initialSize)));
    if (dp->data == nullptr)
        return false;
    dp->capacity = initialSize;
    return true;
}

dynamicBuffer *newDynamic(int initialSize, void *data) {
    auto *dp = static_cast<dynamicBuffer *>(zelMalloc(sizeof(dynamicBuffer)));
    if (dp == nullptr)
        return nullptr;
    if (!allocDynamic(dp, initialSize, data)) {
        zelFree(dp);
        return nullptr;
    }
    dp->valid = 1;
    dp->position = 0;
    return dp;
}

bool appendDynamic(dynamicBuffer *dp, const void *src, int n) {
    if (!dp->valid)
        return false;
    if (n <= 0)
        return true;
    const std::int64_t end = static_cast<std::int64_t>(dp->position) + n;
    if (end > INT_MAX) {
        // No int-sized buffer can hold it: the same outcome as a failed
        // growth.
        dp->valid = 0;
        return false;
    }
    if (end > dp->capacity && !zelReallocDynamic(dp, doubledCapacity(end)))
        return false;
    std::memcpy(dp->data + dp->position, src, static_cast<size_t>(n));
    dp->position = static_cast<int>(end);
    if (dp->length < dp->position)
        dp->length = dp->position;
    return true;
}

int dynamicPutbuf(zelIOCtx *ctx, const void *buf, int size) {
    dynamicBuffer *dp = bufferOf(ctx);
    appendDynamic(dp, buf, size);
    if (!dp->valid)
        return -1;
    return size < 0 ? 0 : size;
}

void dynamicPutchar(zelIOCtx *ctx, int c) {
    const unsigned char byte = static_cast<unsigned char>(c);
    appendDynamic(bufferOf(ctx), &byte, 1);
}

int dynamicGetbuf(zelIOCtx *ctx, void *buf, int size) {
    dynamicBuffer *dp = bufferOf(ctx);
    if (size < 0)
        size = 0;
    const std::int64_t remaining = static_cast<std::int64_t>(dp->length) - dp->position;
    int count = size;
    if (remaining < size) {
        if (remaining <= 0)
            return -1;
        count = static_cast<int>(remaining);
    }
    if (count > 0)
        std::memcpy(buf, dp->data + dp->position, static_cast<size_t>(count));
    dp->position += count;
    return count;
}

int dynamicGetchar(zelIOCtx *ctx) {
    unsigned char byte = 0;
    if (dynamicGetbuf(ctx, &byte, 1) != 1)
        return -1;
    return byte;
}

int dynamicSeek(zelIOCtx *ctx, const int position) {
    dynamicBuffer *dp = bufferOf(ctx);
    if (!dp->valid || position < 0)
        return 0;
    if (position > dp->capacity) {
        int required = doubledCapacity(dp->capacity);
        if (position > required)
            required = position;
        if (!zelReallocDynamic(dp, required))
            return 0;
    }
    // The bytes between the old length and position are left as the block
    // holds them.
    if (position > dp->length)
        dp->length = position;
    dp->position = position;
    return 1;
}

long dynamicTell(zelIOCtx *ctx) { return bufferOf(ctx)->position; }

void zelFreeDynamicCtx(zelIOCtx *ctx) {
    dynamicBuffer *dp = bufferOf(ctx);
    zelFree(ctx);
    if (dp != nullptr) {
        zelFree(dp->data);
        zelFree(dp);
    }
}

constexpr zelIOCtx dynamicOperations = {dynamicGetchar, dynamicGetbuf, dynamicPutchar,
                                        dynamicPutbuf,  dynamicSeek,   dynamicTell,
                                        zelFreeDynamicCtx};

} // namespace

extern "C" {

zelIOCtx *zelNewDynamicCtx(int initialSize, void *data) {
    // A negative size describes no block; the caller keeps any data given.
    if (initialSize < 0)
        return nullptr;
    auto *dctx = static_cast<dynamicIOCtx *>(zelMalloc(sizeof(dynamicIOCtx)));
    if (dctx == nullptr)
        return nullptr;
    dctx->buffer = newDynamic(initialSize, data);
    if (dctx->buffer == nullptr) {
        zelFree(dctx);
        return nullptr;
    }
    dctx->ctx = dynamicOperations;
    return &dctx->ctx;
}

void *zelDPExtractData(zelIOCtx *ctx, int *size) {
    // Without a size the bytes could not be used: they stay in the context.
    // Only a memory context holds a buffer to take.
    if (size == nullptr)
        return nullptr;
    *size = 0;
    if (ctx == nullptr || ctx->getBuf != dynamicOperations.getBuf)
        return nullptr;
    dynamicBuffer *dp = bufferOf(ctx);
    void *data = nullptr;
    if (dp->valid) {
        // A failed shrink still hands out the block, only larger than needed.
        trimDynamic(dp);
        *size = dp->length;
        data = dp->data;
    } else {
        *size = 0;
        zelFree(dp->data);
    }
    dp->data = nullptr;
    dp->length = 0;
    dp->capacity = 0;
    return data;
}

} // extern "C"
