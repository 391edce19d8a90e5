// Every public call that takes an image, run on small RGBA images as a user
// would: ordinary arguments draw what they say, hostile ones (coordinates at
// the ends of the int range, sizes of 0 and below, colours of any alpha, the
// special colours with and without a style, brush, tile or anti-aliasing
// colour, brushes and tiles of either kind) draw nothing or stay clipped, and
// no call ever gives an RGBA image a palette or palette rows.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "zel.h"

namespace {

// The default size of whiteImage, 48 pixels in all. The fixed arguments below are chosen for it:
// corners (1, 1) to (6, 4) leave a margin of one pixel on each side.
constexpr int kW = 8;
constexpr int kH = 6;
const int kWhite = zelRGB(255, 255, 255);
// Serves as the border colour of FillToBorder, in the table of calls and in the test that draws
// the frame for it.
const int kRed = zelRGB(255, 0, 0);

// An opaque white RGBA image.
zelImagePtr whiteImage(int w = kW, int h = kH) {
    zelImagePtr im = zelImageCreateRGBA(w, h);
    // Replace mode stores white as given, whatever the new image holds. The mode is then set to
    // zelBlendOver, which the tests take as their starting point. The caller destroys the image.
    zelImageSetBlending(im, zelBlendReplace);
    zelImageFilledRectangle(im, 0, 0, w - 1, h - 1, kWhite);
    zelImageSetBlending(im, zelBlendOver);
    return im;
}

// Goes row by row, so pixel (x, y) is at index y * width + x; in an image 8 wide, (1, 1) is at 9.
// The index in a failure message can be turned back the same way. Reading through zelImageGetPixel
// gives a snapshot that later drawing does not change.
std::vector<int> pixelsOf(zelImagePtr im) {
    std::vector<int> out;
    for (int y = 0; y < im->height; ++y)
        for (int x = 0; x < im->width; ++x)
            out.push_back(zelImageGetPixel(im, x, y));
    return out;
}

// The length of a sets the range, so b must be at least as long. The callers compare snapshots of
// images of one size.
int changedCount(const std::vector<int> &a, const std::vector<int> &b) {
    int n = 0;
    for (size_t i = 0; i < a.size(); ++i)
        n += a[i] != b[i];
    return n;
}

// Looks for an exact match, alpha included, so a blended shade of the colour does not count.
bool holds(const std::vector<int> &pixels, int color) {
    for (int p : pixels)
        if (p == color)
            return true;
    return false;
}

// The rule that the whole file checks: an RGBA image has rgbaPixels, no pixels rows and no palette
// entries. It uses EXPECT, so the fields are all reported even if the first one is wrong, and what
// names the call that was running.
void expectNoPalette(zelImagePtr im, const std::string &what) {
    EXPECT_EQ(im->colorCount, 0) << what;
    EXPECT_EQ(im->pixels, nullptr) << what;
    EXPECT_NE(im->rgbaPixels, nullptr) << what;
    EXPECT_EQ(zelImageIsRGBA(im), 1) << what;
}

// One glyph of 3 by 3 takes 9 bytes. With all of them set it is a solid block, so a text call
// draws wherever the glyph meets the image.
const char kGlyphs[] = {1, 1, 1, 1, 1, 1, 1, 1, 1};
// Not const, because the text calls take a plain zelBitmapFont pointer.
zelBitmapFont kFont = {1, 'a', 3, 3, kGlyphs};
const unsigned short kText16[] = {'a', 'a', 0};

// A drawing call with four integer arguments (corners, or centre and size)
// and a colour.
using Draw = std::function<void(zelImagePtr, int, int, int, int, int)>;
// One row of the table. The name is more than a label: the tests compare it with "FillToBorder"
// and look it up in a list of outline calls, so renaming a row means changing those places too.
struct DrawCall {
    const char *name;
    Draw draw;
    bool fill; // a flood fill: only (a, b) is used, special colours draw nothing
};

// Wraps calls of different shapes into one signature, so that a test can loop over them with the
// same arguments. Calls that need only a position use a and b and ignore c and d. Whatever else a
// call needs, such as angles, a radius or a text, is fixed inside its lambda.
std::vector<DrawCall> drawCalls() {
    // Turns two corners into the four points of a rectangle, in order around it: 1, 1, 6, 4 gives
    // (1, 1), (6, 1), (6, 4), (1, 4). The lambdas that use it hold a copy, as the table outlives
    // this function.
    auto poly = [](int a, int b, int c, int d) {
        return std::vector<zelPoint>{{a, b}, {c, b}, {c, d}, {a, d}};
    };
    return {
        {"SetPixel", [](zelImagePtr im, int a, int b, int, int, int c) { zelImageSetPixel(im, a, b, c); }, false},
        {"Line", [](zelImagePtr im, int a, int b, int c, int d, int k) { zelImageLine(im, a, b, c, d, k); }, false},
        {"DashedLine", [](zelImagePtr im, int a, int b, int c, int d, int k) { zelImageDashedLine(im, a, b, c, d, k); }, false},
        {"Rectangle", [](zelImagePtr im, int a, int b, int c, int d, int k) { zelImageRectangle(im, a, b, c, d, k); }, false},
        {"FilledRectangle", [](zelImagePtr im, int a, int b, int c, int d, int k) { zelImageFilledRectangle(im, a, b, c, d, k); }, false},
        {"Polygon", [poly](zelImagePtr im, int a, int b, int c, int d, int k) {
             auto p = poly(a, b, c, d);
             zelImagePolygon(im, p.data(), 4, k);
         }, false},
        {"FilledPolygon", [poly](zelImagePtr im, int a, int b, int c, int d, int k) {
             auto p = poly(a, b, c, d);
             zelImageFilledPolygon(im, p.data(), 4, k);
         }, false},
        {"Arc", [](zelImagePtr im, int a, int b, int c, int d, int k) { zelImageArc(im, a, b, c, d, 0, 360, k); }, false},
        {"Ellipse", [](zelImagePtr im, int a, int b, int c, int d, int k) { zelImageEllipse(im, a, b, c, d, k); }, false},
        {"FilledEllipse", [](zelImagePtr im, int a, int b, int c, int d, int k) { zelImageFilledEllipse(im, a, b, c, d, k); }, false},
        {"FilledArcPie", [](zelImagePtr im, int a, int b, int c, int d, int k) { zelImageFilledArc(im, a, b, c, d, 10, 300, k, zelArcPie); }, false},
        {"FilledArcChordEdged", [](zelImagePtr im, int a, int b, int c, int d, int k) {
             // The start angle of 200 is larger than the end angle of 100, a case the other arc
             // rows do not have.
             zelImageFilledArc(im, a, b, c, d, 200, 100, k, zelArcChord | zelArcEdged);
         }, false},
        {"FilledArcNoFill", [](zelImagePtr im, int a, int b, int c, int d, int k) {
             zelImageFilledArc(im, a, b, c, d, 0, 180, k, zelArcNoFill | zelArcEdged);
         }, false},
        {"RoundedRectangle", [](zelImagePtr im, int a, int b, int c, int d, int k) { zelImageRoundedRectangle(im, a, b, c, d, 2, k); }, false},
        {"FilledRoundedRectangle", [](zelImagePtr im, int a, int b, int c, int d, int k) {
             zelImageFilledRoundedRectangle(im, a, b, c, d, 2, k);
         }, false},
        {"Char", [](zelImagePtr im, int a, int b, int, int, int k) { zelImageChar(im, &kFont, a, b, 'a', k); }, false},
        {"CharUp", [](zelImagePtr im, int a, int b, int, int, int k) { zelImageCharUp(im, &kFont, a, b, 'a', k); }, false},
        {"String", [](zelImagePtr im, int a, int b, int, int, int k) { zelImageString(im, &kFont, a, b, "aa", k); }, false},
        {"StringUp", [](zelImagePtr im, int a, int b, int, int, int k) { zelImageStringUp(im, &kFont, a, b, "aa", k); }, false},
        {"String16", [](zelImagePtr im, int a, int b, int, int, int k) { zelImageString16(im, &kFont, a, b, kText16, k); }, false},
        {"StringUp16", [](zelImagePtr im, int a, int b, int, int, int k) { zelImageStringUp16(im, &kFont, a, b, kText16, k); }, false},
        {"Fill", [](zelImagePtr im, int a, int b, int, int, int k) { zelImageFill(im, a, b, k); }, true},
        {"FillToBorder", [](zelImagePtr im, int a, int b, int, int, int k) { zelImageFillToBorder(im, a, b, kRed, k); }, true},
    };
}

// Ordinary arguments: each call touches some pixel of the 8 x 6 image.
struct Args {
    // The meaning depends on the call. Lines and rectangles take two corners, while arcs and
    // ellipses take a centre, a width and a height.
    int a, b, c, d;
};
// As corners this is a rectangle well inside the image. As an ellipse it is centred on (1, 1) with
// width 6 and height 4, so it reaches past the left and top edges and is clipped while still
// touching pixels.
const Args kInside = {1, 1, 6, 4};
// Arguments that touch nothing: off the image, or sizes below zero.
const Args kOutside[] = {{-9, -9, -3, -4}, {INT_MIN, INT_MIN, -6, -6}};
// Hostile arguments: anything may be drawn, within the image, without a fault.
const Args kHostile[] = {
    {INT_MIN, INT_MIN, INT_MAX, INT_MAX}, {INT_MAX, INT_MAX, INT_MIN, INT_MIN},
    {INT_MAX, 0, INT_MIN, 5},             {3, 3, 3, 3},
    {-100000, 2, 100000, 3},              {3, 2, INT_MAX, INT_MAX},
    {3, 2, 0, 0},                         {0, INT_MIN, 7, INT_MAX},
    {4, 3, 1 << 30, 1 << 30},             {INT_MAX - 1, INT_MIN + 1, 2, 2},
};

TEST(RgbaCalls, OpaqueColoursDrawInsideAndNothingOutside) {
    for (const DrawCall &call : drawCalls()) {
        for (int thickness : {1, 3}) {
            const std::string what = std::string(call.name) + " thickness " + std::to_string(thickness);
            zelImagePtr im = whiteImage();
            // Drawn before the thickness is set, so the frame is one pixel wide and the start
            // point (1, 1) lies inside it; at thickness 3 the frame could cover that point. It is
            // also drawn before the snapshot, so the red pixels do not count as changes.
            if (call.fill && std::string(call.name) == "FillToBorder")
                zelImageRectangle(im, 0, 0, kW - 1, kH - 1, kRed);
            zelImageSetThickness(im, thickness);
            const std::vector<int> before = pixelsOf(im);
            // What an untouched image looks like, for the calls that must draw nothing. It stands
            // apart from before, which may hold the red frame.
            const std::vector<int> white(kW * kH, kWhite);
            const int green = zelRGB(0, 200, 0);
            call.draw(im, kInside.a, kInside.b, kInside.c, kInside.d, green);
            const std::vector<int> after = pixelsOf(im);
            EXPECT_GT(changedCount(before, after), 0) << what;
            // An opaque colour laid over another has to arrive unchanged. Together with the loop
            // below this leaves two possibilities for a pixel, its old value or exactly green,
            // with no blended edges.
            EXPECT_TRUE(holds(after, green)) << what;
            for (size_t i = 0; i < after.size(); ++i)
                EXPECT_TRUE(after[i] == before[i] || after[i] == green) << what << " pixel " << i;
            for (const Args &o : kOutside) {
                zelImagePtr clean = whiteImage();
                zelImageSetThickness(clean, thickness);
                // As corners, the first set ends at (-3, -4), far enough out that a line of
                // thickness 3 does not reach column or row 0. As a centre and size it asks for a
                // negative width and height. A new image is used for each set, so one failure does
                // not carry over.
                call.draw(clean, o.a, o.b, o.c, o.d, green);
                EXPECT_EQ(changedCount(pixelsOf(clean), white), 0) << what << " outside " << o.a;
                zelImageDestroy(clean);
            }
            expectNoPalette(im, what);
            zelImageDestroy(im);
        }
    }
}

// A colour of alpha 0 leaves every pixel under zelBlendOver and is stored
// under zelBlendReplace; half alpha over white gives an opaque tint.
TEST(RgbaCalls, AlphaIsLaidOverOrStoredByTheBlendingMode) {
    const int clear = zelRGBA(0, 0, 255, 0);
    // Black at alpha 128 over white leaves 255 * (255 - 128) / 255 = 127 in each channel, the grey
    // expected below. A second layer would bring it to about 127 * 127 / 255 = 63.
    const int half = zelRGBA(0, 0, 0, 128);
    for (const DrawCall &call : drawCalls()) {
        const std::string what = call.name;
        zelImagePtr im = whiteImage();
        const std::vector<int> white = pixelsOf(im);
        call.draw(im, kInside.a, kInside.b, kInside.c, kInside.d, clear);
        EXPECT_EQ(changedCount(pixelsOf(im), white), 0) << what << " clear over";
        // Goes on with the same image. That works because the clear colour was just shown to leave
        // it white, so the tint still starts from white.
        call.draw(im, kInside.a, kInside.b, kInside.c, kInside.d, half);
        const std::vector<int> tinted = pixelsOf(im);
        EXPECT_GT(changedCount(tinted, white), 0) << what << " half over";
        // These outlines lay the colour over a pixel once each time their
        // geometry passes it (a rectangle's or polygon's corners, an arc's
        // points a degree apart), so a colour with alpha darkens those pixels
        // more; the other calls lay it over once.
        const std::string overdraw = " Rectangle Polygon Arc FilledArcChordEdged FilledArcNoFill ";
        // The spaces around the name make it match as a whole word. Without them "Fill" would be
        // found inside "FilledArcNoFill" and wrongly be allowed to draw twice.
        const bool once = overdraw.find(" " + what + " ") == std::string::npos;
        for (int p : tinted) {
            // The image was opaque before, and laying a half transparent colour over an opaque
            // pixel keeps it opaque.
            EXPECT_EQ(zelColorAlpha(p), 255) << what;
            // Accepts white, one layer of the tint, or, for the calls that may pass a pixel again,
            // a darker grey. The last comparison builds a colour from the red channel alone, so it
            // holds only if the three channels are equal and the pixel is opaque.
            EXPECT_TRUE(p == kWhite || p == zelRGB(127, 127, 127) ||
                        (!once && zelColorRed(p) < 127 && p == zelRGB(zelColorRed(p), zelColorRed(p), zelColorRed(p))))
                << what << " " << std::hex << p;
        }
        zelImagePtr rep = whiteImage();
        zelImageSetBlending(rep, zelBlendReplace);
        call.draw(rep, kInside.a, kInside.b, kInside.c, kInside.d, half);
        // In replace mode the colour is stored as it is, with its alpha of 128, and so can be
        // found by exact comparison.
        EXPECT_TRUE(holds(pixelsOf(rep), half)) << what << " half replace";
        expectNoPalette(im, what);
        expectNoPalette(rep, what);
        zelImageDestroy(im);
        zelImageDestroy(rep);
    }
}

// The special colours with nothing set draw nothing; with a style, brush,
// tile (of either kind) or anti-aliasing colour set they draw within the
// image. Hostile coordinates and thicknesses run through every mode.
TEST(RgbaCalls, SpecialColoursAndHostileArgumentsStayInTheImage) {
    zelImagePtr paletteBrush = zelImageCreate(3, 2);
    const int pb = zelImageColorAllocate(paletteBrush, 0, 0, 255);
    // The second colour is made the transparent one, but the fill below covers the whole 3 by 2
    // brush with blue. Its own blue value is 3, so if it ever reached an image, the check for blue
    // 255 would notice.
    zelImageColorTransparent(paletteBrush, zelImageColorAllocate(paletteBrush, 1, 2, 3));
    zelImageFilledRectangle(paletteBrush, 0, 0, 2, 1, pb);
    zelImagePtr rgbaBrush = zelImageCreateRGBA(2, 3);
    // Replace mode is needed for both lines below: it stores the blue with its alpha of 200, and
    // it lets a colour of alpha 0 make a hole at (0, 0). Under zelBlendOver that last pixel would
    // simply stay blue.
    zelImageSetBlending(rgbaBrush, zelBlendReplace);
    zelImageFilledRectangle(rgbaBrush, 0, 0, 1, 2, zelRGBA(0, 0, 255, 200));
    zelImageSetPixel(rgbaBrush, 0, 0, zelRGBA(0, 0, 0, 0));
    // Mixes an opaque blue, a gap, a half transparent blue and a raw -1, so styled drawing meets
    // different kinds of entry along one line. The length of 4 is passed by hand wherever the
    // style is set.
    const int style[] = {zelRGB(0, 0, 255), zelColorTransparent, zelRGBA(0, 0, 255, 100), -1};

    // A way to prepare an image before drawing. When draws is false the test demands an unchanged
    // image. When it is true that demand is only lifted, because not every special colour has its
    // source in every mode: with just a style set, a brushed colour still has no brush.
    struct Mode {
        const char *name;
        std::function<void(zelImagePtr)> set;
        bool draws; // the special colours draw something
    };
    // The lambdas refer to the brushes and the style by reference, so the list may be used only
    // while those locals exist.
    const std::vector<Mode> modes = {
        {"nothing set", [](zelImagePtr) {}, false},
        {"style", [&](zelImagePtr im) { zelImageSetStyle(im, style, 4); }, true},
        {"palette brush and tile",
         [&](zelImagePtr im) {
             zelImageSetStyle(im, style, 4);
             zelImageSetBrush(im, paletteBrush);
             zelImageSetTile(im, paletteBrush);
             zelImageSetAntiAliased(im, zelRGBA(0, 0, 255, 160));
         },
         true},
        {"RGBA brush and tile",
         [&](zelImagePtr im) {
             zelImageSetStyle(im, style, 4);
             zelImageSetBrush(im, rgbaBrush);
             zelImageSetTile(im, rgbaBrush);
             zelImageSetAntiAliased(im, zelRGB(0, 0, 255));
             // Combines a thick line with a brush, a tile and an anti-aliasing colour on one
             // image.
             zelImageSetThickness(im, 4);
         },
         true},
        {"huge thickness",
         [&](zelImagePtr im) {
             zelImageSetBrush(im, rgbaBrush);
             // The largest int, so adding to it or doubling it when working out the extent of a
             // line would overflow.
             zelImageSetThickness(im, INT_MAX);
         },
         true},
    };
    const int specials[] = {zelColorStyled,       zelColorBrushed, zelColorStyledBrushed,
                            zelColorTiled,        zelColorTransparent, zelColorAntiAliased};
    for (const Mode &mode : modes) {
        for (const DrawCall &call : drawCalls()) {
            for (int color : specials) {
                const std::string what = std::string(call.name) + ", " + mode.name + ", colour " + std::to_string(color);
                // A new image for each combination of mode, call and colour, so what one of them
                // draws or sets cannot affect the next.
                zelImagePtr im = whiteImage();
                mode.set(im);
                const std::vector<int> white = pixelsOf(im);
                call.draw(im, kInside.a, kInside.b, kInside.c, kInside.d, color);
                const std::vector<int> after = pixelsOf(im);
                // zelColorTransparent draws nothing whatever is set, so it is held to the strict
                // check in all modes.
                if (!mode.draws || color == zelColorTransparent) {
                    EXPECT_EQ(changedCount(after, white), 0) << what;
                }
                // White and the blue used here both have a blue channel of 255, and a mix of 255
                // with 255 is 255 at any alpha. A lower value means that some other colour got in,
                // for instance the empty black of a transparent brush pixel. Colours added to the
                // brushes or the style have to keep blue at 255.
                for (int p : after) // only blue, laid over white, is ever drawn
                    EXPECT_EQ(zelColorBlue(p), 255) << what << " " << std::hex << p;
                // The hostile sets are drawn one after another on the same image, first in the
                // special colour and then in a plain one with alpha. Nothing is said about which
                // pixels change, only that the blue channel holds and the image stays RGBA.
                for (const Args &h : kHostile)
                    call.draw(im, h.a, h.b, h.c, h.d, color);
                for (const Args &h : kHostile)
                    call.draw(im, h.a, h.b, h.c, h.d, zelRGBA(0, 0, 255, 77));
                for (int p : pixelsOf(im))
                    EXPECT_EQ(zelColorBlue(p), 255) << what << " hostile " << std::hex << p;
                expectNoPalette(im, what);
                zelImageDestroy(im);
            }
        }
    }
    // Images only borrow their brush and tile, so the brushes are destroyed here, after the last
    // image that points to them is gone.
    zelImageDestroy(paletteBrush);
    zelImageDestroy(rgbaBrush);
}

// The colour lookups give zelRGB and change nothing; the palette-only calls
// do nothing; GetPixel outside gives transparent black.
TEST(RgbaCalls, ColourCallsKeepThePaletteEmpty) {
    zelImagePtr im = whiteImage();
    const std::vector<int> white = pixelsOf(im);
    // Runs far past the normal range of 0 to 255: g is negative from i = 1, b passes 255 at i = 37
    // with 259, and r passes it at i = 256. The lookups have to treat such values just as zelRGB
    // does. With 300 different requests, a palette of 256 entries would also have run out.
    for (int i = 0; i < 300; ++i) {
        const int r = i, g = -i, b = i * 7;
        const int want = zelRGB(r, g, b);
        EXPECT_EQ(zelImageColorAllocate(im, r, g, b), want);
        EXPECT_EQ(zelImageColorExact(im, r, g, b), want);
        EXPECT_EQ(zelImageColorClosest(im, r, g, b), want);
        EXPECT_EQ(zelImageColorClosestHWB(im, r, g, b), want);
        EXPECT_EQ(zelImageColorResolve(im, r, g, b), want);
    }
    for (int c : {-1, 0, 1, 255, 256, INT_MIN, INT_MAX}) {
        zelImageColorDeallocate(im, c);
        zelImageColorTransparent(im, c);
        // The constants themselves decide which of these numbers are real modes. Those are
        // skipped, since setting one could change the mode and break the check for zelBlendOver in
        // later rounds.
        if (c != zelBlendOver && c != zelBlendReplace) {
            zelImageSetBlending(im, c); // not a mode: ignored
            EXPECT_EQ(im->blending, zelBlendOver) << c;
        }
    }
    EXPECT_EQ(changedCount(pixelsOf(im), white), 0);
    // Takes the first coordinates outside on the left, right and bottom, and then the ends of the
    // int range.
    for (auto [x, y] : {std::pair{-1, 0}, {kW, 0}, {0, kH}, {INT_MIN, INT_MAX}}) {
        EXPECT_EQ(zelImageGetPixel(im, x, y), zelRGBA(0, 0, 0, 0));
        EXPECT_EQ(zelImageBoundsSafe(im, x, y), 0);
    }
    // The last pixel inside, (7, 5), marks the other side of the same limit.
    EXPECT_EQ(zelImageBoundsSafe(im, kW - 1, kH - 1), 1);
    // A null style of length 0, then a valid pointer with a negative length. Neither gives any
    // entries to read.
    zelImageSetStyle(im, nullptr, 0);
    zelImageSetStyle(im, white.data(), INT_MIN);
    zelImageSetBrush(im, im); // its own brush: borrowed, never freed
    // Takes the image off again as its own brush before it is destroyed.
    zelImageSetBrush(im, nullptr);
    zelImagePtr palette = zelImageCreate(2, 2);
    // Copies the palette in both directions between the two kinds. The palette image must stay
    // without colours, and the RGBA image must not gain any.
    zelImagePaletteCopy(im, palette);
    zelImagePaletteCopy(palette, im);
    EXPECT_EQ(palette->colorCount, 0);
    expectNoPalette(im, "colour calls");
    EXPECT_EQ(changedCount(pixelsOf(im), white), 0);
    zelImageDestroy(palette);
    zelImageDestroy(im);
}

// The copies between the two kinds and within one RGBA image, with ordinary
// and hostile rectangles.
TEST(RgbaCalls, CopiesBetweenKinds) {
    // A destination corner, a source corner and one size that serves for both sides.
    struct Rect {
        int dx, dy, sx, sy, w, h;
    };
    // Covers destination pixels (1, 1) to (3, 2). The checks below therefore read (1, 1) as
    // copied, and (0, 0) and (4, 3) as just outside.
    const Rect ordinary = {1, 1, 0, 0, 3, 2};
    // Negative corners, empty and negative sizes, and sums that do not fit in an int: in the last
    // one the source x of INT_MAX - 2 plus the width of 4 passes INT_MAX by 2. Clipping has to
    // cope with that without computing the sum as an int.
    const Rect hostile[] = {
        {INT_MIN, INT_MIN, 0, 0, INT_MAX, INT_MAX}, {0, 0, INT_MIN, INT_MIN, INT_MAX, INT_MAX},
        {INT_MAX, INT_MAX, INT_MAX, INT_MAX, INT_MAX, INT_MAX}, {2, 2, 0, 0, 0, 0},
        {2, 2, 0, 0, -5, -5}, {-3, -3, -3, -3, 20, 20}, {5, 4, INT_MAX - 2, 1, 4, 4},
    };
    using Copy = std::function<void(zelImagePtr, zelImagePtr, const Rect &)>;
    // Gives the four calls one signature. The two merges run at 100 percent, so the source
    // replaces the destination completely and the results expected of a plain copy hold for them
    // too.
    const std::vector<std::pair<const char *, Copy>> copies = {
        {"Copy", [](zelImagePtr d, zelImagePtr s, const Rect &r) { zelImageCopy(d, s, r.dx, r.dy, r.sx, r.sy, r.w, r.h); }},
        {"CopyMerge", [](zelImagePtr d, zelImagePtr s, const Rect &r) { zelImageCopyMerge(d, s, r.dx, r.dy, r.sx, r.sy, r.w, r.h, 100); }},
        {"CopyMergeGray", [](zelImagePtr d, zelImagePtr s, const Rect &r) { zelImageCopyMergeGray(d, s, r.dx, r.dy, r.sx, r.sy, r.w, r.h, 100); }},
        {"CopyResized", [](zelImagePtr d, zelImagePtr s, const Rect &r) {
             // Passes the same width and height for both sides, so nothing is scaled and the
             // result can be compared with that of a plain copy.
             zelImageCopyResized(d, s, r.dx, r.dy, r.sx, r.sy, r.w, r.h, r.w, r.h);
         }},
    };
    // Needs no drawing: the pixels of a new palette image have index 0, and the first colour
    // allocated takes that index, so the image is blue all over.
    auto paletteImage = [] {
        zelImagePtr p = zelImageCreate(kW, kH);
        zelImageColorAllocate(p, 0, 0, 255);
        return p;
    };
    auto rgbaImage = [] {
        zelImagePtr p = zelImageCreateRGBA(kW, kH);
        zelImageSetBlending(p, zelBlendReplace);
        zelImageFilledRectangle(p, 0, 0, kW - 1, kH - 1, zelRGB(0, 0, 255));
        return p;
    };
    for (const auto &[name, copy] : copies) {
        for (int pair = 0; pair < 3; ++pair) {
            // RGBA from palette, palette from RGBA, RGBA from RGBA.
            const std::string what = std::string(name) + " pair " + std::to_string(pair);
            zelImagePtr dst = pair == 1 ? paletteImage() : whiteImage();
            if (pair == 1)
                zelImageColorAllocate(dst, 255, 255, 255);
            zelImagePtr src = pair == 0 ? paletteImage() : rgbaImage();
            copy(dst, src, ordinary);
            if (pair == 1) {
                // A palette image gives an index from zelImageGetPixel, so the colour is looked up
                // in the red and blue tables.
                EXPECT_EQ(dst->red[zelImageGetPixel(dst, 1, 1)], 0) << what;
                EXPECT_EQ(dst->blue[zelImageGetPixel(dst, 1, 1)], 255) << what;
                EXPECT_EQ(dst->rgbaPixels, nullptr) << what;
            } else {
                EXPECT_EQ(zelImageGetPixel(dst, 1, 1), zelRGB(0, 0, 255)) << what;
                EXPECT_EQ(zelImageGetPixel(dst, 0, 0), kWhite) << what;
                EXPECT_EQ(zelImageGetPixel(dst, 4, 3), kWhite) << what;
                expectNoPalette(dst, what);
            }
            for (const Rect &r : hostile) {
                copy(dst, src, r);
                // Source and destination are the same image here, so the rectangles may overlap or
                // coincide.
                copy(src, src, r); // within one image
            }
            // The source is a palette image only in pair 0 and the destination only in pair 1; the
            // others must still be RGBA after all the hostile copies.
            if (pair != 0)
                expectNoPalette(src, what);
            if (pair != 1)
                expectNoPalette(dst, what);
            zelImageDestroy(dst);
            zelImageDestroy(src);
        }
    }
}

TEST(RgbaCalls, ConversionsAndComparison) {
    zelImagePtr im = whiteImage();
    zelImageSetPixel(im, 2, 2, zelRGBA(0, 0, 0, 0));
    zelImageSetBlending(im, zelBlendReplace);
    // Stored in replace mode, so the pixel keeps its alpha of 40 and the conversions below have a
    // partly transparent pixel to deal with.
    zelImageSetPixel(im, 3, 3, zelRGBA(10, 20, 30, 40));
    zelImagePtr copy = zelImageToRGBA(im);
    ASSERT_NE(copy, nullptr);
    // Ignores the zelDiffImage and zelDiffInterlace bits and demands that no other difference is
    // reported. The pixels are then compared directly on the next line.
    EXPECT_EQ(zelImageCompare(im, copy) & ~zelDiffImage & ~zelDiffInterlace, 0);
    EXPECT_EQ(pixelsOf(copy), pixelsOf(im));
    expectNoPalette(copy, "ToRGBA");
    zelImagePtr pal = zelImageToPalette(im, nullptr);
    ASSERT_NE(pal, nullptr);
    EXPECT_EQ(zelImageIsRGBA(pal), 0);
    // The source has a pixel that is not opaque, and a palette can show that only through a
    // transparent index, which is therefore expected to be set.
    EXPECT_GE(pal->transparent, 0);
    EXPECT_NE(zelImageCompare(im, pal), 0);
    for (auto [w, h] : {std::pair{1, 1}, {16, 3}, {0, 5}, {-1, -1}, {INT_MAX, INT_MAX}}) {
        zelImagePtr s = zelImageScale(im, w, h, nullptr);
        // Picks out the two usable sizes, 1 by 1 and 16 by 3. The limit of 1000 serves only to put
        // INT_MAX among the sizes that must give null.
        if (w >= 1 && h >= 1 && w < 1000) {
            ASSERT_NE(s, nullptr) << w;
            EXPECT_EQ(s->width, w);
            expectNoPalette(s, "Scale");
        } else {
            EXPECT_EQ(s, nullptr) << w;
        }
        // Also reached with null for the refused sizes, which zelImageDestroy accepts.
        zelImageDestroy(s);
        // The filter numbers start below 0. Whether a number is accepted is left open here; a
        // result, if there is one, has to be RGBA.
        for (int f = -1; f <= 5; ++f) {
            zelImagePtr sf = zelImageScaleFilter(im, w, h, f, nullptr);
            if (sf)
                expectNoPalette(sf, "ScaleFilter");
            zelImageDestroy(sf);
        }
    }
    zelImageDestroy(pal);
    zelImageDestroy(copy);
    zelImageDestroy(im);
}

// The TrueType calls draw colours, laid over by alpha, and survive hostile
// origins, sizes and angles.
TEST(RgbaCalls, TrueTypeText) {
    const char *font = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
    // Opened only to see whether the font is installed. Without it the test is skipped and does
    // not fail, as the path depends on the machine.
    if (std::FILE *f = std::fopen(font, "rb"))
        std::fclose(f);
    else
        GTEST_SKIP() << "no " << font;
    for (int call = 0; call < 3; ++call) {
        // The colours are picked so that whatever they draw keeps the blue channel of the white
        // image at 255.
        for (int color : {zelRGB(0, 0, 255), zelRGBA(0, 0, 255, 90), -1, zelColorAntiAliased}) {
            zelImagePtr im = whiteImage(40, 20);
            int brect[8];
            // One signature for the three text calls, chosen by call, so the same checks run on
            // each. Only the third takes the options, which ask for monochrome text.
            auto text = [&](int x, int y, double size, double angle) {
                zelTextOptions mono = {zelTextMonochrome, 0, 0, 0, nullptr, 0};
                if (call == 0)
                    return zelImageStringTTF(im, brect, color, font, size, angle, x, y, "Ab");
                if (call == 1)
                    return zelImageStringFT(im, brect, color, font, size, angle, x, y, "Ab");
                return zelImageStringFTEx(im, brect, color, font, size, angle, x, y, "Ab", &mono);
            };
            const std::vector<int> white = pixelsOf(im);
            // Null means success for these calls; a message would be returned otherwise.
            EXPECT_EQ(text(2, 15, 12, 0), nullptr);
            const std::vector<int> after = pixelsOf(im);
            // The alpha of the colour value decides what is expected, also for the negative
            // colours: with alpha 0 the text succeeds but changes nothing.
            if (zelColorAlpha(color) == 0) {
                EXPECT_EQ(changedCount(after, white), 0) << call << " " << color;
            } else {
                EXPECT_GT(changedCount(after, white), 0) << call << " " << color;
            }
            for (int p : after)
                EXPECT_EQ(zelColorBlue(p), 255) << call;
            // The return values are ignored, because a call may either refuse such an origin or
            // draw nothing there. The checks after it look only at the image.
            for (auto [x, y] : {std::pair{INT_MIN, INT_MIN}, {INT_MAX, INT_MAX}, {INT_MIN, INT_MAX}, {-30, 5}})
                text(x, y, 12, 0.5);
            // A size close to nothing, then one far larger than the 40 by 20 image at a steep
            // angle, so that glyphs have to be clipped on several sides.
            text(0, 10, 0.01, 0);
            text(0, 10, 500, 3.0);
            for (int p : pixelsOf(im))
                EXPECT_EQ(zelColorBlue(p), 255) << call;
            expectNoPalette(im, "text");
            zelImageDestroy(im);
        }
    }
}

} // namespace
