// zeltestttf: sets one line of TrueType text, rotated to run downward, in
// black on white and writes it to test/fttest.png.
//
// Everything is fixed; command-line arguments are ignored.  Exit status 0
// when the PNG was written, 1 on any reported failure.
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "zel.h"

// The build may point the program at another font (the tests do).
#ifndef ZEL_DEMO_FONT_PATH
#define ZEL_DEMO_FONT_PATH "/usr/local/lib/fonts/truetype/misc/times.ttf"
#endif

namespace {

constexpr const char* fontPath = ZEL_DEMO_FONT_PATH;
constexpr const char* text = "Hello. Qyjpqg,";
constexpr double pointSize = 40.0;
constexpr double angle = -1.570796;  // not quite -pi/2
constexpr int margin = 3;
constexpr const char* outputPath = "test/fttest.png";

constexpr const char* banner[] = {
    "HEY! THIS IS FOR THE FREETYPE 1.x LIBRARY.\n\n",
    "For better results, look at 'zeltestft' and the\n",
    "new zelImageStringFT function, which uses\n",
    "the new FreeType 2.x library.\n\n",
};

}  // namespace

int main() {
  for (const char* line : banner) std::fputs(line, stderr);

  int brect[8];
  if (const char* err = zelImageStringTTF(nullptr, brect, 0, fontPath, pointSize, angle, 0, 0, text)) {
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

  if (const char* err = zelImageStringTTF(im, brect, black, fontPath, pointSize, angle,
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
