// Helpers of the shape and fill tests: owned images, pixel snapshots, a
// visiting-order recorder and random images with brushes, tiles and styles.
#ifndef ZEL_TEST_DRAW_HELPERS_H
#define ZEL_TEST_DRAW_HELPERS_H

#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "zel.h"

namespace drawtest {

struct ImageDeleter {
    void operator()(zelImagePtr im) const { zelImageDestroy(im); }
};
using Image = std::unique_ptr<zelImage, ImageDeleter>;

inline Image makeImage(int w, int h) { return Image(zelImageCreate(w, h)); }

inline std::vector<unsigned char> snapshot(zelImagePtr im) {
    std::vector<unsigned char> out;
    for (int y = 0; y < im->height; y++)
        out.insert(out.end(), im->pixels[y], im->pixels[y] + im->width);
    return out;
}

// The image as text, one line per row: '.' for index 0, '#' for any other.
inline std::string mask(zelImagePtr im) {
    std::string out;
    for (int y = 0; y < im->height; y++) {
        for (int x = 0; x < im->width; x++)
            out += im->pixels[y][x] ? '#' : '.';
        out += '\n';
    }
    return out;
}

// Number of distinct entries of the order-recording style.
constexpr int orderStyleLength = 255;

// Sets a style whose entries 1, 2, 3, ... name the visit that drew them: on an
// image of index 0, after up to 255 visits each pixel holds the number of its
// last visit, and styleIndex counts all visits, outside pixels included.
inline void recordOrder(zelImagePtr im) {
    std::vector<int> style(orderStyleLength);
    for (int i = 0; i < orderStyleLength; i++)
        style[i] = i + 1;
    zelImageSetStyle(im, style.data(), orderStyleLength);
}

// Pixels of a recorded image in the order of their (last) visit.
inline std::vector<std::pair<int, int>> visitOrder(zelImagePtr im) {
    std::vector<std::pair<int, int>> byVisit(orderStyleLength + 1, {-1, -1});
    for (int y = 0; y < im->height; y++)
        for (int x = 0; x < im->width; x++)
            if (im->pixels[y][x])
                byVisit[im->pixels[y][x]] = {x, y};
    std::vector<std::pair<int, int>> out;
    for (const auto &p : byVisit)
        if (p.first >= 0)
            out.push_back(p);
    return out;
}

// A small image with a palette of `colours` slots whose components are not in
// index order and random pixels below `colours`.
inline Image randomImage(std::mt19937 &rng, int w, int h, int colours) {
    Image im = makeImage(w, h);
    for (int i = 0; i < colours; i++)
        zelImageColorAllocate(im.get(), (i * 97) % 256, 255 - i, (i * 31) % 256);
    std::uniform_int_distribution<int> pick(0, colours - 1);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            zelImageSetPixel(im.get(), x, y, pick(rng));
    return im;
}

// A palette image of six colours, its pixels in slanted stripes of the
// first five, anti-aliasing in the sixth: coverage blends over varied
// backgrounds.
inline void stripedForAntiAliasing(zelImagePtr im) {
    for (int c = 0; c < 6; c++)
        zelImageColorAllocate(im, 40 * c, 255 - 40 * c, (90 * c) & 255);
    for (int y = 0; y < im->height; y++)
        for (int x = 0; x < im->width; x++)
            im->pixels[y][x] = static_cast<unsigned char>((x / 3 + y) % 5);
    zelImageSetAntiAliased(im, 5);
}

} // namespace drawtest

#endif // ZEL_TEST_DRAW_HELPERS_H
