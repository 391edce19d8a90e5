// zel.hpp - a thin, header-only C++20 layer over zel.h.
//
// Owning handles that release images, I/O contexts and library-allocated
// blocks the right way (zelImageDestroy, the context's own freeCtx,
// zelFree), and a few overloads that take a span or a string where the C
// call takes a pointer and a separate count. Nothing here behaves
// differently from the C call it forwards to; the C functions stay usable
// on the handles' get().
#ifndef ZEL_HPP
#define ZEL_HPP

#if __cplusplus < 202002L
#error "zel.hpp needs C++20; older C++ and C use zel.h directly"
#endif

#include <array>
#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zel.h"

namespace zel {

// ---- Owning handles ------------------------------------------------------

struct ImageDeleter {
    void operator()(zelImagePtr im) const noexcept { zelImageDestroy(im); }
};
// An image owned by the caller. Brushes and tiles are borrowed by the images
// they are set on: keep their handles alive as long as they are set.
using Image = std::unique_ptr<zelImage, ImageDeleter>;

struct IOCtxDeleter {
    void operator()(zelIOCtx *ctx) const noexcept {
        if (ctx != nullptr && ctx->freeCtx != nullptr)
            ctx->freeCtx(ctx);
    }
};
// An I/O context destroyed through its own freeCtx.
using IOCtx = std::unique_ptr<zelIOCtx, IOCtxDeleter>;

// A block handed out by the library (PNG or GIF bytes, extracted context data),
// released with zelFree.
class Buffer {
  public:
    Buffer() noexcept = default;
    // Adopts a block that came from zelMalloc, of size bytes.
    Buffer(void *data, std::size_t size) noexcept
        : data_(static_cast<unsigned char *>(data)), size_(data ? size : 0) {}
    Buffer(Buffer &&other) noexcept
        : data_(std::exchange(other.data_, nullptr)),
          size_(std::exchange(other.size_, 0)) {}
    Buffer &operator=(Buffer &&other) noexcept {
        if (this != &other) {
            zelFree(data_);
            data_ = std::exchange(other.data_, nullptr);
            size_ = std::exchange(other.size_, 0);
        }
        return *this;
    }
    Buffer(const Buffer &) = delete;
    Buffer &operator=(const Buffer &) = delete;
    ~Buffer() { zelFree(data_); }

    unsigned char *data() noexcept { return data_; }
    const unsigned char *data() const noexcept { return data_; }
    std::size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return data_ == nullptr; }
    explicit operator bool() const noexcept { return data_ != nullptr; }
    std::span<const unsigned char> bytes() const noexcept {
        return {data_, size_};
    }
    // Gives the block up; the caller releases it with zelFree.
    unsigned char *release() noexcept {
        size_ = 0;
        return std::exchange(data_, nullptr);
    }

  private:
    unsigned char *data_ = nullptr;
    std::size_t size_ = 0;
};

// ---- Images ---------------------------------------------------------------

// An empty handle when out of memory.
inline Image createImage(int width, int height) {
    return Image(zelImageCreate(width, height));
}

// A new RGBA image, every pixel transparent black; empty when a side is
// below 1, out of memory or beyond the pixel limit.
inline Image createRGBA(int width, int height) {
    return Image(zelImageCreateRGBA(width, height));
}

// Packed colours of RGBA images, as zelRGB and zelRGBA (components taken
// modulo 256; alpha 0 always gives the one transparent black).
constexpr int rgb(int r, int g, int b) noexcept {
    return static_cast<int>((static_cast<unsigned>(r) & 0xFFu) << 16 |
                            (static_cast<unsigned>(g) & 0xFFu) << 8 |
                            (static_cast<unsigned>(b) & 0xFFu));
}
constexpr int rgba(int r, int g, int b, int a) noexcept {
    const unsigned alpha = static_cast<unsigned>(a) & 0xFFu;
    return alpha == 0 ? static_cast<int>(0xFF000000u)
                      : static_cast<int>((255u - alpha) << 24 |
                                         static_cast<unsigned>(rgb(r, g, b)));
}

// The style length comes from the span; an empty span leaves no style.
inline void setStyle(zelImagePtr im, std::span<const int> colors) {
    const int count =
        colors.size() > static_cast<std::size_t>(INT_MAX) ? INT_MAX
                                                          : static_cast<int>(colors.size());
    zelImageSetStyle(im, colors.data(), count);
}

inline void polygon(zelImagePtr im, std::span<const zelPoint> points,
                    int color) {
    if (points.size() > static_cast<std::size_t>(INT_MAX))
        return;
    zelImagePolygon(im, points.data(), static_cast<int>(points.size()), color);
}

inline void filledPolygon(zelImagePtr im, std::span<const zelPoint> points,
                          int color) {
    if (points.size() > static_cast<std::size_t>(INT_MAX))
        return;
    zelImageFilledPolygon(im, points.data(), static_cast<int>(points.size()),
                          color);
}

// ---- Thickness, anti-aliasing and arcs -------------------------------------------

// Sets the image's thickness and anti-aliasing colour for a scope and puts
// the previous ones back when it ends (the state lives in the image).
class DrawScope {
  public:
    DrawScope(zelImagePtr im, int thickness, int antiAliased = -1) noexcept
        : im_(im), thickness_(im->thickness), antiAliased_(im->antiAliasColor) {
        zelImageSetThickness(im, thickness);
        zelImageSetAntiAliased(im, antiAliased);
    }
    DrawScope(const DrawScope &) = delete;
    DrawScope &operator=(const DrawScope &) = delete;
    ~DrawScope() {
        zelImageSetThickness(im_, thickness_);
        zelImageSetAntiAliased(im_, antiAliased_);
    }

  private:
    zelImagePtr im_;
    int thickness_;
    int antiAliased_;
};

// The styles of zelImageFilledArc as flags that combine with |.
enum class ArcStyle : int {
    pie = zelArcPie,
    chord = zelArcChord,
    noFill = zelArcNoFill,
    edged = zelArcEdged,
};
constexpr ArcStyle operator|(ArcStyle a, ArcStyle b) noexcept {
    return static_cast<ArcStyle>(static_cast<int>(a) | static_cast<int>(b));
}

inline void filledArc(zelImagePtr im, int cx, int cy, int w, int h, int s, int e,
                      int color, ArcStyle style) {
    zelImageFilledArc(im, cx, cy, w, h, s, e, color, static_cast<int>(style));
}

// ---- Bitmap-font text ---------------------------------------------------------
// The C calls read up to a terminating 0; these take views, which need none.
// The text still ends at its first 0, as in the C calls.

inline void string(zelImagePtr im, zelBitmapFontPtr font, int x, int y,
                   std::string_view s, int color) {
    const std::string text(s);
    zelImageString(im, font, x, y, text.c_str(), color);
}

inline void stringUp(zelImagePtr im, zelBitmapFontPtr font, int x, int y,
                     std::string_view s, int color) {
    const std::string text(s);
    zelImageStringUp(im, font, x, y, text.c_str(), color);
}

inline void string16(zelImagePtr im, zelBitmapFontPtr font, int x, int y,
                     std::u16string_view s, int color) {
    std::vector<unsigned short> text(s.begin(), s.end());
    text.push_back(0);
    zelImageString16(im, font, x, y, text.data(), color);
}

inline void stringUp16(zelImagePtr im, zelBitmapFontPtr font, int x, int y,
                       std::u16string_view s, int color) {
    std::vector<unsigned short> text(s.begin(), s.end());
    text.push_back(0);
    zelImageStringUp16(im, font, x, y, text.data(), color);
}

// ---- I/O contexts -----------------------------------------------------------

// A context over the caller's open file, which stays open.
inline IOCtx fileCtx(FILE *file) { return IOCtx(zelNewFileCtx(file)); }

// An empty, growable memory context.
inline IOCtx memoryCtx(int initialSize = 2048) {
    return IOCtx(zelNewDynamicCtx(initialSize, nullptr));
}

// A memory context reading a copy of bytes; the caller's bytes need not
// come from zelMalloc.
inline IOCtx memoryCtx(std::span<const unsigned char> bytes) {
    if (bytes.size() > static_cast<std::size_t>(INT_MAX))
        return IOCtx();
    // The context adopts a block of at least one byte even for no input.
    void *copy = zelMalloc(bytes.empty() ? 1 : bytes.size());
    if (copy == nullptr)
        return IOCtx();
    if (!bytes.empty())
        std::memcpy(copy, bytes.data(), bytes.size());
    zelIOCtx *ctx = zelNewDynamicCtx(static_cast<int>(bytes.size()), copy);
    if (ctx == nullptr)
        zelFree(copy); // not adopted
    return IOCtx(ctx);
}

// Takes the bytes out of a memory context.
inline Buffer extractData(zelIOCtx *ctx) {
    int size = 0;
    void *data = zelDPExtractData(ctx, &size);
    return Buffer(data, size > 0 ? static_cast<std::size_t>(size) : 0);
}

// ---- PNG ------------------------------------------------------------------

// The image as PNG bytes at zlib level 0..9 (-1: zlib's default, the bytes
// of zelImagePngPtr); an empty buffer on failure or for any other level.
inline Buffer pngBytes(zelImagePtr im, int level = -1) {
    int size = 0;
    void *data = zelImagePngPtrEx(im, &size, level);
    return Buffer(data, size > 0 ? static_cast<std::size_t>(size) : 0);
}

// Writes the image as PNG to a context or an open file; true when the whole
// stream was written.
inline bool writePng(zelImagePtr im, zelIOCtx *out, int level = -1) {
    return zelImagePngCtxEx(im, out, level) == 0;
}

inline bool writePng(zelImagePtr im, FILE *out, int level = -1) {
    return zelImagePngEx(im, out, level) == 0;
}

// Reads PNG bytes held in memory; an empty handle on failure.
inline Image createFromPng(std::span<const unsigned char> bytes) {
    if (bytes.size() > static_cast<std::size_t>(INT_MAX))
        return Image();
    return Image(zelImageCreateFromPngPtr(static_cast<int>(bytes.size()), bytes.data()));
}

inline Image createFromPng(FILE *in) { return Image(zelImageCreateFromPng(in)); }

// Reads PNG bytes through the quantiser (options null: the defaults).
inline Image createFromPngEx(std::span<const unsigned char> bytes,
                             const zelQuantizeOptions *options = nullptr) {
    if (bytes.size() > static_cast<std::size_t>(INT_MAX))
        return Image();
    return Image(
        zelImageCreateFromPngPtrEx(static_cast<int>(bytes.size()), bytes.data(), options));
}

inline Image createFromXbm(FILE *in) { return Image(zelImageCreateFromXbm(in)); }

// ---- GIF ------------------------------------------------------------------

// The image as GIF bytes; an empty buffer on failure.
inline Buffer gifBytes(zelImagePtr im) {
    int size = 0;
    void *data = zelImageGifPtr(im, &size);
    return Buffer(data, size > 0 ? static_cast<std::size_t>(size) : 0);
}

// Writes the image as GIF to a context or an open file; true when written.
inline bool writeGif(zelImagePtr im, zelIOCtx *out) { return zelImageGifCtx(im, out) == 0; }

inline bool writeGif(zelImagePtr im, FILE *out) { return zelImageGif(im, out) == 0; }

// Reads the first frame of GIF bytes held in memory; an empty handle on
// failure.
inline Image createFromGif(std::span<const unsigned char> bytes) {
    if (bytes.size() > static_cast<std::size_t>(INT_MAX))
        return Image();
    return Image(zelImageCreateFromGifPtr(static_cast<int>(bytes.size()), bytes.data()));
}

inline Image createFromGif(FILE *in) { return Image(zelImageCreateFromGif(in)); }

// An animation being written. A handle dropped without endGif ends the GIF
// all the same (trailer written, writer freed).
struct GifWriterDeleter {
    void operator()(zelGifWriter *w) const noexcept { zelGifWriterEnd(w); }
};
using GifWriter = std::unique_ptr<zelGifWriter, GifWriterDeleter>;

// An empty handle on failure.
inline GifWriter gifWriter(zelIOCtx *out, int width, int height, int loops = 0) {
    return GifWriter(zelGifWriterNew(out, width, height, loops));
}

// Ends the animation and frees the writer; true when everything was written.
inline bool endGif(GifWriter &w) { return zelGifWriterEnd(w.release()) == 0; }

// A GIF being read frame by frame.
struct GifReaderDeleter {
    void operator()(zelGifReader *r) const noexcept { zelGifReaderFree(r); }
};
using GifReader = std::unique_ptr<zelGifReader, GifReaderDeleter>;

// An empty handle when in holds no GIF.
inline GifReader gifReader(zelIOCtx *in) { return GifReader(zelGifReaderNew(in)); }

// The next frame as a decoder shows it; an empty handle at the end.
inline Image nextFrame(zelGifReader *r, int *delayCentiseconds = nullptr) {
    return Image(zelGifReaderNext(r, delayCentiseconds));
}

// ---- JPEG and smooth scaling ------------------------------------------------

// Reads JPEG bytes held in memory; an empty handle on failure.
inline Image createFromJpeg(std::span<const unsigned char> bytes,
                            const zelQuantizeOptions *options = nullptr) {
    if (bytes.size() > static_cast<std::size_t>(INT_MAX))
        return Image();
    return Image(zelImageCreateFromJpegPtr(static_cast<int>(bytes.size()),
                                           bytes.data(), options));
}

inline Image createFromJpeg(FILE *in,
                            const zelQuantizeOptions *options = nullptr) {
    return Image(zelImageCreateFromJpeg(in, options));
}

// The image as JPEG bytes at quality 1..100 (-1: libjpeg's default); an
// empty buffer on failure.
inline Buffer jpegBytes(zelImagePtr im, int quality = -1) {
    int size = 0;
    void *data = zelImageJpegPtr(im, &size, quality);
    return Buffer(data, size > 0 ? static_cast<std::size_t>(size) : 0);
}

// Writes the image as JPEG to a context or an open file; true when written.
inline bool writeJpeg(zelImagePtr im, zelIOCtx *out, int quality = -1) {
    return zelImageJpegCtx(im, out, quality) == 0;
}

inline bool writeJpeg(zelImagePtr im, FILE *out, int quality = -1) {
    return zelImageJpeg(im, out, quality) == 0;
}

// ---- WebP -----------------------------------------------------------------

// The image as WebP bytes at quality 0..100 or zelWebpLossless; an empty
// buffer on failure.
inline Buffer webpBytes(zelImagePtr im, int quality) {
    int size = 0;
    void *data = zelImageWebpPtr(im, &size, quality);
    return Buffer(data, size > 0 ? static_cast<std::size_t>(size) : 0);
}

// Writes the image as WebP to a context or an open file; true when written.
inline bool writeWebp(zelImagePtr im, zelIOCtx *out, int quality) {
    return zelImageWebpCtx(im, out, quality) == 0;
}

inline bool writeWebp(zelImagePtr im, FILE *out, int quality) {
    return zelImageWebp(im, out, quality) == 0;
}

// Reads WebP bytes held in memory (a still, or an animation's first frame);
// an empty handle on failure.
inline Image createFromWebp(std::span<const unsigned char> bytes,
                            const zelQuantizeOptions *options = nullptr) {
    if (bytes.size() > static_cast<std::size_t>(INT_MAX))
        return Image();
    return Image(zelImageCreateFromWebpPtr(static_cast<int>(bytes.size()),
                                           bytes.data(), options));
}

inline Image createFromWebp(FILE *in,
                            const zelQuantizeOptions *options = nullptr) {
    return Image(zelImageCreateFromWebp(in, options));
}

// An animated WebP being written. A handle dropped without endWebp ends
// the animation all the same (written, writer freed).
struct WebpWriterDeleter {
    void operator()(zelWebpWriter *w) const noexcept { zelWebpWriterEnd(w); }
};
using WebpWriter = std::unique_ptr<zelWebpWriter, WebpWriterDeleter>;

// An empty handle on failure.
inline WebpWriter webpWriter(zelIOCtx *out, int width, int height, int loops,
                             int quality) {
    return WebpWriter(zelWebpWriterNew(out, width, height, loops, quality));
}

// Writes the animation and frees the writer; true when all was written.
inline bool endWebp(WebpWriter &w) { return zelWebpWriterEnd(w.release()) == 0; }

// ---- Smooth scaling --------------------------------------------------------

// A smoothly scaled copy of src; an empty handle on failure.
inline Image scale(zelImagePtr src, int width, int height,
                   const zelQuantizeOptions *options = nullptr) {
    return Image(zelImageScale(src, width, height, options));
}

// The same with a chosen filter (zelFilterNearest .. zelFilterLanczos3).
inline Image scale(const zelImage *src, int width, int height, int filter,
                   const zelQuantizeOptions *options = nullptr) {
    return Image(zelImageScaleFilter(src, width, height, filter, options));
}

// An RGBA copy of an image of either kind; an empty handle on failure.
inline Image toRGBA(const zelImage *im) { return Image(zelImageToRGBA(im)); }

// A palette copy through the quantiser; an empty handle on failure.
inline Image toPalette(const zelImage *im,
                       const zelQuantizeOptions *options = nullptr) {
    return Image(zelImageToPalette(im, options));
}

// ---- TrueType text ---------------------------------------------------------

// The corners of a text's rotated bounding rectangle: (x0, y0) .. (x3, y3).
using TextRect = std::array<int, 8>;

// Draws (im non-null) or measures (im null) text; null on success, else the
// library's message. The strings need not be NUL-terminated.
inline const char *stringTTF(zelImagePtr im, TextRect &brect, int foreground,
                             std::string_view fontPath, double ptsize,
                             double angle, int x, int y,
                             std::string_view text) {
    const std::string path(fontPath);
    const std::string str(text);
    return zelImageStringTTF(im, brect.data(), foreground, path.c_str(),
                             ptsize, angle, x, y, str.c_str());
}

// ---- Shaped text -----------------------------------------------------------

// zelImageStringFT, or zelImageStringFTEx when options is non-null; null on
// success, else the library's message. The strings need not be
// NUL-terminated.
inline const char *stringFT(zelImagePtr im, TextRect &brect, int foreground,
                            std::string_view fontList, double ptsize,
                            double angle, int x, int y, std::string_view text,
                            const zelTextOptions *options = nullptr) {
    const std::string fonts(fontList);
    const std::string str(text);
    return zelImageStringFTEx(im, brect.data(), foreground, fonts.c_str(),
                              ptsize, angle, x, y, str.c_str(), options);
}

// zelFontRegister over a span of the font file's bytes: 0, or -1.
inline int fontRegister(std::string_view name,
                        std::span<const unsigned char> data) {
    const std::string n(name);
    return zelFontRegister(n.c_str(), data.data(), data.size());
}

// zelFontUnregister: 0, or -1 when no font has that name.
inline int fontUnregister(std::string_view name) {
    const std::string n(name);
    return zelFontUnregister(n.c_str());
}

} // namespace zel

#endif // ZEL_HPP
