// PNG writer: an image as an indexed-colour PNG of the palette slots in
// use, at the smallest bit depth that holds them. libpng writes the chunks
// around the image data; the rows are packed, renumbered and gathered into
// Adam7 passes here, and compressed whole by libdeflate (png_deflate.h), or
// streamed through libpng's zlib when they are too many to hold at once.
#include <png.h>

#include <climits>
#include <cstdint>
#include <csetjmp>
#include <cstddef>
#include <cstring>
#include <utility>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "zel.h"
#include "codecs/png_common.h"
#include "codecs/png_deflate.h"
#include "codecs/png_pack.h"
#include "core/detail.h"
#include "core/rgba.h"
#include "io/file_write.h"

namespace {

namespace png = zel::detail::png;

constexpr int kPngColorDepthLimit1 = 2;
constexpr int kPngColorDepthLimit2 = 4;
constexpr int kPngColorDepthLimit4 = 16;
constexpr int kByteMask = 0xff;
constexpr std::size_t kPngChunkMax = INT_MAX;

constexpr char kMsgRowPointers[] = "zel-png error: unable to allocate row_pointers\n";
constexpr char kMsgRows[] = "zel-png error: unable to allocate rows\n";
constexpr char kMsgFiltered[] = "zel-png error: unable to allocate filtered rows\n";

// Everything one write needs to find again after a libpng error: it lives
// in the caller's frame, so the jump leaves it intact.
struct PngWrite {
    std::jmp_buf jump;
    png_structp png = nullptr;
    png_infop info = nullptr;
    zelIOCtx *out = nullptr;
    // -1 for the default, else 0..12 (png_deflate.h).
    int level = -1;
    // Set when the context took fewer bytes than it was given.
    bool outFailed = false;
    // With the rows packed here, the checksums of critical chunks are
    // computed here too (libpng writes what they are replaced with).
    png::ChunkChecksum sum;
    // Rows are packed (1, 2 or 4 bits, several pixels a step), renumbered
    // and gathered into Adam7 passes here, a row at a time, rather than by
    // libpng from a converted copy of the image: the plain path.
    bool packHere = true;
    // With packHere, the rows are compressed whole by libdeflate when their
    // filtered bytes stay within png::kDeflateLimit, else streamed.
    bool mayDeflate = true;
    // Set where libpng does not see the rows, so that the index check it
    // makes of each row is made here.
    bool checkIndices = false;
    int colors = 0;
    int bitDepth = 8;
    // The plain path's converted rows, when pixels are renumbered.
    unsigned char **rows = nullptr;
    int rowCount = 0;
    // A row of output indices and a packed row, as the rows need.
    unsigned char *scratch = nullptr;
    // The filtered rows and their compressed form, when libdeflate
    // compresses them.
    unsigned char *filtered = nullptr;
    unsigned char *compressed = nullptr;
    // The slots written: those allocated below colorCount and any other
    // that a pixel still uses.
    bool written[zelPaletteSize];
    // Output index of each palette slot, -1 for slots not written.
    int mapping[zelPaletteSize];
    png_color palette[zelPaletteSize];
    png_byte transparency[1] = {0};
};

void writeData(png_structp png, png_bytep data, png_size_t length) {
    auto *w = static_cast<PngWrite *>(png_get_io_ptr(png));
    png_byte crc[png::ChunkChecksum::kSize];
    if (w->packHere && w->sum.follow(png, data, length)) {
        png_save_uint_32(crc, w->sum.crc);
        data = crc;
    }
    // libpng is not stopped by a context that fails (the plain calls never
    // were); the result of the call tells of it.
    while (length > 0) {
        const std::size_t part = length > kPngChunkMax ? kPngChunkMax : length;
        if (zelPutBuf(data, static_cast<int>(part), w->out) != static_cast<int>(part))
            w->outFailed = true;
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
    const int used = zel::detail::slotRange(im);
    // libpng checks the size (png_set_IHDR) before any pixel is looked at.
    png_set_IHDR(w->png, w->info, static_cast<png_uint_32>(im->width),
                 static_cast<png_uint_32>(im->height), 8, PNG_COLOR_TYPE_PALETTE,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    zel::detail::slotsWritten(im, used, w->written);

    int transparentSlot = im->transparent;
    if (transparentSlot < 0 || transparentSlot >= zelPaletteSize || !w->written[transparentSlot])
        transparentSlot = -1;

    // The slots written are numbered in slot order; pixels are renumbered
    // when a slot below the highest written one is left out.
    int colors = 0;
    int top = used;
    for (int j = 0; j < zelPaletteSize; j++) {
        w->mapping[j] = -1;
        if (w->written[j]) {
            w->mapping[j] = colors++;
            top = j + 1 > top ? j + 1 : top;
        }
    }
    bool convert = colors < top;

    w->colors = colors;
    const int bitDepth = w->bitDepth = bitDepthFor(colors);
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
            for (int j = 0; j < zelPaletteSize; j++) {
                if (w->mapping[j] == 0) {
                    w->mapping[j] = transparentOut;
                    break;
                }
            }
            w->mapping[transparentSlot] = 0;
        }
        png_set_tRNS(w->png, w->info, w->transparency, 1, nullptr);
    }

    for (int j = 0; j < zelPaletteSize; j++) {
        const int k = w->mapping[j];
        if (k >= 0) {
            w->palette[k].red = static_cast<png_byte>(im->red[j] & kByteMask);
            w->palette[k].green = static_cast<png_byte>(im->green[j] & kByteMask);
            w->palette[k].blue = static_cast<png_byte>(im->blue[j] & kByteMask);
        }
    }
    png_set_PLTE(w->png, w->info, w->palette, colors);
    if (w->level >= 0)
        png_set_compression_level(w->png, png::zlibLevel(w->level));

    png_write_info(w->png, w->info);
    if (!w->packHere)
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

// Where each pass of the image starts and steps, in image pixels; one pass
// of every pixel when not interlaced.
struct Pass {
    png_uint_32 cols, rows, x0, dx, y0, dy;
};

Pass passOf(zelImagePtr im, int p) {
    const auto height = static_cast<png_uint_32>(im->height);
    const auto width = static_cast<png_uint_32>(im->width);
    if (im->interlace == 0)
        return {width, height, 0, 1, 0, 1};
    return {PNG_PASS_COLS(width, p), PNG_PASS_ROWS(height, p),
            static_cast<png_uint_32>(PNG_PASS_START_COL(p)), 1u << PNG_PASS_COL_SHIFT(p),
            static_cast<png_uint_32>(PNG_PASS_START_ROW(p)), 1u << PNG_PASS_ROW_SHIFT(p)};
}

int passCount(zelImagePtr im) { return im->interlace != 0 ? PNG_INTERLACE_ADAM7_PASSES : 1; }

// Bytes of the filtered image data: each row of each pass that is not
// empty, and its filter byte.
std::size_t filteredSize(zelImagePtr im, int bitDepth) {
    std::size_t size = 0;
    for (int p = 0; p < passCount(im); p++) {
        const Pass pass = passOf(im, p);
        if (pass.cols != 0)
            size += pass.rows * (1 + png::packedRowBytes(pass.cols, bitDepth));
    }
    return size;
}

constexpr char kMsgIndexPastPalette[] = "Wrote palette index exceeding num_palette";

// The largest of n bytes.
unsigned char largest(const unsigned char *bytes, std::size_t n) {
    unsigned char top = 0;
    std::size_t i = 0;
#ifdef __SSE2__
    constexpr std::size_t kStep = 16;
    __m128i tops = _mm_setzero_si128();
    for (; i + kStep <= n; i += kStep)
        tops = _mm_max_epu8(tops, _mm_loadu_si128(reinterpret_cast<const __m128i *>(bytes + i)));
    alignas(16) unsigned char lanes[kStep];
    _mm_store_si128(reinterpret_cast<__m128i *>(lanes), tops);
    for (unsigned char lane : lanes)
        top = lane > top ? lane : top;
#endif
    for (; i < n; i++)
        top = bytes[i] > top ? bytes[i] : top;
    return top;
}

// count bytes from every other byte of src (the last one read is
// src[2 * (count - 1)]): the pixels of Adam7's fifth and sixth passes.
void gatherEveryOther(const unsigned char *src, std::size_t count, unsigned char *out) {
    std::size_t i = 0;
#ifdef __SSE2__
    // Sixteen at a time while thirty-two bytes can be read.
    constexpr std::size_t kStep = 16;
    const __m128i low = _mm_set1_epi16(0x00ff);
    for (; i + kStep <= count && 2 * i + 2 * kStep <= 2 * count - 1; i += kStep) {
        const __m128i a =
            _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i *>(src + 2 * i)), low);
        const __m128i b = _mm_and_si128(
            _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + 2 * i + kStep)), low);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + i), _mm_packus_epi16(a, b));
    }
#endif
    for (; i < count; i++)
        out[i] = src[2 * i];
}

// Hands every row, renumbered, gathered into the passes of an interlaced
// image and packed as each needs, to put(row, bytes, first) (first: the
// first row of its pass), skipping empty passes as PNG does: no copy of
// the whole image.
template <typename Put> bool forEachRow(PngWrite *w, zelImagePtr im, bool convert, Put put) {
    const auto width = static_cast<png_uint_32>(im->width);
    const bool interlaced = im->interlace != 0;
    const bool pack = w->bitDepth < 8;
    // A row of output indices (renumbered or gathered), then a packed row.
    const std::size_t indexBytes = convert || interlaced ? width : 0;
    const std::size_t packedBytes = pack ? png::packedRowBytes(width, w->bitDepth) : 0;
    if (indexBytes + packedBytes > 0) {
        w->scratch = static_cast<unsigned char *>(zelMalloc(indexBytes + packedBytes));
        if (w->scratch == nullptr) {
            png::error(kMsgRows);
            return false;
        }
    }
    unsigned char *indices = w->scratch;
    unsigned char *packed = w->scratch + indexBytes;
    for (int p = 0; p < passCount(im); p++) {
        const Pass pass = passOf(im, p);
        if (pass.cols == 0 || pass.rows == 0)
            continue;
        const std::size_t rowBytes = png::packedRowBytes(pass.cols, w->bitDepth);
        for (png_uint_32 j = 0; j < pass.rows; j++) {
            const unsigned char *src = im->pixels[pass.y0 + j * pass.dy];
            const unsigned char *row = src;
            if (convert) {
                for (png_uint_32 i = 0; i < pass.cols; i++)
                    indices[i] = static_cast<unsigned char>(
                        w->mapping[src[pass.x0 + i * pass.dx]] & kByteMask);
                row = indices;
            } else if (pass.dx == 2) {
                gatherEveryOther(src + pass.x0, pass.cols, indices);
                row = indices;
            } else if (pass.dx != 1) {
                for (png_uint_32 i = 0; i < pass.cols; i++)
                    indices[i] = src[pass.x0 + i * pass.dx];
                row = indices;
            }
            // Only pixels changed while the write runs (by its own output
            // context) can name a slot past the palette written.
            if (w->checkIndices && largest(row, pass.cols) >= w->colors)
                png_error(w->png, kMsgIndexPastPalette);
            if (pack) {
                png::packRow(row, packed, pass.cols, w->bitDepth);
                row = packed;
            }
            put(row, rowBytes, j == 0);
        }
    }
    return true;
}

// The rows handed to libpng one at a time, compressed in its zlib stream.
// Without its interlace handling libpng takes an interlaced image's rows
// pass by pass.
bool writeRows(PngWrite *w, zelImagePtr im, bool convert) {
    if (!forEachRow(w, im, convert, [w](const unsigned char *row, std::size_t, bool) {
            png_write_row(w->png, row);
        }))
        return false;
    png_write_end(w->png, w->info);
    return true;
}

// The rows gathered with their filter bytes and compressed whole: None
// (palette rows compress best unfiltered), except at the default level for
// large images, where each row is marked with the filter preferUp gives it
// and a sample of them picks how the whole is filtered and compressed
// (png_deflate.h).
bool writeDeflated(PngWrite *w, zelImagePtr im, bool convert, std::size_t size) {
    w->filtered = static_cast<unsigned char *>(zelMalloc(size));
    if (w->filtered == nullptr) {
        png::error(kMsgFiltered);
        return false;
    }
    png::preferLargePages(w->filtered, size);
    const bool sample = png::samplesRows(w->level, w->bitDepth) && size >= png::kSampleFrom;
    png::PassRows passes[PNG_INTERLACE_ADAM7_PASSES];
    int passCount = 0;
    unsigned char *at = w->filtered;
    const unsigned char *prior = nullptr;
    bool aboveUp = false;
    w->checkIndices = true;
    if (!forEachRow(w, im, convert, [&](const unsigned char *row, std::size_t bytes, bool first) {
            unsigned char filter = PNG_FILTER_VALUE_NONE;
            if (sample && first) {
                passes[passCount++] = {static_cast<std::size_t>(at - w->filtered), 1 + bytes, 0};
                aboveUp = false;
            } else if (sample) {
                aboveUp = png::preferUp(row, prior, bytes, aboveUp);
                filter = aboveUp ? PNG_FILTER_VALUE_UP : PNG_FILTER_VALUE_NONE;
            }
            if (sample)
                passes[passCount - 1].rows++;
            *at++ = filter;
            std::memcpy(at, row, bytes);
            prior = at;
            at += bytes;
        }))
        return false;
    int deflate = png::deflateLevel(w->level);
    if (sample) {
        png::RowMode mode = png::RowMode::none;
        png::chooseRowMode(w->filtered, passes, passCount, w->bitDepth, &mode);
        png::applyMarks(w->filtered, passes, passCount, mode == png::RowMode::up);
        if (mode == png::RowMode::up)
            deflate = png::upLevel(w->bitDepth);
        else if (mode == png::RowMode::incompressible)
            deflate = png::kFastestLevel;
    }
    return png::writeImageData(w->png, w->filtered, size, deflate, w->level, &w->compressed);
}

// ---- RGBA images -----------------------------------------------------------

using zel::detail::Pixel;

constexpr int kRgbBytes = 3;
constexpr int kRgbaBytes = 4;

// Whether some pixel is less than opaque (its transparency byte not 0).
bool anyTranslucent(zelImagePtr im) {
    const auto width = static_cast<std::size_t>(im->width);
    for (int y = 0; y < im->height; y++) {
        const Pixel *row = im->rgbaPixels[y];
        Pixel seen = 0;
        for (std::size_t x = 0; x < width; x++)
            seen |= row[x];
        if ((seen >> 24) != 0)
            return true;
    }
    return false;
}

// count pixels of a row, from x0 every dx, as PNG's bytes: red, green,
// blue and, with alpha, alpha.
void rgbaBytes(const Pixel *row, png_uint_32 x0, png_uint_32 dx, png_uint_32 count, bool alpha,
               unsigned char *out) {
    for (png_uint_32 i = 0; i < count; i++) {
        const Pixel p = row[x0 + i * dx];
        out[0] = static_cast<unsigned char>(zel::detail::redOf(p));
        out[1] = static_cast<unsigned char>(zel::detail::greenOf(p));
        out[2] = static_cast<unsigned char>(zel::detail::blueOf(p));
        if (alpha) {
            out[3] = static_cast<unsigned char>(zel::detail::alphaOf(p));
            out += kRgbaBytes;
        } else {
            out += kRgbBytes;
        }
    }
}

// The header of an RGBA image: RGB when every pixel is opaque, RGBA
// otherwise, 8 bits a sample.
void writeRgbaHeader(PngWrite *w, zelImagePtr im, bool alpha) {
    png_set_IHDR(w->png, w->info, static_cast<png_uint_32>(im->width),
                 static_cast<png_uint_32>(im->height), 8,
                 alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB,
                 im->interlace ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (w->level >= 0)
        png_set_compression_level(w->png, png::zlibLevel(w->level));
    png_write_info(w->png, w->info);
}

// Through libpng, which filters, interlaces and compresses in zlib's
// stream: each row converted as libpng asks for it, every pass.
bool writeRgbaRows(PngWrite *w, zelImagePtr im, bool alpha) {
    const auto width = static_cast<png_uint_32>(im->width);
    w->scratch = static_cast<unsigned char *>(zelMalloc(std::size_t{width} * kRgbaBytes));
    if (w->scratch == nullptr) {
        png::error(kMsgRows);
        return false;
    }
    const int passes = png_set_interlace_handling(w->png);
    for (int p = 0; p < passes; p++)
        for (int y = 0; y < im->height; y++) {
            rgbaBytes(im->rgbaPixels[y], 0, 1, width, alpha, w->scratch);
            png_write_row(w->png, w->scratch);
        }
    png_write_end(w->png, w->info);
    return true;
}

std::size_t rgbaFilteredSize(zelImagePtr im, int bpp) {
    std::size_t size = 0;
    for (int p = 0; p < passCount(im); p++) {
        const Pass pass = passOf(im, p);
        if (pass.cols != 0)
            size += pass.rows * (1 + std::size_t{pass.cols} * static_cast<std::size_t>(bpp));
    }
    return size;
}

// Filtered here, each row by the adaptive choice, and compressed whole.
bool writeRgbaDeflated(PngWrite *w, zelImagePtr im, bool alpha, std::size_t size) {
    const int bpp = alpha ? kRgbaBytes : kRgbBytes;
    const std::size_t rowBytes = static_cast<std::size_t>(im->width) * static_cast<std::size_t>(bpp);
    w->filtered = static_cast<unsigned char *>(zelMalloc(size));
    w->scratch = static_cast<unsigned char *>(zelMalloc(2 * rowBytes + png::filterWorkBytes(rowBytes)));
    if (w->filtered == nullptr || w->scratch == nullptr) {
        png::error(w->filtered == nullptr ? kMsgFiltered : kMsgRows);
        return false;
    }
    png::preferLargePages(w->filtered, size);
    unsigned char *row = w->scratch;
    unsigned char *prior = row + rowBytes;
    unsigned char *work = prior + rowBytes;
    unsigned char *at = w->filtered;
    const int filters = png::filtersFor(static_cast<unsigned long>(im->width),
                                        static_cast<unsigned long>(im->height));
    for (int p = 0; p < passCount(im); p++) {
        const Pass pass = passOf(im, p);
        if (pass.cols == 0 || pass.rows == 0)
            continue;
        const std::size_t bytes = std::size_t{pass.cols} * static_cast<std::size_t>(bpp);
        std::memset(prior, 0, bytes);
        for (png_uint_32 j = 0; j < pass.rows; j++) {
            rgbaBytes(im->rgbaPixels[pass.y0 + j * pass.dy], pass.x0, pass.dx, pass.cols, alpha,
                      row);
            png::filterRow(row, prior, bytes, bpp, filters, at, work);
            at += 1 + bytes;
            std::swap(row, prior);
        }
    }
    return png::writeImageData(w->png, w->filtered, size, png::truecolourLevel(w->level),
                               w->level, &w->compressed);
}

bool writeRgba(PngWrite *w, zelImagePtr im) {
    const bool alpha = anyTranslucent(im);
    // libpng checks the size before anything is allocated.
    writeRgbaHeader(w, im, alpha);
    const std::size_t size = rgbaFilteredSize(im, alpha ? kRgbaBytes : kRgbBytes);
    if (w->mayDeflate && size <= png::kDeflateLimit)
        return writeRgbaDeflated(w, im, alpha, size);
    return writeRgbaRows(w, im, alpha);
}

void releaseWrite(PngWrite *w) {
    freeRows(w->rows, w->rowCount);
    zelFree(w->scratch);
    zelFree(w->filtered);
    zelFree(w->compressed);
    png_destroy_write_struct(&w->png, &w->info);
}

// Arms the jump buffer and writes; every path out releases what the write
// allocated.
bool writeArmed(PngWrite *w, zelImagePtr im) {
    if (setjmp(w->jump)) {
        png::error(png::kMsgSetjmp);
        releaseWrite(w);
        return false;
    }
    png_set_write_fn(w->png, w, writeData, flushData);
    if (w->packHere)
        png::leaveCriticalChecksums(w->png);
    if (im->isRGBA) {
        const bool written = writeRgba(w, im);
        releaseWrite(w);
        return written && !w->outFailed;
    }
    bool written = true;
    const bool convert = writeHeader(w, im);
    const std::size_t size = w->packHere ? filteredSize(im, w->bitDepth) : 0;
    if (w->packHere && w->mayDeflate && size <= png::kDeflateLimit) {
        written = writeDeflated(w, im, convert, size);
    } else if (w->packHere) {
        written = writeRows(w, im, convert);
    } else if (convert) {
        written = writeConverted(w, im);
    } else {
        png_write_image(w->png, im->pixels);
        png_write_end(w->png, w->info);
    }
    releaseWrite(w);
    return written && !w->outFailed;
}

constexpr int kDefaultLevel = png::kDefaultLevel;
constexpr int kMaxLevel = png::kMaxLevel;

// How a write goes: the default, libdeflate over the whole image data
// (zlib's stream for large images); zlib's stream always; or the plain
// path, where libpng packs and interlaces.
enum class Route { deflated, streamed, plain };

// Whether the whole stream went out. A bad level, or no image or context,
// writes nothing.
bool writePng(zelImagePtr im, zelIOCtx *out, int level, Route route = Route::deflated) {
    if (im == nullptr || out == nullptr || level < kDefaultLevel || level > kMaxLevel)
        return false;
    PngWrite w;
    w.out = out;
    w.level = level;
    w.packHere = route != Route::plain;
    w.mayDeflate = route == Route::deflated && (im->isRGBA || png::deflateLevel(level) >= 0);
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

// Into a new memory block, null with *size 0 when anything failed: a
// stream cut short is not a PNG, and handing it back would let the caller
// store a broken file without knowing.
void *writePngToMemory(zelImagePtr im, int *size, int level) {
    if (size == nullptr)
        return nullptr;
    *size = 0;
    if (im == nullptr || level < kDefaultLevel || level > kMaxLevel)
        return nullptr;
    zelIOCtx *ctx = zelNewDynamicCtx(2048, nullptr);
    if (ctx == nullptr)
        return nullptr;
    const bool written = writePng(im, ctx, level);
    void *data = zelDPExtractData(ctx, size);
    ctx->freeCtx(ctx);
    if (!written) {
        zelFree(data);
        *size = 0;
        return nullptr;
    }
    return data;
}

bool writePngToFile(zelImagePtr im, FILE *out, int level) {
    if (im == nullptr || level < kDefaultLevel || level > kMaxLevel)
        return false;
    return zel::detail::writeFile(out, "zel-png",
                                  [&](zelIOCtx *ctx) { return writePng(im, ctx, level); });
}

int resultOf(bool written) { return written ? 0 : -1; }

} // namespace

namespace zel::detail {

bool writePngPlain(zelImagePtr im, zelIOCtx *out, int level) {
    return writePng(im, out, level, Route::plain);
}

bool writePngStreamed(zelImagePtr im, zelIOCtx *out, int level) {
    return writePng(im, out, level, Route::streamed);
}

} // namespace zel::detail

extern "C" {

void zelImagePngCtx(zelImagePtr im, zelIOCtx *out) { writePng(im, out, kDefaultLevel); }

void zelImagePng(zelImagePtr im, FILE *out) { writePngToFile(im, out, kDefaultLevel); }

void *zelImagePngPtr(zelImagePtr im, int *size) {
    return writePngToMemory(im, size, kDefaultLevel);
}

int zelImagePngCtxEx(zelImagePtr im, zelIOCtx *out, int level) {
    return resultOf(writePng(im, out, level));
}

int zelImagePngEx(zelImagePtr im, FILE *out, int level) {
    return resultOf(writePngToFile(im, out, level));
}

void *zelImagePngPtrEx(zelImagePtr im, int *size, int level) {
    return writePngToMemory(im, size, level);
}

} // extern "C"
