// Raw libpng reads of the benchmarks: the whole image into one block of
// rows, with the input and the transforms each workload sets.
#ifndef ZEL_BENCH_LIBPNG_ROWS_H
#define ZEL_BENCH_LIBPNG_ROWS_H

#include <png.h>

#include <csetjmp>
#include <cstddef>
#include <cstdlib>

#include "workloads.h"

namespace bench {

// The reader's truecolour palette (kCubeSize entries) as libpng's.
inline void cubePalette(png_color *cube) {
    for (int r = 0, i = 0; r < kCubeLevels; r++)
        for (int g = 0; g < kCubeLevels; g++)
            for (int b = 0; b < kCubeLevels; b++, i++)
                cube[i] = {static_cast<png_byte>(r * kCubeStep),
                           static_cast<png_byte>(g * kCubeStep),
                           static_cast<png_byte>(b * kCubeStep)};
}

// The decoded rows, rowBytes apart in one block of std::malloc (the
// caller frees it); block is null when libpng failed.
struct LibpngRows {
    unsigned char *block;
    std::size_t rowBytes;
    png_uint_32 width, height;
};

// connect(png) sets the input; transform(png, info) sets the transforms
// once png_read_info has run.
template <class Connect, class Transform>
LibpngRows readLibpngRows(Connect connect, Transform transform) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    unsigned char *volatile block = nullptr;
    png_bytep *volatile rows = nullptr;
    if (setjmp(png_jmpbuf(png))) {
        std::free(block);
        std::free(rows);
        png_destroy_read_struct(&png, &info, nullptr);
        return {nullptr, 0, 0, 0};
    }
    connect(png);
    png_read_info(png, info);
    const png_uint_32 width = png_get_image_width(png, info);
    const png_uint_32 height = png_get_image_height(png, info);
    transform(png, info);
    png_read_update_info(png, info);
    const std::size_t rowBytes = png_get_rowbytes(png, info);
    block = static_cast<unsigned char *>(std::malloc(rowBytes * height));
    rows = static_cast<png_bytep *>(std::malloc(height * sizeof(png_bytep)));
    for (png_uint_32 y = 0; y < height; y++)
        rows[y] = block + rowBytes * y;
    png_read_image(png, rows);
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    std::free(rows);
    return {block, rowBytes, width, height};
}

} // namespace bench

#endif // ZEL_BENCH_LIBPNG_ROWS_H
