// The animated WebP writer through libwebp's animation encoder: frames are
// handed to it as they come (it keeps what it needs to find the changed
// area of each), and the whole file is assembled and written at the end.
#include <webp/mux.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <new>

#include "codecs/webp_common.h"
#include "core/message.h"
#include "zel.h"

// Not in a namespace: zel.h declares it as a C struct.
struct zelWebpWriter {
    zelIOCtx *out;
    int width;
    int height;
    WebPAnimEncoder *encoder;
    WebPConfig config;
    long long timestamp; // milliseconds at which the next frame starts
    int frames;
    bool failed;
};

namespace {

namespace webp = zel::detail::webp;

// libwebp's largest side.
constexpr int kLargestSide = 16383;
constexpr int kShownOnce = 1;

// Adds the frame: 0, 1 for a frame refused before the encoder saw it (the
// writer goes on), -1 when the encoder failed.
int add(zelWebpWriter *w, zelImagePtr frame, int delayMs) {
    if (frame == nullptr || frame->width != w->width || frame->height != w->height) {
        webp::fail("a frame of another size than the animation's");
        return 1;
    }
    if (delayMs < 0 || w->timestamp + delayMs > INT_MAX) {
        webp::fail("a negative delay, or an animation longer than INT_MAX milliseconds");
        return 1;
    }
    WebPPicture pic;
    if (!WebPPictureInit(&pic) || !webp::pictureOf(frame, &pic))
        return -1;
    const bool added =
        WebPAnimEncoderAdd(w->encoder, &pic, static_cast<int>(w->timestamp), &w->config) != 0;
    if (!added)
        webp::fail(WebPAnimEncoderGetError(w->encoder));
    WebPPictureFree(&pic);
    if (!added)
        return -1;
    w->timestamp += delayMs;
    w->frames++;
    return 0;
}

bool end(zelWebpWriter *w) {
    if (w->failed)
        return false;
    if (w->frames == 0) {
        webp::fail("an animation of no frames");
        return false;
    }
    WebPData data;
    WebPDataInit(&data);
    bool written = WebPAnimEncoderAdd(w->encoder, nullptr, static_cast<int>(w->timestamp), nullptr) &&
                   WebPAnimEncoderAssemble(w->encoder, &data);
    if (!written) {
        webp::fail(WebPAnimEncoderGetError(w->encoder));
    } else {
        const std::uint8_t *p = data.bytes;
        std::size_t left = data.size;
        while (written && left > 0) {
            const int chunk = static_cast<int>(std::min<std::size_t>(left, 1 << 20));
            written = w->out->putBuf(w->out, p, chunk) == chunk;
            p += chunk;
            left -= static_cast<std::size_t>(chunk);
        }
        if (!written)
            webp::fail("the output took fewer bytes than it was given");
    }
    WebPDataClear(&data);
    return written;
}

} // namespace

extern "C" {

zelWebpWriter *zelWebpWriterNew(zelIOCtx *out, int width, int height, int loops, int quality) {
    if (out == nullptr)
        return nullptr;
    if (width <= 0 || height <= 0 || width > kLargestSide || height > kLargestSide) {
        webp::fail("an animation side outside 1..16383");
        return nullptr;
    }
    WebPConfig config;
    if (!webp::configFor(quality, &config))
        return nullptr;
    WebPAnimEncoderOptions options;
    if (!WebPAnimEncoderOptionsInit(&options))
        return nullptr;
    options.anim_params.loop_count = loops < 0 ? kShownOnce : loops;
    void *block = zelMalloc(sizeof(zelWebpWriter));
    if (block == nullptr) {
        webp::fail("out of memory");
        return nullptr;
    }
    auto *w = new (block) zelWebpWriter{out, width, height, nullptr, config, 0, 0, false};
    w->encoder = WebPAnimEncoderNew(width, height, &options);
    if (w->encoder == nullptr) {
        webp::fail("out of memory");
        zelFree(block);
        return nullptr;
    }
    return w;
}

int zelWebpWriterAdd(zelWebpWriter *w, zelImagePtr frame, int delayMs) {
    if (w == nullptr || w->failed)
        return -1;
    const int result = add(w, frame, delayMs);
    if (result < 0)
        w->failed = true;
    return result == 0 ? 0 : -1;
}

int zelWebpWriterEnd(zelWebpWriter *w) {
    if (w == nullptr)
        return -1;
    const bool written = end(w);
    WebPAnimEncoderDelete(w->encoder);
    zelFree(w);
    return written ? 0 : -1;
}

} // extern "C"
