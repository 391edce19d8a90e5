// A PNG read straight into a thumbnail. The resampling asks for the
// decoded rows in order, one at a time, so the picture is never held
// whole: one row of it is. libpng's failures while decoding a row land in
// fetchRow's own arming of the jump buffer (the resampling between holds
// memory of its own to release on the way out), which marks the stream
// failed, and the resampling gives up.
#include "codecs/png_rows.h"

#include "convert/quantize.h"
#include "convert/scale.h"

namespace {

struct Rows {
    png_structp png;
    std::jmp_buf *jump;
    png_uint_32 height;
    unsigned char *row; // the row held
    long held;          // which, -1 before the first
    bool failed;
};

const unsigned char *fetchRow(void *context, int y) {
    auto *s = static_cast<Rows *>(context);
    if (s->failed || y < s->held || static_cast<png_uint_32>(y) >= s->height)
        return nullptr;
    if (setjmp(*s->jump)) {
        s->failed = true;
        return nullptr;
    }
    while (s->held < y) {
        png_read_row(s->png, s->row, nullptr);
        s->held++;
    }
    return s->row;
}

// The rows the resampling did not reach and the end of the stream; false
// when libpng fails.
bool finishRows(Rows *s) {
    if (setjmp(*s->jump))
        return false;
    while (s->held + 1 < static_cast<long>(s->height)) {
        png_read_row(s->png, s->row, nullptr);
        s->held++;
    }
    png_read_end(s->png, nullptr);
    return true;
}

} // namespace

namespace zel::detail::png {

zelImagePtr thumbnailFromRows(png_structp png, std::jmp_buf *jump, png_uint_32 width,
                              png_uint_32 height, int channels, int maxSide, int colors,
                              bool dither, bool *failed) {
    *failed = false;
    // The sides are within the pixel limit, far below INT_MAX.
    const int w = static_cast<int>(width), h = static_cast<int>(height);
    Block<unsigned char> row(static_cast<std::size_t>(width) * static_cast<std::size_t>(channels));
    if (!row)
        return nullptr;
    int wantWidth = w, wantHeight = h;
    fitSize(w, h, maxSide, &wantWidth, &wantHeight);
    Rows rows{png, jump, height, row.get(), -1, false};
    zelImagePtr im = resizeAndQuantizeStream(fetchRow, &rows, channels,
                                             {w, static_cast<double>(w)},
                                             {h, static_cast<double>(h)}, wantWidth, wantHeight,
                                             colors, dither);
    if (im == nullptr || rows.failed || !finishRows(&rows)) {
        *failed = rows.failed || im != nullptr;
        zelImageDestroy(im);
        return nullptr;
    }
    return im;
}

} // namespace zel::detail::png
