// The two flood fills.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <deque>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "draw_helpers.h"
#include "zel.h"
#include "core/detail.h"
#include "draw/draw.h"

using namespace drawtest;
namespace detail = zel::detail;

namespace {

using FillFn = void (*)(zelImagePtr, int, int, int);
using BorderFn = void (*)(zelImagePtr, int, int, int, int);
const std::pair<const char *, FillFn> fillFns[] = {{"public", zelImageFill},
                                                    {"reference", detail::fillReference}};
const std::pair<const char *, BorderFn> borderFns[] = {
    {"public", zelImageFillToBorder}, {"reference", detail::fillToBorderReference}};

// An image from rows of digits, one pixel per character.
Image fromRows(const std::vector<std::string> &rows) {
    Image im = makeImage(static_cast<int>(rows[0].size()), static_cast<int>(rows.size()));
    for (int i = 0; i < 10; i++)
        zelImageColorAllocate(im.get(), 20 * i + 1, 200 - 20 * i, 7 * i + 3);
    for (int y = 0; y < im->height; y++)
        for (int x = 0; x < im->width; x++)
            zelImageSetPixel(im.get(), x, y, rows[static_cast<size_t>(y)][static_cast<size_t>(x)] - '0');
    return im;
}

std::vector<std::string> toRows(zelImagePtr im) {
    std::vector<std::string> out;
    for (int y = 0; y < im->height; y++) {
        std::string row;
        for (int x = 0; x < im->width; x++)
            row += static_cast<char>('0' + zelImageGetPixel(im, x, y));
        out.push_back(row);
    }
    return out;
}

// The fills written as the recursive scan-line rules read, for images small
// enough to recurse on. They give the visiting order everything else is held
// to.
void recursiveFillToBorder(zelImagePtr im, int x, int y, int border, int color) {
    if (border < 0)
        return;
    int left = -1;
    for (int i = x; i >= 0; i--) {
        if (zelImageGetPixel(im, i, y) == border)
            break;
        zelImageSetPixel(im, i, y, color);
        left = i;
    }
    if (left < 0)
        return;
    int right = x;
    for (int i = x + 1; i < im->width; i++) {
        if (zelImageGetPixel(im, i, y) == border)
            break;
        zelImageSetPixel(im, i, y, color);
        right = i;
    }
    auto neighbour = [&](int ny) {
        bool flag = true;
        for (int i = left; i <= right; i++) {
            const int p = zelImageGetPixel(im, i, ny);
            if (p != border && p != color) {
                if (flag) {
                    recursiveFillToBorder(im, i, ny, border, color);
                    flag = false;
                }
            } else {
                flag = true;
            }
        }
    };
    if (y > 0)
        neighbour(y - 1);
    if (y < im->height - 1)
        neighbour(y + 1);
}

void recursiveFill(zelImagePtr im, int x, int y, int color) {
    const int old = zelImageGetPixel(im, x, y);
    if (color == zelColorTiled) {
        const zelImagePtr tile = im->tile;
        if (tile == nullptr || tile->transparent != -1)
            return;
        const int p = zelImageGetPixel(tile, x % tile->width, y % tile->height);
        if (im->tileColorMap[p] == old)
            return;
    } else if (old == color) {
        return;
    }
    int left = -1;
    for (int i = x; i >= 0; i--) {
        if (zelImageGetPixel(im, i, y) != old)
            break;
        zelImageSetPixel(im, i, y, color);
        left = i;
    }
    if (left < 0)
        return;
    int right = x;
    for (int i = x + 1; i < im->width; i++) {
        if (zelImageGetPixel(im, i, y) != old)
            break;
        zelImageSetPixel(im, i, y, color);
        right = i;
    }
    auto neighbour = [&](int ny) {
        bool flag = true;
        for (int i = left; i <= right; i++) {
            if (zelImageGetPixel(im, i, ny) == old) {
                if (flag) {
                    recursiveFill(im, i, ny, color);
                    flag = false;
                }
            } else {
                flag = true;
            }
        }
    };
    if (y > 0)
        neighbour(y - 1);
    if (y < im->height - 1)
        neighbour(y + 1);
}

// The 4-connected pixels of one colour around (x, y), found breadth first.
std::vector<std::pair<int, int>> component(zelImagePtr im, int x, int y,
                                           bool (*member)(int, int), int arg) {
    std::vector<char> seen(static_cast<size_t>(im->width) * im->height, 0);
    std::vector<std::pair<int, int>> out;
    std::deque<std::pair<int, int>> queue;
    auto visit = [&](int px, int py) {
        if (!zelImageBoundsSafe(im, px, py))
            return;
        char &s = seen[static_cast<size_t>(py) * im->width + px];
        if (s || !member(zelImageGetPixel(im, px, py), arg))
            return;
        s = 1;
        queue.push_back({px, py});
    };
    visit(x, y);
    while (!queue.empty()) {
        const auto [px, py] = queue.front();
        queue.pop_front();
        out.push_back({px, py});
        visit(px - 1, py);
        visit(px + 1, py);
        visit(px, py - 1);
        visit(px, py + 1);
    }
    return out;
}

// ---- Area fill ----------------------------------------------------------------

TEST(Fill, WholeFreshImageThenNothingMore) {
    for (const auto &[name, fn] : fillFns) {
        SCOPED_TRACE(name);
        Image im = makeImage(9, 7);
        fn(im.get(), 6, 2, 1);
        EXPECT_EQ(snapshot(im.get()), std::vector<unsigned char>(63, 1));
        fn(im.get(), 0, 0, 1);
        EXPECT_EQ(snapshot(im.get()), std::vector<unsigned char>(63, 1));
        // From a corner, into a one-row and a one-column image.
        Image rowImage = makeImage(5, 1);
        fn(rowImage.get(), 4, 0, 3);
        EXPECT_EQ(snapshot(rowImage.get()), std::vector<unsigned char>(5, 3));
        Image columnImage = makeImage(1, 5);
        fn(columnImage.get(), 0, 4, 3);
        EXPECT_EQ(snapshot(columnImage.get()), std::vector<unsigned char>(5, 3));
    }
}

TEST(Fill, StaysInsideItsFourConnectedArea) {
    const std::vector<std::string> start = {
        "001100",
        "001100",
        "110011",
        "110011",
        "000110",
    };
    for (const auto &[name, fn] : fillFns) {
        SCOPED_TRACE(name);
        Image im = fromRows(start);
        fn(im.get(), 1, 0, 2);
        EXPECT_EQ(toRows(im.get()),
                  (std::vector<std::string>{"221100", "221100", "110011", "110011", "000110"}));
        fn(im.get(), 3, 3, 4);
        EXPECT_EQ(toRows(im.get()),
                  (std::vector<std::string>{"221100", "221100", "114411", "114411", "444110"}));
        fn(im.get(), 4, 0, 5);
        EXPECT_EQ(toRows(im.get()),
                  (std::vector<std::string>{"221155", "221155", "114411", "114411", "444110"}));
    }
}

// Random images of few colours: the area fill recolours exactly the
// 4-connected area, and both paths reproduce the recursive rules.
TEST(Fill, MatchesRecursiveRulesAndConnectedArea) {
    std::mt19937 rng(11);
    auto uni = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    auto same = [](int p, int old) { return p == old; };
    for (int iter = 0; iter < 300; iter++) {
        const int w = uni(1, 20), h = uni(1, 20);
        const unsigned seed = rng();
        std::mt19937 r(seed);
        Image model = randomImage(r, w, h, uni(2, 3));
        const int x = uni(0, w - 1), y = uni(0, h - 1), color = uni(0, 3);
        const std::vector<unsigned char> before = snapshot(model.get());
        const int old = zelImageGetPixel(model.get(), x, y);
        const auto area = component(model.get(), x, y, same, old);
        recursiveFill(model.get(), x, y, color);
        std::vector<unsigned char> expected = before;
        if (color != old)
            for (const auto &[px, py] : area)
                expected[static_cast<size_t>(py) * w + px] = static_cast<unsigned char>(color);
        ASSERT_EQ(snapshot(model.get()), expected);
        for (const auto &[name, fn] : fillFns) {
            std::mt19937 r2(seed);
            Image im = randomImage(r2, w, h, static_cast<int>(model->colorCount));
            fn(im.get(), x, y, color);
            ASSERT_EQ(snapshot(im.get()), expected) << name << " iteration " << iter;
        }
    }
}

// Larger images than the recursive model can take: a few colours in long
// runs, so that rows are scanned many pixels at a time, runs end at every
// offset and areas wind back toward rows already filled. Thin and tiny
// images included. Both paths must give the same image, fill after fill.
TEST(Fill, PlainColourRunsMatchReference) {
    std::mt19937 rng(5);
    auto uni = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    for (int iter = 0; iter < 200; iter++) {
        const int w = uni(0, 5) == 0 ? uni(1, 2) : uni(1, 90);
        const int h = uni(0, 5) == 0 ? uni(1, 2) : uni(1, 50);
        Image a = makeImage(w, h);
        Image b = makeImage(w, h);
        for (int i = 0; i < 4; i++) {
            zelImageColorAllocate(a.get(), i * 60, 0, 0);
            zelImageColorAllocate(b.get(), i * 60, 0, 0);
        }
        const int runMax = uni(1, 40);
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w;) {
                const int len = uni(1, runMax);
                const int v = uni(0, 2) == 0 ? uni(1, 3) : 0;
                for (int k = x; k < std::min(w, x + len); k++)
                    a->pixels[y][k] = b->pixels[y][k] = static_cast<unsigned char>(v);
                x += len;
            }
        for (int f = 0; f < 4; f++) {
            const int x = uni(0, w - 1), y = uni(0, h - 1);
            // Values beyond a byte store their low eight bits.
            const int color = uni(0, 4) == 0 ? 256 + uni(0, 3) : uni(0, 3);
            zelImageFill(a.get(), x, y, color);
            detail::fillReference(b.get(), x, y, color);
            ASSERT_EQ(snapshot(a.get()), snapshot(b.get()))
                << "iteration " << iter << " fill " << f << " at " << x << "," << y;
        }
    }
}

// ---- Tiled area fill -------------------------------------------------------------

TEST(Fill, TiledPatternAnchoredAtOrigin) {
    // Target palette: 0 black, 1 white. Tile palette in another order.
    for (const auto &[name, fn] : fillFns) {
        SCOPED_TRACE(name);
        Image im = fromRows({"0000000", "0111110", "0100000", "0100110", "0000110"});
        Image tile = makeImage(3, 2);
        const int red = zelImageColorAllocate(tile.get(), 255, 0, 0);
        const int blue = zelImageColorAllocate(tile.get(), 0, 0, 255);
        const int green = zelImageColorAllocate(tile.get(), 0, 255, 0);
        const int pattern[2][3] = {{red, blue, green}, {green, green, red}};
        for (int y = 0; y < 2; y++)
            for (int x = 0; x < 3; x++)
                zelImageSetPixel(tile.get(), x, y, pattern[y][x]);
        zelImageSetTile(im.get(), tile.get());
        const std::vector<unsigned char> before = snapshot(im.get());
        fn(im.get(), 3, 2, zelColorTiled);
        for (int y = 0; y < im->height; y++) {
            for (int x = 0; x < im->width; x++) {
                const int was = before[static_cast<size_t>(y) * im->width + x];
                const int want = was == 0 ? im->tileColorMap[pattern[y % 2][x % 3]] : was;
                EXPECT_EQ(zelImageGetPixel(im.get(), x, y), want) << x << "," << y;
            }
        }
        // The filled area now holds no pixel of the old colour; filling it
        // again with the tile finds every start pixel already tiled.
        const std::vector<unsigned char> after = snapshot(im.get());
        fn(im.get(), 0, 0, zelColorTiled);
        EXPECT_EQ(snapshot(im.get()), after);
    }
}

TEST(Fill, TiledFillThatCannotChangeAnythingStopsAtOnce) {
    for (const auto &[name, fn] : fillFns) {
        SCOPED_TRACE(name);
        // No tile set.
        Image im = fromRows({"000", "010"});
        const std::vector<unsigned char> before = snapshot(im.get());
        fn(im.get(), 0, 0, zelColorTiled);
        EXPECT_EQ(snapshot(im.get()), before);
        // A tile with a transparent colour.
        Image tile = fromRows({"23"});
        zelImageColorTransparent(tile.get(), 3);
        zelImageSetTile(im.get(), tile.get());
        fn(im.get(), 0, 0, zelColorTiled);
        EXPECT_EQ(snapshot(im.get()), before);
        // A tile that gives the start pixel its own colour.
        Image same = fromRows({"05"});
        zelImageSetTile(im.get(), same.get());
        fn(im.get(), 2, 0, zelColorTiled);
        EXPECT_EQ(snapshot(im.get()), before);
        // A tile without pixels.
        Image empty = makeImage(0, 2);
        zelImageSetTile(im.get(), empty.get());
        fn(im.get(), 0, 0, zelColorTiled);
        EXPECT_EQ(snapshot(im.get()), before);
    }
}

// Tiles that give some pixels of the area its own colour leave holes of the
// old colour; nested fills started in them end at once. Both paths follow
// the recursive rules exactly.
TEST(Fill, TiledWithHolesMatchesRecursiveRules) {
    std::mt19937 rng(5);
    auto uni = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    for (int iter = 0; iter < 300; iter++) {
        const int w = uni(1, 18), h = uni(1, 18);
        const unsigned seed = rng();
        // Tile and target share their colours, so the tile maps onto the
        // target's own slots, the old colour among them.
        Image tile = randomImage(rng, uni(1, 4), uni(1, 4), 3);
        const int x = uni(0, w - 1), y = uni(0, h - 1);
        std::mt19937 r(seed);
        Image model = randomImage(r, w, h, 3);
        zelImageSetTile(model.get(), tile.get());
        recursiveFill(model.get(), x, y, zelColorTiled);
        for (const auto &[name, fn] : fillFns) {
            std::mt19937 r2(seed);
            Image im = randomImage(r2, w, h, 3);
            zelImageSetTile(im.get(), tile.get());
            fn(im.get(), x, y, zelColorTiled);
            ASSERT_EQ(snapshot(im.get()), snapshot(model.get())) << name << " iteration " << iter;
        }
    }
}

// ---- Fill to border ------------------------------------------------------------

TEST(FillToBorder, RecolourEverythingInsideTheOutline) {
    const std::vector<std::string> start = {
        "0000000", "0111110", "0132310", "0120010", "0111010", "0000000",
    };
    for (const auto &[name, fn] : borderFns) {
        SCOPED_TRACE(name);
        std::vector<std::string> closed = start;
        closed[4] = "0111110";
        Image im = fromRows(closed);
        fn(im.get(), 1, 1, 1, 2); // on the border: nothing
        EXPECT_EQ(toRows(im.get()), closed);
        fn(im.get(), 3, 3, 1, 4);
        EXPECT_EQ(toRows(im.get()), (std::vector<std::string>{"0000000", "0111110", "0144410",
                                                              "0144410", "0111110", "0000000"}));
        // Through the gap in the outline and around it.
        Image leak = fromRows(start);
        fn(leak.get(), 4, 4, 1, 4);
        EXPECT_EQ(toRows(leak.get()), (std::vector<std::string>{"4444444", "4111114", "4144414",
                                                                "4144414", "4111414", "4444444"}));
    }
}

TEST(FillToBorder, PassesFillColourInItsRowButNeverDescendsIntoIt) {
    for (const auto &[name, fn] : borderFns) {
        SCOPED_TRACE(name);
        Image im = fromRows({"00000", "22222", "02020", "00000"});
        fn(im.get(), 0, 2, 1, 2);
        // Row 2 is overwritten across its pixels of colour 2; row 1 holds
        // only colour 2, so row 0 is never reached.
        EXPECT_EQ(toRows(im.get()), (std::vector<std::string>{"00000", "22222", "22222", "22222"}));
    }
}

// Random images with and without the fill colour, the border colour equal to
// the fill colour included: both paths follow the recursive rules, and where
// the fill colour is absent they recolour the 4-connected non-border area.
TEST(FillToBorder, MatchesRecursiveRulesAndConnectedArea) {
    std::mt19937 rng(3);
    auto uni = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    auto notBorder = [](int p, int border) { return p != border; };
    for (int iter = 0; iter < 300; iter++) {
        const int w = uni(1, 20), h = uni(1, 20);
        const unsigned seed = rng();
        const int colours = uni(2, 4);
        const int x = uni(0, w - 1), y = uni(0, h - 1);
        const int border = uni(0, 3), color = uni(0, 5);
        std::mt19937 r(seed);
        Image model = randomImage(r, w, h, colours);
        std::vector<unsigned char> expected = snapshot(model.get());
        for (const auto &[px, py] : component(model.get(), x, y, notBorder, border))
            expected[static_cast<size_t>(py) * w + px] = static_cast<unsigned char>(color);
        recursiveFillToBorder(model.get(), x, y, border, color);
        if (color >= colours && color != border) {
            ASSERT_EQ(snapshot(model.get()), expected) << "iteration " << iter;
        }
        for (const auto &[name, fn] : borderFns) {
            std::mt19937 r2(seed);
            Image im = randomImage(r2, w, h, colours);
            fn(im.get(), x, y, border, color);
            ASSERT_EQ(snapshot(im.get()), snapshot(model.get())) << name << " iteration " << iter;
        }
    }
}

// ---- Arguments outside the defined range -----------------------------------------

TEST(Fills, EveryArgumentTerminates) {
    const std::vector<std::string> start = {"0010", "0110", "0000"};
    struct Outside {
        int x, y;
    };
    const Outside outside[] = {{-1, 0}, {0, -1}, {4, 0}, {0, 3}, {INT_MIN, INT_MIN},
                               {INT_MAX, INT_MAX}, {INT_MAX, 1}, {1, INT_MIN}};
    for (const auto &[name, fn] : fillFns) {
        SCOPED_TRACE(name);
        for (const Outside &o : outside) {
            Image im = fromRows(start);
            fn(im.get(), o.x, o.y, 5);
            EXPECT_EQ(toRows(im.get()), start) << o.x << "," << o.y;
        }
        // Colours beyond a byte fill with the byte the pixel setter stores.
        struct Stored {
            int color, stored;
        };
        for (const Stored s : {Stored{300, 44}, Stored{-1, 255}, Stored{zelColorTransparent, 250},
                               Stored{256, 0}, Stored{INT_MIN + 7, 7}}) {
            Image im = fromRows(start);
            fn(im.get(), 0, 2, s.color);
            const int old = 0;
            for (int y = 0; y < 3; y++)
                for (int x = 0; x < 4; x++) {
                    const int was = start[static_cast<size_t>(y)][static_cast<size_t>(x)] - '0';
                    EXPECT_EQ(zelImageGetPixel(im.get(), x, y), was == old ? s.stored : was)
                        << s.color;
                }
        }
        // The other special colours are not fill colours.
        Image im = fromRows(start);
        Image brush = fromRows({"3"});
        const int style[] = {2, 3};
        zelImageSetStyle(im.get(), style, 2);
        zelImageSetBrush(im.get(), brush.get());
        for (int c : {zelColorStyled, zelColorBrushed, zelColorStyledBrushed}) {
            fn(im.get(), 0, 0, c);
            EXPECT_EQ(toRows(im.get()), start) << c;
        }
        EXPECT_EQ(im->styleIndex, 0);
    }
    for (const auto &[name, fn] : borderFns) {
        SCOPED_TRACE(name);
        for (const Outside &o : outside) {
            Image im = fromRows(start);
            fn(im.get(), o.x, o.y, 1, 5);
            EXPECT_EQ(toRows(im.get()), start) << o.x << "," << o.y;
        }
        Image im = fromRows(start);
        Image tile = fromRows({"3"});
        zelImageSetTile(im.get(), tile.get());
        const int style[] = {2, 3};
        zelImageSetStyle(im.get(), style, 2);
        for (int c : {zelColorStyled, zelColorBrushed, zelColorStyledBrushed, zelColorTiled}) {
            fn(im.get(), 0, 0, 1, c);
            EXPECT_EQ(toRows(im.get()), start) << c;
        }
        // A negative border does nothing.
        fn(im.get(), 0, 0, -1, 5);
        EXPECT_EQ(toRows(im.get()), start);
        // A fill colour beyond a byte is stored and compared as its low byte.
        fn(im.get(), 0, 0, 1, 300);
        EXPECT_EQ(zelImageGetPixel(im.get(), 0, 0), 44);
        EXPECT_EQ(zelImageGetPixel(im.get(), 3, 2), 44);
        EXPECT_EQ(zelImageGetPixel(im.get(), 1, 1), 1);
        // No pixel can equal a border beyond a byte: the whole image fills.
        Image open = fromRows(start);
        fn(open.get(), 3, 0, 300, 6);
        EXPECT_EQ(toRows(open.get()), (std::vector<std::string>{"6666", "6666", "6666"}));
        // Filling with the border colour itself.
        Image same = fromRows(start);
        fn(same.get(), 0, 0, 1, 1);
        EXPECT_EQ(toRows(same.get()), (std::vector<std::string>{"1111", "1111", "1111"}));
    }
    // Images without pixels.
    for (const auto &[w, h] : {std::pair{0, 5}, std::pair{5, 0}, std::pair{0, 0}}) {
        Image im = makeImage(w, h);
        zelImageFill(im.get(), 0, 0, 1);
        zelImageFillToBorder(im.get(), 0, 0, 1, 2);
        EXPECT_EQ(im->width, w);
    }
}

// Refused memory for the pending fills: nothing changes when the first
// block is refused; later, the fill stops with only whole spans painted.
TEST(Fills, RefusedMemoryStopsCleanly) {
    // A serpentine deep enough to grow the nested fills several times, and a
    // comb whose rows of teeth leave many runs pending at once.
    const int n = 64;
    Image serpentine = makeImage(n, n);
    for (int x = 1; x < n; x += 2)
        for (int y = 0; y < n; y++)
            if (y != ((x / 2) % 2 == 0 ? n - 1 : 0))
                zelImageSetPixel(serpentine.get(), x, y, 1);
    Image comb = makeImage(n, n);
    for (int y = 1; y < n; y += 2)
        for (int x = 1; x < n; x += 2)
            zelImageSetPixel(comb.get(), x, y, 1);
    auto copy = [&](zelImagePtr start) {
        Image im = makeImage(n, n);
        for (int y = 0; y < n; y++)
            std::memcpy(im->pixels[y], start->pixels[y], n);
        return im;
    };
    // Fails each allocation of the fill in turn; returns how many it makes.
    auto refuseEach = [&](zelImagePtr start, FillFn fn) {
        Image full = copy(start);
        detail::failAllocation(0);
        fn(full.get(), 0, 0, 2);
        const long calls = detail::allocationsCounted();
        detail::stopAllocationFailures();
        for (long nth = 1; nth <= calls; nth++) {
            Image im = copy(start);
            detail::failAllocation(nth);
            fn(im.get(), 0, 0, 2);
            detail::stopAllocationFailures();
            int painted = 0;
            for (int y = 0; y < n; y++)
                for (int x = 0; x < n; x++) {
                    const int p = im->pixels[y][x];
                    // Every pixel is either untouched or has its final colour.
                    EXPECT_TRUE(p == start->pixels[y][x] || p == full->pixels[y][x]);
                    painted += p == 2;
                }
            if (nth == 1)
                EXPECT_EQ(painted, 0);
            else
                EXPECT_GT(painted, 0);
        }
        return calls;
    };
    for (const auto &[name, fn] : fillFns) {
        SCOPED_TRACE(name);
        const long calls = std::max(refuseEach(serpentine.get(), fn), refuseEach(comb.get(), fn));
        // The pending work grew more than once on one of the two.
        EXPECT_GT(calls, 2);
    }
    Image im = copy(serpentine.get());
    detail::failAllocation(1);
    zelImageFillToBorder(im.get(), 0, 0, 1, 2);
    detail::stopAllocationFailures();
    EXPECT_EQ(snapshot(im.get()), snapshot(serpentine.get()));
}

// ---- Deep nesting ---------------------------------------------------------------

// A corridor winding through the whole image: every span nests one level
// deeper than the last, far beyond what the call stack would hold.
TEST(Fills, SerpentineRowsOfLargeImage) {
    const int n = 4096;
    Image im = makeImage(n, n);
    // Odd rows are walls (1) with a gap at alternating ends.
    for (int y = 1; y < n; y += 2) {
        std::memset(im->pixels[y], 1, n);
        im->pixels[y][(y / 2) % 2 == 0 ? n - 1 : 0] = 0;
    }
    zelImageFill(im.get(), 0, 0, 2);
    for (int y = 0; y < n; y++) {
        for (int x = 0; x < n; x += 97) {
            const bool wall = y % 2 == 1 && x != ((y / 2) % 2 == 0 ? n - 1 : 0);
            ASSERT_EQ(im->pixels[y][x], wall ? 1 : 2) << x << "," << y;
        }
        ASSERT_EQ(im->pixels[y][n - 1], y % 2 == 1 && (y / 2) % 2 == 1 ? 1 : 2) << y;
    }
    zelImageFillToBorder(im.get(), 0, n - 1, 1, 3);
    ASSERT_EQ(im->pixels[0][0], 3);
    ASSERT_EQ(im->pixels[n / 2][n / 2], 3);
    ASSERT_EQ(im->pixels[1][5], 1);
}

// Columns instead of rows: every span is one pixel wide, so the nesting is
// one level per pixel of the corridor.
TEST(Fills, SerpentineColumns) {
    const int n = 2048;
    Image im = makeImage(n, n);
    for (int x = 1; x < n; x += 2) {
        for (int y = 0; y < n; y++)
            im->pixels[y][x] = 1;
        im->pixels[(x / 2) % 2 == 0 ? n - 1 : 0][x] = 0;
    }
    zelImageFillToBorder(im.get(), 0, 0, 1, 2);
    zelImageFill(im.get(), n - 2, 0, 3);
    for (int y = 0; y < n; y += 31)
        for (int x = 0; x < n; x++) {
            const bool wall = x % 2 == 1 && y != ((x / 2) % 2 == 0 ? n - 1 : 0);
            ASSERT_EQ(im->pixels[y][x], wall ? 1 : 3) << x << "," << y;
        }
}

TEST(Fills, FullLargeImage) {
    const int n = 4096;
    Image im = makeImage(n, n);
    zelImageFill(im.get(), n / 3, n / 2, 7);
    for (int y = 0; y < n; y++)
        ASSERT_EQ(std::count(im->pixels[y], im->pixels[y] + n, 7), n) << y;
    zelImageFillToBorder(im.get(), 5, n - 1, 9, 8);
    for (int y = 0; y < n; y++)
        ASSERT_EQ(std::count(im->pixels[y], im->pixels[y] + n, 8), n) << y;
}

} // namespace
