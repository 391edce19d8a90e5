// Animated GIF writer: frames added one by one, each stored as what changed
// since the frame before.
//
// The writer keeps the screen as a decoder shows it, one colour key a pixel.
// Each frame is held back until the next one arrives, because the next frame
// decides how this one must be disposed of: a pixel that turns transparent
// where it was not can only be cleared by disposing of the frame before to
// background (its area then grown to cover that pixel, and given a
// transparent index, which is what decoders clear to; a palette frame that
// draws 256 colours leaves no entry for that index, and the writer fails
// there rather than write an animation that shows something else; RGBA
// frames are reduced to 255 colours, so never). Every other frame is
// left in place (disposal 1), and drawn as the smallest rectangle holding
// every pixel that changed. Inside it, pixels that did not change may take
// a transparent index (an entry no changed pixel uses, or the value just past
// a full table) or keep their own colour: both leave the screen as it is.
// Which codes smaller depends on the picture, so the frame is coded both ways
// into memory and the smaller is written.
//
// The global table and the coding of a held frame are in gif_anim_flush.cpp.
#include <cstdint>
#include <cstring>
#include <new>
#include <utility>

#include "codecs/gif_anim.h"
#include "codecs/gif_common.h"
#include "zel.h"

namespace gif = zel::detail::gif;
using gif::Key;
using gif::anim::closeTrial;
using gif::anim::flush;
using gif::anim::KeyIndex;
using gif::anim::kMsgMemory;
using gif::anim::Rect;
using gif::anim::screenPixels;
using gif::anim::settle;

namespace {

constexpr char kMsgQuantize[] = "cannot reduce the RGBA frame to a palette\n";
// The most colours an RGBA frame is reduced to.
constexpr int kAnimationColors = zelPaletteSize - 1;

// The key of every slot of a frame: the colour it holds (in use or not, as
// the still writer writes a slot that pixels name), kTransparent for the
// transparent slot. Returns whether any pixel can be transparent.
bool slotKeys(zelImagePtr im, Key keys[zelPaletteSize]) {
    for (int j = 0; j < zelPaletteSize; j++)
        keys[j] = gif::keyOf(im->red[j], im->green[j], im->blue[j]);
    const int transparent = im->transparent;
    if (transparent < 0 || transparent >= zelPaletteSize)
        return false;
    keys[transparent] = gif::kTransparent;
    return true;
}

// Nothing more reaches the context.
void stop(zelGifWriter *w) {
    w->failed = true;
    w->sink.failed = true;
}

// The bounding rectangle of the pixels where a and b differ.
Rect differences(const zelGifWriter *w, const Key *a, const Key *b) {
    Rect r{w->width, w->height, 0, 0};
    for (int y = 0; y < w->height; y++) {
        const Key *pa = a + static_cast<size_t>(y) * w->width;
        const Key *pb = b + static_cast<size_t>(y) * w->width;
        for (int x = 0; x < w->width; x++)
            if (pa[x] != pb[x])
                r.add(Rect{x, y, x + 1, y + 1});
    }
    return r;
}

// The first frame's colours (slots in use, and any other a pixel names),
// kept until the header is written.
void keepFirstColors(zelGifWriter *w, zelImagePtr frame, const Key keys[zelPaletteSize]) {
    bool kept[zelPaletteSize] = {};
    gif::slotsShown(frame, kept);
    const int used = frame->colorCount < zelPaletteSize ? frame->colorCount : zelPaletteSize;
    KeyIndex seen;
    w->firstCount = 0;
    for (int j = 0; j < zelPaletteSize; j++) {
        if (!kept[j] && (j >= used || frame->slotFree[j]))
            continue;
        if (keys[j] == gif::kTransparent || seen.find(keys[j]) >= 0)
            continue;
        seen.insert(keys[j], w->firstCount);
        w->firstKeys[w->firstCount++] = keys[j];
    }
}


// The first and last byte where rows a and b (width bytes) differ, compared
// a word at a time; false when they are alike.
bool rawDifference(const unsigned char *a, const unsigned char *b, int width, int *first,
                   int *last) {
    using Word = std::uint64_t;
    constexpr int kWord = sizeof(Word);
    int lo = 0;
    while (lo + kWord <= width && std::memcmp(a + lo, b + lo, kWord) == 0)
        lo += kWord;
    while (lo < width && a[lo] == b[lo])
        lo++;
    if (lo == width)
        return false;
    int hi = width;
    while (hi - kWord > lo && std::memcmp(a + hi - kWord, b + hi - kWord, kWord) == 0)
        hi -= kWord;
    while (a[hi - 1] == b[hi - 1])
        hi--;
    *first = lo;
    *last = hi - 1;
    return true;
}

// Turns the frame into colour keys in w->next, and finds where they differ
// from the screen shown (changed), and where they turn transparent (cleared).
// When the frame's slots mean what the previous frame's did, only the bytes
// that differ from that frame's are looked up: the rest of each row shows
// what the screen has.
void convert(zelGifWriter *w, zelImagePtr frame, Rect *changed, Rect *cleared) {
    Key keys[zelPaletteSize];
    const bool mayClear = slotKeys(frame, keys) && w->frames > 0;
    const bool sameSlots =
        w->frames > 0 && std::memcmp(keys, w->previousKeys, sizeof keys) == 0;
    std::memcpy(w->previousKeys, keys, sizeof keys);
    const int width = w->width;
    *changed = Rect{width, w->height, 0, 0};
    *cleared = *changed;
    for (int y = 0; y < w->height; y++) {
        const unsigned char *src = frame->pixels[y];
        unsigned char *previous = w->previous + static_cast<size_t>(y) * width;
        Key *dst = w->next + static_cast<size_t>(y) * width;
        const Key *old = w->shown + static_cast<size_t>(y) * width;
        int first = 0;
        int last = width - 1;
        if (sameSlots) {
            const bool differs = rawDifference(src, previous, width, &first, &last);
            std::memcpy(dst, old, sizeof(Key) * width);
            if (!differs)
                continue;
            for (int x = first; x <= last; x++)
                dst[x] = keys[src[x]];
            std::memcpy(previous + first, src + first, static_cast<size_t>(last - first + 1));
        } else {
            for (int x = 0; x < width; x++)
                dst[x] = keys[src[x]];
            std::memcpy(previous, src, static_cast<size_t>(width));
            if (w->frames == 0)
                continue;
        }
        // Slots of the same colour can differ where the colours do not.
        while (first <= last && dst[first] == old[first])
            first++;
        while (last >= first && dst[last] == old[last])
            last--;
        if (first > last)
            continue;
        changed->add(Rect{first, y, last + 1, y + 1});
        for (int x = first; mayClear && x <= last; x++)
            if (dst[x] == gif::kTransparent && old[x] != gif::kTransparent)
                cleared->add(Rect{x, y, x + 1, y + 1});
    }
}

int addFrame(zelGifWriter *w, zelImagePtr frame, int delay) {
    if (w->failed)
        return -1;
    if (frame == nullptr || frame->width != w->width || frame->height != w->height) {
        stop(w);
        return -1;
    }
    Rect changed;
    Rect cleared;
    convert(w, frame, &changed, &cleared);
    if (w->frames == 0) {
        Key keys[zelPaletteSize];
        slotKeys(frame, keys);
        keepFirstColors(w, frame, keys);
        for (size_t i = 0; i < screenPixels(w); i++)
            w->before[i] = gif::kTransparent;
        // The first frame covers the screen, so that every decoder starts
        // from the same picture.
        changed = Rect{0, 0, w->width, w->height};
    } else {
        if (!cleared.empty()) {
            w->disposal = DISPOSE_BACKGROUND;
            w->rect.add(cleared);
        }
        if (!flush(w, w->next)) {
            stop(w);
            return -1;
        }
        std::swap(w->before, w->shown);
        if (w->disposal == DISPOSE_BACKGROUND) {
            for (int y = w->rect.y0; y < w->rect.y1; y++)
                for (int x = w->rect.x0; x < w->rect.x1; x++)
                    w->before[static_cast<size_t>(y) * w->width + x] = gif::kTransparent;
            changed = differences(w, w->next, w->before);
        }
    }
    std::swap(w->shown, w->next);
    w->rect = changed.empty() ? Rect{0, 0, 1, 1} // an unchanged frame still takes its time
                              : changed;
    w->delay = delay < 0 ? 0 : delay > gif::kMaxDelay ? gif::kMaxDelay : delay;
    w->disposal = DISPOSE_DO_NOT;
    w->interlace = frame->interlace != 0;
    w->frames++;
    return 0;
}

void freeWriter(zelGifWriter *w) {
    if (w->file != nullptr)
        gif::closeWriter(w->file, &w->sink);
    closeTrial(w);
    zelFree(w->before);
    zelFree(w->shown);
    zelFree(w->next);
    zelFree(w->coded);
    zelFree(w->previous);
    zelFree(w->own);
    zelFree(w->kind);
    zelFree(w->kept.data);
    zelFree(w->pending.data);
    zelFree(w->line);
    zelFree(w); // nothing in it needs destroying
}

} // namespace

extern "C" {

zelGifWriter *zelGifWriterNew(zelIOCtx *out, int width, int height, int loops) {
    if (out == nullptr || width <= 0 || height <= 0 || width > gif::kMaxSide ||
        height > gif::kMaxSide || loops < -1 || loops > 0xffff)
        return nullptr;
    auto *w = static_cast<zelGifWriter *>(zelMalloc(sizeof(zelGifWriter)));
    if (w == nullptr)
        return nullptr;
    new (w) zelGifWriter();
    w->out = out;
    w->sink = gif::Sink{out, false, 0, nullptr};
    w->file = nullptr;
    w->pending = gif::Kept{nullptr, 0, 0, false};
    w->headerSize = 0;
    w->settled = false;
    w->trialSink = gif::Sink{nullptr, false, 0, &w->kept};
    w->trial = nullptr;
    w->width = width;
    w->height = height;
    w->loops = loops;
    w->failed = false;
    w->frames = 0;
    w->firstCount = 0;
    const size_t bytes = static_cast<size_t>(width) * static_cast<size_t>(height) * sizeof(Key);
    w->before = static_cast<Key *>(zelMalloc(bytes));
    w->shown = static_cast<Key *>(zelMalloc(bytes));
    w->next = static_cast<Key *>(zelMalloc(bytes));
    w->coded = static_cast<GifPixelType *>(zelMalloc(bytes / sizeof(Key)));
    w->previous = static_cast<unsigned char *>(zelMalloc(bytes / sizeof(Key)));
    w->own = static_cast<GifPixelType *>(zelMalloc(bytes / sizeof(Key)));
    w->kind = static_cast<GifPixelType *>(zelMalloc(bytes / sizeof(Key)));
    w->kept = gif::Kept{nullptr, 0, 0, false};
    w->line = static_cast<GifPixelType *>(zelMalloc(static_cast<size_t>(width)));
    if (w->before == nullptr || w->shown == nullptr || w->next == nullptr ||
        w->coded == nullptr || w->own == nullptr || w->kind == nullptr || w->line == nullptr ||
        w->previous == nullptr) {
        gif::error(kMsgMemory);
        freeWriter(w);
        return nullptr;
    }
    return w;
}

int zelGifWriterAdd(zelGifWriter *w, zelImagePtr frame, int delayCentiseconds) {
    if (w == nullptr)
        return -1;
    if (frame == nullptr || !frame->isRGBA || w->failed)
        return addFrame(w, frame, delayCentiseconds);
    // An RGBA frame reduced to 255 colours at most, so that an entry is left
    // for the transparent index the next frame may need (see the top).
    const zelQuantizeOptions options{kAnimationColors, 0, 0};
    zelImagePtr palette = zelImageToPalette(frame, &options);
    if (palette == nullptr) {
        gif::error(kMsgQuantize);
        stop(w);
        return -1;
    }
    const int result = addFrame(w, palette, delayCentiseconds);
    zelImageDestroy(palette);
    return result;
}

int zelGifWriterEnd(zelGifWriter *w) {
    if (w == nullptr)
        return -1;
    bool ok = !w->failed && w->frames > 0;
    if (ok && (!flush(w, nullptr) || !settle(w))) {
        stop(w);
        ok = false;
    }
    if (!ok)
        w->sink.failed = true;
    if (w->file != nullptr) {
        ok = gif::closeWriter(w->file, &w->sink) && ok;
        w->file = nullptr;
    }
    freeWriter(w);
    return ok ? 0 : -1;
}

} // extern "C"
