// WebP writers through libwebp: a still image lossy at a quality or
// lossless, alpha kept either way, with the settings of libwebp's own
// one-call encoders (WebPEncodeRGBA, WebPEncodeLosslessRGBA), so that the
// bytes are theirs; the pictures are filled as ARGB straight from the
// image.
#include "codecs/webp_common.h"

#include <algorithm>
#include <cstdint>

#include "codecs/photo.h"
#include "io/file_write.h"
#include "core/message.h"
#include "core/rgba.h"

namespace zel::detail::webp {

namespace {

// Top of the lossy range. configFor tests for zelWebpLossless before it applies this range, so
// that value need not lie within 0..100.
constexpr int kBestQuality = 100;
// The quality WebPEncodeLosslessRGBA gives the lossless encoder (its effort).
constexpr float kLosslessEffort = 70.0F;
constexpr char kMsgQuality[] = "zel-webp error: quality %d is neither 0..100 nor zelWebpLossless\n";

// Each component must already be in 0..255, as nothing is masked here and a larger one would spill
// into its neighbour. The casts come before the shifts because 255 << 24 does not fit a signed
// int. Opaque red, (255, 0, 0, 255), gives 0xFFFF0000.
inline std::uint32_t argb(int r, int g, int b, int a) {
    return static_cast<std::uint32_t>(a) << 24 | static_cast<std::uint32_t>(r) << 16 |
           static_cast<std::uint32_t>(g) << 8 | static_cast<std::uint32_t>(b);
}

} // namespace

void fail(const char *text) { codecMessage(zelMessageError, "webp", text); }

bool configFor(int quality, WebPConfig *config) {
    const bool lossless = quality == zelWebpLossless;
    if (!lossless && (quality < 0 || quality > kBestQuality)) {
        message(zelMessageError, kMsgQuality, quality);
        return false;
    }
    // With the quality already in range, the preset can only fail on a mismatch between the
    // libwebp header and library.
    if (!WebPConfigPreset(config, WEBP_PRESET_DEFAULT,
                          lossless ? kLosslessEffort : static_cast<float>(quality))) {
        fail("libwebp is not the version it was built with");
        return false;
    }
    // Set after the preset, which fills the whole config and would put lossless back to 0.
    config->lossless = lossless ? 1 : 0;
    return true;
}

// Expects a picture already through WebPPictureInit. On true the picture owns its pixel buffer,
// and the caller must release it with WebPPictureFree.
bool pictureOf(const zelImage *im, WebPPicture *pic) {
    // Must precede WebPPictureAlloc, which chooses between an ARGB buffer and YUV planes by this
    // flag.
    pic->use_argb = 1;
    pic->width = im->width;
    pic->height = im->height;
    if (!WebPPictureAlloc(pic)) {
        fail("out of memory");
        return false;
    }
    if (im->isRGBA) {
        // 0xTTRRGGBB with T = 255 - alpha: the alpha byte inverted.
        for (int y = 0; y < im->height; y++) {
            const zel::detail::Pixel *row = zel::detail::rgbaRow(im, y);
            // argb_stride counts pixels, not bytes, and may differ from the width, so each row
            // start is computed from it. An opaque red pixel, 0x00FF0000 in the image, is stored
            // as 0xFFFF0000.
            std::uint32_t *out = pic->argb + static_cast<std::ptrdiff_t>(y) * pic->argb_stride;
            for (int x = 0; x < im->width; x++)
                out[x] = row[x] ^ 0xFF000000u;
        }
        return true;
    }
    // Packing the palette once leaves one lookup per pixel. The masks keep components within the
    // bytes argb() needs. The transparent index keeps its colour under alpha 0; when transparent
    // names no slot, every entry is opaque.
    std::uint32_t table[zelPaletteSize];
    for (int c = 0; c < zelPaletteSize; c++)
        table[c] = argb(im->red[c] & 0xff, im->green[c] & 0xff, im->blue[c] & 0xff,
                        c == im->transparent ? 0 : 255);
    for (int y = 0; y < im->height; y++) {
        const unsigned char *row = im->pixels[y];
        std::uint32_t *out = pic->argb + static_cast<std::ptrdiff_t>(y) * pic->argb_stride;
        for (int x = 0; x < im->width; x++)
            out[x] = table[row[x]];
    }
    return true;
}

void encodeFailed(WebPEncodingError error) {
    switch (error) {
    case VP8_ENC_ERROR_OUT_OF_MEMORY:
    case VP8_ENC_ERROR_BITSTREAM_OUT_OF_MEMORY:
        fail("out of memory");
        break;
    case VP8_ENC_ERROR_BAD_DIMENSION:
        fail("an image side is beyond 16383 pixels");
        break;
    // libwebp reports this when writeToCtx returns 0.
    case VP8_ENC_ERROR_BAD_WRITE:
        fail("the output took fewer bytes than it was given");
        break;
    case VP8_ENC_ERROR_PARTITION0_OVERFLOW:
    case VP8_ENC_ERROR_PARTITION_OVERFLOW:
    case VP8_ENC_ERROR_FILE_TOO_BIG:
        fail("the image is too large to encode");
        break;
    default:
        fail("the encoder failed");
        break;
    }
}

} // namespace zel::detail::webp

namespace {

namespace webp = zel::detail::webp;

constexpr int kInitialMemorySize = 16384;

// The callback through which libwebp hands over encoded bytes, possibly in several calls;
// returning 0 makes WebPEncode fail.
int writeToCtx(const std::uint8_t *data, std::size_t size, const WebPPicture *pic) {
    auto *out = static_cast<zelIOCtx *>(pic->custom_ptr);
    while (size > 0) {
        // putBuf counts in int, so a size_t length goes out in pieces of at most 1 MiB: 2.5 MiB
        // becomes 1, 1 and 0.5. A short count ends the write without a retry.
        const int chunk = static_cast<int>(std::min<std::size_t>(size, 1 << 20));
        if (out->putBuf(out, data, chunk) != chunk)
            return 0;
        data += chunk;
        size -= static_cast<std::size_t>(chunk);
    }
    return 1;
}

// The shared path of the three public writers. Arguments are checked before any pixel buffer is
// allocated, and a null image or context fails without a message.
bool writeWebp(zelImagePtr im, zelIOCtx *out, int quality) {
    if (im == nullptr || out == nullptr)
        return false;
    WebPConfig config;
    if (!webp::configFor(quality, &config))
        return false;
    if (im->width <= 0 || im->height <= 0) {
        webp::fail("an image of no pixels cannot be written");
        return false;
    }
    WebPPicture pic;
    if (!WebPPictureInit(&pic) || !webp::pictureOf(im, &pic))
        return false;
    // Set after WebPPictureInit, which clears the structure; writeToCtx gets the context back from
    // custom_ptr.
    pic.writer = writeToCtx;
    pic.custom_ptr = out;
    const bool written = WebPEncode(&config, &pic) != 0;
    if (!written)
        webp::encodeFailed(pic.error_code);
    // Reached whether or not encoding worked, and after error_code has been read. It frees the
    // pixel buffer only; the context stays with the caller.
    WebPPictureFree(&pic);
    return written;
}

} // namespace

extern "C" {

int zelImageWebpCtx(zelImagePtr im, zelIOCtx *out, int quality) {
    return writeWebp(im, out, quality) ? 0 : -1;
}

int zelImageWebp(zelImagePtr im, FILE *out, int quality) {
    return zel::detail::writeFile(out, "zel-webp", [&](zelIOCtx *ctx) {
               return writeWebp(im, ctx, quality);
           })
               ? 0
               : -1;
}

void *zelImageWebpPtr(zelImagePtr im, int *size, int quality) {
    return zel::detail::writeToMemory(im, size, kInitialMemorySize, [&](zelIOCtx *ctx) {
        return writeWebp(im, ctx, quality);
    });
}

} // extern "C"
