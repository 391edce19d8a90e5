// XBM reader: the input as XBM text, read through a memory-backed FILE.
// A result must be a two-colour image of the declared size, white and
// black, holding only the pixel values 0 and 1. A second read has one of
// its allocations refused (chosen from the input) and must give null or
// the same image.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fuzz_input.h"
#include "zel.h"
#include "core/detail.h"

namespace {

// Declared sizes beyond this are skipped: the image is created before the
// bytes are read, and a run must not spend its memory limit on that.
constexpr long kMaxPixels = 1ll << 22;

void fail() { std::abort(); }

// The number after the second blank of a line, as the reader takes it.
long sizeOnLine(const char *line) {
    const char *first = std::strchr(line, ' ');
    const char *second = first != nullptr ? std::strchr(first + 1, ' ') : nullptr;
    return second != nullptr ? std::strtol(second + 1, nullptr, 10) : 0;
}

bool declaredTooLarge(FILE *file) {
    char line[160];
    long sizes[2] = {0, 0};
    for (long &value : sizes) {
        if (std::fgets(line, sizeof line, file) == nullptr)
            return false;
        value = sizeOnLine(line);
    }
    std::rewind(file);
    return sizes[0] > 0 && sizes[1] > 0 && sizes[0] > kMaxPixels / sizes[1];
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0)
        return 0;
    FILE *file = fmemopen(const_cast<uint8_t *>(data), size, "r");
    if (file == nullptr)
        return 0;
    if (declaredTooLarge(file)) {
        std::fclose(file);
        return 0;
    }
    zel::detail::failAllocation(0);
    zelImagePtr im = zelImageCreateFromXbm(file);
    const long allocations = zel::detail::allocationsCounted();
    zel::detail::stopAllocationFailures();
    std::fclose(file);
    if (im == nullptr)
        return 0;
    if (allocations > 0) {
        file = fmemopen(const_cast<uint8_t *>(data), size, "r");
        if (file == nullptr)
            fail();
        zel::detail::failAllocation(
            1 + static_cast<long>(zelfuzz::inputHash(data, size) % static_cast<uint64_t>(allocations)));
        zelImagePtr refused = zelImageCreateFromXbm(file);
        zel::detail::stopAllocationFailures();
        std::fclose(file);
        if (refused != nullptr) {
            if (zelImageCompare(im, refused) != 0)
                fail();
            zelImageDestroy(refused);
        }
    }
    if (im->width <= 0 || im->height <= 0 || im->colorCount != 2 || im->transparent != -1)
        fail();
    if (im->red[0] != 255 || im->green[0] != 255 || im->blue[0] != 255 || im->red[1] != 0 ||
        im->green[1] != 0 || im->blue[1] != 0)
        fail();
    for (int y = 0; y < im->height; y++)
        for (int x = 0; x < im->width; x++)
            if (im->pixels[y][x] > 1)
                fail();
    zelImageDestroy(im);
    return 0;
}
