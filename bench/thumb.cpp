// zelthumb: the whole thumbnail job in one process, for bench/thumb_bench.py.
//
//   zelthumb zel IN OUT.png SIDE COLORS REPEATS
//       decodes IN (JPEG, else PNG), reduces it to fit SIDE x SIDE,
//       quantises it to COLORS (0: an RGBA thumbnail) and encodes a PNG in
//       memory, REPEATS times; writes the last PNG to OUT.png (an RGBA
//       thumbnail as a PPM, for its quality only)
//   zelthumb vips IN OUT.png SIDE REPEATS
//       the same job through libvips: vips_thumbnail_buffer, then
//       vips_pngsave_buffer with palette (libimagequant, 256 colours),
//       on one thread and with libvips' operation cache off, so that every
//       repetition does the work (run it with OMP_NUM_THREADS=1, as
//       thumb_bench.py does: libimagequant's OpenMP threads are not
//       libvips' to limit)
//
// Prints the median milliseconds of one repetition.
#include <vips/vips.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "slurp.h"
#include "zel.h"

namespace {

using bench::slurp;

bool spill(const char *path, const void *data, size_t size) {
    FILE *f = std::fopen(path, "wb");
    if (f == nullptr)
        return false;
    const bool ok = std::fwrite(data, 1, size, f) == size;
    return std::fclose(f) == 0 && ok;
}

using Clock = std::chrono::steady_clock;

double ms(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// A binary PPM of an image's colours, for the quality of an RGBA
// thumbnail (the photos here are opaque).
void *ppmOf(zelImagePtr im, int *size) {
    char header[64];
    const int n = std::snprintf(header, sizeof(header), "P6\n%d %d\n255\n", im->width, im->height);
    const size_t bytes = static_cast<size_t>(n) + 3 * static_cast<size_t>(im->width) * im->height;
    auto *out = static_cast<unsigned char *>(zelMalloc(bytes));
    if (out == nullptr)
        return nullptr;
    std::memcpy(out, header, static_cast<size_t>(n));
    unsigned char *p = out + n;
    for (int y = 0; y < im->height; y++)
        for (int x = 0; x < im->width; x++) {
            const int c = zelImageGetPixel(im, x, y);
            *p++ = static_cast<unsigned char>(zelColorRed(c));
            *p++ = static_cast<unsigned char>(zelColorGreen(c));
            *p++ = static_cast<unsigned char>(zelColorBlue(c));
        }
    *size = static_cast<int>(bytes);
    return out;
}

// One zel thumbnail: decoded, reduced and quantised by the reader, then
// written as a PNG into memory.
void *zelThumb(const std::vector<unsigned char> &bytes, int side, int colors, int *size) {
    const zelQuantizeOptions options{colors, 0, side};
    zelImagePtr im = nullptr;
    if (bytes.size() > 2 && bytes[0] == 0xff && bytes[1] == 0xd8) {
        im = zelImageCreateFromJpegPtr(static_cast<int>(bytes.size()), bytes.data(), &options);
    } else {
        im = zelImageCreateFromPngPtrEx(static_cast<int>(bytes.size()), bytes.data(), &options);
    }
    if (im == nullptr)
        return nullptr;
    void *png = zelImageIsRGBA(im) ? ppmOf(im, size) : zelImagePngPtr(im, size);
    zelImageDestroy(im);
    return png;
}

void *vipsThumb(const std::vector<unsigned char> &bytes, int side, size_t *size) {
    VipsImage *thumb = nullptr;
    if (vips_thumbnail_buffer(const_cast<unsigned char *>(bytes.data()), bytes.size(), &thumb,
                              side, nullptr) != 0)
        return nullptr;
    void *png = nullptr;
    const int failed = vips_pngsave_buffer(thumb, &png, size, "palette", TRUE, nullptr);
    g_object_unref(thumb);
    return failed ? nullptr : png;
}

} // namespace

int main(int argc, char **argv) {
    const bool zel = argc == 7 && std::strcmp(argv[1], "zel") == 0;
    const bool vips = argc == 6 && std::strcmp(argv[1], "vips") == 0;
    if (!zel && !vips) {
        std::fprintf(stderr, "usage: zelthumb zel IN OUT.png SIDE COLORS REPEATS\n"
                             "       zelthumb vips IN OUT.png SIDE REPEATS\n");
        return 2;
    }
    const std::vector<unsigned char> bytes = slurp(argv[2]);
    const int side = std::atoi(argv[4]);
    const int repeats = std::max(1, std::atoi(argv[argc - 1]));
    if (vips) {
        if (VIPS_INIT(argv[0]) != 0)
            return 1;
        vips_concurrency_set(1);
        vips_cache_set_max(0);
    }
    std::vector<double> times;
    for (int i = 0; i < repeats; i++) {
        const auto t0 = Clock::now();
        void *png = nullptr;
        size_t size = 0;
        if (zel) {
            int n = 0;
            png = zelThumb(bytes, side, std::atoi(argv[5]), &n);
            size = static_cast<size_t>(n);
        } else {
            png = vipsThumb(bytes, side, &size);
        }
        times.push_back(ms(t0, Clock::now()));
        if (png == nullptr) {
            std::fprintf(stderr, "zelthumb: cannot make a thumbnail of %s\n", argv[2]);
            return 1;
        }
        if (i == repeats - 1 && !spill(argv[3], png, size))
            return 1;
        if (zel)
            zelFree(png);
        else
            g_free(png);
    }
    std::printf("%.3f\n", median(times));
    return 0;
}
