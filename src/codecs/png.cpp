// PNG writer and reader over I/O contexts, through libpng.
//
// libpng reports fatal errors by calling zelPngErrorHandler, which jumps
// back to the running codec through the one process-wide jump buffer. The
// functions that arm it hold only plain values, so nothing with a destructor
// is skipped by the jump; what the recovery code needs is declared before
// setjmp and volatile where it changes afterwards.
#include <png.h>

#include <bit>
#include <climits>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "zel.h"
#include "core/detail.h"

namespace {

std::jmp_buf zelPngJmpbufStruct;

constexpr int kPngColorDepthLimit1 = 2;
constexpr int kPngColorDepthLimit2 = 4;
constexpr int kPngColorDepthLimit4 = 16;
constexpr int kSignatureSize = 8;
constexpr int kOpaque = 255;
constexpr int kByteMask = 0xff;
constexpr int kCubeLevels = 6;
constexpr int kCubeStep = 51;
constexpr int kCubeSize = kCubeLevels * kCubeLevels * kCubeLevels;
constexpr std::size_t kPngChunkMax = INT_MAX;

const char kMsgMainStruct[] = "zel-png error: cannot allocate libpng main struct\n";
const char kMsgInfoStruct[] = "zel-png error: cannot allocate libpng info struct\n";
const char kMsgSetjmp[] = "zel-png error: setjmp returns error condition\n";
const char kMsgRowPointers[] = "zel-png error: unable to allocate row_pointers\n";
const char kMsgRows[] = "zel-png error: unable to allocate rows\n";
const char kMsgGrayPalette[] = "zel-png error: cannot allocate gray palette\n";
const char kMsgRgbPalette[] = "zel-png error: cannot allocate RGB palette\n";
const char kMsgImageData[] = "zel-png error: cannot allocate image data\n";
const char kMsgReadRowPointers[] = "zel-png error: cannot allocate row pointers\n";
const char kMsgImageStruct[] = "zel-png error: cannot allocate zelImage struct\n";
const char kMsgAlpha[] = "zel-png warning: alpha channel not supported\n";
const char kMsgTransparency[] =
    "zel-png warning: only single-color, 100% transparency supported\n";
const char kFatalFormat[] = "zel-png:  fatal libpng error: %s\n";
// What a stream that ends early tells libpng.
const char kShortRead[] = "Read Error";

void say(const char *message) { std::fputs(message, stderr); }

// ---- Shared error machinery ----------------------------------------------

[[noreturn]] void zelPngErrorHandler(png_structp png, png_const_charp message) {
    std::fprintf(stderr, kFatalFormat, message != nullptr ? message : "");
    std::fflush(stderr);
    auto *jump = static_cast<std::jmp_buf *>(png_get_error_ptr(png));
    if (jump == nullptr)
        jump = &zelPngJmpbufStruct;
    std::longjmp(*jump, 1);
}

// A codec call keeps the jump buffer of any codec call it runs inside of
// (one started from an I/O context of another, say) and puts it back before
// returning, so that the outer call's errors still land in its own frame.
struct SavedJump {
    std::jmp_buf buf;
};

void saveJump(SavedJump *saved) {
    std::memcpy(saved->buf, zelPngJmpbufStruct, sizeof(std::jmp_buf));
}

void restoreJump(const SavedJump *saved) {
    std::memcpy(zelPngJmpbufStruct, saved->buf, sizeof(std::jmp_buf));
}

// ---- libpng memory ---------------------------------------------------------

// libpng (and zlib beneath it) allocate through the library's wrappers too,
// so a refused allocation inside libpng ends in the codec's error path like
// any other.
png_voidp zelPngMalloc(png_structp, png_alloc_size_t size) { return zelMalloc(size); }

void zelPngFree(png_structp, png_voidp block) { zelFree(block); }

// ---- libpng I/O callbacks --------------------------------------------------

void zelPngWriteData(png_structp png, png_bytep data, png_size_t length) {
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

void zelPngFlushData(png_structp) {}

// A context may deliver less than asked without being at its end (a pipe,
// a caller's own context), so keep asking until it delivers nothing.
std::size_t readFully(zelIOCtx *ctx, unsigned char *data, std::size_t length) {
    std::size_t got = 0;
    while (got < length) {
        const std::size_t want = length - got > kPngChunkMax ? kPngChunkMax : length - got;
        const int n = zelGetBuf(data + got, static_cast<int>(want), ctx);
        if (n <= 0)
            break;
        got += static_cast<std::size_t>(n) > want ? want : static_cast<std::size_t>(n);
    }
    return got;
}

void zelPngReadData(png_structp png, png_bytep data, png_size_t length) {
    // A stream that ends early is a fatal error, never a buffer of stale
    // bytes for libpng to decode.
    if (readFully(static_cast<zelIOCtx *>(png_get_io_ptr(png)), data, length) < length)
        png_error(png, kShortRead);
}

// ---- Writer ----------------------------------------------------------------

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

bool writePng(zelImagePtr im, zelIOCtx *out) {
    png_structp png =
        png_create_write_struct_2(PNG_LIBPNG_VER_STRING, &zelPngJmpbufStruct, zelPngErrorHandler,
                                  nullptr, nullptr, zelPngMalloc, zelPngFree);
    if (png == nullptr) {
        say(kMsgMainStruct);
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (info == nullptr) {
        say(kMsgInfoStruct);
        png_destroy_write_struct(&png, nullptr);
        return false;
    }

    unsigned char **volatile rows = nullptr;
    volatile int rowCount = 0;
    int mapping[zelPaletteSize];
    png_color palette[zelPaletteSize];
    png_byte transparency[1] = {0};

    if (setjmp(zelPngJmpbufStruct)) {
        say(kMsgSetjmp);
        freeRows(rows, rowCount);
        png_destroy_write_struct(&png, &info);
        return false;
    }

    png_set_write_fn(png, out, zelPngWriteData, zelPngFlushData);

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
        mapping[j] = -1;
    for (int j = 0; j < used; j++)
        if (!im->slotFree[j])
            mapping[j] = colors++;
    bool convert = colors < used;

    const int bitDepth = bitDepthFor(colors);
    png_set_IHDR(png, info, static_cast<png_uint_32>(im->width),
                 static_cast<png_uint_32>(im->height), bitDepth, PNG_COLOR_TYPE_PALETTE,
                 im->interlace ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);

    if (transparentSlot >= 0) {
        // A one-entry tRNS chunk covers output index 0 only, so the
        // transparent colour trades places with whatever holds index 0.
        const int transparentOut = mapping[transparentSlot];
        if (transparentOut != 0) {
            convert = true;
            for (int j = 0; j < used; j++) {
                if (mapping[j] == 0) {
                    mapping[j] = transparentOut;
                    break;
                }
            }
            mapping[transparentSlot] = 0;
        }
        png_set_tRNS(png, info, transparency, 1, nullptr);
    }

    for (int j = 0; j < used; j++) {
        const int k = mapping[j];
        if (k >= 0) {
            palette[k].red = static_cast<png_byte>(im->red[j] & kByteMask);
            palette[k].green = static_cast<png_byte>(im->green[j] & kByteMask);
            palette[k].blue = static_cast<png_byte>(im->blue[j] & kByteMask);
        }
    }
    png_set_PLTE(png, info, palette, colors);

    png_write_info(png, info);
    png_set_packing(png);

    if (!convert) {
        png_write_image(png, im->pixels);
        png_write_end(png, info);
        png_destroy_write_struct(&png, &info);
        return true;
    }

    // libpng has accepted the size by now, so width and height are positive.
    const auto height = static_cast<std::size_t>(im->height);
    const auto width = static_cast<std::size_t>(im->width);
    rows = static_cast<unsigned char **>(zelMalloc(height * sizeof(unsigned char *)));
    if (rows == nullptr) {
        say(kMsgRowPointers);
        png_destroy_write_struct(&png, &info);
        return false;
    }
    for (std::size_t y = 0; y < height; y++) {
        unsigned char *row = static_cast<unsigned char *>(zelMalloc(width));
        if (row == nullptr) {
            say(kMsgRows);
            freeRows(rows, rowCount);
            png_destroy_write_struct(&png, &info);
            return false;
        }
        const unsigned char *src = im->pixels[y];
        for (std::size_t x = 0; x < width; x++)
            row[x] = static_cast<unsigned char>(mapping[src[x]] & kByteMask);
        rows[y] = row;
        rowCount = rowCount + 1;
    }
    png_write_image(png, rows);
    png_write_end(png, info);
    freeRows(rows, rowCount);
    png_destroy_write_struct(&png, &info);
    return true;
}

// ---- Reader ----------------------------------------------------------------

// The transparent index of an indexed image from its tRNS alphas: a single
// fully transparent entry is exact; anything else is approximated by the
// most transparent entry, with a warning.
int chooseTransparentIndex(const png_byte *alpha, int count) {
    int partial = 0;
    int firstPartial = -1;
    int lowest = kOpaque + 1;
    int lowestIndex = -1;
    for (int i = 0; i < count; i++) {
        if (alpha[i] == kOpaque)
            continue;
        partial++;
        if (firstPartial < 0)
            firstPartial = i;
        if (alpha[i] < lowest) {
            lowest = alpha[i];
            lowestIndex = i;
        }
    }
    if (partial == 0)
        return -1;
    if (partial == 1 && alpha[firstPartial] == 0)
        return firstPartial;
    say(kMsgTransparency);
    return lowestIndex;
}

void fillCube(png_color *palette) {
    int i = 0;
    for (int r = 0; r < kCubeLevels; r++)
        for (int g = 0; g < kCubeLevels; g++)
            for (int b = 0; b < kCubeLevels; b++, i++) {
                palette[i].red = static_cast<png_byte>(r * kCubeStep);
                palette[i].green = static_cast<png_byte>(g * kCubeStep);
                palette[i].blue = static_cast<png_byte>(b * kCubeStep);
            }
}

// The number of different bytes a decoded pixel can hold: packed samples
// keep their unscaled values, below 2 to the power of the depth.
int pixelValueCount(int colorType, int bitDepth) {
    const bool packed = colorType == PNG_COLOR_TYPE_PALETTE || colorType == PNG_COLOR_TYPE_GRAY ||
                        colorType == PNG_COLOR_TYPE_GRAY_ALPHA;
    return packed && bitDepth < 8 ? 1 << bitDepth : zelPaletteSize;
}

// The palette slots that pixels use, gathered row by row. Once every value
// a pixel can hold has been seen, the remaining rows cannot add any, so
// they are not looked at.
struct SlotScan {
    static constexpr std::uint64_t kByteSpread = 0x0101010101010101u;

    bool used[zelPaletteSize] = {};
    int found = 0;
    int possible;

    explicit SlotScan(int values) : possible(values) {}

    bool complete() const { return found >= possible; }

    // previous is the row above (null for the first): a row equal to it
    // holds no value not already seen.
    void mark(const unsigned char *row, const unsigned char *previous, std::size_t width) {
        if (complete())
            return;
        if (previous != nullptr && std::memcmp(row, previous, width) == 0)
            return;
        std::size_t x = 0;
        while (x < width) {
            const unsigned char v = row[x++];
            if (!used[v]) {
                used[v] = true;
                found++;
            }
            // Drawn images hold long runs of one colour: skip the rest of
            // this run a word at a time.
            const std::uint64_t run = kByteSpread * v;
            std::uint64_t word = 0;
            while (width - x >= sizeof(word)) {
                std::memcpy(&word, row + x, sizeof(word));
                const std::uint64_t differs = word ^ run;
                if (differs != 0) {
                    // The lowest differing byte is the first one in memory.
                    if constexpr (std::endian::native == std::endian::little)
                        x += static_cast<std::size_t>(std::countr_zero(differs)) / CHAR_BIT;
                    break;
                }
                x += sizeof(word);
            }
        }
    }
};

// Decodes a PNG into a new image. Into the image's own rows when intoImage
// is set and every row is one byte a pixel (the read then holds the pixels
// once); otherwise through one block of decoded rows that is copied into the
// image afterwards, the plain path kept for comparison.
zelImagePtr readPng(zelIOCtx *in, bool intoImage) {
    png_byte signature[kSignatureSize] = {};
    readFully(in, signature, kSignatureSize);
    if (png_sig_cmp(signature, 0, kSignatureSize) != 0)
        return nullptr;

    png_structp png =
        png_create_read_struct_2(PNG_LIBPNG_VER_STRING, &zelPngJmpbufStruct, zelPngErrorHandler,
                                 nullptr, nullptr, zelPngMalloc, zelPngFree);
    if (png == nullptr) {
        say(kMsgMainStruct);
        return nullptr;
    }
    png_infop info = png_create_info_struct(png);
    if (info == nullptr) {
        say(kMsgInfoStruct);
        png_destroy_read_struct(&png, nullptr, nullptr);
        return nullptr;
    }

    // Released by the recovery code; set after setjmp, hence volatile.
    png_color *volatile ownPalette = nullptr;
    unsigned char *volatile block = nullptr;
    unsigned char **volatile rows = nullptr;
    zelImage *volatile target = nullptr; // the image being decoded into

    if (setjmp(zelPngJmpbufStruct)) {
        say(kMsgSetjmp);
        zelImageDestroy(target);
        zelFree(ownPalette);
        zelFree(block);
        zelFree(rows);
        png_destroy_read_struct(&png, &info, nullptr);
        return nullptr;
    }

    png_set_sig_bytes(png, kSignatureSize);
    png_set_read_fn(png, in, zelPngReadData);
    // libpng refuses a side beyond the limit while reading the header; the
    // pixel count is checked below, before anything is allocated for it.
    png_set_user_limits(png, zel::detail::maxSide(), zel::detail::maxSide());
    png_read_info(png, info);

    png_uint_32 width = 0;
    png_uint_32 height = 0;
    int bitDepth = 0;
    int colorType = 0;
    int interlaceType = 0;
    png_get_IHDR(png, info, &width, &height, &bitDepth, &colorType, &interlaceType, nullptr,
                 nullptr);

    // A small stream can announce an image of many gigabytes; such a size is
    // refused as the allocation it would need, without attempting it.
    if (!zel::detail::sizeAllowed(width, height)) {
        say(kMsgImageData);
        png_destroy_read_struct(&png, &info, nullptr);
        return nullptr;
    }

    // Every sample arrives as one byte holding its unscaled value.
    if (bitDepth == 16)
        png_set_strip_16(png);
    else if (bitDepth < 8)
        png_set_packing(png);

    if (colorType & PNG_COLOR_MASK_ALPHA) {
        say(kMsgAlpha);
        png_set_strip_alpha(png);
    }

    png_color *palette = nullptr;
    int paletteCount = 0;
    int transparent = -1;
    switch (colorType) {
    case PNG_COLOR_TYPE_PALETTE: {
        png_colorp plte = nullptr;
        if (png_get_PLTE(png, info, &plte, &paletteCount) != 0)
            palette = plte;
        else
            paletteCount = 0;
        if (png_get_valid(png, info, PNG_INFO_tRNS)) {
            png_bytep alpha = nullptr;
            int alphaCount = 0;
            png_get_tRNS(png, info, &alpha, &alphaCount, nullptr);
            if (alpha != nullptr)
                transparent = chooseTransparentIndex(alpha, alphaCount);
        }
        break;
    }
    case PNG_COLOR_TYPE_GRAY:
    case PNG_COLOR_TYPE_GRAY_ALPHA: {
        ownPalette = static_cast<png_color *>(zelMalloc(zelPaletteSize * sizeof(png_color)));
        if (ownPalette == nullptr) {
            say(kMsgGrayPalette);
            png_destroy_read_struct(&png, &info, nullptr);
            return nullptr;
        }
        palette = ownPalette;
        if (bitDepth < 8) {
            paletteCount = 1 << bitDepth;
            for (int i = 0; i < paletteCount; i++) {
                const auto v = static_cast<png_byte>(i * 255 / (paletteCount - 1));
                palette[i] = {v, v, v};
            }
        } else {
            paletteCount = zelPaletteSize;
            for (int i = 0; i < paletteCount; i++) {
                const auto v = static_cast<png_byte>(i);
                palette[i] = {v, v, v};
            }
        }
        if (png_get_valid(png, info, PNG_INFO_tRNS)) {
            png_color_16p color = nullptr;
            png_get_tRNS(png, info, nullptr, nullptr, &color);
            if (color != nullptr) {
                if (bitDepth == 16) {
                    transparent = color->gray >> 8;
                } else {
                    // A value no sample of this depth can hold marks no
                    // pixel, and must not name a slot beyond the palette.
                    const int sampleMax = (1 << bitDepth) - 1;
                    transparent = color->gray <= sampleMax ? color->gray : -1;
                }
            }
        }
        break;
    }
    case PNG_COLOR_TYPE_RGB:
    case PNG_COLOR_TYPE_RGB_ALPHA: {
        ownPalette = static_cast<png_color *>(zelMalloc(zelPaletteSize * sizeof(png_color)));
        if (ownPalette == nullptr) {
            say(kMsgRgbPalette);
            png_destroy_read_struct(&png, &info, nullptr);
            return nullptr;
        }
        palette = ownPalette;
        // Slots past the cube are never used by a pixel; keep them black
        // rather than undefined.
        std::memset(palette, 0, zelPaletteSize * sizeof(png_color));
        paletteCount = zelPaletteSize;
        int cubeStart = 0;
        if (png_get_valid(png, info, PNG_INFO_tRNS)) {
            png_color_16p color = nullptr;
            png_get_tRNS(png, info, nullptr, nullptr, &color);
            if (color != nullptr) {
                const int shift = bitDepth == 16 ? 8 : 0;
                palette[0].red = static_cast<png_byte>((color->red >> shift) & kByteMask);
                palette[0].green = static_cast<png_byte>((color->green >> shift) & kByteMask);
                palette[0].blue = static_cast<png_byte>((color->blue >> shift) & kByteMask);
                transparent = 0;
                cubeStart = 1;
            }
        }
        fillCube(palette + cubeStart);
        const int entries = cubeStart + kCubeSize;
        png_set_quantize(png, palette, entries, entries, nullptr, 1);
        break;
    }
    default:
        break;
    }

    // libpng 1.6 wants to be told before the update that png_read_image
    // will deinterlace (it warns otherwise); the pixels are the same.
    if (interlaceType == PNG_INTERLACE_ADAM7)
        png_set_interlace_handling(png);
    png_read_update_info(png, info);
    const std::size_t rowBytes = png_get_rowbytes(png, info);

    // Every transform above leaves one byte per pixel; anything else would
    // not fit the image's rows.
    if (rowBytes < width || (height != 0 && rowBytes > SIZE_MAX / height)) {
        say(kMsgImageData);
        zelFree(ownPalette);
        png_destroy_read_struct(&png, &info, nullptr);
        return nullptr;
    }
    // libpng's limits keep both sizes far below INT_MAX.
    const int imageWidth = static_cast<int>(width);
    const int imageHeight = static_cast<int>(height);
    zelImagePtr im = nullptr;
    bool usedSlot[zelPaletteSize] = {};
    if (intoImage && rowBytes == width) {
        // Every pixel is written by the decoder (each in exactly one pass
        // when interlaced) before the image is handed out, and the image is
        // destroyed on any error: zero-filling it first would be wasted.
        im = zel::detail::imageCreateUnfilled(imageWidth, imageHeight);
        if (im == nullptr) {
            say(kMsgImageStruct);
            zelFree(ownPalette);
            png_destroy_read_struct(&png, &info, nullptr);
            return nullptr;
        }
        target = im;
        SlotScan scan(pixelValueCount(colorType, bitDepth));
        if (interlaceType == PNG_INTERLACE_ADAM7) {
            // A row is complete only after the last pass.
            png_read_image(png, im->pixels);
            for (png_uint_32 y = 0; y < height && !scan.complete(); y++)
                scan.mark(im->pixels[y], y > 0 ? im->pixels[y - 1] : nullptr, width);
        } else {
            // Each row is scanned while it is still in the cache.
            for (png_uint_32 y = 0; y < height; y++) {
                png_read_row(png, im->pixels[y], nullptr);
                scan.mark(im->pixels[y], y > 0 ? im->pixels[y - 1] : nullptr, width);
            }
        }
        png_read_end(png, nullptr);
        target = nullptr;
        std::memcpy(usedSlot, scan.used, sizeof(usedSlot));
    } else {
        block = static_cast<unsigned char *>(zelMalloc(rowBytes * height));
        if (block == nullptr) {
            say(kMsgImageData);
            zelFree(ownPalette);
            png_destroy_read_struct(&png, &info, nullptr);
            return nullptr;
        }
        rows = static_cast<unsigned char **>(zelMalloc(height * sizeof(unsigned char *)));
        if (rows == nullptr) {
            say(kMsgReadRowPointers);
            png_destroy_read_struct(&png, &info, nullptr);
            zelFree(block);
            zelFree(ownPalette);
            return nullptr;
        }
        for (png_uint_32 y = 0; y < height; y++)
            rows[y] = block + rowBytes * y;

        png_read_image(png, rows);
        png_read_end(png, nullptr);

        im = zelImageCreate(imageWidth, imageHeight);
        if (im == nullptr) {
            say(kMsgImageStruct);
            png_destroy_read_struct(&png, &info, nullptr);
            zelFree(block);
            zelFree(rows);
            zelFree(ownPalette);
            return nullptr;
        }
        for (png_uint_32 y = 0; y < height; y++)
            std::memcpy(im->pixels[y], rows[y], width);
        for (png_uint_32 y = 0; y < height; y++) {
            const unsigned char *row = im->pixels[y];
            for (png_uint_32 x = 0; x < width; x++)
                usedSlot[row[x]] = true;
        }
        zelFree(block);
        zelFree(rows);
        block = nullptr;
        rows = nullptr;
    }

    if (paletteCount > zelPaletteSize)
        paletteCount = zelPaletteSize;
    im->colorCount = paletteCount;
    for (int i = 0; i < paletteCount; i++) {
        im->red[i] = palette[i].red;
        im->green[i] = palette[i].green;
        im->blue[i] = palette[i].blue;
    }
    for (int i = 0; i < zelPaletteSize; i++)
        im->slotFree[i] = 1;
    im->transparent = transparent;
    im->interlace = interlaceType == PNG_INTERLACE_ADAM7 ? 1 : 0;

    // The indexed palette lives in libpng's info structure: copied above.
    png_destroy_read_struct(&png, &info, nullptr);

    // Only the slots some pixel uses come back allocated.
    for (int i = 0; i < zelPaletteSize; i++)
        if (usedSlot[i])
            im->slotFree[i] = 0;

    zelFree(ownPalette);
    return im;
}

// The jump buffer is shared: a write started from inside another codec's
// context must leave that codec's jump point as it found it.
bool writePngKeepingJump(zelImagePtr im, zelIOCtx *out) {
    SavedJump saved;
    saveJump(&saved);
    const bool written = writePng(im, out);
    restoreJump(&saved);
    return written;
}

zelImagePtr readPngKeepingJump(zelIOCtx *in, bool intoImage) {
    SavedJump saved;
    saveJump(&saved);
    zelImagePtr im = readPng(in, intoImage);
    restoreJump(&saved);
    return im;
}

} // namespace

namespace zel::detail {

zelImagePtr readPngThroughBlock(zelIOCtx *in) { return readPngKeepingJump(in, false); }

} // namespace zel::detail

extern "C" {

void zelImagePngCtx(zelImagePtr im, zelIOCtx *out) { writePngKeepingJump(im, out); }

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
    const bool written = writePngKeepingJump(im, ctx);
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

zelImagePtr zelImageCreateFromPngCtx(zelIOCtx *in) { return readPngKeepingJump(in, true); }

zelImagePtr zelImageCreateFromPng(FILE *in) {
    zelIOCtx *ctx = zelNewFileCtx(in);
    if (ctx == nullptr)
        return nullptr;
    zelImagePtr im = zelImageCreateFromPngCtx(ctx);
    ctx->freeCtx(ctx);
    return im;
}

} // extern "C"
