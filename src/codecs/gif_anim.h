// The animated GIF writer's state, shared by its two sources: gif_anim.cpp
// (frames added, compared with the screen, the public calls) and
// gif_anim_flush.cpp (the global table, and how a held frame is coded and
// written). Not installed.
#ifndef ZEL_CODECS_GIF_ANIM_H
#define ZEL_CODECS_GIF_ANIM_H

#include <cstddef>
#include <cstring>

#include "codecs/gif_common.h"
#include "zel.h"

namespace zel::detail::gif::anim {

inline constexpr char kMsgMemory[] = "cannot allocate the animation writer\n";
inline constexpr char kMsgNoClearIndex[] =
    "cannot turn pixels transparent after a frame of 256 colours\n";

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

inline Key keyOf(const GifColorType &c) { return gif::keyOf(c.Red, c.Green, c.Blue); }

inline GifColorType colorOf(Key key) {
    return GifColorType{static_cast<GifByteType>(key >> 16 & 0xff),
                        static_cast<GifByteType>(key >> 8 & 0xff),
                        static_cast<GifByteType>(key & 0xff)};
}

} // namespace zel::detail::gif::anim

// The writer (named in zel.h).
struct zelGifWriter {
    using Key = zel::detail::gif::Key;
    zelIOCtx *out;
    zel::detail::gif::Sink sink; // the context once the table is settled, else pending
    GifFileType *file;
    zel::detail::gif::Kept pending; // the file so far, while the global table may grow
    size_t headerSize;              // ... its provisional header and loop extension
    bool settled;
    int width;
    int height;
    int loops;
    bool failed;
    long frames;
    // The first frame's colours in slot order, until the header is written.
    Key firstKeys[zelPaletteSize];
    int firstCount;
    zel::detail::gif::Table global;
    zel::detail::gif::anim::KeyIndex globalIndex;
    Key *before;                      // the screen the held frame is drawn on
    Key *shown;                       // the screen once the held frame is drawn
    Key *next;                        // the frame being added
    unsigned char *previous;          // the frame added last, as given
    Key previousKeys[zelPaletteSize]; // ... and what its slots showed
    GifPixelType *coded;              // the held frame's values, over its rectangle
    GifPixelType *own;                // ... each pixel's own value
    GifPixelType *kind;               // ... kUnchanged, kNotInTable
    GifPixelType *line;
    // Codes frames into a count of bytes only, to compare ways of coding.
    zel::detail::gif::Sink trialSink;
    GifFileType *trial;
    zel::detail::gif::Kept kept; // what the trials coded
    // The held frame.
    zel::detail::gif::anim::Rect rect;
    int delay;
    int disposal;
    bool interlace;
};

namespace zel::detail::gif::anim {

inline size_t screenPixels(const zelGifWriter *w) {
    return static_cast<size_t>(w->width) * static_cast<size_t>(w->height);
}

// Writes the held frame; following is the frame after it, when there is one.
bool flush(zelGifWriter *w, const Key *following);
// Writes the header with the global table as it stands, then what is held;
// from then on the frames go to the context and the table grows no more.
bool settle(zelGifWriter *w);
// Closes the coder that only counts bytes, if open.
void closeTrial(zelGifWriter *w);

} // namespace zel::detail::gif::anim

#endif // ZEL_CODECS_GIF_ANIM_H
