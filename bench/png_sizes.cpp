// The PNG writer's file sizes at every level against the bytes zlib's
// stream gives at that level (the writer's route for images too large to
// hold whole), on the benchmark images and on PNG files named on the
// command line: prints each size and exits 1 when any file comes out
// larger.
#include "workloads.h"

#include <zel.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "core/detail.h"

using namespace bench;

namespace {

int streamedSize(zelImagePtr im, int level) {
    zelIOCtx *ctx = zelNewDynamicCtx(2048, nullptr);
    const bool ok = zel::detail::writePngStreamed(im, ctx, level);
    int size = 0;
    void *data = zelDPExtractData(ctx, &size);
    zelFree(data);
    ctx->freeCtx(ctx);
    return ok ? size : -1;
}

// Prints the sizes of im at levels -1..9; false when one is larger than
// zlib's.
bool check(const std::string &name, zelImagePtr im) {
    bool smaller = true;
    std::printf("%-28s", name.c_str());
    for (int level = -1; level <= 9; level++) {
        int size = 0;
        zelFree(zelImagePngPtrEx(im, &size, level));
        const int before = streamedSize(im, level);
        std::printf(" %d:%.3f", level, before > 0 ? static_cast<double>(size) / before : 0.0);
        if (size == 0 || size > before)
            smaller = false;
    }
    std::printf("%s\n", smaller ? "" : "  LARGER");
    return smaller;
}

} // namespace

int main(int argc, char **argv) {
    bool smaller = true;
    std::printf("size over zlib's at level -1..9\n");
    for (Pattern pattern : {Pattern::chart, Pattern::noise})
        for (int colors : kPngColorCounts)
            for (bool interlace : {false, true}) {
                const Indexed src = makeIndexed(pattern, colors, kPngSize);
                zelImagePtr im = toZel(src, interlace);
                smaller &= check(src.name + (interlace ? " interlaced" : ""), im);
                zelImageDestroy(im);
            }
    for (int i = 1; i < argc; i++) {
        FILE *f = std::fopen(argv[i], "rb");
        zelImagePtr im = f != nullptr ? zelImageCreateFromPng(f) : nullptr;
        if (f != nullptr)
            std::fclose(f);
        if (im == nullptr)
            continue;
        std::string name = argv[i];
        const std::size_t slash = name.rfind('/');
        smaller &= check(slash == std::string::npos ? name : name.substr(slash + 1), im);
        zelImageDestroy(im);
    }
    return smaller ? 0 : 1;
}
