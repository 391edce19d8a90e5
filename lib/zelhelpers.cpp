// Allocation wrappers, the version calls and the re-entrant tokenizer.
#include <climits>
#include <cstdlib>

#include "zel.h"
#include "zel_detail.h"

namespace {

// Allocation-failure injection for the tests: while armed, every call of
// the three allocators is counted, and the calls numbered firstFailing up to
// lastFailing return null instead of allocating. Disarmed, it costs one
// predictable branch.
bool injectionArmed = false;
long allocationCalls = 0;
long firstFailing = 0;
long lastFailing = 0;

bool allocationRefused() {
    if (!injectionArmed)
        return false;
    allocationCalls++;
    return allocationCalls >= firstFailing && allocationCalls <= lastFailing;
}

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

void stopAllocationFailures() {
    injectionArmed = false;
    allocationCalls = 0;
    firstFailing = 0;
    lastFailing = 0;
}

} // namespace zel::detail

extern "C" {

void *zelMalloc(size_t size) {
    if (allocationRefused())
        return nullptr;
    return std::malloc(size);
}

void *zelCalloc(size_t count, size_t size) {
    if (allocationRefused())
        return nullptr;
    return std::calloc(count, size);
}

void *zelRealloc(void *block, size_t size) {
    if (allocationRefused())
        return nullptr;
    return std::realloc(block, size);
}

void zelFree(void *block) { std::free(block); }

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
