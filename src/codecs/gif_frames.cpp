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

// The screen as an image. The palette is the frame's own table, in its
// order, and the colours of earlier frames still on the screen that it lacks
// go to the slots past it, then to the table's slots that nothing on the
// screen shows, then to the transparent slot when no pixel is transparent;
// beyond that, those left over take the closest slot.
zelImagePtr screenImage(zelGifReader *r, const ColorMapObject *map, const Control &ctl,
                        bool interlace, SlotMap *slots, SlotMap *extras) {
    zelImagePtr im = zel::detail::imageCreateUnfilled(r->width, r->height);
    if (im == nullptr)
        return nullptr;
    const int count = map->ColorCount < zelPaletteSize ? map->ColorCount : zelPaletteSize;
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
    auto take = [&](int red, int green, int blue) {
        const int slot = places[nextPlace++];
        if (slot == transparentSlot)
            transparentSlot = -1;
        im->red[slot] = red;
        im->green[slot] = green;
        im->blue[slot] = blue;
        if (slot >= im->colorCount)
            im->colorCount = slot + 1;
        return slot;
    };
    if (transparentShown && transparentSlot < 0 && nextPlace < placeCount)
        transparentSlot = take(0, 0, 0);
    for (int i = 0; i < missingCount && nextPlace < placeCount; i++) {
        const Key key = missing[i];
        slots->insert(key, take(static_cast<int>(key >> 16 & 0xff),
                                static_cast<int>(key >> 8 & 0xff), static_cast<int>(key & 0xff)));
    }

    lastValid = false;
    int lastSlot = 0;
    const Key *p = r->canvas;
    for (int y = 0; y < r->height; y++) {
        unsigned char *row = im->pixels[y];
        for (int x = 0; x < r->width; x++, p++) {
            const Key key = *p;
            if (!lastValid || key != lastKey) {
                int slot;
                if (key == gif::kTransparent) {
                    slot = transparentSlot >= 0 ? transparentSlot : 0;
                } else {
                    slot = slots->find(key);
                    if (slot < 0) {
                        slot = closestSlot(im, key, transparentSlot);
                        slots->insert(key, slot);
                    }
                }
                lastKey = key;
                lastValid = true;
                lastSlot = slot;
                im->slotFree[slot] = 0;
            }
            row[x] = static_cast<unsigned char>(lastSlot);
        }
    }
    im->transparent = transparentSlot;
    im->interlace = interlace ? 1 : 0;
    return im;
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

zelImagePtr nextFrame(zelGifReader *r, int *delay) {
    // What the previous frame leaves behind.
    if (r->disposal == DISPOSE_BACKGROUND)
        fillArea(r, r->area, r->restoreKey);
    else if (r->disposal == DISPOSE_PREVIOUS && r->saved != nullptr)
        copyArea(r->canvas, r->saved, r->area, r->width);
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
    if (map == nullptr)
        return nullptr;
    const int count = map->ColorCount < zelPaletteSize ? map->ColorCount : zelPaletteSize;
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
    // Two maps: the palette's slots, and the colours it lacks.
    SlotMap *slots = static_cast<SlotMap *>(zelMalloc(2 * sizeof(SlotMap)));
    if (line == nullptr || slots == nullptr) {
        gif::error(kMsgMemory);
        zelFree(line);
        zelFree(slots);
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
        zelFree(slots);
        return nullptr;
    }
    zelImagePtr im = screenImage(r, map, ctl, d.Interlace, slots, slots + 1);
    zelFree(slots);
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
    r->width = r->file->SWidth;
    r->height = r->file->SHeight;
    const size_t pixels = static_cast<size_t>(r->width) * static_cast<size_t>(r->height);
    r->canvas = static_cast<Key *>(zelMalloc(pixels * sizeof(Key)));
    if (r->canvas == nullptr) {
        gif::error(kMsgMemory);
        DGifCloseFile(r->file, nullptr);
        zelFree(r);
        return nullptr;
    }
    r->saved = nullptr;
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
    zelFree(r->canvas);
    zelFree(r->saved);
    zelFree(r);
}

} // extern "C"
