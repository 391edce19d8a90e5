// JPEG and WebP writing: zel against the codecs' own calls with the same
// settings on the same pixels (raw libjpeg from RGB rows, a palette image's
// expanded a row at a time as a program over libjpeg would; libwebp's
// one-call encoders from an RGBA buffer).
#include "workloads.h"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <jpeglib.h>
#include <webp/encode.h>
#include <zel.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace bench;

namespace {

constexpr int kPhotoSize = 1024;
constexpr int kChartSize = 1024;
constexpr int kQuality = 75;

// The photo as RGB, as RGBA and as an RGBA image.
struct Photo {
    std::vector<std::uint8_t> rgb;
    std::vector<std::uint8_t> rgba;
    zelImagePtr image = nullptr;
};

const Photo &photo() {
    static const Photo p = [] {
        Photo out;
        out.rgb = makeRgb(kPhotoSize);
        out.image = zelImageCreateRGBA(kPhotoSize, kPhotoSize);
        for (int y = 0; y < kPhotoSize; y++)
            for (int x = 0; x < kPhotoSize; x++) {
                const std::uint8_t *c = &out.rgb[(static_cast<std::size_t>(y) * kPhotoSize + x) * 3];
                out.image->rgbaPixels[y][x] = zelRGB(c[0], c[1], c[2]);
                out.rgba.insert(out.rgba.end(), {c[0], c[1], c[2], 255});
            }
        return out;
    }();
    return p;
}

// The 256-colour chart as a palette image, as indices and palette, and as
// RGB and RGBA.
struct Chart {
    Indexed indexed;
    std::vector<std::uint8_t> rgb;
    std::vector<std::uint8_t> rgba;
    zelImagePtr image = nullptr;
};

const Chart &chart() {
    static const Chart c = [] {
        Chart out;
        out.indexed = makeIndexed(Pattern::chart, 256, kChartSize);
        const Indexed &src = out.indexed;
        out.image = zelImageCreate(src.width, src.height);
        for (const auto &p : src.palette)
            zelImageColorAllocate(out.image, p[0], p[1], p[2]);
        for (int y = 0; y < src.height; y++)
            for (int x = 0; x < src.width; x++) {
                const std::uint8_t i = src.pixels[static_cast<std::size_t>(y) * src.width + x];
                out.image->pixels[y][x] = i;
                const auto &p = src.palette[i];
                out.rgb.insert(out.rgb.end(), {p[0], p[1], p[2]});
                out.rgba.insert(out.rgba.end(), {p[0], p[1], p[2], 255});
            }
        return out;
    }();
    return c;
}

void zelJpeg(benchmark::State &state, zelImagePtr im) {
    int size = 0;
    for (auto _ : state) {
        void *data = zelImageJpegPtr(im, &size, kQuality);
        if (data == nullptr)
            state.SkipWithError("zel wrote nothing");
        benchmark::DoNotOptimize(data);
        zelFree(data);
    }
    state.counters["bytes"] = size;
}

// One write with libjpeg of a width x height image of components per
// pixel in space into a memory block it grows itself, at kQuality: row(y)
// gives row y. Returns the block (freed with std::free) and its size.
template <class Row>
unsigned char *libjpegWrite(int width, int height, int components, J_COLOR_SPACE space, Row row,
                            unsigned long *bytes) {
    jpeg_compress_struct cinfo;
    jpeg_error_mgr err;
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    unsigned char *out = nullptr;
    *bytes = 0;
    jpeg_mem_dest(&cinfo, &out, bytes);
    cinfo.image_width = static_cast<JDIMENSION>(width);
    cinfo.image_height = static_cast<JDIMENSION>(height);
    cinfo.input_components = components;
    cinfo.in_color_space = space;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, kQuality, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW r = row(cinfo.next_scanline);
        jpeg_write_scanlines(&cinfo, &r, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return out;
}

// libjpeg from rows of rgb (components per pixel in space).
void libjpegJpeg(benchmark::State &state, const std::vector<std::uint8_t> *rgb, int size,
                 J_COLOR_SPACE space = JCS_RGB, int components = 3) {
    unsigned long bytes = 0;
    for (auto _ : state) {
        unsigned char *out = libjpegWrite(size, size, components, space, [&](JDIMENSION y) {
            return const_cast<JSAMPROW>(&(*rgb)[y * static_cast<std::size_t>(size) * components]);
        }, &bytes);
        benchmark::DoNotOptimize(out);
        std::free(out);
    }
    state.counters["bytes"] = static_cast<double>(bytes);
}

// What a program over raw libjpeg does with a palette image: each row
// expanded through the palette into RGB, then written.
void libjpegPalette(benchmark::State &state, const Indexed *src) {
    unsigned long bytes = 0;
    std::vector<std::uint8_t> row(static_cast<std::size_t>(src->width) * 3);
    // Plain pointers, which the expansion's stores cannot be taken to change.
    std::uint8_t *const rgb = row.data();
    const std::uint8_t *const pixels = src->pixels.data();
    const auto *const palette = src->palette.data();
    const int width = src->width;
    for (auto _ : state) {
        unsigned char *out = libjpegWrite(width, src->height, 3, JCS_RGB, [=](JDIMENSION y) {
            const std::uint8_t *in = pixels + y * static_cast<std::size_t>(width);
            for (int x = 0; x < width; x++)
                std::memcpy(rgb + static_cast<std::size_t>(x) * 3, palette[in[x]].data(), 3);
            return rgb;
        }, &bytes);
        benchmark::DoNotOptimize(out);
        std::free(out);
    }
    state.counters["bytes"] = static_cast<double>(bytes);
}

void zelWebp(benchmark::State &state, zelImagePtr im, int quality) {
    int size = 0;
    for (auto _ : state) {
        void *data = zelImageWebpPtr(im, &size, quality);
        if (data == nullptr)
            state.SkipWithError("zel wrote nothing");
        benchmark::DoNotOptimize(data);
        zelFree(data);
    }
    state.counters["bytes"] = size;
}

void libwebpWebp(benchmark::State &state, const std::vector<std::uint8_t> *rgba, int size,
                 int quality) {
    std::size_t bytes = 0;
    for (auto _ : state) {
        std::uint8_t *out = nullptr;
        bytes = quality == zelWebpLossless
                    ? WebPEncodeLosslessRGBA(rgba->data(), size, size, size * 4, &out)
                    : WebPEncodeRGBA(rgba->data(), size, size, size * 4,
                                     static_cast<float>(quality), &out);
        benchmark::DoNotOptimize(out);
        WebPFree(out);
    }
    state.counters["bytes"] = static_cast<double>(bytes);
}

void add(const char *name, const char *impl, void (*fn)(benchmark::State &)) {
    benchmark::RegisterBenchmark((std::string(name) + "/" + impl).c_str(), fn)
        ->Unit(benchmark::kMillisecond);
}

const bool registered = [] {
    add("jpeg_write_photo", "zel", [](benchmark::State &s) { zelJpeg(s, photo().image); });
    add("jpeg_write_photo", "limit",
        [](benchmark::State &s) { libjpegJpeg(s, &photo().rgb, kPhotoSize); });
    add("jpeg_write_chart", "zel", [](benchmark::State &s) { zelJpeg(s, chart().image); });
    add("jpeg_write_chart", "limit", [](benchmark::State &s) { libjpegPalette(s, &chart().indexed); });
    add("webp_write_photo", "zel",
        [](benchmark::State &s) { zelWebp(s, photo().image, kQuality); });
    add("webp_write_photo", "limit",
        [](benchmark::State &s) { libwebpWebp(s, &photo().rgba, kPhotoSize, kQuality); });
    add("webp_lossless_chart", "zel",
        [](benchmark::State &s) { zelWebp(s, chart().image, zelWebpLossless); });
    add("webp_lossless_chart", "limit", [](benchmark::State &s) {
        libwebpWebp(s, &chart().rgba, kChartSize, zelWebpLossless);
    });
    return true;
}();

} // namespace
