// Allocation wrappers, the version calls and the re-entrant tokenizer.
#include <cstdlib>

#include "zel.h"

extern "C" {

void *zelMalloc(size_t size) { return std::malloc(size); }

void *zelCalloc(size_t count, size_t size) { return std::calloc(count, size); }

void *zelRealloc(void *block, size_t size) { return std::realloc(block, size); }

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
