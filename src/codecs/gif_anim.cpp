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
// The global table starts as the first frame's colours (its slots in use,
// the transparent slot excepted, without repeats), those that the second
// frame changes first and, among them and the rest, those spread over the
// most rows and columns: a frame whose values all lie low in the table is
// coded with codes of fewer bits than the table needs. A later frame whose
// changed pixels all have a colour of that table uses it; one that brings
// colours the table lacks adds them to its end while they fit, so that the
// frames after it that draw them need no table of their own. Entries once
// given keep their place, so frames coded earlier stay right, and the file
// is held in memory until the table is settled (full, or kPendingLimit
// bytes held, or the animation ended), then written with that table. Once
// it is settled, a frame that draws a colour the table lacks gets a local
// table of just the colours it draws.
#include <cstdint>
#include <cstring>
#include <new>
#include <utility>

#include "codecs/gif_common.h"
#include "zel.h"

namespace gif = zel::detail::gif;
using gif::Key;

namespace {

constexpr char kMsgMemory[] = "cannot allocate the animation writer\n";
constexpr char kMsgQuantize[] = "cannot reduce the RGBA frame to a palette\n";
constexpr char kMsgNoClearIndex[] =
    "cannot turn pixels transparent after a frame of 256 colours\n";
// The most colours an RGBA frame is reduced to.
constexpr int kAnimationColors = zelPaletteSize - 1;
constexpr int kLoopBlockSize = 3;
constexpr char kNetscape[] = "NETSCAPE2.0";
constexpr int kNetscapeSize = 11;
// The most of the file held while the global table may still grow.
constexpr size_t kPendingLimit = 1 << 20;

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

Key keyOf(const GifColorType &c) { return gif::keyOf(c.Red, c.Green, c.Blue); }

GifColorType colorOf(Key key) {
    return GifColorType{static_cast<GifByteType>(key >> 16 & 0xff),
                        static_cast<GifByteType>(key >> 8 & 0xff),
                        static_cast<GifByteType>(key & 0xff)};
}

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

} // namespace

struct zelGifWriter {
    zelIOCtx *out;
    gif::Sink sink;      // the context once the table is settled, else pending
    GifFileType *file;
    gif::Kept pending;   // the file so far, while the global table may grow
    size_t headerSize;   // ... its provisional header and loop extension
    bool settled;
    int width;
    int height;
    int loops;
    bool failed;
    long frames;
    // The first frame's colours in slot order, until the header is written.
    Key firstKeys[zelPaletteSize];
    int firstCount;
    gif::Table global;
    KeyIndex globalIndex;
    Key *before;         // the screen the held frame is drawn on
    Key *shown;          // the screen once the held frame is drawn
    Key *next;           // the frame being added
    unsigned char *previous;               // the frame added last, as given
    Key previousKeys[zelPaletteSize];      // ... and what its slots showed
    GifPixelType *coded; // the held frame's values, over its rectangle
    GifPixelType *own;   // ... each pixel's own value
    GifPixelType *kind;  // ... kUnchanged, kNotInTable
    GifPixelType *line;
    // Codes frames into a count of bytes only, to compare ways of coding.
    gif::Sink trialSink;
    GifFileType *trial;
    gif::Kept kept; // what the trials coded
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

bool putLoop(GifFileType *file, int loops) {
    const GifByteType block[kLoopBlockSize] = {1, static_cast<GifByteType>(loops & 0xff),
                                               static_cast<GifByteType>(loops >> 8 & 0xff)};
    return EGifPutExtensionLeader(file, APPLICATION_EXT_FUNC_CODE) != GIF_ERROR &&
           EGifPutExtensionBlock(file, kNetscapeSize, kNetscape) != GIF_ERROR &&
           EGifPutExtensionBlock(file, kLoopBlockSize, block) != GIF_ERROR &&
           EGifPutExtensionTrailer(file) != GIF_ERROR;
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

// Orders the global table: the colours that following, the frame after the
// first, changes come first, most pixels first.
void orderGlobal(zelGifWriter *w, const Key *following) {
    KeyIndex first;
    for (int i = 0; i < w->firstCount; i++)
        first.insert(w->firstKeys[i], i);
    // How many pixels of each colour the second frame changes, and over how
    // many rows and columns of the first frame each colour spreads: a thing
    // that moves is most likely to pass over those.
    long changed[zelPaletteSize] = {};
    long spread[zelPaletteSize] = {};
    int rowSeen[zelPaletteSize];
    for (int i = 0; i < zelPaletteSize; i++)
        rowSeen[i] = -1;
    const size_t columnBytes = static_cast<size_t>(w->width) * (zelPaletteSize / 8);
    auto *columnSeen = static_cast<unsigned char *>(zelCalloc(columnBytes, 1));
    Key lastKey = gif::kTransparent;
    int lastIndex = -1;
    for (int y = 0; y < w->height; y++) {
        const size_t row = static_cast<size_t>(y) * w->width;
        for (int x = 0; x < w->width; x++) {
            const Key key = w->shown[row + x];
            if (key != lastKey) {
                lastKey = key;
                lastIndex = first.find(key);
            }
            if (lastIndex < 0)
                continue;
            if (rowSeen[lastIndex] != y) {
                rowSeen[lastIndex] = y;
                spread[lastIndex]++;
            }
            if (columnSeen != nullptr) {
                unsigned char &bits = columnSeen[static_cast<size_t>(x) * (zelPaletteSize / 8) +
                                                 lastIndex / 8];
                if ((bits & (1u << (lastIndex % 8))) == 0) {
                    bits = static_cast<unsigned char>(bits | 1u << (lastIndex % 8));
                    spread[lastIndex]++;
                }
            }
        }
    }
    zelFree(columnSeen);
    if (following != nullptr) {
        lastKey = gif::kTransparent;
        lastIndex = -1;
        for (size_t p = 0; p < screenPixels(w); p++) {
            if (following[p] == w->shown[p])
                continue;
            if (following[p] != lastKey) {
                lastKey = following[p];
                lastIndex = first.find(lastKey);
            }
            if (lastIndex >= 0)
                changed[lastIndex]++;
        }
    }
    // Those the second frame changes first, each group most spread first;
    // ties keep slot order.
    auto before = [&](int a, int b) {
        if ((changed[a] > 0) != (changed[b] > 0))
            return changed[a] > 0;
        return spread[a] != spread[b] ? spread[a] > spread[b] : changed[a] > changed[b];
    };
    int order[zelPaletteSize];
    for (int i = 0; i < w->firstCount; i++) {
        int at = i;
        while (at > 0 && before(i, order[at - 1])) {
            order[at] = order[at - 1];
            at--;
        }
        order[at] = i;
    }
    w->global.count = 0;
    for (int i = 0; i < w->firstCount; i++) {
        const Key key = w->firstKeys[order[i]];
        w->globalIndex.insert(key, w->global.count);
        w->global.colors[w->global.count++] = colorOf(key);
    }
}

// Writes the header, the global table and the loop count, into pending:
// provisional, as the table may grow.
bool start(zelGifWriter *w) {
    w->sink = gif::Sink{nullptr, false, 0, &w->pending};
    w->file = gif::openWriter(&w->sink, w->width, w->height, &w->global, true);
    if (w->file == nullptr)
        return false;
    if (w->loops >= 0 && !putLoop(w->file, w->loops)) {
        gif::giflibError(w->file->Error);
        return false;
    }
    w->headerSize = w->pending.size;
    return true;
}

// Writes the header with the global table as it stands, then what pending
// holds after its provisional header; from then on giflib writes to the
// context and the table grows no more.
bool settle(zelGifWriter *w) {
    if (w->settled)
        return true;
    w->settled = true;
    if (w->pending.failed) {
        gif::error(kMsgMemory);
        return false;
    }
    gif::Kept header{nullptr, 0, 0, false};
    gif::Sink headerSink{nullptr, false, 0, &header};
    GifFileType *h = gif::openWriter(&headerSink, w->width, w->height, &w->global, true);
    bool ok = h != nullptr && (w->loops < 0 || putLoop(h, w->loops));
    const size_t headerBytes = header.size;
    if (h != nullptr) {
        headerSink.failed = true; // no trailer
        gif::closeWriter(h, &headerSink);
    }
    ok = ok && !header.failed;
    if (!ok)
        gif::error(kMsgMemory);
    const bool failed = w->sink.failed;
    w->sink = gif::Sink{w->out, failed || !ok, 0, nullptr};
    ok = ok && gif::putBytes(&w->sink, header.data, headerBytes) &&
         gif::putBytes(&w->sink, w->pending.data + w->headerSize,
                       w->pending.size - w->headerSize);
    zelFree(header.data);
    zelFree(w->pending.data);
    w->pending = gif::Kept{nullptr, 0, 0, false};
    return ok;
}

// Settles the table once it can grow no more, or holding more would cost
// too much memory.
bool settleIfDue(zelGifWriter *w) {
    if (w->settled || (w->global.count < gif::kMaxColors && w->pending.size <= kPendingLimit))
        return true;
    return settle(w);
}

// The coder that only counts bytes, over the same global table; false when
// giflib cannot be had for it (the frames are then coded without trying).
bool openTrial(zelGifWriter *w) {
    if (w->trial == nullptr) {
        w->trialSink = gif::Sink{nullptr, false, 0, &w->kept};
        w->trial = gif::openWriter(&w->trialSink, w->width, w->height, &w->global, true);
    }
    return w->trial != nullptr;
}

void closeTrial(zelGifWriter *w) {
    if (w->trial != nullptr)
        gif::closeWriter(w->trial, &w->trialSink);
    w->trial = nullptr;
}

// How the unchanged pixels inside a frame are coded; see the top of the file.
enum class Choice { transparent, own };

// What one frame is drawn with.
struct Plan {
    Rect rect;
    const KeyIndex *index; // colour keys to values
    int transparent;       // -1: none
};

constexpr GifPixelType kUnchanged = 1;  // the pixel shows what the screen has
constexpr GifPixelType kNotInTable = 2; // its colour is not in the frame's table

// Each pixel's own value and kind, over the plan's rectangle.
void prepare(zelGifWriter *w, const Plan &plan) {
    const Rect &r = plan.rect;
    for (int y = r.y0; y < r.y1; y++) {
        const size_t row = static_cast<size_t>(y) * w->width;
        Key cachedKey = gif::kTransparent;
        int cachedIndex = plan.transparent;
        for (int x = r.x0; x < r.x1; x++) {
            const Key s = w->shown[row + x];
            if (s != cachedKey) {
                cachedKey = s;
                cachedIndex = s == gif::kTransparent ? plan.transparent : plan.index->find(s);
            }
            w->own[row + x] = static_cast<GifPixelType>(cachedIndex < 0 ? 0 : cachedIndex);
            w->kind[row + x] = static_cast<GifPixelType>(
                (s == w->before[row + x] ? kUnchanged : 0) | (cachedIndex < 0 ? kNotInTable : 0));
        }
    }
}

// Fills w->coded over the plan's rectangle as choice says; returns the
// largest value.
int fillCoded(zelGifWriter *w, const Plan &plan, Choice choice) {
    const Rect &r = plan.rect;
    const int t = plan.transparent;
    int largest = 0;
    for (int y = r.y0; y < r.y1; y++) {
        const size_t row = static_cast<size_t>(y) * w->width;
        for (int x = r.x0; x < r.x1; x++) {
            const int own = w->own[row + x];
            const int kind = w->kind[row + x];
            int value = own;
            if (t >= 0 && (kind & kUnchanged) != 0 &&
                (choice == Choice::transparent || (kind & kNotInTable) != 0))
                value = t;
            w->coded[row + x] = static_cast<GifPixelType>(value);
            largest = value > largest ? value : largest;
        }
    }
    return largest;
}

// Codes w->coded over the rectangle into file, with codes of as few bits as
// its largest value needs (giflib takes the code size from the table it
// codes with, so the global table's is set for the image: lower when the
// values lie low, higher for a transparent value past the table).
bool putCoded(zelGifWriter *w, GifFileType *file, const Plan &plan, gif::Table *local,
              int largest) {
    const Rect &r = plan.rect;
    ColorMapObject *screen = file->SColorMap;
    const int tableBits = screen != nullptr ? screen->BitsPerPixel : 0;
    if (local == nullptr && screen != nullptr)
        screen->BitsPerPixel = gif::tableBits(largest + 1);
    const bool ok = gif::putImage(file, r.x0, r.y0, r.x1 - r.x0, r.y1 - r.y0, w->interlace, local,
                                  w->line, [&](int y, GifPixelType *line) {
                                      std::memcpy(line,
                                                  w->coded + static_cast<size_t>(r.y0 + y) *
                                                                 w->width + r.x0,
                                                  static_cast<size_t>(r.x1 - r.x0));
                                  });
    if (screen != nullptr)
        screen->BitsPerPixel = tableBits;
    return ok;
}

// Writes the held frame; following is the frame after it, when there is one.
bool flush(zelGifWriter *w, const Key *following) {
    if (w->file == nullptr)
        orderGlobal(w, following);
    const Rect r = w->rect;
    const Key *before = w->before;
    const Key *shown = w->shown;
    int globalSize = 1 << gif::tableBits(w->global.count);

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
    if (!allGlobal && !w->settled) {
        // The colours the frame brings join the global table while they fit.
        int missing = 0;
        for (int i = 0; i < local.count; i++)
            if (w->globalIndex.find(keyOf(local.colors[i])) < 0)
                missing++;
        if (w->global.count + missing <= gif::kMaxColors) {
            for (int i = 0; i < local.count; i++) {
                const Key key = keyOf(local.colors[i]);
                if (w->globalIndex.find(key) < 0) {
                    w->globalIndex.insert(key, w->global.count);
                    w->global.colors[w->global.count++] = local.colors[i];
                }
                usedGlobal[w->globalIndex.find(key)] = true;
            }
            allGlobal = true;
            globalSize = 1 << gif::tableBits(w->global.count);
        }
    }
    const bool disposeToBackground = w->disposal == DISPOSE_BACKGROUND;
    const bool needTransparent = unchangedTransparent || disposeToBackground;
    const bool wantTransparent = unchanged || needTransparent;

    bool useGlobal = allGlobal;
    int transparent = -1;
    if (useGlobal && wantTransparent) {
        // The lowest free entry keeps the values, and so the codes, small.
        for (int i = 0; i < globalSize && transparent < 0; i++)
            if (!usedGlobal[i])
                transparent = i;
        // A full table leaves the value just past it: transparent pixels are
        // never looked up, and one more bit per code beats drawing them.
        if (transparent < 0 && globalSize < zelPaletteSize)
            transparent = globalSize;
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
    if (transparent < 0 && needTransparent) {
        // The frame draws 256 colours, so no entry is left for the index
        // that its disposal clears to: the pixels the next frame turns
        // transparent would keep their colours. Nothing of it is written.
        gif::error(kMsgNoClearIndex);
        return false;
    }
    if (w->file == nullptr && !start(w))
        return false;
    const Plan plan{r, useGlobal ? &w->globalIndex : &drawn, transparent};
    gif::Table *table = useGlobal ? nullptr : &local;

    prepare(w, plan);
    const bool control = w->delay > 0 || transparent >= 0 || disposeToBackground;
    if (control && !gif::putControl(w->file, w->disposal, w->delay, transparent)) {
        gif::giflibError(w->file->Error);
        return false;
    }
    // With a choice to make, each way is coded into memory and the smallest
    // is written as it stands.
    if (transparent >= 0 && unchanged && openTrial(w)) {
        w->kept.size = 0;
        w->kept.failed = false;
        size_t bestStart = 0;
        size_t bestSize = 0;
        for (Choice choice : {Choice::transparent, Choice::own}) {
            const size_t start = w->kept.size;
            if (!putCoded(w, w->trial, plan, table, fillCoded(w, plan, choice))) {
                closeTrial(w);
                w->kept.failed = true;
                break;
            }
            if (choice == Choice::transparent || w->kept.size - start < bestSize) {
                bestStart = start;
                bestSize = w->kept.size - start;
            }
        }
        if (!w->kept.failed)
            return gif::putBytes(&w->sink, w->kept.data + bestStart, bestSize) && settleIfDue(w);
    }
    const bool ok = putCoded(w, w->file, plan, table, fillCoded(w, plan, Choice::transparent));
    if (!ok)
        gif::giflibError(w->file->Error);
    return ok && settleIfDue(w);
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
