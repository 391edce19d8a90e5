// Pillow (Debian's python3-pil) as an independent decoder of the files the
// library writes.
#ifndef ZEL_TEST_PILLOW_VIEW_H
#define ZEL_TEST_PILLOW_VIEW_H

#include <string>
#include <utility>
#include <vector>

namespace pillow {

// True when /usr/bin/python3 imports PIL.
bool available();

// What Pillow makes of bytes (stored in a file with the given suffix,
// ".jpg" or ".webp"): "W H MODE FRAMES" and, for each point, " r,g,b,a" of
// the first frame converted to RGBA; empty when Pillow fails to read it.
std::string view(const std::vector<unsigned char> &bytes, const char *suffix,
                 const std::vector<std::pair<int, int>> &points);

} // namespace pillow

#endif // ZEL_TEST_PILLOW_VIEW_H
