// Memory context: a byte-coded run of writes, reads, seeks and extractions,
// with refused allocations mixed in, checked against a plain model of the
// buffer (its bytes, which of them are defined, position, length, validity).
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz_input.h"
#include "zel.h"
#include "core/detail.h"

namespace {

using zel::detail::dynamicBuffer;
using zel::detail::dynamicIOCtx;

// Seeks and writes stay below this, so that growth never asks for more
// memory than a fuzzing run may use; larger targets are tried only while
// allocations are refused.
constexpr int kReach = 1 << 18;

void fail() { std::abort(); }

struct Model {
    std::vector<int> bytes; // -1: no defined value
    int position = 0;
    bool valid = true;
    bool injected = false; // allocations are being refused in this step
};

dynamicBuffer *bufferOf(zelIOCtx *ctx) { return reinterpret_cast<dynamicIOCtx *>(ctx)->buffer; }

void checkInvariants(zelIOCtx *ctx, const Model &m) {
    const dynamicBuffer *dp = bufferOf(ctx);
    if (dp->position != m.position || (dp->valid != 0) != m.valid)
        fail();
    if (dp->length != static_cast<int>(m.bytes.size()))
        fail();
    if (dp->length > dp->capacity || dp->capacity < 0)
        fail();
    if (dp->capacity > 0 && dp->data == nullptr)
        fail();
    if (zelTell(ctx) != m.position)
        fail();
}

// What a write of n bytes does to the model; returns false for a refused
// growth, which may only happen while allocations are refused.
bool modelWrite(zelIOCtx *ctx, Model &m, const uint8_t *src, int n, bool reportedOk) {
    if (!m.valid) {
        if (reportedOk)
            fail();
        return false;
    }
    if (!reportedOk) {
        if (!m.injected)
            fail();
        m.valid = false;
        return false;
    }
    // An empty write changes nothing, even after extraction, when the
    // position may lie beyond the (empty) buffer.
    if (n == 0)
        return true;
    const dynamicBuffer *dp = bufferOf(ctx);
    const size_t end = static_cast<size_t>(m.position) + static_cast<size_t>(n);
    if (end > m.bytes.size())
        m.bytes.resize(end, -1);
    for (int i = 0; i < n; i++)
        m.bytes[static_cast<size_t>(m.position + i)] = src[i];
    m.position += n;
    if (dp->capacity < m.position)
        fail();
    return true;
}

void checkRead(const Model &m, int start, const uint8_t *got, int count) {
    for (int i = 0; i < count; i++) {
        const int want = m.bytes[static_cast<size_t>(start + i)];
        if (want >= 0 && want != got[i])
            fail();
    }
}

// The count a read of size bytes must return.
int expectedRead(const Model &m, int size) {
    const long remaining = static_cast<long>(m.bytes.size()) - m.position;
    if (remaining >= size)
        return size;
    if (remaining <= 0)
        return -1;
    return static_cast<int>(remaining);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    zelfuzz::Input in(data, size);
    Model m;
    zelIOCtx *ctx = nullptr;
    if (in.byte() & 1) {
        // Adopt a block of the caller's bytes.
        size_t n = 0;
        const uint8_t *bytes = in.take(in.byte(), &n);
        void *block = zelMalloc(n == 0 ? 1 : n);
        if (block == nullptr)
            return 0;
        if (n > 0)
            std::memcpy(block, bytes, n);
        ctx = zelNewDynamicCtx(static_cast<int>(n), block);
        if (ctx == nullptr) {
            zelFree(block);
            return 0;
        }
        m.bytes.assign(bytes, bytes + n);
    } else {
        ctx = zelNewDynamicCtx(in.u16() % 5000, nullptr);
        if (ctx == nullptr)
            fail();
    }
    checkInvariants(ctx, m);

    std::vector<uint8_t> scratch;
    while (!in.empty()) {
        const uint8_t op = in.byte();
        m.injected = false;
        if (op & 0x80) {
            // Refuse the next one or two allocations during this step: a
            // single refusal is absorbed by the fresh-block fallback, two
            // make a growth fail.
            zel::detail::failAllocation(1, (op & 0x40) ? 2 : 1);
            m.injected = true;
        }
        switch (op % 13) {
        case 0: { // putC
            const int c = in.s16();
            zelPutC(c, ctx);
            const uint8_t low = static_cast<uint8_t>(c);
            modelWrite(ctx, m, &low, 1, bufferOf(ctx)->valid != 0);
            break;
        }
        case 1: { // putBuf
            size_t n = 0;
            const uint8_t *bytes = in.take(in.byte(), &n);
            const int result = zelPutBuf(bytes, static_cast<int>(n), ctx);
            if (result != -1 && result != static_cast<int>(n))
                fail();
            modelWrite(ctx, m, bytes, static_cast<int>(n), result != -1);
            break;
        }
        case 2: { // a large putBuf, to cross growth boundaries quickly
            const int n = in.u16() % 9000;
            scratch.assign(static_cast<size_t>(n), in.byte());
            const int result = zelPutBuf(scratch.data(), n, ctx);
            if (result != -1 && result != n)
                fail();
            modelWrite(ctx, m, scratch.data(), n, result != -1);
            break;
        }
        case 3: { // word and integer writers
            const int v = in.s32();
            uint8_t bytes[4];
            int n = 0;
            switch (in.byte() % 3) {
            case 0:
                zelPutWord(v, ctx);
                bytes[0] = static_cast<uint8_t>(v >> 8);
                bytes[1] = static_cast<uint8_t>(v);
                n = 2;
                break;
            case 1:
                zelPutInt(v, ctx);
                for (int i = 0; i < 4; i++)
                    bytes[i] = static_cast<uint8_t>(static_cast<unsigned>(v) >> (24 - 8 * i));
                n = 4;
                break;
            default:
                Putword(v, ctx);
                bytes[0] = static_cast<uint8_t>(v);
                bytes[1] = static_cast<uint8_t>(v / 256);
                n = 2;
                break;
            }
            // Byte-wise writers can fail after the first byte, so compare
            // what the buffer shows, not one all-or-nothing outcome.
            if (!m.valid || bufferOf(ctx)->valid) {
                modelWrite(ctx, m, bytes, n, bufferOf(ctx)->valid != 0);
            } else {
                if (!m.injected)
                    fail();
                // Part of it may have gone in before the refusal.
                const int gone = bufferOf(ctx)->position - m.position;
                if (gone < 0 || gone >= n)
                    fail();
                modelWrite(ctx, m, bytes, gone, true);
                m.valid = false;
            }
            break;
        }
        case 4: { // getBuf
            const int want = in.u16() % 600;
            scratch.assign(static_cast<size_t>(want) + 1, 0);
            const int start = m.position;
            const int expected = expectedRead(m, want);
            const int got = zelGetBuf(scratch.data(), want, ctx);
            if (got != expected)
                fail();
            if (got > 0) {
                checkRead(m, start, scratch.data(), got);
                m.position += got;
            }
            break;
        }
        case 5: { // getC and the byte, word and integer readers
            const int start = m.position;
            const int avail = std::max(0, static_cast<int>(m.bytes.size()) - start);
            int result = 12345;
            switch (in.byte() % 4) {
            case 0: {
                const int c = zelGetC(ctx);
                if (avail == 0 ? c != -1 : (c < 0 || c > 255))
                    fail();
                if (c >= 0) {
                    const uint8_t b = static_cast<uint8_t>(c);
                    checkRead(m, start, &b, 1);
                    m.position++;
                }
                break;
            }
            case 1: {
                const int ok = zelGetByte(&result, ctx);
                if (ok != (avail >= 1))
                    fail();
                m.position += std::min(avail, 1);
                break;
            }
            case 2: {
                const int ok = zelGetWord(&result, ctx);
                if (ok != (avail >= 2))
                    fail();
                if (ok && (result < 0 || result > 65535))
                    fail();
                m.position += std::min(avail, 2);
                break;
            }
            default: {
                const int ok = zelGetInt(&result, ctx);
                if (ok != (avail >= 4))
                    fail();
                m.position += std::min(avail, 4);
                break;
            }
            }
            break;
        }
        case 6:
        case 7: { // seek
            int target = in.number(-16, kReach);
            // Only a growth refused twice (realloc and its fallback) may be
            // asked for more than the fuzzing run can allocate.
            if (target > kReach && !(m.injected && (op & 0x40)))
                target = kReach;
            const int capacityBefore = bufferOf(ctx)->capacity;
            const int ok = zelSeek(ctx, target);
            if (!m.valid || target < 0) {
                if (ok != 0)
                    fail();
                break;
            }
            if (!ok) {
                if (!m.injected || target <= capacityBefore)
                    fail();
                m.valid = false;
                break;
            }
            if (static_cast<size_t>(target) > m.bytes.size())
                m.bytes.resize(static_cast<size_t>(target), -1);
            m.position = target;
            break;
        }
        case 8: { // extraction
            int got = -1;
            void *block = zelDPExtractData(ctx, &got);
            if (m.valid) {
                if (got != static_cast<int>(m.bytes.size()))
                    fail();
                if (got > 0) {
                    if (block == nullptr)
                        fail();
                    checkRead(m, 0, static_cast<uint8_t *>(block), got);
                }
            } else if (got != 0 || block != nullptr) {
                fail();
            }
            zelFree(block);
            m.bytes.clear();
            break;
        }
        case 9: { // zero-sized transfers change nothing
            uint8_t byte = 0;
            const int r = zelGetBuf(&byte, 0, ctx);
            if (r != expectedRead(m, 0))
                fail();
            const int w = zelPutBuf(&byte, 0, ctx);
            if (w != (m.valid ? 0 : -1))
                fail();
            break;
        }
        default: { // seek back to a defined spot and re-read it
            if (m.bytes.empty())
                break;
            const int target = in.u16() % static_cast<int>(m.bytes.size());
            if (zelSeek(ctx, target) != (m.valid ? 1 : 0))
                fail();
            if (m.valid)
                m.position = target;
            break;
        }
        }
        zel::detail::stopAllocationFailures();
        checkInvariants(ctx, m);
    }
    ctx->freeCtx(ctx);
    return 0;
}
