// GIF writers then reader: the input describes a few frames (size, palette
// with slots given back, transparent index, interlace flag, pixels that may
// name free slots or slots beyond the palette, delays) and a loop count.
// The first frame written as a still and all of them as an animation must
// read back showing, at every pixel, what the writers promise: the colour
// the pixel's slot holds, in use or not, and transparency for the
// transparent slot. The one animation the writer must refuse: a frame that
// turns pixels transparent after a frame showing 256 colours (see refusal).
// Both are read by zel's decoder and by giflib's own (the reference), which
// must show the same. The first frame made an RGBA image must be written as
// the quantiser's defaults reduce it.
//
// Format: [width][height][frames][loops], then per frame [colours][seed]
// [freed count][freed slots...][transparent][interlace][delay lo][delay hi]
// and width * height pixel bytes (zeros once the input runs out).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>
#include <vector>

#include "fuzz_input.h"
#include "zel.h"
#include "codecs/gif_common.h"

namespace {

constexpr int kMaxSide = 40;
constexpr int kMaxFrames = 6;

void fail() { std::abort(); }

// A memory context over a copy of size bytes (size may be 0).
zelIOCtx *copyCtx(const void *data, int size) {
    void *block = zelMalloc(size > 0 ? static_cast<size_t>(size) : 1);
    if (block == nullptr)
        fail();
    if (size > 0)
        std::memcpy(block, data, static_cast<size_t>(size));
    return zelNewDynamicCtx(size, block);
}

// The GIF of size bytes at data as giflib's own decoder reads it.
zelImagePtr readPlain(const void *data, int size) {
    zelIOCtx *ctx = copyCtx(data, size);
    zelImagePtr im = zel::detail::gif::readGifPlain(ctx);
    ctx->freeCtx(ctx);
    return im;
}

struct Pixel {
    int r, g, b;
    bool clear;
    bool operator==(const Pixel &o) const {
        return clear == o.clear && (clear || (r == o.r && g == o.g && b == o.b));
    }
};

// What the writers promise a decoder shows for each pixel of im: the colour
// its slot holds, given back or not, and transparency for the transparent
// slot.
std::vector<Pixel> promised(zelImagePtr im) {
    std::vector<Pixel> p;
    for (int y = 0; y < im->height; y++)
        for (int x = 0; x < im->width; x++) {
            const int v = im->pixels[y][x];
            p.push_back(v == im->transparent
                            ? Pixel{0, 0, 0, true}
                            : Pixel{im->red[v] & 0xff, im->green[v] & 0xff, im->blue[v] & 0xff,
                                    false});
        }
    return p;
}

std::vector<Pixel> shown(zelImagePtr im) {
    std::vector<Pixel> p;
    for (int y = 0; y < im->height; y++)
        for (int x = 0; x < im->width; x++) {
            const int v = im->pixels[y][x];
            p.push_back(v == im->transparent ? Pixel{0, 0, 0, true}
                                             : Pixel{im->red[v], im->green[v], im->blue[v], false});
        }
    return p;
}

void quiet(int, const char *, void *) {}

enum class Refusal { none, allowed, required };

// Whether adding frame k may be refused. Turning pixels transparent needs
// the frame before disposed of to a transparent index, which a frame drawing
// 256 colours (and so no transparent pixel) has no entry left for. It must
// be refused when each of those colours lies on a pixel that changed from
// the frame before that; when some colour lies only where the screen
// already showed it, the writer may leave it out of the frame and succeed.
Refusal refusal(const std::vector<std::vector<Pixel>> &promises, size_t k) {
    if (k == 0)
        return Refusal::none;
    const std::vector<Pixel> &full = promises[k - 1];
    const std::vector<Pixel> &next = promises[k];
    bool clears = false;
    for (size_t i = 0; i < full.size(); i++)
        clears = clears || (!full[i].clear && next[i].clear);
    std::set<int> colours, changed;
    for (size_t i = 0; i < full.size(); i++) {
        if (full[i].clear)
            continue;
        const int key = full[i].r << 16 | full[i].g << 8 | full[i].b;
        colours.insert(key);
        if (k == 1 || !(full[i] == promises[k - 2][i]))
            changed.insert(key);
    }
    if (!clears || colours.size() < 256)
        return Refusal::none;
    return changed.size() == 256 ? Refusal::required : Refusal::allowed;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    zelSetMessageHandler(quiet, nullptr);
    zelfuzz::Input in(data, size);
    const int width = 1 + in.byte() % kMaxSide;
    const int height = 1 + in.byte() % kMaxSide;
    const int count = 1 + in.byte() % kMaxFrames;
    const int loops = static_cast<int>(in.byte()) - 1;
    std::vector<zelImagePtr> frames;
    std::vector<int> delays;
    for (int k = 0; k < count; k++) {
        zelImagePtr im = zelImageCreate(width, height);
        if (im == nullptr)
            fail();
        const int colors = in.byte() + 1;
        const int seed = in.byte();
        for (int i = 0; i < colors && i < 256; i++)
            zelImageColorAllocate(im, (i * 37 + seed) & 255, (i * seed + 11) & 255,
                                  (i < 8 ? i * 32 : (i * 101 + seed * 7)) & 255);
        const int freed = in.byte() % 8;
        for (int i = 0; i < freed; i++)
            zelImageColorDeallocate(im, in.byte());
        const int t = in.byte();
        zelImageColorTransparent(im, t == 255 ? -1 : t);
        zelImageInterlace(im, in.byte() & 1);
        delays.push_back(in.u16());
        for (int y = 0; y < height; y++)
            for (int x = 0; x < width; x++)
                im->pixels[y][x] = in.byte();
        frames.push_back(im);
    }

    int written = 0;
    void *gif = zelImageGifPtr(frames[0], &written);
    if (gif == nullptr)
        fail();
    zelImagePtr still = zelImageCreateFromGifPtr(written, gif);
    zelImagePtr plain = readPlain(gif, written);
    zelFree(gif);
    if (still == nullptr || !(shown(still) == promised(frames[0])) ||
        still->interlace != frames[0]->interlace || plain == nullptr ||
        !(shown(plain) == promised(frames[0])))
        fail();
    zelImageDestroy(still);
    zelImageDestroy(plain);

    // The first frame as an RGBA image: written as the quantiser's defaults
    // reduce it.
    zelImagePtr rgba = zelImageToRGBA(frames[0]);
    zelImagePtr reduced = zelImageToPalette(rgba, nullptr);
    gif = zelImageGifPtr(rgba, &written);
    if (rgba == nullptr || reduced == nullptr || gif == nullptr)
        fail();
    zelImagePtr fromRgba = zelImageCreateFromGifPtr(written, gif);
    zelFree(gif);
    if (fromRgba == nullptr || !(shown(fromRgba) == shown(reduced)))
        fail();
    zelImageDestroy(fromRgba);
    zelImageDestroy(reduced);
    zelImageDestroy(rgba);

    std::vector<std::vector<Pixel>> promises;
    for (zelImagePtr im : frames)
        promises.push_back(promised(im));
    zelIOCtx *out = zelNewDynamicCtx(2048, nullptr);
    zelGifWriter *w = zelGifWriterNew(out, width, height, loops);
    if (w == nullptr)
        fail();
    // Once a frame is refused the writer stops; what it wrote by then are
    // the frames before the refused one and the one before it, or nothing.
    int shownCount = count;
    for (int k = 0; k < count; k++) {
        const Refusal may = refusal(promises, k);
        const bool refused = zelGifWriterAdd(w, frames[k], delays[k]) != 0;
        if (refused != (may == Refusal::required) && may != Refusal::allowed)
            fail();
        if (refused) {
            if (zelGifWriterAdd(w, frames[k], delays[k]) != -1)
                fail();
            shownCount = k - 1;
            break;
        }
    }
    if ((zelGifWriterEnd(w) != 0) != (shownCount < count))
        fail();
    void *anim = zelDPExtractData(out, &written);
    out->freeCtx(out);
    if (shownCount == 0 && written != 0)
        fail();
    // A refusal while the writer still held the file back (its global
    // table not yet settled) leaves nothing at all.
    if (shownCount < count && written == 0)
        shownCount = 0;
    zelIOCtx *back = zelNewDynamicCtx(written, anim);
    zelIOCtx *backPlain = copyCtx(anim, written);
    zelGifReader *r = zelGifReaderNew(back);
    zelGifReader *rPlain = zel::detail::gif::newPlainReader(backPlain);
    if ((r == nullptr) != (shownCount == 0) || (rPlain == nullptr) != (shownCount == 0))
        fail();
    for (int k = 0; k < shownCount; k++) {
        int delay = -1;
        zelImagePtr im = zelGifReaderNext(r, &delay);
        zelImagePtr imPlain = zelGifReaderNext(rPlain, nullptr);
        if (im == nullptr || delay != delays[k] || !(shown(im) == promised(frames[k])) ||
            im->interlace != frames[k]->interlace || imPlain == nullptr ||
            !(shown(imPlain) == promised(frames[k])))
            fail();
        zelImageDestroy(im);
        zelImageDestroy(imPlain);
    }
    if (zelGifReaderNext(r, nullptr) != nullptr || zelGifReaderNext(rPlain, nullptr) != nullptr)
        fail();
    zelGifReaderFree(r);
    zelGifReaderFree(rPlain);
    back->freeCtx(back);
    backPlain->freeCtx(backPlain);
    for (zelImagePtr im : frames)
        zelImageDestroy(im);
    return 0;
}
