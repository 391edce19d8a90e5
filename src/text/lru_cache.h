// The LRU cache's internal entry point for callers that keep a table in
// front of it. Not installed.
#ifndef ZEL_TEXT_LRU_CACHE_H
#define ZEL_TEXT_LRU_CACHE_H

#include "zel.h"

namespace zel::detail {

// zelCacheGet, also telling whether the fetch callback ran. Only a lookup
// that fetched can have evicted an entry or changed what the callbacks
// depend on; one that did not only moved the entry it found to the front.
void *cacheGet(zelCache *cache, void *key, bool *fetched);

} // namespace zel::detail

#endif // ZEL_TEXT_LRU_CACHE_H
