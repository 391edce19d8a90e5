// Blends resolved in the palette, and what an image keeps of them.
#include "core/palette_blend.h"

#include "core/message.h"

namespace zel::detail {

namespace {

const char *const kPaletteFull =
    "palette full: anti-aliased pixels take the closest colour; an RGBA image "
    "(zelImageCreateRGBA) blends every pixel exactly\n";

bool shows(const zelImage *im, int i, int r, int g, int b) {
    return im->red[i] == r && im->green[i] == g && im->blue[i] == b;
}

} // namespace

ImageBlendState *imageBlendState(zelImagePtr im) {
    if (im->blendCache == nullptr) {
        auto *state = static_cast<ImageBlendState *>(zelMalloc(sizeof(ImageBlendState)));
        if (state == nullptr)
            return nullptr;
        state->warnedFull = false;
        state->shapes.reset();
        im->blendCache = state;
    }
    return static_cast<ImageBlendState *>(im->blendCache);
}

int resolveBlend(zelImagePtr im, int r, int g, int b) {
    const int c = zelImageColorResolve(im, r, g, b);
    // An exact match or a new slot shows the blend itself; anything else is
    // the closest colour of a full palette.
    if (c >= 0 && !shows(im, c, r, g, b)) {
        // Without memory for the state the warning goes out all the same.
        ImageBlendState *state = imageBlendState(im);
        if (state == nullptr || !state->warnedFull) {
            if (state != nullptr)
                state->warnedFull = true;
            message(zelMessageWarning, "%s", kPaletteFull);
        }
    }
    return c;
}

} // namespace zel::detail
