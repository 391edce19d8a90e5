// GIF readers over I/O contexts, through giflib: the first frame as one
// image, and every frame as a decoder shows it.
//
// giflib is read record by record, never slurped: sizes are checked against
// the readers' pixel limit before anything is allocated for them, and
// giflib's record of the images already read is dropped after each one, so
// that memory stays the same however many frames a file holds.
//
// Damaged input, as read here:
// - a pixel naming an entry beyond its colour table reads as index 0;
// - a transparent index beyond the table stays transparent (the image's
//   palette grows to hold it, the added entries black);
// - a frame with no colour table at all reads with a grey table (entry i
//   is grey i, for all 256);
// - an LZW minimum code size up to 11 is read as declared (the first codes
//   then take up to the full 12 bits; literals beyond 255 read as 0);
// - an LZW stream that ends before its frame does, codes the decoder cannot
//   follow, or any block giflib cannot read ends the read: null;
// - pixels beyond the frame's own size are never decoded, and the parts of
//   a frame outside the logical screen are clipped.
#include <cstdint>
#include <cstring>

#include "codecs/gif_common.h"
#include "codecs/gif_read.h"
#include "core/detail.h"
#include "zel.h"
#include "io/contexts.h"

namespace gif = zel::detail::gif;
using namespace zel::detail::gif::reading;

namespace {

// ---- The first frame --------------------------------------------------------

// Whether any of n values lies at or beyond count, a power of two.
bool beyondTable(const unsigned char *values, int n, int count) {
    if (count >= zelPaletteSize)
        return false;
    unsigned char all = 0;
    for (int i = 0; i < n; i++)
        all = static_cast<unsigned char>(all | values[i]);
    return all >= count;
}


// The first frame placed row by row, each row checked against the table
// and marked on its own: decoded by giflib into line when plain (the
// reference path), else by zel's decoder into frame.
bool placeRows(GifFileType *file, zelImagePtr im, const Clip &clip, bool plain,
               GifPixelType *buffer, const unsigned char lut[zelPaletteSize], int count,
               zel::detail::SlotScan *scan) {
    const GifImageDesc &d = file->Image;
    auto put = [&](int y, GifPixelType *row) {
        unsigned char *dst = im->pixels[d.Top + y] + d.Left;
        const int n = clip.x1 - clip.x0;
        // Rows whose values all lie in the table are already right.
        const bool beyond = beyondTable(row + clip.x0, n, count);
        if (beyond)
            for (int x = clip.x0; x < clip.x1; x++)
                dst[x] = lut[row[x]];
        else if (row != dst)
            std::memcpy(dst + clip.x0, row + clip.x0, static_cast<size_t>(n));
        scan->mark(dst + clip.x0, nullptr, static_cast<std::size_t>(n));
    };
    if (!plain)
        return decodeFrame(file, clip, buffer, put);
    // A frame as wide as the screen is decoded straight into the image.
    const bool direct = d.Left == 0 && d.Width == im->width;
    return decodeRows(
        file, clip,
        [&](int y) { return direct && y < clip.y1 ? im->pixels[d.Top + y] : buffer; }, put);
}

// A frame stored row after row and as wide as the screen: its rows on the
// screen lie one after another in the new image's block (every row of an
// image is allocated in one piece, in order), so they are decoded there in
// one piece, then each is checked against the table and marked (each row
// against the one above it).
bool placeBlock(GifFileType *file, zelImagePtr im, const Clip &clip,
                const unsigned char lut[zelPaletteSize], int count, zel::detail::SlotScan *scan) {
    const GifImageDesc &d = file->Image;
    const int width = im->width;
    const int rows = clip.y1;
    if (!gif::decodeImage(file, codeSizeOf(file), im->pixels[d.Top],
                          static_cast<size_t>(width) * static_cast<size_t>(rows)))
        return false;
    for (int v = d.Top; v < d.Top + rows; v++) {
        unsigned char *row = im->pixels[v];
        if (beyondTable(row, width, count))
            for (int x = 0; x < width; x++)
                row[x] = lut[row[x]];
        scan->mark(row, v > d.Top ? im->pixels[v - 1] : nullptr, static_cast<std::size_t>(width));
    }
    return true;
}

zelImagePtr readFirstFrame(zelIOCtx *in, bool plain, bool *wide) {
    // One reading of the pixel limit for the screen and the frame.
    const long long limit = zel::detail::pixelLimit();
    gif::Source source = gif::sourceOver(in, plain);
    GifFileType *file = openReader(&source, limit);
    if (file == nullptr)
        return nullptr;
    Control ctl;
    const Record record = nextImage(file, &ctl);
    if (wide != nullptr)
        *wide = source.codeSize > 8;
    if (record != Record::image) {
        reportDamage(file, record);
        DGifCloseFile(file, nullptr);
        return nullptr;
    }
    const GifImageDesc &d = file->Image;
    const ColorMapObject *map = frameTable(file, limit);
    if (map == nullptr) {
        DGifCloseFile(file, nullptr);
        return nullptr;
    }
    const int width = file->SWidth;
    const int height = file->SHeight;
    const int count = map->ColorCount < zelPaletteSize ? map->ColorCount : zelPaletteSize;
    const int transparent = ctl.transparent;

    // What each decoded byte becomes: itself, the transparent index, or 0
    // beyond the table.
    unsigned char lut[zelPaletteSize];
    for (int v = 0; v < zelPaletteSize; v++)
        lut[v] = static_cast<unsigned char>(v == transparent || v < count ? v : 0);
    // Outside the frame, the screen shows through where the frame has a
    // transparent index, else the background entry.
    const unsigned char background = static_cast<unsigned char>(
        transparent >= 0 ? transparent
                         : file->SBackGroundColor < count ? file->SBackGroundColor : 0);

    const Clip clip = clipFrame(d, width, height);
    const bool block = !plain && !clip.empty() && !d.Interlace && d.Left == 0 && d.Width == width;
    zelImagePtr im = zel::detail::imageCreateUnfilled(width, height);
    // A row for giflib's decoder, or the frame for zel's.
    GifPixelType *line = nullptr;
    if (!block) {
        const size_t rows = plain ? 1 : static_cast<size_t>(rowsDecoded(d, clip));
        const size_t bytes = static_cast<size_t>(d.Width) * rows;
        line = static_cast<GifPixelType *>(zelMalloc(bytes > 0 ? bytes : 1));
    }
    if (im == nullptr || (line == nullptr && !block)) {
        gif::error(kMsgMemory);
        zelImageDestroy(im);
        zelFree(line);
        DGifCloseFile(file, nullptr);
        return nullptr;
    }
    bool used[zelPaletteSize] = {};
    zel::detail::SlotScan scan(used, transparent >= count ? count + 1 : count);
    const bool covers = !clip.empty() && d.Left == 0 && d.Top == 0 && clip.x1 == width &&
                        clip.y1 == height;
    if (!covers) {
        for (int y = 0; y < height; y++)
            std::memset(im->pixels[y], background, static_cast<size_t>(width));
        scan.mark(&background, nullptr, 1);
    }
    const bool ok = block ? placeBlock(file, im, clip, lut, count, &scan)
                          : placeRows(file, im, clip, plain, line, lut, count, &scan);
    zelFree(line);
    if (!ok) {
        gif::giflibError(file->Error);
        zelImageDestroy(im);
        DGifCloseFile(file, nullptr);
        return nullptr;
    }

    int colors = count;
    if (transparent >= colors)
        colors = transparent + 1;
    im->colorCount = colors;
    for (int i = 0; i < colors; i++) {
        const bool inTable = i < count;
        im->red[i] = inTable ? map->Colors[i].Red : 0;
        im->green[i] = inTable ? map->Colors[i].Green : 0;
        im->blue[i] = inTable ? map->Colors[i].Blue : 0;
    }
    for (int i = 0; i < zelPaletteSize; i++)
        im->slotFree[i] = used[i] ? 0 : 1;
    im->transparent = transparent;
    im->interlace = d.Interlace ? 1 : 0;
    DGifCloseFile(file, nullptr);
    return im;
}

} // namespace

namespace zel::detail::gif {

zelImagePtr readGifPlain(zelIOCtx *in, bool *wide) {
    if (wide != nullptr)
        *wide = false;
    return in != nullptr ? readFirstFrame(in, true, wide) : nullptr;
}

} // namespace zel::detail::gif


extern "C" {

zelImagePtr zelImageCreateFromGifCtx(zelIOCtx *in) {
    if (in == nullptr)
        return nullptr;
    return readFirstFrame(in, false, nullptr);
}

zelImagePtr zelImageCreateFromGif(FILE *in) {
    if (in == nullptr)
        return nullptr;
    zelIOCtx *ctx = zelNewFileCtx(in);
    if (ctx == nullptr)
        return nullptr;
    zelImagePtr im = zelImageCreateFromGifCtx(ctx);
    ctx->freeCtx(ctx);
    return im;
}

zelImagePtr zelImageCreateFromGifPtr(int size, const void *data) {
    if (size < 0 || (data == nullptr && size > 0))
        return nullptr;
    zel::detail::BytesCtx bytes = zel::detail::bytesCtx(data, size);
    return zelImageCreateFromGifCtx(&bytes.ctx);
}

} // extern "C"
