// What the GIF readers share: the first-frame reader (gif_read.cpp) and
// the frame reader (gif_frames.cpp) open giflib over a context, walk its
// records to each image, clip frames to the screen and decode them, with
// zel's LZW decoder or, on their reference paths, giflib's line decoder.
// Not installed.
#ifndef ZEL_CODECS_GIF_READ_H
#define ZEL_CODECS_GIF_READ_H

#include <cstddef>

#include "codecs/gif_common.h"
#include "core/detail.h"

namespace zel::detail::gif::reading {

inline constexpr char kMsgNotGif[] = "not a GIF file\n";
inline constexpr char kMsgScreen[] = "logical screen of no size or beyond the pixel limit\n";
inline constexpr char kMsgFrame[] = "frame beyond the pixel limit\n";
inline constexpr char kMsgNoImage[] = "no image in the file\n";
inline constexpr char kMsgMemory[] = "cannot allocate the image\n";
inline constexpr int kSignatureSize = 6;

struct Control {
    int disposal;
    int delay;
    int transparent; // 0..255, or -1
};

// Whether a screen or frame of width x height (both positive) is within the
// pixel limit, as read once by the call.
inline bool withinLimit(int width, int height, long long limit) {
    return zel::detail::sizeAllowed(static_cast<unsigned long>(width),
                                    static_cast<unsigned long>(height), limit);
}

// Opens giflib over in and checks the logical screen against limit. Null,
// saying why, when the input is not a GIF (or too short to tell) or is
// damaged.
inline GifFileType *openReader(Source *source, long long limit) {
    int code = D_GIF_SUCCEEDED;
    GifFileType *file = DGifOpen(source, readSource, &code);
    if (file == nullptr) {
        if (code != D_GIF_ERR_NOT_GIF_FILE && source->consumed >= kSignatureSize)
            giflibError(code);
        else
            error(kMsgNotGif);
        return nullptr;
    }
    if (file->SWidth <= 0 || file->SHeight <= 0 ||
        !withinLimit(file->SWidth, file->SHeight, limit)) {
        error(kMsgScreen);
        DGifCloseFile(file, nullptr);
        return nullptr;
    }
    return file;
}

enum class Record { image, end, damage };

// Reads the records up to the next image descriptor; ctl receives that
// image's graphic control (the last one before it counts).
inline Record nextImage(GifFileType *file, Control *ctl) {
    *ctl = Control{DISPOSAL_UNSPECIFIED, 0, NO_TRANSPARENT_COLOR};
    for (;;) {
        GifRecordType type = UNDEFINED_RECORD_TYPE;
        if (DGifGetRecordType(file, &type) == GIF_ERROR)
            return Record::damage;
        if (type == TERMINATE_RECORD_TYPE)
            return Record::end;
        if (type == IMAGE_DESC_RECORD_TYPE) {
            if (getImageDesc(file, static_cast<Source *>(file->UserData)) ==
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
inline bool skipData(GifFileType *file, bool first) {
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
inline Clip clipFrame(const GifImageDesc &d, int screenWidth, int screenHeight) {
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
inline int rowsDecoded(const GifImageDesc &d, const Clip &clip) {
    return clip.empty() ? 0 : d.Interlace ? d.Height : clip.y1;
}

// The declared code size of the current image.
inline int codeSizeOf(GifFileType *file) { return static_cast<Source *>(file->UserData)->codeSize; }

// Decodes the current image with zel's decoder into frame (room for its
// width times rowsDecoded rows, in stored order), then calls put(y, row)
// for each row on the screen.
template <class Put>
inline bool decodeFrame(GifFileType *file, const Clip &clip, unsigned char *frame, Put put) {
    const GifImageDesc &d = file->Image;
    const int rows = rowsDecoded(d, clip);
    const size_t width = static_cast<size_t>(d.Width);
    if (!decodeImage(file, codeSizeOf(file), frame, width * static_cast<size_t>(rows)))
        return false;
    for (int n = 0; n < rows; n++) {
        const int y = d.Interlace ? interlacedRow(n, d.Height) : n;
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
inline bool decodeRows(GifFileType *file, const Clip &clip, Buffer rowBuffer, Put put) {
    const GifImageDesc &d = file->Image;
    if (clip.empty())
        return skipData(file, true);
    for (int n = 0; n < d.Height; n++) {
        const int y = d.Interlace ? interlacedRow(n, d.Height) : n;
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
inline const ColorMapObject *greyTable() {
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
inline const ColorMapObject *frameTable(GifFileType *file, long long limit) {
    const GifImageDesc &d = file->Image;
    const ColorMapObject *map = d.ColorMap != nullptr ? d.ColorMap : file->SColorMap;
    if (map == nullptr)
        map = greyTable();
    if (d.Width > 0 && d.Height > 0 && !withinLimit(d.Width, d.Height, limit)) {
        error(kMsgFrame);
        return nullptr;
    }
    return map;
}

inline void reportDamage(GifFileType *file, Record record) {
    if (record == Record::end)
        error(kMsgNoImage);
    else
        giflibError(file->Error);
}

} // namespace zel::detail::gif::reading

#endif // ZEL_CODECS_GIF_READ_H
