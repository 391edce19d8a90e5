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

} // extern "C"
