// RGBA drawing: a filled rectangle in a colour of alpha one half laid over
// a whole 1024 x 1024 image, for zel and pixman's OVER fill on a8r8g8b8.
#include "workloads.h"

#include <benchmark/benchmark.h>
#include <pixman.h>
#include <zel.h>

#include <cstdint>
#include <vector>

using namespace bench;

namespace {

// An opaque white image under the rectangle, as under a chart's bands; the
// two colours alternate, so every iteration changes every pixel.
void fillRectRgbaZel(benchmark::State &state) {
    zelImagePtr im = zelImageCreateRGBA(kDrawSize, kDrawSize);
    zelImageFilledRectangle(im, 0, 0, kDrawSize - 1, kDrawSize - 1, zelRGB(255, 255, 255));
    const int colors[] = {zelRGBA(230, 80, 60, 128), zelRGBA(60, 130, 220, 128)};
    int i = 0;
    for (auto _ : state) {
        zelImageFilledRectangle(im, 0, 0, kDrawSize - 1, kDrawSize - 1, colors[i ^= 1]);
        benchmark::ClobberMemory();
    }
    zelImageDestroy(im);
}

void fillRectRgbaPixman(benchmark::State &state) {
    std::vector<std::uint32_t> buf(static_cast<std::size_t>(kDrawSize) * kDrawSize, 0xFFFFFFFFu);
    pixman_image_t *img = pixman_image_create_bits(PIXMAN_a8r8g8b8, kDrawSize, kDrawSize,
                                                   buf.data(), kDrawSize * 4);
    // The same colours premultiplied, in pixman's 16-bit components.
    const pixman_color_t colors[] = {{0x7373, 0x2828, 0x1E1E, 0x8080},
                                     {0x1E1E, 0x4141, 0x6E6E, 0x8080}};
    const pixman_rectangle16_t rect = {0, 0, static_cast<std::uint16_t>(kDrawSize),
                                       static_cast<std::uint16_t>(kDrawSize)};
    int i = 0;
    for (auto _ : state) {
        pixman_image_fill_rectangles(PIXMAN_OP_OVER, img, &colors[i ^= 1], 1, &rect);
        benchmark::ClobberMemory();
    }
    pixman_image_unref(img);
}

} // namespace

BENCHMARK(fillRectRgbaZel)->Name("fill_rect_rgba/zel")->Unit(benchmark::kMillisecond);
BENCHMARK(fillRectRgbaPixman)->Name("fill_rect_rgba/pixman")->Unit(benchmark::kMillisecond);
