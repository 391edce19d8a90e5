// Bitmap-font characters and strings.
#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <string>
#include <vector>

#include "zel.h"

namespace {

struct ImageDeleter {
    void operator()(zelImagePtr im) const { zelImageDestroy(im); }
};
using Image = std::unique_ptr<zelImage, ImageDeleter>;

// Two 3 x 4 glyphs, 'A' an F shape and 'B' a single pixel at the bottom
// right; asymmetric, so any flip or swap of rows and columns shows.
const char glyphs[] = {
    1, 1, 1, //
    1, 0, 0, //
    1, 1, 0, //
    1, 0, 0, //

    0, 0, 0, //
    0, 0, 0, //
    0, 0, 0, //
    0, 0, 7, //
};

zelBitmapFont fFont() { return zelBitmapFont{2, 'A', 3, 4, glyphs}; }

Image canvas(int w, int h) {
    Image im(zelImageCreate(w, h));
    EXPECT_NE(im, nullptr);
    return im;
}

// The image as text: '.' for index 0, else the digit of the index.
std::vector<std::string> art(zelImagePtr im) {
    std::vector<std::string> rows;
    for (int y = 0; y < im->height; y++) {
        std::string row;
        for (int x = 0; x < im->width; x++) {
            const int p = zelImageGetPixel(im, x, y);
            row += p == 0 ? '.' : static_cast<char>('0' + p % 10);
        }
        rows.push_back(row);
    }
    return rows;
}

TEST(BitmapFont, CharUprightAndTurned) {
    zelBitmapFont font = fFont();
    Image im = canvas(8, 8);
    zelImageChar(im.get(), &font, 1, 1, 'A', 1);
    // Turned: the glyph's top row runs up along column 4 from row 6.
    zelImageCharUp(im.get(), &font, 4, 6, 'A', 2);
    const std::vector<std::string> expected = {
        "........", //
        ".111....", //
        ".1......", //
        ".11.....", //
        ".1..2...", //
        "....2.2.", //
        "....2222", //
        "........", //
    };
    EXPECT_EQ(art(im.get()), expected);

    // The bottom right pixel goes to (x + w - 1, y + h - 1) upright and to
    // (x + h - 1, y - w + 1) turned.
    Image corner = canvas(8, 8);
    zelImageChar(corner.get(), &font, 2, 2, 'B', 3);
    zelImageCharUp(corner.get(), &font, 2, 7, 'B', 4);
    EXPECT_EQ(zelImageGetPixel(corner.get(), 4, 5), 3);
    EXPECT_EQ(zelImageGetPixel(corner.get(), 5, 5), 4);
    int inked = 0;
    for (int y = 0; y < 8; y++)
        for (int x = 0; x < 8; x++)
            inked += zelImageGetPixel(corner.get(), x, y) != 0;
    EXPECT_EQ(inked, 2); // empty glyph pixels never draw
}

TEST(BitmapFont, CodeCheckKeepsToTheFontsRange) {
    // Ink on both sides of the declared glyphs: a code just outside the
    // range must not reach it.
    const char bits[] = {1, 1, 1, 1};
    struct Case {
        int firstCode;
        int code;
        bool drawn;
    };
    const Case cases[] = {
        {11, 11, true}, {11, 12, true}, {11, 10, false}, {11, 13, false},
        {-5, -5, true}, {-5, -6, false}, {-5, -3, false}, {INT_MAX - 1, INT_MIN, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "font from " << c.firstCode << ", code " << c.code);
        zelBitmapFont font{2, c.firstCode, 1, 1, bits + 1};
        const std::vector<std::string> expected = {c.drawn ? "4" : "."};
        Image flat = canvas(1, 1);
        zelImageChar(flat.get(), &font, 0, 0, c.code, 4);
        EXPECT_EQ(art(flat.get()), expected);
        Image up = canvas(1, 1);
        zelImageCharUp(up.get(), &font, 0, 0, c.code, 4);
        EXPECT_EQ(art(up.get()), expected);
    }
}

TEST(BitmapFont, FullGlyphCoversItsBox) {
    std::vector<char> solid(8 * 16, 1);
    zelBitmapFont font{1, 0, 8, 16, solid.data()};
    Image im = canvas(40, 40);
    zelImageChar(im.get(), &font, 10, 20, 0, 1);
    zelImageCharUp(im.get(), &font, 10, 20, 0, 2);
    for (int y = 0; y < 40; y++)
        for (int x = 0; x < 40; x++) {
            int expected = 0;
            if (x >= 10 && x <= 17 && y >= 20 && y <= 35)
                expected = 1;
            if (x >= 10 && x <= 25 && y >= 13 && y <= 20)
                expected = 2; // drawn second
            ASSERT_EQ(zelImageGetPixel(im.get(), x, y), expected) << x << "," << y;
        }
}

TEST(BitmapFont, StringsAdvanceForEveryCodeAndClip) {
    zelBitmapFont font = fFont();
    Image im = canvas(12, 5);
    // '@' lies just below the font, 'C' just past it: neither draws, both advance.
    zelImageString(im.get(), &font, 0, 0, "A@BC", 1);
    const std::vector<std::string> flat = {
        "111.........", //
        "1...........", //
        "11..........", //
        "1.......1...", //
        "............", //
    };
    EXPECT_EQ(art(im.get()), flat);

    Image im16 = canvas(12, 5);
    const unsigned short text16[] = {'A', 0x1234, 'B', 0xFFFF, 0};
    EXPECT_EQ(strlen16(text16), 4);
    zelImageString16(im16.get(), &font, 0, 0, text16, 1);
    EXPECT_EQ(art(im16.get()), flat);

    Image up = canvas(5, 9);
    zelImageStringUp(up.get(), &font, 0, 8, "AB", 2);
    const std::vector<std::string> upward = {
        ".....", //
        ".....", //
        ".....", //
        "...2.", // 'B', drawn from (0, 5): one advance higher
        ".....", //
        ".....", //
        "2....", //
        "2.2..", //
        "2222.", // 'A', drawn from (0, 8)
    };
    EXPECT_EQ(art(up.get()), upward);
    Image up16 = canvas(5, 9);
    const unsigned short ab16[] = {'A', 'B', 0};
    zelImageStringUp16(up16.get(), &font, 0, 8, ab16, 2);
    EXPECT_EQ(art(up16.get()), upward);

    // Clipped at the edges, and harmless far outside.
    Image clip = canvas(3, 3);
    zelImageString(clip.get(), &font, -1, 0, "A", 5);
    zelImageString(clip.get(), &font, 2, -2, "A", 6);
    const std::vector<std::string> clipped = {"556", "..6", "5.."};
    EXPECT_EQ(art(clip.get()), clipped);
    zelImageString(clip.get(), &font, INT_MAX - 1, INT_MIN, "AAAA", 6);
    zelImageStringUp(clip.get(), &font, INT_MIN, INT_MIN + 1, "AAAA", 6);
    EXPECT_EQ(art(clip.get()), clipped);

    // Nothing for an empty string.
    Image empty = canvas(3, 3);
    const unsigned short none16[] = {0};
    EXPECT_EQ(strlen16(none16), 0);
    zelImageString(empty.get(), &font, 0, 0, "", 1);
    zelImageString16(empty.get(), &font, 0, 0, none16, 1);
    EXPECT_EQ(art(empty.get()), (std::vector<std::string>{"...", "...", "..."}));
}

TEST(BitmapFont, EightBitCodesAreUnsigned) {
    const char bits[] = {1};
    zelBitmapFont high{1, 233, 1, 1, bits};
    Image im = canvas(3, 1);
    zelImageString(im.get(), &high, 0, 0, "\xE9x\xE9", 4);
    EXPECT_EQ(art(im.get()), (std::vector<std::string>{"4.4"}));
}

TEST(BitmapFont, SixteenBitCodesAreWholeAndUnsigned) {
    // One-pixel glyphs; a font reaching past 255 or up to 0xFFFF shows a
    // unit cut to its low byte or read as a signed value.
    const char bits[] = {1, 1};
    struct Case {
        int firstCode;
        unsigned short unit;
        bool drawn;
    };
    const Case cases[] = {
        {0x4E00, 0x4E00, true},  {0x4E00, 0x4E01, true}, {0xFFFE, 0xFFFF, true},
        {0xFFFE, 0xFFFE, true},  {'A', 0x0141, false},   {-2, 0xFFFF, false},
        {0x00FF, 0x00FF, true},  {0x4E00, 0x4DFF, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "font from " << c.firstCode << ", unit " << c.unit);
        zelBitmapFont font{2, c.firstCode, 1, 1, bits};
        const unsigned short text[] = {c.unit, 0};
        const std::vector<std::string> expected = {c.drawn ? "3" : "."};
        Image flat = canvas(1, 1);
        zelImageString16(flat.get(), &font, 0, 0, text, 3);
        EXPECT_EQ(art(flat.get()), expected);
        Image up = canvas(1, 1);
        zelImageStringUp16(up.get(), &font, 0, 0, text, 3);
        EXPECT_EQ(art(up.get()), expected);
    }
}

TEST(BitmapFont, InkPixelsAreVisitedInOrderForStyles) {
    // A style of three colours shows the order in which ink pixels are
    // visited: row by row upright, glyph column by glyph column turned.
    zelBitmapFont font = fFont();
    const int style[] = {1, 2, 3};
    Image im = canvas(8, 8);
    zelImageSetStyle(im.get(), style, 3);
    zelImageChar(im.get(), &font, 0, 0, 'A', zelColorStyled);
    zelImageSetStyle(im.get(), style, 3);
    zelImageCharUp(im.get(), &font, 4, 7, 'A', zelColorStyled);
    const std::vector<std::string> expected = {
        "123.....", //
        "1.......", //
        "23......", //
        "1.......", //
        "........", //
        "....1...", //
        "....2.3.", //
        "....1231", //
    };
    EXPECT_EQ(art(im.get()), expected);
}

} // namespace
