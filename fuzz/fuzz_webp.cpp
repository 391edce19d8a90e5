// WebP reader and writer: [colors][flags] then a WebP stream. colors is the
// option as given (0 for an RGBA image, 255 for a value far out of range);
// flags bit 0 asks for dithering, bit 1 keeps the stored orientation and
// bits 2..7 ask for a largest side (0: full size). The stream is read from
// its bytes, through a memory context and through a file over the same
// bytes; all three must agree, and the image must fit the options. A read
// with one of its allocations refused gives null or the same image. An
// image read is written back lossless and must read back as itself.
#include <cstdint>
#include <cstdlib>

#include "fuzz_input.h"
#include "fuzz_read.h"
#include "zel.h"

namespace {

constexpr long long kFuzzPixelLimit = 1LL << 20;

void fail() { std::abort(); }

// The colour shown at (x, y), either kind, as a packed colour.
int shown(zelImagePtr im, int x, int y) {
    if (zelImageIsRGBA(im))
        return zelImageGetPixel(im, x, y);
    const int c = im->pixels[y][x];
    if (c == im->transparent)
        return static_cast<int>(zelRGBA(0, 0, 0, 0));
    return static_cast<int>(zelRGB(im->red[c], im->green[c], im->blue[c]));
}

bool same(zelImagePtr a, zelImagePtr b) {
    if (zelImageIsRGBA(a) != zelImageIsRGBA(b) || a->width != b->width || a->height != b->height)
        return false;
    for (int y = 0; y < a->height; y++)
        for (int x = 0; x < a->width; x++)
            if (shown(a, x, y) != shown(b, x, y))
                return false;
    return true;
}

// Lossless out and back: the colours shown stay (a palette image comes
// back as RGBA, its transparent slot as transparent black).
void checkRoundTrip(zelImagePtr im) {
    int size = 0;
    void *bytes = zelImageWebpPtr(im, &size, zelWebpLossless);
    if (bytes == nullptr)
        return; // out of memory
    const zelQuantizeOptions rgba{0, zelQuantizeKeepOrientation, 0};
    zelImagePtr back = zelImageCreateFromWebpPtr(size, bytes, &rgba);
    zelFree(bytes);
    if (back == nullptr)
        fail();
    if (back->width != im->width || back->height != im->height)
        fail();
    for (int y = 0; y < im->height; y++)
        for (int x = 0; x < im->width; x++) {
            const int want = shown(im, x, y);
            const int got = zelImageGetPixel(back, x, y);
            // Lossless keeps every visible pixel; a clear one may lose its colour.
            if (zelColorAlpha(want) != zelColorAlpha(got) ||
                (zelColorAlpha(want) != 0 && want != got))
                fail();
        }
    zelImageDestroy(back);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > (1u << 20))
        return 0;
    zelSetPixelLimit(kFuzzPixelLimit);
    zelSetMessageHandler([](int, const char *, void *) {}, nullptr);
    zelfuzz::Input in(data, size);
    const int colors = in.byte();
    const int flags = in.byte();
    const zelQuantizeOptions options{colors == 255 ? 100000 : colors,
                                     (flags & 1) | ((flags & 2) ? zelQuantizeKeepOrientation : 0),
                                     flags >> 2};
    size_t length = 0;
    const uint8_t *webp = in.rest(&length);

    const zelfuzz::PhotoReader reader{zelImageCreateFromWebpCtx, zelImageCreateFromWebp,
                                      zelImageCreateFromWebpPtr};
    zelImagePtr im = zelfuzz::readEveryWay(reader, data, size, webp, length, options, same);
    if (im != nullptr) {
        zelfuzz::requirePhotoFits(im, options);
        checkRoundTrip(im);
    }
    zelImageDestroy(im);
    zelSetMessageHandler(nullptr, nullptr);
    return 0;
}
