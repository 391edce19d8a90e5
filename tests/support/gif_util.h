// Test helpers for GIF, independent of the library's GIF codec: a builder
// that writes GIF streams byte by byte (its LZW data codes every pixel as a
// literal, clearing the table before it grows, so that nothing of giflib's
// coder is involved), and a structure reader over giflib for checking what
// the writers stored (trusted input only: it slurps the whole file).
#ifndef ZEL_TEST_GIF_UTIL_H
#define ZEL_TEST_GIF_UTIL_H

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "zel.h"

namespace gifutil {

using Bytes = std::vector<unsigned char>;
using Color = std::array<std::uint8_t, 3>;

struct Frame {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
    bool interlace = false; // pixels are then given in display order
    std::vector<Color> local; // empty: no local table
    int localBits = 0;        // table size bits; 0: the smallest that holds local
    bool control = false;     // a graphic control extension before the image
    int disposal = 0;
    int delay = 0;
    int transparent = -1;
    int codeSize = 0;         // LZW minimum code size; 0: from the table
    bool neverClear = false;  // literals only, the table never cleared: the
                              // codes grow to 12 bits and stay there
    std::vector<std::uint8_t> pixels; // width * height, row by row
    std::vector<int> codes;   // when given, the LZW codes stored instead of
                              // pixels' literals, each as wide as a decoder
                              // reads it (no clear code first, no end code)
};

struct Gif {
    int width = 0;
    int height = 0;
    std::vector<Color> global; // empty: no global table
    int globalBits = 0;
    int background = 0;
    int loops = -1; // -1: no loop extension
    std::vector<Frame> frames;
};

Bytes build(const Gif &gif);

// One pixel as a decoder shows it: RGBA, alpha 0 for transparent.
using Rgba = std::array<std::uint8_t, 4>;
using Picture = std::vector<Rgba>; // width * height

// An image's pixels as colours: the transparent index with alpha 0.
Picture pictureOf(zelImagePtr im);

// The stored structure of a GIF, read with giflib.
struct StoredFrame {
    int left, top, width, height;
    bool interlace;
    int localColors; // 0: none
    std::vector<Color> local;
    bool control;
    int disposal, delay, transparent;
    std::vector<std::uint8_t> pixels;
};
struct Stored {
    bool ok = false;
    int width = 0, height = 0;
    int globalColors = 0; // 0: none
    std::vector<Color> global;
    int loops = -1;
    std::string version;
    std::vector<StoredFrame> frames;
};
Stored readStored(const Bytes &bytes);

// Reads through a memory context over a copy of bytes.
zelImagePtr readGif(const Bytes &bytes);
// The same through giflib's own line decoder, the reference of zel's; wide
// is set when a frame declares a code size above 8, which giflib refuses.
zelImagePtr readGifPlain(const Bytes &bytes, bool *wide = nullptr);
// Every frame of the frame reader, and their delays (plain: decoded by
// giflib's own line decoder).
std::vector<zelImagePtr> readFrames(const Bytes &bytes, std::vector<int> *delays = nullptr,
                                    bool *readerMade = nullptr, bool plain = false);
void destroyAll(std::vector<zelImagePtr> &images);

// The bytes of one still GIF, or of an animation of frames.
Bytes writeGif(zelImagePtr im);
Bytes writeAnimation(const std::vector<zelImagePtr> &frames, const std::vector<int> &delays,
                     int loops = 0);

// Animations for the writer's tests, each frame a new image (destroy with
// destroyAll):
enum class Scene {
    cursor,      // a chart whose cursor moves: every frame the same colours
    newColours,  // frames that bring colours of their own
    transparent, // a transparent hole that moves, and frames left unchanged
    interlaced,  // the cursor chart, frames interlaced
    manyColours, // 200 colours, then 200 others
};
std::vector<zelImagePtr> scene(Scene which, int width = 48, int height = 30, int frames = 6);
// The frame an image shows: every pixel's colour, alpha 0 where transparent.
const char *sceneName(Scene which);

} // namespace gifutil

#endif // ZEL_TEST_GIF_UTIL_H
