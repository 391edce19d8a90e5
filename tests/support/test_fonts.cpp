/*
 * Looks up glyphs by name in the header's table, joins their boxes into one and builds font paths
 * under the test build directory.
 */
#include "test_fonts.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace testfonts {

std::string path(const char* name) {
  return std::string(ZEL_TEST_BINARY_DIR) + "/fonts/" + name;
}

Box boundingBox(const Glyph& glyph) {
  if (glyph.boxes.empty()) return {0, 0, 0, 0};
  // Starts from a real box, since starting from zeros would pull the xMin of A from 64 to 0.
  Box box = glyph.boxes.front();
  for (const Box& b : glyph.boxes) {
    box.xMin = std::min(box.xMin, b.xMin);
    box.yMin = std::min(box.yMin, b.yMin);
    box.xMax = std::max(box.xMax, b.xMax);
    box.yMax = std::max(box.yMax, b.yMax);
  }
  return box;
}

const Glyph& glyph(const char* name) {
  for (const Glyph& g : glyphs) {
    if (std::strcmp(g.name, name) == 0) return g;
  }
  std::fprintf(stderr, "testfonts: no glyph named %s\n", name);
  std::abort();
}

}  // namespace testfonts
