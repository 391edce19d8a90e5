// PNG reader: any PNG brought down to a palette image of one byte a pixel
// through libpng. Indexed images keep their palette, greyscale images get a
// grey ramp, truecolour images are quantised to a 6x6x6 colour cube.
//
// The read runs as a row of stages over one PngRead record, which lives in
// the caller's frame with the jump buffer: a libpng error anywhere lands in
// readArmed, which releases whatever the stages had taken.
#include <png.h>

#include <climits>
#include <csetjmp>
#include <cstdint>
#include <cstring>
#include <utility>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "zel.h"
#include "codecs/photo.h"
#include "codecs/png_common.h"
#include "codecs/png_cube.h"
#include "codecs/png_pack.h"
#include "codecs/png_rows.h"
#include "convert/quantize.h"
#include "convert/scale.h"
#include "core/detail.h"
#include "core/rgba.h"

namespace {

namespace png = zel::detail::png;

constexpr int kSignatureSize = 8;
constexpr int kOpaque = 255;
constexpr int kByteMask = 0xff;
constexpr int kCubeLevels = 6;
constexpr int kCubeStep = 51;
constexpr int kCubeSize = kCubeLevels * kCubeLevels * kCubeLevels;

constexpr char kMsgNotPng[] = "zel-png error: not a PNG file\n";
constexpr char kMsgGrayPalette[] = "zel-png error: cannot allocate gray palette\n";
constexpr char kMsgRgbPalette[] = "zel-png error: cannot allocate RGB palette\n";
constexpr char kMsgImageData[] = "zel-png error: cannot allocate image data\n";
constexpr char kMsgReadRowPointers[] = "zel-png error: cannot allocate row pointers\n";
constexpr char kMsgImageStruct[] = "zel-png error: cannot allocate zelImage struct\n";
constexpr char kMsgAlpha[] = "zel-png warning: alpha channel not supported\n";
constexpr char kMsgTransparency[] =
    "zel-png warning: only single-color, 100% transparency supported\n";

// Everything one read needs to find again after a libpng error.
struct PngRead {
    std::jmp_buf jump;
    png_structp png = nullptr;
    png_infop info = nullptr;
    zelIOCtx *in = nullptr;
    // The input; reads into the image check its checksums here.
    png::ReadInput input;
    bool checkHere = false;
    // Set for zelImageCreateFromPngCtxEx: RGBA rows for the quantiser.
    const zel::detail::QuantizeSettings *quantize = nullptr;
    // Set for zelImageCreateFromPngCtxEx with colors 0: an RGBA image, of
    // at most rgbaMaxSide a side when that is above 0.
    bool rgba = false;
    int rgbaMaxSide = 0;
    // Set for zelImageCreateFromPngCtxEx unless the caller keeps the stored
    // orientation: the picture is turned upright as its eXIf chunk says.
    bool upright = false;
    int orientation = 1;

    png_uint_32 width = 0;
    png_uint_32 height = 0;
    int bitDepth = 0;
    int colorType = 0;
    int interlaceType = 0;

    // The palette handed to the image: libpng's own for an indexed image,
    // else ownPalette, made by the reader.
    png_color *palette = nullptr;
    png_color *ownPalette = nullptr;
    int paletteCount = 0;
    int transparent = -1;

    std::size_t rowBytes = 0;
    // Indexed and grey samples of 1, 2 or 4 bits are unpacked here rather
    // than by libpng, a byte at a time through a table.
    bool unpackHere = false;
    // Truecolour is quantised here, through libpng's table for the cube
    // made once, rather than by libpng, which builds it for every read.
    bool quantizeHere = false;
    const unsigned char *lookup = nullptr;
    unsigned char *ownLookup = nullptr; // with a tRNS colour ahead of the cube
    // The plain path's decoded rows; the pass row of interlaced reads into
    // the image.
    unsigned char *block = nullptr;
    unsigned char **rows = nullptr;
    // The image being decoded into, destroyed if the read fails.
    zelImagePtr target = nullptr;
    bool usedSlot[zelPaletteSize] = {};
    // Reads into the image take each row where libpng finishes it (see
    // takeRow): where it goes, its samples, and, when the slots are noted
    // on the way, the row above.
    unsigned char *rowOut = nullptr;
    png_uint_32 rowSamples = 0;
    zel::detail::SlotScan *rowScan = nullptr;
    const unsigned char *rowAbove = nullptr;
};

// Releases what the stages took; the image under decoding too.
void releaseRead(PngRead *r) {
    zelImageDestroy(r->target);
    r->target = nullptr;
    zelFree(r->ownPalette);
    zelFree(r->ownLookup);
    zelFree(r->block);
    zelFree(r->rows);
    r->ownPalette = nullptr;
    r->ownLookup = nullptr;
    r->block = nullptr;
    r->rows = nullptr;
    png_destroy_read_struct(&r->png, &r->info, nullptr);
}

// Prints the failure and releases everything: the end of every refused read.
zelImagePtr failRead(PngRead *r, const char *text) {
    png::error(text);
    releaseRead(r);
    return nullptr;
}

// ---- Header and sample transforms ------------------------------------------

// The header, with the size checked before anything is allocated for it.
bool readHeader(PngRead *r) {
    png_set_sig_bytes(r->png, kSignatureSize);
    r->input.ctx = r->in;
    png::setReadInput(r->png, &r->input, r->checkHere);
    // libpng refuses a side beyond the limit while reading the header; the
    // pixel count is checked below, before anything is allocated for it,
    // against the same reading of the limit.
    const long long limit = zel::detail::pixelLimit();
    const unsigned long side = zel::detail::maxSide(limit);
    png_set_user_limits(r->png, side, side);
    png_read_info(r->png, r->info);
    png_get_IHDR(r->png, r->info, &r->width, &r->height, &r->bitDepth, &r->colorType,
                 &r->interlaceType, nullptr, nullptr);
    png_uint_32 exifSize = 0;
    png_bytep exif = nullptr;
    if (r->upright && png_get_eXIf_1(r->png, r->info, &exifSize, &exif) != 0 && exif != nullptr)
        r->orientation = zel::detail::exifOrientation(exif, exifSize);
    // A small stream can announce an image of many gigabytes; such a size is
    // refused as the allocation it would need, without attempting it.
    return zel::detail::sizeAllowed(r->width, r->height, limit);
}

// Every sample arrives as one byte holding its unscaled value; alpha is
// dropped.
void setSampleTransforms(PngRead *r) {
    if (r->bitDepth == 16)
        png_set_strip_16(r->png);
    else if (r->bitDepth < 8 && !r->unpackHere)
        png_set_packing(r->png);
    if (r->colorType & PNG_COLOR_MASK_ALPHA) {
        png::warning(kMsgAlpha);
        png_set_strip_alpha(r->png);
    }
}

// ---- Palettes, one stage per kind of image -----------------------------------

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
    png::warning(kMsgTransparency);
    return lowestIndex;
}

// An indexed image keeps its palette (copied out of libpng's info later).
void paletteForIndexed(PngRead *r) {
    png_colorp plte = nullptr;
    if (png_get_PLTE(r->png, r->info, &plte, &r->paletteCount) != 0)
        r->palette = plte;
    else
        r->paletteCount = 0;
    if (png_get_valid(r->png, r->info, PNG_INFO_tRNS)) {
        png_bytep alpha = nullptr;
        int alphaCount = 0;
        png_get_tRNS(r->png, r->info, &alpha, &alphaCount, nullptr);
        if (alpha != nullptr)
            r->transparent = chooseTransparentIndex(alpha, alphaCount);
    }
}

// A greyscale image gets a ramp: the sample values are its indices.
bool paletteForGray(PngRead *r) {
    r->ownPalette = static_cast<png_color *>(zelMalloc(zelPaletteSize * sizeof(png_color)));
    if (r->ownPalette == nullptr)
        return false;
    png_color *palette = r->palette = r->ownPalette;
    if (r->bitDepth < 8) {
        r->paletteCount = 1 << r->bitDepth;
        for (int i = 0; i < r->paletteCount; i++) {
            const auto v = static_cast<png_byte>(i * 255 / (r->paletteCount - 1));
            palette[i] = {v, v, v};
        }
    } else {
        r->paletteCount = zelPaletteSize;
        for (int i = 0; i < r->paletteCount; i++) {
            const auto v = static_cast<png_byte>(i);
            palette[i] = {v, v, v};
        }
    }
    if (png_get_valid(r->png, r->info, PNG_INFO_tRNS)) {
        png_color_16p color = nullptr;
        png_get_tRNS(r->png, r->info, nullptr, nullptr, &color);
        if (color != nullptr) {
            if (r->bitDepth == 16) {
                r->transparent = color->gray >> 8;
            } else {
                // A value no sample of this depth can hold marks no
                // pixel, and must not name a slot beyond the palette.
                const int sampleMax = (1 << r->bitDepth) - 1;
                r->transparent = color->gray <= sampleMax ? color->gray : -1;
            }
        }
    }
    return true;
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

// Truecolour to palette: every pixel goes to the nearest entry of the
// colour cube (behind the tRNS colour, when there is one, which takes
// entry 0 and becomes the transparent index), by libpng's quantising
// while it decodes, or by its table here when the rows are quantised here.
bool paletteForTruecolour(PngRead *r) {
    r->ownPalette = static_cast<png_color *>(zelMalloc(zelPaletteSize * sizeof(png_color)));
    if (r->ownPalette == nullptr)
        return false;
    png_color *palette = r->palette = r->ownPalette;
    // Slots past the cube are never used by a pixel; keep them black
    // rather than undefined.
    std::memset(palette, 0, zelPaletteSize * sizeof(png_color));
    r->paletteCount = zelPaletteSize;
    int cubeStart = 0;
    if (png_get_valid(r->png, r->info, PNG_INFO_tRNS)) {
        png_color_16p color = nullptr;
        png_get_tRNS(r->png, r->info, nullptr, nullptr, &color);
        if (color != nullptr) {
            const int shift = r->bitDepth == 16 ? 8 : 0;
            palette[0].red = static_cast<png_byte>((color->red >> shift) & kByteMask);
            palette[0].green = static_cast<png_byte>((color->green >> shift) & kByteMask);
            palette[0].blue = static_cast<png_byte>((color->blue >> shift) & kByteMask);
            r->transparent = 0;
            cubeStart = 1;
        }
    }
    fillCube(palette + cubeStart);
    const int entries = cubeStart + kCubeSize;
    if (!r->quantizeHere) {
        png_set_quantize(r->png, palette, entries, entries, nullptr, 1);
        return true;
    }
    if (cubeStart == 0) {
        r->lookup = png::cubeLookup();
        return true;
    }
    r->ownLookup = static_cast<unsigned char *>(zelMalloc(png::kQuantizeCells));
    if (r->ownLookup == nullptr)
        return false;
    png::cubeLookupAfter(palette[0], r->ownLookup);
    r->lookup = r->ownLookup;
    return true;
}

// ---- Decoding ------------------------------------------------------------------

// The number of different bytes a decoded pixel can hold: packed samples
// keep their unscaled values, below 2 to the power of the depth.
int pixelValueCount(int colorType, int bitDepth) {
    const bool packed = colorType == PNG_COLOR_TYPE_PALETTE || colorType == PNG_COLOR_TYPE_GRAY ||
                        colorType == PNG_COLOR_TYPE_GRAY_ALPHA;
    return packed && bitDepth < 8 ? 1 << bitDepth : zelPaletteSize;
}

// libpng's finished row (after its transforms, in its own row buffer),
// taken as its last transform: unpacked or quantised here, or copied, into
// rowOut, noting the slots on the way when rowScan is set. libpng is then
// given no row of its own to copy into.
void takeRow(png_structp png, png_row_infop, png_bytep data) {
    auto *r = static_cast<PngRead *>(png_get_user_transform_ptr(png));
    const bool asItStands = !r->unpackHere && !r->quantizeHere;
    if (asItStands && r->rowScan != nullptr) {
        // Copied and scanned in one pass over the row.
        r->rowScan->copyAndMark(r->rowOut, data, r->rowAbove, r->rowSamples);
        return;
    }
    if (r->unpackHere)
        png::unpackRow(data, r->rowOut, r->rowSamples, r->bitDepth);
    else if (r->quantizeHere)
        png::quantizeRow(data, r->rowOut, r->rowSamples, r->lookup);
    else
        std::memcpy(r->rowOut, data, r->rowSamples);
    if (r->rowScan != nullptr)
        r->rowScan->mark(r->rowOut, r->rowAbove, r->rowSamples);
}

// One row of samples into dst through takeRow, its slots noted in scan
// (when not null) against the row above.
void readRow(PngRead *r, unsigned char *dst, png_uint_32 samples,
             zel::detail::SlotScan *scan = nullptr, const unsigned char *above = nullptr) {
    r->rowOut = dst;
    r->rowSamples = samples;
    r->rowScan = scan;
    r->rowAbove = above;
    png_read_row(r->png, nullptr, nullptr);
}

// Adam7 passes read one by one and spread over the image's rows here,
// where libpng's own deinterlacing would merge every pass into whole rows
// a pixel at a time. Without it libpng hands over each pass's rows as they
// are, skipping empty passes.
void readPasses(PngRead *r, zelImagePtr im, unsigned char *pass) {
    for (int p = 0; p < PNG_INTERLACE_ADAM7_PASSES; p++) {
        const png_uint_32 cols = PNG_PASS_COLS(r->width, p);
        const png_uint_32 rows = PNG_PASS_ROWS(r->height, p);
        if (cols == 0 || rows == 0)
            continue;
        const png_uint_32 x0 = PNG_PASS_START_COL(p);
        const png_uint_32 dx = 1u << PNG_PASS_COL_SHIFT(p);
        const png_uint_32 y0 = PNG_PASS_START_ROW(p);
        const png_uint_32 dy = 1u << PNG_PASS_ROW_SHIFT(p);
        for (png_uint_32 j = 0; j < rows; j++) {
            unsigned char *dst = im->pixels[y0 + j * dy];
            // The last pass holds whole rows.
            if (dx == 1) {
                readRow(r, dst, cols);
                continue;
            }
            readRow(r, pass, cols);
            for (png_uint_32 i = 0; i < cols; i++)
                dst[x0 + i * dx] = pass[i];
        }
    }
}

// Straight into the image's own rows (the read then holds the pixels
// once), noting the slots used on the way: row by row, unpacked or
// quantised here as libpng finishes each row, and interlaced images pass
// by pass.
bool decodeIntoImage(PngRead *r) {
    const bool interlaced = r->interlaceType == PNG_INTERLACE_ADAM7;
    if (interlaced) {
        // A pass's row, spread over the image's row afterwards.
        r->block = static_cast<unsigned char *>(zelMalloc(r->width));
        if (r->block == nullptr)
            return false;
    }
    // Every pixel is written by the decoder (each in exactly one pass when
    // interlaced) before the image is handed out, and the image is
    // destroyed on any error: zero-filling it first would be wasted.
    // libpng's limits keep both sizes far below INT_MAX.
    zelImagePtr im = zel::detail::imageCreateUnfilled(static_cast<int>(r->width),
                                                      static_cast<int>(r->height));
    if (im == nullptr)
        return false;
    r->target = im;
    zel::detail::SlotScan scan(r->usedSlot, pixelValueCount(r->colorType, r->bitDepth));
    if (interlaced) {
        // A row is complete only after the last pass.
        readPasses(r, im, r->block);
        for (png_uint_32 y = 0; y < r->height && !scan.complete(); y++)
            scan.mark(im->pixels[y], y > 0 ? im->pixels[y - 1] : nullptr, r->width);
    } else {
        // Each row is scanned as it is taken from libpng.
        for (png_uint_32 y = 0; y < r->height; y++)
            readRow(r, im->pixels[y], r->width, &scan, y > 0 ? im->pixels[y - 1] : nullptr);
    }
    r->rowScan = nullptr;
    png_read_end(r->png, nullptr);
    zelFree(r->block);
    r->block = nullptr;
    return true;
}

// The plain path: the rows are decoded into one block of their own, then
// copied into a new image. Returns the message of a failure, else null.
const char *decodeThroughBlock(PngRead *r) {
    r->block = static_cast<unsigned char *>(zelMalloc(r->rowBytes * r->height));
    if (r->block == nullptr)
        return kMsgImageData;
    r->rows = static_cast<unsigned char **>(zelMalloc(r->height * sizeof(unsigned char *)));
    if (r->rows == nullptr)
        return kMsgReadRowPointers;
    for (png_uint_32 y = 0; y < r->height; y++)
        r->rows[y] = r->block + r->rowBytes * y;

    png_read_image(r->png, r->rows);
    png_read_end(r->png, nullptr);

    zelImagePtr im =
        zelImageCreate(static_cast<int>(r->width), static_cast<int>(r->height));
    if (im == nullptr)
        return kMsgImageStruct;
    r->target = im;
    for (png_uint_32 y = 0; y < r->height; y++)
        std::memcpy(im->pixels[y], r->rows[y], r->width);
    for (png_uint_32 y = 0; y < r->height; y++) {
        const unsigned char *row = im->pixels[y];
        for (png_uint_32 x = 0; x < r->width; x++)
            r->usedSlot[row[x]] = true;
    }
    zelFree(r->block);
    zelFree(r->rows);
    r->block = nullptr;
    r->rows = nullptr;
    return nullptr;
}

// ---- Through the quantiser -------------------------------------------------------

// Every pixel as RGBA (palettes and grey expanded, tRNS made alpha, 16 bits
// cut to 8) into the plain path's block.
bool decodeRgba(PngRead *r) {
    png_set_expand(r->png);
    png_set_strip_16(r->png);
    png_set_gray_to_rgb(r->png);
    png_set_add_alpha(r->png, kOpaque, PNG_FILLER_AFTER);
    if (r->interlaceType == PNG_INTERLACE_ADAM7)
        png_set_interlace_handling(r->png);
    png_read_update_info(r->png, r->info);
    r->rowBytes = png_get_rowbytes(r->png, r->info);
    // The size is within the pixel limit, so four bytes a pixel fit.
    if (r->rowBytes != static_cast<std::size_t>(r->width) * 4)
        return false;
    r->block = static_cast<unsigned char *>(zelMalloc(r->rowBytes * r->height));
    r->rows = static_cast<unsigned char **>(zelMalloc(r->height * sizeof(unsigned char *)));
    if (r->block == nullptr || r->rows == nullptr)
        return false;
    for (png_uint_32 y = 0; y < r->height; y++)
        r->rows[y] = r->block + r->rowBytes * y;
    png_read_image(r->png, r->rows);
    png_read_end(r->png, nullptr);
    return true;
}

// ---- Straight into a thumbnail ------------------------------------------------------

// Whether the read gives a smaller picture that needs no turning, which is
// then resampled from its rows as they are decoded.
bool streamsThumbnail(const PngRead *r, int maxSide) {
    if (r->interlaceType == PNG_INTERLACE_ADAM7 || r->orientation != 1)
        return false;
    int wantWidth = 0, wantHeight = 0;
    zel::detail::fitSize(static_cast<int>(r->width), static_cast<int>(r->height), maxSide,
                         &wantWidth, &wantHeight);
    return wantWidth != static_cast<int>(r->width) || wantHeight != static_cast<int>(r->height);
}

// Every pixel as RGBA (16 bits rounded with scale16, else cut), a row at a
// time into the resampling, then quantised to colors (0: an RGBA image).
// Called once the jump buffer is armed; from png::thumbnailFromRows on,
// every libpng call arms it anew. Null, with the message, on failure.
zelImagePtr streamThumbnail(PngRead *r, bool scale16, int maxSide, int colors, bool dither) {
    png_set_expand(r->png);
    if (scale16)
        png_set_scale_16(r->png);
    else
        png_set_strip_16(r->png);
    png_set_gray_to_rgb(r->png);
    // An opaque picture's rows stay RGB: the resampling takes them so, and
    // libpng need not add the alpha.
    const bool opaque = (r->colorType & PNG_COLOR_MASK_ALPHA) == 0 &&
                        png_get_valid(r->png, r->info, PNG_INFO_tRNS) == 0;
    const int channels = opaque ? 3 : 4;
    if (!opaque)
        png_set_add_alpha(r->png, kOpaque, PNG_FILLER_AFTER);
    png_read_update_info(r->png, r->info);
    r->rowBytes = png_get_rowbytes(r->png, r->info);
    if (r->rowBytes != static_cast<std::size_t>(r->width) * channels)
        return failRead(r, kMsgImageData);
    bool failed = false;
    zelImagePtr im = png::thumbnailFromRows(r->png, &r->jump, r->width, r->height, channels,
                                            maxSide, colors, dither, &failed);
    if (im == nullptr)
        return failRead(r, failed ? png::kMsgSetjmp : kMsgImageData);
    releaseRead(r);
    im->interlace = 0;
    return im;
}

// ---- Into an RGBA image ------------------------------------------------------------

// libpng's last transform of each row (of each pass, before an interlaced
// row is combined into the image's): its RGBA bytes turned in place into
// packed colours while the row is at hand, fully transparent pixels into
// the one transparent black, so that none reads as a special colour.
void packRgbaRow(png_structp, png_row_infop info, png_bytep data) {
    constexpr std::uint32_t kAlpha = 0xff000000u;
    constexpr std::uint32_t kByte = 0xffu;
    constexpr std::uint32_t kGreen = 0xff00u;
    png_uint_32 x = 0;
#ifdef __SSE2__
    // Four pixels a step, the same words as the loop below (x86 machines
    // are little-endian, so a load gives each pixel's bytes as that word).
    constexpr png_uint_32 kStep = 4;
    const __m128i alphaMask = _mm_set1_epi32(static_cast<int>(kAlpha));
    const __m128i redBlue = _mm_set1_epi32(0x00ff00ff);
    const __m128i green = _mm_set1_epi32(static_cast<int>(kGreen));
    for (; x + kStep <= info->width; x += kStep, data += 4 * kStep) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(data));
        const __m128i rb = _mm_and_si128(v, redBlue);
        __m128i p = _mm_or_si128(_mm_slli_epi32(rb, 16), _mm_srli_epi32(rb, 16));
        p = _mm_or_si128(p, _mm_and_si128(v, green));
        p = _mm_or_si128(p, _mm_andnot_si128(v, alphaMask));
        const __m128i clear =
            _mm_cmpeq_epi32(_mm_and_si128(v, alphaMask), _mm_setzero_si128());
        p = _mm_or_si128(_mm_andnot_si128(clear, p), _mm_and_si128(clear, alphaMask));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(data), p);
    }
#endif
    for (; x < info->width; x++, data += 4) {
        // The bytes R, G, B, A as one word, whatever the machine's order.
        const std::uint32_t v = std::uint32_t{data[0]} | std::uint32_t{data[1]} << 8 |
                                std::uint32_t{data[2]} << 16 | std::uint32_t{data[3]} << 24;
        std::uint32_t p = (v >> 16 & kByte) | (v & kGreen) | (v & kByte) << 16 | (~v & kAlpha);
        if ((v & kAlpha) == 0)
            p = zel::detail::transparentBlack;
        std::memcpy(data, &p, sizeof p);
    }
}

// Every pixel as RGBA bytes (palettes and grey expanded, tRNS made alpha, 16
// bits rounded to 8), decoded straight into the rows of a new RGBA image
// and packed on the way (packRgbaRow).
bool decodeIntoRgba(PngRead *r) {
    png_set_expand(r->png);
    png_set_scale_16(r->png);
    png_set_gray_to_rgb(r->png);
    png_set_add_alpha(r->png, kOpaque, PNG_FILLER_AFTER);
    png_set_read_user_transform_fn(r->png, packRgbaRow);
    png_set_user_transform_info(r->png, nullptr, 8, 4);
    if (r->interlaceType == PNG_INTERLACE_ADAM7)
        png_set_interlace_handling(r->png);
    png_read_update_info(r->png, r->info);
    r->rowBytes = png_get_rowbytes(r->png, r->info);
    if (r->rowBytes != static_cast<std::size_t>(r->width) * sizeof(zel::detail::Pixel))
        return false;
    r->target = zel::detail::imageCreateRGBAUnfilled(static_cast<int>(r->width),
                                                     static_cast<int>(r->height));
    r->rows = static_cast<unsigned char **>(zelMalloc(r->height * sizeof(unsigned char *)));
    if (r->target == nullptr || r->rows == nullptr)
        return false;
    for (png_uint_32 y = 0; y < r->height; y++)
        r->rows[y] = reinterpret_cast<unsigned char *>(r->target->rgbaPixels[y]);
    png_read_image(r->png, r->rows);
    png_read_end(r->png, nullptr);
    return true;
}

// The decoded image, scaled down to fit maxSide (as the quantising read
// does, by zelImageScale of the RGBA image) once libpng is done with.
zelImagePtr finishRgba(PngRead *r) {
    zelImagePtr im = r->target;
    r->target = nullptr;
    releaseRead(r);
    if (r->orientation != 1) {
        zelImagePtr turned = zel::detail::orientRgbaImage(im, r->orientation);
        zelImageDestroy(im);
        if (turned == nullptr) {
            png::error(kMsgImageData);
            return nullptr;
        }
        im = turned;
    }
    int wantWidth = im->width;
    int wantHeight = im->height;
    zel::detail::fitSize(im->width, im->height, r->rgbaMaxSide, &wantWidth, &wantHeight);
    if (wantWidth != im->width || wantHeight != im->height) {
        zelImagePtr scaled = zelImageScale(im, wantWidth, wantHeight, nullptr);
        zelImageDestroy(im);
        if (scaled == nullptr) {
            png::error(kMsgImageData);
            return nullptr;
        }
        im = scaled;
    }
    im->interlace = r->interlaceType == PNG_INTERLACE_ADAM7 ? 1 : 0;
    return im;
}

// libpng is done with before the pixels are resized and quantised.
zelImagePtr quantizeDecoded(PngRead *r) {
    unsigned char *rgba = r->block;
    r->block = nullptr;
    releaseRead(r);
    int width = static_cast<int>(r->width);
    int height = static_cast<int>(r->height);
    if (r->orientation != 1) {
        unsigned char *upright = zel::detail::orientRgba(rgba, width, height, r->orientation);
        zelFree(rgba);
        if (upright == nullptr) {
            png::error(kMsgImageData);
            return nullptr;
        }
        rgba = upright;
        if (zel::detail::orientationTransposes(r->orientation))
            std::swap(width, height);
    }
    int wantWidth = width;
    int wantHeight = height;
    zel::detail::fitSize(width, height, r->quantize->maxSide, &wantWidth, &wantHeight);
    zelImagePtr im = zel::detail::resizeAndQuantize(rgba, width, height, wantWidth, wantHeight,
                                                    r->quantize->colors, r->quantize->dither);
    zelFree(rgba);
    if (im == nullptr) {
        png::error(kMsgImageData);
        return nullptr;
    }
    im->interlace = r->interlaceType == PNG_INTERLACE_ADAM7 ? 1 : 0;
    return im;
}

// The palette, transparency and interlace flag of the decoded image; only
// the slots some pixel uses come back allocated.
zelImagePtr finishImage(PngRead *r) {
    zelImagePtr im = r->target;
    if (r->paletteCount > zelPaletteSize)
        r->paletteCount = zelPaletteSize;
    im->colorCount = r->paletteCount;
    for (int i = 0; i < r->paletteCount; i++) {
        im->red[i] = r->palette[i].red;
        im->green[i] = r->palette[i].green;
        im->blue[i] = r->palette[i].blue;
    }
    for (int i = 0; i < zelPaletteSize; i++)
        im->slotFree[i] = r->usedSlot[i] ? 0 : 1;
    im->transparent = r->transparent;
    im->interlace = r->interlaceType == PNG_INTERLACE_ADAM7 ? 1 : 0;
    // The indexed palette lives in libpng's info structure: copied above.
    r->target = nullptr;
    releaseRead(r);
    return im;
}

// Arms the jump buffer and runs the stages.
zelImagePtr readArmed(PngRead *r, bool intoImage) {
    if (setjmp(r->jump))
        return failRead(r, png::kMsgSetjmp);

    if (!readHeader(r))
        return failRead(r, kMsgImageData);
    if (r->rgba) {
        if (streamsThumbnail(r, r->rgbaMaxSide))
            return streamThumbnail(r, true, r->rgbaMaxSide, 0, false);
        if (!decodeIntoRgba(r))
            return failRead(r, kMsgImageData);
        return finishRgba(r);
    }
    if (r->quantize != nullptr) {
        if (streamsThumbnail(r, r->quantize->maxSide))
            return streamThumbnail(r, false, r->quantize->maxSide, r->quantize->colors,
                                   r->quantize->dither);
        if (!decodeRgba(r))
            return failRead(r, kMsgImageData);
        return quantizeDecoded(r);
    }
    r->unpackHere = intoImage && r->bitDepth < 8 &&
                    (r->colorType == PNG_COLOR_TYPE_PALETTE || r->colorType == PNG_COLOR_TYPE_GRAY);
    r->quantizeHere = intoImage && (r->colorType == PNG_COLOR_TYPE_RGB ||
                                    r->colorType == PNG_COLOR_TYPE_RGB_ALPHA);
    setSampleTransforms(r);
    switch (r->colorType) {
    case PNG_COLOR_TYPE_PALETTE:
        paletteForIndexed(r);
        break;
    case PNG_COLOR_TYPE_GRAY:
    case PNG_COLOR_TYPE_GRAY_ALPHA:
        if (!paletteForGray(r))
            return failRead(r, kMsgGrayPalette);
        break;
    case PNG_COLOR_TYPE_RGB:
    case PNG_COLOR_TYPE_RGB_ALPHA:
        if (!paletteForTruecolour(r))
            return failRead(r, kMsgRgbPalette);
        break;
    default:
        break;
    }

    // libpng 1.6 wants to be told before the update that png_read_image
    // will deinterlace (it warns otherwise); the pixels are the same. Reads
    // into the image take the passes as they come.
    if (r->interlaceType == PNG_INTERLACE_ADAM7 && !intoImage)
        png_set_interlace_handling(r->png);
    if (intoImage) {
        png_set_read_user_transform_fn(r->png, takeRow);
        png_set_user_transform_info(r->png, r, 0, 0);
    }
    png_read_update_info(r->png, r->info);
    r->rowBytes = png_get_rowbytes(r->png, r->info);

    // Every transform above leaves one byte per pixel (or packed samples
    // that unpack to one each); anything else would not fit the image's rows.
    const std::size_t expected = r->unpackHere     ? png::packedRowBytes(r->width, r->bitDepth)
                                 : r->quantizeHere ? std::size_t{3} * r->width
                                                   : r->width;
    if (r->rowBytes < expected || (r->height != 0 && r->rowBytes > SIZE_MAX / r->height))
        return failRead(r, kMsgImageData);
    if (intoImage) {
        if (r->rowBytes != expected)
            return failRead(r, kMsgImageData);
        if (!decodeIntoImage(r))
            return failRead(r, r->target == nullptr && r->block == nullptr &&
                                       r->interlaceType == PNG_INTERLACE_ADAM7
                                   ? kMsgImageData
                                   : kMsgImageStruct);
    } else if (const char *failure = decodeThroughBlock(r)) {
        return failRead(r, failure);
    }
    return finishImage(r);
}

// Decodes a PNG into a new image. Into the image's own rows when intoImage
// is set and every row is one byte a pixel; otherwise through one block of
// decoded rows, the plain path kept for comparison.
zelImagePtr readPng(zelIOCtx *in, bool intoImage,
                    const zel::detail::QuantizeSettings *quantize = nullptr, bool rgba = false,
                    int rgbaMaxSide = 0, bool upright = false) {
    if (in == nullptr)
        return nullptr;
    png_byte signature[kSignatureSize] = {};
    png::readFully(in, signature, kSignatureSize);
    if (png_sig_cmp(signature, 0, kSignatureSize) != 0) {
        png::error(kMsgNotPng);
        return nullptr;
    }

    PngRead r;
    r.in = in;
    r.checkHere = intoImage;
    r.quantize = quantize;
    r.rgba = rgba;
    r.rgbaMaxSide = rgbaMaxSide;
    r.upright = upright;
    r.png = png::createReadStruct(&r.jump);
    if (r.png == nullptr)
        return nullptr;
    r.info = png_create_info_struct(r.png);
    if (r.info == nullptr) {
        png::error(png::kMsgInfoStruct);
        png_destroy_read_struct(&r.png, nullptr, nullptr);
        return nullptr;
    }
    return readArmed(&r, intoImage);
}

} // namespace

namespace zel::detail {

zelImagePtr readPngThroughBlock(zelIOCtx *in) { return readPng(in, false); }

} // namespace zel::detail

extern "C" {

zelImagePtr zelImageCreateFromPngCtx(zelIOCtx *in) { return readPng(in, true); }

zelImagePtr zelImageCreateFromPngCtxEx(zelIOCtx *in, const zelQuantizeOptions *options) {
    const bool upright = !zel::detail::keepOrientation(options);
    if (options != nullptr && options->colors == 0)
        return readPng(in, true, nullptr, true, options->maxSide > 0 ? options->maxSide : 0,
                       upright);
    const zel::detail::QuantizeSettings settings = zel::detail::quantizeSettings(options);
    return readPng(in, true, &settings, false, 0, upright);
}

zelImagePtr zelImageCreateFromPng(FILE *in) {
    if (in == nullptr)
        return nullptr;
    zelIOCtx *ctx = zelNewFileCtx(in);
    if (ctx == nullptr)
        return nullptr;
    zelImagePtr im = zelImageCreateFromPngCtx(ctx);
    ctx->freeCtx(ctx);
    return im;
}

zelImagePtr zelImageCreateFromPngPtr(int size, const void *data) {
    if (size < 0 || (data == nullptr && size > 0))
        return nullptr;
    zel::detail::BytesCtx bytes = zel::detail::bytesCtx(data, size);
    return zelImageCreateFromPngCtx(&bytes.ctx);
}

zelImagePtr zelImageCreateFromPngPtrEx(int size, const void *data,
                                       const zelQuantizeOptions *options) {
    if (size < 0 || (data == nullptr && size > 0))
        return nullptr;
    zel::detail::BytesCtx bytes = zel::detail::bytesCtx(data, size);
    return zelImageCreateFromPngCtxEx(&bytes.ctx, options);
}

} // extern "C"
