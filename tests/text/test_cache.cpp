// The LRU cache, driven with a fake entry type that records every callback.
#include <gtest/gtest.h>

#include <algorithm>
#include <list>
#include <random>
#include <string>
#include <vector>

#include "alloc_failure.h"
#include "zel.h"

namespace {

constexpr int kEntryMagic = 0x454e5452;
constexpr int kKeyMagic = 0x4b455920;
const char *const kFetchFailed = "fetch refused";

struct FakeKey {
    int magic = kKeyMagic;
    char name;
};

struct FakeEntry {
    int magic = kEntryMagic;
    char name;
};

// Everything the callbacks saw, in order: "t<entry><key>", "f<key>", "r<entry>".
std::vector<std::string> events;
std::string refusedKeys;  // keys whose fetch fails
int liveEntries = 0;

int fakeTest(void *entry, void *key)
{
    auto *e = static_cast<FakeEntry *>(entry);
    auto *k = static_cast<FakeKey *>(key);
    EXPECT_EQ(e->magic, kEntryMagic) << "test got something else as its entry";
    EXPECT_EQ(k->magic, kKeyMagic) << "test got something else as its key";
    events.push_back(std::string("t") + e->name + k->name);
    return e->name == k->name;
}

void *fakeFetch(const char **errorText, void *key)
{
    auto *k = static_cast<FakeKey *>(key);
    EXPECT_EQ(k->magic, kKeyMagic);
    events.push_back(std::string("f") + k->name);
    if (refusedKeys.find(k->name) != std::string::npos) {
        *errorText = kFetchFailed;
        return nullptr;
    }
    *errorText = nullptr;
    ++liveEntries;
    return new FakeEntry{kEntryMagic, k->name};
}

void fakeRelease(void *entry)
{
    auto *e = static_cast<FakeEntry *>(entry);
    EXPECT_EQ(e->magic, kEntryMagic);
    events.push_back(std::string("r") + e->name);
    --liveEntries;
    delete e;
}

class CacheTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        events.clear();
        refusedKeys.clear();
        liveEntries = 0;
    }

    zelCache *make(int limit)
    {
        zelCache *c = zelCacheCreate(limit, fakeTest, fakeFetch, fakeRelease);
        EXPECT_NE(c, nullptr);
        return c;
    }

    // Looks key up and returns the entry's name, or 0 for none.
    static char get(zelCache *c, char name)
    {
        FakeKey key;
        key.name = name;
        auto *e = static_cast<FakeEntry *>(zelCacheGet(c, &key));
        return e ? e->name : 0;
    }

    // The names in list order, most recent first.
    static std::string order(const zelCache *c)
    {
        std::string s;
        for (const zelCacheElement *e = c->mostRecent; e; e = e->next)
            s += static_cast<const FakeEntry *>(e->userData)->name;
        return s;
    }

    static std::vector<std::string> releases()
    {
        std::vector<std::string> r;
        for (const auto &e : events)
            if (e[0] == 'r')
                r.push_back(e);
        return r;
    }
};

TEST_F(CacheTest, CreateCallsNoCallbackAndStartsEmpty)
{
    zelCache *c = make(5);
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(c->mostRecent, nullptr);
    EXPECT_EQ(c->limit, 5);
    EXPECT_EQ(c->errorText, nullptr);
    zelCacheDelete(c);
    EXPECT_TRUE(events.empty()) << "deleting an empty cache releases nothing";
}

TEST_F(CacheTest, RejectsUnusableArguments)
{
    EXPECT_EQ(zelCacheCreate(0, fakeTest, fakeFetch, fakeRelease), nullptr);
    EXPECT_EQ(zelCacheCreate(-3, fakeTest, fakeFetch, fakeRelease), nullptr);
    EXPECT_EQ(zelCacheCreate(4, nullptr, fakeFetch, fakeRelease), nullptr);
    EXPECT_EQ(zelCacheCreate(4, fakeTest, nullptr, fakeRelease), nullptr);
    EXPECT_EQ(zelCacheCreate(4, fakeTest, fakeFetch, nullptr), nullptr);
    FakeKey key;
    key.name = 'A';
    EXPECT_EQ(zelCacheGet(nullptr, &key), nullptr);
    zelCacheDelete(nullptr);
    EXPECT_TRUE(events.empty());
    // A limit the caller lowers below 1 in the record leaves an empty cache
    // no cell to keep an entry in, nor one to recycle.
    zelCache *c = make(3);
    c->limit = 0;
    EXPECT_EQ(get(c, 'A'), 0);
    EXPECT_EQ(events, (std::vector<std::string>{"fA", "rA"}));
    EXPECT_STREQ(c->errorText, "Out of memory");
    EXPECT_EQ(c->mostRecent, nullptr);
    zelCacheDelete(c);
    EXPECT_EQ(liveEntries, 0);
}

TEST_F(CacheTest, HitsMoveToFrontAndCallOnlyTest)
{
    zelCache *c = make(5);
    get(c, 'A');
    get(c, 'B');
    get(c, 'C');
    ASSERT_EQ(order(c), "CBA");

    // A hit on the first element changes nothing and stops at it.
    events.clear();
    FakeKey key;
    key.name = 'C';
    void *first = c->mostRecent->userData;
    EXPECT_EQ(zelCacheGet(c, &key), first);
    EXPECT_EQ(order(c), "CBA");
    EXPECT_EQ(events, (std::vector<std::string>{"tCC"}));

    // A hit on the tail: scanned front to back, then moved to the front.
    events.clear();
    EXPECT_EQ(get(c, 'A'), 'A');
    EXPECT_EQ(order(c), "ACB");
    EXPECT_EQ(events, (std::vector<std::string>{"tCA", "tBA", "tAA"}));

    // A hit in the middle.
    EXPECT_EQ(get(c, 'C'), 'C');
    EXPECT_EQ(order(c), "CAB");
    EXPECT_EQ(liveEntries, 3);
    zelCacheDelete(c);
}

TEST_F(CacheTest, MissScansAllThenFetchesToFront)
{
    zelCache *c = make(5);
    get(c, 'A');
    get(c, 'B');
    events.clear();
    EXPECT_EQ(get(c, 'C'), 'C');
    EXPECT_EQ(events, (std::vector<std::string>{"tBC", "tAC", "fC"}));
    EXPECT_EQ(order(c), "CBA");
    zelCacheDelete(c);
}

TEST_F(CacheTest, EvictsLeastRecentlyUsedAfterTheFetch)
{
    struct Case {
        const char *sequence;  // lookups in order, limit 3
        const char *order;     // list afterwards
        const char *released;  // entries released, in order
    };
    const Case cases[] = {
        {"ABCD", "DCB", "A"},
        {"ABCAD", "DAC", "B"},
        {"ABCDE", "EDC", "AB"},
        {"ABCCCD", "DCB", "A"},
        {"ABCBAD", "DAB", "C"},
    };
    for (const Case &tc : cases) {
        SCOPED_TRACE(tc.sequence);
        events.clear();
        zelCache *c = make(3);
        for (const char *p = tc.sequence; *p; ++p) {
            EXPECT_EQ(get(c, *p), *p);
            // The victim goes only once its successor exists.
            if (!events.empty() && events.back()[0] == 'r') {
                ASSERT_GE(events.size(), 2u);
                EXPECT_EQ(events[events.size() - 2], std::string("f") + *p);
            }
        }
        EXPECT_EQ(order(c), tc.order);
        std::string released;
        for (const auto &r : releases())
            released += r[1];
        EXPECT_EQ(released, tc.released);
        zelCacheDelete(c);
        EXPECT_EQ(liveEntries, 0);
    }
}

TEST_F(CacheTest, FailedFetchChangesNothing)
{
    zelCache *c = make(3);
    get(c, 'A');
    get(c, 'B');
    get(c, 'C');
    zelCacheElement *cells[3] = {c->mostRecent, c->mostRecent->next,
                                 c->mostRecent->next->next};
    refusedKeys = "X";
    events.clear();
    EXPECT_EQ(get(c, 'X'), 0);
    EXPECT_EQ(c->errorText, kFetchFailed);
    EXPECT_EQ(order(c), "CBA");
    EXPECT_TRUE(releases().empty()) << "a failed fetch of a full cache evicts nothing";
    EXPECT_EQ(c->mostRecent, cells[0]);
    EXPECT_EQ(c->mostRecent->next, cells[1]);
    EXPECT_EQ(c->mostRecent->next->next, cells[2]);

    // The cache goes on working, and a later successful fetch evicts as usual.
    EXPECT_EQ(get(c, 'D'), 'D');
    EXPECT_EQ(order(c), "DCB");
    EXPECT_EQ(c->errorText, nullptr) << "the fetch may clear the slot on success";
    zelCacheDelete(c);
    EXPECT_EQ(liveEntries, 0);
}

TEST_F(CacheTest, DeleteReleasesMostRecentFirst)
{
    zelCache *c = make(4);
    get(c, 'A');
    get(c, 'B');
    get(c, 'C');
    events.clear();
    zelCacheDelete(c);
    EXPECT_EQ(events, (std::vector<std::string>{"rC", "rB", "rA"}));
    EXPECT_EQ(liveEntries, 0);
}

TEST_F(CacheTest, LimitOfOneKeepsOnlyTheLatest)
{
    zelCache *c = make(1);
    EXPECT_EQ(get(c, 'A'), 'A');
    EXPECT_EQ(get(c, 'B'), 'B');
    EXPECT_EQ(order(c), "B");
    EXPECT_EQ(get(c, 'B'), 'B');
    EXPECT_EQ(releases(), (std::vector<std::string>{"rA"}));
    zelCacheDelete(c);
    EXPECT_EQ(liveEntries, 0);
}

// Random lookups, some refused, against a plain list model of the policy.
TEST_F(CacheTest, MatchesModelOnRandomLookups)
{
    std::mt19937 rng(1234);
    for (int limit : {2, 3, 5, 8}) {
        SCOPED_TRACE(limit);
        events.clear();
        refusedKeys = "QZ";
        zelCache *c = make(limit);
        std::list<char> model;
        std::string modelReleased, released;
        for (int step = 0; step < 400; ++step) {
            char k = static_cast<char>('A' + rng() % 12);
            if (rng() % 10 == 0)
                k = rng() % 2 ? 'Q' : 'Z';
            size_t before = events.size();
            char got = get(c, k);
            for (size_t i = before; i < events.size(); ++i)
                if (events[i][0] == 'r')
                    released += events[i][1];

            auto it = std::find(model.begin(), model.end(), k);
            if (it != model.end()) {
                model.erase(it);
                model.push_front(k);
                ASSERT_EQ(got, k);
            } else if (refusedKeys.find(k) != std::string::npos) {
                ASSERT_EQ(got, 0);
            } else {
                if (static_cast<int>(model.size()) >= limit) {
                    modelReleased += model.back();
                    model.pop_back();
                }
                model.push_front(k);
                ASSERT_EQ(got, k);
            }
            ASSERT_EQ(order(c), std::string(model.begin(), model.end()));
        }
        EXPECT_EQ(released, modelReleased);
        zelCacheDelete(c);
        EXPECT_EQ(liveEntries, 0);
    }
}

// Every allocation of the cache refused in turn, alone and from there on:
// the cache stays a valid list of what was asked for, an entry it cannot
// keep for want of a cell is released again with nothing evicted in its
// place, and nothing leaks.
TEST_F(CacheTest, SurvivesRefusedAllocations)
{
    for (long count : {1L, zeltest::everyFollowing}) {
        SCOPED_TRACE(count);
        long total = zeltest::walkAllocationFailures(
            [&](long, const auto &failed) {
                events.clear();
                zelCache *c = zelCacheCreate(3, fakeTest, fakeFetch, fakeRelease);
                if (!c) {
                    EXPECT_TRUE(failed());
                    return;
                }
                for (char k : std::string("ABCDBEAF")) {
                    const std::string before = order(c);
                    events.clear();
                    char got = get(c, k);
                    std::string now = order(c);
                    if (got == 0) {
                        EXPECT_TRUE(failed());
                        EXPECT_STREQ(c->errorText, "Out of memory");
                        EXPECT_EQ(now, before);
                        EXPECT_EQ(releases(), std::vector<std::string>{std::string("r") + k});
                    } else {
                        EXPECT_EQ(got, k);
                        EXPECT_EQ(now[0], k);
                        // A miss with room to spare evicts nothing.
                        if (before.find(k) == std::string::npos && before.size() < 3) {
                            EXPECT_EQ(now, k + before);
                        }
                    }
                    EXPECT_LE(now.size(), 3u);
                    EXPECT_EQ(static_cast<int>(now.size()), liveEntries);
                }
                zelCacheDelete(c);
                EXPECT_EQ(liveEntries, 0);
            },
            count);
        EXPECT_EQ(total, 4);  // the head and three cells
    }
}

} // namespace
