// PNG writing and reading: zel against raw libpng with the same settings
// and transforms, and against libspng.
#include "memctx.h"
#include "plain_check.h"
#include "libpng_rows.h"
#include "workloads.h"

#include <benchmark/benchmark.h>
#include <png.h>
#include <spng.h>
#include <zel.h>

#include <cstdlib>
#include <cstring>
#include <iterator>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

using namespace bench;

namespace {

// Times PNG encoding and decoding of the same pictures through zel, raw libpng and libspng, as
// rows registered before main starts. A Job picks the picture and settings; its pixels and PNG
// bytes are built on first use, before the timed loop, and kept in function statics that the later
// rows share. Writers go from pixels to a memory buffer that they free in each iteration, and
// readers go from the shared PNG bytes to pixels. The indexed and RGB libpng rows also run zel
// once after timing and report in same_as_zel whether both results agree.
struct Fixture {
    Indexed image;
    // Empty until the fixture is built; fixture() uses that as its sign that the slot still has to
    // be filled.
    std::vector<std::uint8_t> png;
};

// Gives the position of colors in kPngColorCounts. The search has no end check, so colors must be
// in that table; the truecolour job's 0 is not meant to get here, and readInput branches before it
// could.
int colorIndex(int colors) {
    int i = 0;
    while (kPngColorCounts[i] != colors)
        i++;
    return i;
}

// Returns a slot of a static table, so the reference stays valid for the rest of the run and
// callers may keep pointers into it. The interlace flag changes only the PNG, not the pixels,
// which is why the writers ask for the image without passing it.
const Fixture &fixture(Pattern pattern, int colors, bool interlace = false) {
    static Fixture all[2][std::size(kPngColorCounts)][2];
    Fixture &f = all[pattern == Pattern::noise][colorIndex(colors)][interlace];
    // Built on the first request only. The callers ask before their timed loops, so neither
    // drawing nor encoding the fixture is measured.
    if (f.png.empty()) {
        f.image = makeIndexed(pattern, colors, kPngSize);
        f.png = encodeIndexed(f.image, interlace);
    }
    return f;
}

const std::vector<std::uint8_t> &rgbPng() {
    static const std::vector<std::uint8_t> png = encodeRgb(makeRgb(kPngSize), kPngSize);
    return png;
}

// One PNG workload: the image, and for writes the zlib level (-1: libpng's
// default) and, for raw libpng only, a zlib memory level other than its
// default of 8 (0: the default).
struct Job {
    Pattern pattern;
    int colors;
    bool interlace;
    int level;
    // The default lets a four-value list such as {pattern, colors, false, -1} leave libpng's
    // memory level alone. Any other value also makes writeLibpng change the IDAT chunk size.
    int memLevel = 0;
};

// Pillow's zlib stream, byte for byte: memory level 9 (zel and libpng use
// 8), in IDAT chunks of 64 KiB.
constexpr int kPillowMemLevel = 9;
constexpr std::size_t kPillowIdatSize = 65536;

// ---- Writing ------------------------------------------------------------------

// Writes im at the level, then releases it.
void writeZelImage(benchmark::State &state, zelImagePtr im, int level) {
    int size = 0;
    for (auto _ : state) {
        // The returned block belongs to the caller and goes back through zelFree inside the loop,
        // so allocation and release are both part of the measured time.
        void *png = zelImagePngPtrEx(im, &size, level);
        if (png == nullptr)
            state.SkipWithError("zel wrote nothing");
        benchmark::DoNotOptimize(png);
        zelFree(png);
    }
    state.counters["bytes"] = size;
    // The image is destroyed after the loop and was made by the caller before it, so only the
    // encoding is timed. The caller must not use im afterwards.
    zelImageDestroy(im);
}

// The conversion to a zel image happens while the arguments are evaluated, ahead of the timed
// loop. job.memLevel is not passed on, as it applies to the raw libpng rows alone.
void writeZel(benchmark::State &state, Job job) {
    writeZelImage(state, toZel(fixture(job.pattern, job.colors).image, job.interlace), job.level);
}

// Grows like the memory context: doubling from 2048 bytes.
struct Growable {
    // Starts null with no capacity, so the first realloc acts as malloc. Whoever owns the struct
    // releases data with std::free.
    unsigned char *data = nullptr;
    std::size_t size = 0;
    std::size_t capacity = 0;
};

// libpng's write callback: appends length bytes to the Growable set as the io pointer, so the file
// builds up in order across calls.
void growableWrite(png_structp png, png_bytep bytes, png_size_t length) {
    auto *g = static_cast<Growable *>(png_get_io_ptr(png));
    if (g->size + length > g->capacity) {
        // Starting from 2048 rather than 0 matters, since doubling 0 would never end. With size
        // 2000, capacity 2048 and 5000 more bytes, 7000 are needed, so cap goes 2048, 4096, 8192.
        std::size_t cap = g->capacity ? g->capacity : 2048;
        while (cap < g->size + length)
            cap *= 2;
        g->data = static_cast<unsigned char *>(std::realloc(g->data, cap));
        g->capacity = cap;
    }
    std::memcpy(g->data + g->size, bytes, length);
    g->size += length;
}

// Must be passed even though it does nothing: given a null flush function, libpng falls back to
// its own, which treats the io pointer as a FILE.
void noFlush(png_structp) {}

// One write of rows with raw libpng into out: header(png, info) sets the
// header and the settings before png_write_info, and pack asks for rows of
// one byte a pixel to be packed. False when libpng failed.
template <class Header>
bool writeLibpngRows(Growable *out, png_bytep *rows, bool pack, Header header) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // With no error callbacks given, libpng reports an error by jumping back here. png and info
    // are set before this point and not changed until they are destroyed, so their values are
    // still good after the jump.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, out, growableWrite, noFlush);
    // Runs before png_write_info because that call writes the header and palette chunks from what
    // has been set here.
    header(png, info);
    png_write_info(png, info);
    // Packing depends on the bit depth that png_write_info has just recorded, so asking for it
    // earlier would not work. At 8 bits the request changes nothing.
    if (pack)
        png_set_packing(png);
    // Takes the whole image at once, which lets libpng run the seven Adam7 passes itself when the
    // header asks for interlacing.
    png_write_image(png, rows);
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

void writeLibpng(benchmark::State &state, Job job) {
    const Indexed &src = fixture(job.pattern, job.colors).image;
    std::vector<png_color> palette;
    for (const auto &c : src.palette)
        palette.push_back({c[0], c[1], c[2]});
    // Rows of the caller's image as they are: nothing converted.
    std::vector<png_bytep> rows(static_cast<std::size_t>(src.height));
    // libpng's row type is not const, but it copies each row into its own buffer before
    // transforming it, so the shared fixture is not written to.
    for (int y = 0; y < src.height; y++)
        rows[y] = const_cast<png_bytep>(&src.pixels[static_cast<std::size_t>(y) * src.width]);
    std::vector<unsigned char> last;
    for (auto _ : state) {
        Growable out;
        const bool written = writeLibpngRows(&out, rows.data(), true, [&](png_structp png,
                                                                           png_infop info) {
            png_set_IHDR(png, info, src.width, src.height, bitDepthFor(job.colors),
                         PNG_COLOR_TYPE_PALETTE,
                         job.interlace ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                         PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
            png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
            // A level of -1 makes no call at all, leaving libpng's default in force.
            if (job.level >= 0)
                png_set_compression_level(png, job.level);
            // The buffer size sets how much compressed data goes into one IDAT chunk, so both of
            // these calls are needed to change the stream and its chunking together.
            if (job.memLevel != 0) {
                png_set_compression_mem_level(png, job.memLevel);
                png_set_compression_buffer_size(png, kPillowIdatSize);
            }
        });
        if (!written) {
            state.SkipWithError("libpng failed");
            break;
        }
        benchmark::DoNotOptimize(out.data);
        // Kept once: every iteration writes the same bytes, and copying them
        // each time would be counted against the limit.
        if (last.empty())
            last.assign(out.data, out.data + out.size);
        std::free(out.data);
    }
    // The same settings give the same file, byte for byte.
    zelImagePtr im = toZel(src, job.interlace);
    int size = 0;
    void *mine = zelImagePngPtrEx(im, &size, job.level);
    state.counters["bytes"] = static_cast<double>(last.size());
    // Sizes are compared first, so memcmp runs only on equal lengths; if no write succeeded, last
    // is empty and the counter is 0. The rows with another memory level change the settings on
    // libpng's side only, so a 0 is to be expected there.
    state.counters["same_as_zel"] = mine != nullptr && static_cast<std::size_t>(size) == last.size() &&
                                    std::memcmp(mine, last.data(), last.size()) == 0;
    zelFree(mine);
    zelImageDestroy(im);
}

// Packs indices of depth bits into PNG's big-endian-first byte order.
std::vector<unsigned char> packRows(const Indexed &src, int depth) {
    const int perByte = 8 / depth;
    // Rounds up to whole bytes, as PNG rows start on a byte boundary: 5 pixels at 2 bits are 10
    // bits, and (10 + 7) / 8 gives 2 bytes.
    const std::size_t rowBytes = (static_cast<std::size_t>(src.width) * depth + 7) / 8;
    // Zero filled because the loop below ORs the indices in; leftover bits at the end of a row
    // stay 0.
    std::vector<unsigned char> out(rowBytes * src.height, 0);
    for (int y = 0; y < src.height; y++) {
        const unsigned char *in = &src.pixels[static_cast<std::size_t>(y) * src.width];
        unsigned char *row = &out[rowBytes * y];
        // The leftmost pixel takes the highest bits. At depth 2, x = 5 falls in byte 5 / 4 = 1
        // with shift 8 - 2 * (1 + 1) = 4, so index 3 adds 0x30. An index must fit in depth bits,
        // or it would spill into its neighbour.
        for (int x = 0; x < src.width; x++)
            row[x / perByte] |= static_cast<unsigned char>(
                in[x] << (8 - depth * (1 + x % perByte)));
    }
    return out;
}

// One libspng write of the job's image; returns libspng's error code, the
// file's size in *size.
int encodeSpng(const Indexed &src, const Job &job, std::size_t *size) {
    const int depth = bitDepthFor(job.colors);
    // libspng takes rows in PNG's own layout, so sub-byte depths are
    // packed by the caller, as part of the work.
    std::vector<unsigned char> packed;
    // Points at the caller's pixels for 8-bit images and at packed for smaller depths; packed is
    // declared outside the branch so that it outlives the encode call.
    const void *pixels = src.pixels.data();
    std::size_t length = src.pixels.size();
    if (depth < 8) {
        packed = packRows(src, depth);
        pixels = packed.data();
        length = packed.size();
    }
    spng_ctx *ctx = spng_ctx_new(SPNG_CTX_ENCODER);
    spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1);
    // libpng's defaults for indexed images: no filtering, zlib level 6,
    // default strategy.
    spng_set_option(ctx, SPNG_FILTER_CHOICE, SPNG_DISABLE_FILTERING);
    spng_set_option(ctx, SPNG_IMG_COMPRESSION_LEVEL, job.level < 0 ? 6 : job.level);
    spng_set_option(ctx, SPNG_IMG_COMPRESSION_STRATEGY, 0);
    // Zeroed first, so the compression and filter methods, which are not set below, hold 0, the
    // value PNG defines for both.
    spng_ihdr ihdr = {};
    ihdr.width = static_cast<std::uint32_t>(src.width);
    ihdr.height = static_cast<std::uint32_t>(src.height);
    ihdr.bit_depth = static_cast<std::uint8_t>(depth);
    ihdr.color_type = SPNG_COLOR_TYPE_INDEXED;
    ihdr.interlace_method = job.interlace ? SPNG_INTERLACE_ADAM7 : SPNG_INTERLACE_NONE;
    spng_set_ihdr(ctx, &ihdr);
    spng_plte plte = {};
    plte.n_entries = static_cast<std::uint32_t>(src.palette.size());
    for (std::size_t i = 0; i < src.palette.size(); i++)
        plte.entries[i] = {src.palette[i][0], src.palette[i][1], src.palette[i][2], 0};
    spng_set_plte(ctx, &plte);
    // SPNG_FMT_PNG says the pixels are already laid out as the header describes, so length has to
    // match the width, height and depth set above. Finalizing also writes the end of the file,
    // without which there is no complete buffer to fetch.
    int err = spng_encode_image(ctx, pixels, length, SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE);
    *size = 0;
    // Fetching the buffer hands it over to the caller, so it is freed here separately from the
    // context.
    void *png = err == 0 ? spng_get_png_buffer(ctx, size, &err) : nullptr;
    benchmark::DoNotOptimize(png);
    std::free(png);
    spng_ctx_free(ctx);
    // A missing buffer without an error code becomes -1, so that 0 is returned only when a file
    // was produced.
    return png == nullptr ? (err != 0 ? err : -1) : 0;
}

void writeSpng(benchmark::State &state, Job job) {
    const Indexed &src = fixture(job.pattern, job.colors).image;
    std::size_t size = 0;
    for (auto _ : state) {
        // Packing of sub-byte rows is inside this call and so is timed along with the compression.
        const int err = encodeSpng(src, job, &size);
        if (err != 0)
            state.SkipWithError(spng_strerror(err));
    }
    state.counters["bytes"] = static_cast<double>(size);
}

// The libspng column once more, by a plain loop (plain_check.h).
ZEL_PLAIN_CHECK("png_write_chart256/libspng", [] {
    // The fixture is looked up before the returned function exists, so the plain loop times only
    // the encoding. job is captured by value because it ends with this lambda, while src refers to
    // a static slot that stays.
    const Job job = {Pattern::chart, 256, false, -1};
    const Indexed &src = fixture(job.pattern, job.colors).image;
    return bench::PlainRun([&src, job] {
        std::size_t size = 0;
        encodeSpng(src, job, &size);
    });
});

// ---- Reading -------------------------------------------------------------------

// A read job with colors 0 is the truecolour picture.
const std::vector<std::uint8_t> &readInput(const Job &job) {
    // The test for 0 has to come first, because fixture() can look up only counts in
    // kPngColorCounts. For the truecolour picture, pattern and interlace are ignored.
    return job.colors == 0 ? rgbPng() : fixture(job.pattern, job.colors, job.interlace).png;
}

void readZel(benchmark::State &state, Job job) {
    const auto &png = readInput(job);
    for (auto _ : state) {
        // A new reader in each iteration, so that each decode starts from the beginning of the
        // file.
        MemoryReader in = memoryReader(png.data(), png.size());
        zelImagePtr im = zelImageCreateFromPngCtx(&in.ctx);
        if (im == nullptr)
            state.SkipWithError("zel read nothing");
        benchmark::DoNotOptimize(im);
        zelImageDestroy(im);
    }
}

// A read position over bytes owned elsewhere; pos never passes size, because cursorRead checks
// each length before adding it.
struct Cursor {
    const unsigned char *data;
    std::size_t size;
    std::size_t pos;
};

void cursorRead(png_structp png, png_bytep out, png_size_t length) {
    auto *c = static_cast<Cursor *>(png_get_io_ptr(png));
    // Written as a subtraction so that a huge length cannot wrap around, as pos + length could.
    // png_error does not return, so the copy below is reached only when enough bytes remain.
    if (c->size - c->pos < length)
        png_error(png, "truncated");
    std::memcpy(out, c->data + c->pos, length);
    c->pos += length;
}

void readLibpng(benchmark::State &state, Job job) {
    const auto &bytes = readInput(job);
    // The fixed palette for truecolour input, filled once outside the timed loop.
    png_color cube[kCubeSize];
    cubePalette(cube);
    std::vector<unsigned char> last;
    png_uint_32 lastWidth = 0;
    for (auto _ : state) {
        Cursor cursor = {bytes.data(), bytes.size(), 0};
        const LibpngRows out = readLibpngRows(
            [&](png_structp png) { png_set_read_fn(png, &cursor, cursorRead); },
            [&](png_structp png, png_infop info) {
                // These calls bring indexed and RGB input to one byte per pixel: small indices are
                // unpacked, Adam7 passes are merged into full rows, and RGB is mapped to entries
                // of the cube. The comparison with zel's pixels after the loop relies on that
                // layout.
                if (png_get_bit_depth(png, info) < 8)
                    png_set_packing(png);
                if (png_get_interlace_type(png, info) == PNG_INTERLACE_ADAM7)
                    png_set_interlace_handling(png);
                if (png_get_color_type(png, info) == PNG_COLOR_TYPE_RGB)
                    png_set_quantize(png, cube, kCubeSize, kCubeSize, nullptr, 1);
            });
        if (out.block == nullptr) {
            state.SkipWithError("libpng failed");
            break;
        }
        benchmark::DoNotOptimize(out.block);
        // Only the first result is copied, to be compared after timing; later iterations skip the
        // copy.
        if (last.empty()) {
            last.assign(out.block, out.block + out.rowBytes * out.height);
            lastWidth = out.width;
        }
        std::free(out.block);
    }
    // The same transforms give the same pixels.
    MemoryReader in = memoryReader(bytes.data(), bytes.size());
    zelImagePtr im = zelImageCreateFromPngCtx(&in.ctx);
    // The null test comes first and guards the rest: with no image, same is false and the row loop
    // below stops before it reads im->height.
    bool same = im != nullptr && static_cast<png_uint_32>(im->width) == lastWidth &&
                last.size() == static_cast<std::size_t>(im->width) * im->height;
    // Compared row by row, since zel holds its rows behind separate pointers while libpng's result
    // is one block. The first difference ends the loop.
    for (int y = 0; same && y < im->height; y++)
        same = std::memcmp(im->pixels[y], &last[static_cast<std::size_t>(y) * im->width],
                           im->width) == 0;
    state.counters["same_as_zel"] = same;
    zelImageDestroy(im);
}

void readSpng(benchmark::State &state, Job job) {
    const auto &bytes = readInput(job);
    for (auto _ : state) {
        spng_ctx *ctx = spng_ctx_new(0);
        spng_set_png_buffer(ctx, bytes.data(), bytes.size());
        spng_ihdr ihdr = {};
        // The header is needed before decoding, because the colour type decides the output format
        // and with it the size of the buffer.
        spng_get_ihdr(ctx, &ihdr);
        // libspng has no quantiser: truecolour comes back as RGB, indexed
        // as PNG's own packed indices, unpacked here to a byte per pixel.
        const int fmt = ihdr.color_type == SPNG_COLOR_TYPE_INDEXED ? SPNG_FMT_PNG : SPNG_FMT_RGB8;
        std::size_t size = 0;
        spng_decoded_image_size(ctx, fmt, &size);
        std::vector<unsigned char> out(size);
        if (spng_decode_image(ctx, out.data(), size, fmt, 0) != 0)
            state.SkipWithError("libspng failed");
        // Brings small depths to the one byte per pixel that the other two readers deliver for
        // indexed files. 8-bit indices already have that form and skip this step.
        if (fmt == SPNG_FMT_PNG && ihdr.bit_depth < 8) {
            const int depth = ihdr.bit_depth;
            const int perByte = 8 / depth;
            const std::size_t rowBytes = size / ihdr.height;
            std::vector<unsigned char> pixels(static_cast<std::size_t>(ihdr.width) *
                                              ihdr.height);
            const unsigned mask = (1u << depth) - 1;
            for (std::uint32_t y = 0; y < ihdr.height; y++) {
                const unsigned char *row = &out[rowBytes * y];
                unsigned char *dst = &pixels[static_cast<std::size_t>(y) * ihdr.width];
                // The reverse of packRows. At depth 4, x = 3 reads byte 1 with shift 8 - 4 * (1 +
                // 1) = 0, so a byte 0xA7 gives 0xA7 & 15 = 7.
                for (std::uint32_t x = 0; x < ihdr.width; x++)
                    dst[x] = static_cast<unsigned char>(
                        (row[x / perByte] >> (8 - depth * (1 + x % perByte))) & mask);
            }
            benchmark::DoNotOptimize(pixels.data());
        }
        benchmark::DoNotOptimize(out.data());
        spng_ctx_free(ctx);
    }
}

// ---- RGBA ----------------------------------------------------------------------

// The RGBA workload, 1024 x 1024: its bytes, its PNG (raw libpng's
// defaults) and the same pixels as a zel RGBA image.
const std::vector<std::uint8_t> &rgbaBytes() {
    // Made once and shared, so the three writers encode the same pixels and the three readers
    // decode one file made from them.
    static const std::vector<std::uint8_t> rgba = makeRgba(kRgbaPngSize);
    return rgba;
}

const std::vector<std::uint8_t> &rgbaPng() {
    static const std::vector<std::uint8_t> png = encodeRgba(rgbaBytes(), kRgbaPngSize);
    return png;
}

// Builds a new image on each call, and the caller owns it; writeRgbaZel passes it to
// writeZelImage, which destroys it.
zelImagePtr rgbaImage() {
    const auto &rgba = rgbaBytes();
    zelImagePtr im = zelImageCreateRGBA(kRgbaPngSize, kRgbaPngSize);
    for (int y = 0; y < kRgbaPngSize; y++)
        for (int x = 0; x < kRgbaPngSize; x++) {
            // Four bytes a pixel, rows without padding: with a width of 1024, the pixel at x = 2,
            // y = 1 starts at byte (1024 + 2) * 4 = 4104.
            const std::uint8_t *p = &rgba[(static_cast<std::size_t>(y) * kRgbaPngSize + x) * 4];
            im->rgbaPixels[y][x] = static_cast<std::uint32_t>(zelRGBA(p[0], p[1], p[2], p[3]));
        }
    return im;
}

void writeRgbaZel(benchmark::State &state) { writeZelImage(state, rgbaImage(), -1); }

// libpng's defaults for truecolour: its adaptive filter choice, zlib's
// level 6.
void writeRgbaLibpng(benchmark::State &state) {
    const auto &rgba = rgbaBytes();
    std::vector<png_bytep> rows(kRgbaPngSize);
    for (int y = 0; y < kRgbaPngSize; y++)
        rows[y] = const_cast<png_bytep>(&rgba[static_cast<std::size_t>(y) * kRgbaPngSize * 4]);
    std::size_t size = 0;
    for (auto _ : state) {
        Growable out;
        // No packing is asked for, since the samples are already 8 bits each and the rows go in as
        // they are.
        const bool written = writeLibpngRows(&out, rows.data(), false, [](png_structp png,
                                                                            png_infop info) {
            png_set_IHDR(png, info, kRgbaPngSize, kRgbaPngSize, 8, PNG_COLOR_TYPE_RGB_ALPHA,
                         PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        });
        if (!written) {
            state.SkipWithError("libpng failed");
            break;
        }
        benchmark::DoNotOptimize(out.data);
        // Kept outside the loop because out is a new Growable in each iteration and its block is
        // freed just below.
        size = out.size;
        std::free(out.data);
    }
    state.counters["bytes"] = static_cast<double>(size);
}

void writeRgbaSpng(benchmark::State &state) {
    const auto &rgba = rgbaBytes();
    for (auto _ : state) {
        spng_ctx *ctx = spng_ctx_new(SPNG_CTX_ENCODER);
        spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1);
        // Only the level is set. The filter choice stays at libspng's own default for truecolour,
        // unlike in encodeSpng, which turns filtering off for indexed images.
        spng_set_option(ctx, SPNG_IMG_COMPRESSION_LEVEL, 6);
        spng_ihdr ihdr = {};
        ihdr.width = kRgbaPngSize;
        ihdr.height = kRgbaPngSize;
        ihdr.bit_depth = 8;
        ihdr.color_type = SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
        spng_set_ihdr(ctx, &ihdr);
        int err = spng_encode_image(ctx, rgba.data(), rgba.size(), SPNG_FMT_PNG,
                                    SPNG_ENCODE_FINALIZE);
        std::size_t size = 0;
        void *png = err == 0 ? spng_get_png_buffer(ctx, &size, &err) : nullptr;
        if (png == nullptr)
            state.SkipWithError(spng_strerror(err));
        state.counters["bytes"] = static_cast<double>(size);
        benchmark::DoNotOptimize(png);
        std::free(png);
        spng_ctx_free(ctx);
    }
}

void readRgbaZel(benchmark::State &state) {
    const auto &png = rgbaPng();
    zelQuantizeOptions options = {0, 0, 0};
    for (auto _ : state) {
        MemoryReader in = memoryReader(png.data(), png.size());
        zelImagePtr im = zelImageCreateFromPngCtxEx(&in.ctx, &options);
        if (im == nullptr)
            state.SkipWithError("zel read nothing");
        benchmark::DoNotOptimize(im);
        zelImageDestroy(im);
    }
}

// Into rows of RGBA bytes, as zel's transforms would make them of any file.
void readRgbaLibpng(benchmark::State &state) {
    const auto &bytes = rgbaPng();
    for (auto _ : state) {
        Cursor cursor = {bytes.data(), bytes.size(), 0};
        const LibpngRows out = readLibpngRows(
            [&](png_structp png) { png_set_read_fn(png, &cursor, cursorRead); },
            [](png_structp png, png_infop) {
                // On this 8-bit RGBA file these find nothing to convert. On others they would
                // expand palettes and small grey depths, cut 16 bits to 8, turn grey into RGB and
                // add an opaque alpha byte after each pixel without one.
                png_set_expand(png);
                png_set_scale_16(png);
                png_set_gray_to_rgb(png);
                png_set_add_alpha(png, 255, PNG_FILLER_AFTER);
            });
        if (out.block == nullptr) {
            state.SkipWithError("libpng failed");
            break;
        }
        benchmark::DoNotOptimize(out.block);
        std::free(out.block);
    }
}

void readRgbaSpng(benchmark::State &state) {
    const auto &bytes = rgbaPng();
    for (auto _ : state) {
        spng_ctx *ctx = spng_ctx_new(0);
        spng_set_png_buffer(ctx, bytes.data(), bytes.size());
        std::size_t size = 0;
        // The output format is fixed here, so the header need not be read first as in readSpng;
        // four bytes a pixel make 1024 * 1024 * 4 = 4194304 bytes.
        spng_decoded_image_size(ctx, SPNG_FMT_RGBA8, &size);
        std::vector<unsigned char> out(size);
        if (spng_decode_image(ctx, out.data(), size, SPNG_FMT_RGBA8, 0) != 0)
            state.SkipWithError("libspng failed");
        benchmark::DoNotOptimize(out.data());
        spng_ctx_free(ctx);
    }
}

// png_write_chart16, png_read_noise2_interlaced, png_level1_chart256 ...
std::string jobName(const char *kind, const Job &job) {
    std::string name = std::string("png_") + kind + "_";
    // For the level rows the number replaces the kind: level 9 on the 256-colour chart gives
    // png_level9_chart256. memLevel does not show in the name, so those rows are told apart by the
    // implementation part that add() appends.
    if (job.level >= 0 && std::strcmp(kind, "level") == 0)
        name = "png_level" + std::to_string(job.level) + "_";
    name += job.pattern == Pattern::chart ? "chart" : "noise";
    name += std::to_string(job.colors);
    if (job.interlace)
        name += "_interlaced";
    return name;
}

template <typename Fn> void add(const std::string &name, const char *impl, Fn fn, Job job) {
    // The benchmark library keeps its own copy of the name and of job, so both may be temporaries
    // of the registration loops.
    benchmark::RegisterBenchmark((name + "/" + impl).c_str(), fn, job)
        ->Unit(benchmark::kMillisecond);
}

// The bool exists so that its initialiser registers the rows before main runs them. Only names,
// functions and Jobs are stored here; the fixtures are built when a row that needs them runs.
const bool registered = [] {
    for (bool interlace : {false, true})
        for (Pattern pattern : {Pattern::chart, Pattern::noise})
            for (int colors : kPngColorCounts) {
                const Job job = {pattern, colors, interlace, -1};
                add(jobName("write", job), "zel", writeZel, job);
                add(jobName("write", job), "limit", writeLibpng, job);
                add(jobName("write", job), "libspng", writeSpng, job);
            }
    for (bool interlace : {false, true})
        for (Pattern pattern : {Pattern::chart, Pattern::noise})
            for (int colors : kPngColorCounts) {
                // The level plays no part in reading, but it must stay negative or unused by the
                // name: jobName looks at it only for the kind "level".
                const Job job = {pattern, colors, interlace, -1};
                add(jobName("read", job), "zel", readZel, job);
                add(jobName("read", job), "limit", readLibpng, job);
                add(jobName("read", job), "libspng", readSpng, job);
            }
    // What Pillow's zlib settings would give: other bytes, in less time.
    for (Pattern pattern : {Pattern::chart, Pattern::noise})
        for (int colors : kPngColorCounts) {
            // The fifth value is the memory level, which only writeLibpng reads, so just that
            // writer is registered for these jobs.
            const Job job = {pattern, colors, false, -1, kPillowMemLevel};
            add(jobName("write", job), "libpng_memlevel9", writeLibpng, job);
        }
    using Run = void (*)(benchmark::State &);
    const std::pair<const char *, Run> rgbaRuns[] = {
        {"png_write_rgba/zel", writeRgbaZel},   {"png_write_rgba/limit", writeRgbaLibpng},
        {"png_write_rgba/libspng", writeRgbaSpng}, {"png_read_rgba/zel", readRgbaZel},
        {"png_read_rgba/limit", readRgbaLibpng}, {"png_read_rgba/libspng", readRgbaSpng}};
    for (const auto &[name, run] : rgbaRuns)
        benchmark::RegisterBenchmark(name, run)->Unit(benchmark::kMillisecond);
    // The 0 colours select the truecolour picture in readInput, and the pattern is only a filler.
    // The name is written out because jobName would call this chart0.
    const Job rgb = {Pattern::chart, 0, false, -1};
    add("png_read_rgb", "zel", readZel, rgb);
    add("png_read_rgb", "limit", readLibpng, rgb);
    add("png_read_rgb", "libspng", readSpng, rgb);
    // Chosen levels on the 256-colour images; Pillow's optimize=True is set
    // beside level 9.
    for (Pattern pattern : {Pattern::chart, Pattern::noise})
        for (int level : kPngLevels) {
            // The level rows use 256 colours alone, so that count has to remain in kPngColorCounts
            // for colorIndex to find it.
            const Job job = {pattern, 256, false, level};
            add(jobName("level", job), "zel", writeZel, job);
            add(jobName("level", job), "limit", writeLibpng, job);
            add(jobName("level", job), "libspng", writeSpng, job);
        }
    return true;
}();

} // namespace
