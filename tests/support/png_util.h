// Test helpers built directly on libpng, independent of the library's own
// PNG codec: decode a PNG held in memory into its raw contents, and write
// fixture PNGs of any colour type, bit depth, tRNS form and interlace.
//
// Samples are always the unscaled values stored in the file: a 2-bit grey
// sample is 0..3, a 16-bit one 0..65535, a palette pixel is its index.
// Rows are unpacked to one value per sample whatever the bit depth.
#ifndef ZEL_TEST_PNG_UTIL_H
#define ZEL_TEST_PNG_UTIL_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace pngutil {

// PNG colour types (the IHDR byte).
constexpr int kGray = 0;
constexpr int kRgb = 2;
constexpr int kPalette = 3;
constexpr int kGrayAlpha = 4;
constexpr int kRgbAlpha = 6;

// Samples per pixel of a colour type: 1, 3, 1, 2 or 4 (0 for an unknown type).
int channelsOf(int colorType);

// The contents of one PNG: what decodePng reports and what encodePng writes.
struct PngData {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    int bitDepth = 8;
    int colorType = kPalette;
    bool interlace = false; // Adam7

    // PLTE entries (colour type 3; encodePng also writes them for 2 and 6
    // when given, as a suggested palette).
    std::vector<std::array<std::uint8_t, 3>> palette;

    // tRNS. For colour type 3: one alpha per palette entry (possibly fewer
    // entries than the palette). For types 0 and 2: hasTrnsColor and the raw
    // sample value(s) (trnsGray, or trnsRed/Green/Blue). No tRNS when
    // trnsAlpha is empty and hasTrnsColor is false.
    std::vector<std::uint8_t> trnsAlpha;
    bool hasTrnsColor = false;
    std::uint16_t trnsGray = 0;
    std::uint16_t trnsRed = 0;
    std::uint16_t trnsGreen = 0;
    std::uint16_t trnsBlue = 0;

    // width * height * channelsOf(colorType) values, row by row, the
    // channels of a pixel together (R, G, B, A / grey, alpha).
    std::vector<std::uint16_t> samples;

    int channels() const { return channelsOf(colorType); }
    bool hasTrns() const { return !trnsAlpha.empty() || hasTrnsColor; }
    // Sample c of pixel (x, y); for a palette image sample(x, y) is the index.
    std::uint16_t sample(std::uint32_t x, std::uint32_t y, int c = 0) const {
        return samples[(static_cast<std::size_t>(y) * width + x) * channels() +
                       static_cast<std::size_t>(c)];
    }
    std::uint16_t &sample(std::uint32_t x, std::uint32_t y, int c = 0) {
        return samples[(static_cast<std::size_t>(y) * width + x) * channels() +
                       static_cast<std::size_t>(c)];
    }
};

// Result of decodePng: ok false and the libpng message in error when libpng
// refused the stream.
struct Decoded {
    bool ok = false;
    std::string error;
    PngData png;
};

// Decodes size bytes with libpng (no transformations apart from unpacking).
Decoded decodePng(const void *data, std::size_t size);
Decoded decodePng(const std::vector<unsigned char> &bytes);
// Reads a whole file into memory (empty when it cannot be read).
std::vector<unsigned char> readFile(const std::string &path);

// Writes png with libpng into memory: IHDR, PLTE when palette is non-empty,
// tRNS when hasTrns(), IDAT, IEND. Returns an empty vector (and records a
// gtest failure) when libpng refuses the description.
std::vector<unsigned char> encodePng(const PngData &png);

// A blank description of the given shape: samples all 0, no palette.
PngData makePng(std::uint32_t width, std::uint32_t height, int colorType,
                int bitDepth, bool interlace = false);

// Every (colour type, bit depth) pair the PNG format allows.
struct Format {
    int colorType;
    int bitDepth;
};
const std::vector<Format> &allFormats();

// Chunk access in a PNG byte stream: offset of the length field of the
// first chunk of that type (-1 if none), its data length, and a CRC
// recomputation after the chunk's type or data have been altered.
long findChunk(const std::vector<unsigned char> &bytes, const char *type);
std::uint32_t chunkLength(const std::vector<unsigned char> &bytes, long offset);
void fixChunkCrc(std::vector<unsigned char> &bytes, long offset);
// The chunk types of a stream in order ("IHDR", "PLTE", ...), as far as the
// chunk lengths can be followed.
std::vector<std::string> chunkTypes(const std::vector<unsigned char> &bytes);

} // namespace pngutil

#endif // ZEL_TEST_PNG_UTIL_H
