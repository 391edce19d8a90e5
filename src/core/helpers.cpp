// Allocation wrappers, the readers' size limit, the version calls and the
// re-entrant tokenizer.
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>
#include <cstdlib>

#include "zel.h"
#include "core/detail.h"

namespace {

// Allocation-failure injection for the tests: while armed, every call of
// the three allocators is counted, and the calls numbered firstFailing up to
// lastFailing return null instead of allocating. It is armed per thread (the
// thread that runs the operation under test), so other threads allocate
// undisturbed; armedThreads keeps the disarmed case to one relaxed load and
// one predictable branch.
struct Injection {
    bool armed = false;
    long calls = 0;
    long firstFailing = 0;
    long lastFailing = 0;
    // Accounting while armed: the largest request, and the bytes held in
    // blocks (as malloc_usable_size measures them) with their peak. Blocks
    // obtained before arming and released after only lower the running
    // figure.
    std::size_t largestRequest = 0;
    long long heldBytes = 0;
    long long peakHeldBytes = 0;
};

std::atomic<int> armedThreads{0};
thread_local Injection injection;

// The calling thread's injection when it is armed, else null.
Injection *armedInjection() {
    if (armedThreads.load(std::memory_order_relaxed) == 0)
        return nullptr;
    return injection.armed ? &injection : nullptr;
}

bool allocationRefused(std::size_t request) {
    Injection *in = armedInjection();
    if (in == nullptr)
        return false;
    in->calls++;
    in->largestRequest = std::max(in->largestRequest, request);
    return in->calls >= in->firstFailing && in->calls <= in->lastFailing;
}

void accountObtained(void *block) {
    Injection *in = armedInjection();
    if (in == nullptr || block == nullptr)
        return;
    in->heldBytes += static_cast<long long>(malloc_usable_size(block));
    in->peakHeldBytes = std::max(in->peakHeldBytes, in->heldBytes);
}

void accountReleased(void *block) {
    Injection *in = armedInjection();
    if (in == nullptr || block == nullptr)
        return;
    in->heldBytes -= static_cast<long long>(malloc_usable_size(block));
}

// 16384 x 16384: beyond any image meant to be read, yet small enough that an
// image at the limit (256 MB of pixels, which a PNG read holds about once)
// fits a server's memory.
constexpr long long defaultPixelLimit = 1LL << 28;
// Per side, whatever the pixel limit: libpng's own default ceiling.
constexpr unsigned long sideCeiling = 1000000;
// Read once by each reader as it starts; a change applies to calls that
// start after it.
std::atomic<long long> currentPixelLimit{defaultPixelLimit};

} // namespace

namespace zel::detail {

void failAllocation(long nth, long count) {
    if (!injection.armed) {
        injection.armed = true;
        armedThreads.fetch_add(1, std::memory_order_relaxed);
    }
    injection.calls = 0;
    if (nth <= 0 || count <= 0) {
        // Count only: an empty range of failing calls.
        injection.firstFailing = 1;
        injection.lastFailing = 0;
        return;
    }
    injection.firstFailing = nth;
    injection.lastFailing = count > LONG_MAX - nth ? LONG_MAX : nth + count - 1;
}

long allocationsCounted() { return injection.calls; }

std::size_t largestAllocation() { return injection.largestRequest; }

long long peakAllocatedBytes() { return injection.peakHeldBytes; }

void stopAllocationFailures() {
    if (injection.armed)
        armedThreads.fetch_sub(1, std::memory_order_relaxed);
    injection = Injection{};
}

long long pixelLimit() { return currentPixelLimit.load(std::memory_order_relaxed); }

unsigned long maxSide(long long limit) {
    return std::min(sideCeiling, static_cast<unsigned long>(limit));
}

bool sizeAllowed(unsigned long width, unsigned long height, long long limit) {
    const unsigned long side = maxSide(limit);
    if (width > side || height > side)
        return false;
    // Both sides are at most a million here, so the product cannot overflow.
    return static_cast<unsigned long long>(width) * height <=
           static_cast<unsigned long long>(limit);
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
    Injection *in = armedInjection();
    const long long before = in != nullptr && block != nullptr
                                 ? static_cast<long long>(malloc_usable_size(block))
                                 : 0;
    void *grown = std::realloc(block, size);
    if (in != nullptr && (grown != nullptr || size == 0)) {
        in->heldBytes -= before;
        accountObtained(grown);
    }
    return grown;
}

void zelFree(void *block) {
    accountReleased(block);
    std::free(block);
}

long long zelSetPixelLimit(long long pixels) {
    return currentPixelLimit.exchange(pixels > 0 ? pixels : defaultPixelLimit);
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
