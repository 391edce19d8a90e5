// JPEG writer over I/O contexts, through libjpeg: the image laid over
// white, as one grey component when every pixel is grey, else as colour
// (libjpeg's YCbCr with its default 2x2 chroma subsampling) from rows of
// packed colours: an opaque RGBA image's own rows, others converted a row
// at a time. The error
// handling is the reader's: writeJpeg holds only plain values across
// setjmp, and its row buffer lives in libjpeg's pool, released with the
// compressor.
#include "codecs/jpeg_common.h"

#include <jerror.h>

#include <bit>
#include <csetjmp>
#include <cstring>

#include "codecs/photo.h"
#include "io/file_write.h"
#include "core/message.h"
#include "zel.h"

namespace {

constexpr int kDefaultQuality = -1;
constexpr int kLeastQuality = 1;
constexpr int kBestQuality = 100;
constexpr std::size_t kOutputBufferSize = 16384;
constexpr int kInitialMemorySize = 16384;

constexpr char kMsgQuality[] = "zel-jpeg error: quality %d is outside 1..100\n";
constexpr char kMsgNoSize[] = "zel-jpeg error: an image of no pixels cannot be written\n";
constexpr char kMsgWrite[] = "the output took fewer bytes than it was given";

using zel::detail::jpeg::ErrorManager;

// The bytes of a packed colour 0x00RRGGBB in memory, as libjpeg names them.
constexpr J_COLOR_SPACE kPackedSpace =
    std::endian::native == std::endian::little ? JCS_EXT_BGRX : JCS_EXT_XRGB;

// ---- Destination manager over an I/O context -------------------------------------

struct Destination {
    jpeg_destination_mgr pub;
    zelIOCtx *out;
    JOCTET buffer[kOutputBufferSize];
};

void initDestination(j_compress_ptr cinfo) {
    auto *d = reinterpret_cast<Destination *>(cinfo->dest);
    d->pub.next_output_byte = d->buffer;
    d->pub.free_in_buffer = kOutputBufferSize;
}

void flushBytes(j_compress_ptr cinfo, std::size_t count) {
    auto *d = reinterpret_cast<Destination *>(cinfo->dest);
    if (count > 0 && d->out->putBuf(d->out, d->buffer, static_cast<int>(count)) !=
                         static_cast<int>(count))
        zel::detail::jpeg::failWithText(reinterpret_cast<j_common_ptr>(cinfo), kMsgWrite);
}

boolean emptyOutput(j_compress_ptr cinfo) {
    flushBytes(cinfo, kOutputBufferSize);
    initDestination(cinfo);
    return TRUE;
}

void termDestination(j_compress_ptr cinfo) {
    auto *d = reinterpret_cast<Destination *>(cinfo->dest);
    flushBytes(cinfo, kOutputBufferSize - d->pub.free_in_buffer);
}

bool writeJpeg(zelImagePtr im, zelIOCtx *out, int quality) {
    if (im == nullptr || out == nullptr)
        return false;
    if (quality != kDefaultQuality && (quality < kLeastQuality || quality > kBestQuality)) {
        zel::detail::message(zelMessageError, kMsgQuality, quality);
        return false;
    }
    if (im->width <= 0 || im->height <= 0) {
        zel::detail::message(zelMessageError, kMsgNoSize);
        return false;
    }
    jpeg_compress_struct cinfo;
    ErrorManager err;
    Destination dest;
    std::jmp_buf jump;
    zel::detail::OverWhite white;
    zel::detail::prepareOverWhite(im, &white);

    std::memset(&cinfo, 0, sizeof(cinfo));
    zel::detail::jpeg::armErrors(&err, &jump);
    cinfo.err = &err.pub;
    if (setjmp(jump)) {
        jpeg_destroy_compress(&cinfo);
        return false;
    }
    jpeg_create_compress(&cinfo);
    dest.pub.init_destination = initDestination;
    dest.pub.empty_output_buffer = emptyOutput;
    dest.pub.term_destination = termDestination;
    dest.out = out;
    cinfo.dest = &dest.pub;

    cinfo.image_width = static_cast<JDIMENSION>(im->width);
    cinfo.image_height = static_cast<JDIMENSION>(im->height);
    cinfo.input_components = white.grey ? 1 : 4;
    cinfo.in_color_space = white.grey ? JCS_GRAYSCALE : kPackedSpace;
    jpeg_set_defaults(&cinfo);
    if (quality != kDefaultQuality)
        jpeg_set_quality(&cinfo, quality, TRUE);
    if (im->interlace)
        jpeg_simple_progression(&cinfo);
    jpeg_start_compress(&cinfo, TRUE);

    JSAMPARRAY buffer = (*cinfo.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&cinfo),
                                                   JPOOL_IMAGE, cinfo.image_width * 4, 1);
    while (cinfo.next_scanline < cinfo.image_height) {
        // libjpeg only reads the rows it is given.
        JSAMPROW row = static_cast<JSAMPROW>(const_cast<void *>(zel::detail::rowOverWhite(
            im, white, static_cast<int>(cinfo.next_scanline), buffer[0])));
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return true;
}

} // namespace

extern "C" {

int zelImageJpegCtx(zelImagePtr im, zelIOCtx *out, int quality) {
    return writeJpeg(im, out, quality) ? 0 : -1;
}

int zelImageJpeg(zelImagePtr im, FILE *out, int quality) {
    return zel::detail::writeFile(out, "zel-jpeg", [&](zelIOCtx *ctx) {
               return writeJpeg(im, ctx, quality);
           })
               ? 0
               : -1;
}

void *zelImageJpegPtr(zelImagePtr im, int *size, int quality) {
    return zel::detail::writeToMemory(im, size, kInitialMemorySize, [&](zelIOCtx *ctx) {
        return writeJpeg(im, ctx, quality);
    });
}

} // extern "C"
