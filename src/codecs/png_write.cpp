// PNG writer: an image as an indexed-colour PNG of the palette slots in
// use, at the smallest bit depth that holds them, through libpng.
#include <png.h>

#include <climits>
#include <csetjmp>
#include <cstddef>

#include "zel.h"
#include "codecs/png_common.h"

namespace {

namespace png = zel::detail::png;

constexpr int kPngColorDepthLimit1 = 2;
constexpr int kPngColorDepthLimit2 = 4;
constexpr int kPngColorDepthLimit4 = 16;
constexpr int kByteMask = 0xff;
constexpr std::size_t kPngChunkMax = INT_MAX;

constexpr char kMsgRowPointers[] = "zel-png error: unable to allocate row_pointers\n";
constexpr char kMsgRows[] = "zel-png error: unable to allocate rows\n";

// Everything one write needs to find again after a libpng error: it lives
// in the caller's frame, so the jump leaves it intact.
struct PngWrite {
    std::jmp_buf jump;
    png_structp png = nullptr;
    png_infop info = nullptr;
    zelIOCtx *out = nullptr;
    // The converted rows, when pixels are renumbered.
    unsigned char **rows = nullptr;
    int rowCount = 0;
    // Output index of each palette slot, -1 for slots not written.
    int mapping[zelPaletteSize];
    png_color palette[zelPaletteSize];
    png_byte transparency[1] = {0};
};

void writeData(png_structp png, png_bytep data, png_size_t length) {
    auto *ctx = static_cast<zelIOCtx *>(png_get_io_ptr(png));
    // The count written is not checked: a context's write failures are its
    // own to report (a memory context then yields no data at extraction).
    while (length > 0) {
        const std::size_t part = length > kPngChunkMax ? kPngChunkMax : length;
        zelPutBuf(data, static_cast<int>(part), ctx);
        data += part;
        length -= part;
    }
}

void flushData(png_structp) {}

int bitDepthFor(int colors) {
    if (colors <= kPngColorDepthLimit1)
        return 1;
    if (colors <= kPngColorDepthLimit2)
        return 2;
    if (colors <= kPngColorDepthLimit4)
        return 4;
    return 8;
}

void freeRows(unsigned char **rows, int count) {
    if (rows == nullptr)
        return;
    for (int y = 0; y < count; y++)
        zelFree(rows[y]);
    zelFree(rows);
}

// The header, palette and transparency: numbers the slots written and
// tells whether pixels must be renumbered on the way out.
bool writeHeader(PngWrite *w, zelImagePtr im) {
    // colorCount is a public field: never index the palette outside it.
    int used = im->colorCount;
    if (used < 0)
        used = 0;
    if (used > zelPaletteSize)
        used = zelPaletteSize;

    int transparentSlot = im->transparent;
    if (transparentSlot >= used || (transparentSlot >= 0 && im->slotFree[transparentSlot]))
        transparentSlot = -1;
    if (transparentSlot < 0)
        transparentSlot = -1;

    // Free slots below colorCount are not written: the others are numbered
    // in slot order.
    int colors = 0;
    for (int j = 0; j < zelPaletteSize; j++)
        w->mapping[j] = -1;
    for (int j = 0; j < used; j++)
        if (!im->slotFree[j])
            w->mapping[j] = colors++;
    bool convert = colors < used;

    const int bitDepth = bitDepthFor(colors);
    png_set_IHDR(w->png, w->info, static_cast<png_uint_32>(im->width),
                 static_cast<png_uint_32>(im->height), bitDepth, PNG_COLOR_TYPE_PALETTE,
                 im->interlace ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);

    if (transparentSlot >= 0) {
        // A one-entry tRNS chunk covers output index 0 only, so the
        // transparent colour trades places with whatever holds index 0.
        const int transparentOut = w->mapping[transparentSlot];
        if (transparentOut != 0) {
            convert = true;
            for (int j = 0; j < used; j++) {
                if (w->mapping[j] == 0) {
                    w->mapping[j] = transparentOut;
                    break;
                }
            }
            w->mapping[transparentSlot] = 0;
        }
        png_set_tRNS(w->png, w->info, w->transparency, 1, nullptr);
    }

    for (int j = 0; j < used; j++) {
        const int k = w->mapping[j];
        if (k >= 0) {
            w->palette[k].red = static_cast<png_byte>(im->red[j] & kByteMask);
            w->palette[k].green = static_cast<png_byte>(im->green[j] & kByteMask);
            w->palette[k].blue = static_cast<png_byte>(im->blue[j] & kByteMask);
        }
    }
    png_set_PLTE(w->png, w->info, w->palette, colors);

    png_write_info(w->png, w->info);
    png_set_packing(w->png);
    return convert;
}

// The pixels renumbered through the mapping, every row converted before
// any is written.
bool writeConverted(PngWrite *w, zelImagePtr im) {
    // libpng has accepted the size by now, so width and height are positive.
    const auto height = static_cast<std::size_t>(im->height);
    const auto width = static_cast<std::size_t>(im->width);
    w->rows = static_cast<unsigned char **>(zelMalloc(height * sizeof(unsigned char *)));
    if (w->rows == nullptr) {
        png::error(kMsgRowPointers);
        return false;
    }
    for (std::size_t y = 0; y < height; y++) {
        unsigned char *row = static_cast<unsigned char *>(zelMalloc(width));
        if (row == nullptr) {
            png::error(kMsgRows);
            return false;
        }
        const unsigned char *src = im->pixels[y];
        for (std::size_t x = 0; x < width; x++)
            row[x] = static_cast<unsigned char>(w->mapping[src[x]] & kByteMask);
        w->rows[y] = row;
        w->rowCount++;
    }
    png_write_image(w->png, w->rows);
    png_write_end(w->png, w->info);
    return true;
}

// Arms the jump buffer and writes; every path out releases what the write
// allocated.
bool writeArmed(PngWrite *w, zelImagePtr im) {
    if (setjmp(w->jump)) {
        png::error(png::kMsgSetjmp);
        freeRows(w->rows, w->rowCount);
        png_destroy_write_struct(&w->png, &w->info);
        return false;
    }
    png_set_write_fn(w->png, w->out, writeData, flushData);
    bool written = true;
    if (writeHeader(w, im)) {
        written = writeConverted(w, im);
    } else {
        png_write_image(w->png, im->pixels);
        png_write_end(w->png, w->info);
    }
    freeRows(w->rows, w->rowCount);
    png_destroy_write_struct(&w->png, &w->info);
    return written;
}

bool writePng(zelImagePtr im, zelIOCtx *out) {
    PngWrite w;
    w.out = out;
    w.png = png::createWriteStruct(&w.jump);
    if (w.png == nullptr)
        return false;
    w.info = png_create_info_struct(w.png);
    if (w.info == nullptr) {
        png::error(png::kMsgInfoStruct);
        png_destroy_write_struct(&w.png, nullptr);
        return false;
    }
    return writeArmed(&w, im);
}

} // namespace

extern "C" {

void zelImagePngCtx(zelImagePtr im, zelIOCtx *out) { writePng(im, out); }

void zelImagePng(zelImagePtr im, FILE *out) {
    zelIOCtx *ctx = zelNewFileCtx(out);
    if (ctx == nullptr)
        return;
    zelImagePngCtx(im, ctx);
    ctx->freeCtx(ctx);
}

void *zelImagePngPtr(zelImagePtr im, int *size) {
    zelIOCtx *ctx = zelNewDynamicCtx(2048, nullptr);
    if (ctx == nullptr) {
        *size = 0;
        return nullptr;
    }
    const bool written = writePng(im, ctx);
    void *data = zelDPExtractData(ctx, size);
    ctx->freeCtx(ctx);
    // A stream cut short by a libpng error is not a PNG: handing it back
    // would let the caller store a broken file without knowing.
    if (!written) {
        zelFree(data);
        *size = 0;
        return nullptr;
    }
    return data;
}

} // extern "C"
