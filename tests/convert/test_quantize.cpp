// The quantiser: exact palettes for few colours, truly nearest entries,
// quality on a photo-like picture, transparency and dithering; and the PNG
// reader that goes through it.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "convert/quantize.h"
#include "convert/quantize_parts.h"
#include "jpeg_util.h"
#include "png_util.h"
#include "zel.h"

namespace {

using Rgba = std::vector<unsigned char>;

Rgba rgbaOf(const jpegutil::Rgb &rgb, int width, int height) {
    Rgba out;
    for (std::size_t i = 0; i < static_cast<std::size_t>(width) * height; i++) {
        out.insert(out.end(), {rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2], 255});
    }
    return out;
}

int distance2(zelImagePtr im, int c, const unsigned char *p) {
    const int dr = im->red[c] - p[0], dg = im->green[c] - p[1], db = im->blue[c] - p[2];
    return dr * dr + dg * dg + db * db;
}

double psnrOf(zelImagePtr im, const Rgba &rgba) {
    double sum = 0;
    for (int y = 0; y < im->height; y++)
        for (int x = 0; x < im->width; x++)
            sum += distance2(im, im->pixels[y][x],
                             &rgba[(static_cast<std::size_t>(y) * im->width + x) * 4]);
    const double n = 3.0 * im->width * im->height;
    return sum == 0 ? 99 : 10 * std::log10(255.0 * 255.0 * n / sum);
}

TEST(Quantize, FewColoursAreKeptExactly) {
    // 7 colours in an order that is not the palette's: every pixel keeps its
    // colour, with and without transparent pixels beside them.
    const unsigned char colors[7][3] = {{9, 8, 7},     {255, 0, 0}, {0, 255, 0}, {0, 0, 255},
                                        {128, 128, 1}, {1, 2, 3},   {250, 251, 252}};
    for (bool holes : {false, true}) {
        Rgba rgba;
        const int w = 13, h = 5;
        for (int i = 0; i < w * h; i++) {
            const unsigned char *c = colors[(i * 5 + i / 7) % 7];
            const bool hole = holes && i % 4 == 3;
            rgba.insert(rgba.end(), {c[0], c[1], c[2], static_cast<unsigned char>(hole ? 0 : 255)});
        }
        for (int budget : {7 + holes, 256}) {
            SCOPED_TRACE(testing::Message() << "holes " << holes << " budget " << budget);
            zelImagePtr im = zel::detail::quantizeRgba(rgba.data(), w, h, budget, budget == 256);
            ASSERT_NE(im, nullptr);
            EXPECT_EQ(im->colorCount, 7 + holes);
            EXPECT_EQ(im->transparent, holes ? 0 : -1);
            for (int i = 0; i < w * h; i++) {
                const int c = im->pixels[i / w][i % w];
                if (rgba[4 * i + 3] == 0) {
                    EXPECT_EQ(c, im->transparent);
                } else {
                    EXPECT_NE(c, im->transparent);
                    EXPECT_EQ(distance2(im, c, &rgba[4 * i]), 0) << i;
                }
            }
            zelImageDestroy(im);
        }
    }
}

// Without dithering every pixel takes the entry nearest to it, checked
// against every entry; and the palette is good enough for the picture.
TEST(Quantize, EveryPixelTakesItsNearestEntry) {
    const int w = 160, h = 120;
    const Rgba rgba = rgbaOf(jpegutil::photo(w, h), w, h);
    struct Case {
        int colors;
        double least; // dB
    };
    for (const Case c : {Case{256, 37}, Case{64, 33}, Case{16, 26}, Case{2, 12}}) {
        SCOPED_TRACE(testing::Message() << c.colors << " colours");
        zelImagePtr im = zel::detail::quantizeRgba(rgba.data(), w, h, c.colors, false);
        ASSERT_NE(im, nullptr);
        EXPECT_EQ(im->colorCount, c.colors);
        EXPECT_EQ(im->transparent, -1);
        std::set<int> used;
        for (int i = 0; i < w * h; i++) {
            const int got = im->pixels[i / w][i % w];
            used.insert(got);
            int best = distance2(im, got, &rgba[4 * i]);
            for (int k = 0; k < im->colorCount; k++)
                best = std::min(best, distance2(im, k, &rgba[4 * i]));
            ASSERT_EQ(distance2(im, got, &rgba[4 * i]), best) << "pixel " << i;
        }
        for (int k = 0; k < zelPaletteSize; k++)
            EXPECT_EQ(im->slotFree[k] == 0, used.count(k) == 1) << k;
        EXPECT_GE(psnrOf(im, rgba), c.least);
        zelImageDestroy(im);
    }
}

// The nearest-entry search against every entry tried in turn: the least
// distance, ties to the lowest entry, for palettes of one entry, of equal
// entries, of close and far ones, at every cell size, and again after the
// palette is changed (as each k-means pass changes it).
TEST(Quantize, NearestEntryIsTheBruteForceOne) {
    using zel::detail::quant::Color;
    std::uint32_t h = 99;
    const auto next = [&h] {
        h = h * 1664525u + 1013904223u;
        return static_cast<int>(h >> 24);
    };
    std::vector<std::vector<Color>> palettes = {{{10, 200, 30}},
                                                {{5, 5, 5}, {5, 5, 5}, {250, 0, 9}, {5, 5, 5}}};
    for (int count : {37, 256}) {
        std::vector<Color> p;
        for (int i = 0; i < count; i++)
            p.push_back({next(), next(), next()});
        for (int i = 0; i < count / 4; i++)
            p[static_cast<std::size_t>(next() % count)] = p[static_cast<std::size_t>(i)];
        palettes.push_back(p);
    }
    // Two entries as near to (31, 0, 0), the edge of a cell 32 wide, one
    // inside the cell and one, the lower entry, beside it behind four
    // candidates nearer to the cell: the search must not stop before it.
    palettes.push_back({{33, 0, 0}, {29, 0, 0}, {0, 31, 0}, {0, 0, 31}, {0, 31, 31}});
    std::vector<Color> close; // a grey ramp a step apart: many ties
    for (int i = 0; i < 256; i += 2)
        close.push_back({i, i + 1 > 255 ? 255 : i + 1, i});
    palettes.push_back(close);
    for (int bits = 1; bits <= zel::detail::quant::Nearest::kMostCellBits; bits++) {
        zel::detail::quant::Nearest nearest(bits);
        ASSERT_TRUE(nearest.ok());
        for (const std::vector<Color> &palette : palettes) {
            SCOPED_TRACE(testing::Message() << "cell bits " << bits << ", " << palette.size()
                                            << " entries");
            const int n = static_cast<int>(palette.size());
            nearest.reset(palette.data(), n);
            for (int q = 0; q < 6000; q++) {
                // The corners of the cube, then (31, 0, 0), then anywhere.
                const int r = q < 8 ? (q & 4 ? 255 : 0) : q == 8 ? 31 : next();
                const int g = q < 8 ? (q & 2 ? 255 : 0) : q == 8 ? 0 : next();
                const int b = q < 8 ? (q & 1 ? 255 : 0) : q == 8 ? 0 : next();
                const auto far = [&](int i) {
                    return zel::detail::quant::distance2(r, g, b,
                                                         palette[static_cast<std::size_t>(i)]);
                };
                int best = 0;
                for (int i = 1; i < n; i++)
                    if (far(i) < far(best))
                        best = i;
                ASSERT_EQ(nearest.find(r, g, b), best) << r << "," << g << "," << b;
            }
        }
    }
}

// Colours bunched into few histogram cells (here 32 cells of a 5-bit
// histogram, or of a 6-bit one for the larger picture), more of them than
// the entries asked for: every entry is used, and the quality is that of
// the entries, not of the cells.
TEST(Quantize, ColoursInFewCellsGetEveryEntry) {
    struct Case {
        int side, distinct, colors;
        bool dither;
    };
    for (const Case c : {Case{40, 333, 256, false}, Case{40, 333, 100, false},
                         Case{40, 333, 256, true}, Case{40, 1000, 256, false},
                         Case{400, 600, 256, false}}) {
        SCOPED_TRACE(testing::Message() << c.side << " px, " << c.distinct << " colours into "
                                        << c.colors << ", dither " << c.dither);
        const int step = c.side >= 400 ? 4 : 8; // the cell size of the histogram
        Rgba rgba;
        for (int i = 0; i < c.side * c.side; i++) {
            const int k = (i * 7919) % c.distinct;
            const int cell = k % 32, within = k / 32;
            rgba.insert(rgba.end(),
                        {static_cast<unsigned char>((cell % 4) * 64 + within % step),
                         static_cast<unsigned char>((cell / 4 % 4) * 64 + within / step % step),
                         static_cast<unsigned char>((cell / 16) * 128 + within / step / step % step),
                         255});
        }
        zelImagePtr im = zel::detail::quantizeRgba(rgba.data(), c.side, c.side, c.colors, c.dither);
        ASSERT_NE(im, nullptr);
        EXPECT_EQ(im->colorCount, c.colors);
        if (!c.dither) {
            int used = 0;
            for (int k = 0; k < zelPaletteSize; k++)
                used += im->slotFree[k] == 0;
            EXPECT_EQ(used, c.colors);
        }
        // 32 entries, one a cell, are what the cells alone give.
        zelImagePtr cells = zel::detail::quantizeRgba(rgba.data(), c.side, c.side, 32, c.dither);
        ASSERT_NE(cells, nullptr);
        EXPECT_GT(psnrOf(im, rgba), psnrOf(cells, rgba) + 6);
        if (c.colors == 256) {
            EXPECT_GE(psnrOf(im, rgba), 53);
        }
        zelImageDestroy(cells);
        zelImageDestroy(im);
    }
}

TEST(Quantize, PixelsBelowHalfAlphaShareTheTransparentSlot) {
    const int w = 64, h = 48;
    Rgba rgba = rgbaOf(jpegutil::photo(w, h), w, h);
    // A ring of alpha values around the middle; the corners fully clear.
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            unsigned char &a = rgba[(static_cast<std::size_t>(y) * w + x) * 4 + 3];
            a = static_cast<unsigned char>((x * 7 + y * 3) % 256);
            if ((x < 8 || x >= w - 8) && (y < 8 || y >= h - 8))
                a = 0;
        }
    for (int colors : {2, 16, 256}) {
        for (bool dither : {false, true}) {
            SCOPED_TRACE(testing::Message() << colors << " colours, dither " << dither);
            zelImagePtr im = zel::detail::quantizeRgba(rgba.data(), w, h, colors, dither);
            ASSERT_NE(im, nullptr);
            EXPECT_EQ(im->transparent, 0);
            EXPECT_LE(im->colorCount, colors);
            for (int i = 0; i < w * h; i++)
                ASSERT_EQ(im->pixels[i / w][i % w] == 0, rgba[4 * i + 3] < 128) << i;
            zelImageDestroy(im);
        }
    }
    // Nothing but transparency: one slot.
    Rgba clear(4 * 10, 0);
    zelImagePtr im = zel::detail::quantizeRgba(clear.data(), 5, 2, 256, false);
    ASSERT_NE(im, nullptr);
    EXPECT_EQ(im->colorCount, 1);
    EXPECT_EQ(im->transparent, 0);
    zelImageDestroy(im);
}

// Dithering trades per-pixel error for the right local average: blurred,
// the dithered image is closer to the blurred picture than the plain one.
// Only the middle of the gradient is compared: near its ends the colours lie
// beyond the palette's, where no mixture of entries can reach them.
TEST(Quantize, DitheringKeepsLocalAverages) {
    const int w = 128, h = 64;
    Rgba rgba;
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            rgba.insert(rgba.end(), {static_cast<unsigned char>(64 + x), static_cast<unsigned char>(64 + 2 * y),
                                     static_cast<unsigned char>(191 - x), 255});
    auto blurredError = [&](zelImagePtr im) {
        double sum = 0;
        for (int by = h / 4; by < h * 3 / 4; by += 4)
            for (int bx = w / 4; bx < w * 3 / 4; bx += 4)
                for (int k = 0; k < 3; k++) {
                    double want = 0, got = 0;
                    for (int y = by; y < by + 4; y++)
                        for (int x = bx; x < bx + 4; x++) {
                            const int c = im->pixels[y][x];
                            want += rgba[(static_cast<std::size_t>(y) * w + x) * 4 + k];
                            got += k == 0 ? im->red[c] : k == 1 ? im->green[c] : im->blue[c];
                        }
                    sum += (want - got) * (want - got) / 256;
                }
        return sum;
    };
    zelImagePtr plain = zel::detail::quantizeRgba(rgba.data(), w, h, 8, false);
    zelImagePtr dithered = zel::detail::quantizeRgba(rgba.data(), w, h, 8, true);
    ASSERT_NE(plain, nullptr);
    ASSERT_NE(dithered, nullptr);
    EXPECT_LE(dithered->colorCount, 8);
    EXPECT_LT(blurredError(dithered) * 4, blurredError(plain));
    zelImageDestroy(plain);
    zelImageDestroy(dithered);
}

TEST(Quantize, SettingsAndFit) {
    struct Case {
        zelQuantizeOptions in;
        int colors, dither, maxSide;
    };
    const Case cases[] = {{{0, 0, 0}, 0, 0, 0},       {{1, 5, -3}, 2, 1, 0},
                          {{300, 1, 80}, 256, 1, 80}, {{-1, 0, 1}, 256, 0, 1},
                          {{77, 0, 0}, 77, 0, 0}};
    for (const Case &c : cases) {
        const zel::detail::QuantizeSettings s = zel::detail::quantizeSettings(&c.in);
        EXPECT_EQ(s.colors, c.colors);
        EXPECT_EQ(s.dither, c.dither != 0);
        EXPECT_EQ(s.maxSide, c.maxSide);
    }
    EXPECT_EQ(zel::detail::quantizeSettings(nullptr).colors, 256);
    struct Fit {
        int w, h, maxSide, fw, fh;
    };
    const Fit fits[] = {{6000, 4000, 160, 160, 107}, {4000, 6000, 160, 107, 160},
                        {100, 50, 160, 100, 50},     {100, 50, 0, 100, 50},
                        {5000, 1, 100, 100, 1},      {33, 33, 32, 32, 32}};
    for (const Fit &f : fits) {
        int fw = 0, fh = 0;
        zel::detail::fitSize(f.w, f.h, f.maxSide, &fw, &fh);
        EXPECT_EQ(fw, f.fw) << f.w << "x" << f.h << " in " << f.maxSide;
        EXPECT_EQ(fh, f.fh) << f.w << "x" << f.h << " in " << f.maxSide;
    }
}

} // namespace

// ---- The quantising PNG reader ------------------------------------------------

namespace {

using pngutil::PngData;

zelImagePtr readPngEx(const std::vector<unsigned char> &bytes, const zelQuantizeOptions *options,
                      std::string *err) {
    void *copy = zelMalloc(bytes.size());
    std::memcpy(copy, bytes.data(), bytes.size());
    zelIOCtx *ctx = zelNewDynamicCtx(static_cast<int>(bytes.size()), copy);
    testing::internal::CaptureStderr();
    zelImagePtr im = zelImageCreateFromPngCtxEx(ctx, options);
    *err = testing::internal::GetCapturedStderr();
    ctx->freeCtx(ctx);
    return im;
}

// A w x h logo: an orange disc with a soft edge and a blue bar on a clear
// background (whose colour is white, never to be seen).
PngData logo(int w, int h, int colorType, int bitDepth) {
    PngData png = pngutil::makePng(static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h),
                                   colorType, bitDepth);
    const int top = (1 << bitDepth) - 1;
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            const double dx = x - w / 2.0 + 0.5, dy = y - h / 2.0 + 0.5;
            const double edge = w / 3.0 - std::sqrt(dx * dx + dy * dy);
            const double alpha = std::clamp(edge / 2 + 0.5, 0.0, 1.0);
            const bool bar = y >= h / 2 - 2 && y < h / 2 + 2 && x >= 2 && x < w - 2;
            const bool disc = alpha > 0;
            const double rgb[3] = {bar ? 0.1 : 1.0, bar ? 0.2 : disc ? 0.55 : 1.0,
                                   bar ? 0.9 : disc ? 0.1 : 1.0};
            const double a = bar ? 1.0 : alpha;
            const auto x32 = static_cast<std::uint32_t>(x), y32 = static_cast<std::uint32_t>(y);
            if (colorType == pngutil::kRgbAlpha) {
                for (int c = 0; c < 3; c++)
                    png.sample(x32, y32, c) = static_cast<std::uint16_t>(rgb[c] * top + 0.5);
                png.sample(x32, y32, 3) = static_cast<std::uint16_t>(a * top + 0.5);
            } else { // grey and alpha
                png.sample(x32, y32, 0) = static_cast<std::uint16_t>((rgb[0] + rgb[1] + rgb[2]) / 3 * top + 0.5);
                png.sample(x32, y32, 1) = static_cast<std::uint16_t>(a * top + 0.5);
            }
        }
    return png;
}

} // namespace

// A logo on a clear background keeps its background, at full size and as
// a thumbnail (and scaled again from there), with no warning about alpha.
TEST(QuantizingPngRead, AlphaBecomesTheTransparentSlot) {
    struct Case {
        const char *name;
        PngData png;
    };
    const Case cases[] = {{"RGBA 8", logo(64, 48, pngutil::kRgbAlpha, 8)},
                          {"RGBA 16", logo(64, 48, pngutil::kRgbAlpha, 16)},
                          {"grey and alpha", logo(64, 48, pngutil::kGrayAlpha, 8)}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<unsigned char> bytes = pngutil::encodePng(c.png);
        std::string err;
        zelImagePtr im = readPngEx(bytes, nullptr, &err);
        ASSERT_NE(im, nullptr);
        EXPECT_EQ(err, "");
        EXPECT_EQ(im->transparent, 0);
        const int channels = c.png.channels();
        const int alphaTop = (1 << c.png.bitDepth) - 1;
        for (std::uint32_t y = 0; y < c.png.height; y++)
            for (std::uint32_t x = 0; x < c.png.width; x++) {
                const bool clear = c.png.sample(x, y, channels - 1) * 2 < alphaTop;
                ASSERT_EQ(im->pixels[y][x] == im->transparent, clear) << x << "," << y;
            }

        const zelQuantizeOptions thumb{16, 1, 16};
        zelImagePtr small = readPngEx(bytes, &thumb, &err);
        ASSERT_NE(small, nullptr);
        EXPECT_EQ(small->width, 16);
        EXPECT_EQ(small->height, 12);
        EXPECT_LE(small->colorCount, 16);
        // Clear corners, an opaque middle.
        EXPECT_EQ(small->pixels[0][0], small->transparent);
        EXPECT_EQ(small->pixels[11][15], small->transparent);
        EXPECT_NE(small->pixels[6][8], small->transparent);
        zelImagePtr again = zelImageScale(im, 16, 12, &thumb);
        ASSERT_NE(again, nullptr);
        EXPECT_EQ(again->pixels[0][0], again->transparent);
        EXPECT_NE(again->pixels[6][8], again->transparent);
        zelImageDestroy(again);
        zelImageDestroy(small);
        zelImageDestroy(im);
    }
}

// A truecolour photo through the quantiser beats the fixed cube by far; a
// tRNS colour becomes the transparent slot; palettes that fit stay exact.
TEST(QuantizingPngRead, TruecolourPaletteAndTrns) {
    const int w = 96, h = 64;
    const jpegutil::Rgb rgb = jpegutil::photo(w, h);
    PngData png = pngutil::makePng(w, h, pngutil::kRgb, 8, true);
    for (int i = 0; i < w * h * 3; i++)
        png.samples[static_cast<std::size_t>(i)] = rgb[static_cast<std::size_t>(i)];
    const std::vector<unsigned char> bytes = pngutil::encodePng(png);
    std::string err;
    zelImagePtr ex = readPngEx(bytes, nullptr, &err);
    void *copy = zelMalloc(bytes.size());
    std::memcpy(copy, bytes.data(), bytes.size());
    zelIOCtx *ctx = zelNewDynamicCtx(static_cast<int>(bytes.size()), copy);
    zelImagePtr cube = zelImageCreateFromPngCtx(ctx);
    ctx->freeCtx(ctx);
    ASSERT_NE(ex, nullptr);
    ASSERT_NE(cube, nullptr);
    EXPECT_EQ(ex->interlace, 1);
    const Rgba rgba = rgbaOf(rgb, w, h);
    EXPECT_GT(psnrOf(ex, rgba), psnrOf(cube, rgba) + 8);
    zelImageDestroy(ex);
    zelImageDestroy(cube);

    // The tRNS colour: the disc of the photo.
    png.hasTrnsColor = true;
    png.trnsRed = 250;
    png.trnsGreen = 200;
    png.trnsBlue = 60;
    zelImagePtr holed = readPngEx(pngutil::encodePng(png), nullptr, &err);
    ASSERT_NE(holed, nullptr);
    EXPECT_EQ(holed->transparent, 0);
    for (int i = 0; i < w * h; i++) {
        const bool hole = rgb[3 * i] == 250 && rgb[3 * i + 1] == 200 && rgb[3 * i + 2] == 60;
        ASSERT_EQ(holed->pixels[i / w][i % w] == 0, hole) << i;
    }
    zelImageDestroy(holed);

    PngData indexed = pngutil::makePng(9, 7, pngutil::kPalette, 4);
    indexed.palette = {{200, 10, 10}, {10, 200, 10}, {10, 10, 200}, {1, 2, 3}};
    for (std::size_t i = 0; i < indexed.samples.size(); i++)
        indexed.samples[i] = static_cast<std::uint16_t>(i * 7 % 4);
    zelImagePtr exact = readPngEx(pngutil::encodePng(indexed), nullptr, &err);
    ASSERT_NE(exact, nullptr);
    EXPECT_EQ(exact->colorCount, 4);
    for (std::uint32_t y = 0; y < 7; y++)
        for (std::uint32_t x = 0; x < 9; x++) {
            const auto &want = indexed.palette[indexed.sample(x, y)];
            const int c = exact->pixels[y][x];
            ASSERT_EQ(exact->red[c], want[0]);
            ASSERT_EQ(exact->green[c], want[1]);
            ASSERT_EQ(exact->blue[c], want[2]);
        }
    zelImageDestroy(exact);

    // Damaged streams fail as the plain reader's do.
    const std::vector<unsigned char> cut(bytes.begin(), bytes.begin() + static_cast<long>(bytes.size() / 2));
    EXPECT_EQ(readPngEx(cut, nullptr, &err), nullptr);
    EXPECT_NE(err, "");
}

namespace {

// The RGBA of pixel (x, y) as the quantising reader must see it: samples
// brought to 8 bits (low depths scaled up, 16 bits cut to their high byte),
// grey spread to three channels, a palette looked up, tRNS made alpha.
std::array<int, 4> rgbaOfSample(const PngData &png, std::uint32_t x, std::uint32_t y) {
    const int top = (1 << png.bitDepth) - 1;
    auto to8 = [&](int v) { return png.bitDepth == 16 ? v >> 8 : v * 255 / top; };
    switch (png.colorType) {
    case pngutil::kPalette: {
        const int i = png.sample(x, y);
        const auto &c = png.palette[static_cast<std::size_t>(i)];
        const int a = static_cast<std::size_t>(i) < png.trnsAlpha.size() ? png.trnsAlpha[static_cast<std::size_t>(i)] : 255;
        return {c[0], c[1], c[2], a};
    }
    case pngutil::kGray: {
        const int v = png.sample(x, y);
        const int g = to8(v);
        return {g, g, g, png.hasTrnsColor && v == png.trnsGray ? 0 : 255};
    }
    case pngutil::kGrayAlpha: {
        const int g = to8(png.sample(x, y, 0));
        return {g, g, g, to8(png.sample(x, y, 1))};
    }
    case pngutil::kRgb: {
        const int r = png.sample(x, y, 0), g = png.sample(x, y, 1), b = png.sample(x, y, 2);
        const bool clear = png.hasTrnsColor && r == png.trnsRed && g == png.trnsGreen && b == png.trnsBlue;
        return {to8(r), to8(g), to8(b), clear ? 0 : 255};
    }
    default:
        return {to8(png.sample(x, y, 0)), to8(png.sample(x, y, 1)), to8(png.sample(x, y, 2)),
                to8(png.sample(x, y, 3))};
    }
}

} // namespace

// Every colour type and depth, with and without tRNS, interlaced or not: a
// small image has fewer colours than entries, so every opaque pixel comes
// back exactly, and every pixel below half alpha transparent.
TEST(QuantizingPngRead, EveryFormatExactly) {
    for (const pngutil::Format &format : pngutil::allFormats()) {
        for (bool interlace : {false, true}) {
            for (bool trns : {false, true}) {
                if (trns && (format.colorType & 4))
                    continue; // no tRNS beside an alpha channel
                SCOPED_TRACE(testing::Message() << "type " << format.colorType << " depth "
                                                << format.bitDepth << " interlace " << interlace
                                                << " tRNS " << trns);
                PngData png = pngutil::makePng(11, 7, format.colorType, format.bitDepth, interlace);
                const int top = (1 << format.bitDepth) - 1;
                if (format.colorType == pngutil::kPalette) {
                    for (int i = 0; i <= std::min(top, 20); i++)
                        png.palette.push_back({static_cast<std::uint8_t>(i * 37 % 256),
                                               static_cast<std::uint8_t>(255 - i * 11),
                                               static_cast<std::uint8_t>(i * 90 % 256)});
                    if (trns) {
                        png.trnsAlpha = {255, 0, 100, 200};
                        png.trnsAlpha.resize(std::min<std::size_t>(4, png.palette.size()));
                    }
                }
                std::uint32_t h = 12345;
                for (std::uint32_t y = 0; y < png.height; y++)
                    for (std::uint32_t x = 0; x < png.width; x++)
                        for (int c = 0; c < png.channels(); c++) {
                            h = h * 1103515245u + 12345u;
                            const int limit = format.colorType == pngutil::kPalette
                                                  ? static_cast<int>(png.palette.size()) - 1
                                                  : top;
                            png.sample(x, y, c) = static_cast<std::uint16_t>((h >> 8) % (static_cast<std::uint32_t>(limit) + 1));
                        }
                if (trns && format.colorType != pngutil::kPalette) {
                    // The colour of pixel (3, 2) becomes transparent.
                    png.hasTrnsColor = true;
                    png.trnsGray = png.sample(3, 2, 0);
                    if (format.colorType == pngutil::kRgb) {
                        png.trnsRed = png.sample(3, 2, 0);
                        png.trnsGreen = png.sample(3, 2, 1);
                        png.trnsBlue = png.sample(3, 2, 2);
                    }
                }
                std::string err;
                zelImagePtr im = readPngEx(pngutil::encodePng(png), nullptr, &err);
                ASSERT_NE(im, nullptr);
                EXPECT_EQ(err, "");
                EXPECT_EQ(im->interlace, interlace ? 1 : 0);
                bool anyClear = false;
                for (std::uint32_t y = 0; y < png.height; y++)
                    for (std::uint32_t x = 0; x < png.width; x++) {
                        const std::array<int, 4> want = rgbaOfSample(png, x, y);
                        const int c = im->pixels[y][x];
                        if (want[3] < 128) {
                            anyClear = true;
                            ASSERT_EQ(c, im->transparent) << x << "," << y;
                            continue;
                        }
                        ASSERT_NE(c, im->transparent) << x << "," << y;
                        ASSERT_EQ(im->red[c], want[0]) << x << "," << y;
                        ASSERT_EQ(im->green[c], want[1]) << x << "," << y;
                        ASSERT_EQ(im->blue[c], want[2]) << x << "," << y;
                    }
                EXPECT_EQ(im->transparent >= 0, anyClear);
                zelImageDestroy(im);
            }
        }
    }
}
