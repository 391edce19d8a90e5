// zeltestft: sets the line of zeltestttf, rotated to run downward, through
// the shaped-text call, followed by a line of Arabic and a line of Japanese
// that come from fallback fonts, in black on white, and writes the image to
// test/fttest2.png.
//
// Everything is fixed; command-line arguments are ignored.  Exit status 0
// when the PNG was written, 1 on any reported failure.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "zel.h"

// The build may point the program at another font (the tests do).
#ifndef ZEL_DEMO_FONT_PATH
#define ZEL_DEMO_FONT_PATH "/usr/local/lib/fonts/truetype/misc/times.ttf"
#endif

namespace {

// The first font sets the Latin line; the Arabic line falls back to
// KacstBook (fonts-kacst), the Japanese one to VL Gothic (fonts-vlgothic).
constexpr const char* fontPath = ZEL_DEMO_FONT_PATH;
const std::string fontList = std::string(fontPath) + ";KacstBook;VL Gothic";
constexpr const char* firstLine = "Hello. Qyjpqg,";
constexpr const char* text =
    "Hello. Qyjpqg,\n"
    "\xD9\x85\xD8\xB1\xD8\xAD\xD8\xA8\xD8\xA7 \xD8\xA8\xD8\xA7\xD9\x84\xD8\xB9\xD8\xA7\xD9\x84\xD9\x85\n"  // Arabic: hello, world
    "\xE3\x81\x93\xE3\x82\x93\xE3\x81\xAB\xE3\x81\xA1\xE3\x81\xAF\xE3\x80\x81\xE4\xB8\x96\xE7\x95\x8C";  // Japanese: hello, world
constexpr double pointSize = 40.0;
constexpr double angle = -1.570796;  // not quite -pi/2, as zeltestttf
constexpr int margin = 3;
constexpr const char* outputPath = "test/fttest2.png";

}  // namespace

int main() {
  int brect[8];
  // The first font alone, so that without it the program fails as
  // zeltestttf does instead of setting everything in the fallbacks.
  if (const char* err = zelImageStringFT(nullptr, brect, 0, fontPath, pointSize, angle, 0, 0, firstLine)) {
    std::fputs(err, stderr);
    return 1;
  }
  if (const char* err = zelImageStringFT(nullptr, brect, 0, fontList.c_str(), pointSize, angle, 0, 0, text)) {
    std::fputs(err, stderr);
    return 1;
  }

  const int minX = std::min({brect[0], brect[2], brect[4], brect[6]});
  const int maxX = std::max({brect[0], brect[2], brect[4], brect[6]});
  const int minY = std::min({brect[1], brect[3], brect[5], brect[7]});
  const int maxY = std::max({brect[1], brect[3], brect[5], brect[7]});

  zelImagePtr im = zelImageCreate(maxX - minX + 2 * margin, maxY - minY + 2 * margin);
  if (!im) {
    std::fprintf(stderr, "Can't create a %dx%d image\n", maxX - minX + 2 * margin,
                 maxY - minY + 2 * margin);
    return 1;
  }

  // A new image's pixels all hold index 0, so resolving white first makes
  // the whole image white.
  zelImageColorResolve(im, 255, 255, 255);
  const int black = zelImageColorResolve(im, 0, 0, 0);

  if (const char* err = zelImageStringFT(im, brect, black, fontList.c_str(), pointSize, angle,
                                         margin - minX, margin - minY, text)) {
    std::fputs(err, stderr);
    zelImageDestroy(im);
    return 1;
  }

  FILE* out = std::fopen(outputPath, "wb");
  if (!out) {
    std::fprintf(stderr, "Can't create %s\n", outputPath);
    zelImageDestroy(im);
    std::exit(1);
  }
  zelImagePng(im, out);
  std::fclose(out);
  zelImageDestroy(im);
  return 0;
}
