// Polygon outlines and the scan-line fill of polygons.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "zel.h"
#include "draw/draw.h"
#include "draw/span.h"
#include "draw/antialias.h"
#include "draw/polygon_edges.h"
#include "draw/styled_rows.h"

namespace zel::detail {
namespace {

void polygon(zelImagePtr im, const zelPoint *p, int n, int color,
             bool reference) {
    if (n <= 0 || p == nullptr)
        return;
    if (color == zelColorAntiAliased) {
        antiAliasPolygon(im, p, n, false, reference);
        return;
    }
    // The edges share their ends, and thick ones overlap at the joins.
    const BlendOnce once(im, color);
    strokeEdge(im, p[0].x, p[0].y, p[n - 1].x, p[n - 1].y, color, reference);
    for (int i = 1; i < n; i++)
        strokeEdge(im, p[i - 1].x, p[i - 1].y, p[i].x, p[i].y, color, reference);
}

// Makes room for n intersections: the first buffer holds exactly n, later
// ones double until they are large enough, and none is ever shrunk. A buffer
// that cannot be had leaves the old one in place and the polygon undrawn.
bool reserveScratch(zelImagePtr im, int n) {
    if (im->polyScratch == nullptr || im->polyScratchSize <= 0) {
        auto *buf = static_cast<int *>(
            zelMalloc(static_cast<size_t>(n) * sizeof(int)));
        if (buf == nullptr)
            return false;
        if (im->polyScratch != nullptr)
            zelFree(im->polyScratch);
        im->polyScratch = buf;
        im->polyScratchSize = n;
    }
    if (im->polyScratchSize < n) {
        i64 size = im->polyScratchSize;
        while (size < n)
            size *= 2;
        // Doubling past the int range stops at what is needed.
        if (size > INT_MAX)
            size = n;
        auto *buf = static_cast<int *>(zelRealloc(
            im->polyScratch, static_cast<size_t>(size) * sizeof(int)));
        if (buf == nullptr)
            return false;
        im->polyScratch = buf;
        im->polyScratchSize = static_cast<int>(size);
    }
    return true;
}

// Collects the crossings of scan line y into the scratch buffer; returns
// their number.
int crossings(zelImagePtr im, const zelPoint *p, int n, i64 y, i64 maxy) {
    int count = 0;
    for (int i = 0; i < n; i++) {
        PolygonEdge edge;
        if (!edgeWithin(p, n, i, maxy, y, y, &edge))
            continue;
        const zelPoint &lo = edge.lo;
        const zelPoint &hi = edge.hi;
        // Wide product, then a division truncating toward zero; the result
        // lies between the edge's ends, so it fits an int.
        const i128 num = i128{y - lo.y} * (i128{hi.x} - lo.x);
        const i64 x = static_cast<i64>(num / (i64{hi.y} - lo.y)) + lo.x;
        im->polyScratch[count++] = static_cast<int>(x);
    }
    return count;
}

// Fills the columns between pairs of crossings in order, xs[0] to xs[1],
// xs[2] to xs[3] and so on, clipped to columns xLo..xHi unless clip is
// false (every crossing lies inside them). Where a pair starts on the
// column the one before it ended on (crossings coincide), a translucent
// colour laid over starts one column later, so that the pixel blends once.
template <bool clip = true, class T, class W>
inline void fillPairs(W w, i64 y, const T *xs, int count, i64 xLo, i64 xHi) {
    if constexpr (std::is_same_v<W, RgbaOver>) {
        i64 done = i64{INT_MIN} - 1; // the last column filled
        for (int i = 0; i + 1 < count; i += 2) {
            i64 left = std::max<i64>(xs[i], done + 1);
            i64 right = xs[i + 1];
            if constexpr (clip) {
                left = std::max(left, xLo);
                right = std::min(right, xHi);
            }
            if (left <= right) {
                w.span(y, left, right);
                done = right;
            }
        }
        return;
    }
    for (int i = 0; i + 1 < count; i += 2) {
        if constexpr (!clip) {
            w.span(y, xs[i], xs[i + 1]);
            continue;
        }
        const i64 left = std::max<i64>(xs[i], xLo);
        const i64 right = std::min<i64>(xs[i + 1], xHi);
        if (left <= right)
            w.span(y, left, right);
    }
}

// An edge stepped from scan line to scan line: on row y it crosses at
// xa + sign * floor((y - ya) * |xb - xa| / (yb - ya)), which is the
// truncating division of the signed product. The quotient and remainder are
// carried exactly in unsigned 64-bit integers, which hold every product of
// two int differences.
struct SteppedEdge {
    i64 first, last; // the scan lines it crosses
    i64 xa;
    int sign;
    std::uint64_t dy, q, r, qStep, rStep;
};

// Vertices within this distance of the origin keep every stepped value of
// their edges, and a crossing one step past an edge's end, within 31 bits.
constexpr int narrowReach = 1 << 28;

// Polygons up to this many vertices step their edges in a buffer on the
// stack; larger ones compute each crossing afresh.
constexpr int steppedEdgeLimit = 64;

// Sets up the edges crossing rows first.. (first not above miny); returns
// their number.
int stepEdges(const zelPoint *p, int n, i64 first, i64 maxy, SteppedEdge *out) {
    int count = 0;
    for (int i = 0; i < n; i++) {
        PolygonEdge edge;
        if (!edgeWithin(p, n, i, maxy, first, maxy, &edge))
            continue;
        const zelPoint &lo = edge.lo;
        const zelPoint &hi = edge.hi;
        SteppedEdge e{};
        e.first = edge.first;
        e.last = edge.last;
        e.xa = lo.x;
        const i64 dx = i64{hi.x} - lo.x;
        e.sign = dx < 0 ? -1 : 1;
        const auto adx = static_cast<std::uint64_t>(dx < 0 ? -dx : dx);
        e.dy = static_cast<std::uint64_t>(i64{hi.y} - lo.y);
        // Both differences fit 32 bits, whose division is the cheaper one.
        const auto adx32 = static_cast<std::uint32_t>(adx);
        const auto dy32 = static_cast<std::uint32_t>(e.dy);
        e.qStep = adx32 / dy32;
        e.rStep = adx32 % dy32;
        // An edge starting on the first line needs no division to begin.
        const std::uint64_t num = static_cast<std::uint64_t>(e.first - lo.y) * adx;
        if (num != 0) {
            e.q = num / e.dy;
            e.r = num % e.dy;
        }
        out[count++] = e;
    }
    return count;
}

// Lanes of four 32-bit values, stepped at once.
constexpr int vectorLanes = 4;
typedef int Lanes __attribute__((vector_size(vectorLanes * sizeof(int))));

// Active edges in the order of their crossings, each quantity in an array
// of its own, read straight through from line to line. T is int where every
// value fits 31 bits (vertices within narrowReach), and the lines then step
// four edges at once; the arrays are padded to whole vectors with lanes
// that never carry.
template <class T>
struct EdgeLanes {
    using U = std::make_unsigned_t<T>;
    static constexpr int arrays = 7;
    T *x, *xStep, *carryStep, *r, *rStep, *dy, *last;
    int *index; // the edge in each lane
    int count = 0;

    static size_t capacityFor(int n) {
        return (static_cast<size_t>(n) + vectorLanes - 1) / vectorLanes * vectorLanes;
    }
    // Room for n edges: the arrays of T, then the indices.
    static size_t bytesFor(int n) { return capacityFor(n) * (arrays * sizeof(T) + sizeof(int)); }

    // store holds arrays * capacity values, capacity a whole number of vectors.
    EdgeLanes(T *store, int *indices, size_t capacity)
        : x(store), xStep(store + capacity), carryStep(store + 2 * capacity),
          r(store + 3 * capacity), rStep(store + 4 * capacity), dy(store + 5 * capacity),
          last(store + 6 * capacity), index(indices) {}

    void set(int i, const SteppedEdge &e, int edge) {
        index[i] = edge;
        x[i] = static_cast<T>(e.xa + e.sign * static_cast<i64>(e.q));
        xStep[i] = static_cast<T>(e.sign * static_cast<i64>(e.qStep));
        carryStep[i] = static_cast<T>(e.sign);
        r[i] = static_cast<T>(e.r);
        rStep[i] = static_cast<T>(e.rStep);
        dy[i] = static_cast<T>(e.dy);
        last[i] = static_cast<T>(e.last);
    }
    void clearPadding() {
        for (int i = count; i % vectorLanes != 0; i++) {
            x[i] = xStep[i] = carryStep[i] = r[i] = rStep[i] = last[i] = 0;
            dy[i] = 1;
        }
    }
    void move(int to, int from) {
        x[to] = x[from];
        xStep[to] = xStep[from];
        carryStep[to] = carryStep[from];
        r[to] = r[from];
        rStep[to] = rStep[from];
        dy[to] = dy[from];
        last[to] = last[from];
        index[to] = index[from];
    }

    // Every lane on to the next line.
    void step() {
        if constexpr (std::is_same_v<T, int>) {
            for (int i = 0; i < count; i += vectorLanes) {
                Lanes vr, vrs, vd, vx, vs, vc;
                std::memcpy(&vr, r + i, sizeof vr);
                std::memcpy(&vrs, rStep + i, sizeof vrs);
                std::memcpy(&vd, dy + i, sizeof vd);
                std::memcpy(&vx, x + i, sizeof vx);
                std::memcpy(&vs, xStep + i, sizeof vs);
                std::memcpy(&vc, carryStep + i, sizeof vc);
                vr += vrs;
                const Lanes carry = vr >= vd; // all ones where it carries
                vr -= vd & carry;
                vx += vs + (vc & carry);
                std::memcpy(r + i, &vr, sizeof vr);
                std::memcpy(x + i, &vx, sizeof vx);
            }
        } else {
            for (int i = 0; i < count; i++) {
                const auto sum = static_cast<U>(static_cast<U>(r[i]) + static_cast<U>(rStep[i]));
                const bool carry = sum >= static_cast<U>(dy[i]);
                r[i] = static_cast<T>(sum - (carry ? static_cast<U>(dy[i]) : 0));
                x[i] += xStep[i] + (carry ? carryStep[i] : 0);
            }
        }
    }

    bool ordered() const {
        bool unordered = false;
        for (int i = 1; i < count; i++)
            unordered |= x[i - 1] > x[i];
        return !unordered;
    }

    // Crossings change their order only where edges cross: insertion moves
    // the few out of place.
    void order() {
        for (int i = 1; i < count; i++) {
            if (x[i - 1] <= x[i])
                continue;
            const T vx = x[i], vs = xStep[i], vc = carryStep[i];
            const T vr = r[i], vrs = rStep[i], vd = dy[i], vl = last[i];
            const int vi = index[i];
            int j = i;
            for (; j > 0 && x[j - 1] > vx; j--)
                move(j, j - 1);
            x[j] = vx;
            xStep[j] = vs;
            carryStep[j] = vc;
            r[j] = vr;
            rStep[j] = vrs;
            dy[j] = vd;
            last[j] = vl;
            index[j] = vi;
        }
    }

    // Drops the lanes whose last line is y, keeping the others in order.
    void leave(T y) {
        int kept = 0;
        for (int i = 0; i < count; i++) {
            if (last[i] == y)
                continue;
            if (kept != i)
                move(kept, i);
            kept++;
        }
        count = kept;
        clearPadding();
    }
};

// Hands out the crossings of consecutive scan lines: edges join when their
// first line comes up and leave after their last, so each line costs only
// the edges that cross it.
class EdgeStepper {
public:
    // edges from stepEdges(), all starting at or below the first line asked
    // for; sorts them by their first line. active holds room for count
    // indices.
    EdgeStepper(SteppedEdge *edges, int count, int *active)
        : edges_(edges), count_(count), active_(active) {
        if (count > insertionLimit) {
            std::sort(edges, edges + count,
                      [](const SteppedEdge &a, const SteppedEdge &b) { return a.first < b.first; });
            return;
        }
        insertionSort(edges, edges + count,
                      [](const SteppedEdge &a, const SteppedEdge &b) { return a.first < b.first; });
    }

    // The crossings of line y in ascending order; lines are asked for one
    // after another. The active edges are kept in the order of their
    // crossings, which changes little from line to line, so that putting
    // them in order again costs little.
    int crossings(i64 y, int *xs) {
        join(y);
        for (int i = 0; i < activeCount_; i++)
            placeCrossing(xs, i);
        int kept = 0;
        for (int i = 0; i < activeCount_; i++) {
            SteppedEdge &e = edges_[active_[i]];
            step(e);
            if (e.last != y)
                active_[kept++] = active_[i];
        }
        const int found = activeCount_;
        activeCount_ = kept;
        return found;
    }

    // When exactly two edges cross line y, the last line up to which they
    // stay the only ones; else y - 1.
    i64 pairUntil(i64 y) {
        join(y);
        if (activeCount_ != 2)
            return y - 1;
        i64 until = std::min(edges_[active_[0]].last, edges_[active_[1]].last);
        if (next_ < count_)
            until = std::min(until, edges_[next_].first - 1);
        return until;
    }

    // The last line up to which the edges crossing line y stay the same
    // ones, none joining or leaving.
    i64 runUntil(i64 y) {
        join(y);
        i64 until = INT64_MAX;
        for (int i = 0; i < activeCount_; i++)
            until = std::min(until, edges_[active_[i]].last);
        if (next_ < count_)
            until = std::min(until, edges_[next_].first - 1);
        return until;
    }

    // Fills lines y..until, which runUntil() allows, between pairs of
    // crossings in order, through the writer, clipped to columns xLo..xHi
    // unless every crossing lies inside them. The edges stay in the order of
    // their crossings; xs is scratch room. narrow: every vertex lies within
    // narrowReach. Few edges over long enough runs repay stepping them in
    // lanes.
    template <class W>
    void fillRuns(W w, i64 y, i64 until, i64 xLo, i64 xHi, bool inside, bool narrow,
                  int *xs) {
        const int k = activeCount_;
        if (k <= runLimit && until - y + 1 >= localRunRows) {
            if (narrow && inside)
                fillRunsLocal<int, true>(w, y, until, xLo, xHi);
            else if (narrow)
                fillRunsLocal<int, false>(w, y, until, xLo, xHi);
            else
                fillRunsLocal<i64, false>(w, y, until, xLo, xHi);
            return;
        }
        for (i64 row = y; row <= until; row++) {
            for (int i = 0; i < k; i++)
                placeCrossing(xs, i);
            fillPairs(w, row, xs, k, xLo, xHi);
            for (int i = 0; i < k; i++)
                step(edges_[active_[i]]);
        }
        int kept = 0;
        for (int i = 0; i < k; i++)
            if (edges_[active_[i]].last != until)
                active_[kept++] = active_[i];
        activeCount_ = kept;
    }

    // Fills lines y..until, which pairUntil() allows, between the two edges
    // through the writer, clipped to columns xLo..xHi; leaves the last
    // line's crossings in xs, in order.
    template <class W>
    void fillPair(W w, i64 y, i64 until, i64 xLo, i64 xHi, int *xs) {
        SteppedEdge &a = edges_[active_[0]];
        SteppedEdge &b = edges_[active_[1]];
        int lo = 0;
        int hi = 0;
        for (i64 row = y; row <= until; row++) {
            const int xa = crossing(a);
            const int xb = crossing(b);
            lo = std::min(xa, xb);
            hi = std::max(xa, xb);
            const i64 left = std::max<i64>(lo, xLo);
            const i64 right = std::min<i64>(hi, xHi);
            if (left <= right)
                w.span(row, left, right);
            step(a);
            step(b);
        }
        xs[0] = lo;
        xs[1] = hi;
        for (int i = 0; i < activeCount_;) {
            if (edges_[active_[i]].last == until)
                active_[i] = active_[--activeCount_];
            else
                i++;
        }
    }

private:
    // Insertion step: the crossing of active edge i, its predecessors
    // already in order in xs[0..i), moves down to its place, taking its edge
    // along so the active edges stay in the order of their crossings.
    void placeCrossing(int *xs, int i) {
        const int index = active_[i];
        const int x = crossing(edges_[index]);
        int j = i;
        for (; j > 0 && xs[j - 1] > x; j--) {
            xs[j] = xs[j - 1];
            active_[j] = active_[j - 1];
        }
        xs[j] = x;
        active_[j] = index;
    }

    // Up to this many edges a run steps them in arrays of its own.
    static constexpr int runLimit = 32;
    // Shorter runs do not repay setting the arrays up.
    static constexpr i64 localRunRows = 4;

    // Sets lanes.index[0..) and the lanes from the edges active_[0..count).
    template <class T>
    void takeActive(EdgeLanes<T> &lanes, int count) {
        for (int i = 0; i < count; i++)
            lanes.set(i, edges_[active_[i]], active_[i]);
        lanes.count = count;
        lanes.clearPadding();
        lanes.order();
    }

    // fillRuns for few edges: their crossings are kept and stepped in lanes
    // and handed back to the edges at the end.
    template <class T, bool inside, class W>
    [[gnu::noinline]]
    void fillRunsLocal(W w, i64 y, i64 until, i64 xLo, i64 xHi) {
        using U = std::make_unsigned_t<T>;
        const int k = activeCount_;
        alignas(16) T store[EdgeLanes<T>::arrays * runLimit];
        int index[runLimit];
        EdgeLanes<T> lanes(store, index, runLimit);
        takeActive(lanes, k);
        for (i64 row = y; row <= until; row++) {
            fillPairs<!inside>(w, row, lanes.x, k, xLo, xHi);
            lanes.step();
            if (!lanes.ordered()) [[unlikely]]
                lanes.order();
        }
        int kept = 0;
        for (int i = 0; i < k; i++) {
            SteppedEdge &e = edges_[index[i]];
            e.q = static_cast<std::uint64_t>(e.sign * (static_cast<i64>(lanes.x[i]) - e.xa));
            e.r = static_cast<std::uint64_t>(static_cast<U>(lanes.r[i]));
            if (e.last != until)
                active_[kept++] = index[i];
        }
        activeCount_ = kept;
    }

public:
    // Fills lines y..until between pairs of crossings in order through the
    // writer, clipped to columns xLo..xHi unless inside, taking in
    // edges as their first line comes up and dropping them after their
    // last. For polygons of many edges, whose runs of lines are short: the
    // active edges stay in lanes throughout. store holds
    // EdgeLanes<i64>::bytesFor(count) bytes; nothing is handed back.
    template <class W>
    void fillLanes(W w, i64 y, i64 until, i64 xLo, i64 xHi, bool inside, bool narrow,
                   void *store) {
        if (narrow && inside)
            fillLanesOf<int, true>(w, y, until, xLo, xHi, store);
        else if (narrow)
            fillLanesOf<int, false>(w, y, until, xLo, xHi, store);
        else
            fillLanesOf<i64, false>(w, y, until, xLo, xHi, store);
    }

private:
    template <class T, bool inside, class W>
    [[gnu::noinline]]
    void fillLanesOf(W w, i64 y, i64 until, i64 xLo, i64 xHi, void *store) {
        const size_t capacity = EdgeLanes<T>::capacityFor(count_);
        EdgeLanes<T> lanes(static_cast<T *>(store),
                           reinterpret_cast<int *>(static_cast<T *>(store) +
                                                   EdgeLanes<T>::arrays * capacity),
                           capacity);
        takeActive(lanes, activeCount_);
        activeCount_ = 0;
        for (i64 row = y; row <= until; row++) {
            if (next_ < count_ && edges_[next_].first == row) {
                for (; next_ < count_ && edges_[next_].first == row; next_++)
                    lanes.set(lanes.count++, edges_[next_], next_);
                lanes.clearPadding();
                lanes.order();
            }
            fillPairs<!inside>(w, row, lanes.x, lanes.count, xLo, xHi);
            if (row == until)
                break;
            lanes.leave(static_cast<T>(row));
            lanes.step();
            if (!lanes.ordered())
                lanes.order();
        }
    }

    void join(i64 y) {
        while (next_ < count_ && edges_[next_].first == y)
            active_[activeCount_++] = next_++;
    }
    static int crossing(const SteppedEdge &e) {
        return static_cast<int>(e.xa + e.sign * static_cast<i64>(e.q));
    }
    static void step(SteppedEdge &e) {
        // The carry is data-dependent: kept free of branches.
        e.r += e.rStep;
        const bool carry = e.r >= e.dy;
        e.r -= carry ? e.dy : 0;
        e.q += e.qStep + (carry ? 1 : 0);
    }

private:
    SteppedEdge *edges_;
    int count_;
    int next_ = 0;
    static constexpr int insertionLimit = 16;
    int *active_;
    int activeCount_ = 0;
};

// Room for the stepped edges of a large polygon.
struct HeapBlock {
    SteppedEdge *edges = nullptr;
    int *active = nullptr;
    void *lanes = nullptr;
    HeapBlock() = default;
    HeapBlock(const HeapBlock &) = delete;
    HeapBlock &operator=(const HeapBlock &) = delete;
    ~HeapBlock() { release(); }
    void release() {
        zelFree(edges);
        zelFree(active);
        zelFree(lanes);
        edges = nullptr;
        active = nullptr;
        lanes = nullptr;
    }
    bool reserve(int n) {
        edges = static_cast<SteppedEdge *>(zelMalloc(static_cast<size_t>(n) * sizeof(SteppedEdge)));
        active = static_cast<int *>(zelMalloc(static_cast<size_t>(n) * sizeof(int)));
        lanes = zelMalloc(EdgeLanes<i64>::bytesFor(n));
        if (edges == nullptr || active == nullptr || lanes == nullptr) {
            release();
            return false;
        }
        return true;
    }
};

// Few crossings are sorted faster by insertion; the order is the same.
constexpr int insertionSortLimit = 16;

void sortCrossings(int *xs, int count) {
    if (count == 2) {
        // The common case of a convex shape, without a branch to mispredict.
        const int lo = std::min(xs[0], xs[1]);
        const int hi = std::max(xs[0], xs[1]);
        xs[0] = lo;
        xs[1] = hi;
        return;
    }
    if (count > insertionSortLimit) {
        std::sort(xs, xs + count);
        return;
    }
    insertionSort(xs, xs + count, [](int a, int b) { return a < b; });
}

// The plain per-pixel form: each row's crossings sorted with qsort and the
// spans between pairs drawn as lines through the pixel setter.
void filledPolygonRef(zelImagePtr im, const zelPoint *p, int n, int color) {
    int miny = p[0].y;
    int maxy = p[0].y;
    for (int i = 1; i < n; i++) {
        miny = std::min(miny, p[i].y);
        maxy = std::max(maxy, p[i].y);
    }
    for (i64 y = miny; y <= maxy; y++) {
        int *xs = im->polyScratch;
        const int count = crossings(im, p, n, y, maxy);
        std::qsort(xs, static_cast<size_t>(count), sizeof(int), zelCompareInt);
        for (int i = 0; i + 1 < count; i += 2)
            line(im, xs[i], y, xs[i + 1], y, color, true);
    }
}

// Rows y0..y1 lie outside the bounds of a styled colour: their spans only
// move the style on, counted in one step, or row by row when the counting
// cannot have its memory.
void skipStyledRows(zelImagePtr im, const zelPoint *p, int n, i64 maxy, i64 y0, i64 y1) {
    if (y0 > y1)
        return;
    u128 steps = 0;
    if (polygonRowSteps(p, n, maxy, y0, y1, static_cast<unsigned>(im->styleCount), &steps)) {
        advanceStyle(im, steps);
        return;
    }
    int *xs = im->polyScratch;
    for (i64 y = y0; y <= y1; y++) {
        const int count = crossings(im, p, n, y, maxy);
        sortCrossings(xs, count);
        for (int i = 0; i + 1 < count; i += 2)
            advanceStyle(im, static_cast<u128>(i64{xs[i + 1]} - xs[i] + 1));
    }
}

// The fast form: rows clipped to the bounds, crossings stepped from row to
// row where the edges allow, spans handed to the writer of the colour.
void filledPolygonFast(zelImagePtr im, const zelPoint *p, int n, int color) {
    int miny = p[0].y;
    int maxy = p[0].y;
    int minx = p[0].x;
    int maxx = p[0].x;
    for (int i = 1; i < n; i++) {
        miny = std::min(miny, p[i].y);
        maxy = std::max(maxy, p[i].y);
        minx = std::min(minx, p[i].x);
        maxx = std::max(maxx, p[i].x);
    }
    Bounds b{};
    bool styled = false;
    fastBounds(im, color, &b, &styled);
    if (styled && !hasStyle(im))
        return; // no entry to take: nothing is drawn and nothing moves
    const i64 first = std::max<i64>(miny, b.yLo);
    const i64 last = std::min<i64>(maxy, b.yHi);
    // Rows above and below the bounds still move a style on by their spans.
    if (styled)
        skipStyledRows(im, p, n, maxy, miny, std::min<i64>(maxy, b.yLo - 1));
    SteppedEdge localEdges[steppedEdgeLimit];
    int localActive[steppedEdgeLimit];
    SteppedEdge *edges = localEdges;
    int *active = localActive;
    // Larger polygons step their edges in a block of their own; without
    // one they compute every crossing afresh.
    HeapBlock block;
    if (n > steppedEdgeLimit && block.reserve(n)) {
        edges = block.edges;
        active = block.active;
    }
    int edgeCount = 0;
    const bool stepped = n <= steppedEdgeLimit || block.edges != nullptr;
    if (stepped)
        edgeCount = stepEdges(p, n, first, maxy, edges);
    EdgeStepper stepper(edges, edgeCount, active);
    // Crossings lie between the ends of their edges.
    const bool inside = minx >= b.xLo && maxx <= b.xHi;
    const bool narrow = std::max<i64>({-i64{minx}, maxx, -i64{miny}, maxy}) <= narrowReach;
    // Only the public fill calls come here, never with a once-only mask open:
    // the pairs below meet at most on one column, which fillPairs lays once.
    withWriter<false>(im, color, [&](const auto &w) {
        constexpr bool plain = std::decay_t<decltype(w)>::plain;
        if constexpr (plain) {
            if (stepped && block.lanes != nullptr) {
                // Many edges: runs of lines between the same edges are short.
                stepper.fillLanes(w, first, last, b.xLo, b.xHi, inside, narrow, block.lanes);
                return;
            }
        }
        for (i64 y = first; y <= last; y++) {
            int *xs = im->polyScratch;
            if constexpr (plain) {
                if (stepped) {
                    // Runs of lines crossed by just two edges, the usual
                    // case, are filled without the bookkeeping of each line.
                    const i64 until = std::min(last, stepper.pairUntil(y));
                    if (until >= y) {
                        stepper.fillPair(w, y, until, b.xLo, b.xHi, xs);
                        y = until;
                        continue;
                    }
                    // Likewise runs of lines between the same few edges.
                    const i64 runEnd = std::min(last, stepper.runUntil(y));
                    if (runEnd >= y) {
                        stepper.fillRuns(w, y, runEnd, b.xLo, b.xHi, inside, narrow, xs);
                        y = runEnd;
                        continue;
                    }
                }
            }
            const int count = stepped ? stepper.crossings(y, xs) : crossings(im, p, n, y, maxy);
            // The stepper hands its crossings out in order already.
            if (!stepped)
                sortCrossings(xs, count);
            if constexpr (plain) {
                fillPairs(w, y, xs, count, b.xLo, b.xHi);
            } else {
                for (int i = 0; i + 1 < count; i += 2) {
                    if (styled) {
                        styledSpan(im, xs[i], xs[i + 1], b, y, color);
                        continue;
                    }
                    const i64 left = std::max<i64>(xs[i], b.xLo);
                    const i64 right = std::min<i64>(xs[i + 1], b.xHi);
                    if (left <= right)
                        w.span(y, left, right);
                }
            }
        }
    });
    if (styled)
        skipStyledRows(im, p, n, maxy, std::max<i64>(miny, b.yHi + 1), maxy);
}

void filledPolygon(zelImagePtr im, const zelPoint *p, int n, int color,
                   bool reference) {
    if (n <= 0 || p == nullptr)
        return;
    if (color == zelColorAntiAliased) {
        antiAliasPolygon(im, p, n, true, reference);
        return;
    }
    if (!reserveScratch(im, n))
        return;
    if (reference) {
        // Its lines of one row meet where crossings coincide.
        const BlendOnce once(im, color);
        filledPolygonRef(im, p, n, color);
    } else {
        filledPolygonFast(im, p, n, color);
    }
}

} // namespace

void polygonReference(zelImagePtr im, const zelPoint *points, int n,
                      int color) {
    polygon(im, points, n, color, true);
}
void filledPolygonReference(zelImagePtr im, const zelPoint *points, int n,
                            int color) {
    filledPolygon(im, points, n, color, true);
}

} // namespace zel::detail

using namespace zel::detail;

extern "C" {

void zelImagePolygon(zelImagePtr im, const zelPoint *points, int n, int color) {
    if (im == nullptr)
        return;
    polygon(im, points, n, color, false);
}

void zelImageFilledPolygon(zelImagePtr im, const zelPoint *points, int n,
                           int color) {
    if (im == nullptr)
        return;
    filledPolygon(im, points, n, color, false);
}

// The difference, saturated: a plain subtraction of far-apart values wraps
// and would give qsort the wrong order.
int zelCompareInt(const void *a, const void *b) {
    const i64 d = i64{*static_cast<const int *>(a)} - *static_cast<const int *>(b);
    return clampCoord(d);
}

} // extern "C"
