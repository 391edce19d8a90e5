// zelImageStringTTF: layout, line breaks, the bounding rectangle, Japanese
// text and failures; exact cases with the generated box fonts, realistic
// ones with DejaVu Sans.
#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "test_fonts.h"
#include "zel.h"
#include "core/detail.h"
#include "text/ttf.h"

namespace {

const char *const kNotFinite = "Point size or angle is not a finite number";

using Rect = std::array<int, 8>;
constexpr double kDemoAngle = -1.570796;

std::string font(const char *file) { return testfonts::path(file); }

// A white image (index 0) with black at index 1.
struct Canvas {
    zelImagePtr im;
    Canvas(int w, int h) : im(zelImageCreate(w, h)) {
        zelImageColorAllocate(im, 255, 255, 255);
        zelImageColorAllocate(im, 0, 0, 0);
    }
    ~Canvas() { zelImageDestroy(im); }
    Canvas(const Canvas &) = delete;
    Canvas &operator=(const Canvas &) = delete;
    bool ink(int x, int y) const { return im->pixels[y][x] != 0; }
    int changed() const {
        int n = 0;
        for (int y = 0; y < im->height; ++y)
            for (int x = 0; x < im->width; ++x)
                n += ink(x, y);
        return n;
    }
    // Inclusive bounds of the changed pixels.
    void inkBounds(int *x0, int *y0, int *x1, int *y1) const {
        *x0 = *y0 = INT_MAX;
        *x1 = *y1 = INT_MIN;
        for (int y = 0; y < im->height; ++y)
            for (int x = 0; x < im->width; ++x)
                if (ink(x, y)) {
                    *x0 = std::min(*x0, x);
                    *x1 = std::max(*x1, x);
                    *y0 = std::min(*y0, y);
                    *y1 = std::max(*y1, y);
                }
    }
};

struct Trial {
    double size;
    double angle;
};

const char *stringTTF(zelImagePtr im, Rect *rect, int fg, const std::string &path,
                      double size, double angle, int x, int y, const char *text) {
    return zelImageStringTTF(im, rect->data(), fg, path.c_str(), size, angle, x,
                             y, text);
}

// Whether image point (px, py) lies inside or on the quadrilateral.
bool inQuad(const Rect &q, long long px, long long py) {
    bool negative = false, positive = false;
    for (int i = 0; i < 4; ++i) {
        const long long ax = q[2 * i], ay = q[2 * i + 1];
        const long long bx = q[(2 * i + 2) % 8], by = q[(2 * i + 3) % 8];
        const long long cross = (bx - ax) * (py - ay) - (by - ay) * (px - ax);
        negative |= cross < 0;
        positive |= cross > 0;
    }
    return !(negative && positive);
}

TEST(TtfString, EmptyTextsPutEveryCornerAtTheOrigin) {
    for (const char *text : {"", "\n", "\r", "\r\n\n\r\r"}) {
        Rect rect;
        rect.fill(-7);
        EXPECT_EQ(stringTTF(nullptr, &rect, 1, font("unicode_roman.ttf"), 12, 0,
                            13, -4, text),
                  nullptr);
        EXPECT_EQ(rect, (Rect{13, -4, 13, -4, 13, -4, 13, -4})) << "text '" << text << "'";
    }
}

TEST(TtfString, OneLineAtAngleZero) {
    // A at pen 0 (box 64,0 .. 576,512) and B at pen 640 (768,0 .. 960,768):
    // the text box is 64,0 .. 960,768, and the rectangle reaches far enough
    // left and down that truncating its corners cannot cut a pixel off.
    Rect measured, drawn;
    ASSERT_EQ(stringTTF(nullptr, &measured, 1, font("unicode_roman.ttf"), 12, 0,
                        10, 30, "AB"),
              nullptr);
    EXPECT_EQ(measured, (Rect{10, 30, 25, 30, 25, 18, 10, 18}));
    Canvas canvas(40, 40);
    ASSERT_EQ(stringTTF(canvas.im, &drawn, 1, font("unicode_roman.ttf"), 12, 0,
                        10, 30, "AB"),
              nullptr);
    EXPECT_EQ(drawn, measured);
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 40; ++x) {
            bool inA = x >= 11 && x <= 18 && y >= 23 && y <= 30;
            bool inB = x >= 22 && x <= 24 && y >= 19 && y <= 30;
            ASSERT_EQ(canvas.ink(x, y), inA || inB) << x << "," << y;
            if (inA || inB) {
                ASSERT_EQ(canvas.im->pixels[y][x], 1);
            }
        }
}

TEST(TtfString, LineFeedsAndCarriageReturns) {
    const std::string path = font("unicode_roman.ttf");
    // 16 ppem: line height 1075, the baseline then snapped to -1152 (18 px).
    struct Case {
        const char *text;
        int fLeft, fBottom; // first ink column and last ink row of the F
    };
    const Case cases[] = {
        {"AB\nF", 10 + 17 + 1, 30 + 18},   // pen x kept: F after B
        {"AB\r\nF", 10 + 1, 30 + 18},      // back to the margin
        {"AB\n\nF", 10 + 17 + 1, 30 + 36}, // two lines down
    };
    for (const Case &c : cases) {
        Canvas canvas(60, 80);
        Rect rect;
        ASSERT_EQ(stringTTF(canvas.im, &rect, -1, path, 12, 0, 10, 30, c.text), nullptr);
        // Only the F has ink below row 30.
        int x0, y0, x1, y1;
        canvas.inkBounds(&x0, &y0, &x1, &y1);
        EXPECT_EQ(y1, c.fBottom) << c.text;
        int left = INT_MAX;
        for (int x = 0; x < 60; ++x)
            if (canvas.ink(x, c.fBottom))
                left = std::min(left, x);
        EXPECT_EQ(left, c.fLeft) << c.text;
        EXPECT_TRUE(canvas.ink(c.fLeft + 5, c.fBottom - 9)) << c.text; // F's top bar
        EXPECT_FALSE(canvas.ink(c.fLeft + 5, c.fBottom)) << c.text;
        EXPECT_EQ(rect[1], c.fBottom) << c.text;
    }
    // A carriage return alone overprints the line from its start.
    Canvas canvas(60, 80);
    Rect rect;
    ASSERT_EQ(stringTTF(canvas.im, &rect, -1, path, 12, 0, 10, 30, "AB\rF"), nullptr);
    int x0, y0, x1, y1;
    canvas.inkBounds(&x0, &y0, &x1, &y1);
    EXPECT_EQ(x0, 11);
    EXPECT_EQ(x1, 24); // B's right edge: the F went nowhere past it
    EXPECT_EQ(y1, 30);
    EXPECT_TRUE(canvas.ink(16, 21)); // F's top bar, above the A
}

TEST(TtfString, LineHeightFromPixelsPerEm) {
    // 39.75 points is 53 pixels per em: line height 3561, baselines snapped
    // to -3648 and -7296, 57 and 114 pixels down.
    Canvas canvas(60, 200);
    Rect rect;
    ASSERT_EQ(stringTTF(canvas.im, &rect, -1, font("unicode_roman.ttf"), 39.75, 0,
                        5, 40, "A\r\nA\r\nA"),
              nullptr);
    std::vector<int> bottoms;
    for (int y = 1; y < 200; ++y) {
        bool here = false, below = false;
        for (int x = 0; x < 60; ++x) {
            here |= canvas.ink(x, y - 1);
            below |= canvas.ink(x, y);
        }
        if (here && !below)
            bottoms.push_back(y - 1);
    }
    EXPECT_EQ(bottoms, (std::vector<int>{40, 97, 154}));
}

TEST(TtfString, LeadingLineFeedsStillBoxTheFirstGlyph) {
    Canvas canvas(40, 80);
    Rect rect;
    ASSERT_EQ(stringTTF(canvas.im, &rect, 1, font("unicode_roman.ttf"), 12, 0, 5,
                        10, "\n\nA"),
              nullptr);
    ASSERT_GT(canvas.changed(), 0);
    int x0, y0, x1, y1;
    canvas.inkBounds(&x0, &y0, &x1, &y1);
    EXPECT_EQ(y1, 10 + 36);
    // Box 64,-2304 .. 576,-1792.
    EXPECT_EQ(rect, (Rect{5, 46, 14, 46, 14, 37, 5, 37}));
    EXPECT_TRUE(inQuad(rect, x0, y0) && inQuad(rect, x1, y1));
}

// Measures, then draws into an image that just holds the rectangle, and
// checks that every pixel drawn lies inside the rectangle and that both
// calls report the same one.
void expectRectangleHoldsTheText(const std::string &path, const char *text,
                                 double size, double angle) {
    SCOPED_TRACE(testing::Message() << "size " << size << " angle " << angle
                                    << " text '" << text << "'");
    Rect measured;
    ASSERT_EQ(stringTTF(nullptr, &measured, 1, path, size, angle, 0, 0, text), nullptr);
    int minC = INT_MAX, maxC = INT_MIN, minR = INT_MAX, maxR = INT_MIN;
    for (int i = 0; i < 4; ++i) {
        minC = std::min(minC, measured[2 * i]);
        maxC = std::max(maxC, measured[2 * i]);
        minR = std::min(minR, measured[2 * i + 1]);
        maxR = std::max(maxR, measured[2 * i + 1]);
    }
    // A margin of a few pixels so that anything drawn outside shows.
    const int margin = 4;
    const int x = margin - minC, y = margin - minR;
    Canvas canvas(maxC - minC + 2 * margin + 1, maxR - minR + 2 * margin + 1);
    Rect drawn;
    ASSERT_EQ(stringTTF(canvas.im, &drawn, 1, path, size, angle, x, y, text), nullptr);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(drawn[2 * i], measured[2 * i] + x);
        EXPECT_EQ(drawn[2 * i + 1], measured[2 * i + 1] + y);
    }
    int inked = 0;
    for (int r = 0; r < canvas.im->height; ++r)
        for (int c = 0; c < canvas.im->width; ++c)
            if (canvas.ink(c, r)) {
                ++inked;
                ASSERT_TRUE(inQuad(drawn, c, r)) << "pixel " << c << "," << r;
            }
    EXPECT_GT(inked, 0);
}

const char *const kTexts[] = {
    "Hello. Qyjpqg,",
    "\nfj(W)\r\n\xC3\xA9\xE2\x82\xAC&#199;_g",
    "|.\r\n\n    ,y",
};
const double kAngles[] = {0.0,  0.2,       0.785398, 1.3,  kDemoAngle,
                          2.45, 3.1415926, -2.0,     4.4,  5.6};

TEST(TtfString, RectangleHoldsEveryPixelSmallSizes) {
    for (double size : {6.0, 7.3, 9.5, 11.0, 14.0, 17.5, 23.0})
        for (double angle : kAngles)
            for (const char *text : kTexts)
                expectRectangleHoldsTheText(testfonts::dejavuSans, text, size, angle);
}

TEST(TtfString, RectangleHoldsEveryPixelLargeSizes) {
    for (double size : {31.0, 40.0, 55.0, 72.0, 100.0})
        for (double angle : kAngles)
            for (const char *text : kTexts)
                expectRectangleHoldsTheText(testfonts::dejavuSans, text, size, angle);
    expectRectangleHoldsTheText(testfonts::liberationSerif, kTexts[1], 73.0, 0.6);
}

TEST(TtfString, DemoAngleRunsDownward) {
    Rect rect;
    ASSERT_EQ(stringTTF(nullptr, &rect, 1, testfonts::dejavuSans, 40, kDemoAngle, 0,
                        0, "Hello. Qyjpqg,"),
              nullptr);
    // Corner 1 (end of the baseline) lies below corner 0.
    const int along = rect[3] - rect[1];
    const int across = rect[6] - rect[0];
    EXPECT_GT(along, 250);
    EXPECT_GT(across, 40);
    EXPECT_LT(across, along / 3);
    EXPECT_NEAR(rect[0], rect[2], 1);
}

TEST(TtfString, JapaneseTextByCharacterMap) {
    // hiraA covers 12 x 12 pixels, kanjiOne 12 x 2; a wrong decoding draws
    // one-byte glyphs instead. Only one text goes through the converter: its
    // detector remembers the encoding of the first decisive text.
    struct Case {
        const char *file;
        const char *text;
        int pixels;
    };
    const Case cases[] = {
        {"sjis.ttf", "\x82\xA0", 144},                   // Shift_JIS, converted
        {"unicode_sjis.ttf", "\xE3\x81\x82", 144},       // read as UTF-8
        {"unicode_sjis.ttf", "&#12354;", 144},
        {"big5.ttf", "\xA4\x40", 24},
    };
    for (const Case &c : cases) {
        Canvas canvas(40, 40);
        Rect rect;
        ASSERT_EQ(stringTTF(canvas.im, &rect, -1, font(c.file), 12, 0, 5, 20, c.text),
                  nullptr)
            << c.file;
        EXPECT_EQ(canvas.changed(), c.pixels) << c.file << " " << c.text;
    }
}

TEST(TtfString, TextTooLongToConvertIsLaidOutAsItIs) {
    // Shift_JIS hiragana and then 1100 more bytes: too long for the
    // converter, so its two bytes are read as EUC-JP, where 0x82 and 0xA0
    // are single bytes the map lacks: two missing glyphs, not one hiragana.
    std::string text = "\x82\xA0" + std::string(1100, 'A');
    Canvas canvas(20, 20);
    Rect rect;
    ASSERT_EQ(stringTTF(canvas.im, &rect, -1, font("sjis.ttf"), 12, 0, 0, 15,
                        text.c_str()),
              nullptr);
    for (int x = 0; x < 9; ++x)
        EXPECT_EQ(canvas.ink(x, 10), x == 1 || x == 5) << x;
    EXPECT_TRUE(canvas.ink(9, 10)); // the first A
    // The box runs to the last A: pen 512 + 1099 * 640, plus its 576.
    EXPECT_EQ(rect[2], (512 + 1099 * 640 + 576 + 32) / 64);
}

TEST(TtfString, FailuresLeaveTheRectangleAlone) {
    struct Case {
        std::string path;
        double size, angle;
        const char *message;
    };
    const Case cases[] = {
        {"/nonexistent/zel.ttf", 12, 0, "Could not find/open font"},
        {font("garbage.ttf"), 12, 0, "Could not read font"},
        {font("unhandled_map.ttf"), 12, 0, "Unable to find a CharMap that I can handle"},
        {font("unicode_roman.ttf"), 3e9, 0, "Could not set character size"},
        // Not finite: said so before any font is opened.
        {font("unicode_roman.ttf"), NAN, 0, kNotFinite},
        {font("unicode_roman.ttf"), INFINITY, 0, kNotFinite},
        {font("unicode_roman.ttf"), -INFINITY, 0, kNotFinite},
        {font("unicode_roman.ttf"), 12, NAN, kNotFinite},
        {font("unicode_roman.ttf"), 12, INFINITY, kNotFinite},
        {font("unicode_roman.ttf"), 12, -INFINITY, kNotFinite},
        {"/nonexistent/zel.ttf", 12, NAN, kNotFinite},
    };
    for (const Case &c : cases) {
        Canvas canvas(20, 20);
        Rect rect;
        rect.fill(-7);
        const char *result =
            stringTTF(canvas.im, &rect, 1, c.path, c.size, c.angle, 2, 15, "AB");
        ASSERT_NE(result, nullptr) << c.path;
        EXPECT_STREQ(result, c.message);
        EXPECT_EQ(rect, (Rect{-7, -7, -7, -7, -7, -7, -7, -7}));
        EXPECT_EQ(canvas.changed(), 0);
    }
    EXPECT_STREQ(zelImageStringTTF(nullptr, nullptr, 1, nullptr, 12, 0, 0, 0, "A"),
                 "Could not find/open font");
}

TEST(TtfString, GiantSizesMeasureButDoNotDraw) {
    // 49000 points: a hiragana raster of about 49000 x 49000 pixels is more
    // than the raster record holds, so it is measured and not drawn.
    Canvas canvas(50, 50);
    Rect rect;
    ASSERT_EQ(stringTTF(canvas.im, &rect, 1, font("unicode_roman.ttf"), 49000, 0, 0,
                        40, "\xE3\x81\x82"),
              nullptr);
    EXPECT_EQ(canvas.changed(), 0);
    EXPECT_GT(rect[2] - rect[0], 40000);
    EXPECT_GT(rect[1] - rect[5], 40000);
}

// With the limit at zero every glyph is rasterised only where it lands in
// the image; the pixels and palette must be those of the cached full
// rasters, for glyphs hanging off every edge.
TEST(TtfString, WindowedRastersMatchCachedOnes) {
    struct Case {
        double size;
        double angle;
    };
    const Case cases[] = {{9.5, 0.0}, {31.0, 0.0}, {44.0, 0.45}, {27.0, -1.2}, {38.0, 2.6}};
    const int origins[][2] = {{-17, 25}, {20, 6}, {48, 30}, {8, 58}, {-30, -10}, {55, 70}};
    const char *text = "Wg@Qy&#233;j";
    for (const Case &c : cases) {
        Canvas windowed(60, 50), cached(60, 50);
        for (const auto &o : origins) {
            Rect a, b;
            const long long previous = zel::detail::ttfWindowedRasterBytes(0);
            const char *errA = stringTTF(windowed.im, &a, 1, testfonts::dejavuSans,
                                         c.size, c.angle, o[0], o[1], text);
            zel::detail::ttfWindowedRasterBytes(previous);
            const char *errB = stringTTF(cached.im, &b, 1, testfonts::dejavuSans,
                                         c.size, c.angle, o[0], o[1], text);
            ASSERT_EQ(errA, nullptr) << errA;
            ASSERT_EQ(errB, nullptr);
            EXPECT_EQ(a, b);
        }
        SCOPED_TRACE(testing::Message() << "size " << c.size << " angle " << c.angle);
        EXPECT_GT(cached.changed(), 0);
        ASSERT_EQ(windowed.im->colorCount, cached.im->colorCount);
        for (int i = 0; i < cached.im->colorCount; ++i) {
            EXPECT_EQ(windowed.im->red[i], cached.im->red[i]);
            EXPECT_EQ(windowed.im->green[i], cached.im->green[i]);
            EXPECT_EQ(windowed.im->blue[i], cached.im->blue[i]);
            EXPECT_EQ(windowed.im->slotFree[i], cached.im->slotFree[i]);
        }
        for (int y = 0; y < 50; ++y)
            for (int x = 0; x < 60; ++x)
                ASSERT_EQ(windowed.im->pixels[y][x], cached.im->pixels[y][x])
                    << "pixel " << x << "," << y;
    }
}

// A 3 KB font whose glyph boxes are enormous: only what lands in a 48x48
// image may be rasterised, so it draws with little memory.
TEST(TtfString, HugeGlyphRastersDrawInBoundedMemory) {
    std::ifstream in(std::string(ZEL_TEST_SOURCE_DIR) + "/../fuzz/crashers/font/huge-glyph-rasters",
                     std::ios::binary);
    ASSERT_TRUE(in);
    const std::string input((std::istreambuf_iterator<char>(in)),
                            std::istreambuf_iterator<char>());
    // The fuzz input's header: three sizes with their angles and a text.
    constexpr size_t kHeader = 11;
    ASSERT_GT(input.size(), kHeader);
    const std::string path = std::string(ZEL_TEST_BINARY_DIR) + "/huge-glyph-rasters.ttf";
    {
        std::ofstream out(path, std::ios::binary);
        out.write(input.data() + kHeader,
                  static_cast<std::streamsize>(input.size() - kHeader));
        ASSERT_TRUE(out);
    }
    constexpr long long kBound = 64LL << 20;
    const Trial trials[] = {{12.0, 0.0}, {50.0, 1.6}, {2.125, -1.4}};
    for (const Trial &t : trials) {
        Canvas canvas(48, 48);
        Rect rect;
        zel::detail::failAllocation(0);
        stringTTF(canvas.im, &rect, 1, path, t.size, t.angle, 4, 30, "Hello, Qyjpqg");
        const std::size_t largest = zel::detail::largestAllocation();
        const long long peak = zel::detail::peakAllocatedBytes();
        zel::detail::stopAllocationFailures();
        EXPECT_LT(largest, static_cast<std::size_t>(kBound)) << "size " << t.size;
        EXPECT_LT(peak, kBound) << "size " << t.size;
    }
    std::remove(path.c_str());
}

TEST(TtfString, FirstCallRetriesAfterAFailedStart) {
    zelFontCacheShutdown(); // the engine starts in this test's first call
    Rect rect;
    rect.fill(-7);
    zel::detail::failAllocation(1, 1 << 20);
    const char *result = stringTTF(nullptr, &rect, 1, font("unicode_roman.ttf"), 12,
                                   0, 0, 0, "A");
    zel::detail::stopAllocationFailures();
    EXPECT_STREQ(result, "Failure to initialize font engine");
    EXPECT_EQ(rect[0], -7);
    EXPECT_EQ(stringTTF(nullptr, &rect, 1, font("unicode_roman.ttf"), 12, 0, 0, 0, "A"),
              nullptr);
    EXPECT_EQ(rect[2], (576 + 32) / 64);
}

// Refuses each allocation in turn (and, in the second round, every one from
// there on) while a new font draws, and requires either a clean failure
// with the rectangle untouched, or success with the rectangle of an
// undisturbed call and no pixel outside what that call draws.
TEST(TtfString, SurvivesEveryAllocationFailure) {
    // The engine's own allocations fail through the call that made them.
    const std::set<std::string> messages = {
        "Failure to initialize font engine", "Could not read font",
        "Could not create face instance",    "Could not set device resolutions",
        "Could not set character size",      "Could not create glyph container",
        "Unable to find a CharMap that I can handle",
        "TT_Load_Glyph problem",             "Out of memory"};
    struct Run {
        const char *file;
        const char *text;
        double angle;
    };
    // The Shift_JIS font's text is converted to EUC-JP before it is laid out.
    // The A of stateful_hints.ttf would come out taller if the engine hinted
    // it a second time on the same instance, as a call that dropped it from
    // the glyph cache would make the next one do; unturned, so that it is
    // hinted.
    const Run runs[] = {{"unicode_roman.ttf", "AB\nHA&#233;", 0.3},
                        {"sjis.ttf", "\x82\xA0" "AB", 0.3},
                        {"stateful_hints.ttf", "AH", 0.0}};
    int failures = 0, successes = 0;
    for (const Run &run : runs)
        for (long burst : {1L, 1L << 20}) {
            // How many allocations an undisturbed call with a new font makes.
            Canvas probe(70, 50);
            Rect ignored;
            zel::detail::failAllocation(0);
            ASSERT_EQ(stringTTF(probe.im, &ignored, 1, font(run.file),
                                burst > 1 ? 9.0 : 9.5, run.angle, 5, 40, run.text),
                      nullptr);
            const long counted = zel::detail::allocationsCounted();
            zel::detail::stopAllocationFailures();
            ASSERT_GT(counted, 10);
            for (long n = 1; n <= counted + 2; ++n) {
                // A size of its own each time, so that every cache level fetches.
                const double size = 10.0 + 0.25 * static_cast<double>(n) +
                                    (burst > 1 ? 40.0 : 0.0);
                Canvas canvas(70, 50), reference(70, 50);
                Rect rect, want;
                rect.fill(-7);
                zel::detail::failAllocation(n, burst);
                const char *result = stringTTF(canvas.im, &rect, 1, font(run.file),
                                               size, run.angle, 5, 40, run.text);
                zel::detail::stopAllocationFailures();
                ASSERT_EQ(stringTTF(reference.im, &want, 1, font(run.file), size,
                                    run.angle, 5, 40, run.text),
                          nullptr);
                if (result) {
                    ++failures;
                    EXPECT_EQ(messages.count(result), 1u) << result;
                    EXPECT_EQ(rect, (Rect{-7, -7, -7, -7, -7, -7, -7, -7}));
                    continue;
                }
                ++successes;
                EXPECT_EQ(rect, want) << run.file << ", allocation " << n;
                for (int y = 0; y < 50; ++y)
                    for (int x = 0; x < 70; ++x)
                        if (canvas.ink(x, y)) {
                            ASSERT_TRUE(reference.ink(x, y)) << "allocation " << n;
                            ASSERT_EQ(canvas.im->red[canvas.im->pixels[y][x]],
                                      reference.im->red[reference.im->pixels[y][x]]);
                        }
            }
        }
    EXPECT_GT(failures, 0);
    EXPECT_GT(successes, 0);
}

} // namespace
