// check_png FILE WIDTH HEIGHT MIN_COLOURS
//
// Decodes FILE with libpng directly and checks that it is a palette PNG (or,
// for the RGBA examples, an 8-bit RGB or RGBA one) of the given size, that it holds ink (at least 1% of its pixels differ in
// colour from its top left pixel, and at least 1% do not) and that its
// pixels use at least MIN_COLOURS distinct colours (anti-aliased text
// brings in blends). Prints what is wrong and exits 1, else exits 0.
#include <array>
#include <cstdio>
#include <cstdlib>
#include <set>

#include "png_util.h"

int main(int argc, char **argv) {
    if (argc != 5) {
        std::fputs("usage: check_png FILE WIDTH HEIGHT MIN_COLOURS\n", stderr);
        return 2;
    }
    const char *path = argv[1];
    const unsigned long width = std::strtoul(argv[2], nullptr, 10);
    const unsigned long height = std::strtoul(argv[3], nullptr, 10);
    const unsigned long minColours = std::strtoul(argv[4], nullptr, 10);

    const std::vector<unsigned char> bytes = pngutil::readFile(path);
    if (bytes.empty()) {
        std::fprintf(stderr, "%s: missing or empty\n", path);
        return 1;
    }
    const pngutil::Decoded decoded = pngutil::decodePng(bytes);
    if (!decoded.ok) {
        std::fprintf(stderr, "%s: libpng: %s\n", path, decoded.error.c_str());
        return 1;
    }
    const pngutil::PngData &png = decoded.png;
    const bool truecolour = png.colorType == 2 || png.colorType == 6;
    if (png.colorType != pngutil::kPalette && !(truecolour && png.bitDepth == 8)) {
        std::fprintf(stderr, "%s: colour type %d, not a palette nor 8-bit truecolour\n", path,
                     png.colorType);
        return 1;
    }
    if (png.width != width || png.height != height) {
        std::fprintf(stderr, "%s: %ux%u, expected %lux%lu\n", path, png.width, png.height,
                     width, height);
        return 1;
    }

    const auto colourAt = [&](std::uint32_t x, std::uint32_t y) {
        if (truecolour)
            return std::array<std::uint8_t, 3>{static_cast<std::uint8_t>(png.sample(x, y, 0)),
                                               static_cast<std::uint8_t>(png.sample(x, y, 1)),
                                               static_cast<std::uint8_t>(png.sample(x, y, 2))};
        const std::uint16_t index = png.sample(x, y);
        if (index >= png.palette.size()) {
            std::fprintf(stderr, "%s: index %u past the palette at (%u, %u)\n", path,
                         index, x, y);
            std::exit(1);
        }
        return png.palette[index];
    };
    const std::array<std::uint8_t, 3> background = colourAt(0, 0);
    std::set<std::array<std::uint8_t, 3>> colours;
    unsigned long ink = 0;
    for (std::uint32_t y = 0; y < png.height; y++)
        for (std::uint32_t x = 0; x < png.width; x++) {
            const std::array<std::uint8_t, 3> c = colourAt(x, y);
            colours.insert(c);
            if (c != background)
                ink++;
        }
    const unsigned long total = width * height;
    if (ink * 100 < total || (total - ink) * 100 < total) {
        std::fprintf(stderr, "%s: %lu of %lu pixels differ from the background\n", path,
                     ink, total);
        return 1;
    }
    if (colours.size() < minColours) {
        std::fprintf(stderr, "%s: %zu colours, expected at least %lu\n", path,
                     colours.size(), minColours);
        return 1;
    }
    return 0;
}
