// JPEG reader: [colors][flags] then a JPEG stream. colors is the option as
// given (0 for an RGBA image, 255 for a value far out of range); flags bit 0
// asks for dithering and bits 1..7 for a largest side (0: full size). The
// stream is read from its bytes, through a memory context and through a
// file over the same bytes; all three must agree. An image must fit the
// options: at most the colours asked for, the size the header and the
// largest side give, every pixel a slot in use. A last read has one of its
// allocations refused (chosen from the input) and must give null or the
// same image, and leak nothing.
#include <cstdint>
#include <cstdlib>

#include "fuzz_input.h"
#include "fuzz_read.h"
#include "zel.h"

namespace {

// Larger headers are refused by the pixel limit, so that a run does not
// spend its memory on coefficient buffers for data that is not there.
constexpr long long kFuzzPixelLimit = 1LL << 20;

void fail() { std::abort(); }

// Beyond what every photo read gives: the pixel rows of the image's kind
// and no transparent slot (JPEG has no alpha).
void checkImage(zelImagePtr im, const zelQuantizeOptions &options) {
    zelfuzz::requirePhotoFits(im, options);
    if (zelImageIsRGBA(im)) {
        if (im->rgbaPixels == nullptr || im->pixels != nullptr)
            fail();
    } else if (im->transparent != -1) {
        fail();
    }
}

// Whether two reads gave the same image (of either kind).
bool same(zelImagePtr a, zelImagePtr b) {
    if (zelImageIsRGBA(a) != zelImageIsRGBA(b))
        return false;
    if (!zelImageIsRGBA(a))
        return zelImageCompare(a, b) == 0;
    if (a->width != b->width || a->height != b->height)
        return false;
    for (int y = 0; y < a->height; y++)
        for (int x = 0; x < a->width; x++)
            if (zelImageGetPixel(a, x, y) != zelImageGetPixel(b, x, y))
                return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > (1u << 20))
        return 0;
    zelSetPixelLimit(kFuzzPixelLimit);
    zelfuzz::Input in(data, size);
    const int colors = in.byte();
    const int flags = in.byte();
    const zelQuantizeOptions options{colors == 255 ? 100000 : colors, flags & 1, flags >> 1};
    size_t length = 0;
    const uint8_t *jpeg = in.rest(&length);

    const zelfuzz::PhotoReader reader{zelImageCreateFromJpegCtx, zelImageCreateFromJpeg,
                                      zelImageCreateFromJpegPtr};
    zelImagePtr im = zelfuzz::readEveryWay(reader, data, size, jpeg, length, options, same);
    if (im != nullptr)
        checkImage(im, options);
    zelImageDestroy(im);
    return 0;
}
