// The image record, its palette, pixel access and the drawing modes
// (line styles, brushes and tiles) behind the special colours.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "zel.h"
#include "core/alloc.h"
#include "core/once_mask.h"
#include "core/palette.h"
#include "core/rgba.h"

namespace {

// Largest colour distance of components in 0..255 (3 * 255 * 255); the
// resolver only falls back to slots strictly closer than this.
constexpr std::uint64_t maxColorDistance = 195075;

// Components are stored unchecked, so a difference can span the whole int
// range: each square is taken in 64 bits and the sum saturates instead of
// wrapping. For components in 0..255 this is the plain squared distance.
inline std::uint64_t colorDistance(const zelImage *im, int slot, int r, int g,
                                   int b) {
    const auto square = [](int a, int c) {
        const std::int64_t d = std::int64_t{a} - c;
        const auto m = static_cast<std::uint64_t>(d < 0 ? -d : d);
        return m * m;
    };
    std::uint64_t sum = 0;
    for (const std::uint64_t part : {square(im->red[slot], r),
                                     square(im->green[slot], g),
                                     square(im->blue[slot], b)}) {
        sum = part > UINT64_MAX - sum ? UINT64_MAX : sum + part;
    }
    return sum;
}

inline bool inside(const zelImage *im, int x, int y) {
    return x >= 0 && y >= 0 && x < im->width && y < im->height;
}

// Map values are slots of the target; anything else (an entry never set, a
// field overwritten by the caller) is not drawn, so a map can never send the
// pixel setter back into the drawing modes.
inline bool isSlot(int color) { return color >= 0 && color < zelPaletteSize; }

// One pixel of a brush or tile stamped at (x, y), inside im, whatever the
// kinds of the two: a palette source gives the colours of its slots (its
// transparent index and the slots past colorCount leave the pixel), mapped
// into a palette image as map says, or laid over an RGBA image's pixel as
// the image's blending mode says; an RGBA source gives its packed colours,
// looked up in a palette image (exact, else new, else closest) unless less
// than half opaque, which leaves the pixel as a transparent index does.
inline void stampPixel(zelImagePtr im, const zelImage *source, const int *map,
                       int sx, int sy, int x, int y) {
    using namespace zel::detail;
    if (source->isRGBA) {
        const Pixel c = loadPixel(source, sx, sy);
        if (im->isRGBA) {
            putPixel(im, x, y, c);
        } else if (alphaOf(c) > channelMax / 2) {
            const int slot = colorLookup(im, static_cast<int>(redOf(c)),
                                         static_cast<int>(greenOf(c)),
                                         static_cast<int>(blueOf(c)));
            if (isSlot(slot))
                im->pixels[y][x] = static_cast<unsigned char>(slot);
        }
        return;
    }
    const int p = source->pixels[sy][sx];
    if (p == source->transparent || p >= source->colorCount)
        return;
    if (im->isRGBA) {
        putPixel(im, x, y,
                 toPixel(zelRGB(source->red[p], source->green[p], source->blue[p])));
        return;
    }
    const int mapped = map[p];
    if (isSlot(mapped))
        im->pixels[y][x] = static_cast<unsigned char>(mapped);
}

// Stamps the brush centred on (x, y); even sizes reach one pixel further up
// and left than down and right.
void zelImageBrushApply(zelImagePtr im, int x, int y) {
    const zelImage *brush = im->brush;
    if (brush == nullptr || brush->width <= 0 || brush->height <= 0)
        return;
    const int bw = brush->width;
    const int bh = brush->height;
    // The covered rectangle in 64 bits: stamps near INT_MAX must not wrap.
    const std::int64_t top = std::int64_t{y} - bh / 2;
    const std::int64_t left = std::int64_t{x} - bw / 2;
    // Stamp pixels outside the image would be clipped one by one; skipping
    // them up front gives the same image.
    const std::int64_t y0 = top < 0 ? 0 : top;
    const std::int64_t x0 = left < 0 ? 0 : left;
    const std::int64_t y1 = std::min<std::int64_t>(top + bh, im->height);
    const std::int64_t x1 = std::min<std::int64_t>(left + bw, im->width);
    if (brush->isRGBA || im->isRGBA) {
        for (std::int64_t ty = y0; ty < y1; ty++)
            for (std::int64_t tx = x0; tx < x1; tx++)
                stampPixel(im, brush, im->brushColorMap, static_cast<int>(tx - left),
                           static_cast<int>(ty - top), static_cast<int>(tx),
                           static_cast<int>(ty));
        return;
    }
    const int colorCount = brush->colorCount;
    for (std::int64_t ty = y0; ty < y1; ty++) {
        const unsigned char *row = brush->pixels[ty - top];
        for (std::int64_t tx = x0; tx < x1; tx++) {
            const int p = row[tx - left];
            if (p == brush->transparent || p >= colorCount)
                continue;
            const int mapped = im->brushColorMap[p];
            if (isSlot(mapped))
                im->pixels[ty][tx] = static_cast<unsigned char>(mapped);
        }
    }
}

// The tile is anchored at the image origin, so a pixel shows the same tile
// pixel whatever draws it.
void zelImageTileApply(zelImagePtr im, int x, int y) {
    const zelImage *tile = im->tile;
    if (tile == nullptr || tile->width <= 0 || tile->height <= 0)
        return;
    if (!inside(im, x, y))
        return;
    if (tile->isRGBA || im->isRGBA) {
        stampPixel(im, tile, im->tileColorMap, x % tile->width, y % tile->height, x, y);
        return;
    }
    const int p = tile->pixels[y % tile->height][x % tile->width];
    if (p == tile->transparent || p >= tile->colorCount)
        return;
    const int mapped = im->tileColorMap[p];
    if (isSlot(mapped))
        im->pixels[y][x] = static_cast<unsigned char>(mapped);
}

// Takes the next style entry; the position advances for every visited pixel,
// drawn or not, inside the image or not.
int nextStyleEntry(zelImagePtr im, bool *have) {
    *have = false;
    if (im->styleColors == nullptr || im->styleCount <= 0)
        return 0;
    if (im->styleIndex < 0 || im->styleIndex >= im->styleCount)
        im->styleIndex = 0;
    const int entry = im->styleColors[im->styleIndex];
    im->styleIndex = (im->styleIndex + 1) % im->styleCount;
    *have = true;
    return entry;
}

// The special colours, kept out of line so that plain pixels stay cheap.
[[gnu::noinline]] void setSpecialPixel(zelImagePtr im, int x, int y,
                                       int color) {
    bool have = false;
    switch (color) {
    case zelColorStyled: {
        const int entry = nextStyleEntry(im, &have);
        // An entry that is itself a styled colour would recurse into the
        // style: it draws nothing.
        if (!have || entry == zelColorTransparent || entry == zelColorStyled ||
            entry == zelColorStyledBrushed)
            return;
        zelImageSetPixel(im, x, y, entry);
        return;
    }
    case zelColorStyledBrushed: {
        const int entry = nextStyleEntry(im, &have);
        if (have && entry != zelColorTransparent && entry != 0)
            zelImageBrushApply(im, x, y);
        return;
    }
    case zelColorBrushed:
        zelImageBrushApply(im, x, y);
        return;
    case zelColorTiled:
        zelImageTileApply(im, x, y);
        return;
    case zelColorAntiAliased:
        // A single pixel is covered whole. On an RGBA image every colour
        // but -1 (none) is a colour.
        if (im->isRGBA) {
            if (im->antiAliasColor != -1 && inside(im, x, y))
                zel::detail::putPixel(im, x, y, zel::detail::toPixel(im->antiAliasColor));
            return;
        }
        if (im->antiAliasColor >= 0 && im->antiAliasColor < zelPaletteSize && inside(im, x, y))
            im->pixels[y][x] = static_cast<unsigned char>(im->antiAliasColor);
        return;
    default:
        return;
    }
}

// Colour maps of a brush or tile: computed once, when it is set. An RGBA
// image has no palette to map into: its stamps take the source's colours.
void mapColors(zelImagePtr im, const zelImage *source, int *map) {
    if (im->isRGBA)
        return;
    const int count =
        source->colorCount > zelPaletteSize ? zelPaletteSize : source->colorCount;
    for (int i = 0; i < count; i++)
        map[i] = zel::detail::colorLookup(im, source->red[i], source->green[i],
                                          source->blue[i]);
}

} // namespace

namespace zel::detail {

int colorLookup(zelImagePtr im, int r, int g, int b) {
    int c = zelImageColorExact(im, r, g, b);
    if (c == -1)
        c = zelImageColorAllocate(im, r, g, b);
    if (c == -1)
        c = zelImageColorClosest(im, r, g, b);
    return c;
}

} // namespace zel::detail

namespace {

// zeroRows unset leaves the pixels unset, for a caller that writes every
// row before the image is seen.
zelImagePtr createImage(int width, int height, bool zeroRows) {
    auto *im = static_cast<zelImagePtr>(zelMalloc(sizeof(zelImage)));
    if (im == nullptr)
        return nullptr;
    std::memset(im, 0, sizeof(zelImage));
    im->width = width;
    im->height = height;
    im->transparent = -1;
    im->thickness = 1;
    im->antiAliasColor = -1;
    for (int i = 0; i < zelPaletteSize; i++) {
        im->slotFree[i] = 1;
        // Never mapped: brush and tile pixels of these indices are not drawn.
        im->brushColorMap[i] = -1;
        im->tileColorMap[i] = -1;
    }
    im->pixels = nullptr;
    if (height <= 0)
        return im;
    // All rows live in one block, allocated first: the product is checked
    // for overflow (by calloc itself when zero-filling), so an impossible
    // size fails at once, before anything else is obtained.
    unsigned char *block = nullptr;
    if (width > 0) {
        const auto rows = static_cast<size_t>(height);
        const auto columns = static_cast<size_t>(width);
        if (zeroRows)
            block = static_cast<unsigned char *>(zelCalloc(rows, columns));
        else if (rows <= SIZE_MAX / columns)
            block = static_cast<unsigned char *>(zelMalloc(rows * columns));
        if (block == nullptr) {
            zelFree(im);
            return nullptr;
        }
    }
    // Zero-filled, so an image without columns still has readable (null) rows.
    im->pixels = static_cast<unsigned char **>(
        zelCalloc(static_cast<size_t>(height), sizeof(unsigned char *)));
    if (im->pixels == nullptr) {
        zelFree(block);
        zelFree(im);
        return nullptr;
    }
    if (block != nullptr) {
        for (int y = 0; y < height; y++)
            im->pixels[y] =
                block + static_cast<size_t>(y) * static_cast<size_t>(width);
    }
    return im;
}

zelImagePtr createRGBA(int width, int height, bool fill = true) {
    if (width < 1 || height < 1 ||
        !zel::detail::sizeAllowed(static_cast<unsigned long>(width),
                                  static_cast<unsigned long>(height)))
        return nullptr;
    // The record of an empty palette image, then the rows in one block.
    zelImagePtr im = createImage(0, 0, true);
    if (im == nullptr)
        return nullptr;
    im->width = width;
    im->height = height;
    im->isRGBA = 1;
    im->blending = zelBlendOver;
    const auto rows = static_cast<size_t>(height);
    const auto columns = static_cast<size_t>(width);
    zel::detail::Pixel *block = nullptr;
    if (rows <= SIZE_MAX / sizeof(zel::detail::Pixel) / columns)
        block = static_cast<zel::detail::Pixel *>(
            zelMalloc(rows * columns * sizeof(zel::detail::Pixel)));
    im->rgbaPixels = static_cast<zel::detail::Pixel **>(
        block != nullptr ? zelMalloc(rows * sizeof(zel::detail::Pixel *)) : nullptr);
    if (im->rgbaPixels == nullptr) {
        zelFree(block);
        zelFree(im);
        return nullptr;
    }
    if (fill)
        std::fill(block, block + rows * columns, zel::detail::transparentBlack);
    for (size_t y = 0; y < rows; y++)
        im->rgbaPixels[y] = block + y * columns;
    return im;
}

} // namespace

namespace zel::detail {

zelImagePtr imageCreateUnfilled(int width, int height) {
    return createImage(width, height, false);
}

zelImagePtr imageCreateRGBAUnfilled(int width, int height) {
    return createRGBA(width, height, false);
}

} // namespace zel::detail

extern "C" {

// ---- Image and palette -------------------------------------------------

zelImagePtr zelImageCreate(int width, int height) { return createImage(width, height, true); }

zelImagePtr zelImageCreateRGBA(int width, int height) { return createRGBA(width, height); }

int zelImageIsRGBA(const zelImage *im) { return im != nullptr && im->isRGBA ? 1 : 0; }

void zelImageDestroy(zelImagePtr im) {
    if (im == nullptr)
        return;
    if (im->rgbaPixels != nullptr) {
        zelFree(im->rgbaPixels[0]);
        zelFree(im->rgbaPixels);
    }
    if (im->pixels != nullptr) {
        // Row 0 starts the block that holds every row.
        if (im->width > 0 && im->height > 0)
            zelFree(im->pixels[0]);
        zelFree(im->pixels);
    }
    if (im->polyScratch != nullptr)
        zelFree(im->polyScratch);
    if (im->styleColors != nullptr)
        zelFree(im->styleColors);
    zelFree(im->blendCache);
    zelFree(im);
}

int zelImageColorAllocate(zelImagePtr im, int r, int g, int b) {
    if (im == nullptr)
        return -1;
    if (im->isRGBA)
        return zelRGB(r, g, b);
    int slot = -1;
    for (int i = 0; i < im->colorCount; i++) {
        if (im->slotFree[i]) {
            slot = i;
            break;
        }
    }
    if (slot == -1) {
        if (im->colorCount >= zelPaletteSize)
            return -1;
        slot = im->colorCount++;
    }
    im->red[slot] = r;
    im->green[slot] = g;
    im->blue[slot] = b;
    im->slotFree[slot] = 0;
    return slot;
}

void zelImageColorDeallocate(zelImagePtr im, int color) {
    if (im == nullptr)
        return;
    if (im->isRGBA || color < 0 || color >= zelPaletteSize)
        return;
    im->slotFree[color] = 1;
}

int zelImageColorExact(zelImagePtr im, int r, int g, int b) {
    if (im == nullptr)
        return -1;
    if (im->isRGBA)
        return zelRGB(r, g, b);
    for (int i = 0; i < im->colorCount; i++) {
        if (im->slotFree[i])
            continue;
        if (im->red[i] == r && im->green[i] == g && im->blue[i] == b)
            return i;
    }
    return -1;
}

int zelImageColorClosest(zelImagePtr im, int r, int g, int b) {
    if (im == nullptr)
        return -1;
    if (im->isRGBA)
        return zelRGB(r, g, b);
    int best = -1;
    std::uint64_t bestDistance = 0;
    for (int i = 0; i < im->colorCount; i++) {
        if (im->slotFree[i])
            continue;
        const std::uint64_t d = colorDistance(im, i, r, g, b);
        if (best == -1 || d < bestDistance) {
            best = i;
            bestDistance = d;
        }
    }
    return best;
}

int zelImageColorResolve(zelImagePtr im, int r, int g, int b) {
    if (im == nullptr)
        return -1;
    if (im->isRGBA)
        return zelRGB(r, g, b);
    std::uint64_t bestDistance = maxColorDistance;
    int best = -1;
    // Resolve reuses the highest free slot, unlike allocation, which takes
    // the lowest.
    int reusable = -1;
    for (int i = 0; i < im->colorCount; i++) {
        if (im->slotFree[i]) {
            reusable = i;
            continue;
        }
        const std::uint64_t d = colorDistance(im, i, r, g, b);
        if (d < bestDistance) {
            if (d == 0)
                return i;
            bestDistance = d;
            best = i;
        }
    }
    int slot = reusable;
    if (slot == -1) {
        if (im->colorCount >= zelPaletteSize)
            return best;
        slot = im->colorCount++;
    }
    im->red[slot] = r;
    im->green[slot] = g;
    im->blue[slot] = b;
    im->slotFree[slot] = 0;
    return slot;
}

void zelImageColorTransparent(zelImagePtr im, int color) {
    if (im == nullptr)
        return;
    if (!im->isRGBA)
        im->transparent = color;
}

void zelImageSetBlending(zelImagePtr im, int mode) {
    if (im != nullptr && im->isRGBA && (mode == zelBlendOver || mode == zelBlendReplace))
        im->blending = mode;
}

void zelImageInterlace(zelImagePtr im, int interlace) {
    if (im == nullptr)
        return;
    im->interlace = interlace;
}

void zelImageSetPixel(zelImagePtr im, int x, int y, int color) {
    if (im == nullptr)
        return;
    if (zel::detail::isSpecial(color)) {
        setSpecialPixel(im, x, y, color);
        return;
    }
    if (!inside(im, x, y))
        return;
    if (im->isRGBA) {
        const zel::detail::Pixel c = zel::detail::toPixel(color);
        // Inside a drawing call that lays a translucent colour over each
        // pixel once, the pixel is only marked.
        const unsigned alpha = zel::detail::alphaOf(c);
        if (im->blending == zelBlendOver && alpha != 0 && alpha != zel::detail::channelMax &&
            zel::detail::markOnce(im, x, y, c))
            return;
        zel::detail::putPixel(im, x, y, c);
    } else {
        im->pixels[y][x] = static_cast<unsigned char>(color & 0xff);
    }
}

int zelImageGetPixel(zelImagePtr im, int x, int y) {
    if (im == nullptr)
        return 0;
    if (im->isRGBA)
        return static_cast<int>(inside(im, x, y) ? zel::detail::loadPixel(im, x, y)
                                                 : zel::detail::transparentBlack);
    if (inside(im, x, y))
        return im->pixels[y][x];
    return 0;
}

int zelImageBoundsSafe(zelImagePtr im, int x, int y) {
    if (im == nullptr)
        return 0;
    return inside(im, x, y) ? 1 : 0;
}

// ---- Drawing modes ------------------------------------------------------

void zelImageSetStyle(zelImagePtr im, const int *colors, int count) {
    if (im == nullptr)
        return;
    // The copy is made before the old style goes, so that the image's own
    // style array may be passed in to restart the pattern.
    int *copy = nullptr;
    if (colors != nullptr && count > 0) {
        copy = static_cast<int *>(
            zelMalloc(static_cast<size_t>(count) * sizeof(int)));
        if (copy != nullptr)
            std::memcpy(copy, colors, static_cast<size_t>(count) * sizeof(int));
    }
    if (im->styleColors != nullptr)
        zelFree(im->styleColors);
    // An empty style (or one that cannot be stored) leaves no style: styled
    // drawing then draws nothing.
    im->styleColors = copy;
    im->styleCount = copy != nullptr ? count : 0;
    im->styleIndex = 0;
}

void zelImageSetBrush(zelImagePtr im, zelImagePtr brush) {
    if (im == nullptr)
        return;
    im->brush = brush;
    if (brush != nullptr)
        mapColors(im, brush, im->brushColorMap);
}

void zelImageSetTile(zelImagePtr im, zelImagePtr tile) {
    if (im == nullptr)
        return;
    im->tile = tile;
    if (tile != nullptr)
        mapColors(im, tile, im->tileColorMap);
}

} // extern "C"
