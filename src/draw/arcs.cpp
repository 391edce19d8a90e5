// Elliptical arcs: chains of lines through the whole-degree points.
#include <algorithm>
#include <array>
#include <cstring>
#include <type_traits>
#include <numeric>

#include "zel.h"
#include "draw/draw.h"
#include "draw/ellipse.h"
#include "draw/span.h"
#include "draw/thick.h"
#include "draw/antialias.h"

namespace zel::detail {
namespace {

// Whether drawing with color can read what the same call drew before: a
// brush or tile that is the image itself (a plain style may name either).
bool readsItself(const zelImage *im, int color) {
    switch (color) {
    case zelColorBrushed:
    case zelColorStyledBrushed:
        return im->brush == im;
    case zelColorTiled:
        return im->tile == im;
    case zelColorStyled:
        return im->brush == im || im->tile == im;
    default:
        return false;
    }
}

// Whether a pixel drawn again in color can change again, so that a turn
// drawn over an earlier one is not the same as the earlier one alone: a
// colour laid over an RGBA image's pixels with an alpha between none and
// whole, and a special colour where its style entries, brush or tile may be
// laid over (on an RGBA image that blends, or from an RGBA brush or tile).
// A plain colour blends each pixel once while the call's mask is open
// (BlendOnce), and does not layer then.
bool layers(const zelImage *im, int color) {
    const bool over = im->isRGBA && im->blending != zelBlendReplace;
    if (isSpecial(color))
        return over || (im->brush != nullptr && im->brush->isRGBA) ||
               (im->tile != nullptr && im->tile->isRGBA);
    const unsigned alpha = alphaOf(toPixel(color));
    return over && alpha != 0 && alpha != channelMax && onceMaskOf(im) == nullptr;
}

// The pixels that drawing an ellipse of half sizes rx, ry about (cx, cy),
// t pixels wide, can change: its box, widened by what a thick line and a
// brush stamp reach beyond the centre line, within the image.
Bounds arcReach(const zelImage *im, i64 cx, i64 cy, i64 rx, i64 ry, int t) {
    i64 margin = t + 1;
    if (im->brush != nullptr)
        margin += std::max(im->brush->width, im->brush->height);
    rx = rx < 0 ? -rx : rx;
    ry = ry < 0 ? -ry : ry;
    return {std::max<i64>(cx - rx - margin, 0), std::min<i64>(cx + rx + margin, im->width - 1),
            std::max<i64>(cy - ry - margin, 0), std::min<i64>(cy + ry + margin, im->height - 1)};
}

// Draws `turns` whole turns through drawTurn() with a colour that reads what
// earlier turns drew, so that no turn can be left out. A turn is one function
// of the pixels and the style position, and changes nothing else (and no
// pixel outside `reach`): once that state comes back, the turns from there on
// repeat with the period found, and whole periods can be skipped with the
// same pixels and style position. The state is compared after every turn
// with a copy taken at each power of two (Brent's method), which finds a
// repeat within three times the turns it takes the drawing to settle into one.
template <class Turn>
void drawTurns(zelImagePtr im, i64 turns, Bounds reach, const Turn &drawTurn) {
    const bool none = reach.empty();
    const size_t x0 = none ? 0 : static_cast<size_t>(reach.xLo);
    const size_t width = none ? 0 : static_cast<size_t>(reach.xHi - reach.xLo + 1);
    const size_t y0 = none ? 0 : static_cast<size_t>(reach.yLo);
    const size_t height = none ? 0 : static_cast<size_t>(reach.yHi - reach.yLo + 1);
    // The bytes of the area's part of row y.
    const size_t bytes = width * (im->isRGBA ? sizeof(Pixel) : 1);
    auto rowAt = [&](size_t y) -> const unsigned char * {
        if (im->isRGBA)
            return reinterpret_cast<const unsigned char *>(im->rgbaPixels[y0 + y] + x0);
        return im->pixels[y0 + y] + x0;
    };
    auto *saved = static_cast<unsigned char *>(zelMalloc(bytes * height + 1));
    if (saved == nullptr) {
        for (i64 k = 0; k < turns; k++)
            drawTurn();
        return;
    }
    int savedStyle = 0;
    auto save = [&] {
        for (size_t y = 0; y < height; y++)
            std::memcpy(saved + y * bytes, rowAt(y), bytes);
        savedStyle = im->styleIndex;
    };
    auto same = [&] {
        if (im->styleIndex != savedStyle)
            return false;
        for (size_t y = 0; y < height; y++)
            if (std::memcmp(saved + y * bytes, rowAt(y), bytes) != 0)
                return false;
        return true;
    };
    save();
    i64 power = 1;
    i64 since = 0;
    i64 done = 0;
    while (done < turns) {
        drawTurn();
        done++;
        since++;
        if (same()) {
            done += (turns - done) / since * since;
            break;
        }
        if (since == power) {
            save();
            power *= 2;
            since = 0;
        }
    }
    zelFree(saved);
    for (; done < turns; done++)
        drawTurn();
}

// A thick arc: the thick edges between the whole-degree points, in order.
// Every degree's edge of an earlier turn is drawn again, later, by the last
// turn, which thus paints over all that the earlier turns painted: only the
// last turn is drawn, and a style is moved on by the pixels of the others.
// A brush or tile that is the image itself reads what earlier turns drew,
// and a special colour laid over pixels blends once more with each turn
// (see layers()), so there every turn counts.
template <class Point>
void thickArc(zelImagePtr im, i64 start, i64 end, const Point &point, int t, int color,
              Bounds reach, bool reference) {
    auto walkCount = [&](i64 deg) {
        i64 ax = 0, ay = 0, bx = 0, by = 0;
        point(deg, &ax, &ay);
        point(deg + 1, &bx, &by);
        return walkPixels(ax, ay, bx, by);
    };
    auto draw = [&](i64 from, i64 to) {
        i64 px = 0, py = 0;
        point(from, &px, &py);
        for (i64 deg = from + 1; deg <= to; deg++) {
            i64 x = 0, y = 0;
            point(deg, &x, &y);
            thickSegment(im, makeThickSegment(px, py, x, y, t, Ends::round), color, false,
                         reference);
            px = x;
            py = y;
        }
    };
    if (end - start > degreesPerTurn && (readsItself(im, color) || layers(im, color))) {
        const i64 turns = (end - start) / degreesPerTurn;
        if (reference) {
            draw(start, start + turns * degreesPerTurn);
        } else {
            i64 from = start;
            drawTurns(im, turns, reach, [&] {
                draw(from, from + degreesPerTurn);
                from += degreesPerTurn;
            });
        }
        draw(start + turns * degreesPerTurn, end);
        return;
    }
    if (end - start > degreesPerTurn) {
        const i64 skipped = end - degreesPerTurn - start;
        const bool styled = color == zelColorStyled || color == zelColorStyledBrushed;
        if (styled) {
            u128 perTurn = 0;
            for (int d = 0; d < degreesPerTurn; d++)
                perTurn += walkCount(d);
            u128 n = perTurn * static_cast<u128>(skipped / degreesPerTurn);
            for (i64 d = 0; d < skipped % degreesPerTurn; d++)
                n += walkCount(start + d);
            advanceStyle(im, n);
        }
        start = end - degreesPerTurn;
    }
    draw(start, end);
}

// The pixels of the short walks from (0, 0) to (dx, dy), |dx| and |dy| up to
// shortReach, other than (0, 0): the max(|dx|, |dy|) pixels of the walk,
// then (dx, dy) again to fill the shortReach places. Most lines of an arc
// are such walks (a walk's pixels depend only on where its ends lie), and a
// writer that stores may draw all the places with no test of the walk's
// length and no decision per step.
constexpr int shortReach = 4;
constexpr int shortSide = 2 * shortReach + 1;

struct ShortWalk {
    signed char x[shortReach];
    signed char y[shortReach];
};

constexpr std::array<ShortWalk, shortSide * shortSide> makeShortWalks() {
    std::array<ShortWalk, shortSide * shortSide> all{};
    for (int dy = -shortReach; dy <= shortReach; dy++) {
        for (int dx = -shortReach; dx <= shortReach; dx++) {
            ShortWalk &s = all[static_cast<size_t>((dy + shortReach) * shortSide + dx + shortReach)];
            const LineWalk w = makeWalk(0, 0, dx, dy);
            int n = 0;
            walkAll(w, [&](i64, i64 a, i64 b) {
                const i64 x = w.xMajor ? a : b;
                const i64 y = w.xMajor ? b : a;
                if (x != 0 || y != 0) {
                    s.x[n] = static_cast<signed char>(x);
                    s.y[n] = static_cast<signed char>(y);
                    n++;
                }
            });
            for (; n < shortReach; n++) {
                s.x[n] = static_cast<signed char>(dx);
                s.y[n] = static_cast<signed char>(dy);
            }
        }
    }
    return all;
}

constexpr std::array<ShortWalk, shortSide * shortSide> shortWalks = makeShortWalks();

// Draws the walk from (px, py), already drawn, to (px + dx, py + dy), both
// within shortReach, inside the image. A writer that lays a colour over
// draws each pixel once; one that stores draws the padding too.
template <class W>
inline void shortWalk(const W &w, i64 px, i64 py, i64 dx, i64 dy) {
    const ShortWalk &s =
        shortWalks[static_cast<size_t>((dy + shortReach) * shortSide + dx + shortReach)];
    if constexpr (std::is_same_v<W, RgbaOver>) {
        const i64 n = std::max(dx < 0 ? -dx : dx, dy < 0 ? -dy : dy);
        for (i64 i = 0; i < n; i++)
            w.pixel(px + s.x[i], py + s.y[i]);
    } else {
        for (int i = 0; i < shortReach; i++)
            w.pixel(px + s.x[i], py + s.y[i]);
    }
}

// The lines of an arc in a colour stored (not laid over), from degree start
// (table index index, point px, py) to end: each line starts on the pixel
// the previous one ended on, and the order does not show, so the shared
// ends, drawn once up front, leave lines of one step just their far end to
// draw. Clipped, a pixel outside the bounds b is left out, a line wholly
// on one side of them is skipped and a line across an edge is clipped as
// any line is; unclipped, the whole arc lies within b.
template <bool Clipped, class W>
[[gnu::noinline]] void arcStored(W w, zelImagePtr im, const Bounds &b, int color, i64 cx, i64 cy,
                                 i64 w2, i64 h2, i64 start, i64 end, int index, i64 px, i64 py) {
    auto within = [&b](i64 x, i64 y) {
        return !Clipped || (x >= b.xLo && x <= b.xHi && y >= b.yLo && y <= b.yHi);
    };
    if (end > start && within(px, py))
        w.pixel(px, py);
    for (i64 deg = start + 1; deg <= end; deg++) {
        if (++index == degreesPerTurn)
            index = 0;
        i64 x = 0, y = 0;
        arcPoint(cx, cy, w2, h2, index, &x, &y);
        const i64 dx = x - px;
        const i64 dy = y - py;
        if (dx >= -1 && dx <= 1 && dy >= -1 && dy <= 1) {
            if (within(x, y))
                w.pixel(x, y);
        } else if (!Clipped || walkWithin(b, px, py, x, y)) {
            if (dx >= -shortReach && dx <= shortReach && dy >= -shortReach && dy <= shortReach)
                shortWalk(w, px, py, dx, dy);
            else
                lineInsideWith(w, px, py, x, y);
        } else if (std::max(px, x) >= b.xLo && std::min(px, x) <= b.xHi &&
                   std::max(py, y) >= b.yLo && std::min(py, y) <= b.yHi) {
            // A walk stays within the box of its ends: only a line whose
            // box meets the bounds can draw.
            lineWithin(im, b, false, px, py, x, y, color);
        }
        px = x;
        py = y;
    }
}

void arc(zelImagePtr im, int cx, int cy, int w, int h, int s, int e, int color) {
    const i64 w2 = w / 2;
    const i64 h2 = h / 2;
    const ArcRange range = normalisedArc(s, e);
    i64 start = range.start;
    const i64 end = range.end;
    const Ellipse el{cx, cy, w2, h2};
    auto point = [&el](i64 deg, i64 *x, i64 *y) { el.point(deg, x, y); };
    const bool styled = color == zelColorStyled || color == zelColorStyledBrushed;
    if (styled && !hasStyle(im))
        return; // no entry to take: nothing is drawn and nothing moves
    if (color == zelColorAntiAliased) {
        antiAliasArc(im, cx, cy, w2, h2, start, end);
        return;
    }
    // The lines share their ends, thick ones overlap, and turns repeat.
    const BlendOnce once(im, color);
    const int t = thicknessOf(im);
    if (t > 1) {
        thickArc(im, start, end, point, t, color, arcReach(im, cx, cy, w2, h2, t), false);
        return;
    }
    // Every further turn redraws the same lines. Without a style a line
    // gives the same pixels each time it is drawn, so the last turn alone,
    // drawn in the same order, leaves the same image.
    // (A brush or tile that is the image itself reads what the last turn
    // drew, and a special colour laid over pixels blends again with every
    // turn; see layers().)
    Bounds unused{};
    const bool repeatable = !readsItself(im, color) && !layers(im, color);
    if (repeatable && reach(im, color, &unused) &&
        end - start > degreesPerTurn)
        start = end - degreesPerTurn;
    // With a style, each turn visits the same number of pixels, so the style
    // position at the start of a line repeats after `period` turns: a line
    // of an early turn is drawn again, with the same entries, `period` turns
    // later. Only the last `period` turns (and the part turn) can show, and
    // the earlier ones are counted into the style position.
    if (styled && repeatable && end - start > degreesPerTurn) {
        u128 perTurn = 0;
        i64 ax = 0, ay = 0, bx = 0, by = 0;
        for (int d = 0; d < degreesPerTurn; d++) {
            point(d, &ax, &ay);
            point(d + 1, &bx, &by);
            perTurn += static_cast<u128>(
                std::max(ax > bx ? ax - bx : bx - ax, ay > by ? ay - by : by - ay) + 1);
        }
        const auto count = static_cast<unsigned>(im->styleCount);
        const auto step = static_cast<unsigned>(perTurn % count);
        const i64 period = count / std::gcd(step, count);
        const i64 turns = (end - start) / degreesPerTurn;
        if (turns > period) {
            advanceStyle(im, perTurn * static_cast<u128>(turns - period));
            start += (turns - period) * degreesPerTurn;
        }
    }
    i64 px = 0;
    i64 py = 0;
    point(start, &px, &py);
    // The bounds stay the same from line to line: a brush or tile that is
    // the image itself changes pixels, never sizes.
    Bounds bounds{};
    bool fastStyled = false;
    fastBounds(im, color, &bounds, &fastStyled);
    // Every point lies within w2 and h2 of the centre: a plain-colour
    // ellipse whose box is inside the image draws all its lines inside,
    // and one whose box misses the image draws nothing.
    const i64 rx = w2 < 0 ? -w2 : w2;
    const i64 ry = h2 < 0 ? -h2 : h2;
    // The table index, kept in step with the angle instead of reduced anew.
    int index = tableDegree(start);
    if (!fastStyled && !isSpecial(color) && repeatable) {
        if (cx + rx < bounds.xLo || cx - rx > bounds.xHi || cy + ry < bounds.yLo ||
            cy - ry > bounds.yHi)
            return;
        const bool inside = walkWithin(bounds, cx - rx, cy - ry, cx + rx, cy + ry);
        withPlainWriter(im, color, [&](const auto &w) {
            if (inside)
                arcStored<false>(w, im, bounds, color, cx, cy, w2, h2, start, end, index, px,
                                 py);
            else
                arcStored<true>(w, im, bounds, color, cx, cy, w2, h2, start, end, index, px,
                                py);
        });
        return;
    }
    auto draw = [&](i64 to) {
        for (i64 deg = start + 1; deg <= to; deg++) {
            if (++index == degreesPerTurn)
                index = 0;
            i64 x = 0, y = 0;
            arcPoint(cx, cy, w2, h2, index, &x, &y);
            lineWithin(im, bounds, fastStyled, px, py, x, y, color);
            px = x;
            py = y;
        }
        start = to;
    };
    // The turns left here read what the turns before them drew.
    // Every turn ends where it began, so skipped turns leave nothing to set.
    if (!repeatable && end - start > degreesPerTurn) {
        const i64 turns = (end - start) / degreesPerTurn;
        const i64 after = start + turns * degreesPerTurn;
        drawTurns(im, turns, arcReach(im, cx, cy, w2, h2, 1),
                  [&] { draw(start + degreesPerTurn); });
        start = after;
    }
    draw(end);
}

} // namespace

// The reference: every line of every turn through the pixel setter, and
// thick arcs through the reference segments.
void arcReference(zelImagePtr im, int cx, int cy, int w, int h, int s, int e,
                  int color) {
    const i64 w2 = w / 2;
    const i64 h2 = h / 2;
    const ArcRange range = normalisedArc(s, e);
    const Ellipse el{cx, cy, w2, h2};
    if (color == zelColorAntiAliased) {
        antiAliasArc(im, cx, cy, w2, h2, range.start, range.end);
        return;
    }
    const BlendOnce once(im, color);
    const int t = thicknessOf(im);
    if (t > 1) {
        thickArc(im, range.start, range.end,
                 [&el](i64 deg, i64 *x, i64 *y) { el.point(deg, x, y); }, t, color,
                 arcReach(im, cx, cy, w2, h2, t), true);
        return;
    }
    i64 px = 0, py = 0;
    el.point(range.start, &px, &py);
    for (i64 deg = range.start + 1; deg <= range.end; deg++) {
        i64 x = 0, y = 0;
        el.point(deg, &x, &y);
        line(im, px, py, x, y, color, true);
        px = x;
        py = y;
    }
}

} // namespace zel::detail

using namespace zel::detail;

extern "C" {

void zelImageArc(zelImagePtr im, int cx, int cy, int w, int h, int s, int e,
                 int color) {
    if (im == nullptr)
        return;
    arc(im, cx, cy, w, h, s, e, color);
}

} // extern "C"
