// Test helpers built directly on libjpeg, independent of the library's own
// JPEG reader: write fixture JPEGs (grey, colour, CMYK with and without the
// Adobe marker, baseline or progressive, with restart markers) and decode a
// JPEG held in memory as libjpeg itself does.
#ifndef ZEL_TEST_JPEG_UTIL_H
#define ZEL_TEST_JPEG_UTIL_H

#include <cstddef>
#include <string>
#include <vector>

namespace jpegutil {

using Bytes = std::vector<unsigned char>;

enum class Kind {
    gray,         // one component
    color,        // YCbCr
    cmyk,         // four components, no Adobe marker: 0 means no ink
    cmykInverted, // with the Adobe marker: every sample stored inverted
};

struct Spec {
    int width = 32;
    int height = 24;
    Kind kind = Kind::color;
    bool progressive = false;
    int restartRows = 0; // restart marker every this many MCU rows (0: none)
    int quality = 90;
};

// Packed RGB of width x height pixels, row by row.
using Rgb = std::vector<unsigned char>;

// A photo-like picture: smooth gradients, a few hard edges and some
// texture; asymmetric, so that flips and transpositions show.
Rgb photo(int width, int height);

// Encodes rgb as spec says (grey takes the mean of the channels; CMYK takes
// c = 255 - r, m = 255 - g, y = 255 - b, k = 0, stored inverted for
// cmykInverted).
Bytes encode(const Spec &spec, const Rgb &rgb);

// Decodes with libjpeg into packed RGB (grey replicated, CMYK turned into
// RGB by the same convention); ok false when libjpeg refuses the stream.
struct Decoded {
    bool ok = false;
    int width = 0;
    int height = 0;
    Rgb rgb;
};
Decoded decode(const Bytes &jpeg);

// PSNR in dB of b against a (same size); 99 for identical pixels.
double psnr(const unsigned char *a, const unsigned char *b, std::size_t bytes);

} // namespace jpegutil

#endif // ZEL_TEST_JPEG_UTIL_H
