// Lines and dashed lines: the midpoint walk, clipped or counted.
#include <algorithm>
#include <climits>
#include <cstdint>

#include "zel.h"
#include "draw/draw.h"
#include "draw/span.h"
#include "draw/thick.h"
#include "draw/antialias.h"

namespace zel::detail {
namespace {

// ---- Line walk ----------------------------------------------------------

// Visits the pixels of the walk that lie within the bounds, in walk order,
// jumping straight to the first of them.
template <class Visit>
void walkInside(const LineWalk &w, const Bounds &bounds, Visit visit) {
    if (bounds.empty())
        return;
    const i64 aLo = w.xMajor ? bounds.xLo : bounds.yLo;
    const i64 aHi = w.xMajor ? bounds.xHi : bounds.yHi;
    const i64 bLo = w.xMajor ? bounds.yLo : bounds.xLo;
    const i64 bHi = w.xMajor ? bounds.yHi : bounds.xHi;
    i64 k0 = std::max<i64>(0, aLo - w.a0);
    i64 k1 = std::min<i64>(w.len, aHi - w.a0);
    if (k0 > k1)
        return;
    // Minor steps that keep b inside bLo..bHi; minorAt grows with k.
    const i64 mLo = w.s > 0 ? bLo - w.b0 : w.b0 - bHi;
    const i64 mHi = w.s > 0 ? bHi - w.b0 : w.b0 - bLo;
    if (mHi < 0)
        return;
    // First k in k0..k1 with minorAt >= mLo.
    if (minorAt(w, k0) < mLo)
        k0 = firstMinorAtLeast(w, mLo, k0, k1 + 1);
    // Last k in k0..k1 with minorAt <= mHi.
    if (k0 <= k1 && minorAt(w, k1) > mHi) {
        i64 lo = k0 - 1, hi = k1;
        while (lo < hi) {
            const i64 mid = lo + (hi - lo + 1) / 2;
            if (minorAt(w, mid) <= mHi)
                lo = mid;
            else
                hi = mid - 1;
        }
        k1 = lo;
    }
    if (k0 > k1)
        return;
    const i64 incr1 = 2 * w.dMinor;
    const i64 incr2 = 2 * (w.dMinor - w.len);
    i64 d = decisionAt(w, k0);
    i64 a = w.a0 + k0;
    i64 b = w.b0 + w.s * minorAt(w, k0);
    for (i64 k = k0;; k++) {
        visit(k, a, b);
        if (k == k1)
            break;
        a++;
        if (d < 0) {
            d += incr1;
        } else {
            b += w.s;
            d += incr2;
        }
    }
}

// The dash state after a pixel has been counted: the counter wraps at
// zelDashLength and flips the flag, so the first dash is one pixel short.
struct DashState {
    bool on = true;
    int count = 0;
};

bool dashedSet(DashState &st) {
    st.count++;
    if (st.count == zelDashLength) {
        st.count = 0;
        st.on = !st.on;
    }
    return st.on;
}

void lineRef(zelImagePtr im, i64 x1, i64 y1, i64 x2, i64 y2, int color) {
    const LineWalk w = makeWalk(x1, y1, x2, y2);
    walkAll(w, [&](i64, i64 a, i64 b) {
        if (w.xMajor)
            zelImageSetPixel(im, clampCoord(a), clampCoord(b), color);
        else
            zelImageSetPixel(im, clampCoord(b), clampCoord(a), color);
    });
}

// The pixels within the bounds are a single run of the walk; with a styled
// colour the drawn pixels before and after that run are counted into the
// style position.
template <class W>
void lineFastWith(zelImagePtr im, W writer, const Bounds &bounds, i64 x1, i64 y1,
                  i64 x2, i64 y2, bool dashed, bool styled) {
    const LineWalk w = makeWalk(x1, y1, x2, y2);
    i64 next = 0; // first pixel of the walk not yet accounted for
    // The writer by value: stores through it then cannot alias its fields.
    walkInside(w, bounds, [&, writer](i64 k, i64 a, i64 b) {
        if (styled && next == 0)
            advanceStyle(im, static_cast<u128>(drawnBefore(k, dashed)));
        next = k + 1;
        if (dashed && !dashOn(k))
            return;
        if (w.xMajor)
            writer.pixel(a, b);
        else
            writer.pixel(b, a);
    });
    if (styled)
        advanceStyle(im, static_cast<u128>(drawnBefore(w.len + 1, dashed) -
                                           drawnBefore(next, dashed)));
}

void lineFast(zelImagePtr im, const Bounds &bounds, i64 x1, i64 y1, i64 x2,
              i64 y2, int color, bool dashed, bool styled) {
    withWriter(im, color, [&](const auto &w) {
        lineFastWith(im, w, bounds, x1, y1, x2, y2, dashed, styled);
    });
}

void dashedLine(zelImagePtr im, int x1, int y1, int x2, int y2, int color,
                bool reference) {
    const int t = thicknessOf(im);
    if (t > 1) {
        thickSegment(im, makeThickSegment(x1, y1, x2, y2, t, Ends::square), color, true,
                     reference);
        return;
    }
    if (!reference) {
        Bounds bounds{};
        bool styled = false;
        fastBounds(im, color, &bounds, &styled);
        lineFast(im, bounds, x1, y1, x2, y2, color, true, styled);
        return;
    }
    const LineWalk w = makeWalk(x1, y1, x2, y2);
    DashState st;
    walkAll(w, [&](i64, i64 a, i64 b) {
        if (!dashedSet(st))
            return;
        if (w.xMajor)
            zelImageSetPixel(im, static_cast<int>(a), static_cast<int>(b), color);
        else
            zelImageSetPixel(im, static_cast<int>(b), static_cast<int>(a), color);
    });
}

} // namespace

void lineInside(zelImagePtr im, i64 x1, i64 y1, i64 x2, i64 y2, int color) {
    withPlainWriter(im, color, [&](const auto &w) { lineInsideWith(w, x1, y1, x2, y2); });
}

void lineWithin(zelImagePtr im, const Bounds &bounds, bool styled, i64 x1,
                i64 y1, i64 x2, i64 y2, int color) {
    if (!styled && !isSpecial(color) && walkWithin(bounds, x1, y1, x2, y2)) {
        lineInside(im, x1, y1, x2, y2, color);
        return;
    }
    lineFast(im, bounds, x1, y1, x2, y2, color, false, styled);
}

void line(zelImagePtr im, i64 x1, i64 y1, i64 x2, i64 y2, int color,
          bool reference) {
    if (reference) {
        lineRef(im, x1, y1, x2, y2, color);
        return;
    }
    Bounds bounds{};
    bool styled = false;
    fastBounds(im, color, &bounds, &styled);
    lineWithin(im, bounds, styled, x1, y1, x2, y2, color);
}

void strokeLine(zelImagePtr im, i64 x1, i64 y1, i64 x2, i64 y2, int color,
                bool reference) {
    if (color == zelColorAntiAliased) {
        antiAliasLine(im, x1, y1, x2, y2);
        return;
    }
    const int t = thicknessOf(im);
    if (t > 1) {
        thickSegment(im, makeThickSegment(x1, y1, x2, y2, t, Ends::square), color, false,
                     reference);
        return;
    }
    line(im, x1, y1, x2, y2, color, reference);
}

void strokeEdge(zelImagePtr im, i64 x1, i64 y1, i64 x2, i64 y2, int color,
                bool reference) {
    if (color == zelColorAntiAliased) {
        antiAliasEdge(im, x1, y1, x2, y2);
        return;
    }
    const int t = thicknessOf(im);
    if (t > 1) {
        thickSegment(im, makeThickSegment(x1, y1, x2, y2, t, Ends::round), color, false,
                     reference);
        return;
    }
    line(im, x1, y1, x2, y2, color, reference);
}

void lineReference(zelImagePtr im, int x1, int y1, int x2, int y2, int color) {
    strokeLine(im, x1, y1, x2, y2, color, true);
}
void dashedLineReference(zelImagePtr im, int x1, int y1, int x2, int y2,
                         int color) {
    dashedLine(im, x1, y1, x2, y2, color, true);
}

} // namespace zel::detail

using namespace zel::detail;

extern "C" {

void zelImageLine(zelImagePtr im, int x1, int y1, int x2, int y2, int color) {
    if (im == nullptr)
        return;
    strokeLine(im, x1, y1, x2, y2, color, false);
}

void zelImageDashedLine(zelImagePtr im, int x1, int y1, int x2, int y2,
                        int color) {
    if (im == nullptr)
        return;
    dashedLine(im, x1, y1, x2, y2, color, false);
}

} // extern "C"
