// What the GIF writers and readers share: giflib's I/O callbacks over I/O
// contexts, the messages, the interlaced row order and the colour tables.
// giflib does the block structure and the LZW coding; everything here is
// what it leaves to its caller. Not installed.
//
// giflib keeps no global state: every handle is the call's own, so reads
// and writes may run at once on many threads.
#ifndef ZEL_CODECS_GIF_COMMON_H
#define ZEL_CODECS_GIF_COMMON_H

#include <gif_lib.h>

#include <cstdint>
#include <cstring>

#include "zel.h"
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

// Writes bytes straight to the sink's context, as giflib's writes would.
bool putBytes(Sink *sink, const unsigned char *data, size_t size);

// giflib's output callback over a Sink held as the GifFileType's UserData.
int writeSink(GifFileType *gif, const GifByteType *data, int length);

// What giflib reads from: the context, and how many bytes it has delivered.
struct Source {
    zelIOCtx *ctx;
    long consumed;
};

// giflib's input callback over a Source held as UserData: asks again while
// the context delivers something, so a short count means the end.
int readSource(GifFileType *gif, GifByteType *data, int length);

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

// The first frame read row by row, as zelImageCreateFromGifCtx reads every
// frame that its faster paths do not take: their reference.
zelImagePtr readGifPlain(zelIOCtx *in);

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
    for (int n = 0; n < height; n++) {
        fill(interlace ? interlacedRow(n, height) : n, line);
        if (EGifPutLine(gif, line, width) == GIF_ERROR)
            return false;
    }
    return true;
}

// Ends the GIF (the trailer, unless the sink has failed or was stopped) and
// releases giflib's handle. False when any write failed.
bool closeWriter(GifFileType *gif, Sink *sink);

} // namespace zel::detail::gif

#endif // ZEL_CODECS_GIF_COMMON_H
