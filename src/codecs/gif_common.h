// What the GIF writers and readers share: giflib's I/O callbacks over I/O
// contexts, the messages, the interlaced row order and the colour tables.
// giflib does the block structure, zel's coder (gif_lzw.h) the LZW coding;
// everything here is what giflib leaves to its caller. Not installed.
//
// giflib keeps no global state: every handle is the call's own, so reads
// and writes may run at once on many threads.
#ifndef ZEL_CODECS_GIF_COMMON_H
#define ZEL_CODECS_GIF_COMMON_H

#include <gif_lib.h>

#include <cstdint>
#include <cstring>

#include "zel.h"
#include "codecs/gif_lzw.h"
#include "codecs/slot_scan.h"

namespace zel::detail::gif {

inline constexpr int kMaxSide = 65535;    // a GIF stores its sizes in 16 bits
inline constexpr int kMaxDelay = 65535;   // centiseconds, 16 bits
inline constexpr int kMaxColors = 256;
inline constexpr int kColorResolution = 8; // bits per primary in the screen descriptor

// A colour as a decoder shows a pixel: 0xRRGGBB, or kTransparent for a pixel
// through which what lies behind the image shows.
using Key = std::uint32_t;
inline constexpr Key kTransparent = 0xFF000000u;

inline Key keyOf(int r, int g, int b) {
    return static_cast<Key>((r & 0xff) << 16 | (g & 0xff) << 8 | (b & 0xff));
}

// Prints "zel-gif error: " and the text (which ends in a newline).
void error(const char *text);
// The same with giflib's own description of its error code.
void giflibError(int code);

// ---- I/O -------------------------------------------------------------------

// Bytes kept in memory, in a block from zelRealloc.
struct Kept {
    unsigned char *data;
    size_t size;
    size_t capacity;
    bool failed; // a growth was refused: the bytes are incomplete
};

// Where giflib's writes go: the context, or with none a count of the bytes
// (and the bytes themselves in kept, when given). Once a write to the context
// has failed (or the writer has been stopped) nothing more reaches it.
struct Sink {
    zelIOCtx *ctx;
    bool failed;
    long written;
    Kept *kept;
};

// Writes bytes straight to the sink's context (or with none, to its count
// and kept bytes), as giflib's writes would.
bool putBytes(Sink *sink, const unsigned char *data, size_t size);

// giflib's output callback over a Sink held as the GifFileType's UserData.
int writeSink(GifFileType *gif, const GifByteType *data, int length);

// What giflib reads from: the context, and how many bytes it has delivered.
// While giflib reads an image descriptor (watching set), the source notes
// the LZW minimum code size that follows the descriptor and its table;
// giflib refuses sizes above 8, so unless the reading is giflib's own
// decoding (reference set), a size of 9 to kMaxCodeSize reaches giflib
// as 8, to be decoded by zel's own decoder at its true size.
struct Source {
    zelIOCtx *ctx;
    long consumed;
    bool watching;
    bool reference;
    int descriptorRead; // bytes of the descriptor read so far
    int codeSizeAt;     // where the code size lies in it
    int codeSize;       // as declared; -1 until read
};

inline Source sourceOver(zelIOCtx *ctx, bool reference) {
    return Source{ctx, 0, false, reference, 0, -1, -1};
}

// giflib's input callback over a Source held as UserData: asks again while
// the context delivers something, so a short count means the end.
int readSource(GifFileType *gif, GifByteType *data, int length);

// Reads the image descriptor that giflib has found, through the source;
// the declared code size lands in source->codeSize. GIF_ERROR as giflib.
int getImageDesc(GifFileType *gif, Source *source);

// ---- Layout ----------------------------------------------------------------

// The row that the n-th stored row of an interlaced image of height rows
// lands on (four passes: every 8th row from 0, every 8th from 4, every 4th
// from 2, every 2nd from 1).
int interlacedRow(int n, int height);

// The slots that some pixel of im names.
void slotsShown(zelImagePtr im, bool shown[zelPaletteSize]);

// Bits of a colour table that holds count entries: at least 1, so that the
// table holds at least 2, the smallest a GIF can hold.
int tableBits(int count);

// ---- Reading ---------------------------------------------------------------

// The first frame decoded by giflib's own line decoder, row by row: the
// reference of zelImageCreateFromGifCtx. wide (when given) is set when a
// frame declares a code size above 8, which only zel's decoder reads.
zelImagePtr readGifPlain(zelIOCtx *in, bool *wide = nullptr);

// A frame reader decoding with giflib's own line decoder: the reference of
// zelGifReaderNew's. Null as zelGifReaderNew.
zelGifReader *newPlainReader(zelIOCtx *in);
// The code size the last image descriptor r read declares (-1: none read).
int lastCodeSize(const zelGifReader *r);

// ---- Writing ---------------------------------------------------------------

// A colour table being built: entries in order, padded with black up to
// 1 << bits when written.
struct Table {
    GifColorType colors[kMaxColors];
    int count;
};

// The map giflib copies: the table padded to its power of two. colors must
// stay alive until the call that takes the map returns.
ColorMapObject colorMap(Table *table);

// Starts a GIF on sink: header, screen descriptor and the global table (none
// when global is null). gif89 when an extension will follow. Null when
// giflib cannot be had or the write fails.
GifFileType *openWriter(Sink *sink, int width, int height, Table *global, bool gif89);

// A graphic control extension: disposal, delay and transparent index (-1
// for none). False when the write failed.
bool putControl(GifFileType *gif, int disposal, int delay, int transparent);

// Where an image's code blocks go: giflib's file, the first through
// EGifPutCode.
struct CodeBlocks {
    GifFileType *gif;
    bool first;
};
bool putCodeBlock(void *blocks, const unsigned char *block);

// One image: its descriptor (with the local table, when given) and its
// rows, stored in interlaced order when interlace is set. fill(y, line)
// puts the width indices of row y into line, which giflib may change.
template <class Fill>
bool putImage(GifFileType *gif, int left, int top, int width, int height, bool interlace,
              Table *local, GifPixelType *line, Fill fill) {
    ColorMapObject map;
    ColorMapObject *mapPtr = nullptr;
    if (local != nullptr) {
        map = colorMap(local);
        mapPtr = &map;
    } else if (gif->Image.ColorMap != nullptr) {
        // giflib 5.2 forgets the image before's local table, without
        // releasing it, when an image has none.
        GifFreeMapObject(gif->Image.ColorMap);
        gif->Image.ColorMap = nullptr;
    }
    if (EGifPutImageDesc(gif, left, top, width, height, interlace, mapPtr) == GIF_ERROR)
        return false;
    // giflib has written the code size of the table the image is coded
    // with (at least 2), and leaves the codes to zel's encoder.
    const ColorMapObject *used = gif->Image.ColorMap != nullptr ? gif->Image.ColorMap
                                                                : gif->SColorMap;
    const int codeSize = used->BitsPerPixel < 2 ? 2 : used->BitsPerPixel;
    auto *encoder = static_cast<LzwEncoder *>(zelMalloc(sizeof(LzwEncoder)));
    if (encoder == nullptr) {
        gif->Error = E_GIF_ERR_NOT_ENOUGH_MEM;
        return false;
    }
    CodeBlocks blocks{gif, true};
    encoder->start(codeSize, putCodeBlock, &blocks);
    bool ok = true;
    for (int n = 0; n < height && ok; n++) {
        fill(interlace ? interlacedRow(n, height) : n, line);
        ok = encoder->add(line, static_cast<std::size_t>(width));
    }
    ok = ok && encoder->finish();
    zelFree(encoder);
    return ok && EGifPutCodeNext(gif, nullptr) != GIF_ERROR;
}

// Ends the GIF (the trailer, unless the sink has failed or was stopped) and
// releases giflib's handle. False when any write failed.
bool closeWriter(GifFileType *gif, Sink *sink);

} // namespace zel::detail::gif

#endif // ZEL_CODECS_GIF_COMMON_H
