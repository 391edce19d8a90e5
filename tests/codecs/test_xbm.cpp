// Reading X bitmaps.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "zel.h"
#include "core/detail.h"

namespace {

// Writes small XBM texts to temporary streams, reads them with zelImageCreateFromXbm and checks
// either the pixels or that no image comes back. header and byteList build the text, streamOf
// turns it into a rewound stream, readXbm hands that to the library, and art turns the image into
// rows of '#' and '.' that a table of cases can spell out. The pixel limit and the allocation
// counter are library state that outlives a call, so the limit tests set both before reading and
// put them back afterwards.
struct ImageDeleter {
    void operator()(zelImagePtr im) const { zelImageDestroy(im); }
};
using Image = std::unique_ptr<zelImage, ImageDeleter>;

// unique_ptr skips its deleter for a null pointer, so fclose is not reached when tmpfile failed.
// Closing also deletes the temporary file.
struct FileCloser {
    void operator()(FILE *f) const { std::fclose(f); }
};
using File = std::unique_ptr<FILE, FileCloser>;

// A stream over the text (a temporary file, so that an empty text works too).
File streamOf(const std::string &text) {
    // tmpfile opens in binary update mode, so no line end is translated and stream positions equal
    // offsets into the text.
    File f(std::tmpfile());
    EXPECT_NE(f, nullptr);
    if (!text.empty()) {
        EXPECT_EQ(std::fwrite(text.data(), 1, text.size(), f.get()), text.size());
    }
    // Needed twice over: an update stream must be repositioned between writing and reading, and
    // the reader has to start at the first byte.
    std::rewind(f.get());
    return f;
}

Image readXbm(const std::string &text, long *position = nullptr) {
    File f = streamOf(text);
    Image im(zelImageCreateFromXbm(f.get()));
    // Asked for before returning, because f closes the stream when it goes out of scope. The
    // position is stored even if no image was made.
    if (position != nullptr)
        *position = std::ftell(f.get());
    return im;
}

// The array line ends in a line break on purpose: the reader skips that third line whole, so bytes
// placed on it would be lost.
std::string header(int w, int h, const std::string &name = "test") {
    return "#define " + name + "_width " + std::to_string(w) + "\n#define " + name +
           "_height " + std::to_string(h) + "\nstatic unsigned char " + name +
           "_bits[] = {\n";
}

std::string byteList(const std::vector<int> &bytes) {
    std::string s;
    char buf[8];
    for (size_t i = 0; i < bytes.size(); i++) {
        // A value of 0 to 255 gives four characters and the terminator, which fits the eight of
        // buf.
        std::snprintf(buf, sizeof buf, "0x%02x", bytes[i]);
        s += buf;
        // A line break follows each twelfth byte, so 32 bytes are split after the 12th and the
        // 24th. The last byte gets the closing brace instead of a comma.
        s += i + 1 < bytes.size() ? (i % 12 == 11 ? ",\n   " : ", ") : " };\n";
    }
    return s;
}

// The image as text: '#' for black (1), '.' for white (0).
std::vector<std::string> art(zelImagePtr im) {
    std::vector<std::string> rows;
    for (int y = 0; y < im->height; y++) {
        std::string row;
        for (int x = 0; x < im->width; x++)
            row += zelImageGetPixel(im, x, y) == 1 ? '#' : '.';
        rows.push_back(row);
    }
    return rows;
}

TEST(Xbm, ReadsBitsLeastSignificantFirstIntoATwoColourImage) {
    // Each byte, and so each row, different and asymmetric.
    const std::string text = header(16, 16) + [] {
        std::vector<int> bytes;
        // 37 is odd, so the 32 values modulo 256 are all different. The first is 11, or 0x0b, with
        // bits 0, 1 and 3 set: row 0 starts "##.#....".
        for (int i = 0; i < 32; i++)
            bytes.push_back((i * 37 + 11) & 0xff);
        return byteList(bytes);
    }();
    long position = 0;
    // The appended words contain an x, so a reader that went on looking for bytes after the 32nd
    // would move the position.
    Image im = readXbm(text + "trailing text without any end", &position);
    ASSERT_NE(im, nullptr);
    EXPECT_EQ(im->width, 16);
    EXPECT_EQ(im->height, 16);
    EXPECT_EQ(im->colorCount, 2);
    EXPECT_EQ((std::vector<int>{im->red[0], im->green[0], im->blue[0]}),
              (std::vector<int>{255, 255, 255}));
    EXPECT_EQ((std::vector<int>{im->red[1], im->green[1], im->blue[1]}),
              (std::vector<int>{0, 0, 0}));
    EXPECT_EQ(im->transparent, -1);
    EXPECT_EQ(im->interlace, 0);
    for (int y = 0; y < 16; y++)
        for (int x = 0; x < 16; x++) {
            // Two bytes make a row, so pixel (9, 1) is bit 1 of byte 3: 3 * 37 + 11 = 122 = 0x7a,
            // where bit 1 is set.
            const int byte = ((2 * y + x / 8) * 37 + 11) & 0xff;
            ASSERT_EQ(zelImageGetPixel(im.get(), x, y), (byte >> (x % 8)) & 1) << x << "," << y;
        }
    // Left just after the two digits of the 32nd byte.
    const size_t last = text.rfind("0x");
    EXPECT_EQ(position, static_cast<long>(last + 4));

    // Bit 1 is the leftmost pixel, bit 128 the eighth.
    Image ends = readXbm(header(8, 2) + byteList({0x01, 0x80}));
    ASSERT_NE(ends, nullptr);
    EXPECT_EQ(art(ends.get()), (std::vector<std::string>{"#.......", ".......#"}));
}

TEST(Xbm, EveryRowStartsAtANewByte) {
    // 10 wide: two bytes a row, the high six bits of the second ignored.
    std::vector<int> bytes;
    // 0x81 sets columns 0 and 7 of the first row. 0xfc sets bits 2 to 7 only, which would be
    // columns 10 to 15 and must not show or spill into the next row; 0xfe adds bit 1, column 9.
    for (int y = 0; y < 10; y++) {
        bytes.push_back(y == 0 ? 0x81 : 0x00);
        bytes.push_back(y == 9 ? 0xfe : 0xfc);
    }
    Image im = readXbm(header(10, 10) + byteList(bytes));
    ASSERT_NE(im, nullptr);
    std::vector<std::string> expected(10, "..........");
    expected[0] = "#......#..";
    expected[9] = ".........#";
    EXPECT_EQ(art(im.get()), expected);
}

TEST(Xbm, ScansTolerantly) {
    struct Case {
        const char *name;
        std::string text;
        std::vector<std::string> expected;
    };
    // The rules these cases pin down: two lines give the size, the third is skipped whatever it
    // holds, and from then on a lowercase x announces a byte in the next two characters. So "x3,"
    // gives 3, and the x of "max 3" also gives 3, because a blank before the digit is accepted;
    // bits 0 and 1 then make "##..".
    const Case cases[] = {
        {"extra blanks before the number",
         "#define a_width    4\n#define a_height\t 1\nstatic char a_bits[] = {\n0x05};\n",
         {"#.#."}},
        {"uppercase prefix skipped up to the next lowercase x",
         "#define a_width 4\n#define a_height 2\nstatic char a_bits[] = {\n0X0f, 0x01, 0x02 };\n",
         {"#...", ".#.."}},
        {"bytes on the array line are skipped with it",
         "#define a_width 4\n#define a_height 1\nstatic char a_bits[] = { 0x0f,\n0x02 };\n",
         {".#.."}},
        {"hot spot lines after the height",
         "#define a_width 4\n#define a_height 1\n#define a_x_hot 1\n#define a_y_hot 2\n"
         "static char a_bits[] = {\n0x09 };\n",
         {"#..#"}},
        {"any layout, separators and digits after the x",
         "#define a_width 8\n#define a_height 2\n\n junk x3,\n\n\n yx80",
         {"##......", ".......#"}},
        {"no number after an x repeats the previous byte",
         "#define a_width 4\n#define a_height 3\nstatic char a_bits[] = {\n0x06, 0xzz, 0x, 0x08 };\n",
         {".##.", ".##.", ".##."}},
        // An x in the bitmap's name on the lines after the third: "_y" and
        // "_b" hold no number, and without a previous byte the rows come out
        // white.
        {"name with an x and hot spots",
         "#define box_width 4\n#define box_height 3\n#define box_x_hot 1\n"
         "#define box_y_hot 2\nstatic char box_bits[] = {\n0x0f, 0x0f };\n",
         {"....", "....", "####"}},
        {"a lowercase x in a later definition counts",
         "#define a_width 4\n#define a_height 1\nstatic char a_bits[] = {\n#define max 3\n0x0f };\n",
         {"##.."}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Image im = readXbm(c.text);
        ASSERT_NE(im, nullptr);
        EXPECT_EQ(art(im.get()), c.expected);
    }
}

TEST(Xbm, RefusesBrokenFiles) {
    struct Case {
        const char *name;
        std::string text;
    };
    const std::string bits = "static char a_bits[] = {\n";
    // The size is expected after the second blank of its line, which is why both a missing and a
    // doubled blank are refused. 4294967304 is 2^32 + 8: cut to 32 bits it would pass as a width
    // of 8, so the range has to be checked before narrowing.
    const Case cases[] = {
        {"empty", ""},
        {"no second line", "#define a_width 8\n"},
        {"no third line", "#define a_width 8\n#define a_height 1\n"},
        {"one blank only", "#define a_width8\n#define a_height 1\n" + bits + "0x01 };\n"},
        {"no blank in height", "#define a_width 8\n#define\n" + bits + "0x01 };\n"},
        {"size in hexadecimal", "#define a_width 0x10\n#define a_height 1\n" + bits + "0x01 };\n"},
        {"two blanks after define", "#define  a_width 8\n#define a_height 1\n" + bits + "0x01 };\n"},
        {"zero height", "#define a_width 8\n#define a_height 0\n" + bits + "0x01 };\n"},
        {"negative width", "#define a_width -8\n#define a_height 1\n" + bits + "0x01 };\n"},
        {"not a number", "#define a_width eight\n#define a_height 1\n" + bits + "0x01 };\n"},
        {"width beyond int", "#define a_width 4294967304\n#define a_height 1\n" + bits + "0x01 };\n"},
        {"width beyond long", "#define a_width 99999999999999999999999\n#define a_height 1\n" + bits +
                                  "0x01 };\n"},
        {"ends before the last row", "#define a_width 8\n#define a_height 3\n" + bits + "0x01, 0x02 };\n"},
        {"ends after an x", "#define a_width 8\n#define a_height 1\n" + bits + "0x"},
        {"ends after one digit", "#define a_width 8\n#define a_height 1\n" + bits + "0x1"},
        {"no x at all", "#define a_width 8\n#define a_height 1\n" + bits + "0X01 };\n"},
        // Sizes no image can have: the image cannot be made, or the file
        // ends long before it is full.
        {"absurd size", "#define a_width 2147483647\n#define a_height 2147483647\n" + bits + "0x01 };\n"},
        {"large size, few bytes", "#define a_width 20000\n#define a_height 10000\n" + bits + "0x01 };\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(readXbm(c.text), nullptr);
    }
    EXPECT_EQ(zelImageCreateFromXbm(nullptr), nullptr);
}

// A w x h bitmap whose bytes are all the same.
std::string uniformBitmap(int w, int h, int byte) {
    // Rows are rounded up to whole bytes: 99 pixels need 13 bytes, and 101 such rows 1313.
    const size_t count = static_cast<size_t>((w + 7) / 8) * static_cast<size_t>(h);
    return header(w, h) + byteList(std::vector<int>(count, byte));
}

// Restores the default limit even when an assertion ends a test early, so that a lowered limit
// cannot reach the tests that run next.
class XbmLimit : public testing::Test {
  protected:
    void TearDown() override { zelSetPixelLimit(0); }
};

TEST_F(XbmLimit, SizesBeyondTheLimitAreRefusedBeforeTheImageIsMade) {
    struct Case {
        const char *name;
        long long limit; // 0: the default
        int w, h;
        bool accepted;
    };
    // The limit itself is still accepted: 100 x 100 passes at 10000, 101 x 100 = 10100 does not.
    // The default is tried with 16385 x 16384, one column more than 2^28 pixels. A side of 1000001
    // is refused although its pixel count is far below that, so sides have a bound of their own.
    const Case cases[] = {
        {"a million squared", 0, 1000000, 1000000, false},
        {"one over the default", 0, 16385, 16384, false},
        {"a side over a million", 0, 1000001, 1, false},
        {"a side of a million", 0, 1000000, 1, true},
        {"just under a lowered limit", 10000, 99, 101, true},
        {"at a lowered limit", 10000, 100, 100, true},
        {"just over a lowered limit", 10000, 101, 100, false},
        {"a side over a lowered limit", 10000, 10001, 1, false},
        {"just over, with the limit raised", 10100, 101, 100, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        zelSetPixelLimit(c.limit);
        // Refused sizes get no bytes at all: the refusal must come first.
        const std::string text = c.accepted ? uniformBitmap(c.w, c.h, 0x05) : header(c.w, c.h);
        // Zero fails no allocation but starts the count afresh, so largestAllocation below speaks
        // for this read alone.
        zel::detail::failAllocation(0);
        Image im = readXbm(text);
        const std::size_t largest = zel::detail::largestAllocation();
        zel::detail::stopAllocationFailures();
        // A null image alone would prove little here, since the text has no bytes and reading
        // would fail later anyway. Only a largest allocation of 0 shows that the size was turned
        // down first.
        if (!c.accepted) {
            EXPECT_EQ(im, nullptr);
            EXPECT_EQ(largest, 0u);
            continue;
        }
        ASSERT_NE(im, nullptr);
        ASSERT_EQ(im->width, c.w);
        ASSERT_EQ(im->height, c.h);
        // 0x05: pixels 0 and 2 of every byte black.
        for (int y = 0; y < c.h; y++)
            for (int x = 0; x < c.w; x++)
                ASSERT_EQ(zelImageGetPixel(im.get(), x, y), x % 8 == 0 || x % 8 == 2 ? 1 : 0)
                    << x << "," << y;
    }
}

} // namespace
