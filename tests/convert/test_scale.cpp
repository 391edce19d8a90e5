// Smooth scaling: every filter against a direct evaluation of its
// definition, no aliasing, transparency kept out of the colours, thin lines
// where they belong through the PNG and the JPEG reader, and the calls that
// are refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "alloc_failure.h"
#include "convert/resample.h"
#include "jpeg_util.h"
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
        ASSERT_TRUE(zel::detail::resampleRgba(src.data(), c.sw, c.sh, dst.data(), c.dw, c.dh, zelFilterBox));
        const std::vector<double> want = areaModel(src, c.sw, c.sh, c.dw, c.dh);
        for (std::size_t i = 0; i < dst.size(); i++) {
            // Colours only where some of the area is not transparent.
            if (i % 4 != 3 && want[i - i % 4 + 3] < 1)
                continue;
            ASSERT_NEAR(dst[i], want[i], 1.0) << "byte " << i;
        }
    }
    unsigned char px[4] = {1, 2, 3, 4};
    EXPECT_FALSE(zel::detail::resampleRgba(px, 1, 1, px, 0, 1, zelFilterBox));
    EXPECT_FALSE(zel::detail::resampleRgba(px, 0, 1, px, 1, 1, zelFilterBox));
}

// The smooth filters' definition, evaluated in two dimensions over every
// source pixel: each destination pixel centre (x + 0.5) * scale in the
// source, kernel weights over the distance to each source pixel centre
// (stretched by the reduction), normalised; colours weighed by alpha.
// With block, whole blocks of that many pixels are averaged first.
double kernelModel(int filter, double x) {
    x = std::fabs(x);
    const double pi = 3.14159265358979323846;
    auto sinc = [pi](double v) { return v == 0 ? 1.0 : std::sin(pi * v) / (pi * v); };
    switch (filter) {
    case zelFilterBilinear:
        return std::max(0.0, 1 - x);
    case zelFilterBicubic:
        return x < 1 ? 1.5 * x * x * x - 2.5 * x * x + 1
               : x < 2 ? -0.5 * x * x * x + 2.5 * x * x - 4 * x + 2
                       : 0;
    default:
        return x < 3 ? sinc(x) * sinc(x / 3) : 0;
    }
}

std::vector<double> smoothModel(const std::vector<unsigned char> &src, int sw, int sh, int dw,
                                int dh, int filter, int block) {
    // Premultiplied blocks (or pixels): colour times alpha, alpha.
    const int bw = (sw + block - 1) / block, bh = (sh + block - 1) / block;
    std::vector<double> pre(static_cast<std::size_t>(bw) * bh * 4, 0);
    for (int by = 0; by < bh; by++)
        for (int bx = 0; bx < bw; bx++) {
            int n = 0;
            double *q = &pre[(static_cast<std::size_t>(by) * bw + bx) * 4];
            for (int y = by * block; y < std::min(sh, (by + 1) * block); y++)
                for (int x = bx * block; x < std::min(sw, (bx + 1) * block); x++, n++) {
                    const unsigned char *p = &src[(static_cast<std::size_t>(y) * sw + x) * 4];
                    for (int k = 0; k < 3; k++)
                        q[k] += p[k] * p[3] / 255.0;
                    q[3] += p[3] / 255.0;
                }
            for (int k = 0; k < 4; k++)
                q[k] /= n;
        }
    const double ex = static_cast<double>(sw) / block, ey = static_cast<double>(sh) / block;
    const double sx = ex / dw, sy = ey / dh;
    const double stx = std::max(1.0, sx), sty = std::max(1.0, sy);
    std::vector<double> out;
    for (int y = 0; y < dh; y++)
        for (int x = 0; x < dw; x++) {
            double sum[4] = {0, 0, 0, 0}, total = 0;
            if (filter == zelFilterNearest) {
                const double *q = &pre[(static_cast<std::size_t>((y + 0.5) * sy) * bw +
                                        static_cast<std::size_t>((x + 0.5) * sx)) * 4];
                std::copy(q, q + 4, sum);
                total = 1;
            } else {
                for (int j = 0; j < bh; j++) {
                    const double wy = kernelModel(filter, (j + 0.5 - (y + 0.5) * sy) / sty);
                    for (int i = 0; i < bw && wy != 0; i++) {
                        const double w = wy * kernelModel(filter, (i + 0.5 - (x + 0.5) * sx) / stx);
                        const double *q = &pre[(static_cast<std::size_t>(j) * bw + i) * 4];
                        for (int k = 0; k < 4; k++)
                            sum[k] += w * q[k];
                        total += w;
                    }
                }
            }
            const double a = sum[3] / total;
            for (int k = 0; k < 3; k++)
                out.push_back(a > 0 ? std::clamp(sum[k] / sum[3], 0.0, 255.0) : 0);
            out.push_back(std::clamp(255 * a, 0.0, 255.0));
        }
    return out;
}

TEST(Scale, SmoothFiltersMatchTheirDefinition) {
    struct Case {
        int sw, sh, dw, dh, block;
    };
    // Shrinking, growing, both at once, one side alone; past six times the
    // filter starts from averaged blocks of pixels.
    const Case cases[] = {{17, 11, 5, 4, 1}, {7, 5, 19, 13, 1}, {30, 3, 7, 11, 1},
                          {9, 9, 9, 9, 1},   {40, 1, 7, 1, 1},  {61, 61, 5, 5, 4}};
    for (int filter : {zelFilterNearest, zelFilterBilinear, zelFilterBicubic, zelFilterLanczos3}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(testing::Message() << "filter " << filter << ", " << c.sw << "x" << c.sh
                                            << " to " << c.dw << "x" << c.dh);
            std::vector<unsigned char> src;
            for (int i = 0; i < c.sw * c.sh; i++) {
                const std::uint32_t h = static_cast<std::uint32_t>(i + 1) * 2654435761u;
                const unsigned char a = i % 5 == 1 ? 0 : i % 7 == 2 ? 100 : 255;
                src.insert(src.end(), {static_cast<unsigned char>(h >> 24),
                                       static_cast<unsigned char>(h >> 16),
                                       static_cast<unsigned char>(h >> 8), a});
            }
            std::vector<unsigned char> dst(static_cast<std::size_t>(c.dw) * c.dh * 4);
            ASSERT_TRUE(zel::detail::resampleRgba(src.data(), c.sw, c.sh, dst.data(), c.dw, c.dh,
                                                  filter));
            const int block = filter == zelFilterNearest ? 1 : c.block;
            const std::vector<double> want = smoothModel(src, c.sw, c.sh, c.dw, c.dh, filter, block);
            for (std::size_t i = 0; i < dst.size(); i++) {
                const double alpha = want[i - i % 4 + 3];
                if (i % 4 != 3 && alpha < 1)
                    continue;
                // Where alpha is small, its rounding moves the colour more.
                const double bound = i % 4 == 3 ? 1.0 : 1.0 + 64 / alpha;
                ASSERT_NEAR(dst[i], want[i], bound) << "byte " << i;
            }
        }
    }
}

// The vector path gives the plain path's bytes exactly, on odd widths (a
// pixel left over from the pairs, a float row not a multiple of four), on
// reductions through averaged blocks, on a partly covered last pixel and on
// growing, in every filter.
TEST(Scale, VectorPathMatchesThePlainPath) {
    struct Case {
        int sw, sh, dw, dh;
        double ex, ey;
    };
    const Case cases[] = {{513, 301, 160, 94, 513, 301},  {97, 61, 13, 9, 96.4, 60.2},
                          {31, 17, 95, 52, 31, 17},        {1000, 40, 7, 3, 999.5, 40},
                          {3, 200, 1, 33, 3, 200},         {64, 64, 64, 64, 63.3, 64}};
    std::uint32_t h = 12345;
    for (const Case &c : cases) {
        std::vector<unsigned char> src(static_cast<std::size_t>(c.sw) * c.sh * 4);
        for (std::size_t i = 0; i < src.size(); i++) {
            h = h * 1664525u + 1013904223u;
            // Half the pixels opaque, the rest of any alpha.
            src[i] = i % 4 == 3 && (i / 4) % 2 == 0 ? 255 : static_cast<unsigned char>(h >> 24);
        }
        const zel::detail::SourceAxis across{c.sw, c.ex}, down{c.sh, c.ey};
        for (int filter = zelFilterNearest; filter <= zelFilterLanczos3; filter++) {
            SCOPED_TRACE(testing::Message() << "filter " << filter << ", " << c.sw << "x" << c.sh
                                            << " to " << c.dw << "x" << c.dh);
            std::vector<unsigned char> fast(static_cast<std::size_t>(c.dw) * c.dh * 4, 1);
            std::vector<unsigned char> plain(fast.size(), 2);
            ASSERT_TRUE(zel::detail::resampleRgba(src.data(), across, down, fast.data(), c.dw,
                                                  c.dh, filter));
            ASSERT_TRUE(zel::detail::resampleRgbaPlain(src.data(), across, down, plain.data(),
                                                       c.dw, c.dh, filter));
            ASSERT_EQ(fast, plain);
        }
    }
}

// A stream of rows that notes what it was asked for, and can fail at a row.
struct RowStream {
    const std::vector<unsigned char> *pixels;
    int width;
    int channels;
    int failAt; // -1: never
    std::vector<int> asked;
    static const unsigned char *fetch(void *context, int y) {
        auto *s = static_cast<RowStream *>(context);
        s->asked.push_back(y);
        if (y == s->failAt)
            return nullptr;
        return s->pixels->data() + static_cast<std::size_t>(y) * s->width * s->channels;
    }
};

// Resampling from a stream of rows gives the bytes of resampling the rows
// held in memory, asks for each row at most once and in order, and fails
// when a row cannot be had; in every filter, through averaged blocks too.
// RGB rows give what the same pixels with alpha 255 give.
TEST(Scale, StreamOfRowsGivesTheSameBytes) {
    struct Case {
        int sw, sh, dw, dh;
        bool opaque;
    };
    const Case cases[] = {{90, 70, 13, 11, false}, {40, 300, 9, 17, false}, {12, 9, 30, 20, false},
                          {90, 70, 13, 11, true},  {40, 300, 9, 17, true}};
    for (const Case &c : cases) {
        std::vector<unsigned char> src(static_cast<std::size_t>(c.sw) * c.sh * 4);
        for (std::size_t i = 0; i < src.size(); i++)
            src[i] = c.opaque && i % 4 == 3 ? 255
                                            : static_cast<unsigned char>((i * 2654435761u) >> 13);
        std::vector<unsigned char> rgb;
        for (std::size_t i = 0; i < src.size(); i++)
            if (i % 4 != 3)
                rgb.push_back(src[i]);
        const int channels = c.opaque ? 3 : 4;
        const zel::detail::SourceAxis across{c.sw, c.sw - 0.25}, down{c.sh, c.sh - 0.5};
        for (int filter = zelFilterNearest; filter <= zelFilterLanczos3; filter++) {
            SCOPED_TRACE(testing::Message() << "filter " << filter << ", " << c.sw << "x" << c.sh
                                            << " to " << c.dw << "x" << c.dh << ", " << channels
                                            << " channels");
            std::vector<unsigned char> want(static_cast<std::size_t>(c.dw) * c.dh * 4);
            std::vector<unsigned char> got(want.size(), 7);
            ASSERT_TRUE(zel::detail::resampleRgba(src.data(), across, down, want.data(), c.dw,
                                                  c.dh, filter));
            RowStream stream{c.opaque ? &rgb : &src, c.sw, channels, -1, {}};
            ASSERT_TRUE(zel::detail::resampleRgbaStream(RowStream::fetch, &stream, channels,
                                                        across, down, got.data(), c.dw, c.dh,
                                                        filter));
            EXPECT_EQ(got, want);
            ASSERT_FALSE(stream.asked.empty());
            for (std::size_t i = 1; i < stream.asked.size(); i++)
                ASSERT_GT(stream.asked[i], stream.asked[i - 1]);
            EXPECT_LT(stream.asked.back(), c.sh);
            // A row that cannot be had ends the resampling there.
            const int failAt = stream.asked[stream.asked.size() / 2];
            RowStream failing{stream.pixels, c.sw, channels, failAt, {}};
            EXPECT_FALSE(zel::detail::resampleRgbaStream(RowStream::fetch, &failing, channels,
                                                         across, down, got.data(), c.dw, c.dh,
                                                         filter));
            EXPECT_EQ(failing.asked.back(), failAt);
        }
    }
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
// pixels gives black or white; a thin line stays in every row, as a dip of
// the same depth and width in every filter.
TEST(Scale, ShrinkingAveragesInsteadOfAliasing) {
    zelImagePtr board = checkerboard(64, 64);
    struct Case {
        int filter, size, spread;
    };
    // An odd ratio covers a fraction of a square more of one colour; the
    // smooth filters are cut short at the edges.
    const Case cases[] = {{zelFilterBox, 32, 1},       {zelFilterBox, 21, 20},
                          {zelFilterBox, 10, 20},      {zelFilterBilinear, 32, 2},
                          {zelFilterBilinear, 21, 20}, {zelFilterBicubic, 21, 20},
                          {zelFilterLanczos3, 32, 4},  {zelFilterLanczos3, 21, 20},
                          {zelFilterLanczos3, 10, 20}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "filter " << c.filter << " to " << c.size);
        zelImagePtr im = zelImageScaleFilter(board, c.size, c.size, c.filter, nullptr);
        ASSERT_NE(im, nullptr);
        EXPECT_EQ(im->width, c.size);
        EXPECT_EQ(im->height, c.size);
        int worst = 0;
        for (int y = 0; y < c.size; y++)
            for (int x = 0; x < c.size; x++) {
                const int p = im->pixels[y][x];
                worst = std::max(worst, static_cast<int>(std::fabs(im->red[p] - 127.5)));
                ASSERT_EQ(im->red[p], im->green[p]);
                ASSERT_EQ(im->red[p], im->blue[p]);
            }
        EXPECT_LE(worst, c.spread);
        zelImageDestroy(im);
    }
    zelImageDestroy(board);

    zelImagePtr lines = zelImageCreate(200, 100);
    zelImageColorAllocate(lines, 255, 255, 255);
    const int ink = zelImageColorAllocate(lines, 0, 0, 0);
    zelImageLine(lines, 101, 0, 101, 99, ink);
    for (int filter : {zelFilterBox, zelFilterBilinear, zelFilterBicubic, zelFilterLanczos3}) {
        SCOPED_TRACE(filter);
        zelImagePtr small = zelImageScaleFilter(lines, 50, 25, filter, nullptr);
        ASSERT_NE(small, nullptr);
        for (int y = 0; y < 25; y++) {
            // A quarter of the ink of column 25's area, whichever way it is
            // spread over the columns about it.
            double ink = 0;
            for (int x = 0; x < 50; x++)
                ink += 255 - small->red[small->pixels[y][x]];
            EXPECT_NEAR(ink, 255 / 4.0, 8) << y; // ringing above white is cut
            EXPECT_LT(small->red[small->pixels[y][25]], 255 * 7 / 8) << y;
            EXPECT_GE(small->red[small->pixels[y][20]], 254) << y;
        }
        zelImageDestroy(small);
    }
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
    for (int i = 0; i < 8; i++) {
        const int filter = zelFilterBox + i % 4, dither = i / 4;
        SCOPED_TRACE(testing::Message() << "filter " << filter << ", dither " << dither);
        const zelQuantizeOptions options{16, dither, 0};
        zelImagePtr small = zelImageScaleFilter(im, 4, 3, filter, &options);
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

// Thin black lines on white, 640 x 427 shrunk to 200 x 133: through the
// PNG reader (full decode) and the JPEG reader (decoded at a reduced scale
// whose last row holds part of a scaled row) each line lands where its
// centre maps, within a tenth of a pixel.
TEST(Scale, ThinLinesLandWhereTheyBelongThroughEveryReader) {
    const int w = 640, h = 427;
    const int columns[] = {20, 101, 320, 515, 622};
    const int rows[] = {12, 150, 300, 413};
    zelImagePtr im = zelImageCreate(w, h);
    zelImageColorAllocate(im, 255, 255, 255);
    const int black = zelImageColorAllocate(im, 0, 0, 0);
    for (int x : columns)
        zelImageFilledRectangle(im, x, 0, x + 1, h - 1, black);
    for (int y : rows)
        zelImageFilledRectangle(im, 0, y, w - 1, y + 1, black);
    jpegutil::Rgb rgb;
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            const unsigned char v = zelImageGetPixel(im, x, y) == black ? 0 : 255;
            rgb.insert(rgb.end(), {v, v, v});
        }
    jpegutil::Spec spec;
    spec.width = w;
    spec.height = h;
    spec.quality = 98;
    const jpegutil::Bytes jpeg = jpegutil::encode(spec, rgb);
    int pngSize = 0;
    void *png = zelImagePngPtr(im, &pngSize);
    ASSERT_NE(png, nullptr);

    const zelQuantizeOptions options{256, 0, 200};
    zelImagePtr fromJpeg =
        zelImageCreateFromJpegPtr(static_cast<int>(jpeg.size()), jpeg.data(), &options);
    zelIOCtx *ctx = zelNewDynamicCtx(pngSize, png);
    zelImagePtr fromPng = zelImageCreateFromPngCtxEx(ctx, &options);
    ctx->freeCtx(ctx);
    for (zelImagePtr small : {fromJpeg, fromPng}) {
        SCOPED_TRACE(small == fromJpeg ? "JPEG" : "PNG");
        ASSERT_NE(small, nullptr);
        ASSERT_EQ(small->width, 200);
        ASSERT_EQ(small->height, 133);
        const double sx = 200.0 / w, sy = 133.0 / h;
        // The ink-weighted centre of a line, along a band of the picture
        // that crosses no other line.
        auto centre = [&](bool vertical, double at) {
            double sum = 0, moment = 0;
            const int from = static_cast<int>(std::floor(at)) - 3;
            for (int i = from; i <= from + 7; i++) {
                const int x = vertical ? i : 60, y = vertical ? 80 : i;
                const double ink = std::max(0, 255 - small->red[small->pixels[y][x]]);
                sum += ink;
                moment += ink * i;
            }
            return moment / sum;
        };
        for (int x : columns) {
            const double want = (x + 1) * sx - 0.5; // the centre of columns x, x + 1
            EXPECT_NEAR(centre(true, want), want, 0.1) << "column " << x;
        }
        for (int y : rows) {
            const double want = (y + 1) * sy - 0.5;
            EXPECT_NEAR(centre(false, want), want, 0.1) << "row " << y;
        }
    }
    zelImageDestroy(fromJpeg);
    zelImageDestroy(fromPng);
    zelImageDestroy(im);
}

// Every refused allocation of a scaling gives null, never an image of
// weights or rows that were never worked out; each filter and both kinds.
TEST(Scale, RefusedAllocationsGiveNull) {
    zelImagePtr pal = zelImageCreate(40, 30);
    for (int y = 0; y < 30; y++)
        for (int x = 0; x < 40; x++)
            zelImageSetPixel(pal, x, y, zelImageColorResolve(pal, x * 6, y * 8, (x * y) % 256));
    zelImagePtr rgba = zelImageToRGBA(pal);
    ASSERT_NE(rgba, nullptr);
    const zelQuantizeOptions truecolour{0, 0, 0};
    for (int filter = zelFilterNearest; filter <= zelFilterLanczos3; filter++) {
        for (zelImagePtr src : {pal, rgba}) {
            SCOPED_TRACE(testing::Message() << "filter " << filter << (src == rgba ? ", RGBA" : ""));
            const zelQuantizeOptions *options = src == rgba ? &truecolour : nullptr;
            zelImagePtr want = zelImageScaleFilter(src, 7, 5, filter, options);
            ASSERT_NE(want, nullptr);
            const long made = zeltest::walkAllocationFailures([&](long, const std::function<bool()>
                                                                         &failed) {
                zelImagePtr got = zelImageScaleFilter(src, 7, 5, filter, options);
                if (failed()) {
                    EXPECT_EQ(got, nullptr);
                } else {
                    ASSERT_NE(got, nullptr);
                    EXPECT_EQ(zelImageCompare(got, want), 0);
                }
                zelImageDestroy(got);
            });
            EXPECT_GT(made, 3);
            zelImageDestroy(want);
        }
    }
    zelImageDestroy(rgba);
    zelImageDestroy(pal);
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
