// The demonstration program, run as a separate process in a scratch working
// directory.  Copies of it built with other font paths (tests/demo.cmake)
// cover a missing font and a real serif font.  Its PNG is decoded with
// libpng directly.
#include <png.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "text/ft.h"
#include "zel.h"

namespace fs = std::filesystem;

namespace {

// The tests compare the whole error output with this text, so a change in the program's banner has
// to be made here too.
constexpr const char* banner =
    "HEY! THIS IS FOR THE FREETYPE 1.x LIBRARY.\n\n"
    "For better results, look at 'zeltestft' and the\n"
    "new zelImageStringFT function, which uses\n"
    "the new FreeType 2.x library.\n\n";
// The text, size, angle and margin must equal those the program uses, because the tests measure
// and redraw its image from them.
constexpr const char* demoText = "Hello. Qyjpqg,";
constexpr double demoSize = 40.0;
// About minus a quarter turn in radians, which makes the line run downward.
constexpr double demoAngle = -1.570796;
constexpr int margin = 3;

// Holds a decoded palette image. The pixels are stored row by row without padding, so (x, y) is at
// y * width + x.
struct Decoded {
  int width = 0, height = 0, colorType = -1;
  std::vector<png_color> palette;
  std::vector<unsigned char> pixels;  // one palette index per pixel
};

// Plain C-style reader: nothing with a destructor lives across setjmp.
bool decodePalettePng(const char* file, Decoded* out) {
  FILE* fp = std::fopen(file, "rb");
  if (!fp) return false;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  // Both pointers change after setjmp and are read again after a jump back. Without volatile their
  // values would be indeterminate there, and the cleanup might free the wrong address.
  unsigned char* volatile pixels = nullptr;
  png_bytep* volatile rows = nullptr;
  // Failed setup and later libpng errors share this cleanup: setjmp returns 0 at first and nonzero
  // when png_error jumps back. Testing info first keeps png_jmpbuf away from a null png.
  if (!info || setjmp(png_jmpbuf(png))) {
    // Freeing a null pointer does nothing, so this works however far the decoding got.
    std::free(rows);
    std::free(pixels);
    png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
    std::fclose(fp);
    return false;
  }
  png_init_io(png, fp);
  png_read_info(png, info);
  const png_uint_32 width = png_get_image_width(png, info);
  const png_uint_32 height = png_get_image_height(png, info);
  const int colorType = png_get_color_type(png, info);
  // Unpacks 1, 2 and 4 bit indices to one byte each. It has to precede png_read_update_info, which
  // works the change into the row size checked next.
  if (png_get_bit_depth(png, info) < 8) png_set_packing(png);
  png_read_update_info(png, info);
  // Keeps the rows within the width * height block allocated below. An RGB image 100 pixels wide,
  // for example, has 300 bytes per row and is refused here.
  if (png_get_rowbytes(png, info) != width) png_error(png, "not one byte per pixel");
  pixels = static_cast<unsigned char*>(std::malloc(size_t(width) * height));
  rows = static_cast<png_bytep*>(std::malloc(sizeof(png_bytep) * height));
  if (!pixels || !rows) png_error(png, "out of memory");
  for (png_uint_32 y = 0; y < height; ++y) rows[y] = pixels + size_t(y) * width;
  png_read_image(png, rows);
  // Reads on to the end of the file's chunks, so a file cut off after its pixels fails as well.
  png_read_end(png, nullptr);
  png_colorp plte = nullptr;
  int count = 0;
  // Without a palette the count is 0, and the copy below gets an empty range.
  if (!png_get_PLTE(png, info, &plte, &count)) count = 0;

  out->width = int(width);
  out->height = int(height);
  out->colorType = colorType;
  // The palette belongs to the info struct, so it is copied before that is destroyed. The vectors
  // are filled only after the reading calls that might jump.
  out->palette.assign(plte, plte + count);
  out->pixels.assign(pixels, pixels + size_t(width) * height);
  std::free(rows);
  std::free(pixels);
  png_destroy_read_struct(&png, &info, nullptr);
  std::fclose(fp);
  return true;
}

// A file that can't be opened gives an empty string.
std::string slurp(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

struct RunResult {
  int status = -1;  // exit status, or -1 when the program did not exit normally
  std::string out, err;
};

class DemoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the six X characters in place, so it needs a writable string, which then
    // holds the real path.
    std::string pattern = std::string(ZEL_TEST_BINARY_DIR) + "/demo-XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root = pattern;
    // The program runs one level below root, so the captured output files stay out of its working
    // directory.
    work = root / "work";
    fs::create_directory(work);
  }
  void TearDown() override { fs::remove_all(root); }

  // Runs the program in the working directory, capturing its output.
  RunResult run(const char* program) {
    const fs::path outFile = root / "stdout", errFile = root / "stderr";
    const pid_t pid = fork();
    // The child leaves through _exit, which skips the exit handlers and stream buffers it
    // inherited from the test process. Status 127 stands for a failed setup or exec.
    if (pid == 0) {
      const int out = open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int err = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (out < 0 || err < 0 || chdir(work.c_str()) != 0) _exit(127);
      dup2(out, STDOUT_FILENO);
      dup2(err, STDERR_FILENO);
      // The extra argument must make no difference to the program. The list ends with a typed null
      // pointer, as a variadic call does not convert it.
      execl(program, program, "ignored-argument", static_cast<char*>(nullptr));
      _exit(127);
    }
    RunResult r;
    int status = 0;
    // If the fork or the wait fails, the result keeps its status of -1. A program killed by a
    // signal also ends with -1, but with its output filled in.
    if (pid < 0 || waitpid(pid, &status, 0) != pid) return r;
    if (WIFEXITED(status)) r.status = WEXITSTATUS(status);
    r.out = slurp(outFile);
    r.err = slurp(errFile);
    return r;
  }

  fs::path root, work;
};

TEST_F(DemoTest, FailuresPrintTheirMessageAfterTheBannerAndWriteNothing) {
  struct Case {
    const char* name;
    const char* program;
    // Decides which step fails: with the directory present only the font is missing, and without
    // it the output file can't be created.
    bool testDirectory;
    const char* message;
  };
  const Case cases[] = {
      {"missing font", ZEL_DEMO_MISSING_FONT, true, "Could not find/open font"},
      {"no test directory", ZEL_DEMO_SERIF_FONT, false, "Can't create test/fttest.png\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts without anything left by the one before. Removing a directory that doesn't
    // exist is not an error.
    fs::remove_all(work / "test");
    if (c.testDirectory) fs::create_directory(work / "test");
    const RunResult r = run(c.program);
    EXPECT_EQ(r.status, 1);
    // An exact comparison, so additional output fails too. The font message has no newline at its
    // end, the other one has.
    EXPECT_EQ(r.err, std::string(banner) + c.message);
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(fs::exists(work / "test" / "fttest.png"));
  }
}

TEST_F(DemoTest, WritesTheTextRunningDownwardInBlackOnWhite) {
  fs::create_directory(work / "test");
  const fs::path png = work / "test" / "fttest.png";
  const RunResult r = run(ZEL_DEMO_SERIF_FONT);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, banner);
  EXPECT_EQ(r.out, "");

  Decoded d;
  ASSERT_TRUE(decodePalettePng(png.c_str(), &d));
  EXPECT_EQ(d.colorType, PNG_COLOR_TYPE_PALETTE);

  // The size follows from the measured rectangle.
  int brect[8];
  // Measured at the origin (0, 0) without an image, so the corners can be negative.
  ASSERT_EQ(zelImageStringTTF(nullptr, brect, 0, ZEL_DEMO_SERIF_FONT_PATH, demoSize, demoAngle, 0,
                              0, demoText),
            nullptr);
  // Even entries are x and odd ones y. The rectangle is turned, so no corner is the leftmost by
  // definition and all four are compared.
  const int minX = std::min({brect[0], brect[2], brect[4], brect[6]});
  const int maxX = std::max({brect[0], brect[2], brect[4], brect[6]});
  const int minY = std::min({brect[1], brect[3], brect[5], brect[7]});
  const int maxY = std::max({brect[1], brect[3], brect[5], brect[7]});
  // With minX = -8 and maxX = 31, for example, the width is 39 + 6 = 45.
  EXPECT_EQ(d.width, maxX - minX + 2 * margin);
  EXPECT_EQ(d.height, maxY - minY + 2 * margin);
  EXPECT_GT(d.height, 2 * d.width) << "a line of text rotated to run downward";

  ASSERT_GE(d.palette.size(), 3u);
  // No channel exceeds 255, so a sum of 765 is possible only for pure white. In the same way a sum
  // of 0 means pure black.
  EXPECT_EQ(d.palette[0].red + d.palette[0].green + d.palette[0].blue, 3 * 255);
  EXPECT_EQ(d.palette[1].red + d.palette[1].green + d.palette[1].blue, 0);
  for (size_t i = 2; i < d.palette.size(); ++i) {
    const png_color& c = d.palette[i];
    EXPECT_TRUE(c.red == c.green && c.green == c.blue && c.red > 0 && c.red < 255)
        << "palette entry " << i << " is a grey between black and white";
  }

  // Ink, solid and anti-aliased, stays inside the margin.
  std::vector<int> uses(256, 0);
  for (int y = 0; y < d.height; ++y) {
    for (int x = 0; x < d.width; ++x) {
      const int index = d.pixels[size_t(y) * d.width + x];
      ++uses[index];
      if (index != 0) {
        EXPECT_TRUE(x >= margin && x < d.width - margin && y >= margin && y < d.height - margin)
            << "ink at " << x << "," << y;
      }
    }
  }
  EXPECT_GT(uses[1], 100) << "solid black stems";
  int greys = 0;
  for (size_t i = 2; i < d.palette.size(); ++i) greys += uses[i];
  EXPECT_GT(greys, 100) << "anti-aliased edges";

  // The same image drawn in this process: the program's origin and colours
  // and the file's pixels all agree.
  zelImagePtr im = zelImageCreate(d.width, d.height);
  ASSERT_NE(im, nullptr);
  // White is resolved before black so that they get indices 0 and 1 as in the file. The comparison
  // below is between indices, not colours, so the order matters.
  zelImageColorResolve(im, 255, 255, 255);
  const int black = zelImageColorResolve(im, 0, 0, 0);
  // The offset moves the measured rectangle to the margin: minX = -8 gives an x of 3 + 8 = 11, and
  // the left edge lands on 3.
  EXPECT_EQ(zelImageStringTTF(im, brect, black, ZEL_DEMO_SERIF_FONT_PATH, demoSize, demoAngle,
                              margin - minX, margin - minY, demoText),
            nullptr);
  // Counts the differences, so a mismatch gives one number instead of a message per pixel.
  int differences = 0;
  for (int y = 0; y < d.height; ++y) {
    for (int x = 0; x < d.width; ++x) {
      if (zelImageGetPixel(im, x, y) != d.pixels[size_t(y) * d.width + x]) ++differences;
    }
  }
  EXPECT_EQ(differences, 0);
  zelImageDestroy(im);

  // A second run replaces the file with the same image.
  const std::string first = slurp(png);
  const RunResult again = run(ZEL_DEMO_SERIF_FONT);
  EXPECT_EQ(again.status, 0);
  EXPECT_EQ(slurp(png), first);
}

TEST_F(DemoTest, ShapedProgramWritesThreeLinesFromTheFallbackFonts) {
  // Without its first font it fails as zeltestttf does, without a banner.
  fs::create_directory(work / "test");
  const RunResult missing = run(ZEL_DEMO_FT_MISSING_FONT);
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "Could not find/open font");
  EXPECT_FALSE(fs::exists(work / "test" / "fttest2.png"));

  const RunResult r = run(ZEL_DEMO_FT_SERIF_FONT);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "");
  Decoded d;
  ASSERT_TRUE(decodePalettePng((work / "test" / "fttest2.png").c_str(), &d));
  EXPECT_GT(d.height, d.width) << "lines rotated to run downward";
  ASSERT_GE(d.palette.size(), 3u);
  EXPECT_EQ(d.palette[0].red + d.palette[0].green + d.palette[0].blue, 3 * 255);

  // Each line alone, set here with the program's fonts, inks its own band
  // of columns (the lines are turned), right to left; the Arabic and the
  // Japanese come from the fallback fonts, none of them a missing glyph.
  const std::string fonts = std::string(ZEL_DEMO_SERIF_FONT_PATH) + ";KacstBook;VL Gothic";
  const char* lines[] = {
      demoText,
      "\xD9\x85\xD8\xB1\xD8\xAD\xD8\xA8\xD8\xA7 \xD8\xA8\xD8\xA7\xD9\x84\xD8\xB9\xD8\xA7\xD9\x84\xD9\x85",
      "\xE3\x81\x93\xE3\x82\x93\xE3\x81\xAB\xE3\x81\xA1\xE3\x81\xAF\xE3\x80\x81\xE4\xB8\x96\xE7\x95\x8C"};
  int brect[8];
  // All three lines are measured together, because the origin used for each single line has to be
  // that of the whole block.
  ASSERT_EQ(zelImageStringFT(nullptr, brect, 0, fonts.c_str(), demoSize, demoAngle, 0, 0,
                             (std::string(lines[0]) + "\n" + lines[1] + "\n" + lines[2]).c_str()),
            nullptr);
  const int minX = std::min({brect[0], brect[2], brect[4], brect[6]});
  const int minY = std::min({brect[1], brect[3], brect[5], brect[7]});
  // The first line only has to end within the image. After that each line is held against the
  // right edge of the one before.
  int previousRight = d.width;
  for (int line = 0; line < 3; ++line) {
    SCOPED_TRACE(line);
    zelImagePtr im = zelImageCreate(d.width, d.height);
    zelImageColorResolve(im, 255, 255, 255);
    const int black = zelImageColorResolve(im, 0, 0, 0);
    std::string text;
    for (int k = 0; k < line; ++k) text += "\n";
    text += lines[line];
    ASSERT_EQ(zelImageStringFT(im, brect, black, fonts.c_str(), demoSize, demoAngle,
                               margin - minX, margin - minY, text.c_str()),
              nullptr);
    // The bounds start reversed, so the first inked pixel sets both of them.
    int left = d.width, right = -1, matched = 0, inked = 0;
    for (int y = 0; y < d.height; ++y)
      for (int x = 0; x < d.width; ++x)
        if (zelImageGetPixel(im, x, y) == black) {
          ++inked;
          left = std::min(left, x);
          right = std::max(right, x);
          // Counts the solid black pixels that are also inked in the program's image, where index
          // 0 is the white background.
          matched += d.pixels[size_t(y) * d.width + x] != 0;
        }
    zelImageDestroy(im);
    EXPECT_GT(inked, 200);
    // One tenth may differ. With 250 inked pixels, more than 225 have to match.
    EXPECT_GT(matched, inked * 9 / 10) << "the program's image shows this line";
    EXPECT_LT(right, previousRight);
    EXPECT_GE(left, margin);
    previousRight = right;

    // Lays out the line by itself to see which font supplied each glyph, which the pixels can't
    // tell.
    zel::detail::FtLayout layout;
    ASSERT_EQ(zel::detail::ftLayout(fonts.c_str(), demoSize, demoAngle, zel::detail::FtOptions(),
                                    lines[line], &layout),
              nullptr);
    for (const zel::detail::FtGlyph& g : layout.glyphs) {
      // Glyph 0 is what a font shows for a character it doesn't have.
      EXPECT_NE(g.id, 0u);
      // The cluster leads from a glyph back to its character in the text. Spaces are left out, as
      // they may come from another font of the list.
      if (layout.text[g.cluster] != ' ') {
        EXPECT_EQ(g.font, line);
      }
    }
  }
}

}  // namespace
