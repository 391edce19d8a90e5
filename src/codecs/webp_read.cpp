// WebP reader through libwebp: a still image (lossy or lossless, with or
// without alpha) or the first frame of an animation, decoded into RGBA and
// ended as the JPEG reader ends (upright by its EXIF orientation, resized,
// quantised). libwebp needs the whole stream at once: a context is read to
// its end, never past the size the RIFF header declares.
#include <webp/decode.h>
#include <webp/demux.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>

#include "codecs/photo.h"
#include "convert/quantize.h"
#include "core/detail.h"
#include "core/message.h"
#include "zel.h"

namespace {

using zel::detail::QuantizeSettings;

constexpr std::size_t kRiffHeader = 12;
constexpr std::size_t kFirstRead = 65536;
constexpr int kBytesPerPixel = 4;

constexpr char kCodec[] = "webp";
constexpr char kMsgNotWebp[] = "not a WebP file";
constexpr char kMsgCut[] = "the stream ends before its image is complete";
constexpr char kMsgDamaged[] = "damaged image data";
constexpr char kMsgUnsupported[] = "a feature this decoder lacks";
constexpr char kMsgMemory[] = "out of memory";
constexpr char kMsgAnimation[] = "damaged animation";

void fail(const char *text) { zel::detail::codecMessage(zelMessageError, kCodec, text); }

const char *statusText(VP8StatusCode status) {
    switch (status) {
    case VP8_STATUS_OUT_OF_MEMORY:
        return kMsgMemory;
    case VP8_STATUS_UNSUPPORTED_FEATURE:
        return kMsgUnsupported;
    case VP8_STATUS_NOT_ENOUGH_DATA:
        return kMsgCut;
    default:
        return kMsgDamaged;
    }
}

std::uint32_t le32(const unsigned char *p) {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
           std::uint32_t{p[3]} << 24;
}

bool isRiffWebp(const unsigned char *data, std::size_t size) {
    return size >= kRiffHeader && std::memcmp(data, "RIFF", 4) == 0 &&
           std::memcmp(data + 8, "WEBP", 4) == 0;
}

// The orientation of the stream's EXIF chunk; 1 when it has none.
int orientationOf(const WebPData *data) {
    WebPDemuxer *demux = WebPDemux(data);
    if (demux == nullptr)
        return 1;
    int orientation = 1;
    WebPChunkIterator chunk;
    if ((WebPDemuxGetI(demux, WEBP_FF_FORMAT_FLAGS) & EXIF_FLAG) &&
        WebPDemuxGetChunk(demux, "EXIF", 1, &chunk)) {
        orientation = zel::detail::exifOrientation(chunk.chunk.bytes, chunk.chunk.size);
        WebPDemuxReleaseChunkIterator(&chunk);
    }
    WebPDemuxDelete(demux);
    return orientation;
}

// The first frame of an animation into pixels (canvas size, RGBA).
bool firstFrame(const WebPData *data, unsigned char *pixels, int width, int height) {
    WebPAnimDecoderOptions options;
    if (!WebPAnimDecoderOptionsInit(&options))
        return false;
    options.color_mode = MODE_RGBA;
    options.use_threads = 0;
    WebPAnimDecoder *dec = WebPAnimDecoderNew(data, &options);
    if (dec == nullptr) {
        fail(kMsgAnimation);
        return false;
    }
    WebPAnimInfo info;
    std::uint8_t *frame = nullptr;
    int timestamp = 0;
    const bool ok = WebPAnimDecoderGetInfo(dec, &info) &&
                    info.canvas_width == static_cast<std::uint32_t>(width) &&
                    info.canvas_height == static_cast<std::uint32_t>(height) &&
                    WebPAnimDecoderGetNext(dec, &frame, &timestamp);
    if (ok)
        std::memcpy(pixels, frame,
                    static_cast<std::size_t>(width) * static_cast<std::size_t>(height) *
                        kBytesPerPixel);
    else
        fail(kMsgAnimation);
    WebPAnimDecoderDelete(dec);
    return ok;
}

zelImagePtr readWebp(const unsigned char *data, std::size_t size, const zelQuantizeOptions *options) {
    if (!isRiffWebp(data, size)) {
        fail(size < kRiffHeader && size > 0 && std::memcmp(data, "RIFF", std::min<std::size_t>(size, 4)) == 0
                 ? kMsgCut
                 : kMsgNotWebp);
        return nullptr;
    }
    // Bytes past the RIFF chunk are not part of the file (a context is read
    // no further): libwebp would otherwise read chunks from them.
    size = std::min<std::size_t>(size, std::size_t{le32(data + 4)} + 8);
    WebPBitstreamFeatures features;
    const VP8StatusCode status = WebPGetFeatures(data, size, &features);
    if (status != VP8_STATUS_OK) {
        fail(statusText(status));
        return nullptr;
    }
    const int width = features.width;
    const int height = features.height;
    if (width <= 0 || height <= 0 ||
        !zel::detail::sizeAllowed(static_cast<unsigned long>(width),
                                  static_cast<unsigned long>(height))) {
        zel::detail::pixelLimitMessage(kCodec, width, height);
        return nullptr;
    }
    const std::size_t bytes =
        static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * kBytesPerPixel;
    auto *pixels = static_cast<unsigned char *>(zelMalloc(bytes));
    if (pixels == nullptr) {
        fail(kMsgMemory);
        return nullptr;
    }
    const WebPData whole{data, size};
    bool decoded = false;
    if (features.has_animation) {
        decoded = firstFrame(&whole, pixels, width, height);
    } else {
        WebPDecoderConfig config;
        WebPInitDecoderConfig(&config);
        config.output.colorspace = MODE_RGBA;
        config.output.is_external_memory = 1;
        config.output.u.RGBA.rgba = pixels;
        config.output.u.RGBA.stride = width * kBytesPerPixel;
        config.output.u.RGBA.size = bytes;
        const VP8StatusCode s = WebPDecode(data, size, &config);
        decoded = s == VP8_STATUS_OK;
        if (!decoded)
            fail(statusText(s));
        WebPFreeDecBuffer(&config.output);
    }
    zelImagePtr im = nullptr;
    if (decoded) {
        const int orientation = zel::detail::keepOrientation(options) ? 1 : orientationOf(&whole);
        const QuantizeSettings settings = zel::detail::quantizeSettings(options);
        int wantWidth = width;
        int wantHeight = height;
        zel::detail::fitSize(width, height, settings.maxSide, &wantWidth, &wantHeight);
        im = zel::detail::finishPhoto(pixels, {width, static_cast<double>(width)},
                                      {height, static_cast<double>(height)}, wantWidth,
                                      wantHeight, orientation, settings);
        if (im == nullptr)
            fail(kMsgMemory);
    }
    zelFree(pixels);
    return im;
}

// The whole stream of a context: the RIFF header, then as many bytes as it
// declares (fewer when the stream ends first: libwebp then says it is cut
// short). Null with *size 0 when out of memory; the bytes read so far when
// the stream is not a WebP.
unsigned char *readAll(zelIOCtx *in, std::size_t *size) {
    *size = 0;
    std::size_t capacity = kFirstRead;
    auto *data = static_cast<unsigned char *>(zelMalloc(capacity));
    if (data == nullptr)
        return nullptr;
    std::size_t length = 0;
    std::size_t want = kRiffHeader;
    bool headerSeen = false;
    while (length < want) {
        if (length == capacity) {
            capacity = std::min(want, capacity * 2);
            auto *grown = static_cast<unsigned char *>(zelRealloc(data, capacity));
            if (grown == nullptr) {
                zelFree(data);
                return nullptr;
            }
            data = grown;
        }
        const std::size_t ask = std::min(capacity, want) - length;
        const int n = zelGetBuf(data + length, static_cast<int>(std::min<std::size_t>(ask, kFirstRead)), in);
        if (n <= 0)
            break;
        length += static_cast<std::size_t>(n);
        if (!headerSeen && length >= kRiffHeader) {
            headerSeen = true;
            if (!isRiffWebp(data, length))
                break;
            // The chunk size counts what follows its own 8 bytes.
            want = std::size_t{le32(data + 4)} + 8;
            if (want > static_cast<std::size_t>(INT_MAX))
                want = static_cast<std::size_t>(INT_MAX);
        }
    }
    *size = length;
    return data;
}

} // namespace

extern "C" {

zelImagePtr zelImageCreateFromWebpCtx(zelIOCtx *in, const zelQuantizeOptions *options) {
    if (in == nullptr)
        return nullptr;
    std::size_t size = 0;
    unsigned char *data = readAll(in, &size);
    if (data == nullptr) {
        fail(kMsgMemory);
        return nullptr;
    }
    zelImagePtr im = readWebp(data, size, options);
    zelFree(data);
    return im;
}

zelImagePtr zelImageCreateFromWebp(FILE *in, const zelQuantizeOptions *options) {
    zelIOCtx *ctx = zelNewFileCtx(in);
    if (ctx == nullptr)
        return nullptr;
    zelImagePtr im = zelImageCreateFromWebpCtx(ctx, options);
    ctx->freeCtx(ctx);
    return im;
}

zelImagePtr zelImageCreateFromWebpPtr(int size, const void *data,
                                      const zelQuantizeOptions *options) {
    if (size < 0 || (data == nullptr && size > 0))
        return nullptr;
    static const unsigned char kNothing = 0;
    return readWebp(size > 0 ? static_cast<const unsigned char *>(data) : &kNothing,
                    static_cast<std::size_t>(size), options);
}

} // extern "C"
