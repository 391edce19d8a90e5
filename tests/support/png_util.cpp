// libpng used directly, as an independent reference for the library's codec.
#include "png_util.h"

#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

namespace pngutil {

int channelsOf(int colorType) {
    switch (colorType) {
    case kGray:
    case kPalette:
        return 1;
    case kGrayAlpha:
        return 2;
    case kRgb:
        return 3;
    case kRgbAlpha:
        return 4;
    // Zero makes every size derived from it zero, so makePng gives an unknown type an empty sample
    // array.
    default:
        return 0;
    }
}

namespace {

// ---- Decoding -------------------------------------------------------------

struct MemoryReader {
    const unsigned char *data;
    std::size_t size;
    // Bytes consumed so far. It never exceeds size, so size - offset cannot wrap.
    std::size_t offset;
};

void readFromMemory(png_structp png, png_bytep out, png_size_t length) {
    auto *src = static_cast<MemoryReader *>(png_get_io_ptr(png));
    // png_error does not return, so the copy runs only when all the bytes are there: with size 100
    // and offset 96, a request for 4 passes and one for 5 ends the decode.
    if (length > src->size - src->offset)
        png_error(png, "read past the end of the data");
    std::memcpy(out, src->data + src->offset, length);
    src->offset += length;
}

struct ErrorSink {
    char message[256];
};

// libpng must not get control back from its error handler. The text is therefore copied first, cut
// to 255 characters and a terminator, and the jump then lands in the cleanup branch of decodeRaw
// or encodeRaw.
void recordError(png_structp png, png_const_charp message) {
    auto *sink = static_cast<ErrorSink *>(png_get_error_ptr(png));
    std::snprintf(sink->message, sizeof sink->message, "%s", message);
    png_longjmp(png, 1);
}

// Passed explicitly because a null warning handler makes libpng print to stderr.
void ignoreWarning(png_structp, png_const_charp) {}

// Everything decodeRaw fills in; plain data, so that nothing with a
// destructor lives across libpng's longjmp.
struct RawImage {
    png_uint_32 width, height;
    int bitDepth, colorType, interlace;
    png_color palette[256];
    int paletteCount;
    png_byte trnsAlpha[256];
    int trnsCount;
    int hasTrnsColor;
    png_color_16 trnsColor;
    // Length of a row after unpacking, in bytes rather than samples.
    std::size_t rowBytes;
    // Passes to decodePng on success, which frees it; null after a failure.
    unsigned char *pixels; // malloc'ed, rowBytes * height
};

// Expects *raw zeroed: the failure branch frees raw->pixels even when nothing was allocated yet,
// and the palette and tRNS fields are written only when the file has those chunks.
bool decodeRaw(MemoryReader *src, RawImage *raw, ErrorSink *sink) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, sink,
                                             recordError, ignoreWarning);
    if (png == nullptr)
        return false;
    png_infop info = png_create_info_struct(png);
    // Assigned after setjmp, so without volatile its value would be indeterminate after a longjmp
    // and the cleanup could free a wrong pointer.
    unsigned char **volatile rows = nullptr;
    // From here on any libpng error comes back to this branch, with setjmp returning 1.
    if (info == nullptr || setjmp(png_jmpbuf(png))) {
        std::free(rows);
        std::free(raw->pixels);
        raw->pixels = nullptr;
        png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
        return false;
    }
    png_set_read_fn(png, src, readFromMemory);
    png_read_info(png, info);
    int compression = 0, filter = 0;
    png_get_IHDR(png, info, &raw->width, &raw->height, &raw->bitDepth,
                 &raw->colorType, &raw->interlace, &compression, &filter);
    png_colorp plte = nullptr;
    int count = 0;
    if (png_get_PLTE(png, info, &plte, &count) != 0) {
        raw->paletteCount = count;
        std::memcpy(raw->palette, plte, sizeof(png_color) * static_cast<std::size_t>(count));
    }
    png_bytep alpha = nullptr;
    png_color_16p color = nullptr;
    int trnsCount = 0;
    if (png_get_tRNS(png, info, &alpha, &trnsCount, &color) != 0) {
        // The colour type decides which form of tRNS applies: a list of alphas by palette index,
        // or one transparent colour. A list shorter than the palette keeps its own count and is
        // not padded.
        if (raw->colorType == kPalette) {
            raw->trnsCount = trnsCount;
            std::memcpy(raw->trnsAlpha, alpha, static_cast<std::size_t>(trnsCount));
        } else if (color != nullptr) {
            raw->hasTrnsColor = 1;
            raw->trnsColor = *color;
        }
    }
    // Spreads small samples to a byte each without scaling them: the 2-bit pixels packed in 0x1B
    // become 0, 1, 2, 3.
    if (raw->bitDepth < 8)
        png_set_packing(png);
    // Has to come before png_read_update_info. The returned pass count is not needed, because
    // png_read_image runs all the Adam7 passes itself.
    png_set_interlace_handling(png);
    // Makes info describe the unpacked rows. For 10 one-bit grey pixels the row length goes from 2
    // bytes to 10, so asking for it earlier would give too small a buffer.
    png_read_update_info(png, info);
    raw->rowBytes = png_get_rowbytes(png, info);
    // The extra byte keeps the request above zero, so a null result means failure.
    raw->pixels = static_cast<unsigned char *>(std::malloc(raw->rowBytes * raw->height + 1));
    rows = static_cast<unsigned char **>(std::malloc(sizeof(unsigned char *) * (raw->height + 1)));
    // Goes through the error branch, which frees whichever of the two blocks was obtained.
    if (raw->pixels == nullptr || rows == nullptr)
        png_error(png, "out of memory");
    for (png_uint_32 y = 0; y < raw->height; y++)
        rows[y] = raw->pixels + raw->rowBytes * y;
    png_read_image(png, rows);
    // Reads on through IEND, so a stream cut off after its pixels is still refused. The null info
    // discards what trailing chunks hold.
    png_read_end(png, nullptr);
    std::free(rows);
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

// ---- Encoding -------------------------------------------------------------

void writeToVector(png_structp png, png_bytep data, png_size_t length) {
    auto *out = static_cast<std::vector<unsigned char> *>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

// With a null flush function libpng would use its default, which treats the io pointer as a FILE.
void flushNothing(png_structp) {}

// rows: height rows of packed-for-libpng bytes (one byte per sample below 8
// bits, big-endian pairs at 16), prepared by the caller.
bool encodeRaw(const PngData *png_, unsigned char **rows,
               std::vector<unsigned char> *out, ErrorSink *sink) {
    // As in decodeRaw, no object with a destructor is created here, since an error jumps over the
    // rest of the function. The vector and row buffers belong to encodePng.
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, sink,
                                              recordError, ignoreWarning);
    if (png == nullptr)
        return false;
    png_infop info = png_create_info_struct(png);
    if (info == nullptr || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, info ? &info : nullptr);
        return false;
    }
    png_set_write_fn(png, out, writeToVector, flushNothing);
    // An illegal combination, such as RGB at 4 bits, raises a libpng error here and ends in the
    // branch above.
    png_set_IHDR(png, info, png_->width, png_->height, png_->bitDepth,
                 png_->colorType,
                 png_->interlace ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_color plte[256];
    // Cut to the 256 slots of plte: of 300 entries given, the first 256 are passed on.
    const std::size_t plteCount = png_->palette.size() > 256 ? 256 : png_->palette.size();
    for (std::size_t i = 0; i < plteCount; i++)
        plte[i] = {png_->palette[i][0], png_->palette[i][1], png_->palette[i][2]};
    // Without entries no PLTE is set, and libpng then refuses an image of colour type 3.
    if (plteCount > 0)
        png_set_PLTE(png, info, plte, static_cast<int>(plteCount));
    png_byte alpha[256];
    const std::size_t alphaCount = png_->trnsAlpha.size() > 256 ? 256 : png_->trnsAlpha.size();
    for (std::size_t i = 0; i < alphaCount; i++)
        alpha[i] = png_->trnsAlpha[i];
    png_color_16 color{};
    color.gray = png_->trnsGray;
    color.red = png_->trnsRed;
    color.green = png_->trnsGreen;
    color.blue = png_->trnsBlue;
    // One tRNS form is written at most; the alphas win when a description sets both.
    if (alphaCount > 0)
        png_set_tRNS(png, info, alpha, static_cast<int>(alphaCount), nullptr);
    else if (png_->hasTrnsColor)
        png_set_tRNS(png, info, nullptr, 0, &color);
    png_write_info(png, info);
    // The reverse of the unpacking in decodeRaw: samples 0, 1, 2, 3 at 2 bits become the byte
    // 0x1B. It follows png_write_info because writing the header resets the depth that libpng
    // expects of the caller's rows.
    if (png_->bitDepth < 8)
        png_set_packing(png);
    png_write_image(png, rows);
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

} // namespace

Decoded decodePng(const void *data, std::size_t size) {
    Decoded result;
    // The size is tested first, so an empty input is rejected before data is read.
    if (size < 8 || png_sig_cmp(static_cast<png_const_bytep>(data), 0, 8) != 0) {
        result.error = "not a PNG signature";
        return result;
    }
    // Starts at offset 0, because libpng reads the signature again itself.
    MemoryReader src{static_cast<const unsigned char *>(data), size, 0};
    auto *raw = static_cast<RawImage *>(std::calloc(1, sizeof(RawImage)));
    ErrorSink sink{};
    const bool ok = decodeRaw(&src, raw, &sink);
    if (!ok) {
        result.error = sink.message;
        // decodeRaw has already freed the pixels, so just the struct is left.
        std::free(raw);
        return result;
    }
    PngData &png = result.png;
    png.width = raw->width;
    png.height = raw->height;
    png.bitDepth = raw->bitDepth;
    png.colorType = raw->colorType;
    png.interlace = raw->interlace == PNG_INTERLACE_ADAM7;
    for (int i = 0; i < raw->paletteCount; i++)
        png.palette.push_back({raw->palette[i].red, raw->palette[i].green, raw->palette[i].blue});
    png.trnsAlpha.assign(raw->trnsAlpha, raw->trnsAlpha + raw->trnsCount);
    png.hasTrnsColor = raw->hasTrnsColor != 0;
    png.trnsGray = raw->trnsColor.gray;
    png.trnsRed = raw->trnsColor.red;
    png.trnsGreen = raw->trnsColor.green;
    png.trnsBlue = raw->trnsColor.blue;
    // Counts samples, while rowBytes counts bytes: a 16-bit grey row 3 pixels wide has perRow 3
    // and rowBytes 6.
    const std::size_t perRow = static_cast<std::size_t>(png.width) * png.channels();
    png.samples.resize(perRow * png.height);
    for (std::uint32_t y = 0; y < png.height; y++) {
        const unsigned char *row = raw->pixels + raw->rowBytes * y;
        // 16-bit samples are stored high byte first, so bytes 0x12 0x34 give 0x1234.
        for (std::size_t i = 0; i < perRow; i++)
            png.samples[y * perRow + i] = png.bitDepth == 16
                ? static_cast<std::uint16_t>(row[2 * i] << 8 | row[2 * i + 1])
                : row[i];
    }
    std::free(raw->pixels);
    std::free(raw);
    result.ok = true;
    return result;
}

Decoded decodePng(const std::vector<unsigned char> &bytes) {
    return decodePng(bytes.data(), bytes.size());
}

std::vector<unsigned char> readFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    // An unreadable file and an empty one look the same to the caller.
    if (!in)
        return {};
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// png.samples must hold width * height * channels values, as makePng sizes it; the loop below
// indexes it unchecked.
std::vector<unsigned char> encodePng(const PngData &png) {
    const int channels = png.channels();
    const std::size_t bytesPerSample = png.bitDepth == 16 ? 2 : 1;
    const std::size_t perRow = static_cast<std::size_t>(png.width) * channels;
    // The spare byte here and the spare pointer in rows keep both buffers non-empty for a zero
    // height, so that libpng is the one to refuse it.
    std::vector<unsigned char> packed(perRow * bytesPerSample * png.height + 1);
    std::vector<unsigned char *> rows(png.height + 1);
    for (std::uint32_t y = 0; y < png.height; y++) {
        unsigned char *row = packed.data() + perRow * bytesPerSample * y;
        rows[y] = row;
        for (std::size_t i = 0; i < perRow; i++) {
            const std::uint16_t v = png.samples[y * perRow + i];
            if (bytesPerSample == 2) {
                row[2 * i] = static_cast<unsigned char>(v >> 8);
                row[2 * i + 1] = static_cast<unsigned char>(v);
            } else {
                // Keeps the low 8 bits, so 0x0123 would be written as 0x23.
                row[i] = static_cast<unsigned char>(v);
            }
        }
    }
    std::vector<unsigned char> out;
    ErrorSink sink{};
    // The failure is non-fatal: the calling test goes on with an empty vector, and partly written
    // output is dropped.
    if (!encodeRaw(&png, rows.data(), &out, &sink)) {
        ADD_FAILURE() << "libpng refused the fixture: " << sink.message;
        return {};
    }
    return out;
}

PngData makePng(std::uint32_t width, std::uint32_t height, int colorType,
                int bitDepth, bool interlace) {
    PngData png;
    png.width = width;
    png.height = height;
    png.colorType = colorType;
    png.bitDepth = bitDepth;
    png.interlace = interlace;
    // Widening width first keeps the product from wrapping at 32 bits, as 70000 x 70000 would.
    png.samples.assign(static_cast<std::size_t>(width) * height * channelsOf(colorType), 0);
    return png;
}

// Built on the first call and kept until the program ends, so the reference stays valid.
const std::vector<Format> &allFormats() {
    static const std::vector<Format> formats = {
        {kGray, 1}, {kGray, 2}, {kGray, 4}, {kGray, 8}, {kGray, 16},
        {kRgb, 8}, {kRgb, 16},
        {kPalette, 1}, {kPalette, 2}, {kPalette, 4}, {kPalette, 8},
        {kGrayAlpha, 8}, {kGrayAlpha, 16},
        {kRgbAlpha, 8}, {kRgbAlpha, 16},
    };
    return formats;
}

namespace {

// Needs four bytes from at. The casts come before the shifts because a byte of 0x80 or more would
// otherwise be shifted into the sign bit of an int.
std::uint32_t be32(const std::vector<unsigned char> &b, std::size_t at) {
    return static_cast<std::uint32_t>(b[at]) << 24 | static_cast<std::uint32_t>(b[at + 1]) << 16 |
           static_cast<std::uint32_t>(b[at + 2]) << 8 | b[at + 3];
}

} // namespace

std::vector<std::string> chunkTypes(const std::vector<unsigned char> &bytes) {
    std::vector<std::string> types;
    std::size_t at = 8;
    // A chunk takes at least 12 bytes: length, type and CRC. After the 8-byte signature, an IHDR
    // with 13 data bytes leads to 8 + 12 + 13 = 33.
    while (at + 12 <= bytes.size()) {
        const std::uint32_t length = be32(bytes, at);
        types.emplace_back(reinterpret_cast<const char *>(&bytes[at + 4]), 4);
        // Checked after the type is stored, so a chunk cut off in its data is still listed, as the
        // last one.
        if (length > bytes.size() - at - 12)
            break;
        at += 12 + length;
    }
    return types;
}

long findChunk(const std::vector<unsigned char> &bytes, const char *type) {
    std::size_t at = 8;
    while (at + 12 <= bytes.size()) {
        const std::uint32_t length = be32(bytes, at);
        // type must have at least four characters. A match counts even when the chunk's data are
        // cut short.
        if (std::memcmp(&bytes[at + 4], type, 4) == 0)
            return static_cast<long>(at);
        if (length > bytes.size() - at - 12)
            break;
        at += 12 + length;
    }
    return -1;
}

// offset must come from a successful findChunk; -1 would turn into a huge index.
std::uint32_t chunkLength(const std::vector<unsigned char> &bytes, long offset) {
    return be32(bytes, static_cast<std::size_t>(offset));
}

// The whole chunk must be present. The CRC covers type and data but not the length: for a chunk at
// 8 with 13 data bytes it runs over bytes 12 to 28 and is stored at 29 to 32, high byte first.
void fixChunkCrc(std::vector<unsigned char> &bytes, long offset) {
    const auto at = static_cast<std::size_t>(offset);
    const std::uint32_t length = chunkLength(bytes, offset);
    uLong crc = crc32(0L, Z_NULL, 0);
    crc = crc32(crc, &bytes[at + 4], 4 + length);
    const std::size_t c = at + 8 + length;
    bytes[c] = static_cast<unsigned char>(crc >> 24);
    bytes[c + 1] = static_cast<unsigned char>(crc >> 16);
    bytes[c + 2] = static_cast<unsigned char>(crc >> 8);
    bytes[c + 3] = static_cast<unsigned char>(crc);
}

} // namespace pngutil
