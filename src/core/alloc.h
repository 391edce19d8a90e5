// Allocation-failure injection for tests, the images' size limit and the
// unfilled image of the readers.
// Not installed.
#ifndef ZEL_CORE_ALLOC_H
#define ZEL_CORE_ALLOC_H

#include <cstddef>

#include "zel.h"

namespace zel::detail {

// Allocation-failure injection, for tests only. failAllocation(n, count)
// starts counting the calls of zelMalloc, zelCalloc and zelRealloc from 0
// and makes calls n to n + count - 1 (1-based) fail by returning null;
// n <= 0 only counts. allocationsCounted() tells how many calls were counted
// since then; stopAllocationFailures() ends counting and failing.
void failAllocation(long nth, long count = 1);
long allocationsCounted();
void stopAllocationFailures();
// While counting, also the largest single request and the peak of the bytes
// held in blocks obtained since counting began (as the C allocator sizes
// them), for tests that bound what an operation allocates.
std::size_t largestAllocation();
long long peakAllocatedBytes();

// zelImageCreate without zero-filling the pixels, for a reader that writes
// every row itself before anyone sees the image (and destroys the image on
// any failure before that).
zelImagePtr imageCreateUnfilled(int width, int height);
// zelImageCreateRGBA without setting the pixels, likewise.
zelImagePtr imageCreateRGBAUnfilled(int width, int height);

// The image readers' size limit (zelSetPixelLimit). No side may exceed
// maxSide(), however few pixels the image has: every row costs a pointer
// and more, so a one-pixel-wide image of millions of rows is refused too.
// A read that checks more than once passes the limit it read first, so
// that a zelSetPixelLimit on another thread cannot change it halfway.
long long pixelLimit();
unsigned long maxSide(long long limit = pixelLimit());
// Whether an image of width x height (both positive) is within the limits.
bool sizeAllowed(unsigned long width, unsigned long height, long long limit = pixelLimit());

} // namespace zel::detail

#endif // ZEL_CORE_ALLOC_H
