// Counting the style steps of a filled polygon's rows without walking them.
//
// A row's spans join its crossings in pairs, left to right, so the pixels of
// a row are the sum of its sorted crossings with alternating signs, plus one
// for each pair. An edge crosses row y at floor((a * y + b) / d): the
// truncating division of the scan-line fill is a floor for edges leaning
// right and a ceiling, that is a floor of a shifted numerator, for edges
// leaning left. Floors keep the order of the lines beneath them, so sorting
// the edges by their exact lines sorts their crossings too, and between two
// rows on which edges join, leave or swap places the sign each edge takes is
// fixed. Its crossings over such a run of rows add up in closed form (the
// floor sum, a few steps of Euclid's algorithm), and each pair of edges swaps
// places at most once, so a polygon costs its events, not its rows. Where
// swaps come thick (many edges close together) the rows are walked one by
// one, as the fill itself steps them, which costs less there.
#include "draw/styled_rows.h"

#include <algorithm>
#include <cstdint>

#include "zel.h"
#include "draw/polygon_edges.h"

namespace zel::detail {
namespace {

// An edge over the rows it crosses: on row y it crosses at
// floor((a * y + b) / d), d > 0.
struct RowEdge {
    i64 first, last;
    i64 a, d;
    i128 b;
};

i128 floorDiv(i128 num, i128 den) {
    const i128 q = num / den;
    return (num % den < 0) ? q - 1 : q;
}

// The sum of floor((a * i + b) / m) over i = 0..n-1, for 0 <= a, b < m.
// Every value stays below 2^70 for the sizes an edge has.
u128 reducedFloorSum(u128 n, u128 m, u128 a, u128 b) {
    u128 sum = 0;
    for (;;) {
        if (a >= m) {
            sum += n * (n - 1) / 2 * (a / m);
            a %= m;
        }
        if (b >= m) {
            sum += n * (b / m);
            b %= m;
        }
        const u128 top = a * n + b;
        if (top < m)
            return sum;
        n = top / m;
        b = top % m;
        std::swap(m, a);
    }
}

// The sum of the edge's crossings on rows from, from + 1, ... upto (at least
// one row).
i128 crossingSum(const RowEdge &e, i64 from, i64 upto) {
    const i128 n = i128{upto} - from + 1;
    const i128 start = i128{e.a} * from + e.b;
    const i128 qb = floorDiv(start, e.d);
    if (n == 1)
        return qb;
    const i128 qa = floorDiv(e.a, e.d);
    const auto rest = reducedFloorSum(static_cast<u128>(n), static_cast<u128>(e.d),
                                      static_cast<u128>(i128{e.a} - qa * e.d),
                                      static_cast<u128>(start - qb * e.d));
    return qa * (n * (n - 1) / 2) + qb * n + static_cast<i128>(rest);
}

// Whether e's line lies left of f's on row y, or on it and then leaves it
// to the right: the order that holds from row y on.
bool leftOf(const RowEdge &e, const RowEdge &f, i64 y) {
    const i128 l = (i128{e.a} * y + e.b) * f.d;
    const i128 r = (i128{f.a} * y + f.b) * e.d;
    if (l != r)
        return l < r;
    return i128{e.a} * f.d < i128{f.a} * e.d;
}

// The first row after y on which f's line lies left of e's, e lying left of
// f on row y; INT64_MAX when they never swap.
i64 swapRow(const RowEdge &e, const RowEdge &f, i64 y) {
    const i128 closing = i128{e.a} * f.d - i128{f.a} * e.d;
    if (closing <= 0)
        return INT64_MAX;
    const i128 gap = (i128{f.a} * y + f.b) * e.d - (i128{e.a} * y + e.b) * f.d;
    const i128 rows = gap / closing + 1;
    // Rows beyond the int range are never reached.
    return rows > (i128{1} << 33) ? INT64_MAX : y + static_cast<i64>(rows);
}

// The sign of the crossing in place j of m sorted ones; an odd last one is
// in no pair.
int signAt(int j, int m) {
    if (j == m - 1 && m % 2 != 0)
        return 0;
    return j % 2 != 0 ? 1 : -1;
}

// Where swaps come closer than this many rows, the rows are walked one by
// one instead: a run between swaps costs a few divisions of 128 bits per
// edge, a walked row a few additions.
constexpr i64 denseRows = 32;
// Walks in a stretch of dense swaps double up to this many rows.
constexpr i64 longestWalk = i64{1} << 20;

struct Scratch {
    RowEdge *edges = nullptr;
    i64 *events = nullptr;
    int *active = nullptr;
    // Per edge: the sign it takes in its row's sum, since which row.
    signed char *sign = nullptr;
    i64 *since = nullptr;
    // Per edge, for walked rows: its crossing on row at, the remainder of
    // that division, and both steps from row to row.
    i64 *x = nullptr, *r = nullptr, *qStep = nullptr, *rStep = nullptr, *at = nullptr;
    void *block = nullptr;
    ~Scratch() { zelFree(block); }
    bool reserve(int n) {
        const size_t count = static_cast<size_t>(n);
        const size_t wide = (2 * count + 2) + count * 6; // events, since, walk
        block = zelMalloc(count * sizeof(RowEdge) + wide * sizeof(i64) + count * sizeof(int) +
                          count);
        if (block == nullptr)
            return false;
        edges = static_cast<RowEdge *>(block);
        events = reinterpret_cast<i64 *>(edges + count);
        since = events + 2 * count + 2;
        x = since + count;
        r = x + count;
        qStep = r + count;
        rStep = qStep + count;
        at = rStep + count;
        std::fill(at, at + count, INT64_MIN);
        active = reinterpret_cast<int *>(at + count);
        sign = reinterpret_cast<signed char *>(active + count);
        return true;
    }
};

// The pixels of the spans of rows between two events, over which the edges
// act[0..m) cross every row.
class Segment {
public:
    Segment(const RowEdge *edges, int *act, int m, Scratch &s)
        : edges_(edges), act_(act), m_(m), s_(s) {}

    i128 pixels(i64 from, i64 upto) {
        // Each pair adds one pixel to the difference of its crossings.
        sum_ = i128{m_ / 2} * (i128{upto} - from + 1);
        if (upto - from + 1 < denseRows) {
            walk(from, upto);
            return sum_;
        }
        i64 y = from;
        open(y);
        i64 walkRows = denseRows;
        for (;;) {
            const i64 next = nextSwap(y);
            if (next > upto) {
                close(upto);
                return sum_;
            }
            if (next - y >= denseRows) {
                swapAt(next);
                y = next;
                walkRows = denseRows;
                continue;
            }
            close(y - 1);
            const i64 end = std::min(upto, y + walkRows - 1);
            walk(y, end);
            if (end == upto)
                return sum_;
            y = end + 1;
            open(y);
            walkRows = std::min(2 * walkRows, longestWalk);
        }
    }

private:
    const RowEdge &edge(int j) const { return edges_[act_[j]]; }

    void sortAt(i64 y) {
        insertionSort(act_, act_ + m_,
                      [&](int a, int b) { return leftOf(edges_[a], edges_[b], y); });
    }

    // Every edge takes the sign of its place from row y on.
    void open(i64 y) {
        sortAt(y);
        for (int j = 0; j < m_; j++) {
            s_.sign[act_[j]] = static_cast<signed char>(signAt(j, m_));
            s_.since[act_[j]] = y;
        }
    }

    // Adds every edge's crossings with its sign up to row upto.
    void close(i64 upto) {
        for (int j = 0; j < m_; j++) {
            const int e = act_[j];
            if (s_.sign[e] != 0 && s_.since[e] <= upto)
                sum_ += s_.sign[e] * crossingSum(edges_[e], s_.since[e], upto);
            s_.since[e] = upto + 1;
        }
    }

    // The first row after y on which two neighbours in the order swap.
    i64 nextSwap(i64 y) const {
        i64 next = INT64_MAX;
        for (int j = 0; j + 1 < m_; j++)
            next = std::min(next, swapRow(edge(j), edge(j + 1), y));
        return next;
    }

    // Edges swap places on row y: those whose sign changes add their
    // crossings up to row y - 1 with the old one.
    void swapAt(i64 y) {
        sortAt(y);
        for (int j = 0; j < m_; j++) {
            const int e = act_[j];
            const int now = signAt(j, m_);
            if (now == s_.sign[e])
                continue;
            if (s_.sign[e] != 0)
                sum_ += s_.sign[e] * crossingSum(edges_[e], s_.since[e], y - 1);
            s_.sign[e] = static_cast<signed char>(now);
            s_.since[e] = y;
        }
    }

    // Rows from..upto one by one: each crossing stepped from row to row as
    // quotient and remainder, the edges kept in the order of their
    // crossings, which changes little from row to row. An edge walked up to
    // the row before carries on without a division.
    void walk(i64 from, i64 upto) {
        i64 *x = s_.x, *r = s_.r, *qStep = s_.qStep, *rStep = s_.rStep;
        for (int j = 0; j < m_; j++) {
            const int e = act_[j];
            if (s_.at[e] == from)
                continue;
            const RowEdge &edge = edges_[e];
            const i128 start = i128{edge.a} * from + edge.b;
            const i128 q = floorDiv(start, edge.d);
            x[e] = static_cast<i64>(q);
            r[e] = static_cast<i64>(start - q * edge.d);
            qStep[e] = static_cast<i64>(floorDiv(edge.a, edge.d));
            rStep[e] = edge.a - qStep[e] * edge.d;
        }
        for (i64 y = from; y <= upto; y++) {
            insertionSort(act_, act_ + m_, [x](int a, int b) { return x[a] < x[b]; });
            for (int k = 0; k + 1 < m_; k += 2)
                sum_ += x[act_[k + 1]] - x[act_[k]];
            for (int j = 0; j < m_; j++) {
                const int e = act_[j];
                x[e] += qStep[e];
                r[e] += rStep[e];
                if (r[e] >= edges_[e].d) {
                    r[e] -= edges_[e].d;
                    x[e]++;
                }
            }
        }
        for (int j = 0; j < m_; j++)
            s_.at[act_[j]] = upto + 1;
    }

    const RowEdge *edges_;
    int *act_;
    int m_;
    Scratch &s_;
    i128 sum_ = 0;
};

// The edges crossing rows y0..y1, clipped to them; returns their number.
int rowEdges(const zelPoint *p, int n, i64 maxy, i64 y0, i64 y1, RowEdge *out) {
    int count = 0;
    for (int i = 0; i < n; i++) {
        PolygonEdge edge;
        if (!edgeWithin(p, n, i, maxy, y0, y1, &edge))
            continue;
        RowEdge e{};
        e.first = edge.first;
        e.last = edge.last;
        e.a = i64{edge.hi.x} - edge.lo.x;
        e.d = i64{edge.hi.y} - edge.lo.y;
        // Truncation toward zero of a negative quotient rounds it up.
        e.b = i128{edge.lo.x} * e.d - i128{edge.lo.y} * e.a + (e.a < 0 ? e.d - 1 : 0);
        out[count++] = e;
    }
    return count;
}

} // namespace

bool polygonRowSteps(const zelPoint *p, int n, i64 maxy, i64 y0, i64 y1,
                     unsigned period, u128 *steps) {
    if (y0 > y1 || n <= 0 || period == 0) {
        *steps = 0;
        return true;
    }
    Scratch s;
    if (!s.reserve(n))
        return false;
    RowEdge *edges = s.edges;
    const int edgeCount = rowEdges(p, n, maxy, y0, y1, edges);
    std::sort(edges, edges + edgeCount,
              [](const RowEdge &a, const RowEdge &b) { return a.first < b.first; });
    // The rows on which the edges crossing a row change.
    int eventCount = 0;
    s.events[eventCount++] = y0;
    s.events[eventCount++] = y1 + 1;
    for (int i = 0; i < edgeCount; i++) {
        s.events[eventCount++] = edges[i].first;
        s.events[eventCount++] = edges[i].last + 1;
    }
    std::sort(s.events, s.events + eventCount);
    eventCount = static_cast<int>(std::unique(s.events, s.events + eventCount) - s.events);

    int *act = s.active;
    int m = 0;
    int joined = 0;
    u128 total = 0; // modulo period
    bool any = false;
    for (int k = 0; k + 1 < eventCount; k++) {
        const i64 from = s.events[k];
        const i64 upto = s.events[k + 1] - 1;
        int kept = 0;
        for (int j = 0; j < m; j++)
            if (edges[act[j]].last >= from)
                act[kept++] = act[j];
        m = kept;
        while (joined < edgeCount && edges[joined].first <= from)
            act[m++] = joined++;
        if (m < 2)
            continue;
        any = true;
        const i128 sum = Segment(edges, act, m, s).pixels(from, upto);
        total = (total + static_cast<u128>(sum) % period) % period;
    }
    *steps = !any ? 0 : total == 0 ? u128{period} : total;
    return true;
}

} // namespace zel::detail
