// zelphoto: times the photo paths for bench/photo_bench.py.
//
//   zelphoto read IN OUT.png COLORS DITHER MAXSIDE REPEATS
//       reads IN (JPEG, else PNG through the quantiser) REPEATS times and
//       writes the last image as OUT.png
//   zelphoto scale IN.png OUT.png WIDTH HEIGHT REPEATS
//       reads a palette PNG once, scales it REPEATS times with
//       zelImageScaleFilter and the area average (zelFilterBox) and writes
//       the last result
//
// Prints the median milliseconds of one repetition.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "slurp.h"
#include "zel.h"

namespace {

using bench::slurp;

// The first two bytes choose the decoder: 0xff 0xd8 opens a JPEG stream, and everything else goes
// to the PNG reader, whatever the file is called. The size test comes first because the indexing
// needs it; an empty vector therefore takes the PNG route. The result can be null, which the
// caller has to check.
zelImagePtr readAny(const std::vector<unsigned char> &bytes, const zelQuantizeOptions *options) {
    if (bytes.size() > 2 && bytes[0] == 0xff && bytes[1] == 0xd8)
        return zelImageCreateFromJpegPtr(static_cast<int>(bytes.size()), bytes.data(), options);
    // The context works on a zelMalloc block filled anew in each call, so the caller's bytes stay
    // intact for the next repetition. This copy falls inside the time measured for a PNG.
    void *copy = zelMalloc(bytes.size());
    std::memcpy(copy, bytes.data(), bytes.size());
    zelIOCtx *ctx = zelNewDynamicCtx(static_cast<int>(bytes.size()), copy);
    zelImagePtr im = zelImageCreateFromPngCtxEx(ctx, options);
    ctx->freeCtx(ctx);
    return im;
}

// The result of fclose is part of the answer: stdio may hold the last bytes until then, so a full
// disk can show up only at the close.
bool writePng(zelImagePtr im, const char *path) {
    FILE *f = std::fopen(path, "wb");
    if (f == nullptr)
        return false;
    zelImagePng(im, f);
    return std::fclose(f) == 0;
}

// Takes the vector by value, so sorting leaves the caller's order alone. For an even count it
// gives the upper of the two middle values: of 4 times, v[2], the third smallest. The vector must
// not be empty.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

using Clock = std::chrono::steady_clock;

double ms(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

} // namespace

int main(int argc, char **argv) {
    if (argc == 8 && std::strcmp(argv[1], "read") == 0) {
        const std::vector<unsigned char> bytes = slurp(argv[2]);
        const zelQuantizeOptions options{std::atoi(argv[4]), std::atoi(argv[5]), std::atoi(argv[6])};
        // At least one pass, even for a count of 0 or one that is not a number (atoi gives 0):
        // median needs a time and writePng an image.
        const int repeats = std::max(1, std::atoi(argv[7]));
        std::vector<double> times;
        zelImagePtr im = nullptr;
        for (int i = 0; i < repeats; i++) {
            // The previous image goes before the clock starts, so its release is not timed and the
            // last image outlives the loop to be written.
            zelImageDestroy(im);
            const auto t0 = Clock::now();
            im = readAny(bytes, &options);
            times.push_back(ms(t0, Clock::now()));
            if (im == nullptr) {
                std::fprintf(stderr, "zelphoto: cannot read %s\n", argv[2]);
                return 1;
            }
        }
        const bool ok = writePng(im, argv[3]);
        zelImageDestroy(im);
        std::printf("%.3f\n", median(times));
        return ok ? 0 : 1;
    }
    if (argc == 7 && std::strcmp(argv[1], "scale") == 0) {
        FILE *f = std::fopen(argv[2], "rb");
        // Decoded once, outside the timing. A file that cannot be opened and one that cannot be
        // decoded both leave src null and share the message below.
        zelImagePtr src = f != nullptr ? zelImageCreateFromPng(f) : nullptr;
        if (f != nullptr)
            std::fclose(f);
        if (src == nullptr) {
            std::fprintf(stderr, "zelphoto: cannot read %s\n", argv[2]);
            return 1;
        }
        const int repeats = std::max(1, std::atoi(argv[6]));
        std::vector<double> times;
        zelImagePtr im = nullptr;
        for (int i = 0; i < repeats; i++) {
            zelImageDestroy(im);
            const auto t0 = Clock::now();
            // Each repetition scales from src, not from the previous result, so all of them do the
            // same work.
            im = zelImageScaleFilter(src, std::atoi(argv[4]), std::atoi(argv[5]), zelFilterBox,
                                     nullptr);
            times.push_back(ms(t0, Clock::now()));
            if (im == nullptr)
                return 1;
        }
        const bool ok = writePng(im, argv[3]);
        zelImageDestroy(im);
        zelImageDestroy(src);
        std::printf("%.3f\n", median(times));
        return ok ? 0 : 1;
    }
    // Reached for an unknown mode or a wrong argument count; exit status 2 sets this apart from
    // the 1 of a failed read or write.
    std::fprintf(stderr, "usage: zelphoto read IN OUT.png COLORS DITHER MAXSIDE REPEATS\n"
                         "       zelphoto scale IN.png OUT.png WIDTH HEIGHT REPEATS\n");
    return 2;
}
