// Checks a JPEG or WebP an example wrote, decoded by libjpeg or libwebp
// directly: usage check_photo FILE WIDTH HEIGHT LEAST_COLOURS. Exits 0 when
// the file decodes to that size with at least that many distinct colours.
#include <webp/decode.h>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "jpeg_util.h"

// Reads the whole file into memory, picks a decoder by the file name's ending, and brings both
// decoders' output into one interleaved pixel buffer, so that a single loop can count colours. An
// empty buffer stands for a failed decode in either branch. Wrong usage exits 2, any failed check
// 1.
int main(int argc, char **argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: check_photo FILE WIDTH HEIGHT LEAST_COLOURS\n");
        return 2;
    }
    FILE *f = std::fopen(argv[1], "rb");
    if (f == nullptr) {
        std::fprintf(stderr, "cannot open %s\n", argv[1]);
        return 1;
    }
    std::vector<unsigned char> bytes;
    // c is an int so that a 0xff byte stays distinct from EOF.
    for (int c; (c = std::getc(f)) != EOF;)
        bytes.push_back(static_cast<unsigned char>(c));
    std::fclose(f);
    const std::string name = argv[1];
    // The length test keeps size() - 5 from wrapping; the match is case-sensitive, and any other
    // name goes to the JPEG decoder.
    const bool webp = name.size() > 5 && name.substr(name.size() - 5) == ".webp";
    int width = 0, height = 0;
    std::vector<unsigned char> pixels;
    int step = 3;
    if (webp) {
        unsigned char *rgba = WebPDecodeRGBA(bytes.data(), bytes.size(), &width, &height);
        if (rgba != nullptr)
            pixels.assign(rgba, rgba + static_cast<std::size_t>(width) * height * 4);
        // The pixels were copied above, so libwebp's buffer can go; a null pointer is accepted
        // here.
        WebPFree(rgba);
        step = 4;
    } else {
        const jpegutil::Decoded d = jpegutil::decode(bytes);
        if (d.ok) {
            width = d.width;
            height = d.height;
            pixels = d.rgb;
        }
    }
    if (pixels.empty()) {
        std::fprintf(stderr, "%s does not decode\n", argv[1]);
        return 1;
    }
    // Each colour is packed into one number, e.g. 90, 140, 230 gives 0x5a8ce6; with a step of 4
    // the alpha byte is skipped, so pixels differing only in alpha count once.
    std::set<long> colours;
    for (std::size_t i = 0; i + 2 < pixels.size(); i += static_cast<std::size_t>(step))
        colours.insert(pixels[i] << 16 | pixels[i + 1] << 8 | pixels[i + 2]);
    if (width != std::atoi(argv[2]) || height != std::atoi(argv[3]) ||
        static_cast<long>(colours.size()) < std::atol(argv[4])) {
        std::fprintf(stderr, "%s: %d x %d with %zu colours\n", argv[1], width, height,
                     colours.size());
        return 1;
    }
    return 0;
}
