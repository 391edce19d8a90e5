// How the codec targets hand one input to a reader: through a memory
// context over a copy of the bytes, through a file over the bytes, and for
// the photo readers through their bytes as well, with one read repeated
// while an allocation is refused.
#ifndef ZEL_FUZZ_READ_H
#define ZEL_FUZZ_READ_H

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "convert/quantize.h"
#include "core/detail.h"
#include "fuzz_input.h"
#include "zel.h"

namespace zelfuzz {

// A memory context over a copy of the bytes; null when one cannot be had
// (only while allocations are refused).
inline zelIOCtx *memoryCtx(const uint8_t *data, size_t size) {
    void *block = zelMalloc(size == 0 ? 1 : size);
    if (block == nullptr)
        return nullptr;
    if (size > 0)
        std::memcpy(block, data, size);
    zelIOCtx *ctx = zelNewDynamicCtx(static_cast<int>(size), block);
    if (ctx == nullptr)
        zelFree(block);
    return ctx;
}

// What read(ctx) makes of the bytes through a memory context; null also
// when the context cannot be made.
template <class Read>
zelImagePtr readFromMemory(const uint8_t *data, size_t size, Read read) {
    zelIOCtx *ctx = memoryCtx(data, size);
    if (ctx == nullptr)
        return nullptr;
    zelImagePtr im = read(ctx);
    ctx->freeCtx(ctx);
    return im;
}

// What read(file) makes of the bytes through a file over them; null for no
// bytes.
template <class Read>
zelImagePtr readFromFile(const uint8_t *data, size_t size, Read read) {
    FILE *file = size > 0 ? fmemopen(const_cast<uint8_t *>(data), size, "rb") : nullptr;
    if (file == nullptr)
        return nullptr;
    zelImagePtr im = read(file);
    std::fclose(file);
    return im;
}

// What every photo read must give: a size within the largest side asked
// for; an RGBA image for colors 0, else a palette image of 1..colors
// colours whose pixels all name slots in use. Aborts otherwise.
inline void requirePhotoFits(zelImagePtr im, const zelQuantizeOptions &options) {
    const zel::detail::QuantizeSettings s = zel::detail::quantizeSettings(&options);
    if (im->width <= 0 || im->height <= 0)
        std::abort();
    if (s.maxSide > 0 && (im->width > s.maxSide || im->height > s.maxSide))
        std::abort();
    if (s.colors == 0) {
        if (!zelImageIsRGBA(im))
            std::abort();
        return;
    }
    if (zelImageIsRGBA(im) || im->colorCount < 1 || im->colorCount > s.colors)
        std::abort();
    for (int y = 0; y < im->height; y++)
        for (int x = 0; x < im->width; x++) {
            const int c = im->pixels[y][x];
            if (c >= im->colorCount || im->slotFree[c])
                std::abort();
        }
}

// A photo reader's three ways in, all taking the quantiser's options.
struct PhotoReader {
    zelImagePtr (*fromCtx)(zelIOCtx *, const zelQuantizeOptions *);
    zelImagePtr (*fromFile)(FILE *, const zelQuantizeOptions *);
    zelImagePtr (*fromBytes)(int, const void *, const zelQuantizeOptions *);
};

// Reads the stream through a memory context, then again with one of that
// read's allocations refused (chosen from the whole input), which must give
// null or the same image, then from its bytes and through a file, which
// must agree with the first. Returns the first read's image (null when
// there is none) for the caller to check and destroy; aborts on any
// disagreement. same(a, b) compares two images read.
template <class Same>
zelImagePtr readEveryWay(const PhotoReader &reader, const uint8_t *input, size_t inputSize,
                         const uint8_t *stream, size_t length, const zelQuantizeOptions &options,
                         Same same) {
    auto fromMemory = [&] {
        return readFromMemory(stream, length,
                              [&](zelIOCtx *ctx) { return reader.fromCtx(ctx, &options); });
    };
    zel::detail::failAllocation(0);
    zelImagePtr first = fromMemory();
    const long allocations = zel::detail::allocationsCounted();
    zel::detail::stopAllocationFailures();
    if (allocations > 0) {
        const uint64_t pick = inputHash(input, inputSize) % static_cast<uint64_t>(allocations);
        zel::detail::failAllocation(1 + static_cast<long>(pick));
        zelImagePtr refused = fromMemory();
        zel::detail::stopAllocationFailures();
        if (refused != nullptr) {
            if (first == nullptr || !same(first, refused))
                std::abort();
            zelImageDestroy(refused);
        }
    }
    zelImagePtr fromBytes = reader.fromBytes(static_cast<int>(length), stream, &options);
    zelImagePtr fromFile =
        readFromFile(stream, length, [&](FILE *file) { return reader.fromFile(file, &options); });
    if ((first == nullptr) != (fromFile == nullptr) || (first == nullptr) != (fromBytes == nullptr))
        std::abort();
    if (first != nullptr && (!same(first, fromFile) || !same(first, fromBytes)))
        std::abort();
    zelImageDestroy(fromFile);
    zelImageDestroy(fromBytes);
    return first;
}

} // namespace zelfuzz

#endif
