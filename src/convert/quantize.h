// The colour quantiser for truecolour input (JPEG, truecolour PNG, smooth
// scaling): RGBA pixels in, a palette image of at most a given number of
// colours out. Not installed.
#ifndef ZEL_CONVERT_QUANTIZE_H
#define ZEL_CONVERT_QUANTIZE_H

#include <cstddef>

#include "zel.h"

namespace zel::detail {

// zelQuantizeOptions with every field brought into range: colors 2..256,
// or 0 for truecolour (an RGBA image; below 0 or a null options: 256; 1:
// 2; above 256: 256), dither 0 or 1, maxSide 0 (full size) or the largest
// side wanted.
struct QuantizeSettings {
    int colors;
    bool dither;
    int maxSide;
};
QuantizeSettings quantizeSettings(const zelQuantizeOptions *options);

// Pixels whose alpha is below this share one transparent slot.
constexpr int kOpaqueAlpha = 128;

// A new image of width x height from rows of RGBA bytes (rows packed, four
// bytes a pixel) with at most colors palette entries: one transparent slot
// (slot 0, the image's transparent index) when some pixel has an alpha below
// one half, the rest chosen for the opaque pixels. Fewer distinct colours
// than slots are kept exactly. Dithering spreads each pixel's error to its
// neighbours (Floyd-Steinberg). Null when out of memory. Every slot that no
// pixel uses is free.
zelImagePtr quantizeRgba(const unsigned char *rgba, int width, int height, int colors,
                         bool dither);

// The size that fits width x height into a square of maxSide keeping its
// proportions (each side at least 1); unchanged when it already fits or
// maxSide is 0 or less.
void fitSize(int width, int height, int maxSide, int *fitWidth, int *fitHeight);

// A block from zelMalloc freed when it goes out of scope, for code that
// never meets a longjmp. Empty when the allocation failed.
template <class T>
class Block {
  public:
    explicit Block(std::size_t count) : data_(allocate(count)) {}
    Block(const Block &) = delete;
    Block &operator=(const Block &) = delete;
    ~Block() { zelFree(data_); }
    T *get() const { return data_; }
    T &operator[](std::size_t i) const { return data_[i]; }
    explicit operator bool() const { return data_ != nullptr; }

  private:
    static T *allocate(std::size_t count) {
        if (count == 0)
            count = 1;
        if (count > static_cast<std::size_t>(-1) / sizeof(T))
            return nullptr;
        return static_cast<T *>(zelMalloc(count * sizeof(T)));
    }
    T *data_;
};

} // namespace zel::detail

#endif // ZEL_CONVERT_QUANTIZE_H
