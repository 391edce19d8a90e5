// zelImageStringFT and zelImageStringFTEx: the rectangle, line feeds,
// colours, options, failures, fonts from memory, and decoding.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "test_fonts.h"
#include "text/ft.h"
#include "zel.h"

namespace {

using Rect = std::array<int, 8>;
// Minus a quarter turn to six decimals. Positive angles turn counter-clockwise, so this one is
// clockwise and a hair short of exact, which leaves the text not quite on the axis.
constexpr double kDemoAngle = -1.570796;
constexpr double kPi = 3.14159265358979;
const char *const kNotFinite = "Point size or angle is not a finite number";
// Right-to-left letters followed by left-to-right digits, so one string needs both directions. The
// space after the last escape also ends it: a digit there would be read as part of the hex number.
const char *const kArabic = "\xD9\x85\xD8\xB1\xD8\xAD\xD8\xA8\xD8\xA7 123"; // "marhaba 123"

std::string font(const char *file) { return testfonts::path(file); }

// A white image (index 0) with black at index 1.
struct Canvas {
    zelImagePtr im;
    Canvas(int w, int h) : im(zelImageCreate(w, h)) {
        // The order matters: white must come first to get index 0, which a new image's pixels
        // hold, and black then gets index 1, the foreground most tests pass.
        zelImageColorAllocate(im, 255, 255, 255);
        zelImageColorAllocate(im, 0, 0, 0);
    }
    ~Canvas() { zelImageDestroy(im); }
    // The destructor destroys im, so a copy would destroy the same image a second time.
    Canvas(const Canvas &) = delete;
    Canvas &operator=(const Canvas &) = delete;
    // Any index but 0 counts, so the faintest blend at a glyph's edge is ink too. This holds only
    // while the background is index 0.
    bool ink(int x, int y) const { return im->pixels[y][x] != 0; }
    // Copies the palette indices row by row, not the colours. Two images compare equal only if
    // their blends also landed in the same slots.
    std::vector<unsigned char> pixels() const {
        std::vector<unsigned char> out;
        for (int y = 0; y < im->height; ++y)
            out.insert(out.end(), im->pixels[y], im->pixels[y] + im->width);
        return out;
    }
    // Inclusive bounds of the changed pixels; false when none changed.
    bool inkBounds(int *x0, int *y0, int *x1, int *y1) const {
        *x0 = *y0 = INT_MAX;
        *x1 = *y1 = INT_MIN;
        // The bounds start inside out, so the first inked pixel replaces all four. Without ink
        // they keep INT_MAX and INT_MIN, and a caller must check the result before using them.
        for (int y = 0; y < im->height; ++y)
            for (int x = 0; x < im->width; ++x)
                if (ink(x, y)) {
                    *x0 = std::min(*x0, x);
                    *x1 = std::max(*x1, x);
                    *y0 = std::min(*y0, y);
                    *y1 = std::max(*y1, y);
                }
        return *x0 != INT_MAX;
    }
};

const char *stringFT(zelImagePtr im, Rect *rect, int fg, const std::string &fonts,
                     double size, double angle, int x, int y, const char *text,
                     const zelTextOptions *options = nullptr) {
    // A null image only measures, and a null rect asks for no rectangle. Tests use both forms
    // through this wrapper.
    return zelImageStringFTEx(im, rect ? rect->data() : nullptr, fg, fonts.c_str(),
                              size, angle, x, y, text, options);
}

// Whether image point (px, py) lies inside or on the quadrilateral.
bool inQuad(const Rect &q, long long px, long long py) {
    // Walks the four edges and notes on which side of each the point lies. An inside point is on
    // the same side of every edge, whichever way round the corners go. For corners (0,10),
    // (10,10), (10,0), (0,0), the point (5,5) gives -50 four times and is inside, while (15,5)
    // gives -50 on the first edge and +50 on the second and is outside.
    bool negative = false, positive = false;
    for (int i = 0; i < 4; ++i) {
        const long long ax = q[2 * i], ay = q[2 * i + 1];
        // The modulo closes the outline: for i = 3 the indices 8 and 9 become 0 and 1, the first
        // corner again.
        const long long bx = q[(2 * i + 2) % 8], by = q[(2 * i + 3) % 8];
        const long long cross = (bx - ax) * (py - ay) - (by - ay) * (px - ax);
        // A point on an edge's line gives zero and sets neither flag, which is why the border
        // counts as inside. If all four corners coincide, every product is zero and every point
        // passes.
        negative |= cross < 0;
        positive |= cross > 0;
    }
    return !(negative && positive);
}

// Measures, then draws into an image that just holds the rectangle: both
// report the same rectangle, and every pixel drawn lies inside it.
void expectRectangleHoldsTheText(const std::string &fonts, const char *text,
                                 double size, double angle,
                                 const zelTextOptions *options = nullptr) {
    // The helper runs for many combinations, and a failure inside it would otherwise not say which
    // one it came from.
    SCOPED_TRACE(testing::Message() << "size " << size << " angle " << angle
                                    << " text '" << text << "'");
    Rect measured;
    // Measuring at the origin makes the corners plain offsets from the pen, which the code below
    // can shift to wherever it wants the text.
    ASSERT_EQ(stringFT(nullptr, &measured, 1, fonts, size, angle, 0, 0, text, options),
              nullptr);
    int minC = INT_MAX, maxC = INT_MIN, minR = INT_MAX, maxR = INT_MIN;
    for (int i = 0; i < 4; ++i) {
        minC = std::min(minC, measured[2 * i]);
        maxC = std::max(maxC, measured[2 * i]);
        minR = std::min(minR, measured[2 * i + 1]);
        maxR = std::max(maxR, measured[2 * i + 1]);
    }
    const int margin = 4;
    // Moves the smallest corner to column and row 4. With minC = -2 and maxC = 30, x is 6 and the
    // width 41: the corners lie in columns 4 to 36 with four free columns on either side. Ink that
    // strays slightly outside the rectangle therefore lands on the canvas and is caught instead of
    // being clipped.
    const int x = margin - minC, y = margin - minR;
    Canvas canvas(maxC - minC + 2 * margin + 1, maxR - minR + 2 * margin + 1);
    Rect drawn;
    ASSERT_EQ(stringFT(canvas.im, &drawn, 1, fonts, size, angle, x, y, text, options),
              nullptr);
    // Moving the pen by whole pixels must move every corner by exactly that much, with no change
    // from rounding.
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
    // A blank canvas would pass the loop above without testing anything.
    EXPECT_GT(inked, 0);
}

// Covers all four quadrants, the upright case, and values close to a quarter and a half turn,
// where rounding could push a pixel over the edge.
const double kAngles[] = {0.0,  0.2,       0.785398, 1.3,  kDemoAngle,
                          2.45, 3.1415926, -2.0,     4.4,  5.6};

TEST(FtString, RectangleHoldsEveryPixelAtEverySizeAndAngle) {
    const std::string fonts = std::string(testfonts::dejavuSans);
    // The second text packs in what widens a rectangle or moves the pen: brackets, a CR LF, a
    // right-to-left run, a bare line feed and an underscore below the baseline.
    const std::string texts[] = {"Hello. Qyjpqg,", std::string("fj(W)\r\n") + kArabic + "\n_g"};
    // Seven sizes, ten angles and two texts make 140 combinations, each measured and then drawn.
    for (double size : {6.0, 9.5, 14.0, 23.0, 40.0, 72.0, 100.0})
        for (double angle : kAngles)
            for (const std::string &text : texts)
                expectRectangleHoldsTheText(fonts, text.c_str(), size, angle);
    // Without blending a different set of pixels can be drawn, so the rectangle is checked again
    // for this mode, turned and upright.
    zelTextOptions mono{zelTextMonochrome, 0, 0, 0, nullptr, 0};
    expectRectangleHoldsTheText(fonts, texts[1].c_str(), 17.0, 0.6, &mono);
    expectRectangleHoldsTheText(fonts, texts[1].c_str(), 17.0, 0.0, &mono);
}

TEST(FtString, UprightRectangleIsTheInkItself) {
    // Upright text stays on the pixel grid, so the corners are the outermost
    // pixels drawn: lower left, lower right, upper right, upper left.
    for (const char *text : {"Hello. Qyjpqg,", "A\nBg", "\xC3\xA9t\xC3\xA9"}) {
        SCOPED_TRACE(text);
        // Must be roomy enough for every text at this size: clipped ink would shrink the bounds
        // found below but not the reported rectangle.
        Canvas canvas(300, 120);
        Rect rect;
        ASSERT_EQ(stringFT(canvas.im, &rect, 1, testfonts::dejavuSans, 20, 0, 10, 40, text),
                  nullptr);
        int x0, y0, x1, y1;
        ASSERT_TRUE(canvas.inkBounds(&x0, &y0, &x1, &y1));
        // Rows grow downwards, so the lower corners take y1, the larger row. The bounds are
        // inclusive, and so are the corners.
        EXPECT_EQ(rect, (Rect{x0, y1, x1, y1, x1, y0, x0, y0}));
    }
}

TEST(FtString, EmptyTextsPutEveryCornerAtTheOrigin) {
    // None of these leaves ink. The spaces do move the pen, which shows that the rectangle follows
    // the ink and not the advance.
    for (const char *text : {"", "\n", "\r\n\r", "   "}) {
        Rect rect;
        // A value no corner should end up with, so a call that left the rectangle alone could not
        // pass.
        rect.fill(-7);
        EXPECT_EQ(stringFT(nullptr, &rect, 1, testfonts::dejavuSans, 12, 0.3, 13, -4, text),
                  nullptr);
        EXPECT_EQ(rect, (Rect{13, -4, 13, -4, 13, -4, 13, -4})) << "text '" << text << "'";
    }
}

TEST(FtString, FailuresGiveTheTrueTypeMessagesAndLeaveTheRectangle) {
    const std::string good = testfonts::dejavuSans;
    const std::string garbage = font("garbage.ttf");
    const std::string missing = font("no-such-font.ttf");
    struct Case {
        std::string fonts;
        double size;
        double angle;
        const char *message;
    };
    // When no entry of a list can be used, the first entry's failure is the one reported: missing
    // then garbage says it could not find the font, the reverse that it could not read it. An
    // unknown family is an error too, not a reason to substitute another font. Sizes fail at both
    // ends, at zero or below and when too large.
    const Case cases[] = {
        {missing, 12, 0, "Could not find/open font"},
        {"No Such Family Zq", 12, 0, "Could not find/open font"},
        {"", 12, 0, "Could not find/open font"},
        {" ; ", 12, 0, "Could not find/open font"},
        {garbage, 12, 0, "Could not read font"},
        {font("empty.ttf"), 12, 0, "Could not read font"},
        {missing + ";" + garbage, 12, 0, "Could not find/open font"},
        {garbage + ";" + missing, 12, 0, "Could not read font"},
        {good, 0, 0, "Could not set character size"},
        {good, -3, 0, "Could not set character size"},
        {good, 1e12, 0, "Could not set character size"},
        {good, 50000, 0, "Could not set character size"},
        // Not finite: said so before any font is opened.
        {good, NAN, 0, kNotFinite},
        {good, INFINITY, 0, kNotFinite},
        {good, -INFINITY, 0, kNotFinite},
        {good, 12, NAN, kNotFinite},
        {good, 12, INFINITY, kNotFinite},
        {good, 12, -INFINITY, kNotFinite},
        {missing, NAN, 0, kNotFinite},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.fonts + " size " + std::to_string(c.size) + " angle " +
                     std::to_string(c.angle));
        // Measuring and drawing must fail alike. The canvas is checked in both passes, though only
        // the drawing pass hands it over.
        for (bool draw : {false, true}) {
            Canvas canvas(40, 30);
            Rect rect;
            rect.fill(-7);
            const char *message = stringFT(draw ? canvas.im : nullptr, &rect, 1, c.fonts,
                                           c.size, c.angle, 5, 20, "Ab");
            ASSERT_NE(message, nullptr);
            EXPECT_STREQ(message, c.message);
            EXPECT_EQ(rect, (Rect{-7, -7, -7, -7, -7, -7, -7, -7}));
            EXPECT_EQ(canvas.pixels(), std::vector<unsigned char>(40 * 30, 0));
        }
    }
    // Called directly because stringFT takes a std::string, which cannot be built from a null font
    // list.
    EXPECT_STREQ(zelImageStringFT(nullptr, nullptr, 1, nullptr, 12, 0, 0, 0, "A"),
                 "Could not find/open font");
    // A list that holds a usable font sets the text in it.
    Rect rect;
    EXPECT_EQ(stringFT(nullptr, &rect, 1, missing + ";" + good, 12, 0, 0, 0, "Ab"), nullptr);
}

TEST(FtString, FamilyNamesGoThroughFontconfig) {
    Canvas byPath(200, 60), byName(200, 60), bold(200, 60);
    Rect r1, r2, r3;
    ASSERT_EQ(stringFT(byPath.im, &r1, 1, testfonts::dejavuSans, 16, 0, 5, 40, "Family"), nullptr);
    // Neither this name nor the next is a path, so fontconfig has to know the family. Equal pixels
    // then show that the name led to the same face as the file, and the bold pattern must lead to
    // a different one.
    ASSERT_EQ(stringFT(byName.im, &r2, 1, "DejaVu Sans", 16, 0, 5, 40, "Family"), nullptr);
    ASSERT_EQ(stringFT(bold.im, &r3, 1, "dejavu sans:bold", 16, 0, 5, 40, "Family"), nullptr);
    EXPECT_EQ(byName.pixels(), byPath.pixels());
    EXPECT_NE(bold.pixels(), byPath.pixels());
}

TEST(FtString, LineFeedStartsTheNextLineAtTheLineStart) {
    // The box font: A is pixels 1..8 across and 0..7 up from its pen; the
    // line height is ascender - descender, 18 pixels at 16 ppem.
    const std::string box = font("unicode_roman.ttf");
    // Draws with the pen at (50, 50) and returns the ink as left, top, right, bottom. At the
    // default 96 dpi, 12 points are 12 * 96 / 72 = 16 pixels per em. The checks inside are EXPECT
    // because ASSERT returns without a value, which a lambda that returns one cannot do.
    auto inkOf = [&](const char *text, double angle, const zelTextOptions *options) {
        Canvas canvas(120, 120);
        Rect rect;
        EXPECT_EQ(stringFT(canvas.im, &rect, 1, box, 12, angle, 50, 50, text, options), nullptr);
        std::array<int, 4> b{};
        EXPECT_TRUE(canvas.inkBounds(&b[0], &b[1], &b[2], &b[3]));
        return b;
    };
    // "AB" then a line feed: the second line's A lies under the first A.
    EXPECT_EQ(inkOf("AB\nA", 0, nullptr), (std::array<int, 4>{51, 38, 64, 67}));
    // CR LF is one break, not two. A lone A at this pen fills rows 42 to 49, so one break puts the
    // second A's bottom at 49 + 18 = 67; two breaks would put it at 85.
    EXPECT_EQ(inkOf("AB\r\nA", 0, nullptr), inkOf("AB\nA", 0, nullptr));
    // Twice the spacing moves the second line down by 36: the top stays at 42, from the first A,
    // and the bottom becomes 49 + 36 = 85.
    zelTextOptions doubled{zelTextLineSpacing, 2.0, 0, 0, nullptr, 0};
    EXPECT_EQ(inkOf("A\nA", 0, &doubled), (std::array<int, 4>{51, 42, 58, 85}));
    // Bad spacings are the default.
    for (double bad : {0.0, -1.0, double(NAN), double(INFINITY)}) {
        zelTextOptions o{zelTextLineSpacing, bad, 0, 0, nullptr, 0};
        EXPECT_EQ(inkOf("A\nA", 0, &o), inkOf("A\nA", 0, nullptr)) << bad;
    }
    // Turned a quarter counter-clockwise, the next line lies to the right.
    const auto turned = inkOf("A\nA", kPi / 2, nullptr);
    const auto single = inkOf("A", kPi / 2, nullptr);
    // The left edge belongs to the first line and stays. The right edge belongs to the second, 18
    // columns further on, and the top row does not move because the line step is purely sideways.
    EXPECT_EQ(turned[0], single[0]);
    EXPECT_EQ(turned[2], single[2] + 18);
    EXPECT_EQ(turned[1], single[1]);
}

TEST(FtString, ColoursFollowTheTrueTypeRules) {
    // Blended: the greys of 256 coverage levels, far more than five.
    {
        Canvas canvas(400, 100);
        ASSERT_EQ(stringFT(canvas.im, nullptr, 1, testfonts::dejavuSans, 40, 0.3, 10, 80,
                           "Shades"),
                  nullptr);
        // Each new shade takes a palette slot, so the count tells how many were made. The canvas
        // itself accounts for two.
        EXPECT_GT(canvas.im->colorCount, 20);
    }
    // Monochrome: every pixel drawn is the text colour itself.
    {
        Canvas canvas(400, 100);
        zelTextOptions mono{zelTextMonochrome, 0, 0, 0, nullptr, 0};
        ASSERT_EQ(stringFT(canvas.im, nullptr, 1, testfonts::dejavuSans, 40, 0.3, 10, 80,
                           "Shades", &mono),
                  nullptr);
        EXPECT_EQ(canvas.im->colorCount, 2);
        int x0, y0, x1, y1;
        // An unchanged colour count would also hold if nothing had been drawn, so the ink is
        // checked as well.
        EXPECT_TRUE(canvas.inkBounds(&x0, &y0, &x1, &y1));
    }
    // A negative colour paints its index unblended; one out of range draws
    // nothing and is no error.
    {
        Canvas canvas(400, 100);
        // Takes index 2, after the canvas's white and black; the call below passes it negated.
        zelImageColorAllocate(canvas.im, 200, 0, 0);
        ASSERT_EQ(stringFT(canvas.im, nullptr, -2, testfonts::dejavuSans, 40, 0, 10, 80, "Red"),
                  nullptr);
        EXPECT_EQ(canvas.im->colorCount, 3);
        std::set<int> seen;
        for (unsigned char p : canvas.pixels())
            seen.insert(p);
        // Only the background and the text colour may appear. A single blended edge pixel would
        // add a third index.
        EXPECT_EQ(seen, (std::set<int>{0, 2}));
        Canvas untouched(400, 100);
        Rect rect;
        // Pixels are bytes, so 300 cannot be a palette index. The call still succeeds and only the
        // drawing is left out.
        ASSERT_EQ(stringFT(untouched.im, &rect, 300, testfonts::dejavuSans, 40, 0, 10, 80, "Red"),
                  nullptr);
        int x0, y0, x1, y1;
        EXPECT_FALSE(untouched.inkBounds(&x0, &y0, &x1, &y1));
    }
}

TEST(FtString, OptionsAreReadOnlyWithTheirFlags) {
    // Pairs such as AV are drawn closer together by kerning, which the width comparison below
    // depends on.
    const char *text = "AVAWAY ffi";
    Canvas plain(400, 100);
    ASSERT_EQ(stringFT(plain.im, nullptr, 1, testfonts::dejavuSans, 20, 0, 10, 60, text), nullptr);
    // Fields without their flags, and flags nobody knows, change nothing.
    zelTextOptions ignored{0xFFFF0000u, 7.0, 300, 300, "ar", zelTextRightToLeft};
    // If the fields were read without their flags, 300 dpi alone would make the text about three
    // times as large as the default 96 does.
    Canvas same(400, 100);
    ASSERT_EQ(stringFT(same.im, nullptr, 1, testfonts::dejavuSans, 20, 0, 10, 60, text, &ignored),
              nullptr);
    EXPECT_EQ(same.pixels(), plain.pixels());
    // Without kerning the text comes out wider.
    zelTextOptions noKerning{zelTextNoKerning, 0, 0, 0, nullptr, 0};
    Rect kerned, unkerned;
    ASSERT_EQ(stringFT(nullptr, &kerned, 1, testfonts::dejavuSans, 20, 0, 0, 0, text), nullptr);
    ASSERT_EQ(stringFT(nullptr, &unkerned, 1, testfonts::dejavuSans, 20, 0, 0, 0, text, &noKerning),
              nullptr);
    // Entry 2 is the lower right corner's column and entry 0 the lower left's, so the difference
    // is the width. The kerned rectangle also serves as the default result in the checks below.
    EXPECT_GT(unkerned[2] - unkerned[0], kerned[2] - kerned[0]);
    // Twice the resolution, twice the size.
    zelTextOptions fine{zelTextResolution, 0, 192, 192, nullptr, 0};
    Rect big;
    ASSERT_EQ(stringFT(nullptr, &big, 1, testfonts::dejavuSans, 20, 0, 0, 0, text, &fine), nullptr);
    // Each rectangle is rounded to whole pixels, and hinting fits the outlines separately at each
    // size, so the double is only approximate.
    EXPECT_NEAR(big[2] - big[0], 2 * (kerned[2] - kerned[0]), 4);
    // Hinting moves upright outlines onto the pixel grid; turned text is
    // never hinted, so the flag changes nothing there.
    zelTextOptions noHinting{zelTextNoHinting, 0, 0, 0, nullptr, 0};
    for (double angle : {0.0, 0.4}) {
        Canvas hinted(400, 100), unhinted(400, 100);
        ASSERT_EQ(stringFT(hinted.im, nullptr, 1, testfonts::dejavuSans, 11, angle, 10, 60, text),
                  nullptr);
        ASSERT_EQ(stringFT(unhinted.im, nullptr, 1, testfonts::dejavuSans, 11, angle, 10, 60,
                           text, &noHinting),
                  nullptr);
        // One check for both cases: at angle 0 the two images must differ, at 0.4 they must be
        // identical.
        EXPECT_EQ(hinted.pixels() == unhinted.pixels(), angle != 0.0) << angle;
    }
    // A resolution out of range is the default.
    zelTextOptions bad{zelTextResolution, 0, 0, -5, nullptr, 0};
    Rect dflt;
    ASSERT_EQ(stringFT(nullptr, &dflt, 1, testfonts::dejavuSans, 20, 0, 0, 0, text, &bad), nullptr);
    EXPECT_EQ(dflt, kerned);
}

TEST(FtString, BlendsKeptBetweenCallsMatchFreshOnes) {
    // A thread keeps its blends for the next call when the palette is as it
    // left it. The same sequence of calls, each on a thread of its own (and
    // so with nothing kept), must give the same images.
    struct Step {
        int image; // 0 or 1
        int fg;
        double angle;
        const char *text;
        // Null where a step changes nothing. The lambdas below capture nothing, which is what lets
        // them convert to this plain function pointer.
        void (*change)(zelImagePtr); // applied to the image after the call
    };
    // The order is the test. Each change runs after a call and alters something the kept blends
    // were computed from, so the next call must notice it. The later steps switch image and colour
    // and come back, and the last change leaves the palette without room.
    const Step steps[] = {
        {0, 1, 0.0, "Same image", [](zelImagePtr im) {
             // Covers the rows around the baseline at 50 with index 250, far past the few slots in
             // use. The length 300 is the width given in makeImages; the two must change together.
             for (int y = 30; y < 60; ++y)
                 std::memset(im->pixels[y], 250, 300);
         }},
        // Pixels may hold slots past the palette's end: the blends over them
        // follow what those slots show.
        {0, 1, 0.0, "over pixels past the palette's end", [](zelImagePtr im) {
             // Writes the palette arrays directly, with no library call that could tell the text
             // code about it.
             im->red[250] = 250;
             im->green[250] = 30;
         }},
        {0, 1, 0.0, "after a slot past the end changed", nullptr},
        {0, 1, 0.3, "again, turned", [](zelImagePtr im) { zelImageColorDeallocate(im, 5); }},
        {0, 1, 0.0, "after a slot was freed", [](zelImagePtr im) { im->red[3] = 7; }},
        {0, 1, 0.0, "after a colour changed", nullptr},
        {1, 2, 0.1, "other image, other colour", nullptr},
        {0, 2, 0.0, "back, in the other colour", nullptr},
        {0, 1, 0.0, "and the first", [](zelImagePtr im) {
             // Asks for 256 colours, one for each value a pixel byte can hold, so no slot stays
             // free however many the blends have used. The mask keeps blue in range: 40 * 7 = 280
             // becomes 24.
             for (int i = 0; i < 256; ++i)
                 zelImageColorAllocate(im, i, 255 - i, (i * 7) & 255);
         }},
        {0, 1, 0.5, "with the palette full", nullptr},
    };
    // Both runs start from identical images, which leaves the choice of threads as the only
    // difference between them.
    auto makeImages = [] {
        std::array<zelImagePtr, 2> ims{zelImageCreate(300, 80), zelImageCreate(300, 80)};
        for (zelImagePtr im : ims) {
            zelImageColorAllocate(im, 255, 255, 255);
            zelImageColorAllocate(im, 0, 0, 0);
            zelImageColorAllocate(im, 200, 20, 20);
        }
        return ims;
    };
    // Plays all the steps and returns everything the calls could have changed, as bytes. With
    // freshThreads false, each call runs on the test's own thread and finds what the one before it
    // kept.
    auto run = [&](bool freshThreads) {
        std::array<zelImagePtr, 2> ims = makeImages();
        for (const Step &step : steps) {
            auto call = [&] {
                EXPECT_EQ(stringFT(ims[step.image], nullptr, step.fg, testfonts::dejavuSans, 18,
                                   step.angle, 10, 50, step.text),
                          nullptr);
            };
            // Joining at once keeps the calls in order and keeps the locals that the lambda holds
            // by reference alive while the thread uses them.
            if (freshThreads)
                std::thread(call).join();
            else
                call();
            if (step.change)
                step.change(ims[step.image]);
        }
        std::vector<unsigned char> out;
        for (zelImagePtr im : ims) {
            for (int y = 0; y < im->height; ++y)
                out.insert(out.end(), im->pixels[y], im->pixels[y] + im->width);
            // Takes every slot, also those past colorCount, because pixels may point there and a
            // step writes there. The free marks show whether both runs took the same slots.
            for (int i = 0; i < zelPaletteSize; ++i)
                out.insert(out.end(), {static_cast<unsigned char>(im->red[i]),
                                       static_cast<unsigned char>(im->green[i]),
                                       static_cast<unsigned char>(im->blue[i]),
                                       static_cast<unsigned char>(im->slotFree[i])});
            out.push_back(static_cast<unsigned char>(im->colorCount));
            zelImageDestroy(im);
        }
        return out;
    };
    EXPECT_EQ(run(false), run(true));
}

TEST(FtString, KeptBlendsFollowSlotsTheBlendsTakeOver) {
    // Pixels holding a slot given back, or one past the palette's end, while
    // a blend takes that slot for itself: from then on those pixels show the
    // blend's colour, and what was found over them before no longer holds.
    // Two calls on one thread must give what they give each on a thread of
    // its own.
    for (const bool freed : {true, false}) {
        SCOPED_TRACE(freed ? "freed" : "past the end");
        auto draw = [freed](bool freshThreads) {
            Canvas canvas(120, 40);
            zelImagePtr im = canvas.im;
            // In both variants the background ends up as index 2, the first after white and black.
            // Here the slot has never been used; in the freed variant it was allocated and given
            // back.
            int background = im->colorCount;
            if (freed) {
                background = zelImageColorAllocate(im, 200, 40, 40);
                zelImageColorDeallocate(im, background);
            }
            for (int y = 0; y < im->height; ++y)
                std::memset(im->pixels[y], background, static_cast<size_t>(im->width));
            // The arguments are parameters rather than captures because C++17 does not let a
            // lambda capture the structured bindings of the loop below.
            auto call = [im](int x, int y, const char *text) {
                EXPECT_EQ(stringFT(im, nullptr, 1, testfonts::dejavuSans, 14, 0, x, y, text),
                          nullptr);
            };
            // The second text starts only three columns and five rows from the first. It is
            // therefore drawn over glyphs and background whose slot the first call may have taken
            // for a blend, which is just when a kept result would be out of date.
            for (const auto &[x, y, text] : {std::tuple{5, 25, "Hello gyp"},
                                             std::tuple{8, 30, "World &#"}}) {
                if (freshThreads)
                    std::thread(call, x, y, text).join();
                else
                    call(x, y, text);
            }
            std::vector<int> out;
            for (int y = 0; y < im->height; ++y)
                out.insert(out.end(), im->pixels[y], im->pixels[y] + im->width);
            // The colours are needed besides the pixels: two runs could write the same indices and
            // still show different shades.
            for (int i = 0; i < im->colorCount; ++i)
                out.insert(out.end(), {im->red[i], im->green[i], im->blue[i], im->slotFree[i]});
            return out;
        };
        EXPECT_EQ(draw(false), draw(true));
    }
}

// Outside the test because the handler is a plain function that captures nothing. Each case clears
// it before drawing.
std::vector<std::string> warnings;
void keepWarning(int kind, const char *text, void *) {
    if (kind == zelMessageWarning)
        warnings.emplace_back(text);
}

TEST(FtString, AFullPaletteWarnsOncePerImageForTextAndShapes) {
    // Text blends share the image's warning with its anti-aliased shapes:
    // the first blend that takes the closest colour warns, once per image.
    zelSetMessageHandler(keepWarning, nullptr);
    // Both text functions go through the same checks, so draw hides which of them is called.
    struct Case {
        const char *name;
        const char *(*draw)(zelImagePtr im);
    };
    const Case cases[] = {
        {"shaped", [](zelImagePtr im) {
             return stringFT(im, nullptr, 255, testfonts::dejavuSans, 16, 0.2, 5, 30, "Full gyp");
         }},
        {"TrueType", [](zelImagePtr im) {
             return zelImageStringTTF(im, nullptr, 255, testfonts::dejavuSans, 16, 0.2, 5, 30,
                                      "Full gyp");
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        warnings.clear();
        // The warning is given once per image, so each case needs a new one to see it at all.
        zelImagePtr im = zelImageCreate(120, 40);
        // Room left: no warning.
        zelImageColorAllocate(im, 255, 255, 255);
        ASSERT_EQ(c.draw(im), nullptr);
        EXPECT_TRUE(warnings.empty());
        // Fills whatever the first draw left free. Red rises with the count, so the requested
        // colours all differ: at 10 it asks for (10, 0, 245).
        while (im->colorCount < zelPaletteSize)
            zelImageColorAllocate(im, im->colorCount, 0, 255 - im->colorCount);
        ASSERT_EQ(c.draw(im), nullptr);
        ASSERT_EQ(warnings.size(), 1u);
        // With a start position of 0, rfind can match only at the beginning, so this tests the
        // prefix and leaves the rest of the message open.
        EXPECT_EQ(warnings[0].rfind("palette full: ", 0), 0u) << warnings[0];
        // An anti-aliased shape and then more text on the same full palette: neither may add a
        // second warning, as they share the one the image has already given.
        zelImageSetAntiAliased(im, 7);
        zelImageFilledEllipse(im, 60, 20, 41, 23, zelColorAntiAliased);
        ASSERT_EQ(c.draw(im), nullptr);
        EXPECT_EQ(warnings.size(), 1u);
        zelImageDestroy(im);
    }
    // Takes the handler off again, or keepWarning would go on collecting during tests that run
    // later in the same process.
    zelSetMessageHandler(nullptr, nullptr);
}

std::vector<char> readFile(const char *path) {
    // Binary mode keeps the font bytes exactly as stored. A file that cannot be opened gives an
    // empty vector, not an error, which is why the caller checks for that first.
    std::ifstream in(path, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(in), {});
}

TEST(FtString, RegisteredFontsDrawAsTheirFiles) {
    const std::vector<char> bytes = readFile(testfonts::dejavuSans);
    ASSERT_FALSE(bytes.empty());
    // The same bytes under a name of their own: drawing by that name and by path must then give
    // equal rectangles and equal pixels, upright and turned.
    ASSERT_EQ(zelFontRegister("memory sans", bytes.data(), bytes.size()), 0);
    const std::string text = std::string("Memory ") + kArabic;
    for (double angle : {0.0, 0.7}) {
        Canvas fromFile(400, 200), fromMemory(400, 200);
        Rect r1, r2;
        ASSERT_EQ(stringFT(fromFile.im, &r1, 1, testfonts::dejavuSans, 24, angle, 20, 150,
                           text.c_str()),
                  nullptr);
        ASSERT_EQ(stringFT(fromMemory.im, &r2, 1, "memory sans", 24, angle, 20, 150,
                           text.c_str()),
                  nullptr);
        EXPECT_EQ(r1, r2);
        EXPECT_EQ(fromFile.pixels(), fromMemory.pixels());
    }
    // The copy is the library's own: the caller's bytes may go.
    std::vector<char> scratch = bytes;
    ASSERT_EQ(zelFontRegister("scratch", scratch.data(), scratch.size()), 0);
    // Overwrites the registered bytes before the font is first drawn, so a library still reading
    // the caller's buffer would fail in the next call.
    std::fill(scratch.begin(), scratch.end(), 0);
    EXPECT_EQ(stringFT(nullptr, nullptr, 1, "scratch", 12, 0, 0, 0, "ok"), nullptr);

    // Removing succeeds once. The second attempt finds no such name and returns -1, and text can
    // no longer be set in it.
    EXPECT_EQ(zelFontUnregister("memory sans"), 0);
    EXPECT_EQ(zelFontUnregister("memory sans"), -1);
    EXPECT_STREQ(stringFT(nullptr, nullptr, 1, "memory sans", 12, 0, 0, 0, "A"),
                 "Could not find/open font");
    // What is not a font is refused.
    const std::vector<char> garbage = readFile(font("garbage.ttf").c_str());
    EXPECT_EQ(zelFontRegister("garbage", garbage.data(), garbage.size()), -1);
    // The start of a real font, cut after 100 bytes, must be refused just like data that was never
    // one. The next lines do the same for null bytes, a null name and an empty name.
    EXPECT_EQ(zelFontRegister("half", bytes.data(), 100), -1);
    EXPECT_EQ(zelFontRegister("none", nullptr, 10), -1);
    EXPECT_EQ(zelFontRegister(nullptr, bytes.data(), bytes.size()), -1);
    EXPECT_EQ(zelFontRegister("", bytes.data(), bytes.size()), -1);
    // A refused registration must not leave its name behind.
    EXPECT_STREQ(stringFT(nullptr, nullptr, 1, "garbage", 12, 0, 0, 0, "A"),
                 "Could not find/open font");
    EXPECT_EQ(zelFontUnregister("scratch"), 0);
    EXPECT_EQ(zelFontUnregister(nullptr), -1);
}

TEST(FtDecode, CharactersAndReferences) {
    using V = std::vector<std::uint32_t>;
    // UTF-8 and character references both become code points: E2 82 AC gives 0x20AC, as does
    // &euro;. References that are unknown, lack the semicolon, are zero or exceed 0x10FFFF stay as
    // typed, while a surrogate becomes 0xFFFD. A valid sequence cut short gives one 0xFFFD, but
    // bytes that cannot form one give one each, so ED A0 80 gives three. CR LF and a lone CR
    // become one line feed. The literal with FF is split because the hex escape would otherwise
    // swallow the a.
    const struct {
        const char *text;
        V codes;
    } cases[] = {
        {"A\xC3\xA9\xE2\x82\xAC", {0x41, 0xE9, 0x20AC}},
        {"\xF0\x9D\x84\x9E", {0x1D11E}},
        {"&#119070;&#x1D11E;&#X1d11e;", {0x1D11E, 0x1D11E, 0x1D11E}},
        {"&#x20AC;&amp;&eacute;&euro;&thetasym;&Omega;&sigmaf;&yuml;&diams;",
         {0x20AC, 0x26, 0xE9, 0x20AC, 0x3D1, 0x3A9, 0x3C2, 0xFF, 0x2666}},
        {"&nbsp;&quot;&lt;&gt;&rlm;", {0xA0, 0x22, 0x3C, 0x3E, 0x200F}},
        {"&nosuch;&#;&#x;&#0;", {'&', 'n', 'o', 's', 'u', 'c', 'h', ';', '&', '#', ';', '&',
                                 '#', 'x', ';', '&', '#', '0', ';'}},
        {"&#x110000;", {'&', '#', 'x', '1', '1', '0', '0', '0', '0', ';'}},
        {"&#xD800;&amp", {0xFFFD, '&', 'a', 'm', 'p'}},
        {"\xE9x", {0xFFFD, 'x'}},
        {"\xF0\x9F\x98", {0xFFFD}},
        {"\xC0\xAF\x80", {0xFFFD, 0xFFFD, 0xFFFD}},
        {"\xED\xA0\x80", {0xFFFD, 0xFFFD, 0xFFFD}},
        {"\xF4\x90\x80\x80", {0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD}},
        {"\xFF" "a", {0xFFFD, 'a'}},
        {"a\r\nb\rc\n", {'a', '\n', 'b', '\n', 'c', '\n'}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(zel::detail::ftDecode(c.text), c.codes) << c.text;
}

TEST(FtDecode, MalformedTextCutAtEveryByteIsSafe) {
    // Every prefix, in a buffer of exactly its size, decodes without reading
    // past its end and draws without failing.
    const std::string text = std::string("a\xC3\xA9\xE2\x82\xAC\xF0\x9D\x84\x9E&#x41;&eacute;") +
                             kArabic + "\xE3\x81\x93";
    Canvas canvas(300, 60);
    for (size_t n = 0; n <= text.size(); ++n) {
        // Allocated anew for each prefix with room for just n bytes and the terminator, so a
        // memory checker can see any read beyond them. For n = 0 it holds only the terminator.
        auto cut = std::make_unique<char[]>(n + 1);
        std::memcpy(cut.get(), text.data(), n);
        cut[n] = 0;
        const auto codes = zel::detail::ftDecode(cut.get());
        // Every code uses up at least one byte. A complete &#x41; turns six bytes into one code,
        // while its cut form &#x4 stays four characters, which is the upper limit.
        EXPECT_LE(codes.size(), n);
        Rect rect;
        EXPECT_EQ(stringFT(canvas.im, &rect, 1, testfonts::dejavuSans, 10, 0.2, 5, 40, cut.get()),
                  nullptr)
            << n;
    }
}

} // namespace
