// Every allocation of an operation, failed one at a time (and from one on):
// each failure must give the operation's documented outcome, leak nothing
// (checked by the sanitizer build's leak detection) and leave nothing
// half-built.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "alloc_failure.h"
#include "test_fonts.h"
#include "zel.h"
#include "core/detail.h"

namespace {

using zeltest::everyFollowing;
using zeltest::walkAllocationFailures;

TEST(AllocFailure, InjectionFailsOnlyTheChosenCalls) {
    zel::detail::failAllocation(2);
    void *first = zelMalloc(16);
    void *second = zelCalloc(4, 4);
    void *third = zelRealloc(nullptr, 16);
    EXPECT_NE(first, nullptr);
    EXPECT_EQ(second, nullptr);
    EXPECT_NE(third, nullptr);
    EXPECT_EQ(zel::detail::allocationsCounted(), 3);

    zel::detail::failAllocation(2, 2);
    void *a = zelMalloc(8);
    void *b = zelMalloc(8);
    void *c = zelRealloc(nullptr, 8);
    void *d = zelMalloc(8);
    EXPECT_NE(a, nullptr);
    EXPECT_EQ(b, nullptr);
    EXPECT_EQ(c, nullptr);
    EXPECT_NE(d, nullptr);

    zel::detail::failAllocation(0);
    void *counted = zelMalloc(8);
    EXPECT_NE(counted, nullptr);
    EXPECT_EQ(zel::detail::allocationsCounted(), 1);

    zel::detail::stopAllocationFailures();
    void *after = zelMalloc(16);
    EXPECT_NE(after, nullptr);
    EXPECT_EQ(zel::detail::allocationsCounted(), 0);
    for (void *p : {first, third, a, d, counted, after})
        zelFree(p);
}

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
    for (int piece = 1; at < bytes.size(); piece = piece * 3 % 1031 + 1) {
        const int n = static_cast<int>(std::min<size_t>(piece, bytes.size() - at));
        const int written = zelPutBuf(bytes.data() + at, n, ctx);
        if (written != n) {
            EXPECT_EQ(written, -1);
            refused++;
        }
        at += static_cast<size_t>(n);
    }
    return refused;
}

TEST(AllocFailure, MemoryContextSurvivesAnySingleFailure) {
    const auto expected = patternBytes(5000);
    int nullContexts = 0;
    const long total = walkAllocationFailures([&](long, const auto &failed) {
        zelIOCtx *ctx = zelNewDynamicCtx(16, nullptr);
        if (ctx == nullptr) {
            EXPECT_TRUE(failed());
            nullContexts++;
            return;
        }
        // A refused realloc falls back to a fresh block, and a refused trim
        // hands out the untrimmed block: one failure never loses a byte.
        EXPECT_EQ(writeInPieces(ctx, expected), 0);
        int size = -1;
        void *data = zelDPExtractData(ctx, &size);
        ASSERT_EQ(size, static_cast<int>(expected.size()));
        ASSERT_NE(data, nullptr);
        EXPECT_EQ(std::memcmp(data, expected.data(), expected.size()), 0);
        zelFree(data);
        ctx->freeCtx(ctx);
    });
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
    for (const long count : {1L, everyFollowing}) {
        const long total = walkAllocationFailures(
            [&](long, const auto &failed) {
                zelImagePtr im = zelImageCreate(37, 5);
                if (im == nullptr) {
                    EXPECT_TRUE(failed());
                    return;
                }
                ASSERT_EQ(im->width, 37);
                ASSERT_EQ(im->height, 5);
                for (int y = 0; y < 5; y++)
                    for (int x = 0; x < 37; x++)
                        ASSERT_EQ(zelImageGetPixel(im, x, y), 0);
                zelImageSetStyle(im, style, 4);
                if (!failed()) {
                    ASSERT_EQ(im->styleCount, 4);
                    EXPECT_TRUE(std::equal(style, style + 4, im->styleColors));
                }
                zelImageDestroy(im);
            },
            count);
        EXPECT_GE(total, 4);
    }
}

// A styled polygon reaching thousands of rows above and below the image: a
// refused scratch buffer for its rows leaves the polygon undrawn, and a
// refused count of the rows off the image walks them instead, to the same
// pixels and style position.
TEST(AllocFailure, StyledPolygonFarOffTheImage) {
    const int style[] = {1, 2, zelColorTransparent, 3, 1};
    const zelPoint pts[] = {{-40, -5000}, {30, -4000}, {9, 7000}, {-3, 6500}, {20, 2}};
    auto drawn = [&](bool draw) {
        zelImagePtr im = zelImageCreate(9, 7);
        if (im == nullptr)
            return im;
        for (int i = 0; i < 4; i++)
            zelImageColorAllocate(im, 60 * i, 255 - 60 * i, 9 * i);
        zelImageSetStyle(im, style, 5);
        if (draw && im->styleCount == 5)
            zelImageFilledPolygon(im, pts, 5, zelColorStyled);
        return im;
    };
    auto pixels = [](zelImagePtr im) {
        std::vector<int> out;
        for (int y = 0; y < im->height; y++)
            for (int x = 0; x < im->width; x++)
                out.push_back(zelImageGetPixel(im, x, y));
        out.push_back(im->styleIndex);
        return out;
    };
    zelImagePtr want = drawn(true);
    zelImagePtr blank = drawn(false);
    const std::vector<int> wantPixels = pixels(want), blankPixels = pixels(blank);
    ASSERT_NE(wantPixels, blankPixels);
    zelImageDestroy(want);
    zelImageDestroy(blank);
    for (const long count : {1L, everyFollowing}) {
        walkAllocationFailures(
            [&](long, const auto &failed) {
                zelImagePtr im = drawn(true);
                if (im == nullptr) {
                    EXPECT_TRUE(failed());
                    return;
                }
                const std::vector<int> got = pixels(im);
                if (got != wantPixels) {
                    EXPECT_TRUE(failed());
                    EXPECT_EQ(got, blankPixels);
                }
                zelImageDestroy(im);
            },
            count);
    }
}

} // namespace

namespace {

TEST(AllocFailure, XbmRead) {
    static const char text[] = "#define t_width 10\n#define t_height 3\n"
                               "static char t_bits[] = {\n0x01, 0x02, 0xff, 0x03, 0x80, 0x00 };\n";
    // Read once undisturbed for the pixels every successful read must give.
    FILE *file = fmemopen(const_cast<char *>(text), sizeof text - 1, "r");
    ASSERT_NE(file, nullptr);
    zelImagePtr want = zelImageCreateFromXbm(file);
    std::fclose(file);
    ASSERT_NE(want, nullptr);
    for (const long count : {1L, everyFollowing}) {
        const long total = walkAllocationFailures(
            [&](long, const auto &failed) {
                FILE *f = fmemopen(const_cast<char *>(text), sizeof text - 1, "r");
                ASSERT_NE(f, nullptr);
                zelImagePtr im = zelImageCreateFromXbm(f);
                std::fclose(f);
                if (failed()) {
                    EXPECT_EQ(im, nullptr);
                    return;
                }
                ASSERT_NE(im, nullptr);
                EXPECT_EQ(zelImageCompare(im, want), 0);
                zelImageDestroy(im);
            },
            count);
        EXPECT_GE(total, 3);
    }
    zelImageDestroy(want);
}

// Measuring text with a font not seen before, every allocation refused in
// turn: either the rectangle of an undisturbed measurement, or a message
// and the rectangle untouched.
TEST(AllocFailure, TextMeasurement) {
    const std::set<std::string> messages = {
        "Failure to initialize font engine", "Could not find/open font",
        "Could not read font",               "Could not create face instance",
        "Could not set device resolutions",  "Could not set character size",
        "Could not create glyph container",  "Unable to find a CharMap that I can handle",
        "TT_Load_Glyph problem",
        // A fetched entry the cache had no cell for.
        "Out of memory"};
    const std::string font = testfonts::path("unicode_roman.ttf");
    const char *const text = "AB\nF&#233;g";
    struct Measured {
        double size;
        std::array<int, 8> rect;
    };
    std::vector<Measured> succeeded;
    int failures = 0;
    for (const long count : {1L, everyFollowing}) {
        const long total = walkAllocationFailures(
            [&](long nth, const auto &failed) {
                // A size of its own each time, so that every cache level
                // fetches anew.
                const double size = 8.0 + 0.125 * static_cast<double>(nth) +
                                    (count == 1 ? 0.0 : 100.0);
                std::array<int, 8> rect;
                rect.fill(-7);
                const char *result = zelImageStringTTF(nullptr, rect.data(), 1, font.c_str(),
                                                       size, 0.25, 3, 30, text);
                if (result == nullptr) {
                    succeeded.push_back({size, rect});
                    return;
                }
                EXPECT_TRUE(failed());
                EXPECT_EQ(messages.count(result), 1u) << result;
                EXPECT_EQ(rect, (std::array<int, 8>{-7, -7, -7, -7, -7, -7, -7, -7}));
                failures++;
            },
            count);
        EXPECT_GT(total, 5);
    }
    EXPECT_GT(failures, 0);
    // Measured again undisturbed, from the cache or afresh alike.
    for (const Measured &m : succeeded) {
        std::array<int, 8> want;
        ASSERT_EQ(zelImageStringTTF(nullptr, want.data(), 1, font.c_str(), m.size, 0.25, 3, 30,
                                    text),
                  nullptr);
        EXPECT_EQ(m.rect, want) << "size " << m.size;
    }
}

} // namespace
