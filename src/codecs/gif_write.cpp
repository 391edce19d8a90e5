// GIF writer for one image, over I/O contexts, through giflib. An RGBA
// image is written as the quantiser reduces it with its defaults.
//
// The colour table holds the slots the PNG writer writes (those in use below
// colorCount, and any other that a pixel names), in slot order, padded with
// black to a power of two; the transparent index, when it names one of them,
// goes into a graphic control extension at its place in that numbering.
#include <cstdint>
#include <cstring>

#include "codecs/gif_common.h"
#include "codecs/photo.h"
#include "io/file_write.h"
#include "zel.h"

namespace gif = zel::detail::gif;

namespace {

constexpr char kMsgLine[] = "cannot allocate a row\n";
constexpr char kMsgQuantize[] = "cannot reduce the RGBA image to a palette\n";
constexpr int kDynamicInitial = 2048;

bool writeGif(zelImagePtr im, zelIOCtx *out) {
    if (im == nullptr || out == nullptr)
        return false;
    if (im->width <= 0 || im->height <= 0 || im->width > gif::kMaxSide ||
        im->height > gif::kMaxSide)
        return false;
    if (im->isRGBA) {
        // Through the quantiser with its defaults: 256 colours, alpha below
        // one half in the transparent slot.
        zelImagePtr palette = zelImageToPalette(im, nullptr);
        if (palette == nullptr) {
            gif::error(kMsgQuantize);
            return false;
        }
        const bool ok = writeGif(palette, out);
        zelImageDestroy(palette);
        return ok;
    }

    const int used = zel::detail::slotRange(im);
    // The slots in use, and those given back (or never handed out) that
    // pixels still name, with the colour they hold.
    bool written[zelPaletteSize] = {};
    zel::detail::slotsWritten(im, used, written);
    GifPixelType mapping[zelPaletteSize] = {};
    gif::Table table;
    table.count = 0;
    for (int j = 0; j < zelPaletteSize; j++) {
        if (!written[j])
            continue;
        mapping[j] = static_cast<GifPixelType>(table.count);
        table.colors[table.count++] =
            GifColorType{static_cast<GifByteType>(im->red[j] & 0xff),
                         static_cast<GifByteType>(im->green[j] & 0xff),
                         static_cast<GifByteType>(im->blue[j] & 0xff)};
    }
    // Every slot a pixel names is written, so when each written slot keeps
    // its number the rows go out as they are.
    bool identity = true;
    for (int j = 0; j < zelPaletteSize && identity; j++)
        identity = !written[j] || mapping[j] == j;
    int transparent = im->transparent;
    if (transparent < 0 || transparent >= zelPaletteSize || !written[transparent])
        transparent = -1;
    else
        transparent = mapping[transparent];

    auto *line = static_cast<GifPixelType *>(zelMalloc(static_cast<size_t>(im->width)));
    if (line == nullptr) {
        gif::error(kMsgLine);
        return false;
    }
    gif::Sink sink{out, false, 0, nullptr};
    GifFileType *file = gif::openWriter(&sink, im->width, im->height, &table, transparent >= 0);
    if (file == nullptr) {
        zelFree(line);
        return false;
    }
    bool ok = transparent < 0 || gif::putControl(file, DISPOSAL_UNSPECIFIED, 0, transparent);
    const int width = im->width;
    ok = ok && gif::putImage(file, 0, 0, width, im->height, im->interlace != 0, nullptr, line,
                             [&](int y, GifPixelType *row) {
                                 // giflib writes to the row it codes: never
                                 // the image's own.
                                 const unsigned char *src = im->pixels[y];
                                 if (identity) {
                                     std::memcpy(row, src, static_cast<size_t>(width));
                                     return;
                                 }
                                 for (int x = 0; x < width; x++)
                                     row[x] = mapping[src[x]];
                             });
    if (!ok && !sink.failed)
        gif::giflibError(file->Error);
    if (!ok)
        sink.failed = true; // no trailer after a broken image
    const bool closed = gif::closeWriter(file, &sink);
    zelFree(line);
    return ok && closed;
}

} // namespace

extern "C" {

int zelImageGifCtx(zelImagePtr im, zelIOCtx *out) { return writeGif(im, out) ? 0 : -1; }

int zelImageGif(zelImagePtr im, FILE *out) {
    if (im == nullptr)
        return -1;
    return zel::detail::writeFile(out, "zel-gif", [&](zelIOCtx *ctx) { return writeGif(im, ctx); })
               ? 0
               : -1;
}

void *zelImageGifPtr(zelImagePtr im, int *size) {
    // Null with no size to give, or when the write failed.
    return zel::detail::writeToMemory(im, size, kDynamicInitial,
                                      [&](zelIOCtx *ctx) { return writeGif(im, ctx); });
}

} // extern "C"
