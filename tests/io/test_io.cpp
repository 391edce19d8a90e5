// I/O contexts: the put/get helpers, the memory context's growth, seek and
// extraction rules, and the file-backed context.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "zel.h"
#include "core/detail.h"

namespace {

using Bytes = std::vector<unsigned char>;

zel::detail::dynamicBuffer *bufferOf(zelIOCtx *ctx) {
    return reinterpret_cast<zel::detail::dynamicIOCtx *>(ctx)->buffer;
}

// Runs write on a fresh memory context and returns the extracted bytes.
Bytes written(const std::function<void(zelIOCtx *)> &write) {
    zelIOCtx *ctx = zelNewDynamicCtx(16, nullptr);
    EXPECT_NE(ctx, nullptr);
    write(ctx);
    int size = -1;
    auto *data = static_cast<unsigned char *>(zelDPExtractData(ctx, &size));
    Bytes out(data, data + size);
    zelFree(data);
    ctx->freeCtx(ctx);
    return out;
}

// A memory context reading a copy of bytes (adopted, as the caller's block).
zelIOCtx *reader(const Bytes &bytes) {
    void *block = zelMalloc(bytes.size() + 1);
    std::memcpy(block, bytes.data(), bytes.size());
    return zelNewDynamicCtx(static_cast<int>(bytes.size()), block);
}

TEST(IOHelpers, PutFunctionsWriteTheirByteOrder) {
    struct Case {
        const char *name;
        std::function<void(zelIOCtx *)> write;
        Bytes expected;
    };
    const Case cases[] = {
        {"PutC low 8 bits", [](zelIOCtx *c) { zelPutC(0x1ab, c); }, {0xab}},
        {"Putchar", [](zelIOCtx *c) { Putchar(-1, c); }, {0xff}},
        {"PutWord", [](zelIOCtx *c) { zelPutWord(0x1234, c); }, {0x12, 0x34}},
        {"PutWord high bits dropped", [](zelIOCtx *c) { zelPutWord(0x7a1234, c); }, {0x12, 0x34}},
        {"Putword", [](zelIOCtx *c) { Putword(0x1234, c); }, {0x34, 0x12}},
        {"Putword -1", [](zelIOCtx *c) { Putword(-1, c); }, {0xff, 0x00}},
        {"Putword -257", [](zelIOCtx *c) { Putword(-257, c); }, {0xff, 0xff}},
        {"PutInt", [](zelIOCtx *c) { zelPutInt(0x12345678, c); }, {0x12, 0x34, 0x56, 0x78}},
        {"PutInt -1", [](zelIOCtx *c) { zelPutInt(-1, c); }, {0xff, 0xff, 0xff, 0xff}},
        {"PutInt min", [](zelIOCtx *c) { zelPutInt(INT_MIN, c); }, {0x80, 0, 0, 0}},
        {"PutBuf", [](zelIOCtx *c) { EXPECT_EQ(zelPutBuf("abc", 3, c), 3); }, {'a', 'b', 'c'}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(written(c.write), c.expected) << c.name;
}

TEST(IOHelpers, GetFunctionsAndTheirEnds) {
    int r = -7;
    zelIOCtx *ctx = reader({0xff, 0xfe, 0x12});
    EXPECT_EQ(zelGetWord(&r, ctx), 1);
    EXPECT_EQ(r, 65534);
    EXPECT_EQ(zelGetWord(&r, ctx), 0); // one byte left
    EXPECT_EQ(r, 0x1200);
    r = -7;
    EXPECT_EQ(zelGetWord(&r, ctx), 0); // nothing left: untouched
    EXPECT_EQ(r, -7);
    EXPECT_EQ(zelGetByte(&r, ctx), 0);
    EXPECT_EQ(r, -7);
    EXPECT_EQ(zelGetC(ctx), -1);
    ctx->freeCtx(ctx);

    ctx = reader({0x80, 0, 0, 0, 0x12, 0x34, 0x56, 0x78, 0xab, 0xcd, 0xef});
    EXPECT_EQ(zelGetInt(&r, ctx), 1);
    EXPECT_EQ(r, INT_MIN);
    EXPECT_EQ(zelGetInt(&r, ctx), 1);
    EXPECT_EQ(r, 0x12345678);
    EXPECT_EQ(zelGetInt(&r, ctx), 0); // three bytes: the sum so far stays
    EXPECT_EQ(static_cast<unsigned>(r), 0xabcdef00u);
    ctx->freeCtx(ctx);

    ctx = reader({0x00, 0xc8});
    EXPECT_EQ(zelGetByte(&r, ctx), 1);
    EXPECT_EQ(r, 0);
    EXPECT_EQ(zelGetC(ctx), 0xc8);
    ctx->freeCtx(ctx);
}

// A caller's context that logs which operation each helper calls, so that a
// helper reaching for the wrong one (putBuf for a word, say) shows, and
// whose results are distinctive, so that the pass-through ones show too.
struct LoggingCtx {
    zelIOCtx ctx;
    std::string log;
    Bytes input; // what getC hands out, then -1
    size_t next;
};

LoggingCtx *loggingOf(zelIOCtx *ctx) { return reinterpret_cast<LoggingCtx *>(ctx); }

void logByte(std::string &log, char kind, int byte) {
    char text[8];
    std::snprintf(text, sizeof text, "%c%02x ", kind, byte);
    log += text;
}

LoggingCtx loggingCtx(Bytes input = {}) {
    LoggingCtx l{};
    l.input = std::move(input);
    l.ctx.getC = [](zelIOCtx *c) {
        LoggingCtx *l = loggingOf(c);
        l->log += "g ";
        return l->next < l->input.size() ? l->input[l->next++] : -1;
    };
    l.ctx.getBuf = [](zelIOCtx *c, void *, int size) {
        loggingOf(c)->log += "G" + std::to_string(size) + " ";
        return 3;
    };
    l.ctx.putC = [](zelIOCtx *c, int v) { logByte(loggingOf(c)->log, 'p', v); };
    l.ctx.putBuf = [](zelIOCtx *c, const void *buf, int size) {
        LoggingCtx *l = loggingOf(c);
        l->log += "P[";
        for (int i = 0; i < size; i++)
            logByte(l->log, ' ', static_cast<const unsigned char *>(buf)[i]);
        l->log += "] ";
        return 7;
    };
    l.ctx.seek = [](zelIOCtx *c, const int position) {
        loggingOf(c)->log += "s" + std::to_string(position) + " ";
        return 5;
    };
    l.ctx.tell = [](zelIOCtx *c) {
        loggingOf(c)->log += "t ";
        return 1L << 40;
    };
    return l;
}

TEST(IOHelpers, EachHelperCallsItsOwnOperation) {
    struct Case {
        const char *name;
        std::function<long(zelIOCtx *)> call; // the helper's result, if any
        long result;
        const char *log;
    };
    int r = 0;
    const Case cases[] = {
        {"PutC", [](zelIOCtx *c) { zelPutC(-2, c); return 0L; }, 0, "pfe "},
        {"Putchar", [](zelIOCtx *c) { Putchar(0x141, c); return 0L; }, 0, "p41 "},
        {"PutWord", [](zelIOCtx *c) { zelPutWord(0xabcd, c); return 0L; }, 0, "pab pcd "},
        {"PutInt", [](zelIOCtx *c) { zelPutInt(-2, c); return 0L; }, 0, "pff pff pff pfe "},
        {"Putword", [](zelIOCtx *c) { Putword(0xabcd, c); return 0L; }, 0, "P[ cd  ab ] "},
        {"PutBuf", [](zelIOCtx *c) { return static_cast<long>(zelPutBuf("\x01", 1, c)); }, 7,
         "P[ 01 ] "},
        {"GetBuf", [](zelIOCtx *c) { char b[9]; return static_cast<long>(zelGetBuf(b, 9, c)); }, 3,
         "G9 "},
        {"Seek", [](zelIOCtx *c) { return static_cast<long>(zelSeek(c, 42)); }, 5, "s42 "},
        {"Tell", [](zelIOCtx *c) { return zelTell(c); }, 1L << 40, "t "},
        {"GetC", [](zelIOCtx *c) { return static_cast<long>(zelGetC(c)); }, 0x12, "g "},
        {"GetByte", [&r](zelIOCtx *c) { return static_cast<long>(zelGetByte(&r, c)); }, 1, "g "},
        {"GetWord", [&r](zelIOCtx *c) { return static_cast<long>(zelGetWord(&r, c)); }, 1,
         "g g "},
        {"GetInt", [&r](zelIOCtx *c) { return static_cast<long>(zelGetInt(&r, c)); }, 1,
         "g g g g "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        LoggingCtx l = loggingCtx({0x12, 0x34, 0x56, 0x78});
        EXPECT_EQ(c.call(&l.ctx), c.result);
        EXPECT_EQ(l.log, c.log);
    }
}

TEST(MemoryContext, ReadsAnAdoptedBlockThenEnds) {
    Bytes bytes(14);
    for (size_t i = 0; i < bytes.size(); i++)
        bytes[i] = static_cast<unsigned char>(200 + i);
    zelIOCtx *ctx = reader(bytes);
    EXPECT_EQ(zelGetC(ctx), 200);
    unsigned char buf[10] = {};
    EXPECT_EQ(zelGetBuf(buf, 9, ctx), 9);
    EXPECT_EQ(0, std::memcmp(buf, bytes.data() + 1, 9));
    EXPECT_EQ(zelGetBuf(buf, 10, ctx), 4); // short read of what is left
    EXPECT_EQ(0, std::memcmp(buf, bytes.data() + 10, 4));
    EXPECT_EQ(zelTell(ctx), 14);
    EXPECT_EQ(zelGetBuf(buf, 10, ctx), -1);
    EXPECT_EQ(zelGetBuf(buf, 0, ctx), 0);
    EXPECT_EQ(zelGetC(ctx), -1);
    ctx->freeCtx(ctx);
}

TEST(MemoryContext, GrowsToTwiceTheNeededSize) {
    zelIOCtx *ctx = zelNewDynamicCtx(2048, nullptr);
    auto *dp = bufferOf(ctx);
    EXPECT_EQ(dp->capacity, 2048);
    EXPECT_EQ(dp->length, 0);
    Bytes fill(2040, 7);
    EXPECT_EQ(zelPutBuf(fill.data(), 2040, ctx), 2040);
    EXPECT_EQ(dp->capacity, 2048);
    Bytes more(16, 9);
    EXPECT_EQ(zelPutBuf(more.data(), 16, ctx), 16);
    EXPECT_EQ(dp->capacity, 4112);
    EXPECT_EQ(dp->length, 2056);
    EXPECT_EQ(zelTell(ctx), 2056);

    // Rewriting inside the data neither grows nor lengthens it.
    EXPECT_EQ(zelSeek(ctx, 10), 1);
    zelPutC(0x41, ctx);
    EXPECT_EQ(dp->length, 2056);
    int size = 0;
    auto *data = static_cast<unsigned char *>(zelDPExtractData(ctx, &size));
    ASSERT_EQ(size, 2056);
    EXPECT_EQ(data[9], 7);
    EXPECT_EQ(data[10], 0x41);
    EXPECT_EQ(data[2040], 9);
    EXPECT_EQ(data[2055], 9);
    zelFree(data);
    ctx->freeCtx(ctx);
}

TEST(MemoryContext, SeekRules) {
    zelIOCtx *ctx = zelNewDynamicCtx(100, nullptr);
    auto *dp = bufferOf(ctx);
    EXPECT_EQ(zelPutBuf("hello", 5, ctx), 5);

    EXPECT_EQ(zelSeek(ctx, -1), 0);
    EXPECT_EQ(zelTell(ctx), 5);
    EXPECT_EQ(zelSeek(ctx, 40), 1); // past length: length follows
    EXPECT_EQ(dp->length, 40);
    EXPECT_EQ(dp->capacity, 100);
    EXPECT_EQ(zelSeek(ctx, 100), 1); // exactly the capacity: no resize
    EXPECT_EQ(dp->capacity, 100);
    EXPECT_EQ(zelSeek(ctx, 150), 1); // within twice the capacity
    EXPECT_EQ(dp->capacity, 200);
    EXPECT_EQ(dp->length, 150);
    EXPECT_EQ(zelSeek(ctx, 1000), 1); // beyond twice: the target itself
    EXPECT_EQ(dp->capacity, 1000);
    EXPECT_EQ(zelSeek(ctx, 2), 1); // back down: length stays
    EXPECT_EQ(dp->length, 1000);
    char buf[3] = {};
    EXPECT_EQ(zelGetBuf(buf, 3, ctx), 3);
    EXPECT_EQ(0, std::memcmp(buf, "llo", 3));
    ctx->freeCtx(ctx);
}

TEST(MemoryContext, ExtractionTrimsAndEmptiesTheBuffer) {
    zelIOCtx *ctx = zelNewDynamicCtx(2048, nullptr);
    auto *dp = bufferOf(ctx);
    EXPECT_EQ(zelPutBuf("abcdef", 6, ctx), 6);
    int size = 0;
    void *data = zelDPExtractData(ctx, &size);
    ASSERT_EQ(size, 6);
    EXPECT_EQ(0, std::memcmp(data, "abcdef", 6));
    zelFree(data); // a block of exactly the size: ASan checks the trim
    EXPECT_EQ(dp->data, nullptr);
    EXPECT_EQ(dp->length, 0);
    EXPECT_EQ(dp->capacity, 0);
    EXPECT_EQ(dp->position, 6);
    EXPECT_EQ(dp->valid, 1);

    char c = 0;
    EXPECT_EQ(zelGetBuf(&c, 1, ctx), -1);
    // A later write starts a new block measured from the kept position.
    EXPECT_EQ(zelPutBuf("xy", 2, ctx), 2);
    EXPECT_EQ(dp->capacity, 16);
    EXPECT_EQ(dp->length, 8);
    EXPECT_EQ(zelSeek(ctx, 6), 1);
    EXPECT_EQ(zelGetC(ctx), 'x');
    data = zelDPExtractData(ctx, &size);
    ASSERT_EQ(size, 8);
    EXPECT_EQ(0, std::memcmp(static_cast<char *>(data) + 6, "xy", 2));
    zelFree(data);
    ctx->freeCtx(ctx);

    // Nothing written: size 0, and whatever comes back is ours to free.
    for (int initial : {0, 2048}) {
        ctx = zelNewDynamicCtx(initial, nullptr);
        ASSERT_NE(ctx, nullptr) << initial;
        size = -1;
        data = zelDPExtractData(ctx, &size);
        EXPECT_EQ(size, 0);
        zelFree(data);
        ctx->freeCtx(ctx);
    }
}

TEST(MemoryContext, ZeroAndNegativeInitialSizes) {
    EXPECT_EQ(zelNewDynamicCtx(-1, nullptr), nullptr);
    zelIOCtx *ctx = zelNewDynamicCtx(0, nullptr);
    ASSERT_NE(ctx, nullptr);
    EXPECT_EQ(zelGetC(ctx), -1);
    zelPutC('q', ctx);
    EXPECT_EQ(bufferOf(ctx)->capacity, 2);
    EXPECT_EQ(zelSeek(ctx, 0), 1);
    EXPECT_EQ(zelGetC(ctx), 'q');
    ctx->freeCtx(ctx);
}

// Sizes are int: an end beyond INT_MAX must fail like a failed growth
// instead of wrapping to a small or negative size.
TEST(MemoryContext, EndsBeyondIntMaxFailAndInvalidate) {
    zelIOCtx *ctx = zelNewDynamicCtx(64, nullptr);
    auto *dp = bufferOf(ctx);
    EXPECT_EQ(zelPutBuf("keep", 4, ctx), 4);

    // The seek needs a block of about 2 GiB; it may or may not be granted,
    // but the write after it can never fit.
    const int seekOk = zelSeek(ctx, INT_MAX - 4);
    EXPECT_EQ(seekOk, dp->valid);
    unsigned char sixteen[16] = {};
    EXPECT_EQ(zelPutBuf(sixteen, 16, ctx), -1);
    EXPECT_EQ(dp->valid, 0);
    EXPECT_LE(dp->length, dp->capacity);
    EXPECT_GE(dp->length, 4);

    // Invalid for good, though the old bytes stay readable.
    EXPECT_EQ(zelSeek(ctx, 0), 0);
    dp->position = 0;
    char buf[4] = {};
    EXPECT_EQ(zelGetBuf(buf, 4, ctx), 4);
    EXPECT_EQ(0, std::memcmp(buf, "keep", 4));
    EXPECT_EQ(zelPutBuf("x", 1, ctx), -1);
    zelPutC('x', ctx);
    int size = -1;
    EXPECT_EQ(zelDPExtractData(ctx, &size), nullptr);
    EXPECT_EQ(size, 0);
    ctx->freeCtx(ctx);

    // The same for a single write whose end does not fit.
    ctx = zelNewDynamicCtx(64, nullptr);
    dp = bufferOf(ctx);
    dp->position = INT_MAX - 1; // as if seeked there with the block granted
    dp->length = dp->capacity = INT_MAX; // never touched: the write fails first
    EXPECT_EQ(zelPutBuf(sixteen, 16, ctx), -1);
    EXPECT_EQ(dp->valid, 0);
    dp->length = dp->capacity = 64;
    ctx->freeCtx(ctx);
}

// Each kind of growth with the allocator refusing: a refused realloc alone
// falls back to a fresh block and keeps the bytes; refusing the fresh block
// too leaves the buffer as it was, but invalid for good.
TEST(MemoryContext, RefusedGrowthOfWritesAndSeeks) {
    struct Case {
        const char *name;
        std::function<int(zelIOCtx *)> grow; // 1 when the growth succeeded
        int capacity, length, position;      // after a successful growth
    };
    const Case cases[] = {
        {"putBuf",
         [](zelIOCtx *c) { return zelPutBuf("0123456789abcdefghij", 20, c) == 20 ? 1 : 0; }, 50,
         25, 25},
        {"putC",
         [](zelIOCtx *c) {
             zelPutC('z', c);
             return bufferOf(c)->valid;
         },
         34, 17, 17},
        {"seek", [](zelIOCtx *c) { return zelSeek(c, 40); }, 40, 40, 40},
    };
    for (const Case &c : cases) {
        for (long refused : {1, 2}) {
            SCOPED_TRACE(testing::Message() << c.name << ", " << refused << " refused");
            zelIOCtx *ctx = zelNewDynamicCtx(16, nullptr);
            ASSERT_NE(ctx, nullptr);
            auto *dp = bufferOf(ctx);
            EXPECT_EQ(zelPutBuf("hello", 5, ctx), 5);
            if (c.name == std::string("putC")) {
                EXPECT_EQ(zelSeek(ctx, 16), 1); // the byte then needs a growth
            }
            const int lengthBefore = dp->length;
            const int positionBefore = dp->position;
            zel::detail::failAllocation(1, refused);
            const int grown = c.grow(ctx);
            zel::detail::stopAllocationFailures();
            if (refused == 1) {
                EXPECT_EQ(grown, 1);
                EXPECT_EQ(dp->valid, 1);
                EXPECT_EQ(dp->capacity, c.capacity);
                EXPECT_EQ(dp->length, c.length);
                EXPECT_EQ(dp->position, c.position);
            } else {
                EXPECT_EQ(grown, 0);
                EXPECT_EQ(dp->valid, 0);
                EXPECT_EQ(dp->capacity, 16);
                EXPECT_EQ(dp->length, lengthBefore);
                EXPECT_EQ(dp->position, positionBefore);
                // Later writes and seeks fail at once, even those that fit.
                EXPECT_EQ(zelPutBuf("x", 1, ctx), -1);
                EXPECT_EQ(zelSeek(ctx, 0), 0);
            }
            // The bytes written before are still there to read.
            dp->position = 0;
            char buf[5] = {};
            EXPECT_EQ(zelGetBuf(buf, 5, ctx), 5);
            EXPECT_EQ(0, std::memcmp(buf, "hello", 5));
            int size = -1;
            void *data = zelDPExtractData(ctx, &size);
            EXPECT_EQ(data != nullptr, refused == 1);
            EXPECT_EQ(size, refused == 1 ? c.length : 0);
            zelFree(data);
            ctx->freeCtx(ctx);
        }
    }
}

TEST(FileContext, OperatesOnTheCallersFile) {
    FILE *f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    zelIOCtx *ctx = zelNewFileCtx(f);
    ASSERT_NE(ctx, nullptr);
    zelPutWord(0x1234, ctx);
    Putword(0x1234, ctx);
    EXPECT_EQ(zelPutBuf("ab", 2, ctx), 2);
    EXPECT_EQ(zelTell(ctx), 6);
    EXPECT_EQ(zelSeek(ctx, 1), 1);
    EXPECT_EQ(zelGetC(ctx), 0x34);
    unsigned char buf[8] = {};
    EXPECT_EQ(zelGetBuf(buf, 8, ctx), 4);
    EXPECT_EQ(0, std::memcmp(buf, "\x34\x12" "ab", 4));
    EXPECT_EQ(zelGetBuf(buf, 8, ctx), 0); // end of file is 0, not -1
    EXPECT_EQ(zelGetC(ctx), -1);
    EXPECT_EQ(zelSeek(ctx, -5), 0);
    ctx->freeCtx(ctx);

    // The file is still open and ours.
    EXPECT_EQ(std::fseek(f, 0, SEEK_SET), 0);
    EXPECT_EQ(std::fgetc(f), 0x12);
    EXPECT_EQ(std::fclose(f), 0);
}

TEST(FileContext, NullFileGivesNoContext) {
    EXPECT_EQ(zelNewFileCtx(nullptr), nullptr);
}

} // namespace
