// GIF writing and reading: zel against raw giflib doing the same work with
// its own LZW coder (the limit); the animation written against Pillow and
// gifsicle, and read frame by frame against Pillow, in pillow_bench.py.
#include "memctx.h"
#include "workloads.h"

#include <benchmark/benchmark.h>
#include <gif_lib.h>
#include <zel.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace bench;

namespace {

// Times GIF writing and reading of a chart and of a cursor animation, entirely in memory. The
// chart, its GIF and the animation are each built once on first use and then shared, so readZel
// and readGiflib decode the same bytes, written by zel. giflib reaches memory through two
// callbacks that find their state in UserData: growableWrite appends to a Growable, memoryRead
// advances an Input. The lever rows vary how giflib is called, and writeGifData passes the same
// workloads to a caller's writer for the peers.
const Indexed &chart() {
    static const Indexed im = gifChart();
    return im;
}

// Encodes through a temporary zel image. The encoder's block has to go back through zelFree, so
// its bytes are copied into a vector first; a null result leaves the vector empty.
std::vector<unsigned char> zelGif(const Indexed &src) {
    zelImagePtr im = toZel(src);
    int size = 0;
    auto *data = static_cast<unsigned char *>(zelImageGifPtr(im, &size));
    std::vector<unsigned char> out;
    if (data != nullptr)
        out.assign(data, data + size);
    zelFree(data);
    zelImageDestroy(im);
    return out;
}

// The first call does the encoding. The read benchmarks fetch the reference ahead of their loops,
// so that cost stays off the clock.
const std::vector<unsigned char> &chartGif() {
    static const std::vector<unsigned char> gif = zelGif(chart());
    return gif;
}

// Grows like the memory context: doubling from 2048 bytes.
struct Growable {
    // Allocated with realloc, so whoever declares a Growable must release data with std::free once
    // the GIF is closed.
    unsigned char *data = nullptr;
    std::size_t size = 0;
    std::size_t capacity = 0;
};

// giflib's output callback. It returns the number of bytes taken, and giflib treats anything but
// the full length as a write error.
int growableWrite(GifFileType *gif, const GifByteType *bytes, int length) {
    auto *g = static_cast<Growable *>(gif->UserData);
    const auto n = static_cast<std::size_t>(length);
    if (g->size + n > g->capacity) {
        // Starts from 2048 when nothing is allocated yet, since doubling 0 would never end. With
        // 2000 bytes held and 100 more to add, 2100 exceeds 2048 and the capacity becomes 4096.
        std::size_t cap = g->capacity ? g->capacity : 2048;
        // One block may need several doublings, hence a loop.
        while (cap < g->size + n)
            cap *= 2;
        g->data = static_cast<unsigned char *>(std::realloc(g->data, cap));
        g->capacity = cap;
    }
    std::memcpy(g->data + g->size, bytes, n);
    g->size += n;
    return length;
}

// A read position over bytes it doesn't own. The data must outlive the decoder, and pos never
// passes size.
struct Input {
    const unsigned char *data;
    std::size_t size;
    std::size_t pos;
};

// giflib's input callback. Near the end it returns fewer bytes than asked: with 4 left and 8
// wanted it gives 4, and after that 0, which giflib sees as a failed read.
int memoryRead(GifFileType *gif, GifByteType *bytes, int length) {
    auto *in = static_cast<Input *>(gif->UserData);
    std::size_t n = in->size - in->pos;
    if (n > static_cast<std::size_t>(length))
        n = static_cast<std::size_t>(length);
    std::memcpy(bytes, in->data + in->pos, n);
    in->pos += n;
    return static_cast<int>(n);
}

// ---- Still --------------------------------------------------------------------

void writeZel(benchmark::State &state) {
    zelImagePtr im = toZel(chart());
    // Declared outside the loop so that the size from the last iteration can be reported.
    int size = 0;
    for (auto _ : state) {
        void *gif = zelImageGifPtr(im, &size);
        if (gif == nullptr)
            state.SkipWithError("zel wrote nothing");
        benchmark::DoNotOptimize(gif);
        // Freed within the iteration, as the giflib row does with its own buffer, so both rows pay
        // for allocation and release.
        zelFree(gif);
    }
    state.counters["bytes"] = size;
    zelImageDestroy(im);
}

// giflib with the same table, handed the caller's rows as they are.
void writeGiflib(benchmark::State &state) {
    const Indexed &src = chart();
    std::vector<GifColorType> colors;
    for (const auto &c : src.palette)
        colors.push_back({c[0], c[1], c[2]});
    // The 4 is the bits per pixel and has to agree with the table: 1 << 4 is 16 colours.
    ColorMapObject map{static_cast<int>(colors.size()), 4, false, colors.data()};
    // EGifPutLine takes a non-const pointer, so giflib works on a copy and the shared chart stays
    // untouched.
    std::vector<GifPixelType> pixels(src.pixels.begin(), src.pixels.end());
    std::size_t size = 0;
    for (auto _ : state) {
        // A fresh buffer for each iteration, so that growing from 2048 bytes is measured every
        // time.
        Growable out;
        int error = 0;
        GifFileType *gif = EGifOpen(&out, growableWrite, &error);
        EGifPutScreenDesc(gif, src.width, src.height, 8, 0, &map);
        // The null colour map means the image uses the table given with the screen.
        EGifPutImageDesc(gif, 0, 0, src.width, src.height, false, nullptr);
        for (int y = 0; y < src.height; y++)
            EGifPutLine(gif, &pixels[static_cast<std::size_t>(y) * src.width], src.width);
        EGifCloseFile(gif, &error);
        // Read only after closing, because EGifCloseFile still writes the end of the file.
        size = out.size;
        benchmark::DoNotOptimize(out.data);
        std::free(out.data);
    }
    state.counters["bytes"] = static_cast<double>(size);
}

void readZel(benchmark::State &state) {
    const std::vector<unsigned char> &gif = chartGif();
    for (auto _ : state) {
        // Rebuilt for each iteration so that decoding starts again from the first byte.
        MemoryReader in = memoryReader(gif.data(), gif.size());
        zelImagePtr im = zelImageCreateFromGifCtx(&in.ctx);
        if (im == nullptr)
            state.SkipWithError("zel read nothing");
        benchmark::DoNotOptimize(im);
        zelImageDestroy(im);
    }
}

// giflib read record by record into one block of pixels, as zel reads.
void readGiflib(benchmark::State &state) {
    const std::vector<unsigned char> &gif = chartGif();
    for (auto _ : state) {
        Input in{gif.data(), gif.size(), 0};
        int error = 0;
        GifFileType *file = DGifOpen(&in, memoryRead, &error);
        std::vector<GifPixelType> pixels(static_cast<std::size_t>(file->SWidth) * file->SHeight);
        GifRecordType type;
        // Skips the extensions that may come before the image. The sub-blocks of each must be read
        // until giflib returns a null block, or the next record type would be read from the middle
        // of the data.
        while (DGifGetRecordType(file, &type) == GIF_OK && type != IMAGE_DESC_RECORD_TYPE) {
            int code = 0;
            GifByteType *block = nullptr;
            DGifGetExtension(file, &code, &block);
            while (block != nullptr)
                DGifGetExtensionNext(file, &block);
        }
        // Fills in file->Image, which the row loop depends on, and prepares the decoder for the
        // pixels.
        DGifGetImageDesc(file);
        for (int y = 0; y < file->Image.Height; y++)
            DGifGetLine(file, &pixels[static_cast<std::size_t>(y) * file->SWidth],
                        file->Image.Width);
        benchmark::DoNotOptimize(pixels.data());
        DGifCloseFile(file, &error);
    }
}

// ---- What giflib allows -------------------------------------------------------
// giflib alone on the chart, with the choices its interface leaves to a caller:
// rows handed over one by one or the whole image in one call, and the LZW code
// size (from the table's size: 4 bits for the 16 colours, or a table padded
// to 256 entries). The coder looks up one string per pixel whatever the
// choice; these show how little each choice moves.

std::vector<unsigned char> giflibWrite(const Indexed &src, int bits, bool whole) {
    // The table always has 1 << bits entries, as the format requires: 16 for 4 bits, 256 for 8.
    // Entries beyond the palette stay black.
    std::vector<GifColorType> colors(static_cast<std::size_t>(1) << bits, GifColorType{0, 0, 0});
    // Bounded by both sizes, so a palette larger than the table is cut off and not written past
    // its end.
    for (std::size_t i = 0; i < src.palette.size() && i < colors.size(); i++)
        colors[i] = {src.palette[i][0], src.palette[i][1], src.palette[i][2]};
    ColorMapObject map{static_cast<int>(colors.size()), bits, false, colors.data()};
    std::vector<GifPixelType> pixels(src.pixels.begin(), src.pixels.end());
    Growable out;
    int error = 0;
    GifFileType *gif = EGifOpen(&out, growableWrite, &error);
    EGifPutScreenDesc(gif, src.width, src.height, 8, 0, &map);
    EGifPutImageDesc(gif, 0, 0, src.width, src.height, false, nullptr);
    // giflib counts pixels and not rows, so a single call may hand over width * height of them.
    if (whole)
        EGifPutLine(gif, pixels.data(), src.width * src.height);
    else
        for (int y = 0; y < src.height; y++)
            EGifPutLine(gif, &pixels[static_cast<std::size_t>(y) * src.width], src.width);
    EGifCloseFile(gif, &error);
    // Copied only after the close, when the stream is complete, and before the buffer is freed.
    std::vector<unsigned char> bytes(out.data, out.data + out.size);
    std::free(out.data);
    return bytes;
}

// Times all of giflibWrite, including building the table, copying the pixels and copying the
// result, so its times also hold work that writeGiflib does outside its loop or not at all.
void leverWrite(benchmark::State &state) {
    const int bits = static_cast<int>(state.range(0));
    const bool whole = state.range(1) != 0;
    std::size_t size = 0;
    for (auto _ : state) {
        const std::vector<unsigned char> bytes = giflibWrite(chart(), bits, whole);
        size = bytes.size();
        benchmark::DoNotOptimize(bytes.data());
    }
    state.counters["bytes"] = static_cast<double>(size);
}

void leverRead(benchmark::State &state) {
    // Always written row by row. The second argument changes only how the image is read back, so
    // the compared reads decode equal files.
    const std::vector<unsigned char> gif =
        giflibWrite(chart(), static_cast<int>(state.range(0)), false);
    const bool whole = state.range(1) != 0;
    for (auto _ : state) {
        Input in{gif.data(), gif.size(), 0};
        int error = 0;
        GifFileType *file = DGifOpen(&in, memoryRead, &error);
        // giflibWrite stores the image and nothing before it.
        GifRecordType type = UNDEFINED_RECORD_TYPE;
        // The order of the tests matters: the image description may be read only once the record
        // is known to be an image.
        if (DGifGetRecordType(file, &type) == GIF_ERROR || type != IMAGE_DESC_RECORD_TYPE ||
            DGifGetImageDesc(file) == GIF_ERROR) {
            state.SkipWithError("no image");
            DGifCloseFile(file, &error);
            // After SkipWithError the loop has to be left by hand, and the file is closed first
            // because the normal close below is not reached.
            break;
        }
        const int width = file->Image.Width, height = file->Image.Height;
        std::vector<GifPixelType> pixels(static_cast<std::size_t>(width) * height);
        if (whole)
            DGifGetLine(file, pixels.data(), width * height);
        else
            for (int y = 0; y < height; y++)
                DGifGetLine(file, &pixels[static_cast<std::size_t>(y) * width], width);
        benchmark::DoNotOptimize(pixels.data());
        DGifCloseFile(file, &error);
    }
}

// ---- Animation -------------------------------------------------------------------

// The cursor frames written by the animation writer.
std::vector<unsigned char> writeAnimation(const std::vector<zelImagePtr> &frames) {
    // Starts at 2048 bytes, the same starting size as Growable.
    zelIOCtx *out = zelNewDynamicCtx(2048, nullptr);
    zelGifWriter *w = zelGifWriterNew(out, kAnimWidth, kAnimHeight, 0);
    for (zelImagePtr f : frames)
        zelGifWriterAdd(w, f, kAnimDelay);
    std::vector<unsigned char> bytes;
    int size = 0;
    // The data is extracted only if the writer finished without error. Otherwise the result stays
    // empty, which animationZel reports as a failure.
    if (zelGifWriterEnd(w) == 0) {
        auto *gif = static_cast<unsigned char *>(zelDPExtractData(out, &size));
        if (gif != nullptr)
            bytes.assign(gif, gif + size);
        zelFree(gif);
    }
    // The context goes last, since the writer and the extraction both use it. The extracted block
    // is released separately, by zelFree.
    out->freeCtx(out);
    return bytes;
}

// The caller owns the images and must destroy each one.
std::vector<zelImagePtr> cursorImages() {
    std::vector<zelImagePtr> frames;
    for (const Indexed &f : cursorFrames())
        frames.push_back(toZel(f));
    return frames;
}

const std::vector<unsigned char> &animationGif() {
    // The lambda runs once, on the first call, and destroys its frames as soon as the bytes exist.
    static const std::vector<unsigned char> gif = [] {
        std::vector<zelImagePtr> frames = cursorImages();
        std::vector<unsigned char> bytes = writeAnimation(frames);
        for (zelImagePtr f : frames)
            zelImageDestroy(f);
        return bytes;
    }();
    return gif;
}

void animationZel(benchmark::State &state) {
    // Converted before the loop, so only the writing of the animation is timed.
    std::vector<zelImagePtr> frames = cursorImages();
    std::size_t size = 0;
    for (auto _ : state) {
        const std::vector<unsigned char> gif = writeAnimation(frames);
        if (gif.empty())
            state.SkipWithError("zel wrote nothing");
        size = gif.size();
        benchmark::DoNotOptimize(gif.data());
    }
    state.counters["bytes"] = static_cast<double>(size);
    for (zelImagePtr f : frames)
        zelImageDestroy(f);
}

// Every frame of the writer's animation, as the frame reader composes them.
void animationReadZel(benchmark::State &state) {
    const std::vector<unsigned char> &gif = animationGif();
    for (auto _ : state) {
        MemoryReader in = memoryReader(gif.data(), gif.size());
        zelGifReader *r = zelGifReaderNew(&in.ctx);
        int frames = 0;
        // A null image ends the loop. Each image returned belongs to the caller and is destroyed
        // at once, so the frames are never all held together.
        while (zelImagePtr im = zelGifReaderNext(r, nullptr)) {
            benchmark::DoNotOptimize(im);
            zelImageDestroy(im);
            frames++;
        }
        zelGifReaderFree(r);
        // The loop ends the same way whether the animation is finished or a frame could not be
        // read, so only the count shows a short read.
        if (frames != kAnimFrames)
            state.SkipWithError("zel read too few frames");
    }
}

} // namespace

BENCHMARK(writeZel)->Name("gif_write_chart/zel")->Unit(benchmark::kMillisecond);
BENCHMARK(writeGiflib)->Name("gif_write_chart/limit")->Unit(benchmark::kMillisecond);
BENCHMARK(readZel)->Name("gif_read_chart/zel")->Unit(benchmark::kMillisecond);
BENCHMARK(readGiflib)->Name("gif_read_chart/limit")->Unit(benchmark::kMillisecond);
BENCHMARK(animationZel)->Name("gif_anim_write/zel")->Unit(benchmark::kMillisecond);
BENCHMARK(animationReadZel)->Name("gif_anim_read/zel")->Unit(benchmark::kMillisecond);
// Arguments: code size bits, whole image in one call (1) or row by row (0).
BENCHMARK(leverWrite)->Name("gif_levers/write")->ArgNames({"bits", "whole"})
    ->Args({4, 0})->Args({4, 1})->Args({8, 0})->Unit(benchmark::kMillisecond);
// For the read rows, bits is the code size the file was written with, and it is the reading that
// is done whole or by rows.
BENCHMARK(leverRead)->Name("gif_levers/read")->ArgNames({"bits", "whole"})
    ->Args({4, 0})->Args({4, 1})->Args({8, 0})->Unit(benchmark::kMillisecond);

namespace bench {

// The GIF workloads for the peers: the chart as PNG (Pillow writes it) and
// as zel's GIF (everyone reads it), the frames as PNG (Pillow) and as
// single GIFs (gifsicle).
void writeGifData(const std::string &dir, void (*writeBytes)(const std::string &,
                                                             const std::vector<std::uint8_t> &)) {
    writeBytes(dir + "/gif_chart.png", encodeIndexed(chart()));
    writeBytes(dir + "/gif_chart.gif", chartGif());
    writeBytes(dir + "/gif_anim.gif", animationGif());
    const std::vector<Indexed> frames = cursorFrames();
    for (std::size_t k = 0; k < frames.size(); k++) {
        // Large enough for any k: 6 characters of prefix, at most 20 digits for a 64-bit value and
        // the terminator make 27.
        char name[32];
        // Padding to three digits, as in /anim_007, keeps the files in frame order when sorted by
        // name, up to 1000 frames.
        std::snprintf(name, sizeof name, "/anim_%03zu", k);
        writeBytes(dir + name + ".png", encodeIndexed(frames[k]));
        writeBytes(dir + name + ".gif", zelGif(frames[k]));
    }
}

} // namespace bench
