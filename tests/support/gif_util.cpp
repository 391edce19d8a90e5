/*
 * Turns plain descriptions of GIFs into bytes, and bytes back into descriptions or images, so that
 * a test can compare both ends. build writes header, tables, extensions and frames in stream order
 * and hands each frame's pixels to putLzw, while readStored takes the same structure apart through
 * giflib. The remaining functions drive the library itself: the readers wrap the bytes in a memory
 * context, the writers return what the library produced, and scene draws the frames to feed them.
 * Images returned here belong to the caller, and a failed read or write shows as a null image, an
 * empty result or ok left false.
 */
#include "gif_util.h"

#include <gif_lib.h>

#include <cstring>

#include "codecs/gif_common.h"

namespace gifutil {

namespace {

// GIF stores its 16-bit numbers low byte first: 300 goes out as 0x2c, 0x01. Bits above the
// sixteenth are dropped.
void put16(Bytes &out, int v) {
    out.push_back(static_cast<unsigned char>(v & 0xff));
    out.push_back(static_cast<unsigned char>(v >> 8 & 0xff));
}

// Smallest number of bits, at least 1, whose power of two holds count entries: 5 colours give 3
// bits, 256 give 8, and 0 to 2 all give 1.
int bitsFor(int count) {
    int bits = 1;
    while ((1 << bits) < count)
        bits++;
    return bits;
}

// A colour table always has 1 << bits entries in the stream, so a shorter table is filled up with
// black and entries beyond that number are left out.
void putTable(Bytes &out, const std::vector<Color> &table, int bits) {
    for (int i = 0; i < (1 << bits); i++) {
        const Color c = i < static_cast<int>(table.size()) ? table[i] : Color{0, 0, 0};
        out.insert(out.end(), c.begin(), c.end());
    }
}

// Literal codes only, of codeSize + 1 bits: the table is cleared before a
// code would be added that needs one more bit.
// With raw codes given, those, each as wide as a decoder reads it.
void putLzw(Bytes &out, const std::vector<std::uint8_t> &pixels, int codeSize,
            bool neverClear = false, const std::vector<int> &raw = {}) {
    // The clear code is the first number after the literals, clear + 1 is the end code, and a
    // decoder numbers its strings from clear + 2. For codeSize 2 these are 4, 5 and 6, and codes
    // start 3 bits wide.
    const int clear = 1 << codeSize;
    // Each code with the width the decoder reads it at: it adds a string for
    // every code after the first since a clear, and reads one bit more once
    // its next string's number no longer fits, up to 12 bits.
    std::vector<std::pair<int, int>> codes;
    if (raw.empty())
        codes.push_back({clear, codeSize + 1});
    int sinceClear = 0;
    int width = codeSize + 1;
    // The raw codes: a decoder counts every code read since a clear, from
    // the end code + 1 up to 4097, and widens the codes once that count
    // passes 1 << width.
    int running = clear + 2;
    for (int c : raw) {
        // The code is stored at the width in force before it is counted, and that holds for a
        // clear code too: the reset below takes effect from the code after it.
        codes.push_back({c, width});
        // For codeSize 2 the count starts at 6 and three codes bring it to 9, which passes 8, so
        // the fourth code is 4 bits wide. At 4097 the count stops, as the table is full.
        if (running < 4097 && ++running > (1 << width) && width < 12)
            width++;
        if (c == clear) {
            width = codeSize + 1;
            running = clear + 2;
        }
    }
    for (std::uint8_t p : raw.empty() ? pixels : std::vector<std::uint8_t>{}) {
        // For codeSize 2 this clears after every 2 literals, for codeSize 8 after every 254. The
        // decoder's next string number is then still below 2 * clear, so the width never has to
        // leave codeSize + 1.
        if (!neverClear && sinceClear == clear - 2) {
            codes.push_back({clear, width});
            sinceClear = 0;
            width = codeSize + 1;
        }
        // The mask keeps a pixel value from turning into a clear, end or string code.
        codes.push_back({p & (clear - 1), width});
        sinceClear++;
        // The first literal after a clear adds no string, so after n literals the next string's
        // number is clear + 1 + n. With codeSize 2 that is 8 after three literals, which no longer
        // fits 3 bits.
        const int next = clear + 1 + sinceClear;
        if (neverClear && next >= (1 << width) && width < 12)
            width++;
    }
    if (raw.empty())
        codes.push_back({clear + 1, width});
    Bytes packed;
    unsigned long bits = 0;
    int count = 0;
    for (const auto &[c, w] : codes) {
        // Codes are packed from the low bit up: clear code 4, then pixels 1 and 2, at 3 bits each,
        // give 4 + 8 + 128 = 0x8c and one bit left over. Raw codes are not masked, so each must
        // fit its width or it would spill into the next. At most 7 + 12 bits are pending.
        bits |= static_cast<unsigned long>(c) << count;
        count += w;
        while (count >= 8) {
            packed.push_back(static_cast<unsigned char>(bits & 0xff));
            bits >>= 8;
            count -= 8;
        }
    }
    if (count > 0)
        packed.push_back(static_cast<unsigned char>(bits & 0xff));
    out.push_back(static_cast<unsigned char>(codeSize));
    // Image data travels in sub-blocks of at most 255 bytes, each led by its length: 600 bytes
    // become 255, 255 and 90. A zero length ends the data, so no block inside may be empty.
    for (size_t i = 0; i < packed.size(); i += 255) {
        const size_t n = packed.size() - i < 255 ? packed.size() - i : 255;
        out.push_back(static_cast<unsigned char>(n));
        out.insert(out.end(), packed.begin() + static_cast<long>(i),
                   packed.begin() + static_cast<long>(i + n));
    }
    out.push_back(0);
}

// Display row of the n-th stored row of an interlaced image. With height 10 the passes hold 2, 1,
// 2 and 5 rows, so n = 3 skips the first two passes and gives row 2. Passes without rows in a low
// image are stepped over.
int interlacedRow(int n, int height) {
    const int start[4] = {0, 4, 2, 1};
    const int step[4] = {8, 8, 4, 2};
    for (int pass = 0; pass < 4; pass++) {
        const int rows = (height - start[pass] + step[pass] - 1) / step[pass];
        if (rows > 0 && n < rows)
            return start[pass] + n * step[pass];
        if (rows > 0)
            n -= rows;
    }
    return 0;
}

// Read position over bytes owned elsewhere, which must outlive the giflib handle. at never exceeds
// the size, so the subtraction in readMemory cannot wrap.
struct MemoryInput {
    const Bytes *bytes;
    size_t at;
};

// Read callback for giflib: near the end it delivers fewer bytes than asked for, which giflib
// takes as a read error, so a truncated stream fails instead of being read past its end.
int readMemory(GifFileType *gif, GifByteType *data, int length) {
    auto *in = static_cast<MemoryInput *>(gif->UserData);
    size_t n = static_cast<size_t>(length);
    if (n > in->bytes->size() - in->at)
        n = in->bytes->size() - in->at;
    std::memcpy(data, in->bytes->data() + in->at, n);
    in->at += n;
    return static_cast<int>(n);
}

} // namespace

Bytes build(const Gif &gif) {
    Bytes out{'G', 'I', 'F', '8', '9', 'a'};
    put16(out, gif.width);
    put16(out, gif.height);
    const int gbits = gif.globalBits > 0 ? gif.globalBits : bitsFor(static_cast<int>(gif.global.size()));
    // The low three bits hold the table size as bits - 1, and the top bit says that a table
    // follows: four colours give 0x80 | 0x70 | 1 = 0xf1.
    out.push_back(static_cast<unsigned char>((gif.global.empty() ? 0 : 0x80) | 0x70 |
                                             (gif.global.empty() ? 0 : gbits - 1)));
    out.push_back(static_cast<unsigned char>(gif.background));
    out.push_back(0);
    if (!gif.global.empty())
        putTable(out, gif.global, gbits);
    if (gif.loops >= 0) {
        const char app[] = "NETSCAPE2.0";
        out.insert(out.end(), {0x21, 0xff, 11});
        // Eleven characters are copied, without the literal's terminating null, to match the block
        // length written just before.
        out.insert(out.end(), app, app + 11);
        out.insert(out.end(), {3, 1});
        put16(out, gif.loops);
        out.push_back(0);
    }
    for (const Frame &f : gif.frames) {
        if (f.control) {
            out.insert(out.end(), {0x21, 0xf9, 4});
            // Disposal sits above the two lowest bits, and bit 0 says whether the transparent
            // index counts: disposal 2 with transparency gives 9.
            out.push_back(static_cast<unsigned char>((f.disposal & 7) << 2 |
                                                     (f.transparent >= 0 ? 1 : 0)));
            put16(out, f.delay);
            out.push_back(static_cast<unsigned char>(f.transparent >= 0 ? f.transparent : 0));
            out.push_back(0);
        }
        out.push_back(0x2c);
        put16(out, f.left);
        put16(out, f.top);
        put16(out, f.width);
        put16(out, f.height);
        const int lbits = f.localBits > 0 ? f.localBits : bitsFor(static_cast<int>(f.local.size()));
        out.push_back(static_cast<unsigned char>((f.local.empty() ? 0 : 0x80 | (lbits - 1)) |
                                                 (f.interlace ? 0x40 : 0)));
        if (!f.local.empty())
            putTable(out, f.local, lbits);
        int codeSize = f.codeSize;
        // The size follows the table the frame really uses, local before global. GIF does not go
        // below 2 even for two colours; a codeSize given in the frame is stored as it is, so a
        // test can declare an unusual one.
        if (codeSize == 0) {
            const int bits = f.local.empty() ? gbits : lbits;
            codeSize = bits < 2 ? 2 : bits;
        }
        std::vector<std::uint8_t> stored = f.pixels;
        // Rows are reordered only when pixels fill the frame exactly. Any other amount is stored
        // as given, because the row copies below would run outside the vectors.
        if (f.interlace && static_cast<int>(f.pixels.size()) == f.width * f.height) {
            for (int n = 0; n < f.height; n++) {
                const int y = interlacedRow(n, f.height);
                std::memcpy(stored.data() + static_cast<size_t>(n) * f.width,
                            f.pixels.data() + static_cast<size_t>(y) * f.width,
                            static_cast<size_t>(f.width));
            }
        }
        putLzw(out, stored, codeSize, f.neverClear, f.codes);
    }
    out.push_back(0x3b);
    return out;
}

// Expects a palette image. Every transparent pixel becomes the same all-zero value, so pictures
// compare equal whatever index or colour stands for transparency.
Picture pictureOf(zelImagePtr im) {
    Picture p;
    p.reserve(static_cast<size_t>(im->width) * im->height);
    for (int y = 0; y < im->height; y++)
        for (int x = 0; x < im->width; x++) {
            const int v = im->pixels[y][x];
            if (v == im->transparent)
                p.push_back(Rgba{0, 0, 0, 0});
            else
                p.push_back(Rgba{static_cast<std::uint8_t>(im->red[v]),
                                 static_cast<std::uint8_t>(im->green[v]),
                                 static_cast<std::uint8_t>(im->blue[v]), 255});
        }
    return p;
}

Stored readStored(const Bytes &bytes) {
    Stored s;
    MemoryInput in{&bytes, 0};
    int error = 0;
    GifFileType *gif = DGifOpen(&in, readMemory, &error);
    if (gif == nullptr)
        return s;
    // On failure the handle still has to be closed, and s goes back with ok false and nothing else
    // filled in.
    if (DGifSlurp(gif) == GIF_ERROR) {
        DGifCloseFile(gif, &error);
        return s;
    }
    s.ok = true;
    s.version = std::string(reinterpret_cast<const char *>(bytes.data()), 6);
    s.width = gif->SWidth;
    s.height = gif->SHeight;
    if (gif->SColorMap != nullptr) {
        s.globalColors = gif->SColorMap->ColorCount;
        for (int i = 0; i < s.globalColors; i++) {
            const GifColorType &c = gif->SColorMap->Colors[i];
            s.global.push_back(Color{c.Red, c.Green, c.Blue});
        }
    }
    for (int i = 0; i < gif->ImageCount; i++) {
        const SavedImage &im = gif->SavedImages[i];
        StoredFrame f{};
        f.left = im.ImageDesc.Left;
        f.top = im.ImageDesc.Top;
        f.width = im.ImageDesc.Width;
        f.height = im.ImageDesc.Height;
        f.interlace = im.ImageDesc.Interlace;
        f.localColors = im.ImageDesc.ColorMap ? im.ImageDesc.ColorMap->ColorCount : 0;
        for (int c = 0; c < f.localColors; c++) {
            const GifColorType &e = im.ImageDesc.ColorMap->Colors[c];
            f.local.push_back(Color{e.Red, e.Green, e.Blue});
        }
        // Zero is a valid colour index, so a frame without a graphic control extension needs -1
        // here.
        f.transparent = -1;
        for (int e = 0; e < im.ExtensionBlockCount; e++) {
            const ExtensionBlock &b = im.ExtensionBlocks[e];
            // giflib keeps the loop count's sub-block as a separate entry after the application
            // block, hence the look at e + 1. Its three bytes are an identifier and the count, low
            // byte first.
            if (b.Function == APPLICATION_EXT_FUNC_CODE && b.ByteCount == 11 &&
                std::memcmp(b.Bytes, "NETSCAPE2.0", 11) == 0 && e + 1 < im.ExtensionBlockCount) {
                const ExtensionBlock &sub = im.ExtensionBlocks[e + 1];
                if (sub.ByteCount == 3)
                    s.loops = sub.Bytes[1] | sub.Bytes[2] << 8;
            }
        }
        GraphicsControlBlock gcb;
        if (DGifSavedExtensionToGCB(gif, i, &gcb) == GIF_OK) {
            for (int e = 0; e < im.ExtensionBlockCount; e++)
                if (im.ExtensionBlocks[e].Function == GRAPHICS_EXT_FUNC_CODE)
                    f.control = true;
            f.disposal = gcb.DisposalMode;
            f.delay = gcb.DelayTime;
            f.transparent = gcb.TransparentColor;
        }
        // The pixels are copied because DGifCloseFile frees the saved images.
        f.pixels.assign(im.RasterBits, im.RasterBits + static_cast<size_t>(f.width) * f.height);
        s.frames.push_back(f);
    }
    DGifCloseFile(gif, &error);
    return s;
}

zelImagePtr readGif(const Bytes &bytes) {
    return zelImageCreateFromGifPtr(static_cast<int>(bytes.size()),
                                    bytes.empty() ? nullptr : bytes.data());
}

namespace {
// Puts a zelMalloc copy of bytes behind a context. The extra byte keeps the request above zero for
// empty input. If no context comes back the block is freed here; otherwise callers release only
// the context.
zelIOCtx *memoryCtx(const Bytes &bytes) {
    void *block = zelMalloc(bytes.size() + 1);
    if (block == nullptr)
        return nullptr;
    if (!bytes.empty())
        std::memcpy(block, bytes.data(), bytes.size());
    zelIOCtx *ctx = zelNewDynamicCtx(static_cast<int>(bytes.size()), block);
    if (ctx == nullptr)
        zelFree(block);
    return ctx;
}
} // namespace

zelImagePtr readGifPlain(const Bytes &bytes, bool *wide) {
    zelIOCtx *ctx = memoryCtx(bytes);
    if (ctx == nullptr)
        return nullptr;
    zelImagePtr im = zel::detail::gif::readGifPlain(ctx, wide);
    ctx->freeCtx(ctx);
    return im;
}

std::vector<zelImagePtr> readFrames(const Bytes &bytes, std::vector<int> *delays,
                                    bool *readerMade, bool plain) {
    std::vector<zelImagePtr> frames;
    zelIOCtx *ctx = memoryCtx(bytes);
    zelGifReader *r = ctx == nullptr ? nullptr
                      : plain        ? zel::detail::gif::newPlainReader(ctx)
                                     : zelGifReaderNew(ctx);
    // Tells a reader that could not be made from one that delivered no frames, since both return
    // an empty vector.
    if (readerMade != nullptr)
        *readerMade = r != nullptr;
    if (r != nullptr) {
        int delay = -1;
        while (zelImagePtr im = zelGifReaderNext(r, &delay)) {
            frames.push_back(im);
            if (delays != nullptr)
                delays->push_back(delay);
        }
        // The reader works on ctx, so it is freed first.
        zelGifReaderFree(r);
    }
    if (ctx != nullptr)
        ctx->freeCtx(ctx);
    return frames;
}

// Clearing the vector leaves no dangling pointers, so a second call does nothing.
void destroyAll(std::vector<zelImagePtr> &images) {
    for (zelImagePtr im : images)
        zelImageDestroy(im);
    images.clear();
}

Bytes writeGif(zelImagePtr im) {
    int size = 0;
    void *data = zelImageGifPtr(im, &size);
    Bytes out;
    if (data != nullptr)
        out.assign(static_cast<unsigned char *>(data), static_cast<unsigned char *>(data) + size);
    zelFree(data);
    return out;
}

// The first frame sets the screen size, and frames without a delay of their own get 0. The frames
// stay the caller's.
Bytes writeAnimation(const std::vector<zelImagePtr> &frames, const std::vector<int> &delays,
                     int loops) {
    Bytes out;
    if (frames.empty())
        return out;
    zelIOCtx *ctx = zelNewDynamicCtx(2048, nullptr);
    zelGifWriter *w = zelGifWriterNew(ctx, frames[0]->width, frames[0]->height, loops);
    bool ok = w != nullptr;
    for (size_t i = 0; ok && i < frames.size(); i++)
        ok = zelGifWriterAdd(w, frames[i], i < delays.size() ? delays[i] : 0) == 0;
    // The call stands before ok so that the writer is ended even after a failed frame. It must
    // also come before the data is extracted, or the stream would lack its end.
    ok = zelGifWriterEnd(w) == 0 && ok;
    int size = 0;
    void *data = zelDPExtractData(ctx, &size);
    ctx->freeCtx(ctx);
    if (ok && data != nullptr)
        out.assign(static_cast<unsigned char *>(data), static_cast<unsigned char *>(data) + size);
    zelFree(data);
    return out;
}

namespace {

// A chart: background, bars, a diagonal and a cursor line at x = cursor,
// with colours allocated in the order given (shift moves them).
zelImagePtr chart(int width, int height, int cursor, int shift) {
    zelImagePtr im = zelImageCreate(width, height);
    int c[16];
    for (int i = 0; i < 16; i++)
        c[i] = zelImageColorAllocate(im, (i * 53 + shift) & 255, (i * 101 + 40) & 255,
                                     (255 - i * 15) & 255);
    zelImageFilledRectangle(im, 0, 0, width - 1, height - 1, c[1]);
    for (int i = 0; i < 6; i++) {
        // The remainder varies the bar heights: at height 30 the first bar starts at 26 - 5 = 21
        // and the fourth at 26 - 4 = 22. The height must be above 8, or the divisor would be zero
        // or negative.
        const int top = height - 4 - (i * 7 + 5) % (height - 8);
        zelImageFilledRectangle(im, 4 + i * (width / 7), top, 4 + i * (width / 7) + width / 10,
                                height - 3, c[2 + i]);
    }
    zelImageLine(im, 0, height / 2, width - 1, height / 3, c[9]);
    zelImageLine(im, cursor, 0, cursor, height - 1, c[12]);
    return im;
}

} // namespace

const char *sceneName(Scene which) {
    switch (which) {
    case Scene::cursor:
        return "cursor";
    case Scene::newColours:
        return "new_colours";
    case Scene::transparent:
        return "transparent";
    case Scene::interlaced:
        return "interlaced";
    case Scene::manyColours:
        return "many_colours";
    }
    return "?";
}

std::vector<zelImagePtr> scene(Scene which, int width, int height, int frames) {
    std::vector<zelImagePtr> out;
    for (int k = 0; k < frames; k++) {
        // Starts at 3 and moves 5 columns per frame, wrapping at the right edge.
        const int cursor = (3 + 5 * k) % width;
        zelImagePtr im = nullptr;
        switch (which) {
        case Scene::cursor:
            im = chart(width, height, cursor, 0);
            break;
        case Scene::interlaced:
            im = chart(width, height, cursor, 0);
            zelImageInterlace(im, 1);
            break;
        case Scene::newColours: {
            // Every third frame shifts the red parts of the chart's palette, so it changes far
            // more colours than the corner patch does.
            im = chart(width, height, cursor, k % 3 == 2 ? 70 : 0);
            // A colour no earlier frame has, in a corner.
            const int c = zelImageColorAllocate(im, 10 * k, 255 - 10 * k, 128);
            zelImageFilledRectangle(im, width - 6, 1, width - 2, 4, c);
            break;
        }
        case Scene::transparent: {
            // Frames 3 and on are alike.
            const int at = k >= 3 ? 3 : k;
            im = chart(width, height, (3 + 5 * at) % width, 0);
            const int hole = zelImageColorAllocate(im, 1, 2, 3);
            zelImageColorTransparent(im, hole);
            zelImageFilledRectangle(im, at * 7, 2, at * 7 + 8, height / 2, hole);
            // Only the first frame has a transparent bottom strip, so the second one makes pixels
            // opaque that were clear before.
            if (k == 0)
                zelImageFilledRectangle(im, 0, height - 5, width - 1, height - 1, hole);
            break;
        }
        case Scene::manyColours: {
            im = zelImageCreate(width, height);
            // Blue is the same throughout a frame and differs between the six default frames (0,
            // 90, 180, 14, 104, 194), so they share no colour. Two neighbours together need 400
            // colours, more than one table of 256 holds.
            for (int i = 0; i < 200; i++)
                zelImageColorAllocate(im, i, (i * 7 + k * 50) & 255, (k * 90) & 255);
            for (int y = 0; y < height; y++)
                for (int x = 0; x < width; x++)
                    im->pixels[y][x] = static_cast<unsigned char>((x * 3 + y * 11 + k) % 200);
            break;
        }
        }
        out.push_back(im);
    }
    return out;
}

} // namespace gifutil
