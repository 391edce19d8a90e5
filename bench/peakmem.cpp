// Peak memory of one PNG read, in a process of its own.
//   zelpeakmem write FILE    writes the 4096 x 4096 truecolour fixture
//   zelpeakmem zel FILE      reads it with zel
//   zelpeakmem libpng FILE   reads it with raw libpng, same transforms
// Prints "KIB_BEFORE KIB_PEAK": the resident high-water mark before and
// after the read, so that the difference is what the read itself needed.
#include "workloads.h"

#include <png.h>
#include <sys/resource.h>
#include <zel.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

using namespace bench;

namespace {

long maxRssKib() {
    rusage usage = {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

int readLibpng(FILE *in) {
    png_color cube[kCubeSize];
    for (int r = 0, i = 0; r < kCubeLevels; r++)
        for (int g = 0; g < kCubeLevels; g++)
            for (int b = 0; b < kCubeLevels; b++, i++)
                cube[i] = {static_cast<png_byte>(r * kCubeStep),
                           static_cast<png_byte>(g * kCubeStep),
                           static_cast<png_byte>(b * kCubeStep)};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    unsigned char *volatile block = nullptr;
    png_bytep *volatile rows = nullptr;
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return 1;
    }
    png_init_io(png, in);
    png_read_info(png, info);
    const png_uint_32 height = png_get_image_height(png, info);
    png_set_quantize(png, cube, kCubeSize, kCubeSize, nullptr, 1);
    png_read_update_info(png, info);
    const std::size_t rowBytes = png_get_rowbytes(png, info);
    block = static_cast<unsigned char *>(std::malloc(rowBytes * height));
    rows = static_cast<png_bytep *>(std::malloc(height * sizeof(png_bytep)));
    for (png_uint_32 y = 0; y < height; y++)
        rows[y] = block + rowBytes * y;
    png_read_image(png, rows);
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    const int sum = block[rowBytes * height / 2];
    std::free(block);
    std::free(rows);
    return sum < 0;
}

int readZel(FILE *in) {
    zelImagePtr im = zelImageCreateFromPng(in);
    if (im == nullptr)
        return 1;
    zelImageDestroy(im);
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: zelpeakmem write|zel|libpng FILE\n");
        return 2;
    }
    if (std::strcmp(argv[1], "write") == 0) {
        const auto png = encodeRgb(makeRgb(kPeakPngSize), kPeakPngSize);
        std::ofstream out(argv[2], std::ios::binary);
        out.write(reinterpret_cast<const char *>(png.data()),
                  static_cast<std::streamsize>(png.size()));
        return out ? 0 : 1;
    }
    FILE *in = std::fopen(argv[2], "rb");
    if (in == nullptr)
        return 1;
    const long before = maxRssKib();
    int rc = 2;
    if (std::strcmp(argv[1], "zel") == 0)
        rc = readZel(in);
    else if (std::strcmp(argv[1], "libpng") == 0)
        rc = readLibpng(in);
    const long peak = maxRssKib();
    std::fclose(in);
    std::printf("%ld %ld\n", before, peak);
    return rc;
}
