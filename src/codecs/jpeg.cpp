// JPEG reader over I/O contexts, through libjpeg, with the quantiser.
//
// libjpeg reports fatal errors through the error manager's error_exit,
// which here sends libjpeg's text to the message handler and jumps back
// into readJpeg through a jump buffer on readJpeg's own stack. readJpeg
// holds only plain values, so nothing with a destructor is skipped by the
// jump; what the recovery code releases is declared before setjmp and
// volatile where it changes afterwards. A damaged but decodable stream
// still gives an image: the first of libjpeg's warnings about it is sent as
// a warning, as libjpeg itself would print only that one; traces are
// dropped.
#include "codecs/jpeg_common.h"

#include <jerror.h>

#include <algorithm>
#include <csetjmp>
#include <cstdint>
#include <cstring>

#include "codecs/photo.h"
#include "convert/quantize.h"
#include "convert/scale.h"
#include "core/detail.h"
#include "core/message.h"
#include "zel.h"

namespace {

using zel::detail::QuantizeSettings;

// A progressive stream may hold any number of scans, each a pass over every
// coefficient of the image; real files have a few dozen at most. Past this
// many the stream is refused, which bounds the time a small hostile file
// can take.
constexpr int kScanLimit = 500;
constexpr std::size_t kSourceBufferSize = 4096;
constexpr int kLargestScale = 8; // libjpeg's scaling: scale_num / 8
constexpr int kRowsPerRead = 16;

// ---- Error manager -----------------------------------------------------------

constexpr char kMsgScans[] = "more than 500 scans in a progressive stream";
// An APP1 segment holds at most this many bytes.
constexpr unsigned kApp1Length = 0xFFFF;

using zel::detail::jpeg::ErrorManager;
using zel::detail::jpeg::errorExit;
using zel::detail::jpeg::failWith;

void progressMonitor(j_common_ptr cinfo) {
    if (cinfo->is_decompressor &&
        reinterpret_cast<j_decompress_ptr>(cinfo)->input_scan_number > kScanLimit) {
        zel::detail::jpeg::failWithText(cinfo, kMsgScans);
    }
}

// ---- Source manager over an I/O context ----------------------------------------

struct Source {
    jpeg_source_mgr pub;
    zelIOCtx *in;
    // Set once every scanline has been read: a stream that ends then has
    // only lost its end marker, and gets one.
    bool finishing;
    // Set once the context has given any byte.
    bool started;
    JOCTET buffer[kSourceBufferSize];
};

const JOCTET kEndOfImage[2] = {0xFF, JPEG_EOI};

void initSource(j_decompress_ptr) {}

boolean fillInput(j_decompress_ptr cinfo) {
    auto *src = reinterpret_cast<Source *>(cinfo->src);
    const int n = zelGetBuf(src->buffer, static_cast<int>(kSourceBufferSize), src->in);
    if (n > 0) {
        src->started = true;
        src->pub.next_input_byte = src->buffer;
        src->pub.bytes_in_buffer = std::min(static_cast<std::size_t>(n), kSourceBufferSize);
        return TRUE;
    }
    // A stream cut short before its image is complete is not decoded into
    // an image with grey rows: it is refused.
    if (!src->finishing)
        failWith(reinterpret_cast<j_common_ptr>(cinfo),
                 src->started ? JWRN_JPEG_EOF : JERR_INPUT_EMPTY);
    src->pub.next_input_byte = kEndOfImage;
    src->pub.bytes_in_buffer = sizeof(kEndOfImage);
    return TRUE;
}

void skipInput(j_decompress_ptr cinfo, long count) {
    auto *src = reinterpret_cast<Source *>(cinfo->src);
    if (count <= 0)
        return;
    auto left = static_cast<unsigned long>(count);
    while (left > src->pub.bytes_in_buffer) {
        left -= static_cast<unsigned long>(src->pub.bytes_in_buffer);
        fillInput(cinfo);
    }
    src->pub.next_input_byte += left;
    src->pub.bytes_in_buffer -= left;
}

void termSource(j_decompress_ptr) {}

// ---- Pixels ----------------------------------------------------------------------

inline unsigned char product255(int a, int b) {
    return static_cast<unsigned char>((a * b + 127) / 255);
}

// One decoded row of grey or CMYK samples as RGBA. CMYK written by Adobe's
// programs (those with an Adobe marker) stores every sample inverted.
void toRgba(const JSAMPLE *in, unsigned char *out, JDIMENSION width, J_COLOR_SPACE space,
            bool inverted) {
    if (space == JCS_GRAYSCALE) {
        for (JDIMENSION x = 0; x < width; x++, out += 4) {
            out[0] = out[1] = out[2] = in[x];
            out[3] = 255;
        }
        return;
    }
    for (JDIMENSION x = 0; x < width; x++, in += 4, out += 4) {
        int c = in[0], m = in[1], y = in[2], k = in[3];
        if (!inverted) {
            c = 255 - c;
            m = 255 - m;
            y = 255 - y;
            k = 255 - k;
        }
        // Now each value is the share of light the ink lets through.
        out[0] = product255(c, k);
        out[1] = product255(m, k);
        out[2] = product255(y, k);
        out[3] = 255;
    }
}

// The smallest of libjpeg's scales that still gives at least the size
// wanted on both sides.
void chooseScale(j_decompress_ptr cinfo, int wantWidth, int wantHeight) {
    // The smallest scale that leaves the resampling filter at least three
    // times the size wanted (or the full size).
    cinfo->scale_denom = kLargestScale;
    for (int num = 1; num <= kLargestScale; num++) {
        cinfo->scale_num = static_cast<unsigned int>(num);
        jpeg_calc_output_dimensions(cinfo);
        if (cinfo->output_width >= 3 * static_cast<JDIMENSION>(wantWidth) &&
            cinfo->output_height >= 3 * static_cast<JDIMENSION>(wantHeight))
            return;
    }
}

// Decoded rows handed to the resampling as it asks for them, a few at a
// time, so that a thumbnail never holds the whole decoded picture. A
// libjpeg failure while decoding lands in fetchRows' own jump buffer (the
// resampling between holds memory to release on the way out), which marks
// the stream failed; readJpeg then gives up.
struct JpegRows {
    j_decompress_ptr cinfo;
    ErrorManager *err;
    JSAMPARRAY rows;    // kRowsPerRead rows of RGBA, from libjpeg's pool
    JSAMPARRAY samples; // one row of grey or CMYK samples, or null
    bool inverted;
    JDIMENSION first; // the first row held
    JDIMENSION count; // and how many
    bool failed;
};

// The next rows of the stream into rows: straight into RGBA, or through
// samples.
void decodeRows(JpegRows *s) {
    j_decompress_ptr cinfo = s->cinfo;
    s->first = cinfo->output_scanline;
    s->count = 0;
    const JDIMENSION n = std::min<JDIMENSION>(kRowsPerRead, cinfo->output_height - s->first);
    while (s->count < n) {
        if (s->samples == nullptr) {
            s->count += jpeg_read_scanlines(cinfo, s->rows + s->count, n - s->count);
        } else if (jpeg_read_scanlines(cinfo, s->samples, 1) == 1) {
            toRgba(s->samples[0], s->rows[s->count], cinfo->output_width, cinfo->out_color_space,
                   s->inverted);
            s->count++;
        }
    }
}

const unsigned char *fetchRows(void *context, int y) {
    auto *s = static_cast<JpegRows *>(context);
    const auto row = static_cast<JDIMENSION>(y);
    if (s->failed || y < 0 || row < s->first || row >= s->cinfo->output_height)
        return nullptr;
    if (row < s->first + s->count)
        return s->rows[row - s->first];
    std::jmp_buf jump;
    std::jmp_buf *const outer = s->err->jump;
    s->err->jump = &jump;
    if (setjmp(jump)) {
        s->err->jump = outer;
        s->failed = true;
        return nullptr;
    }
    while (row >= s->first + s->count)
        decodeRows(s);
    s->err->jump = outer;
    return s->rows[row - s->first];
}

// Decodes the stream into RGBA pixels (at libjpeg's nearest scale when a
// largest side is asked for), then resizes and quantises them; a picture
// that is resized and needs no turning is resized from its rows as they
// are decoded.
zelImagePtr readJpeg(zelIOCtx *in, const QuantizeSettings *settings, bool keepStored,
                     bool whole = false) {
    jpeg_decompress_struct cinfo;
    ErrorManager err;
    Source source;
    jpeg_progress_mgr progress;
    std::jmp_buf jump;
    // Released by the recovery code; set after setjmp, hence volatile.
    unsigned char *volatile pixels = nullptr;
    volatile zelImagePtr result = nullptr;

    std::memset(&cinfo, 0, sizeof(cinfo));
    zel::detail::jpeg::armErrors(&err, &jump);
    cinfo.err = &err.pub;

    if (setjmp(jump)) {
        jpeg_destroy_decompress(&cinfo);
        zelFree(pixels);
        zelImageDestroy(result);
        return nullptr;
    }

    jpeg_create_decompress(&cinfo);
    source.pub.init_source = initSource;
    source.pub.fill_input_buffer = fillInput;
    source.pub.skip_input_data = skipInput;
    source.pub.resync_to_restart = jpeg_resync_to_restart;
    source.pub.term_source = termSource;
    source.pub.next_input_byte = nullptr;
    source.pub.bytes_in_buffer = 0;
    source.in = in;
    source.finishing = false;
    source.started = false;
    cinfo.src = &source.pub;
    progress.progress_monitor = progressMonitor;
    cinfo.progress = &progress;

    if (!keepStored)
        jpeg_save_markers(&cinfo, JPEG_APP0 + 1, kApp1Length);
    jpeg_read_header(&cinfo, TRUE);
    // A small stream can announce an image of many gigabytes: refused before
    // libjpeg allocates anything for it.
    if (!zel::detail::sizeAllowed(cinfo.image_width, cinfo.image_height)) {
        zel::detail::pixelLimitMessage("jpeg", cinfo.image_width, cinfo.image_height);
        jpeg_destroy_decompress(&cinfo);
        return nullptr;
    }
    int orientation = 1;
    for (jpeg_saved_marker_ptr m = cinfo.marker_list; m != nullptr; m = m->next)
        if (m->marker == JPEG_APP0 + 1 && (orientation = zel::detail::exifOrientation(
                                               m->data, m->data_length)) != 1)
            break;

    bool inverted = false;
    switch (cinfo.jpeg_color_space) {
    case JCS_GRAYSCALE:
        cinfo.out_color_space = JCS_GRAYSCALE;
        break;
    case JCS_CMYK:
    case JCS_YCCK:
        cinfo.out_color_space = JCS_CMYK;
        inverted = cinfo.saw_Adobe_marker != 0;
        break;
    default:
        // Colour (YCbCr or RGB) straight into RGBA; anything else libjpeg
        // cannot convert, and refuses.
        cinfo.out_color_space = JCS_EXT_RGBA;
        break;
    }

    // The sides are at most the limit's, far below INT_MAX.
    const int fullWidth = static_cast<int>(cinfo.image_width);
    const int fullHeight = static_cast<int>(cinfo.image_height);
    int wantWidth = fullWidth;
    int wantHeight = fullHeight;
    zel::detail::fitSize(fullWidth, fullHeight, settings->maxSide, &wantWidth, &wantHeight);
    if (wantWidth != fullWidth || wantHeight != fullHeight)
        chooseScale(&cinfo, wantWidth, wantHeight);

    jpeg_start_decompress(&cinfo);
    const JDIMENSION width = cinfo.output_width;
    const JDIMENSION height = cinfo.output_height;
    const std::size_t rowBytes = static_cast<std::size_t>(width) * 4;
    // At a reduced scale the last column and row hold only part of a
    // scaled pixel: the picture spans the full size times the scale, and
    // the filter maps pixel centres onto that span as for a full decode.
    const double scale = static_cast<double>(cinfo.scale_num) / cinfo.scale_denom;
    const zel::detail::SourceAxis across{static_cast<int>(width), fullWidth * scale};
    const zel::detail::SourceAxis down{static_cast<int>(height), fullHeight * scale};

    const bool upright = orientation <= 1 || orientation > 8;
    if (upright && !whole && (wantWidth != fullWidth || wantHeight != fullHeight)) {
        JpegRows rows{&cinfo, &err, nullptr, nullptr, inverted, 0, 0, false};
        rows.rows = (*cinfo.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&cinfo),
                                               JPOOL_IMAGE, width * 4, kRowsPerRead);
        if (cinfo.out_color_space != JCS_EXT_RGBA)
            rows.samples = (*cinfo.mem->alloc_sarray)(
                reinterpret_cast<j_common_ptr>(&cinfo), JPOOL_IMAGE,
                width * static_cast<JDIMENSION>(cinfo.output_components), 1);
        result = zel::detail::resizeAndQuantizeStream(fetchRows, &rows, 4, across, down,
                                                      wantWidth, wantHeight, settings->colors,
                                                      settings->dither);
        if (rows.failed || result == nullptr) {
            jpeg_destroy_decompress(&cinfo);
            zelImageDestroy(result);
            return nullptr;
        }
        // The rows the filter did not reach are decoded all the same: a
        // stream cut short is refused whichever rows it lost.
        while (cinfo.output_scanline < height)
            decodeRows(&rows);
        source.finishing = true;
        jpeg_finish_decompress(&cinfo);
        jpeg_destroy_decompress(&cinfo);
        return result;
    }

    pixels = static_cast<unsigned char *>(zelMalloc(rowBytes * height));
    if (pixels == nullptr)
        failWith(reinterpret_cast<j_common_ptr>(&cinfo), JERR_OUT_OF_MEMORY);

    if (cinfo.out_color_space == JCS_EXT_RGBA) {
        JSAMPROW rows[kRowsPerRead];
        while (cinfo.output_scanline < height) {
            const JDIMENSION first = cinfo.output_scanline;
            const JDIMENSION n = std::min<JDIMENSION>(kRowsPerRead, height - first);
            for (JDIMENSION i = 0; i < n; i++)
                rows[i] = pixels + rowBytes * (first + i);
            jpeg_read_scanlines(&cinfo, rows, n);
        }
    } else {
        // libjpeg's own pool: released with the decompressor.
        JSAMPARRAY row = (*cinfo.mem->alloc_sarray)(
            reinterpret_cast<j_common_ptr>(&cinfo), JPOOL_IMAGE,
            width * static_cast<JDIMENSION>(cinfo.output_components), 1);
        while (cinfo.output_scanline < height) {
            const JDIMENSION y = cinfo.output_scanline;
            if (jpeg_read_scanlines(&cinfo, row, 1) == 1)
                toRgba(row[0], pixels + rowBytes * y, width, cinfo.out_color_space, inverted);
        }
    }
    source.finishing = true;
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);

    zelImagePtr im = zel::detail::finishPhoto(pixels, across, down, wantWidth, wantHeight,
                                              orientation, *settings);
    zelFree(pixels);
    return im;
}

} // namespace

namespace zel::detail {

zelImagePtr readJpegWhole(const void *data, int size, const zelQuantizeOptions *options) {
    BytesCtx bytes = bytesCtx(data, size);
    const QuantizeSettings settings = quantizeSettings(options);
    return readJpeg(&bytes.ctx, &settings, keepOrientation(options), true);
}

} // namespace zel::detail

extern "C" {

zelImagePtr zelImageCreateFromJpegCtx(zelIOCtx *in, const zelQuantizeOptions *options) {
    if (in == nullptr)
        return nullptr;
    const QuantizeSettings settings = zel::detail::quantizeSettings(options);
    return readJpeg(in, &settings, zel::detail::keepOrientation(options));
}

zelImagePtr zelImageCreateFromJpeg(FILE *in, const zelQuantizeOptions *options) {
    zelIOCtx *ctx = zelNewFileCtx(in);
    if (ctx == nullptr)
        return nullptr;
    zelImagePtr im = zelImageCreateFromJpegCtx(ctx, options);
    ctx->freeCtx(ctx);
    return im;
}

zelImagePtr zelImageCreateFromJpegPtr(int size, const void *data,
                                      const zelQuantizeOptions *options) {
    if (size < 0 || (data == nullptr && size > 0))
        return nullptr;
    zel::detail::BytesCtx bytes = zel::detail::bytesCtx(data, size);
    return zelImageCreateFromJpegCtx(&bytes.ctx, options);
}

} // extern "C"
