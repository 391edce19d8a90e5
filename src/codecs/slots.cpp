// Which palette slots the PNG and GIF writers write.
#include <cstddef>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "zel.h"
#include "codecs/slot_scan.h"

namespace zel::detail {
namespace {

// The highest pixel value of the image.
unsigned maxPixel(const zelImage *im) {
    const auto width = static_cast<std::size_t>(im->width);
    unsigned highest = 0;
    for (int y = 0; y < im->height && highest < 0xffu; y++) {
        const unsigned char *row = im->pixels[y];
        std::size_t x = 0;
#ifdef __SSE2__
        __m128i wide = _mm_setzero_si128();
        for (; x + sizeof(__m128i) <= width; x += sizeof(__m128i))
            wide = _mm_max_epu8(wide, _mm_loadu_si128(reinterpret_cast<const __m128i *>(row + x)));
        alignas(sizeof(__m128i)) unsigned char lanes[sizeof(__m128i)];
        _mm_store_si128(reinterpret_cast<__m128i *>(lanes), wide);
        for (const unsigned char lane : lanes)
            highest = lane > highest ? lane : highest;
#endif
        for (; x < width; x++)
            highest = row[x] > highest ? row[x] : highest;
    }
    return highest;
}

} // namespace

int slotRange(const zelImage *im) {
    // colorCount is a public field: never index the palette outside it.
    if (im->colorCount < 0)
        return 0;
    return im->colorCount > zelPaletteSize ? zelPaletteSize : im->colorCount;
}

void slotsWritten(const zelImage *im, int used, bool written[zelPaletteSize]) {
    bool gap = false;
    bool all = used == zelPaletteSize;
    for (int j = 0; j < zelPaletteSize; j++) {
        written[j] = j < used && !im->slotFree[j];
        if (j < used && im->slotFree[j]) {
            gap = true;
            all = false;
        }
    }
    if (all)
        return;
    // Without a gap below colorCount only a pixel at or past colorCount can
    // name a slot that is not written; the highest pixel tells.
    if (!gap && maxPixel(im) < static_cast<unsigned>(used))
        return;
    bool seen[zelPaletteSize] = {};
    SlotScan scan(seen, zelPaletteSize);
    const auto width = static_cast<std::size_t>(im->width);
    for (int y = 0; y < im->height && !scan.complete(); y++)
        scan.mark(im->pixels[y], y > 0 ? im->pixels[y - 1] : nullptr, width);
    for (int j = 0; j < zelPaletteSize; j++)
        written[j] = written[j] || seen[j];
}

} // namespace zel::detail
