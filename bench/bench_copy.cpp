// Copying between images of the same palette, RGBA laid over RGBA, and
// nearest-neighbour resizes.
#include "workloads.h"

#include <benchmark/benchmark.h>
#include <opencv2/imgproc.hpp>
#include <pixman.h>
#include <zel.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

using namespace bench;

namespace {

// Times three kinds of pixel work, each in zel and in a peer library: a same-palette copy, RGBA
// composited over RGBA, and nearest-neighbour resizes. A benchmark builds its images before the
// loop, repeats one whole-image operation on the same buffers, and frees them afterwards. The
// indexed rows get their pixels from one generator, so zel and OpenCV see the same indices. The
// copy and resize groups add a plain memcpy of the output size as the limit to compare against.
constexpr int kColors = 256;

struct ResizeCase {
    int from;
    int to;
};
// Halving maps every 2 x 2 block of source pixels to one output pixel.
constexpr ResizeCase kShrink = {2048, 1024};
// 3000 / 1024 is about 2.93, so some source pixels must repeat more often than others and no fixed
// repeat count works.
constexpr ResizeCase kGrow = {1024, 3000};

// Noisy pixels over a full palette, the same one in every image.
zelImagePtr makeNoisy(int size, bool fill) {
    // Without fill only the palette is used, so a 2 x 2 pattern spares generating pixels that
    // would be thrown away.
    const Indexed src = makeIndexed(Pattern::noise, kColors, fill ? size : 2);
    zelImagePtr im = zelImageCreate(size, size);
    // The rows copied below are raw indices, so palette entry k has to end up as colour k of the
    // image.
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
    // One memcpy for the whole image relies on a freshly created Mat having no padding between
    // rows.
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

// The limit depends only on how many bytes are written: the shrink row passes 1024 * 1024 =
// 1048576, the grow row 3000 * 3000 = 9000000.
void copyMemcpy(benchmark::State &state, int bytes) {
    std::vector<unsigned char> src(static_cast<std::size_t>(bytes), 7);
    std::vector<unsigned char> dst(static_cast<std::size_t>(bytes));
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), dst.size());
        benchmark::ClobberMemory();
    }
}

void copyOpencv(benchmark::State &state) {
    cv::Mat src = noisyMat(kCopySize);
    cv::Mat dst(kCopySize, kCopySize, CV_8UC1);
    for (auto _ : state) {
        // The destination already has the right size and type, so copyTo reuses its memory and no
        // allocation is timed.
        src.copyTo(dst);
        benchmark::ClobberMemory();
    }
}

// 512 x 512 RGBA with alpha laid over an opaque photo-like 512 x 512: the
// source a soft overlay (a third clear, a third opaque, a third between),
// in zel's packed colours and as pixman's premultiplied a8r8g8b8.
constexpr int kOverSize = 512;

std::vector<std::uint32_t> overlayPixels(bool premultiplied) {
    // The fixed seed and one draw per pixel give both pixel formats the same blue noise.
    std::mt19937 rng(11);
    std::vector<std::uint32_t> out(static_cast<std::size_t>(kOverSize) * kOverSize);
    for (std::size_t i = 0; i < out.size(); i++) {
        const unsigned x = static_cast<unsigned>(i % kOverSize), y = static_cast<unsigned>(i / kOverSize);
        // Bands are diagonal runs of 32 x 32 tiles: x = 40, y = 0 gives (1 + 0) % 3 = 1, an opaque
        // tile.
        const unsigned band = (x / 32 + y / 32) % 3;
        // In the third band alpha varies per pixel: x = 64, y = 10 gives (448 + 30) % 256 = 222.
        const unsigned a = band == 0 ? 0 : band == 1 ? 255 : (x * 7 + y * 3) % 256;
        const unsigned r = (x * 3) & 255, g = (y * 5) & 255, b = static_cast<unsigned>(rng()) & 255;
        // Premultiplying truncates, so r = 200 at a = 128 becomes 25600 / 255 = 100. No component
        // can exceed a, so each stays in its own byte.
        if (premultiplied)
            out[i] = a << 24 | (r * a / 255) << 16 | (g * a / 255) << 8 | (b * a / 255);
        else
            out[i] = static_cast<std::uint32_t>(zelRGBA(r, g, b, a));
    }
    return out;
}

std::vector<std::uint32_t> backgroundPixels(bool pixman) {
    std::vector<std::uint32_t> out(static_cast<std::size_t>(kOverSize) * kOverSize);
    for (std::size_t i = 0; i < out.size(); i++) {
        const unsigned x = static_cast<unsigned>(i % kOverSize), y = static_cast<unsigned>(i / kOverSize);
        // For x = 3, y = 5 this gives red 6, green 8 and blue 3, or 0x060803.
        const unsigned rgb = ((x ^ y) & 255) << 16 | ((x + y) & 255) << 8 | (x & 255);
        out[i] = pixman ? 0xFF000000u | rgb : rgb; // opaque either way
    }
    return out;
}

void overZel(benchmark::State &state) {
    const std::vector<std::uint32_t> over = overlayPixels(false);
    const std::vector<std::uint32_t> background = backgroundPixels(false);
    zelImagePtr src = zelImageCreateRGBA(kOverSize, kOverSize);
    zelImagePtr dst = zelImageCreateRGBA(kOverSize, kOverSize);
    for (int y = 0; y < kOverSize; y++)
        std::memcpy(src->rgbaPixels[y], &over[static_cast<std::size_t>(y) * kOverSize],
                    kOverSize * sizeof(std::uint32_t));
    for (auto _ : state) {
        // Compositing overwrites dst, so the background is restored off the clock. Otherwise later
        // iterations would blend over already blended pixels.
        state.PauseTiming();
        for (int y = 0; y < kOverSize; y++)
            std::memcpy(dst->rgbaPixels[y], &background[static_cast<std::size_t>(y) * kOverSize],
                        kOverSize * sizeof(std::uint32_t));
        state.ResumeTiming();
        zelImageCopy(dst, src, 0, 0, 0, 0, kOverSize, kOverSize);
        benchmark::ClobberMemory();
    }
    zelImageDestroy(src);
    zelImageDestroy(dst);
}

void overPixman(benchmark::State &state) {
    std::vector<std::uint32_t> over = overlayPixels(true);
    std::vector<std::uint32_t> background = backgroundPixels(true);
    std::vector<std::uint32_t> target(background.size());
    const int stride = kOverSize * 4;
    // pixman draws in the caller's memory without owning it, so both vectors must outlive the
    // images.
    pixman_image_t *src = pixman_image_create_bits(PIXMAN_a8r8g8b8, kOverSize, kOverSize,
                                                   over.data(), stride);
    pixman_image_t *dst = pixman_image_create_bits(PIXMAN_a8r8g8b8, kOverSize, kOverSize,
                                                   target.data(), stride);
    for (auto _ : state) {
        state.PauseTiming();
        std::memcpy(target.data(), background.data(), target.size() * sizeof(std::uint32_t));
        state.ResumeTiming();
        // OVER expects premultiplied colours, which is why this row asks for overlayPixels(true).
        // The null argument means no mask.
        pixman_image_composite32(PIXMAN_OP_OVER, src, nullptr, dst, 0, 0, 0, 0, 0, 0, kOverSize,
                                 kOverSize);
        benchmark::ClobberMemory();
    }
    pixman_image_unref(src);
    pixman_image_unref(dst);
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
        // Nearest neighbour is required and not just fast: the bytes are palette indices, and
        // averaging two indices would name an unrelated colour. The zero scale factors make OpenCV
        // derive them from the sizes.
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
BENCHMARK(overZel)->Name("copy_rgba_over/zel")->Unit(benchmark::kMillisecond);
BENCHMARK(overPixman)->Name("copy_rgba_over/pixman")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(resizeZel, shrink, kShrink)
    ->Name("resize_shrink/zel")
    ->Unit(benchmark::kMillisecond);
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
