// What the WebP writers share: the encoder's settings for a quality, an
// image as a libwebp picture, the encoder's failures as messages. Not
// installed.
#ifndef ZEL_CODECS_WEBP_COMMON_H
#define ZEL_CODECS_WEBP_COMMON_H

#include <webp/encode.h>

#include "zel.h"

namespace zel::detail::webp {

// The settings libwebp's own one-call encoders use for quality (0..100
// lossy, or zelWebpLossless); false with a message for any other quality.
bool configFor(int quality, WebPConfig *config);

// pic (initialised with WebPPictureInit) set to im's size and pixels, as
// ARGB; false with a message when out of memory.
bool pictureOf(const zelImage *im, WebPPicture *pic);

// Sends the message for a failed encoding.
void encodeFailed(WebPEncodingError error);

// Sends text as an error message.
void fail(const char *text);

} // namespace zel::detail::webp

#endif // ZEL_CODECS_WEBP_COMMON_H
