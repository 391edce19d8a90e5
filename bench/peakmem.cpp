// Peak memory of one PNG read, in a process of its own.
//   zelpeakmem write FILE    writes the 4096 x 4096 truecolour fixture
//   zelpeakmem zel FILE      reads it with zel
//   zelpeakmem libpng FILE   reads it with raw libpng, same transforms
// Prints "KIB_BEFORE KIB_PEAK": the resident high-water mark before and
// after the read, so that the difference is what the read itself needed.
#include "libpng_rows.h"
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
    cubePalette(cube);
    const LibpngRows out = readLibpngRows(
        [in](png_structp png) { png_init_io(png, in); },
        [&cube](png_structp png, png_infop) {
            png_set_quantize(png, cube, kCubeSize, kCubeSize, nullptr, 1);
        });
    if (out.block == nullptr)
        return 1;
    const int sum = out.block[out.rowBytes * out.height / 2];
    std::free(out.block);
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
