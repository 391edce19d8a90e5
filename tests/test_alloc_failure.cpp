// Every allocation of an operation, failed one at a time (and from one on):
// each failure must give the operation's documented outcome, leak nothing
// (checked by the sanitizer build's leak detection) and leave nothing
// half-built.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

#include "alloc_failure.h"
#include "zel.h"
#include "zel_detail.h"

namespace {

using zeltest::everyFollowing;
using zeltest::walkAllocationFailures;

TEST(AllocFailure, InjectionFailsOnlyTheChosenCalls) {
    // Arming restarts the count, so the numbering begins with the next call.
    zel::detail::failAllocation(2);
    void *first = zelMalloc(16);
    void *second = zelCalloc(4, 4);
    void *third = zelRealloc(nullptr, 16);
    EXPECT_NE(first, nullptr);
    EXPECT_EQ(second, nullptr);
    EXPECT_NE(third, nullptr);
    // The refused call is counted too.
    EXPECT_EQ(zel::detail::allocationsCounted(), 3);

    // Two failures in a row, starting with the second call: b and c are refused and d succeeds
    // again.
    zel::detail::failAllocation(2, 2);
    void *a = zelMalloc(8);
    void *b = zelMalloc(8);
    void *c = zelRealloc(nullptr, 8);
    void *d = zelMalloc(8);
    EXPECT_NE(a, nullptr);
    EXPECT_EQ(b, nullptr);
    EXPECT_EQ(c, nullptr);
    EXPECT_NE(d, nullptr);

    // Zero selects no call, so requests are counted but none fails.
    zel::detail::failAllocation(0);
    void *counted = zelMalloc(8);
    EXPECT_NE(counted, nullptr);
    EXPECT_EQ(zel::detail::allocationsCounted(), 1);

    zel::detail::stopAllocationFailures();
    void *after = zelMalloc(16);
    EXPECT_NE(after, nullptr);
    // Once stopped, the count reads 0 even though an allocation has just been made.
    EXPECT_EQ(zel::detail::allocationsCounted(), 0);
    for (void *p : {first, third, a, d, counted, after})
        zelFree(p);
}

// The values run 3, 10, 17 and so on, repeating only after 256 bytes, so data lost or shifted by
// any other distance shows in a comparison.
std::vector<unsigned char> patternBytes(size_t n) {
    std::vector<unsigned char> bytes(n);
    for (size_t i = 0; i < n; i++)
        bytes[i] = static_cast<unsigned char>(i * 7 + 3);
    return bytes;
}

// Writes bytes in pieces of varied size, forcing several growths; returns
// how many pieces were refused.
int writeInPieces(zelIOCtx *ctx, const std::vector<unsigned char> &bytes) {
    int refused = 0;
    size_t at = 0;
    // The sizes go 1, 4, 13, 40, 121, 364 and then drop to 62 when the product passes 1031. They
    // are at least 1, so the loop always advances, and the last piece is cut to what remains.
    for (int piece = 1; at < bytes.size(); piece = piece * 3 % 1031 + 1) {
        const int n = static_cast<int>(std::min<size_t>(piece, bytes.size() - at));
        const int written = zelPutBuf(bytes.data() + at, n, ctx);
        if (written != n) {
            EXPECT_EQ(written, -1);
            refused++;
        }
        // Moves past a refused piece as well, so that later writes are still tried and counted.
        at += static_cast<size_t>(n);
    }
    return refused;
}

TEST(AllocFailure, MemoryContextSurvivesAnySingleFailure) {
    const auto expected = patternBytes(5000);
    int nullContexts = 0;
    const long total = walkAllocationFailures([&](long, const auto &failed) {
        zelIOCtx *ctx = zelNewDynamicCtx(16, nullptr);
        // No context is acceptable only in a run where the injected failure has struck.
        if (ctx == nullptr) {
            EXPECT_TRUE(failed());
            nullContexts++;
            return;
        }
        // A refused realloc falls back to a fresh block, and a refused trim
        // hands out the untrimmed block: one failure never loses a byte.
        EXPECT_EQ(writeInPieces(ctx, expected), 0);
        // Starts at a value no extraction should report, so an untouched size fails the check.
        int size = -1;
        void *data = zelDPExtractData(ctx, &size);
        ASSERT_EQ(size, static_cast<int>(expected.size()));
        ASSERT_NE(data, nullptr);
        EXPECT_EQ(std::memcmp(data, expected.data(), expected.size()), 0);
        zelFree(data);
        ctx->freeCtx(ctx);
    });
    // Shows that the walk got beyond the creation of the context, into the growths or the
    // extraction.
    EXPECT_GT(total, 3);
    EXPECT_EQ(nullContexts, 3); // context record, buffer record, first block
}

TEST(AllocFailure, MemoryContextWhenAllocationStopsForGood) {
    const auto expected = patternBytes(5000);
    walkAllocationFailures(
        [&](long, const auto &failed) {
            zelIOCtx *ctx = zelNewDynamicCtx(16, nullptr);
            if (ctx == nullptr) {
                EXPECT_TRUE(failed());
                return;
            }
            const int refused = writeInPieces(ctx, expected);
            int size = -1;
            void *data = zelDPExtractData(ctx, &size);
            // One refused piece leaves a gap in the data, so extraction must give nothing at all.
            // With no refusal the failure may still have struck inside a growth or at extraction,
            // and then every byte has to come through.
            if (refused > 0) {
                // Invalid for good: every later write failed too.
                EXPECT_EQ(data, nullptr);
                EXPECT_EQ(size, 0);
            } else {
                ASSERT_NE(data, nullptr);
                ASSERT_EQ(size, static_cast<int>(expected.size()));
                EXPECT_EQ(std::memcmp(data, expected.data(), expected.size()), 0);
            }
            zelFree(data);
            ctx->freeCtx(ctx);
        },
        everyFollowing);
}

TEST(AllocFailure, ImageCreateAndStyle) {
    const int style[] = {1, 2, zelColorTransparent, 3};
    // The same walk runs twice: with one allocation failing, and with all from that point on
    // failing.
    for (const long count : {1L, everyFollowing}) {
        const long total = walkAllocationFailures(
            [&](long, const auto &failed) {
                zelImagePtr im = zelImageCreate(37, 5);
                if (im == nullptr) {
                    EXPECT_TRUE(failed());
                    return;
                }
                // Creation is all or nothing: any image returned must have its full size and every
                // pixel 0, even in a run where a failure is still to come.
                ASSERT_EQ(im->width, 37);
                ASSERT_EQ(im->height, 5);
                for (int y = 0; y < 5; y++)
                    for (int x = 0; x < 37; x++)
                        ASSERT_EQ(zelImageGetPixel(im, x, y), 0);
                zelImageSetStyle(im, style, 4);
                // The style is compared only when nothing has failed. In the other runs the image
                // must still be fit to destroy.
                if (!failed()) {
                    ASSERT_EQ(im->styleCount, 4);
                    EXPECT_TRUE(std::equal(style, style + 4, im->styleColors));
                }
                zelImageDestroy(im);
            },
            count);
        // Guards against a walk that ends early and so tests almost nothing.
        EXPECT_GE(total, 4);
    }
}

} // namespace
