// The least-recently-used cache: a singly linked list searched from the
// front, most recently used first. Sizes are small (a few dozen entries), so
// a linear scan beats anything cleverer.
#include "text/lru_cache.h"

#include "zel.h"

namespace {

// Left in errorText when a fetched entry cannot be kept for want of a list
// cell; the entry is released again and the list stays as it was.
const char *const kNoMemoryText = "Out of memory";

} // namespace

namespace zel::detail {

void *cacheGet(zelCache *cache, void *key, bool *fetched)
{
    *fetched = false;
    if (!cache)
        return nullptr;
    zelCacheElement *prev = nullptr;
    zelCacheElement *prevPrev = nullptr;
    int count = 0;
    for (zelCacheElement *e = cache->mostRecent; e; e = e->next) {
        if (cache->test(e->userData, key)) {
            if (prev) {
                prev->next = e->next;
                e->next = cache->mostRecent;
                cache->mostRecent = e;
            }
            return e->userData;
        }
        prevPrev = prev;
        prev = e;
        ++count;
    }
    // No hit: prev is the tail (if any) and prevPrev the element before it.
    *fetched = true;
    void *entry = cache->fetch(&cache->errorText, key);
    if (!entry)
        return nullptr;

    zelCacheElement *cell = nullptr;
    if (count < cache->limit) {
        // Short of a cell, nothing is evicted in its place: a new fetch of
        // an evicted entry need not give what the entry held (a glyph the
        // engine hints again after other glyphs can come out differently),
        // so a refused allocation must not change what later lookups find.
        cell = static_cast<zelCacheElement *>(zelMalloc(sizeof(zelCacheElement)));
    } else if (prev) {
        // Full: recycle the tail's cell.
        cell = prev;
        if (prevPrev)
            prevPrev->next = nullptr;
        else
            cache->mostRecent = nullptr;
        cache->release(cell->userData);
    }
    // No cell: none could be had, or an empty cache whose limit the caller
    // lowered below 1 has none to recycle.
    if (!cell) {
        cache->release(entry);
        cache->errorText = kNoMemoryText;
        return nullptr;
    }
    cell->next = cache->mostRecent;
    cell->userData = entry;
    cache->mostRecent = cell;
    return entry;
}

} // namespace zel::detail

extern "C" {

zelCache *zelCacheCreate(int limit, zelCacheTestCallback test, zelCacheFetchCallback fetch,
                         zelCacheReleaseCallback release)
{
    if (limit < 1 || !test || !fetch || !release)
        return nullptr;
    auto *cache = static_cast<zelCache *>(zelMalloc(sizeof(zelCache)));
    if (!cache)
        return nullptr;
    cache->mostRecent = nullptr;
    cache->limit = limit;
    cache->errorText = nullptr;
    cache->test = test;
    cache->fetch = fetch;
    cache->release = release;
    return cache;
}

void *zelCacheGet(zelCache *cache, void *key)
{
    bool fetched = false;
    return zel::detail::cacheGet(cache, key, &fetched);
}

void zelCacheDelete(zelCache *cache)
{
    if (!cache)
        return;
    zelCacheElement *e = cache->mostRecent;
    while (e) {
        zelCacheElement *next = e->next;
        cache->release(e->userData);
        zelFree(e);
        e = next;
    }
    zelFree(cache);
}

} // extern "C"
