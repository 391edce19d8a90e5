// The GIF frame reader: every frame as a decoder shows it, composed on the
// logical screen with each frame's disposal, through giflib record by
// record (see gif_read.cpp for how damaged input reads).
#include <cstdint>
#include <cstring>

#include "codecs/gif_common.h"
#include "codecs/gif_read.h"
#include "core/detail.h"
#include "zel.h"

namespace gif = zel::detail::gif;
using gif::Key;
using namespace zel::detail::gif::reading;

// ---- Frame by frame ---------------------------------------------------------

namespace {

class SlotMap;

// What the frame handed out last was made of. The next frame changes only
// the part of the screen its disposal and its own area cover; when its
// palette comes out the same (the same table and transparent index, the
// same colours placed past it, in the same order), every pixel outside that
// part keeps its slot, and only the part is looked up again.
struct Shown {
    bool valid;          // the fields below describe the frame handed out
    int count;           // its table's entries, their colours
    GifColorType table[zelPaletteSize];
    int tableTransparent; // the frame's transparent index
    int colors;          // the first slot past the table
    int takes;           // slots given to colours the table lacks, or to
    int missing;         // transparency; of them, to colours
    int transparent;     // the image's transparent index
    int colorCount;
    int red[zelPaletteSize];
    int green[zelPaletteSize];
    int blue[zelPaletteSize];
    bool placed[zelPaletteSize]; // given to placedKey[slot]
    Key placedKey[zelPaletteSize];
    long counts[zelPaletteSize]; // pixels of each slot
    unsigned char *slots;        // the slot of each pixel
};

} // namespace

// The reader keeps the screen as a decoder shows it, one colour key a pixel,
// so that frames with tables of their own compose as they should; each frame
// handed out gets a palette of its own.
struct zelGifReader {
    gif::Source source;
    GifFileType *file;
    long long limit; // the pixel limit, as read when the reader was made
    int width;
    int height;
    Key *canvas;
    Key *saved;      // the screen under a frame to be restored (disposal 3)
    bool plain;      // frames decoded by giflib's line decoder: the reference
    bool started;
    bool done;
    // The previous frame's disposal, applied before the next frame is drawn.
    int disposal;
    Clip area;       // the previous frame on the screen, in screen coordinates
    Key restoreKey;  // what disposal to background leaves there
    // Made for the first frame: the palette's slots and the colours it
    // lacks, and what the frame handed out last was made of (not kept by
    // the plain reader, the reference, which makes every frame afresh).
    SlotMap *maps;
    Shown *shown;
};

namespace {

Key tableKey(const ColorMapObject *map, int index) {
    const GifColorType &c = map->Colors[index];
    return gif::keyOf(c.Red, c.Green, c.Blue);
}

// A small map from colour keys to palette slots, for building a frame's
// palette from the screen.
class SlotMap {
  public:
    static constexpr int kSize = 1 << 12;
    static constexpr int kLoadLimit = kSize * 3 / 4;

    int find(Key key) const {
        for (unsigned i = hash(key);; i = (i + 1) & (kSize - 1)) {
            if (slot_[i] < 0)
                return -1;
            if (key_[i] == key)
                return slot_[i];
        }
    }
    void insert(Key key, int slot) {
        if (count_ >= kLoadLimit)
            return; // full: later lookups fall back to a search
        unsigned i = hash(key);
        while (slot_[i] >= 0) {
            if (key_[i] == key)
                return;
            i = (i + 1) & (kSize - 1);
        }
        key_[i] = key;
        slot_[i] = static_cast<short>(slot);
        count_++;
    }
    void clear() {
        std::memset(slot_, 0xff, sizeof slot_);
        count_ = 0;
    }

  private:
    static unsigned hash(Key key) { return (key * 2654435761u) >> (32 - 12); }
    Key key_[kSize];
    short slot_[kSize];
    int count_ = 0;
};

// The slot closest to key among the palette's opaque slots.
int closestSlot(zelImagePtr im, Key key, int transparentSlot) {
    const int r = static_cast<int>(key >> 16 & 0xff);
    const int g = static_cast<int>(key >> 8 & 0xff);
    const int b = static_cast<int>(key & 0xff);
    int best = 0;
    long bestDistance = -1;
    for (int i = 0; i < im->colorCount; i++) {
        if (i == transparentSlot)
            continue;
        const long dr = im->red[i] - r, dg = im->green[i] - g, db = im->blue[i] - b;
        const long distance = dr * dr + dg * dg + db * db;
        if (bestDistance < 0 || distance < bestDistance) {
            bestDistance = distance;
            best = i;
        }
    }
    return best;
}

// Runs of a colour at least this long are filled by memset.
constexpr int kLongRun = 16;

int tableCount(const ColorMapObject *map) {
    return map->ColorCount < zelPaletteSize ? map->ColorCount : zelPaletteSize;
}

// The screen as an image. The palette is the frame's own table, in its
// order, and the colours of earlier frames still on the screen that it lacks
// go to the slots past it, then to the table's slots that nothing on the
// screen shows, then to the transparent slot when no pixel is transparent;
// beyond that, those left over take the closest slot.
zelImagePtr screenImage(zelGifReader *r, const ColorMapObject *map, const Control &ctl,
                        bool interlace) {
    zelImagePtr im = zel::detail::imageCreateUnfilled(r->width, r->height);
    if (im == nullptr)
        return nullptr;
    SlotMap *slots = r->maps;
    SlotMap *extras = r->maps + 1;
    Shown scratch; // what the plain reader does not keep
    scratch.slots = nullptr;
    Shown &shown = r->shown != nullptr ? *r->shown : scratch;
    const int count = tableCount(map);
    int transparentSlot = ctl.transparent;
    const int colors = count > transparentSlot ? count : transparentSlot + 1;
    slots->clear();
    extras->clear();
    for (int i = 0; i < zelPaletteSize; i++) {
        const bool inTable = i < count;
        im->red[i] = inTable ? map->Colors[i].Red : 0;
        im->green[i] = inTable ? map->Colors[i].Green : 0;
        im->blue[i] = inTable ? map->Colors[i].Blue : 0;
        im->slotFree[i] = 1;
        if (i != transparentSlot && inTable)
            slots->insert(tableKey(map, i), i);
        shown.placed[i] = false;
    }
    im->colorCount = colors;
    const size_t pixels = static_cast<size_t>(r->width) * static_cast<size_t>(r->height);

    // Which table slots the screen shows, and the colours the table lacks.
    bool shows[zelPaletteSize] = {};
    bool transparentShown = false;
    Key missing[zelPaletteSize];
    int missingCount = 0;
    Key lastKey = 0;
    bool lastValid = false;
    for (size_t p = 0; p < pixels; p++) {
        const Key key = r->canvas[p];
        if (lastValid && key == lastKey)
            continue;
        lastKey = key;
        lastValid = true;
        if (key == gif::kTransparent) {
            transparentShown = true;
            continue;
        }
        const int slot = slots->find(key);
        if (slot >= 0)
            shows[slot] = true;
        else if (missingCount < zelPaletteSize && extras->find(key) < 0) {
            extras->insert(key, missingCount);
            missing[missingCount++] = key;
        }
    }
    // Places for them: the slots past the table, then table slots unseen.
    int places[zelPaletteSize];
    int placeCount = 0;
    for (int i = colors; i < zelPaletteSize; i++)
        places[placeCount++] = i;
    for (int i = 0; i < colors; i++)
        if (!shows[i] && i != transparentSlot)
            places[placeCount++] = i;
    // Last, the transparent slot, when nothing on the screen is transparent:
    // a screen of 256 colours needs it (the image then has no transparent
    // index).
    if (!transparentShown && transparentSlot >= 0)
        places[placeCount++] = transparentSlot;
    int nextPlace = 0;
    auto take = [&](Key key, int red, int green, int blue) {
        const int slot = places[nextPlace++];
        if (slot == transparentSlot)
            transparentSlot = -1;
        im->red[slot] = red;
        im->green[slot] = green;
        im->blue[slot] = blue;
        if (slot >= im->colorCount)
            im->colorCount = slot + 1;
        shown.placed[slot] = true;
        shown.placedKey[slot] = key;
        return slot;
    };
    if (transparentShown && transparentSlot < 0 && nextPlace < placeCount)
        transparentSlot = take(gif::kTransparent, 0, 0, 0);
    const int transparentTakes = nextPlace;
    for (int i = 0; i < missingCount && nextPlace < placeCount; i++) {
        const Key key = missing[i];
        slots->insert(key, take(key, static_cast<int>(key >> 16 & 0xff),
                                static_cast<int>(key >> 8 & 0xff), static_cast<int>(key & 0xff)));
    }

    // The next frame may start from this one's slots only if every colour
    // on the screen has a slot of its own: none took the closest one, and
    // transparency has one.
    bool distinct = true;
    long counts[zelPaletteSize] = {}; // here, where no store can reach the reader
    lastValid = false;
    int lastSlot = 0;
    const int width = r->width;
    for (int y = 0; y < r->height; y++) {
        unsigned char *row = im->pixels[y];
        const Key *keys = r->canvas + static_cast<size_t>(y) * width;
        // Run by run: a run of one colour takes one slot.
        for (int x = 0; x < width;) {
            const Key key = keys[x];
            int end = x + 1;
            while (end < width && keys[end] == key)
                end++;
            if (!lastValid || key != lastKey) {
                int slot;
                if (key == gif::kTransparent) {
                    slot = transparentSlot >= 0 ? transparentSlot : 0;
                    distinct = distinct && transparentSlot >= 0;
                } else {
                    slot = slots->find(key);
                    if (slot < 0) {
                        slot = closestSlot(im, key, transparentSlot);
                        slots->insert(key, slot);
                        distinct = false;
                    }
                }
                lastKey = key;
                lastValid = true;
                lastSlot = slot;
                im->slotFree[slot] = 0;
            }
            counts[lastSlot] += end - x;
            if (end - x >= kLongRun) {
                std::memset(row + x, lastSlot, static_cast<size_t>(end - x));
                x = end;
            }
            for (; x < end; x++)
                row[x] = static_cast<unsigned char>(lastSlot);
        }
    }
    std::memcpy(shown.counts, counts, sizeof counts);
    im->transparent = transparentSlot;
    im->interlace = interlace ? 1 : 0;

    shown.valid = distinct && shown.slots != nullptr;
    if (shown.valid) {
        shown.count = count;
        std::memcpy(shown.table, map->Colors, sizeof(GifColorType) * static_cast<size_t>(count));
        shown.tableTransparent = ctl.transparent;
        shown.colors = colors;
        shown.takes = nextPlace;
        shown.missing = nextPlace - transparentTakes;
        shown.transparent = transparentSlot;
        shown.colorCount = im->colorCount;
        std::memcpy(shown.red, im->red, sizeof shown.red);
        std::memcpy(shown.green, im->green, sizeof shown.green);
        std::memcpy(shown.blue, im->blue, sizeof shown.blue);
        for (int y = 0; y < r->height; y++)
            std::memcpy(shown.slots + static_cast<size_t>(y) * r->width, im->pixels[y],
                        static_cast<size_t>(r->width));
    }
    return im;
}

// The screen as an image made from the frame handed out last, when only the
// pixels in changed differ and the palette comes out the same: exactly what
// screenImage gives. False when it cannot be made so (*out null), or
// *out is null when out of memory.
bool reusedImage(zelGifReader *r, const ColorMapObject *map, const Control &ctl, bool interlace,
                 const Clip &changed, zelImagePtr *out) {
    *out = nullptr;
    if (r->shown == nullptr)
        return false;
    Shown &shown = *r->shown;
    const int count = tableCount(map);
    if (!shown.valid || shown.count != count || shown.tableTransparent != ctl.transparent ||
        std::memcmp(shown.table, map->Colors, sizeof(GifColorType) * static_cast<size_t>(count)))
        return false;
    shown.valid = false; // until the slots below are all known
    bool had[zelPaletteSize];
    for (int i = 0; i < zelPaletteSize; i++)
        had[i] = shown.counts[i] > 0;
    // Whether a pixel of a colour placed past the table changes: with two
    // or more such colours, the order they first show in may change.
    bool placedTouched = false;
    bool placedColour[zelPaletteSize];
    for (int i = 0; i < zelPaletteSize; i++)
        placedColour[i] = shown.placed[i] && shown.placedKey[i] != gif::kTransparent;
    const SlotMap &slots = r->maps[0];
    // Held here: the stores to slots below may reach anything in memory.
    const Key *canvas = r->canvas;
    unsigned char *slotOf = shown.slots;
    long *counts = shown.counts;
    const size_t width = static_cast<size_t>(r->width);
    for (int y = changed.y0; y < changed.y1; y++) {
        const Key *keys = canvas + static_cast<size_t>(y) * width;
        unsigned char *row = slotOf + static_cast<size_t>(y) * width;
        Key lastKey = 0;
        int lastSlot = -1;
        for (int x = changed.x0; x < changed.x1; x++) {
            const Key key = keys[x];
            if (lastSlot < 0 || key != lastKey) {
                lastKey = key;
                lastSlot = key == gif::kTransparent ? shown.transparent : slots.find(key);
                // A colour seen for the first time, or a table colour whose
                // slot went to another colour since nothing showed it.
                if (lastSlot < 0 || (shown.placed[lastSlot] && shown.placedKey[lastSlot] != key))
                    return false;
            }
            const int old = row[x];
            if (old == lastSlot)
                continue; // the same colour: each has a slot of its own
            placedTouched = placedTouched || placedColour[old] || placedColour[lastSlot];
            counts[old]--;
            counts[lastSlot]++;
            row[x] = static_cast<unsigned char>(lastSlot);
        }
    }
    if (placedTouched && shown.missing >= 2)
        return false;
    // A slot that comes to be shown or not: a placed colour gone, or a table
    // slot that moves the places after the first ones past the table.
    const bool placesPastTable = shown.takes <= zelPaletteSize - shown.colors;
    for (int i = 0; i < zelPaletteSize; i++)
        if ((shown.counts[i] > 0) != had[i] && (shown.placed[i] || !placesPastTable))
            return false;
    shown.valid = true;

    zelImagePtr im = zel::detail::imageCreateUnfilled(r->width, r->height);
    if (im == nullptr)
        return true;
    std::memcpy(im->red, shown.red, sizeof shown.red);
    std::memcpy(im->green, shown.green, sizeof shown.green);
    std::memcpy(im->blue, shown.blue, sizeof shown.blue);
    for (int i = 0; i < zelPaletteSize; i++)
        im->slotFree[i] = shown.counts[i] > 0 ? 0 : 1;
    im->colorCount = shown.colorCount;
    im->transparent = shown.transparent;
    im->interlace = interlace ? 1 : 0;
    for (int y = 0; y < r->height; y++)
        std::memcpy(im->pixels[y], shown.slots + static_cast<size_t>(y) * r->width,
                    static_cast<size_t>(r->width));
    *out = im;
    return true;
}

// Both take an area of the screen, empty or within it.
void fillArea(zelGifReader *r, const Clip &a, Key key) {
    if (a.empty())
        return;
    for (int y = a.y0; y < a.y1; y++)
        for (int x = a.x0; x < a.x1; x++)
            r->canvas[static_cast<size_t>(y) * r->width + x] = key;
}

void copyArea(Key *to, const Key *from, const Clip &a, int width) {
    if (a.empty())
        return;
    for (int y = a.y0; y < a.y1; y++) {
        const size_t at = static_cast<size_t>(y) * width + a.x0;
        std::memcpy(to + at, from + at, sizeof(Key) * static_cast<size_t>(a.x1 - a.x0));
    }
}

// What the reader needs once it reads a frame.
bool makeScratch(zelGifReader *r) {
    if (r->maps == nullptr)
        r->maps = static_cast<SlotMap *>(zelMalloc(2 * sizeof(SlotMap)));
    if (!r->plain && r->shown == nullptr) {
        r->shown = static_cast<Shown *>(zelMalloc(sizeof(Shown)));
        if (r->shown != nullptr) {
            r->shown->valid = false;
            r->shown->slots = static_cast<unsigned char *>(
                zelMalloc(static_cast<size_t>(r->width) * static_cast<size_t>(r->height)));
        }
    }
    if (r->maps == nullptr || (!r->plain && (r->shown == nullptr || r->shown->slots == nullptr))) {
        gif::error(kMsgMemory);
        return false;
    }
    return true;
}

// The smallest area holding both.
Clip unite(const Clip &a, const Clip &b) {
    if (a.empty())
        return b;
    if (b.empty())
        return a;
    return Clip{a.x0 < b.x0 ? a.x0 : b.x0, a.x1 > b.x1 ? a.x1 : b.x1, a.y0 < b.y0 ? a.y0 : b.y0,
                a.y1 > b.y1 ? a.y1 : b.y1};
}

zelImagePtr nextFrame(zelGifReader *r, int *delay) {
    // What the previous frame leaves behind.
    Clip changed{0, 0, 0, 0};
    if (r->disposal == DISPOSE_BACKGROUND) {
        fillArea(r, r->area, r->restoreKey);
        changed = r->area;
    } else if (r->disposal == DISPOSE_PREVIOUS && r->saved != nullptr) {
        copyArea(r->canvas, r->saved, r->area, r->width);
        changed = r->area;
    }
    r->disposal = DISPOSAL_UNSPECIFIED;

    GifFileType *file = r->file;
    Control ctl;
    const Record record = nextImage(file, &ctl);
    if (record != Record::image) {
        if (record == Record::damage || !r->started)
            reportDamage(file, record);
        return nullptr;
    }
    const GifImageDesc &d = file->Image;
    const ColorMapObject *map = frameTable(file, r->limit);
    if (map == nullptr || !makeScratch(r))
        return nullptr;
    const int count = tableCount(map);
    const int transparent = ctl.transparent;

    // The screen outside the first frame, and what disposal to background
    // leaves: transparent when the frame has a transparent index, else the
    // background entry when the table holds it, else entry 0.
    const int background = file->SBackGroundColor < count ? file->SBackGroundColor : 0;
    const Key backgroundKey = transparent >= 0 ? gif::kTransparent : tableKey(map, background);
    const Clip clip = clipFrame(d, r->width, r->height);
    const Clip area = clip.empty() ? Clip{0, 0, 0, 0}
                                   : Clip{d.Left + clip.x0, d.Left + clip.x1, d.Top + clip.y0,
                                          d.Top + clip.y1};
    if (!r->started) {
        // As the first image reader composes it: the frame's own transparent
        // pixels stay transparent.
        const size_t pixels = static_cast<size_t>(r->width) * static_cast<size_t>(r->height);
        for (size_t i = 0; i < pixels; i++)
            r->canvas[i] = backgroundKey;
        if (!clip.empty())
            fillArea(r, area, gif::kTransparent);
        r->started = true;
    }
    if (ctl.disposal == DISPOSE_PREVIOUS && !clip.empty()) {
        if (r->saved == nullptr) {
            const size_t pixels = static_cast<size_t>(r->width) * static_cast<size_t>(r->height);
            r->saved = static_cast<Key *>(zelMalloc(pixels * sizeof(Key)));
            if (r->saved == nullptr) {
                gif::error(kMsgMemory);
                return nullptr;
            }
        }
        copyArea(r->saved, r->canvas, area, r->width);
    }

    // Each decoded byte as a colour key; kSkip for the transparent index.
    constexpr std::uint64_t kSkip = 1ull << 32;
    std::uint64_t keys[zelPaletteSize];
    for (int v = 0; v < zelPaletteSize; v++) {
        const int index = v < count ? v : 0;
        keys[v] = v == transparent || index == transparent ? kSkip : tableKey(map, index);
    }
    // A row for giflib's decoder, or the frame for zel's.
    const size_t rows = r->plain ? 1 : static_cast<size_t>(rowsDecoded(d, clip));
    const size_t bytes = static_cast<size_t>(d.Width) * rows;
    auto *line = static_cast<GifPixelType *>(zelMalloc(bytes > 0 ? bytes : 1));
    if (line == nullptr) {
        gif::error(kMsgMemory);
        return nullptr;
    }
    auto put = [&](int y, GifPixelType *row) {
        Key *dst = r->canvas + static_cast<size_t>(d.Top + y) * r->width + d.Left;
        for (int x = clip.x0; x < clip.x1; x++) {
            const std::uint64_t key = keys[row[x]];
            if (key != kSkip)
                dst[x] = static_cast<Key>(key);
        }
    };
    const bool ok = r->plain ? decodeRows(file, clip, [&](int) { return line; }, put)
                             : decodeFrame(file, clip, line, put);
    zelFree(line);
    if (!ok) {
        gif::giflibError(file->Error);
        return nullptr;
    }
    zelImagePtr im = nullptr;
    if (!reusedImage(r, map, ctl, d.Interlace, unite(changed, area), &im))
        im = screenImage(r, map, ctl, d.Interlace);
    if (im == nullptr) {
        gif::error(kMsgMemory);
        return nullptr;
    }
    r->disposal = ctl.disposal;
    r->area = area;
    // Disposal to background clears to transparent when the frame had a
    // transparent index, else to the background colour.
    r->restoreKey = backgroundKey;
    if (delay != nullptr)
        *delay = ctl.delay;
    return im;
}

void freeBuffers(zelGifReader *r) {
    zelFree(r->canvas);
    zelFree(r->saved);
    zelFree(r->maps);
    if (r->shown != nullptr)
        zelFree(r->shown->slots);
    zelFree(r->shown);
    zelFree(r);
}

zelGifReader *newReader(zelIOCtx *in, bool plain) {
    if (in == nullptr)
        return nullptr;
    auto *r = static_cast<zelGifReader *>(zelMalloc(sizeof(zelGifReader)));
    if (r == nullptr)
        return nullptr;
    r->source = gif::sourceOver(in, plain);
    r->plain = plain;
    // Read once: the screen and every frame are held to the limit in force
    // when the reader was made.
    r->limit = zel::detail::pixelLimit();
    r->file = openReader(&r->source, r->limit);
    if (r->file == nullptr) {
        zelFree(r);
        return nullptr;
    }
    r->saved = nullptr;
    r->width = r->file->SWidth;
    r->height = r->file->SHeight;
    const size_t pixels = static_cast<size_t>(r->width) * static_cast<size_t>(r->height);
    r->canvas = static_cast<Key *>(zelMalloc(pixels * sizeof(Key)));
    r->maps = nullptr;
    r->shown = nullptr;
    if (r->canvas == nullptr) {
        gif::error(kMsgMemory);
        DGifCloseFile(r->file, nullptr);
        freeBuffers(r);
        return nullptr;
    }
    r->started = false;
    r->done = false;
    r->disposal = DISPOSAL_UNSPECIFIED;
    r->area = Clip{0, 0, 0, 0};
    r->restoreKey = gif::kTransparent;
    return r;
}

} // namespace

namespace zel::detail::gif {

zelGifReader *newPlainReader(zelIOCtx *in) { return newReader(in, true); }

int lastCodeSize(const zelGifReader *r) { return r->source.codeSize; }

} // namespace zel::detail::gif

extern "C" {

zelGifReader *zelGifReaderNew(zelIOCtx *in) { return newReader(in, false); }

zelImagePtr zelGifReaderNext(zelGifReader *r, int *delayCentiseconds) {
    if (r == nullptr || r->done)
        return nullptr;
    zelImagePtr im = nextFrame(r, delayCentiseconds);
    if (im == nullptr)
        r->done = true;
    return im;
}

void zelGifReaderFree(zelGifReader *r) {
    if (r == nullptr)
        return;
    DGifCloseFile(r->file, nullptr);
    freeBuffers(r);
}

} // extern "C"
