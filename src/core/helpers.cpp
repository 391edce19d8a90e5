// Allocation wrappers, the readers' size limit, the version calls and the
// re-entrant tokenizer.
#include <malloc.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>

#include "zel.h"
#include "core/detail.h"

namespace {

// Allocation-failure injection for the tests: while armed, every call of
// the three allocators is counted, and the calls numbered firstFailing up to
// lastFailing return null instead of allocating. Disarmed, it costs one
// predictable branch.
bool injectionArmed = false;
long allocationCalls = 0;
long firstFailing = 0;
long lastFailing = 0;

// Accounting while armed: the largest request, and the bytes held in blocks
// (as malloc_usable_size measures them) with their peak. Blocks obtained
// before arming and released after only lower the running figure.
std::size_t largestRequest = 0;
long long heldBytes = 0;
long long peakHeldBytes = 0;

bool allocationRefused(std::size_t request) {
    if (!injectionArmed)
        return false;
    allocationCalls++;
    largestRequest = std::max(largestRequest, request);
    return allocationCalls >= firstFailing && allocationCalls <= lastFailing;
}

void accountObtained(void *block) {
    if (!injectionArmed || block == nullptr)
        return;
    heldBytes += static_cast<long long>(malloc_usable_size(block));
    peakHeldBytes = std::max(peakHeldBytes, heldBytes);
}

void accountReleased(void *block) {
    if (!injectionArmed || block == nullptr)
        return;
    heldBytes -= static_cast<long long>(malloc_usable_size(block));
}

// 16384 x 16384: beyond any image meant to be read, yet small enough that an
// image at the limit (256 MB of pixels, which a PNG read holds about once)
// fits a server's memory.
constexpr long long defaultPixelLimit = 1LL << 28;
// Per side, whatever the pixel limit: libpng's own default ceiling.
constexpr unsigned long sideCeiling = 1000000;
long long currentPixelLimit = defaultPixelLimit;

} // namespace

namespace zel::detail {

void failAllocation(long nth, long count) {
    injectionArmed = true;
    allocationCalls = 0;
    if (nth <= 0 || count <= 0) {
        // Count only: an empty range of failing calls.
        firstFailing = 1;
        lastFailing = 0;
        return;
    }
    firstFailing = nth;
    lastFailing = count > LONG_MAX - nth ? LONG_MAX : nth + count - 1;
}

long allocationsCounted() { return allocationCalls; }

std::size_t largestAllocation() { return largestRequest; }

long long peakAllocatedBytes() { return peakHeldBytes; }

void stopAllocationFailures() {
    injectionArmed = false;
    allocationCalls = 0;
    firstFailing = 0;
    lastFailing = 0;
    largestRequest = 0;
    heldBytes = 0;
    peakHeldBytes = 0;
}

long long pixelLimit() { return currentPixelLimit; }

unsigned long maxSide() {
    return std::min(sideCeiling, static_cast<unsigned long>(currentPixelLimit));
}

bool sizeAllowed(unsigned long width, unsigned long height) {
    if (width > maxSide() || height > maxSide())
        return false;
    // Both sides are at most a million here, so the product cannot overflow.
    return static_cast<unsigned long long>(width) * height <=
           static_cast<unsigned long long>(currentPixelLimit);
}

} // namespace zel::detail

extern "C" {

void *zelMalloc(size_t size) {
    if (allocationRefused(size))
        return nullptr;
    void *block = std::malloc(size);
    accountObtained(block);
    return block;
}

void *zelCalloc(size_t count, size_t size) {
    // The request as calloc sees it; an overflowing product counts as the
    // largest possible one.
    const size_t request = size != 0 && count > SIZE_MAX / size ? SIZE_MAX : count * size;
    if (allocationRefused(request))
        return nullptr;
    void *block = std::calloc(count, size);
    accountObtained(block);
    return block;
}

void *zelRealloc(void *block, size_t size) {
    if (allocationRefused(size))
        return nullptr;
    const long long before = injectionArmed && block != nullptr
                                 ? static_cast<long long>(malloc_usable_size(block))
                                 : 0;
    void *grown = std::realloc(block, size);
    if (grown != nullptr || size == 0) {
        heldBytes -= before;
        accountObtained(grown);
    }
    return grown;
}

void zelFree(void *block) {
    accountReleased(block);
    std::free(block);
}

long long zelSetPixelLimit(long long pixels) {
    const long long previous = currentPixelLimit;
    currentPixelLimit = pixels > 0 ? pixels : defaultPixelLimit;
    return previous;
}

int zelVersionNumber(void) { return ZEL_VERSION_NUMBER; }

const char *zelVersionString(void) { return ZEL_VERSION_STRING; }

char *zel_strtok_r(char *s, const char *separators, char **cursor) {
    if (cursor == nullptr)
        return nullptr;
    // One flag per byte value; NUL is never a separator.
    bool isSeparator[256] = {};
    if (separators != nullptr) {
        for (const unsigned char *p =
                 reinterpret_cast<const unsigned char *>(separators);
             *p != 0; p++)
            isSeparator[*p] = true;
    }
    if (s == nullptr)
        s = *cursor;
    // Continuing before any string was started: nothing to hand out.
    if (s == nullptr)
        return nullptr;
    const auto separatorAt = [&](const char *p) {
        return isSeparator[static_cast<unsigned char>(*p)];
    };
    while (separatorAt(s))
        s++;
    if (*s == 0) {
        *cursor = s;
        return nullptr;
    }
    char *token = s;
    while (*s != 0 && !separatorAt(s))
        s++;
    if (*s != 0) {
        // Only the first separator of the run ends the token; the whole run
        // is consumed so that the cursor rests on the next token.
        *s++ = 0;
        while (separatorAt(s))
            s++;
    }
    *cursor = s;
    return token;
}

} // extern "C"
