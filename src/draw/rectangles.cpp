// Rectangle outlines and filled rectangles.
#include <algorithm>
#include <cstring>
#include <type_traits>

#include "zel.h"
#include "draw/draw.h"
#include "draw/span.h"
#include "draw/thick.h"
#include "draw/antialias.h"

namespace zel::detail {
namespace {

void rectangle(zelImagePtr im, int x1, int y1, int x2, int y2, int color,
               bool reference) {
    if (color == zelColorAntiAliased) {
        antiAliasRectangle(im, x1, y1, x2, y2);
        return;
    }
    // A one-pixel outline, at least two pixels each way, in a translucent
    // colour: the rows whole and the columns between them, which share no
    // pixel, so that each pixel is laid over once without a mask.
    if (!reference && thicknessOf(im) <= 1 && laysOverTranslucent(im, color) && x1 != x2 &&
        y1 != y2) {
        const i64 top = std::min(y1, y2), bottom = std::max(y1, y2);
        line(im, x1, y1, x2, y1, color, false);
        line(im, x1, y2, x2, y2, color, false);
        if (bottom - top >= 2) {
            line(im, x1, top + 1, x1, bottom - 1, color, false);
            line(im, x2, top + 1, x2, bottom - 1, color, false);
        }
        return;
    }
    // Otherwise the sides share the corners, and thick ones overlap along
    // them.
    const BlendOnce once(im, color);
    strokeLine(im, x1, y1, x2, y1, color, reference);
    strokeLine(im, x1, y2, x2, y2, color, reference);
    strokeLine(im, x1, y1, x1, y2, color, reference);
    strokeLine(im, x2, y1, x2, y2, color, reference);
}

// Full-width rows that lie one after another in memory (as the images are
// created) take one fill: a single large fill lets the C library stream it
// instead of going through the cache row by row.
template <class T>
bool fillWholeRows(T **rows, int width, i64 top, i64 bottom, i64 left, i64 right, T value) {
    if (width <= 0 || left != 0 || right != i64{width} - 1)
        return false;
    const auto columns = static_cast<size_t>(width);
    T *first = rows[top];
    for (i64 y = top + 1; y <= bottom; y++)
        if (rows[y] != first + static_cast<size_t>(y - top) * columns)
            return false;
    std::fill(first, first + static_cast<size_t>(bottom - top + 1) * columns, value);
    return true;
}

void filledRectangle(zelImagePtr im, int x1, int y1, int x2, int y2,
                     int color, bool reference) {
    if (x1 > x2 || y1 > y2)
        return;
    if (!reference) {
        Bounds b{};
        bool styled = false;
        fastBounds(im, color, &b, &styled);
        const i64 top = std::max<i64>(y1, b.yLo);
        const i64 bottom = std::min<i64>(y2, b.yHi);
        const i64 left = std::max<i64>(x1, b.xLo);
        const i64 right = std::min<i64>(x2, b.xHi);
        if (!styled) {
            if (top > bottom || left > right)
                return;
            withWriter(im, color, [&](const auto &w) {
                using W = std::decay_t<decltype(w)>;
                if constexpr (std::is_same_v<W, PaletteWriter> || std::is_same_v<W, RgbaStore>) {
                    if (fillWholeRows(w.rows, im->width, top, bottom, left, right, w.value))
                        return;
                }
                for (i64 y = top; y <= bottom; y++)
                    w.span(y, left, right);
            });
            return;
        }
        // Whole rows above and below the bounds only move the style on.
        const u128 width = static_cast<u128>(i64{x2} - x1 + 1);
        if (top > bottom || left > right) {
            advanceStyle(im, width * static_cast<u128>(i64{y2} - y1 + 1));
            return;
        }
        advanceStyle(im, width * static_cast<u128>(top - y1));
        for (i64 y = top; y <= bottom; y++)
            styledSpan(im, x1, x2, b, y, color);
        advanceStyle(im, width * static_cast<u128>(y2 - bottom));
        return;
    }
    // 64-bit counters: a rectangle may end at INT_MAX.
    for (i64 y = y1; y <= y2; y++)
        for (i64 x = x1; x <= x2; x++)
            zelImageSetPixel(im, static_cast<int>(x), static_cast<int>(y), color);
}

} // namespace

void rectangleReference(zelImagePtr im, int x1, int y1, int x2, int y2,
                        int color) {
    rectangle(im, x1, y1, x2, y2, color, true);
}
void filledRectangleReference(zelImagePtr im, int x1, int y1, int x2, int y2,
                              int color) {
    filledRectangle(im, x1, y1, x2, y2, color, true);
}

} // namespace zel::detail

using namespace zel::detail;

extern "C" {

void zelImageRectangle(zelImagePtr im, int x1, int y1, int x2, int y2,
                       int color) {
    if (im == nullptr)
        return;
    rectangle(im, x1, y1, x2, y2, color, false);
}

void zelImageFilledRectangle(zelImagePtr im, int x1, int y1, int x2, int y2,
                             int color) {
    if (im == nullptr)
        return;
    filledRectangle(im, x1, y1, x2, y2, color, false);
}

} // extern "C"
