// Animated GIF writer: frames added one by one, each stored as what changed
// since the frame before.
//
// The writer keeps the screen as a decoder shows it, one colour key a pixel.
// Each frame is held back until the next one arrives, because the next frame
// decides how this one must be disposed of: a pixel that turns transparent
// where it was not can only be cleared by disposing of the frame before to
// background (its area then grown to cover that pixel, and given a
// transparent index, which is what decoders clear to). Every other frame is
// left in place (disposal 1), and drawn as the smallest rectangle holding
// every pixel that changed. Inside it, pixels that did not change take a
// transparent index, when the table has an entry no changed pixel uses,
// unless they continue a run of their own colour: both leave the screen as
// it is, and long runs of one index are what LZW codes best.
//
// The global table is the first frame's colours (its slots in use, the
// transparent slot excepted, without repeats). A later frame whose changed
// pixels all have a colour of that table uses it; any other frame gets a
// local table of just the colours it draws.
#include <cstring>
#include <new>
#include <utility>

#include "codecs/gif_common.h"
#include "zel.h"

namespace gif = zel::detail::gif;
using gif::Key;

namespace {

constexpr char kMsgMemory[] = "cannot allocate the animation writer\n";
constexpr int kLoopBlockSize = 3;
constexpr char kNetscape[] = "NETSCAPE2.0";
constexpr int kNetscapeSize = 11;

struct Rect {
    int x0, y0, x1, y1; // x0 <= x < x1, y0 <= y < y1
    bool empty() const { return x0 >= x1 || y0 >= y1; }
    void add(const Rect &o) {
        if (o.empty())
            return;
        if (empty()) {
            *this = o;
            return;
        }
        x0 = o.x0 < x0 ? o.x0 : x0;
        y0 = o.y0 < y0 ? o.y0 : y0;
        x1 = o.x1 > x1 ? o.x1 : x1;
        y1 = o.y1 > y1 ? o.y1 : y1;
    }
};

// Colour keys to table indices, for at most 256 keys.
class KeyIndex {
  public:
    KeyIndex() { std::memset(index_, 0xff, sizeof index_); }
    int find(Key key) const {
        for (unsigned i = hash(key);; i = (i + 1) & (kSize - 1)) {
            if (index_[i] < 0)
                return -1;
            if (key_[i] == key)
                return index_[i];
        }
    }
    void insert(Key key, int index) {
        unsigned i = hash(key);
        while (index_[i] >= 0) {
            if (key_[i] == key)
                return;
            i = (i + 1) & (kSize - 1);
        }
        key_[i] = key;
        index_[i] = static_cast<short>(index);
    }

  private:
    static constexpr int kBits = 10;
    static constexpr int kSize = 1 << kBits; // four times the keys it holds
    static unsigned hash(Key key) { return (key * 2654435761u) >> (32 - kBits); }
    Key key_[kSize];
    short index_[kSize];
};

GifColorType colorOf(Key key) {
    return GifColorType{static_cast<GifByteType>(key >> 16 & 0xff),
                        static_cast<GifByteType>(key >> 8 & 0xff),
                        static_cast<GifByteType>(key & 0xff)};
}

// The key of every slot of a frame: its colour when in use, kTransparent for
// the transparent slot, and for free slots what the still writer makes of
// them (index 0 of its table: the lowest slot in use).
void slotKeys(zelImagePtr im, Key keys[zelPaletteSize]) {
    int used = im->colorCount;
    if (used < 0)
        used = 0;
    if (used > zelPaletteSize)
        used = zelPaletteSize;
    int transparent = im->transparent;
    if (transparent < 0 || transparent >= used || im->slotFree[transparent])
        transparent = -1;
    int lowest = -1;
    for (int j = 0; j < used; j++) {
        if (im->slotFree[j])
            continue;
        keys[j] = j == transparent ? gif::kTransparent
                                   : gif::keyOf(im->red[j], im->green[j], im->blue[j]);
        if (lowest < 0)
            lowest = j;
    }
    const Key fallback = lowest >= 0 ? keys[lowest] : gif::keyOf(0, 0, 0);
    for (int j = 0; j < zelPaletteSize; j++)
        if (j >= used || im->slotFree[j])
            keys[j] = fallback;
}

} // namespace

struct zelGifWriter {
    gif::Sink sink;
    GifFileType *file;
    int width;
    int height;
    int loops;
    bool failed;
    long frames;
    gif::Table global;
    KeyIndex globalIndex;
    Key *before; // the screen the held frame is drawn on
    Key *shown;  // the screen once the held frame is drawn
    Key *next;   // the frame being added
    GifPixelType *line;
    // The held frame.
    Rect rect;
    int delay;
    int disposal;
    bool interlace;
};

namespace {

size_t screenPixels(const zelGifWriter *w) {
    return static_cast<size_t>(w->width) * static_cast<size_t>(w->height);
}

// Nothing more reaches the context.
void stop(zelGifWriter *w) {
    w->failed = true;
    w->sink.failed = true;
}

// The bounding rectangle of the pixels where a and b differ (and, with
// toTransparent, where a is transparent and b is not).
Rect differences(const zelGifWriter *w, const Key *a, const Key *b, bool toTransparent) {
    Rect r{w->width, w->height, 0, 0};
    for (int y = 0; y < w->height; y++) {
        const Key *pa = a + static_cast<size_t>(y) * w->width;
        const Key *pb = b + static_cast<size_t>(y) * w->width;
        if (!toTransparent && std::memcmp(pa, pb, sizeof(Key) * w->width) == 0)
            continue;
        int first = -1;
        int last = -1;
        for (int x = 0; x < w->width; x++) {
            const bool differs = toTransparent ? pa[x] == gif::kTransparent &&
                                                     pb[x] != gif::kTransparent
                                               : pa[x] != pb[x];
            if (differs) {
                if (first < 0)
                    first = x;
                last = x;
            }
        }
        if (first < 0)
            continue;
        r.x0 = first < r.x0 ? first : r.x0;
        r.x1 = last + 1 > r.x1 ? last + 1 : r.x1;
        r.y0 = y < r.y0 ? y : r.y0;
        r.y1 = y + 1;
    }
    return r;
}

bool putLoop(GifFileType *file, int loops) {
    const GifByteType block[kLoopBlockSize] = {1, static_cast<GifByteType>(loops & 0xff),
                                               static_cast<GifByteType>(loops >> 8 & 0xff)};
    return EGifPutExtensionLeader(file, APPLICATION_EXT_FUNC_CODE) != GIF_ERROR &&
           EGifPutExtensionBlock(file, kNetscapeSize, kNetscape) != GIF_ERROR &&
           EGifPutExtensionBlock(file, kLoopBlockSize, block) != GIF_ERROR &&
           EGifPutExtensionTrailer(file) != GIF_ERROR;
}

// The first frame's colours become the global table; then the header.
bool start(zelGifWriter *w, zelImagePtr frame, const Key keys[zelPaletteSize]) {
    w->global.count = 0;
    int used = frame->colorCount < zelPaletteSize ? frame->colorCount : zelPaletteSize;
    for (int j = 0; j < used; j++) {
        if (frame->slotFree[j] || keys[j] == gif::kTransparent)
            continue;
        if (w->globalIndex.find(keys[j]) >= 0)
            continue;
        w->globalIndex.insert(keys[j], w->global.count);
        w->global.colors[w->global.count++] = colorOf(keys[j]);
    }
    w->file = gif::openWriter(&w->sink, w->width, w->height, &w->global, true);
    if (w->file == nullptr)
        return false;
    if (w->loops >= 0 && !putLoop(w->file, w->loops)) {
        gif::giflibError(w->file->Error);
        return false;
    }
    for (size_t i = 0; i < screenPixels(w); i++)
        w->before[i] = gif::kTransparent;
    return true;
}

// Writes the held frame.
bool flush(zelGifWriter *w) {
    const Rect r = w->rect;
    const Key *before = w->before;
    const Key *shown = w->shown;
    const int globalSize = 1 << gif::tableBits(w->global.count);

    // What the frame must draw: the colours of its changed pixels.
    bool usedGlobal[zelPaletteSize] = {};
    bool allGlobal = true;
    bool unchanged = false;            // some pixel inside stays as it is
    bool unchangedTransparent = false; // ... and is transparent
    KeyIndex drawn;
    gif::Table local;
    local.count = 0;
    Key lastKey = gif::kTransparent;
    for (int y = r.y0; y < r.y1; y++) {
        const size_t row = static_cast<size_t>(y) * w->width;
        for (int x = r.x0; x < r.x1; x++) {
            const Key s = shown[row + x];
            if (s == before[row + x]) {
                unchanged = true;
                unchangedTransparent = unchangedTransparent || s == gif::kTransparent;
                continue;
            }
            if (s == lastKey)
                continue;
            lastKey = s;
            const int g = w->globalIndex.find(s);
            if (g >= 0)
                usedGlobal[g] = true;
            else
                allGlobal = false;
            if (drawn.find(s) < 0 && local.count < gif::kMaxColors) {
                drawn.insert(s, local.count);
                local.colors[local.count++] = colorOf(s);
            }
        }
    }
    const bool disposeToBackground = w->disposal == DISPOSE_BACKGROUND;
    const bool needTransparent = unchangedTransparent || disposeToBackground;
    const bool wantTransparent = unchanged || needTransparent;

    bool useGlobal = allGlobal;
    int transparent = -1;
    if (useGlobal && wantTransparent) {
        for (int i = globalSize - 1; i >= 0 && transparent < 0; i--)
            if (!usedGlobal[i])
                transparent = i;
        if (transparent < 0 && needTransparent)
            useGlobal = false;
        // Without a transparent index the unchanged pixels are drawn in their
        // own colours, which the table must then hold.
        for (int y = r.y0; y < r.y1 && useGlobal && transparent < 0; y++) {
            const size_t row = static_cast<size_t>(y) * w->width;
            for (int x = r.x0; x < r.x1; x++)
                if (w->globalIndex.find(shown[row + x]) < 0) {
                    useGlobal = false;
                    break;
                }
        }
    }
    if (!useGlobal) {
        transparent = -1;
        if (wantTransparent && local.count < gif::kMaxColors) {
            transparent = local.count;
            local.colors[local.count++] = GifColorType{0, 0, 0};
        }
    }
    const KeyIndex &index = useGlobal ? w->globalIndex : drawn;

    const bool control = w->delay > 0 || transparent >= 0 || disposeToBackground;
    if (control && !gif::putControl(w->file, w->disposal, w->delay, transparent)) {
        gif::giflibError(w->file->Error);
        return false;
    }
    const bool ok = gif::putImage(
        w->file, r.x0, r.y0, r.x1 - r.x0, r.y1 - r.y0, w->interlace,
        useGlobal ? nullptr : &local, w->line, [&](int y, GifPixelType *line) {
            const size_t row = static_cast<size_t>(r.y0 + y) * w->width;
            Key cachedKey = gif::kTransparent;
            int cachedIndex = transparent;
            int previous = -1;
            for (int x = r.x0; x < r.x1; x++) {
                const Key s = shown[row + x];
                if (s != cachedKey) {
                    cachedKey = s;
                    cachedIndex = s == gif::kTransparent ? transparent : index.find(s);
                }
                int value = cachedIndex;
                if (s == before[row + x] && transparent >= 0 && cachedIndex != previous)
                    value = transparent;
                if (value < 0)
                    value = 0; // not reached: every drawn colour is in the table
                line[x - r.x0] = static_cast<GifPixelType>(value);
                previous = value;
            }
        });
    if (!ok)
        gif::giflibError(w->file->Error);
    return ok;
}

int addFrame(zelGifWriter *w, zelImagePtr frame, int delay) {
    if (w->failed)
        return -1;
    if (frame == nullptr || frame->width != w->width || frame->height != w->height) {
        stop(w);
        return -1;
    }
    Key keys[zelPaletteSize];
    slotKeys(frame, keys);
    for (int y = 0; y < w->height; y++) {
        const unsigned char *src = frame->pixels[y];
        Key *dst = w->next + static_cast<size_t>(y) * w->width;
        for (int x = 0; x < w->width; x++)
            dst[x] = keys[src[x]];
    }
    if (w->frames == 0) {
        if (!start(w, frame, keys)) {
            stop(w);
            return -1;
        }
    } else {
        const Rect clear = differences(w, w->next, w->shown, true);
        if (!clear.empty()) {
            w->disposal = DISPOSE_BACKGROUND;
            w->rect.add(clear);
        }
        if (!flush(w)) {
            stop(w);
            return -1;
        }
        std::swap(w->before, w->shown);
        if (w->disposal == DISPOSE_BACKGROUND)
            for (int y = w->rect.y0; y < w->rect.y1; y++)
                for (int x = w->rect.x0; x < w->rect.x1; x++)
                    w->before[static_cast<size_t>(y) * w->width + x] = gif::kTransparent;
    }
    std::swap(w->shown, w->next);
    // The first frame covers the screen, so that every decoder starts from
    // the same picture.
    w->rect = w->frames == 0 ? Rect{0, 0, w->width, w->height}
                             : differences(w, w->shown, w->before, false);
    if (w->rect.empty())
        w->rect = Rect{0, 0, 1, 1}; // a frame unchanged still takes its time
    w->delay = delay < 0 ? 0 : delay > gif::kMaxDelay ? gif::kMaxDelay : delay;
    w->disposal = DISPOSE_DO_NOT;
    w->interlace = frame->interlace != 0;
    w->frames++;
    return 0;
}

void freeWriter(zelGifWriter *w) {
    if (w->file != nullptr)
        gif::closeWriter(w->file, &w->sink);
    zelFree(w->before);
    zelFree(w->shown);
    zelFree(w->next);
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
    w->sink = gif::Sink{out, false};
    w->file = nullptr;
    w->width = width;
    w->height = height;
    w->loops = loops;
    w->failed = false;
    w->frames = 0;
    const size_t bytes = static_cast<size_t>(width) * static_cast<size_t>(height) * sizeof(Key);
    w->before = static_cast<Key *>(zelMalloc(bytes));
    w->shown = static_cast<Key *>(zelMalloc(bytes));
    w->next = static_cast<Key *>(zelMalloc(bytes));
    w->line = static_cast<GifPixelType *>(zelMalloc(static_cast<size_t>(width)));
    if (w->before == nullptr || w->shown == nullptr || w->next == nullptr || w->line == nullptr) {
        gif::error(kMsgMemory);
        freeWriter(w);
        return nullptr;
    }
    return w;
}

int zelGifWriterAdd(zelGifWriter *w, zelImagePtr frame, int delayCentiseconds) {
    if (w == nullptr)
        return -1;
    return addFrame(w, frame, delayCentiseconds);
}

int zelGifWriterEnd(zelGifWriter *w) {
    if (w == nullptr)
        return -1;
    bool ok = !w->failed && w->frames > 0;
    if (ok && !flush(w)) {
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
