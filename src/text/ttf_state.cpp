// TrueType text: what outlives a call. One engine is shared by the whole
// process; everything built on it is kept per thread (see ttf.h), so that
// threads drawing text with the same fonts wait for one another only while
// one of them opens or closes a font file.
#include <cstring>
#include <mutex>
#include <new>

#include "text/ft.h"
#include "text/ttf.h"
#include "zel.h"

using namespace zel::tt;

namespace zel::detail {

namespace {

// The engine and the lock under which it starts and stops, and under which
// faces are opened and closed: FreeType allows one library to serve many
// threads as long as faces come and go one at a time.
std::mutex engineLock;
TT_Engine engine{};
bool engineStarted = false;

// Every thread's caches, so that zelFontCacheShutdown can reach them.
std::mutex registryLock;
TextCaches *registry = nullptr;

void releaseCaches(TextCaches *caches) {
    zelCacheDelete(caches->fontCache);
    zelCacheDelete(caches->tweenColorCache);
    caches->fontCache = nullptr;
    caches->tweenColorCache = nullptr;
}

// A thread's caches go when the thread ends.
void retire(TextCaches *caches) {
    std::lock_guard<std::mutex> registered(registryLock);
    if (caches->prev)
        caches->prev->next = caches->next;
    else
        registry = caches->next;
    if (caches->next)
        caches->next->prev = caches->prev;
    {
        std::lock_guard<std::mutex> use(caches->inUse);
        releaseCaches(caches);
    }
    delete caches;
}

struct ThreadSlot {
    TextCaches *caches = nullptr;
    ThreadSlot() = default;
    ThreadSlot(const ThreadSlot &) = delete;
    ThreadSlot &operator=(const ThreadSlot &) = delete;
    ~ThreadSlot() {
        if (caches)
            retire(caches);
        caches = nullptr;
    }
};

thread_local ThreadSlot slot;

} // namespace

TextCaches *threadTextCaches() {
    if (slot.caches)
        return slot.caches;
    auto *caches = new (std::nothrow) TextCaches;
    if (!caches)
        return nullptr;
    std::lock_guard<std::mutex> registered(registryLock);
    caches->next = registry;
    if (registry)
        registry->prev = caches;
    registry = caches;
    slot.caches = caches;
    return caches;
}

std::mutex &engineMutex() { return engineLock; }

TT_Engine *startedEngine() {
    if (!engineStarted) {
        if (TT_Init_FreeType(&engine))
            return nullptr;
        engineStarted = true;
    }
    return &engine;
}

TT_Engine *sharedEngine() {
    std::lock_guard<std::mutex> guard(engineLock);
    return startedEngine();
}

SharedFace *acquireFace(TextCaches *caches, const char *path, TT_Error *code) {
    for (SharedFace *f = caches->faces; f; f = f->next) {
        if (std::strcmp(f->path, path) == 0) {
            ++f->users;
            return f;
        }
    }
    const size_t pathSize = std::strlen(path) + 1;
    auto *shared = static_cast<SharedFace *>(zelMalloc(sizeof(SharedFace)));
    char *copy = static_cast<char *>(zelMalloc(pathSize));
    if (!shared || !copy) {
        zelFree(shared);
        zelFree(copy);
        *code = TT_Err_Out_Of_Memory;
        return nullptr;
    }
    std::memcpy(copy, path, pathSize);
    {
        std::lock_guard<std::mutex> guard(engineLock);
        // The engine starts again here after zelFontCacheShutdown stopped it.
        TT_Engine *started = startedEngine();
        *code = started ? TT_Open_Face(*started, copy, &shared->face) : TT_Err_Invalid_Engine;
    }
    if (*code != TT_Err_Ok) {
        zelFree(shared);
        zelFree(copy);
        return nullptr;
    }
    shared->path = copy;
    shared->users = 1;
    shared->owner = caches;
    shared->next = caches->faces;
    caches->faces = shared;
    return shared;
}

void releaseFace(SharedFace *shared) {
    if (--shared->users > 0)
        return;
    for (SharedFace **link = &shared->owner->faces; *link; link = &(*link)->next) {
        if (*link == shared) {
            *link = shared->next;
            break;
        }
    }
    {
        std::lock_guard<std::mutex> guard(engineLock);
        TT_Close_Face(shared->face);
    }
    zelFree(shared->path);
    zelFree(shared);
}

zelCache *threadBlendCache() {
    TextCaches *caches = threadTextCaches();
    if (!caches)
        return nullptr;
    if (!caches->tweenColorCache)
        caches->tweenColorCache = ttfBlendCacheCreate();
    return caches->tweenColorCache;
}

long ttfThreadsWithCaches() {
    std::lock_guard<std::mutex> registered(registryLock);
    long n = 0;
    for (TextCaches *caches = registry; caches; caches = caches->next)
        ++n;
    return n;
}

long ttfCachedFonts() {
    std::lock_guard<std::mutex> registered(registryLock);
    long n = 0;
    for (TextCaches *caches = registry; caches; caches = caches->next) {
        std::lock_guard<std::mutex> use(caches->inUse);
        if (caches->fontCache)
            for (zelCacheElement *e = caches->fontCache->mostRecent; e; e = e->next)
                ++n;
    }
    return n;
}

long ttfThreadFaces() {
    long n = 0;
    if (slot.caches)
        for (SharedFace *f = slot.caches->faces; f; f = f->next)
            ++n;
    return n;
}

} // namespace zel::detail

extern "C" void zelFontCacheShutdown(void) {
    using namespace zel::detail;
    // The shaped-text call keeps caches of its own.
    ftCacheShutdown();
    {
        std::lock_guard<std::mutex> registered(registryLock);
        for (TextCaches *caches = registry; caches; caches = caches->next) {
            // Waits for a text call of that thread to finish.
            std::lock_guard<std::mutex> use(caches->inUse);
            releaseCaches(caches);
        }
    }
    std::lock_guard<std::mutex> guard(engineLock);
    if (engineStarted) {
        TT_Done_FreeType(engine);
        engine = TT_Engine{};
        engineStarted = false;
    }
}
