// Coverage rasters laid on an image: the part that lands inside it, the
// walk over its covered pixels that hands each to a pixel writer, and the
// rendering of only that part for a raster too large to keep. Both text
// paths composite glyphs through here. Not installed.
#ifndef ZEL_CORE_COVERAGE_H
#define ZEL_CORE_COVERAGE_H

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "zel.h"

namespace zel::detail {

// Raster rows rowBegin..rowEnd - 1 and columns colBegin..colEnd - 1.
struct RasterClip {
    long long rowBegin, rowEnd, colBegin, colEnd;
    bool empty() const { return rowBegin >= rowEnd || colBegin >= colEnd; }
};

// Whether a raster's rows run down the image from its row 0 or up from it.
enum class RasterRows { down, up };

// The part of a raster of width x rows whose column 0 lands on image column
// c0 and row 0 on image row r0 that lies inside the image.
inline RasterClip visiblePart(const zelImage *im, long long width, long long rows,
                              long long c0, long long r0, RasterRows order) {
    const long long colBegin = std::max(0LL, -c0);
    const long long colEnd = std::min<long long>(width, im->width - c0);
    if (order == RasterRows::up)
        return {std::max(0LL, r0 - im->height + 1), std::min<long long>(rows, r0 + 1), colBegin,
                colEnd};
    return {std::max(0LL, -r0), std::min<long long>(rows, im->height - r0), colBegin, colEnd};
}

// Hands every covered pixel of the clip to put(row, column, level), rows in
// raster order and each left to right, where row is rowOf(raster row) (the
// writer's own pointer to the image row, taken once a row: a pixel store
// may alias the image record). A one-bit raster (mono, most significant bit
// leftmost) gives wholeLevel for a set bit, a grey one its byte; grey rows
// are mostly empty at their ends and between strokes, so eight bytes of
// nothing are passed over at once.
template <class RowOf, class Put>
void walkCoverage(const unsigned char *buffer, long long pitch, bool mono, int wholeLevel,
                  const RasterClip &clip, RowOf rowOf, Put put) {
    constexpr long long kWord = 8;
    // In locals: the pixel stores could alias the clip.
    const long long c0 = clip.colBegin, c1 = clip.colEnd, r1 = clip.rowEnd;
    for (long long r = clip.rowBegin; r < r1; ++r) {
        const unsigned char *src = buffer + r * pitch;
        auto row = rowOf(r);
        if (mono) {
            for (long long c = c0; c < c1; ++c)
                if ((src[c >> 3] >> (7 - (c & 7))) & 1)
                    put(row, c, wholeLevel);
            continue;
        }
        for (long long c = c0; c < c1; c += kWord) {
            const long long end = std::min(c + kWord, c1);
            if (end - c == kWord) {
                std::uint64_t word;
                std::memcpy(&word, src + c, sizeof word);
                if (word == 0)
                    continue;
            }
            for (long long k = c; k < end; ++k)
                if (src[k] != 0)
                    put(row, k, src[k]);
        }
    }
}

// Renders only the part clip of a raster too large to keep, into a zeroed
// window of its own of pitch bytes a row (render(buffer) false: refused,
// nothing drawn), and hands it to draw(buffer) as the visible part itself.
enum class WindowResult { drawn, noMemory, refused };

template <class Render, class Draw>
WindowResult drawWindow(const RasterClip &clip, long long pitch, Render render, Draw draw) {
    const long long rows = clip.rowEnd - clip.rowBegin;
    auto *window = static_cast<unsigned char *>(zelCalloc(static_cast<size_t>(rows * pitch), 1));
    if (window == nullptr)
        return WindowResult::noMemory;
    const bool rendered = render(window);
    if (rendered)
        draw(const_cast<const unsigned char *>(window));
    zelFree(window);
    return rendered ? WindowResult::drawn : WindowResult::refused;
}

} // namespace zel::detail

#endif // ZEL_CORE_COVERAGE_H
