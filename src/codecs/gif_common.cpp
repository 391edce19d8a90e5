// The GIF codecs' shared pieces: messages, giflib's I/O callbacks, the
// interlaced row order and colour tables.
#include "codecs/gif_common.h"

#include <climits>
#include <cstring>

#include "core/message.h"

namespace zel::detail::gif {

namespace {

// Connects giflib to the library's own I/O. A writer opened here sends its output through a Sink,
// which passes bytes to a context or, without one, counts them and may keep them in a growing
// buffer; finished bytes can also enter a Sink without giflib. A failure stays set in the Sink, so
// later writes stop and closing reports it. On reading, a Source loops for full reads and, while
// an image descriptor is fetched, watches the bytes for the LZW code size.
constexpr char kErrorFormat[] = "zel-gif error: %s";
// Ends the line itself because giflib's strings have no newline; texts given to error() bring
// their own.
constexpr char kGiflibFormat[] = "zel-gif error: %s\n";
constexpr char kUnknownError[] = "unknown giflib error";

// The four passes of an interlaced image: first row and step.
constexpr int kPasses = 4;
constexpr int kPassStart[kPasses] = {0, 4, 2, 1};
constexpr int kPassStep[kPasses] = {8, 8, 4, 2};

} // namespace

void error(const char *text) { message(zelMessageError, kErrorFormat, text); }

void giflibError(int code) {
    const char *text = GifErrorString(code);
    message(zelMessageError, kGiflibFormat, text != nullptr ? text : kUnknownError);
}

namespace {

// Appends n bytes to kept; once a growth is refused, nothing more.
void keep(Kept *kept, const unsigned char *data, size_t n) {
    // A null kept means the sink only counts.
    if (kept == nullptr || kept->failed)
        return;
    if (kept->size + n > kept->capacity) {
        // Doubling the needed size keeps copies rare: 13 bytes into an empty buffer reserve 26, so
        // 10 more fit without growing.
        const size_t capacity = 2 * (kept->size + n);
        void *grown = zelRealloc(kept->data, capacity);
        if (grown == nullptr) {
            // The old block and size stay in kept, so the owner can still free it.
            kept->failed = true;
            return;
        }
        kept->data = static_cast<unsigned char *>(grown);
        kept->capacity = capacity;
    }
    std::memcpy(kept->data + kept->size, data, n);
    kept->size += n;
}

} // namespace

int writeSink(GifFileType *gif, const GifByteType *data, int length) {
    auto *sink = static_cast<Sink *>(gif->UserData);
    // Setting failed beforehand also mutes giflib: settle() does so to keep the trailer out of its
    // header bytes.
    if (sink->failed || length < 0)
        return 0;
    if (length == 0)
        return 0;
    if (sink->ctx == nullptr) {
        sink->written += length;
        keep(sink->kept, data, static_cast<size_t>(length));
        // A refused growth is not reported to giflib; it shows only in kept->failed, which the
        // caller must check.
        return length;
    }
    const int n = zelPutBuf(data, length, sink->ctx);
    if (n != length) {
        sink->failed = true;
        return n > 0 ? n : 0;
    }
    sink->written += n;
    return n;
}

bool putBytes(Sink *sink, const unsigned char *data, size_t size) {
    if (sink->ctx == nullptr) {
        if (!sink->failed) {
            sink->written += static_cast<long>(size);
            keep(sink->kept, data, size);
        }
        return !sink->failed;
    }
    while (size > 0 && !sink->failed) {
        // zelPutBuf counts in int, so larger sizes go out in parts.
        const int part = size > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(size);
        if (zelPutBuf(data, part, sink->ctx) != part)
            sink->failed = true;
        sink->written += part;
        data += part;
        size -= static_cast<size_t>(part);
    }
    return !sink->failed;
}

int readSource(GifFileType *gif, GifByteType *data, int length) {
    auto *source = static_cast<Source *>(gif->UserData);
    int got = 0;
    // One call may deliver less than asked; a short total tells giflib that the input ended.
    while (got < length) {
        const int n = zelGetBuf(data + got, length - got, source->ctx);
        if (n <= 0)
            break;
        got += n > length - got ? length - got : n;
    }
    // The position lives in source, since giflib reads the descriptor over several calls.
    if (source->watching) {
        for (int i = 0; i < got; i++, source->descriptorRead++) {
            // The descriptor: left, top, width, height, flags, then the
            // local table when the flags give one, then the code size.
            constexpr int kFlagsAt = 8;
            if (source->descriptorRead == kFlagsAt)
                source->codeSizeAt =
                    kFlagsAt + 1 + ((data[i] & 0x80) != 0 ? 3 << ((data[i] & 7) + 1) : 0);
            if (source->descriptorRead == source->codeSizeAt) {
                source->codeSize = data[i];
                // giflib refuses code sizes above 8, so it is shown 8 while codeSize keeps the
                // real value. Sizes beyond kMaxCodeSize pass unaltered.
                if (!source->reference && data[i] > 8 && data[i] <= kMaxCodeSize)
                    data[i] = 8;
                source->watching = false;
                break;
            }
        }
    }
    source->consumed += got;
    return got;
}

// Call it once the record type has been read, so that the first byte watched is the descriptor's.
// codeSize stays -1 if the input ends too early.
int getImageDesc(GifFileType *gif, Source *source) {
    source->watching = true;
    source->descriptorRead = 0;
    source->codeSizeAt = -1;
    source->codeSize = -1;
    const int result = DGifGetImageDesc(gif);
    source->watching = false;
    return result;
}

bool putCodeBlock(void *blocks, const unsigned char *block) {
    auto *b = static_cast<CodeBlocks *>(blocks);
    const bool first = b->first;
    b->first = false;
    // giflib ignores the 0: it wrote the code size along with the image descriptor.
    return (first ? EGifPutCode(b->gif, 0, block) : EGifPutCodeNext(b->gif, block)) != GIF_ERROR;
}

// Maps the n-th row stored to its row on screen. With height 10 the passes hold 2, 1, 2 and 5
// rows, so n = 3 skips two passes and gives row 2.
int interlacedRow(int n, int height) {
    for (int pass = 0; pass < kPasses; pass++) {
        const int rows = (height - kPassStart[pass] + kPassStep[pass] - 1) / kPassStep[pass];
        if (rows > 0 && n < rows)
            return kPassStart[pass] + n * kPassStep[pass];
        if (rows > 0)
            n -= rows;
    }
    return height - 1; // not reached for n below height
}

void slotsShown(zelImagePtr im, bool shown[zelPaletteSize]) {
    SlotScan scan(shown, zelPaletteSize);
    for (int y = 0; y < im->height && !scan.complete(); y++)
        scan.mark(im->pixels[y], y > 0 ? im->pixels[y - 1] : nullptr,
                  static_cast<std::size_t>(im->width));
}

// The fewest bits, at least 1, whose table holds count entries: 2 gives 1, 5 gives 3, 129 gives 8.
int tableBits(int count) {
    int bits = 1;
    while ((1 << bits) < count)
        bits++;
    return bits;
}

// GIF tables have power-of-two sizes, so unused entries are blackened; count is unchanged and
// colours added later overwrite them. The map borrows table's colours, so table must outlive it.
ColorMapObject colorMap(Table *table) {
    const int bits = tableBits(table->count);
    for (int i = table->count; i < (1 << bits); i++)
        table->colors[i] = GifColorType{0, 0, 0};
    ColorMapObject map;
    map.ColorCount = 1 << bits;
    map.BitsPerPixel = bits;
    map.SortFlag = false;
    map.Colors = table->colors;
    return map;
}

// giflib keeps the sink pointer, so the sink must stay in place until the writer is closed.
GifFileType *openWriter(Sink *sink, int width, int height, Table *global, bool gif89) {
    int code = E_GIF_SUCCEEDED;
    GifFileType *gif = EGifOpen(sink, writeSink, &code);
    if (gif == nullptr) {
        giflibError(code);
        return nullptr;
    }
    // Must precede the screen descriptor, which writes the signature.
    EGifSetGifVersion(gif, gif89);
    ColorMapObject map;
    ColorMapObject *mapPtr = nullptr;
    if (global != nullptr) {
        map = colorMap(global);
        mapPtr = &map;
    }
    // giflib copies the map, so colours added to global afterwards do not reach this writer.
    if (EGifPutScreenDesc(gif, width, height, kColorResolution, 0, mapPtr) == GIF_ERROR) {
        giflibError(gif->Error);
        // Keeps the trailer that closing writes out of the output.
        sink->failed = true;
        EGifCloseFile(gif, nullptr);
        return nullptr;
    }
    return gif;
}

// Goes out before the image it governs; transparent is -1 for none.
bool putControl(GifFileType *gif, int disposal, int delay, int transparent) {
    GraphicsControlBlock gcb;
    gcb.DisposalMode = disposal;
    gcb.UserInputFlag = false;
    gcb.DelayTime = delay;
    gcb.TransparentColor = transparent;
    GifByteType bytes[4];
    const size_t length = EGifGCBToExtension(&gcb, bytes);
    return EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(length), bytes) !=
           GIF_ERROR;
}

bool closeWriter(GifFileType *gif, Sink *sink) {
    int code = E_GIF_SUCCEEDED;
    const bool closed = EGifCloseFile(gif, &code) != GIF_ERROR;
    return closed && !sink->failed;
}

} // namespace zel::detail::gif
