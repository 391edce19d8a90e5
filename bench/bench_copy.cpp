// Copying between images of the same palette, and nearest-neighbour resizes.
#include "workloads.h"

#include <benchmark/benchmark.h>
#include <opencv2/imgproc.hpp>
#include <zel.h>

#include <cstring>
#include <vector>

using namespace bench;

namespace {

// Times same-size copies and nearest-neighbour resizes of noisy 256-colour images in zel and
// OpenCV, with a plain memcpy as the limit. Each benchmark builds its source and destination
// before the timed loop, so the loop holds little but the call being measured. The limit moves one
// byte per destination pixel and takes no account of the source size.
constexpr int kColors = 256;

struct ResizeCase {
    int from;
    int to;
};
constexpr ResizeCase kShrink = {2048, 1024};
// 3000 / 1024 is about 2.93, not a whole factor, so a source pixel is repeated two or three times
// along a row.
constexpr ResizeCase kGrow = {1024, 3000};

// Noisy pixels over a full palette, the same one in every image.
zelImagePtr makeNoisy(int size, bool fill) {
    // A destination needs only the palette, so a 2 by 2 source is generated for it and its pixels
    // are never copied.
    const Indexed src = makeIndexed(Pattern::noise, kColors, fill ? size : 2);
    zelImagePtr im = zelImageCreate(size, size);
    for (const auto &c : src.palette)
        zelImageColorAllocate(im, c[0], c[1], c[2]);
    if (fill)
        for (int y = 0; y < size; y++)
            std::memcpy(im->pixels[y], &src.pixels[static_cast<std::size_t>(y) * size], size);
    return im;
}

cv::Mat noisyMat(int size) {
    const Indexed src = makeIndexed(Pattern::noise, kColors, size);
    cv::Mat m(size, size, CV_8UC1);
    // One copy covers all rows because a newly allocated Mat has no padding between them.
    std::memcpy(m.data, src.pixels.data(), src.pixels.size());
    return m;
}

void copyZel(benchmark::State &state) {
    zelImagePtr src = makeNoisy(kCopySize, true);
    zelImagePtr dst = makeNoisy(kCopySize, false);
    for (auto _ : state) {
        zelImageCopy(dst, src, 0, 0, 0, 0, kCopySize, kCopySize);
        benchmark::ClobberMemory();
    }
    zelImageDestroy(src);
    zelImageDestroy(dst);
}

void copyMemcpy(benchmark::State &state, int bytes) {
    // The fill and the zeroed destination touch both buffers before timing starts, so first-use
    // page faults stay out of the loop.
    std::vector<unsigned char> src(static_cast<std::size_t>(bytes), 7);
    std::vector<unsigned char> dst(static_cast<std::size_t>(bytes));
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), dst.size());
        benchmark::ClobberMemory();
    }
}

void copyOpencv(benchmark::State &state) {
    cv::Mat src = noisyMat(kCopySize);
    // Already has the size and type of src, so copyTo writes into this buffer and allocates
    // nothing.
    cv::Mat dst(kCopySize, kCopySize, CV_8UC1);
    for (auto _ : state) {
        src.copyTo(dst);
        benchmark::ClobberMemory();
    }
}

void resizeZel(benchmark::State &state, ResizeCase rc) {
    zelImagePtr src = makeNoisy(rc.from, true);
    zelImagePtr dst = makeNoisy(rc.to, false);
    for (auto _ : state) {
        zelImageCopyResized(dst, src, 0, 0, 0, 0, rc.to, rc.to, rc.from, rc.from);
        benchmark::ClobberMemory();
    }
    zelImageDestroy(src);
    zelImageDestroy(dst);
}

void resizeOpencv(benchmark::State &state, ResizeCase rc) {
    cv::Mat src = noisyMat(rc.from);
    cv::Mat dst(rc.to, rc.to, CV_8UC1);
    for (auto _ : state) {
        // The zero factors make OpenCV derive the scale from the two sizes.
        cv::resize(src, dst, cv::Size(rc.to, rc.to), 0, 0, cv::INTER_NEAREST);
        benchmark::ClobberMemory();
    }
}

} // namespace

BENCHMARK(copyZel)->Name("copy/zel")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(copyMemcpy, copy, kCopySize *kCopySize)
    ->Name("copy/limit")
    ->Unit(benchmark::kMillisecond);
BENCHMARK(copyOpencv)->Name("copy/opencv")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(resizeZel, shrink, kShrink)
    ->Name("resize_shrink/zel")
    ->Unit(benchmark::kMillisecond);
// Only the destination counts: 1024 * 1024 = 1048576 bytes, though the source has four times as
// many.
BENCHMARK_CAPTURE(copyMemcpy, shrink, kShrink.to *kShrink.to)
    ->Name("resize_shrink/limit")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(resizeOpencv, shrink, kShrink)
    ->Name("resize_shrink/opencv")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(resizeZel, grow, kGrow)->Name("resize_grow/zel")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(copyMemcpy, grow, kGrow.to *kGrow.to)
    ->Name("resize_grow/limit")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(resizeOpencv, grow, kGrow)
    ->Name("resize_grow/opencv")
    ->Unit(benchmark::kMillisecond);
