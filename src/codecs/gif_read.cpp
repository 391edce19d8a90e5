// GIF readers over I/O contexts, through giflib: the first frame as one
// image, and every frame as a decoder shows it.
//
// giflib is read record by record, never slurped: sizes are checked against
// the readers' pixel limit before anything is allocated for them, and
// giflib's record of the images already read is dropped after each one, so
// that memory stays the same however many frames a file holds.
//
// Damaged input, as read here:
// - a pixel naming an entry beyond its colour table reads as index 0;
// - a transparent index beyond the table stays transparent (the image's
//   palette grows to hold it, the added entries black);
// - a frame with no colour table at all reads with a grey table (entry i
//   is grey i, for all 256);
// - an LZW minimum code size up to 11 is read as declared (the first codes
//   then take up to the full 12 bits; literals beyond 255 read as 0);
// - an LZW stream that ends before its frame does, codes the decoder cannot
//   follow, or any block giflib cannot read ends the read: null;
// - pixels beyond the frame's own size are never decoded, and the parts of
//   a frame outside the logical screen are clipped.
#include <cstdint>
#include <cstring>

#include "codecs/gif_common.h"
#include "core/detail.h"
#include "zel.h"

namespace gif = zel::detail::gif;
using gif::Key;

namespace {

constexpr char kMsgNotGif[] = "not a GIF file\n";
constexpr char kMsgScreen[] = "logical screen of no size or beyond the pixel limit\n";
constexpr char kMsgFrame[] = "frame beyond the pixel limit\n";
constexpr char kMsgNoImage[] = "no image in the file\n";
constexpr char kMsgMemory[] = "cannot allocate the image\n";
constexpr int kSignatureSize = 6;

struct Control {
    int disposal;
    int delay;
    int transparent; // 0..255, or -1
};

// Whether a screen or frame of width x height (both positive) is within the
// pixel limit, as read once by the call.
bool withinLimit(int width, int height, long long limit) {
    return zel::detail::sizeAllowed(static_cast<unsigned long>(width),
                                    static_cast<unsigned long>(height), limit);
}

// Opens giflib over in and checks the logical screen against limit. Null,
// saying why, when the input is not a GIF (or too short to tell) or is
// damaged.
GifFileType *openReader(gif::Source *source, long long limit) {
    int code = D_GIF_SUCCEEDED;
    GifFileType *file = DGifOpen(source, gif::readSource, &code);
    if (file == nullptr) {
        if (code != D_GIF_ERR_NOT_GIF_FILE && source->consumed >= kSignatureSize)
            gif::giflibError(code);
        else
            gif::error(kMsgNotGif);
        return nullptr;
    }
    if (file->SWidth <= 0 || file->SHeight <= 0 ||
        !withinLimit(file->SWidth, file->SHeight, limit)) {
        gif::error(kMsgScreen);
        DGifCloseFile(file, nullptr);
        return nullptr;
    }
    return file;
}

enum class Record { image, end, damage };

// Reads the records up to the next image descriptor; ctl receives that
// image's graphic control (the last one before it counts).
Record nextImage(GifFileType *file, Control *ctl) {
    *ctl = Control{DISPOSAL_UNSPECIFIED, 0, NO_TRANSPARENT_COLOR};
    for (;;) {
        GifRecordType type = UNDEFINED_RECORD_TYPE;
        if (DGifGetRecordType(file, &type) == GIF_ERROR)
            return Record::damage;
        if (type == TERMINATE_RECORD_TYPE)
            return Record::end;
        if (type == IMAGE_DESC_RECORD_TYPE) {
            if (gif::getImageDesc(file, static_cast<gif::Source *>(file->UserData)) ==
                GIF_ERROR)
                return Record::damage;
            // giflib appends every descriptor to a list of its own; only the
            // current one (file->Image) is used here.
            GifFreeSavedImages(file);
            file->ImageCount = 0;
            return Record::image;
        }
        if (type != EXTENSION_RECORD_TYPE)
            return Record::damage;
        int code = 0;
        GifByteType *block = nullptr;
        if (DGifGetExtension(file, &code, &block) == GIF_ERROR)
            return Record::damage;
        constexpr int kControlSize = 4;
        if (code == GRAPHICS_EXT_FUNC_CODE && block != nullptr && block[0] >= kControlSize) {
            GraphicsControlBlock gcb;
            if (DGifExtensionToGCB(kControlSize, block + 1, &gcb) != GIF_ERROR) {
                ctl->disposal = gcb.DisposalMode;
                ctl->delay = gcb.DelayTime;
                ctl->transparent = gcb.TransparentColor;
            }
        }
        while (block != nullptr)
            if (DGifGetExtensionNext(file, &block) == GIF_ERROR)
                return Record::damage;
    }
}

// Skips the rest of the current image's data, from the sub-block giflib is
// at (first set: from the start of the data, nothing decoded yet).
bool skipData(GifFileType *file, bool first) {
    GifByteType *block = nullptr;
    int codeSize = 0;
    if (first) {
        if (DGifGetCode(file, &codeSize, &block) == GIF_ERROR)
            return false;
    } else if (DGifGetCodeNext(file, &block) == GIF_ERROR) {
        return false;
    }
    while (block != nullptr)
        if (DGifGetCodeNext(file, &block) == GIF_ERROR)
            return false;
    return true;
}

// The part of the current frame that lies on the screen, in frame
// coordinates.
struct Clip {
    int x0, x1, y0, y1; // x0 <= x < x1, y0 <= y < y1
    bool empty() const { return x0 >= x1 || y0 >= y1; }
};

// A frame that lies wholly off the screen (or has no size) gets the one
// empty clip {0, 0, 0, 0}, never a reversed one, so that every area made
// from it spans nothing.
Clip clipFrame(const GifImageDesc &d, int screenWidth, int screenHeight) {
    Clip c{0, d.Width, 0, d.Height};
    if (d.Left < 0 || d.Top < 0) // not produced by giflib's 16-bit fields
        return Clip{0, 0, 0, 0};
    if (c.x1 > screenWidth - d.Left)
        c.x1 = screenWidth - d.Left;
    if (c.y1 > screenHeight - d.Top)
        c.y1 = screenHeight - d.Top;
    return c.empty() ? Clip{0, 0, 0, 0} : c;
}

// The rows of the current image that are decoded: every row of an
// interlaced image, else those down to the last on the screen (the rest are
// skipped without being decoded).
int rowsDecoded(const GifImageDesc &d, const Clip &clip) {
    return clip.empty() ? 0 : d.Interlace ? d.Height : clip.y1;
}

// The declared code size of the current image.
int codeSizeOf(GifFileType *file) { return static_cast<gif::Source *>(file->UserData)->codeSize; }

// Decodes the current image with zel's decoder into frame (room for its
// width times rowsDecoded rows, in stored order), then calls put(y, row)
// for each row on the screen.
template <class Put>
bool decodeFrame(GifFileType *file, const Clip &clip, unsigned char *frame, Put put) {
    const GifImageDesc &d = file->Image;
    const int rows = rowsDecoded(d, clip);
    const size_t width = static_cast<size_t>(d.Width);
    if (!gif::decodeImage(file, codeSizeOf(file), frame, width * static_cast<size_t>(rows)))
        return false;
    for (int n = 0; n < rows; n++) {
        const int y = d.Interlace ? gif::interlacedRow(n, d.Height) : n;
        if (y < clip.y1)
            put(y, frame + static_cast<size_t>(n) * width);
    }
    return true;
}

// Decodes the rows of the current image with giflib's line decoder, the
// reference. rowBuffer(y) gives where frame row y is decoded to (at least
// the frame's width); put(y, row) is called for each row on the screen once
// decoded. Once only rows below the screen are left, they are skipped
// without being decoded.
template <class Buffer, class Put>
bool decodeRows(GifFileType *file, const Clip &clip, Buffer rowBuffer, Put put) {
    const GifImageDesc &d = file->Image;
    if (clip.empty())
        return skipData(file, true);
    for (int n = 0; n < d.Height; n++) {
        const int y = d.Interlace ? gif::interlacedRow(n, d.Height) : n;
        if (!d.Interlace && y >= clip.y1)
            return skipData(file, n == 0);
        GifPixelType *row = rowBuffer(y);
        if (DGifGetLine(file, row, d.Width) == GIF_ERROR)
            return false;
        if (y < clip.y1)
            put(y, row);
    }
    return true;
}

// The table of a frame that has none: entry i is grey i.
const ColorMapObject *greyTable() {
    struct Grey {
        GifColorType colors[zelPaletteSize];
        ColorMapObject map;
        Grey() {
            for (int i = 0; i < zelPaletteSize; i++) {
                const auto v = static_cast<GifByteType>(i);
                colors[i] = GifColorType{v, v, v};
            }
            map.ColorCount = zelPaletteSize;
            map.BitsPerPixel = 8;
            map.SortFlag = false;
            map.Colors = colors;
        }
    };
    static const Grey grey; // made once, never changed
    return &grey.map;
}

// The current frame's colour table (its own, the global one, or grey);
// null, said, when the frame is beyond the pixel limit.
const ColorMapObject *frameTable(GifFileType *file, long long limit) {
    const GifImageDesc &d = file->Image;
    const ColorMapObject *map = d.ColorMap != nullptr ? d.ColorMap : file->SColorMap;
    if (map == nullptr)
        map = greyTable();
    if (d.Width > 0 && d.Height > 0 && !withinLimit(d.Width, d.Height, limit)) {
        gif::error(kMsgFrame);
        return nullptr;
    }
    return map;
}

void reportDamage(GifFileType *file, Record record) {
    if (record == Record::end)
        gif::error(kMsgNoImage);
    else
        gif::giflibError(file->Error);
}

// ---- The first frame --------------------------------------------------------

// Whether any of n values lies at or beyond count, a power of two.
bool beyondTable(const unsigned char *values, int n, int count) {
    if (count >= zelPaletteSize)
        return false;
    unsigned char all = 0;
    for (int i = 0; i < n; i++)
        all = static_cast<unsigned char>(all | values[i]);
    return all >= count;
}


// The first frame placed row by row, each row checked against the table
// and marked on its own: decoded by giflib into line when plain (the
// reference path), else by zel's decoder into frame.
bool placeRows(GifFileType *file, zelImagePtr im, const Clip &clip, bool plain,
               GifPixelType *buffer, const unsigned char lut[zelPaletteSize], int count,
               zel::detail::SlotScan *scan) {
    const GifImageDesc &d = file->Image;
    auto put = [&](int y, GifPixelType *row) {
        unsigned char *dst = im->pixels[d.Top + y] + d.Left;
        const int n = clip.x1 - clip.x0;
        // Rows whose values all lie in the table are already right.
        const bool beyond = beyondTable(row + clip.x0, n, count);
        if (beyond)
            for (int x = clip.x0; x < clip.x1; x++)
                dst[x] = lut[row[x]];
        else if (row != dst)
            std::memcpy(dst + clip.x0, row + clip.x0, static_cast<size_t>(n));
        scan->mark(dst + clip.x0, nullptr, static_cast<std::size_t>(n));
    };
    if (!plain)
        return decodeFrame(file, clip, buffer, put);
    // A frame as wide as the screen is decoded straight into the image.
    const bool direct = d.Left == 0 && d.Width == im->width;
    return decodeRows(
        file, clip,
        [&](int y) { return direct && y < clip.y1 ? im->pixels[d.Top + y] : buffer; }, put);
}

// A frame stored row after row and as wide as the screen: its rows on the
// screen lie one after another in the new image's block (every row of an
// image is allocated in one piece, in order), so they are decoded there in
// one piece, then each is checked against the table and marked (each row
// against the one above it).
bool placeBlock(GifFileType *file, zelImagePtr im, const Clip &clip,
                const unsigned char lut[zelPaletteSize], int count, zel::detail::SlotScan *scan) {
    const GifImageDesc &d = file->Image;
    const int width = im->width;
    const int rows = clip.y1;
    if (!gif::decodeImage(file, codeSizeOf(file), im->pixels[d.Top],
                          static_cast<size_t>(width) * static_cast<size_t>(rows)))
        return false;
    for (int v = d.Top; v < d.Top + rows; v++) {
        unsigned char *row = im->pixels[v];
        if (beyondTable(row, width, count))
            for (int x = 0; x < width; x++)
                row[x] = lut[row[x]];
        scan->mark(row, v > d.Top ? im->pixels[v - 1] : nullptr, static_cast<std::size_t>(width));
    }
    return true;
}

zelImagePtr readFirstFrame(zelIOCtx *in, bool plain, bool *wide) {
    // One reading of the pixel limit for the screen and the frame.
    const long long limit = zel::detail::pixelLimit();
    gif::Source source = gif::sourceOver(in, plain);
    GifFileType *file = openReader(&source, limit);
    if (file == nullptr)
        return nullptr;
    Control ctl;
    const Record record = nextImage(file, &ctl);
    if (wide != nullptr)
        *wide = source.codeSize > 8;
    if (record != Record::image) {
        reportDamage(file, record);
        DGifCloseFile(file, nullptr);
        return nullptr;
    }
    const GifImageDesc &d = file->Image;
    const ColorMapObject *map = frameTable(file, limit);
    if (map == nullptr) {
        DGifCloseFile(file, nullptr);
        return nullptr;
    }
    const int width = file->SWidth;
    const int height = file->SHeight;
    const int count = map->ColorCount < zelPaletteSize ? map->ColorCount : zelPaletteSize;
    const int transparent = ctl.transparent;

    // What each decoded byte becomes: itself, the transparent index, or 0
    // beyond the table.
    unsigned char lut[zelPaletteSize];
    for (int v = 0; v < zelPaletteSize; v++)
        lut[v] = static_cast<unsigned char>(v == transparent || v < count ? v : 0);
    // Outside the frame, the screen shows through where the frame has a
    // transparent index, else the background entry.
    const unsigned char background = static_cast<unsigned char>(
        transparent >= 0 ? transparent
                         : file->SBackGroundColor < count ? file->SBackGroundColor : 0);

    const Clip clip = clipFrame(d, width, height);
    const bool block = !plain && !clip.empty() && !d.Interlace && d.Left == 0 && d.Width == width;
    zelImagePtr im = zel::detail::imageCreateUnfilled(width, height);
    // A row for giflib's decoder, or the frame for zel's.
    GifPixelType *line = nullptr;
    if (!block) {
        const size_t rows = plain ? 1 : static_cast<size_t>(rowsDecoded(d, clip));
        const size_t bytes = static_cast<size_t>(d.Width) * rows;
        line = static_cast<GifPixelType *>(zelMalloc(bytes > 0 ? bytes : 1));
    }
    if (im == nullptr || (line == nullptr && !block)) {
        gif::error(kMsgMemory);
        zelImageDestroy(im);
        zelFree(line);
        DGifCloseFile(file, nullptr);
        return nullptr;
    }
    bool used[zelPaletteSize] = {};
    zel::detail::SlotScan scan(used, transparent >= count ? count + 1 : count);
    const bool covers = !clip.empty() && d.Left == 0 && d.Top == 0 && clip.x1 == width &&
                        clip.y1 == height;
    if (!covers) {
        for (int y = 0; y < height; y++)
            std::memset(im->pixels[y], background, static_cast<size_t>(width));
        scan.mark(&background, nullptr, 1);
    }
    const bool ok = block ? placeBlock(file, im, clip, lut, count, &scan)
                          : placeRows(file, im, clip, plain, line, lut, count, &scan);
    zelFree(line);
    if (!ok) {
        gif::giflibError(file->Error);
        zelImageDestroy(im);
        DGifCloseFile(file, nullptr);
        return nullptr;
    }

    int colors = count;
    if (transparent >= colors)
        colors = transparent + 1;
    im->colorCount = colors;
    for (int i = 0; i < colors; i++) {
        const bool inTable = i < count;
        im->red[i] = inTable ? map->Colors[i].Red : 0;
        im->green[i] = inTable ? map->Colors[i].Green : 0;
        im->blue[i] = inTable ? map->Colors[i].Blue : 0;
    }
    for (int i = 0; i < zelPaletteSize; i++)
        im->slotFree[i] = used[i] ? 0 : 1;
    im->transparent = transparent;
    im->interlace = d.Interlace ? 1 : 0;
    DGifCloseFile(file, nullptr);
    return im;
}

} // namespace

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

zelImagePtr readGifPlain(zelIOCtx *in, bool *wide) {
    if (wide != nullptr)
        *wide = false;
    return in != nullptr ? readFirstFrame(in, true, wide) : nullptr;
}

zelGifReader *newPlainReader(zelIOCtx *in) { return newReader(in, true); }

int lastCodeSize(const zelGifReader *r) { return r->source.codeSize; }

} // namespace zel::detail::gif

extern "C" {

zelImagePtr zelImageCreateFromGifCtx(zelIOCtx *in) {
    if (in == nullptr)
        return nullptr;
    return readFirstFrame(in, false, nullptr);
}

zelImagePtr zelImageCreateFromGif(FILE *in) {
    if (in == nullptr)
        return nullptr;
    zelIOCtx *ctx = zelNewFileCtx(in);
    if (ctx == nullptr)
        return nullptr;
    zelImagePtr im = zelImageCreateFromGifCtx(ctx);
    ctx->freeCtx(ctx);
    return im;
}

zelImagePtr zelImageCreateFromGifPtr(int size, const void *data) {
    if (data == nullptr || size <= 0)
        return nullptr;
    // The context adopts a block of its own: the caller's bytes stay theirs.
    void *copy = zelMalloc(static_cast<size_t>(size));
    if (copy == nullptr)
        return nullptr;
    std::memcpy(copy, data, static_cast<size_t>(size));
    zelIOCtx *ctx = zelNewDynamicCtx(size, copy);
    if (ctx == nullptr) {
        zelFree(copy);
        return nullptr;
    }
    zelImagePtr im = zelImageCreateFromGifCtx(ctx);
    ctx->freeCtx(ctx);
    return im;
}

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
