// The quantiser's palette for an image whose colours are more than the
// entries asked for but fall into fewer histogram cells than that: its exact
// colours cut into clusters as Wu's method cuts boxes, the largest error
// next, then refined by k-means over the exact colours.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "convert/quantize_parts.h"

namespace {

using namespace zel::detail::quant;
using zel::detail::Block;
using zel::detail::kOpaqueAlpha;

// The distinct opaque colours of an image whose histogram cells are fewer
// than the entries asked for (so that there are at most a few hundred
// thousand of them), each as a bin of its own; the count, 0 when out of
// memory.
std::size_t distinctColors(const unsigned char *rgba, std::size_t pixels, std::size_t most,
                           Block<Bin> &bins) {
    std::size_t slots = 1024;
    while (slots < 2 * most)
        slots *= 2;
    Block<std::uint32_t> keys(slots);
    Block<std::uint32_t> where(slots);
    if (!keys || !where || !bins)
        return 0;
    std::memset(keys.get(), 0xff, slots * sizeof(std::uint32_t));
    const std::size_t mask = slots - 1;
    std::size_t n = 0;
    for (std::size_t i = 0; i < pixels; i++) {
        const unsigned char *p = rgba + 4 * i;
        if (p[3] < kOpaqueAlpha)
            continue;
        const std::uint32_t key = packRgb(p);
        std::size_t h = (key * 2654435761u) & mask;
        while (keys[h] != key && keys[h] != 0xffffffffu)
            h = (h + 1) & mask;
        if (keys[h] == 0xffffffffu) {
            if (n == most) // cannot happen while most bounds the colours
                return 0;
            keys[h] = key;
            where[h] = static_cast<std::uint32_t>(n);
            bins[n++] = {0, 0, 0, 0, p[0], p[1], p[2]};
        }
        bins[where[h]].w += 1;
    }
    for (std::size_t i = 0; i < n; i++) {
        Bin &b = bins[i];
        b.r = b.w * b.mr;
        b.g = b.w * b.mg;
        b.b = b.w * b.mb;
    }
    return n;
}

// A run of bins and the squared error of standing at their mean.
struct Cluster {
    std::size_t begin, end;
    double error;
};

double clusterError(const Bin *bins, std::size_t begin, std::size_t end) {
    double w = 0, r = 0, g = 0, b = 0, m2 = 0;
    for (std::size_t i = begin; i < end; i++) {
        const Bin &x = bins[i];
        w += x.w;
        r += x.r;
        g += x.g;
        b += x.b;
        m2 += x.w * (static_cast<double>(x.mr) * x.mr + static_cast<double>(x.mg) * x.mg +
                     static_cast<double>(x.mb) * x.mb);
    }
    return w > 0 ? m2 - (r * r + g * g + b * b) / w : 0;
}

// Cuts c in two across the channel of its widest spread, where the two
// halves keep the least squared error; c must hold two bins or more.
void splitCluster(Bin *bins, Cluster &c, Cluster &other) {
    int spread[3] = {0, 0, 0};
    int lo[3] = {255, 255, 255}, hi[3] = {0, 0, 0};
    for (std::size_t i = c.begin; i < c.end; i++) {
        const int v[3] = {bins[i].mr, bins[i].mg, bins[i].mb};
        for (int k = 0; k < 3; k++) {
            lo[k] = std::min(lo[k], v[k]);
            hi[k] = std::max(hi[k], v[k]);
        }
    }
    for (int k = 0; k < 3; k++)
        spread[k] = hi[k] - lo[k];
    const int axis = spread[0] >= spread[1] && spread[0] >= spread[2] ? 0
                     : spread[1] >= spread[2]                         ? 1
                                                                      : 2;
    auto key = [axis](const Bin &b) { return axis == 0 ? b.mr : axis == 1 ? b.mg : b.mb; };
    std::sort(bins + c.begin, bins + c.end, [&](const Bin &a, const Bin &b) {
        return key(a) != key(b) ? key(a) < key(b)
               : a.mr != b.mr   ? a.mr < b.mr
               : a.mg != b.mg   ? a.mg < b.mg
                                : a.mb < b.mb;
    });
    double tw = 0, tr = 0, tg = 0, tb = 0;
    for (std::size_t i = c.begin; i < c.end; i++) {
        tw += bins[i].w;
        tr += bins[i].r;
        tg += bins[i].g;
        tb += bins[i].b;
    }
    double w = 0, r = 0, g = 0, b = 0, best = -1;
    std::size_t at = c.begin + 1;
    for (std::size_t i = c.begin; i + 1 < c.end; i++) {
        w += bins[i].w;
        r += bins[i].r;
        g += bins[i].g;
        b += bins[i].b;
        const double uw = tw - w, ur = tr - r, ug = tg - g, ub = tb - b;
        const double score = (r * r + g * g + b * b) / w + (ur * ur + ug * ug + ub * ub) / uw;
        if (score > best) {
            best = score;
            at = i + 1;
        }
    }
    other = {at, c.end, clusterError(bins, at, c.end)};
    c = {c.begin, at, clusterError(bins, c.begin, at)};
}

// Entries that no colour takes after refining move to the colours served
// worst, one each (a colour of its own is nearest to itself).
void fillUnused(const Bin *bins, std::size_t binCount, Color *palette, int count,
                Nearest &nearest) {
    for (int round = 0; round < 4; round++) {
        nearest.reset(palette, count);
        bool used[zelPaletteSize] = {};
        for (std::size_t i = 0; i < binCount; i++)
            used[nearest.find(bins[i].mr, bins[i].mg, bins[i].mb)] = true;
        int unused[zelPaletteSize];
        int n = 0;
        for (int k = 0; k < count; k++)
            if (!used[k])
                unused[n++] = k;
        if (n == 0)
            return;
        // The n worst served colours, worst first.
        std::size_t worst[zelPaletteSize];
        double error[zelPaletteSize];
        int have = 0;
        for (std::size_t i = 0; i < binCount; i++) {
            const Bin &b = bins[i];
            const double e = b.w * distance2(b.mr, b.mg, b.mb, palette[nearest.find(b.mr, b.mg, b.mb)]);
            if (e <= 0 || (have == n && e <= error[have - 1]))
                continue;
            int j = have < n ? have++ : n - 1;
            for (; j > 0 && error[j - 1] < e; j--) {
                error[j] = error[j - 1];
                worst[j] = worst[j - 1];
            }
            error[j] = e;
            worst[j] = i;
        }
        if (have == 0)
            return;
        for (int j = 0; j < have; j++)
            palette[unused[j]] = {bins[worst[j]].mr, bins[worst[j]].mg, bins[worst[j]].mb};
    }
}

} // namespace

namespace zel::detail::quant {

// The palette of colors entries for an image of more distinct colours than
// that whose histogram cells are fewer: the exact colours cut into clusters
// as Wu's method cuts boxes (the largest error next), then refined by
// k-means over the exact colours. Returns the entry count, 0 when out of
// memory.
int exactColorPalette(const unsigned char *rgba, std::size_t pixels, std::size_t most,
                      int colors, Color *palette, Nearest &nearest) {
    Block<Bin> bins(most);
    const std::size_t n = distinctColors(rgba, pixels, most, bins);
    if (n == 0)
        return 0;
    Cluster clusters[zelPaletteSize];
    clusters[0] = {0, n, clusterError(bins.get(), 0, n)};
    int count = 1;
    while (count < colors) {
        int next = -1;
        for (int i = 0; i < count; i++)
            if (clusters[i].end - clusters[i].begin > 1 &&
                (next < 0 || clusters[i].error > clusters[next].error))
                next = i;
        if (next < 0)
            break;
        splitCluster(bins.get(), clusters[next], clusters[count++]);
    }
    for (int i = 0; i < count; i++) {
        double w = 0, r = 0, g = 0, b = 0;
        for (std::size_t j = clusters[i].begin; j < clusters[i].end; j++) {
            w += bins[j].w;
            r += bins[j].r;
            g += bins[j].g;
            b += bins[j].b;
        }
        palette[i] = {roundedMean(r, w), roundedMean(g, w), roundedMean(b, w)};
    }
    refine(bins.get(), static_cast<int>(n), palette, count, nearest);
    fillUnused(bins.get(), n, palette, count, nearest);
    return count;
}

} // namespace zel::detail::quant
