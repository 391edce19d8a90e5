// GIF readers: the input as a GIF stream. The first-frame reader through a
// memory context and through a file must agree; the frame reader composes
// every frame, each of the screen's size, its first frame showing what the
// first-frame reader shows. Every image read is written back (the first frame
// as a still, the frames as an animation) and must read back with the same
// colour at every pixel. A last read has one of its allocations refused
// (chosen from the input) and must give null or the same image, and leak
// nothing. The first-frame reader and the frame reader, decoding with zel's
// LZW decoder, must give what their plain paths through giflib's own line
// decoder give, slot for slot (but for frames of code sizes above 8, which
// only zel's decoder reads).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz_image.h"
#include "fuzz_input.h"
#include "fuzz_read.h"
#include "zel.h"
#include "codecs/gif_common.h"
#include "core/detail.h"

namespace {

// Screens and frames beyond this are refused by the readers themselves:
// a run must not spend its memory limit on one input.
constexpr long long kPixelLimit = 1 << 18;
// Frames composed and written back, at most.
constexpr int kMaxFrames = 32;

void fail() { std::abort(); }

struct Pixel {
    int r, g, b;
    bool clear;
    bool operator!=(const Pixel &o) const {
        return clear != o.clear || (!clear && (r != o.r || g != o.g || b != o.b));
    }
};

std::vector<Pixel> picture(zelImagePtr im) {
    std::vector<Pixel> p;
    for (int y = 0; y < im->height; y++)
        for (int x = 0; x < im->width; x++) {
            const int v = im->pixels[y][x];
            p.push_back(v == im->transparent ? Pixel{0, 0, 0, true}
                                             : Pixel{im->red[v], im->green[v], im->blue[v], false});
        }
    return p;
}

void requireSamePicture(zelImagePtr a, zelImagePtr b) {
    if (a->width != b->width || a->height != b->height || a->interlace != b->interlace)
        fail();
    const std::vector<Pixel> pa = picture(a), pb = picture(b);
    for (size_t i = 0; i < pa.size(); i++)
        if (pa[i] != pb[i])
            fail();
}

void checkImage(zelImagePtr im) {
    if (im->width <= 0 || im->height <= 0 || im->colorCount < 1 ||
        im->colorCount > zelPaletteSize || im->transparent < -1 || im->transparent > 255)
        fail();
    for (int y = 0; y < im->height; y++)
        for (int x = 0; x < im->width; x++)
            if (im->pixels[y][x] >= im->colorCount || im->slotFree[im->pixels[y][x]])
                fail();
}

using zelfuzz::memoryCtx;

zelImagePtr readFromMemory(const uint8_t *data, size_t size) {
    return zelfuzz::readFromMemory(data, size, zelImageCreateFromGifCtx);
}

// The first frame as the plain path reads it: the same pixels, palette,
// free slots and transparency, or nothing from both.
void requireSameAsPlain(zelImagePtr fast, const uint8_t *data, size_t size) {
    zelIOCtx *ctx = memoryCtx(data, size);
    if (ctx == nullptr)
        fail();
    bool wide = false;
    zelImagePtr plain = zel::detail::gif::readGifPlain(ctx, &wide);
    ctx->freeCtx(ctx);
    if (wide && plain == nullptr)
        return;
    if ((fast == nullptr) != (plain == nullptr))
        fail();
    if (fast == nullptr)
        return;
    if (!zelfuzz::sameDecoded(fast, plain))
        fail();
    zelImageDestroy(plain);
}

zelImagePtr readFromFile(const uint8_t *data, size_t size) {
    return zelfuzz::readFromFile(data, size, zelImageCreateFromGif);
}

std::vector<zelImagePtr> readFrames(const uint8_t *data, size_t size, std::vector<int> *delays,
                                    bool plain = false, bool *wide = nullptr) {
    std::vector<zelImagePtr> frames;
    zelIOCtx *ctx = memoryCtx(data, size);
    if (ctx == nullptr)
        return frames;
    if (zelGifReader *r = plain ? zel::detail::gif::newPlainReader(ctx) : zelGifReaderNew(ctx)) {
        int delay = 0;
        while (frames.size() < kMaxFrames) {
            zelImagePtr im = zelGifReaderNext(r, &delay);
            if (im == nullptr)
                break;
            checkImage(im);
            if (delay < 0 || delay > 65535)
                fail();
            frames.push_back(im);
            delays->push_back(delay);
        }
        if (wide != nullptr)
            *wide = zel::detail::gif::lastCodeSize(r) > 8;
        zelGifReaderFree(r);
    }
    ctx->freeCtx(ctx);
    return frames;
}

void destroyAll(std::vector<zelImagePtr> &images) {
    for (zelImagePtr im : images)
        zelImageDestroy(im);
    images.clear();
}

void quiet(int, const char *, void *) {}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > (1u << 20))
        return 0;
    zelSetMessageHandler(quiet, nullptr);
    zelSetPixelLimit(kPixelLimit);

    zel::detail::failAllocation(0);
    zelImagePtr fromMemory = readFromMemory(data, size);
    const long allocations = zel::detail::allocationsCounted();
    zel::detail::stopAllocationFailures();
    if (allocations > 0) {
        zel::detail::failAllocation(1 + static_cast<long>(zelfuzz::inputHash(data, size) %
                                                          static_cast<uint64_t>(allocations)));
        zelImagePtr refused = readFromMemory(data, size);
        zel::detail::stopAllocationFailures();
        if (refused != nullptr) {
            if (fromMemory == nullptr)
                fail();
            requireSamePicture(fromMemory, refused);
            zelImageDestroy(refused);
        }
    }
    requireSameAsPlain(fromMemory, data, size);
    zelImagePtr fromFile = readFromFile(data, size);
    if ((fromMemory == nullptr) != (fromFile == nullptr))
        fail();

    std::vector<int> delays;
    std::vector<zelImagePtr> frames = readFrames(data, size, &delays);
    // The same frames through giflib's line decoder, up to a frame it
    // refuses for a code size above 8.
    std::vector<int> plainDelays;
    bool wide = false;
    std::vector<zelImagePtr> plainFrames = readFrames(data, size, &plainDelays, true, &wide);
    if (plainFrames.size() > frames.size() || (plainFrames.size() < frames.size() && !wide))
        fail();
    for (size_t i = 0; i < plainFrames.size(); i++)
        if (!zelfuzz::sameDecoded(frames[i], plainFrames[i]) || plainDelays[i] != delays[i])
            fail();
    destroyAll(plainFrames);
    if ((fromMemory == nullptr) != frames.empty())
        fail();
    if (fromMemory == nullptr) {
        zelImageDestroy(fromFile);
        return 0;
    }
    checkImage(fromMemory);
    requireSamePicture(fromMemory, fromFile);
    requireSamePicture(fromMemory, frames[0]);
    zelImageDestroy(fromFile);

    // The first frame written back as a still.
    int written = 0;
    void *gif = zelImageGifPtr(fromMemory, &written);
    if (gif == nullptr || written <= 0)
        fail();
    zelImagePtr again = zelImageCreateFromGifPtr(written, gif);
    zelFree(gif);
    if (again == nullptr)
        fail();
    requireSamePicture(fromMemory, again);
    zelImageDestroy(again);
    zelImageDestroy(fromMemory);

    // The frames written back as an animation.
    zelIOCtx *out = zelNewDynamicCtx(2048, nullptr);
    zelGifWriter *w = zelGifWriterNew(out, frames[0]->width, frames[0]->height, 0);
    if (w == nullptr)
        fail();
    for (size_t i = 0; i < frames.size(); i++)
        if (zelGifWriterAdd(w, frames[i], delays[i]) != 0)
            fail();
    if (zelGifWriterEnd(w) != 0)
        fail();
    void *anim = zelDPExtractData(out, &written);
    out->freeCtx(out);
    std::vector<int> delaysAgain;
    std::vector<zelImagePtr> back =
        readFrames(static_cast<const uint8_t *>(anim), static_cast<size_t>(written), &delaysAgain);
    zelFree(anim);
    if (back.size() != frames.size() || delaysAgain != delays)
        fail();
    for (size_t i = 0; i < frames.size(); i++)
        requireSamePicture(frames[i], back[i]);
    destroyAll(back);
    destroyAll(frames);
    return 0;
}
