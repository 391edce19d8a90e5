// The animated GIF writer's global table and the coding of a held frame
// (see gif_anim.cpp for how frames are held and disposed of).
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
#include <cstring>
#include <initializer_list>

#include "codecs/gif_anim.h"
#include "codecs/gif_common.h"
#include "zel.h"

namespace zel::detail::gif::anim {
namespace {

constexpr int kLoopBlockSize = 3;
constexpr char kNetscape[] = "NETSCAPE2.0";
constexpr int kNetscapeSize = 11;
// The most of the file held while the global table may still grow.
constexpr size_t kPendingLimit = 1 << 20;

bool putLoop(GifFileType *file, int loops) {
    const GifByteType block[kLoopBlockSize] = {1, static_cast<GifByteType>(loops & 0xff),
                                               static_cast<GifByteType>(loops >> 8 & 0xff)};
    return EGifPutExtensionLeader(file, APPLICATION_EXT_FUNC_CODE) != GIF_ERROR &&
           EGifPutExtensionBlock(file, kNetscapeSize, kNetscape) != GIF_ERROR &&
           EGifPutExtensionBlock(file, kLoopBlockSize, block) != GIF_ERROR &&
           EGifPutExtensionTrailer(file) != GIF_ERROR;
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

} // namespace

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

namespace {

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

} // namespace

void closeTrial(zelGifWriter *w) {
    if (w->trial != nullptr)
        gif::closeWriter(w->trial, &w->trialSink);
    w->trial = nullptr;
}

namespace {

// How the unchanged pixels inside a frame are coded; see the top of gif_anim.cpp.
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

} // namespace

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

} // namespace zel::detail::gif::anim
