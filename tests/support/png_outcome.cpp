/*
 * Runs a reader over an in-memory stream and flattens the result into one string, so that two
 * outcomes can be compared whole. Captured stderr text comes first, then either "no image" or the
 * image's properties, palette and pixel bytes.
 */
#include "png_outcome.h"

#include <gtest/gtest.h>

#include <cstring>

#include "core/detail.h"

namespace zeltest {

std::string readOutcome(const std::vector<unsigned char> &bytes, zelImagePtr (*read)(zelIOCtx *),
                        std::size_t *largest) {
    // The extra byte keeps the request above zero for an empty stream.
    void *block = zelMalloc(bytes.size() + 1);
    if (!bytes.empty())
        std::memcpy(block, bytes.data(), bytes.size());
    zelIOCtx *ctx = zelNewDynamicCtx(static_cast<int>(bytes.size()), block);
    testing::internal::CaptureStderr();
    // Switched on only once the block and context exist, and off right after read, so their
    // allocations stay outside the measured span.
    if (largest != nullptr)
        zel::detail::failAllocation(0);
    zelImagePtr im = read(ctx);
    if (largest != nullptr) {
        *largest = zel::detail::largestAllocation();
        zel::detail::stopAllocationFailures();
    }
    // Ends the capture before either return; googletest allows one stderr capture at a time.
    std::string out = testing::internal::GetCapturedStderr();
    ctx->freeCtx(ctx);
    if (im == nullptr)
        return out + "no image";
    out += std::to_string(im->width) + "x" + std::to_string(im->height) + " colours " +
           std::to_string(im->colorCount) + " transparent " + std::to_string(im->transparent) +
           " interlace " + std::to_string(im->interlace) + "\n";
    // Free slots are written too, so a difference in unused palette entries also shows.
    for (int i = 0; i < zelPaletteSize; i++)
        out += std::to_string(im->red[i]) + "," + std::to_string(im->green[i]) + "," +
               std::to_string(im->blue[i]) + (im->slotFree[i] ? " free\n" : " used\n");
    // The explicit length matters, since a pixel byte of 0 would end a C string.
    for (int y = 0; y < im->height; y++)
        out.append(reinterpret_cast<const char *>(im->pixels[y]), static_cast<size_t>(im->width));
    zelImageDestroy(im);
    return out;
}

} // namespace zeltest
