// Smooth scaling: the area filter against a direct evaluation of its
// definition, no aliasing, transparency kept out of the colours, and the
// calls that are refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "convert/scale.h"
#include "zel.h"

namespace {

// The filter's definition: each destination pixel averages the source area
// it covers, colours weighed by coverage and alpha, alpha by coverage.
std::vector<double> areaModel(const std::vector<unsigned char> &src, int sw, int sh, int dw,
                              int dh) {
    std::vector<double> out;
    const double sx = static_cast<double>(sw) / dw, sy = static_cast<double>(sh) / dh;
    for (int y = 0; y < dh; y++)
        for (int x = 0; x < dw; x++) {
            double sum[4] = {0, 0, 0, 0}, area = 0;
            for (int j = 0; j < sh; j++) {
                const double wy = std::min((y + 1) * sy, j + 1.0) - std::max(y * sy, 1.0 * j);
                for (int i = 0; i < sw && wy > 0; i++) {
                    const double wx = std::min((x + 1) * sx, i + 1.0) - std::max(x * sx, 1.0 * i);
                    if (wx <= 0)
                        continue;
                    const unsigned char *p = &src[(static_cast<std::size_t>(j) * sw + i) * 4];
                    const double a = p[3] / 255.0;
                    for (int k = 0; k < 3; k++)
                        sum[k] += wx * wy * a * p[k];
                    sum[3] += wx * wy * a;
                    area += wx * wy;
                }
            }
            for (int k = 0; k < 3; k++)
                out.push_back(sum[3] > 0 ? sum[k] / sum[3] : 0);
            out.push_back(255 * sum[3] / area);
        }
    return out;
}

TEST(Scale, AreaFilterMatchesItsDefinition) {
    struct Case {
        int sw, sh, dw, dh;
    };
    const Case cases[] = {{17, 11, 5, 4},  {16, 16, 8, 8}, {7, 5, 19, 13}, {9, 9, 9, 9},
                          {30, 3, 7, 11}, {1, 40, 1, 3},  {40, 1, 6, 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.sw << "x" << c.sh << " to " << c.dw << "x" << c.dh);
        std::vector<unsigned char> src;
        for (int i = 0; i < c.sw * c.sh; i++) {
            const std::uint32_t h = static_cast<std::uint32_t>(i + 1) * 2654435761u;
            // Every fourth pixel clear, some half clear.
            const unsigned char a = i % 4 == 1 ? 0 : i % 7 == 2 ? 100 : 255;
            src.insert(src.end(), {static_cast<unsigned char>(h >> 24),
                                   static_cast<unsigned char>(h >> 16),
                                   static_cast<unsigned char>(h >> 8), a});
        }
        std::vector<unsigned char> dst(static_cast<std::size_t>(c.dw) * c.dh * 4);
        ASSERT_TRUE(zel::detail::areaResize(src.data(), c.sw, c.sh, dst.data(), c.dw, c.dh));
        const std::vector<double> want = areaModel(src, c.sw, c.sh, c.dw, c.dh);
        for (std::size_t i = 0; i < dst.size(); i++) {
            // Colours only where some of the area is not transparent.
            if (i % 4 != 3 && want[i - i % 4 + 3] < 1)
                continue;
            ASSERT_NEAR(dst[i], want[i], 1.0) << "byte " << i;
        }
    }
    unsigned char px[4] = {1, 2, 3, 4};
    EXPECT_FALSE(zel::detail::areaResize(px, 1, 1, px, 0, 1));
    EXPECT_FALSE(zel::detail::areaResize(px, 0, 1, px, 1, 1));
}

zelImagePtr checkerboard(int w, int h) {
    zelImagePtr im = zelImageCreate(w, h);
    const int black = zelImageColorAllocate(im, 0, 0, 0);
    const int white = zelImageColorAllocate(im, 255, 255, 255);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            zelImageSetPixel(im, x, y, (x + y) % 2 ? white : black);
    return im;
}

// A one-pixel checkerboard shrinks to grey, where repeating or dropping
// pixels gives black or white; a thin line stays in every row.
TEST(Scale, ShrinkingAveragesInsteadOfAliasing) {
    zelImagePtr board = checkerboard(64, 64);
    for (int size : {32, 21, 10}) {
        SCOPED_TRACE(size);
        zelImagePtr im = zelImageScale(board, size, size, nullptr);
        ASSERT_NE(im, nullptr);
        EXPECT_EQ(im->width, size);
        EXPECT_EQ(im->height, size);
        // An odd ratio covers a fraction of a square more of one colour.
        const int spread = size == 32 ? 1 : 20;
        for (int y = 0; y < size; y++)
            for (int x = 0; x < size; x++) {
                const int c = im->pixels[y][x];
                ASSERT_NEAR(im->red[c], 127.5, spread) << x << "," << y;
                ASSERT_EQ(im->red[c], im->green[c]);
                ASSERT_EQ(im->red[c], im->blue[c]);
            }
        zelImageDestroy(im);
    }
    zelImageDestroy(board);

    zelImagePtr lines = zelImageCreate(200, 100);
    zelImageColorAllocate(lines, 255, 255, 255);
    const int ink = zelImageColorAllocate(lines, 0, 0, 0);
    zelImageLine(lines, 101, 0, 101, 99, ink);
    zelImagePtr small = zelImageScale(lines, 50, 25, nullptr);
    ASSERT_NE(small, nullptr);
    for (int y = 0; y < 25; y++) {
        const int c = small->pixels[y][25];
        EXPECT_NEAR(small->red[c], 255 * 3 / 4, 1) << y;
        EXPECT_EQ(small->red[small->pixels[y][24]], 255) << y;
    }
    zelImageDestroy(small);
    zelImageDestroy(lines);
}

// Transparent pixels lend no colour to their neighbours; areas mostly
// transparent stay transparent.
TEST(Scale, TransparentPixelsAreLeftOut) {
    zelImagePtr im = zelImageCreate(12, 6);
    const int hole = zelImageColorAllocate(im, 0, 255, 0); // never shown
    const int red = zelImageColorAllocate(im, 255, 0, 0);
    zelImageColorTransparent(im, hole);
    zelImageFilledRectangle(im, 4, 0, 11, 5, red);
    zelImageInterlace(im, 1);
    for (int dither : {0, 1}) {
        const zelQuantizeOptions options{16, dither, 0};
        zelImagePtr small = zelImageScale(im, 4, 3, &options);
        ASSERT_NE(small, nullptr);
        EXPECT_EQ(small->interlace, 1);
        ASSERT_GE(small->transparent, 0);
        for (int y = 0; y < 3; y++)
            for (int x = 0; x < 4; x++) {
                // Columns 0..2, 3..5, 6..8, 9..11: red covers 0, 2/3, all,
                // all; the second is red, not red blended with the hole.
                const int c = small->pixels[y][x];
                if (x < 1) {
                    EXPECT_EQ(c, small->transparent) << x << "," << y;
                } else {
                    EXPECT_NE(c, small->transparent) << x << "," << y;
                    EXPECT_EQ(small->red[c], 255);
                    EXPECT_EQ(small->green[c], 0);
                    EXPECT_EQ(small->blue[c], 0);
                }
            }
        zelImageDestroy(small);
    }
    zelImageDestroy(im);
}

TEST(Scale, BudgetAndRefusals) {
    zelImagePtr im = zelImageCreate(40, 30);
    for (int y = 0; y < 30; y++)
        for (int x = 0; x < 40; x++)
            zelImageSetPixel(im, x, y, zelImageColorResolve(im, x * 6, y * 8, 128));
    const zelQuantizeOptions few{4, 0, 0};
    zelImagePtr small = zelImageScale(im, 13, 9, &few);
    ASSERT_NE(small, nullptr);
    EXPECT_LE(small->colorCount, 4);
    EXPECT_EQ(small->transparent, -1);
    zelImageDestroy(small);
    // Growing works too.
    zelImagePtr large = zelImageScale(im, 100, 61, nullptr);
    ASSERT_NE(large, nullptr);
    EXPECT_EQ(large->width, 100);
    EXPECT_EQ(large->height, 61);
    zelImageDestroy(large);

    EXPECT_EQ(zelImageScale(nullptr, 10, 10, nullptr), nullptr);
    EXPECT_EQ(zelImageScale(im, 0, 10, nullptr), nullptr);
    EXPECT_EQ(zelImageScale(im, 10, -1, nullptr), nullptr);
    EXPECT_EQ(zelImageScale(im, 1 << 20, 1 << 20, nullptr), nullptr);
    zelImagePtr empty = zelImageCreate(0, 5);
    EXPECT_EQ(zelImageScale(empty, 10, 10, nullptr), nullptr);
    zelImageDestroy(empty);
    zelImageDestroy(im);
}

} // namespace
